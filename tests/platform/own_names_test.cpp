// A termination signal ends the process and leaves none of the names it
// gave its own files: the named temporaries of a file system without
// unnamed files, and a save's private name in its last step. Files of other
// runs, or that only look like its own, stay.

#include "platform/own_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/unnamed_file.hpp"
#include "support/planted_files.hpp"
#include "support/signalled_child.hpp"
#include "support/temp_dir.hpp"

namespace vt6::platform {
namespace {

using test::endedBy;
using test::ignoredAtStart;
using test::SignalledChild;

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Where unnamed files are refused: TERM, HUP and INT remove the process's
// named temporaries, beside a target and in the temporary folder, and end
// it by that signal; the target and everything not its own stay.
TEST(TerminationSignals, RemoveTheNamedTemporariesAndNothingElse) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        if (ignoredAtStart(sig)) continue;
        test::TempDir targets;
        test::TempDir temporary;
        const std::string target = targets.write("lib.zem", fmt::Bytes(50, 1));
        const test::PlantedFiles besideTarget(targets.root());
        const test::PlantedFiles inTemporary(temporary.root());
        SignalledChild child([&] {
            cleanUpOnTerminationSignals();
            setUnnamedFilesRefusedForTesting(true);
            UnnamedFile save;
            UnnamedFile copy;
            const std::vector<uint8_t> bytes(4096, 7);
            const bool made = save.createFor(target, "lib_temp00112233aabbccdd.zem").ok() &&
                              save.writeAll(bytes).ok() &&
                              copy.create(temporary.root().string(), "zem-rivir-copy.zem").ok();
            SignalledChild::report(made ? 'r' : 'x');
            for (;;) ::pause();
        });
        ASSERT_EQ(child.next(10000), 'r');
        EXPECT_TRUE(test::TempDir::exists(targets.path("lib_temp00112233aabbccdd.zem")));
        EXPECT_TRUE(test::TempDir::exists(temporary.path("zem-rivir-copy.zem")));
        ASSERT_EQ(::kill(child.pid(), sig), 0);
        EXPECT_TRUE(endedBy(child.end(5000), sig));

        auto expected = besideTarget.names();
        expected.push_back("lib.zem");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(targets.root()), expected);
        EXPECT_EQ(test::TempDir::contents(target), fmt::Bytes(50, 1));
        expected = inTemporary.names();
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(temporary.root()), expected);
        EXPECT_TRUE(besideTarget.intact());
        EXPECT_TRUE(inTemporary.intact());
    }
}

// The rename of a save's last step, slowed down so that a signal comes
// while it is under way.
int slowRename(const char* from, const char* to) {
    SignalledChild::report('n');
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ::rename(from, to);
}

// A signal during a save's last step waits for it: the process ends
// promptly all the same, the target is the whole new file, and the private
// name the step made is gone.
TEST(TerminationSignals, DuringTheLastStepLeaveNoSecondName) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        if (ignoredAtStart(sig)) continue;
        test::TempDir targets;
        const std::string target = targets.write("lib.zem", fmt::Bytes(50, 1));
        SignalledChild child([&] {
            cleanUpOnTerminationSignals();
            setRenameCallForTesting(slowRename);
            UnnamedFile save;
            const std::vector<uint8_t> bytes(4096, 7);
            if (!save.createFor(target, "lib_temp.zem").ok() || !save.writeAll(bytes).ok()) SignalledChild::report('x');
            (void)save.nameAtTarget();
            SignalledChild::report('d');
            for (;;) ::pause();
        });
        ASSERT_EQ(child.next(10000), 'n');
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(child.pid(), sig), 0);
        EXPECT_TRUE(endedBy(child.end(5000), sig));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
        EXPECT_EQ(names(targets.root()), std::vector<std::string>{"lib.zem"});
        const fmt::Bytes now = test::TempDir::contents(target);
        EXPECT_TRUE(now == fmt::Bytes(4096, 7) || now == fmt::Bytes(50, 1)) << now.size() << " bytes";
    }
}

} // namespace
} // namespace vt6::platform
