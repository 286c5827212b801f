// The one rule both save roads ask before replacing the file the document
// was opened from or last saved to: ask exactly when its bytes are not the
// bytes the program read or wrote. Other programs are real tools run as
// child processes; file systems are real mounts, the tests' FUSE server
// with its quirks and a real sshfs.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "editor/logic/save_target.hpp"
#include "platform/file_content.hpp"
#include "platform/file_info.hpp"
#include "platform/unnamed_file.hpp"
#include "support/other_change.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fuse.hpp"
#include "support/tool_changes.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

using platform::FileStamp;
using test::FolderKind;
using test::FolderOfKind;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A save as both roads make it: `bytes` over `target`, replacing only the
// file `expected` records; the record of what it named (its bytes digested
// before naming, settled once closed). Nothing when it was refused.
std::optional<FileStamp> save(const std::string& target, const std::string& bytes, const FileStamp& expected) {
    FileStamp named;
    {
        platform::UnnamedFile out;
        if (!out.createFor(target, "lib_temp0123456789abcdef.zem").ok()) return std::nullopt;
        out.replaceOnlyWhileStill(expected);
        if (!out.writeAll({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).ok()) return std::nullopt;
        const std::optional<uint64_t> digest = platform::digestOfOpenFile(out.fd());
        if (!out.nameAtTarget().ok()) return std::nullopt;
        named = platform::writtenRecordOf(out.fd(), digest);
    }
    return platform::settledStampOf(target, named);
}

// Waits until the wall clock is in the next second.
void waitForAnotherSecond() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t second = now.tv_sec;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_sec == second);
}

struct ReadCount {
    static inline int reads = 0;
    ReadCount() {
        reads = 0;
        platform::setContentReadForTesting([](const std::string&) { ++reads; });
    }
    ~ReadCount() { platform::setContentReadForTesting(nullptr); }
};

// A rewrite of the file with its old modification time put back is asked
// about whatever moved with it, and the answer's record refuses a save
// after a further change; what leaves its bytes as they were asks nothing,
// and the save replaces it.
TEST(SaveTarget, AskedExactlyWhenTheBytesDifferWhateverMovedWithThem) {
    test::TempDir dir;
    const std::string lib = dir.path("lib.zem");
    std::string missing;
    for (const test::ToolChange& c : test::availableToolChanges(missing)) {
        SCOPED_TRACE(c.name);
        ::unlink((lib + ".2").c_str());
        ::unlink(lib.c_str());
        std::ofstream(lib) << test::kSeenBytes;
        ASSERT_EQ(::chmod(lib.c_str(), 0664), 0);
        const FileStamp opened = platform::recordWithContent(lib);
        c.change(lib);
        const ReadCount counted;
        const SinceSeen since = sinceSeen(opened, lib);
        EXPECT_EQ(since.ask, c.bytesChanged);
        EXPECT_EQ(ReadCount::reads, 1) << "something moved: one read of the file";
        if (since.ask) {
            EXPECT_TRUE(replacingDiscards(since.change));
        }
        // Not asked, or agreed to: the file the look recorded is replaced.
        EXPECT_TRUE(stillAsDecided(since.now, lib));
        EXPECT_TRUE(save(lib, "ours", since.now));
        EXPECT_EQ(contents(lib), "ours");
    }
    if (!missing.empty()) GTEST_SKIP() << "not installed here: " << missing;
}

// Series of saves of a file nobody touched, on every kind of file system
// (also a real sshfs, a server reporting the change time as "now" in whole
// seconds on a clock behind this machine's, and one whose clock is behind):
// no question, and nothing read where nothing moved; another program's
// change is still asked about.
TEST(SaveTarget, AFileNobodyTouchedIsSavedUnaskedOnEveryKind) {
    test::TempDir dir;
    std::vector<FolderKind> kinds(std::begin(test::kEveryFolderKind), std::end(test::kEveryFolderKind));
    kinds.push_back(FolderKind::fuseClockBehind);
    kinds.push_back(FolderKind::fuseCtimeNowSClockBehind);
    kinds.push_back(FolderKind::sshfsCached);
    std::string unmade;
    for (const FolderKind kind : kinds) {
        SCOPED_TRACE(test::folderKindName(kind));
        FolderOfKind folder(dir.root().string(), kind);
        if (!folder.ok()) {
            if (::geteuid() == 0 && ::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            unmade += std::string(unmade.empty() ? "" : "; ") + test::folderKindName(kind) + ": " + folder.why();
            continue;
        }
        const std::string lib = folder.path("lib.zem");
        std::optional<FileStamp> saved = save(lib, "first version", FileStamp{});
        ASSERT_TRUE(saved);
        int reads = 0;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            // A server's "now" in whole seconds has become another second.
            waitForAnotherSecond();
            const ReadCount counted;
            const SinceSeen since = sinceSeen(*saved, lib);
            reads += ReadCount::reads;
            EXPECT_FALSE(since.ask) << "asked about a file nobody touched";
            const std::string bytes = "version " + std::to_string(round);
            saved = save(lib, bytes, since.now);
            ASSERT_TRUE(saved) << "the save was refused";
            EXPECT_EQ(contents(lib), bytes);
        }
        // At most the first look after a save finds something moved (a
        // hidden name dropped, a misjudged "now").
        EXPECT_LE(reads, 1);
        test::makeOtherChange(lib, test::OtherChange::appended, {"", " and theirs", ""});
        EXPECT_TRUE(sinceSeen(*saved, lib).ask);
        for (int i = 0; i < 300 && folder.names() != std::vector<std::string>{"lib.zem"}; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(folder.names(), std::vector<std::string>{"lib.zem"});
    }
    if (!unmade.empty()) GTEST_SKIP() << unmade;
}

// What the check of a decided target finds: the file as recorded (with
// its digest carried on), deleted, made at a free name, or changed.
TEST(SaveTarget, TheCheckOfADecidedTargetSaysWhatBecameOfIt) {
    test::TempDir dir;
    const std::string lib = dir.path("lib.zem");
    std::ofstream(lib) << test::kSeenBytes;
    const FileStamp seen = platform::recordWithContent(lib);
    TargetNow now = checkDecided(seen, lib);
    EXPECT_EQ(now.change, TargetChange::none);
    EXPECT_TRUE(now.now.contentKnown);
    EXPECT_EQ(now.now.contentDigest, seen.contentDigest);
    test::makeOtherChange(lib, test::OtherChange::rewrittenTimeKept, {test::kTheirBytes, "", ""});
    EXPECT_EQ(checkDecided(seen, lib).change, TargetChange::changed);
    ASSERT_EQ(::unlink(lib.c_str()), 0);
    now = checkDecided(seen, lib);
    EXPECT_EQ(now.change, TargetChange::deleted);
    EXPECT_FALSE(now.now.exists);
    std::ofstream(lib) << "made meanwhile";
    EXPECT_EQ(checkDecided(now.now, lib).change, TargetChange::made);
}

}  // namespace
}  // namespace vt6::ui::zemedit::logic
