// The start after a crash: the window comes at once, and what the killed
// instance left (its working copy, however large, and its lock) is removed
// on the deferred closer's worker, never on the message thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/application.hpp"
#include "app/fake_audio.hpp"
#include "platform/deferred_close.hpp"
#include "platform/leftovers.hpp"
#include "platform/write_file.hpp"
#include "support/deferred_close_gate.hpp"
#include "support/temp_dir.hpp"
#include "widgets/gui_support.hpp"

namespace vt6::maker {
namespace {

std::thread::id gSettlingThread;

void noteSettlingThread(uint32_t) { gSettlingThread = std::this_thread::get_id(); }

// A killed instance: it took its lock, made a working copy the way the open
// job does, and ended without its normal end. The working copy's path.
std::string leaveKilledInstance() {
    int ends[2];
    if (pipe(ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        platform::OutputFile working;
        const std::string path = platform::newOwnedTemporaryPath(".zem");
        const uint8_t bytes[4096] = {};
        if (!platform::holdInstanceLock() || !working.createNew(path).ok() || !working.writeAll(bytes).ok() ||
            !working.close().ok())
            _exit(1);
        (void)!write(ends[1], path.data(), path.size());
        _exit(0);  // killed: its lock and working copy stay
    }
    close(ends[1]);
    std::string path;
    char chunk[512];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) path.append(chunk, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return path;
}

TEST(StartAfterACrash, TheWindowComesFirstAndTheKilledInstancesFilesGoOnTheWorker) {
    test::TempDir temporary;
    std::string previousTmp;
    if (const char* tmp = std::getenv("TMPDIR")) previousTmp = tmp;
    setenv("TMPDIR", temporary.root().c_str(), 1);
    const std::string workingCopy = leaveKilledInstance();
    ASSERT_FALSE(workingCopy.empty());
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(temporary.root()))
        left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 2u) << "the killed instance's working copy and lock";

    platform::setBeforeLockRemovalForTesting(&noteSettlingThread);
    {
        test::ScopedFakeAudio fake;
        Application app;
        {
            // The worker is held: whatever the start does on its own thread
            // has happened once initialise returns.
            test::CloserGate gate(platform::deferredCloser());
            app.initialise({});
            ASSERT_NE(app.mainWindow(), nullptr);
            EXPECT_TRUE(std::filesystem::exists(workingCopy))
                << "the killed instance's working copy was removed before the window was made";
            EXPECT_EQ(gSettlingThread, std::thread::id()) << "settled on the message thread";
        }
        platform::deferredCloser().drain();
        EXPECT_FALSE(std::filesystem::exists(workingCopy)) << "the killed instance's working copy stays";
        EXPECT_NE(gSettlingThread, std::thread::id());
        EXPECT_NE(gSettlingThread, std::this_thread::get_id());
        app.shutdown();
    }
    test::pumpFor(20);
    platform::setBeforeLockRemovalForTesting(nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(temporary.root())) << "a lock or copy is left";
    if (previousTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", previousTmp.c_str(), 1);
}

} // namespace
} // namespace vt6::maker
