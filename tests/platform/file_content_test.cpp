// Whether a save's target is still the file the program read or wrote,
// decided by its bytes: where a look finds anything moved the file is read
// again, the same bytes replace unasked whatever moved, other bytes are a
// change whatever times were put back. Looks that decide see past a network
// file system's cache; a dialog's start is read on the file system's clock;
// a save never waits long for another program's hold of its temporary.
// Other programs are real tools run as child processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <random>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file.hpp"
#include "platform/file_clock.hpp"
#include "platform/file_content.hpp"
#include "platform/file_info.hpp"
#include "platform/unnamed_file.hpp"
#include "support/other_change.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fuse.hpp"
#include "support/tool_changes.hpp"

namespace vt6::platform {
namespace {

using test::FolderKind;
using test::FolderOfKind;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A save of `bytes` over `target`, named only while the target is still the
// file `expected` records; the record of what it named, as the save job
// takes it (its bytes digested before naming, settled once closed).
struct Saved {
    WriteStatus status;
    FileStamp record;
};
Saved saveOver(const std::string& target, const std::string& bytes, const FileStamp& expected) {
    Saved saved;
    {
        UnnamedFile out;
        saved.status = out.createFor(target, "lib_temp0123456789abcdef.zem");
        if (!saved.status.ok()) return saved;
        out.replaceOnlyWhileStill(expected);
        saved.status = out.writeAll({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        if (saved.status.ok()) saved.status = out.sync();
        const std::optional<uint64_t> digest = digestOfOpenFile(out.fd());
        if (saved.status.ok()) saved.status = out.nameAtTarget();
        if (saved.status.ok()) saved.record = writtenRecordOf(out.fd(), digest);
    }
    if (saved.status.ok()) saved.record = settledStampOf(target, saved.record);
    return saved;
}

TEST(FileContent, TheDigestIsOfTheBytesInOrderAndKeptByEveryRecordOfThem) {
    test::TempDir dir;
    const std::string a = dir.path("a.zem");
    const std::string b = dir.path("b.zem");
    std::ofstream(a) << std::string(3u << 20, 'x') << "tail";
    std::ofstream(b) << std::string(3u << 20, 'x') << "tall";
    const FileStamp ra = recordWithContent(a);
    const FileStamp rb = recordWithContent(b);
    ASSERT_TRUE(ra.contentKnown);
    ASSERT_TRUE(rb.contentKnown);
    EXPECT_NE(ra.contentDigest, rb.contentDigest);
    ContentDigest pieces;
    const std::string body = contents(a);
    pieces.add(body.data(), 5);
    pieces.add(body.data() + 5, body.size() - 5);
    EXPECT_EQ(pieces.value(), ra.contentDigest);
    // Nothing moved: nothing read, and the record's digest carried on.
    static int reads = 0;
    reads = 0;
    setContentReadForTesting([](const std::string&) { ++reads; });
    const ContentCheck same = checkAgainst(ra, a);
    EXPECT_TRUE(same.unchanged);
    EXPECT_FALSE(same.read);
    EXPECT_EQ(same.now.contentDigest, ra.contentDigest);
    // Something moved: one read.
    test::waitPastLastChange(a);
    ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
    const ContentCheck moved = checkAgainst(ra, a);
    setContentReadForTesting(nullptr);
    EXPECT_TRUE(moved.unchanged);
    EXPECT_TRUE(moved.read);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(moved.now.contentDigest, ra.contentDigest);
}

// The file's digest is read in stretches side by side: for every length
// around a stretch's edge, on one thread or many, it is the digest of its
// bytes fed in order in any pieces, and one changed byte in any stretch, a
// byte more or a byte less, changes it.
TEST(FileContent, AFilesDigestIsItsBytesInOrderOnAnyNumberOfThreads) {
    test::TempDir dir;
    const std::string path = dir.path("lib.zem");
    std::mt19937_64 random(5);
    std::string bytes(2 * kDigestStretchBytes + 3 * 4096 + 7, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const auto digestOf = [&](const std::string& content, unsigned threads) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        const FileGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        return digestOfOpenFile(fd.fd(), threads);
    };
    const auto streamed = [](const std::string& content, size_t piece) {
        ContentDigest d;
        for (size_t at = 0; at < content.size(); at += piece) d.add(content.data() + at, std::min(piece, content.size() - at));
        return d.value();
    };
    std::set<uint64_t> seen;
    for (const size_t length : {size_t{0}, size_t{1}, kDigestStretchBytes - 1, kDigestStretchBytes,
                                kDigestStretchBytes + 1, 2 * kDigestStretchBytes, bytes.size()}) {
        SCOPED_TRACE(length);
        const std::string content = bytes.substr(0, length);
        const uint64_t inOrder = streamed(content, 1u << 20);
        EXPECT_EQ(streamed(content, 4093), inOrder);
        for (const unsigned threads : {1u, 2u, 5u}) EXPECT_EQ(digestOf(content, threads), inOrder) << threads;
        EXPECT_TRUE(seen.insert(inOrder).second);  // each length its own
    }
    const std::optional<uint64_t> whole = digestOf(bytes, 0);
    ASSERT_TRUE(whole);
    for (const size_t at : {size_t{0}, kDigestStretchBytes - 1, kDigestStretchBytes, bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_NE(digestOf(changed, 3), whole) << "byte " << at;
    }
    // Stretches swapped are other bytes in order.
    std::string swapped = bytes.substr(kDigestStretchBytes, kDigestStretchBytes) + bytes.substr(0, kDigestStretchBytes);
    EXPECT_NE(digestOf(swapped, 2), digestOf(bytes.substr(0, 2 * kDigestStretchBytes), 2));
}

// A writer digests its bytes as they go out, front to back, and writes a
// few over afterwards (a header at the start, written last): the stretches
// written over are read again, and the value is the file's. Not reading
// them would be another file's; a stretch never fed is no answer.
TEST(FileContent, ADigestKeptAsAFileIsWrittenIsTheFilesOnceWhatWasWrittenOverIsReadAgain) {
    test::TempDir dir;
    const std::string path = dir.path("written.zem");
    std::mt19937_64 random(11);
    struct Case {
        const char* name;
        size_t length;
        size_t at;      // where the bytes written over start
        size_t over;    // how many
    };
    const size_t s = kDigestStretchBytes;
    const Case cases[] = {
        {"a header at the start", 2 * s + 100, 0, 64},
        {"across a stretch's edge", 2 * s + 100, s - 10, 20},
        {"in the last, shorter stretch", 2 * s + 100, 2 * s + 50, 50},
        {"a file of less than a stretch", 1000, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes(c.length, '\0');
        for (char& ch : bytes) ch = static_cast<char>(random());
        ContentDigest asWritten;
        for (size_t at = 0; at < bytes.size(); at += 70000)
            asWritten.add(bytes.data() + at, std::min<size_t>(70000, bytes.size() - at));
        for (size_t i = c.at; i < c.at + c.over; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const FileGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<size_t> over;
        for (size_t i = c.at / s; i <= (c.at + c.over - 1) / s; ++i) over.push_back(i);
        const std::optional<uint64_t> file = digestOfOpenFile(fd.fd());
        ASSERT_TRUE(file);
        EXPECT_EQ(asWritten.valueRereading(fd.fd(), over), file);
        EXPECT_NE(asWritten.valueRereading(fd.fd(), {}), file);
        EXPECT_NE(asWritten.value(), *file);
        const size_t never = c.length / s + 1;
        EXPECT_FALSE(asWritten.valueRereading(fd.fd(), std::vector<size_t>{never}));
    }
}

// Another program's rewrite of the file's bytes with its old modification
// time put back is a change, whatever else moved with it (a chmod, a user
// attribute, a second link, an access time set with the change, a read in
// the same clock tick, the real rsync -c --inplace from a copy of another
// mode): the save refuses, their bytes kept. What leaves the bytes as they
// were (GNU tar putting access times back, a chmod or chown that changes
// nothing, a permission fix of the folder) is no change: the save replaces
// the file unasked.
TEST(FileContent, TheSaveReplacesOnlyTheBytesItRecordsWhateverMoved) {
    test::TempDir dir;
    const std::string lib = dir.path("lib.zem");
    std::string missing;
    for (const test::ToolChange& c : test::availableToolChanges(missing)) {
        SCOPED_TRACE(c.name);
        ::unlink((lib + ".2").c_str());
        ::unlink(lib.c_str());
        std::ofstream(lib) << test::kSeenBytes;
        ASSERT_EQ(::chmod(lib.c_str(), 0664), 0);
        // As the program read it when it opened it.
        const FileStamp opened = recordWithContent(lib);
        ASSERT_TRUE(opened.contentKnown);
        c.change(lib);
        const Saved saved = saveOver(lib, "ours", opened);
        if (c.bytesChanged) {
            EXPECT_EQ(saved.status.failedStep, WriteStep::Changed) << saved.status.message;
            EXPECT_EQ(contents(lib), test::kTheirBytes);
        } else {
            EXPECT_TRUE(saved.status.ok()) << saved.status.message;
            EXPECT_EQ(contents(lib), "ours");
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "not installed here: " << missing;
}

// sshfs answers every look by name from its own attribute cache, seconds
// old; an open asks its server. A change made on the server (in the folder
// it serves, as another machine or a user there makes it) just after the
// save looked is refused before the replace, and a series of saves of a
// file nobody touched asks nothing and leaves nothing. (sshfs keeps no
// change time of its own: a same-size rewrite with its modification time
// put back is not seen there.)
TEST(FileContent, OnSshfsAChangeOnTheServerIsSeenByTheSavesLastLook) {
    test::TempDir dir;
    for (const FolderKind kind : {FolderKind::sshfs, FolderKind::sshfsCached}) {
    SCOPED_TRACE(test::folderKindName(kind));
    FolderOfKind folder(dir.root().string(), kind);
    if (!folder.ok()) {
        if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: " << folder.why();
        FAIL() << folder.why();
    }
    const std::string lib = folder.path("lib.zem");
    Saved saved = saveOver(lib, "first version", FileStamp{});
    ASSERT_TRUE(saved.status.ok()) << saved.status.message;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string bytes = "version " + std::to_string(round);
        saved = saveOver(lib, bytes, saved.record);
        ASSERT_TRUE(saved.status.ok()) << saved.status.message;
        EXPECT_EQ(contents(lib), bytes);
    }
    // A name the server hid goes once the last close reaches it.
    for (int i = 0; i < 500 && folder.names() != std::vector<std::string>{"lib.zem"}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"lib.zem"});
    struct Case {
        const char* name;
        test::OtherChange change;
    };
    static std::string served;
    static test::OtherChange change;
    served = folder.sourcePath("lib.zem");
    for (const Case& c : {Case{"appended on the server", test::OtherChange::appended},
                          Case{"rewritten in place on the server", test::OtherChange::rewrittenSameSize},
                          Case{"a new version renamed over it on the server", test::OtherChange::replacedByRename}}) {
        SCOPED_TRACE(c.name);
        // Made while the save runs, after the mount last asked its server
        // about the file (the save's own open of it to copy its attributes)
        // and before the save's last look.
        change = c.change;
        setBeforeLastLookForTesting(
            [](const std::string&) { test::makeOtherChange(served, change, {"THEIR", " and theirs", "their version"}); });
        const Saved refused = saveOver(lib, "ours", saved.record);
        setBeforeLastLookForTesting(nullptr);
        EXPECT_EQ(refused.status.failedStep, WriteStep::Changed) << refused.status.message;
        EXPECT_NE(contents(served), "ours");
        saved.record = recordWithContent(lib);
    }
    for (int i = 0; i < 500 && folder.names() != std::vector<std::string>{"lib.zem"}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"lib.zem"});
    }
}

// Waits until this machine's clock is two whole seconds past the second of
// the file's modification time: a moment taken then is after the file's
// last change even on a server that keeps times in whole seconds (sshfs),
// read on that server's clock.
void waitTwoSecondsPastModification(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    timespec now {};
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_sec < st.st_mtim.tv_sec + 2);
}

// The record a question takes of the file it asks about (decidingLookAt),
// and the look at whether a file changed since a system dialog started,
// see past sshfs's attribute cache: a change made on the server just after
// the mount last looked at the file is in the record, and is a change
// since the dialog started. The save agreed on that record replaces the
// file as the question saw it; one expecting the file as the program wrote
// it is refused, the server's bytes kept. (A same-size rewrite here puts a
// time far in the past: sshfs keeps no change time of its own, and such a
// rewrite is not a change since a dialog started by its times.)
TEST(FileContent, OnSshfsTheQuestionsRecordSeesAChangeOnTheServer) {
    test::TempDir dir;
    struct Case {
        const char* name;
        test::OtherChange change;
        bool changedSinceByTimes;
    };
    const Case cases[] = {
        {"appended.zem", test::OtherChange::appended, true},
        {"rewritten.zem", test::OtherChange::rewrittenSameSize, false},
        {"renamed.zem", test::OtherChange::replacedByRename, true},
    };
    for (const FolderKind kind : {FolderKind::sshfs, FolderKind::sshfsCached}) {
        SCOPED_TRACE(test::folderKindName(kind));
        FolderOfKind folder(dir.root().string(), kind);
        if (!folder.ok()) {
            if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: " << folder.why();
            FAIL() << folder.why();
        }
        std::vector<std::string> names;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            names.push_back(c.name);
            const std::string lib = folder.path(c.name);
            const std::string served = folder.sourcePath(c.name);
            const Saved saved = saveOver(lib, "as the program wrote it", FileStamp{});
            ASSERT_TRUE(saved.status.ok()) << saved.status.message;
            waitTwoSecondsPastModification(lib);
            // A system dialog starts; the file is looked at through the
            // mount, which caches what it saw.
            const FileClockMark started = fileClockMark();
            ASSERT_FALSE(changedSince(lib, started));
            const FileStamp cached = queryFileStamp(lib);
            ASSERT_TRUE(cached.exists);
            test::makeOtherChange(served, c.change, {"THEIR", " and theirs", "their version"});
            const std::string theirs = contents(served);
            struct stat server {};
            ASSERT_EQ(::stat(served.c_str(), &server), 0);
            // Else the mount's cache is not in play, and nothing is shown.
            ASSERT_FALSE(anythingMoved(cached, queryFileStamp(lib)))
                << "a look by name already sees the change: the mount cached nothing";
            EXPECT_EQ(changedSince(lib, started), c.changedSinceByTimes);
            const FileStamp asked = decidingLookAt(lib);
            EXPECT_TRUE(anythingMoved(cached, asked)) << "the question's record is the mount's cached look";
            EXPECT_EQ(asked.size, static_cast<uint64_t>(server.st_size));
            EXPECT_EQ(asked.modifiedNs / 1000000000, static_cast<uint64_t>(server.st_mtim.tv_sec));
            const Saved refused = saveOver(lib, "ours", saved.record);
            EXPECT_EQ(refused.status.failedStep, WriteStep::Changed) << refused.status.message;
            EXPECT_EQ(contents(served), theirs);
            const Saved agreed = saveOver(lib, "ours", asked);
            EXPECT_TRUE(agreed.status.ok()) << agreed.status.message;
            EXPECT_EQ(contents(served), "ours");
        }
        std::sort(names.begin(), names.end());
        for (int i = 0; i < 500 && folder.names() != names; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(folder.names(), names);
    }
}

// A dialog that asked its own question about a file on a server whose
// clock is behind this machine's: another user's change made while it
// asked carries a time earlier than this machine's clock at the dialog's
// start, and is still a change since then, read on the server's clock. A
// server slow to remove the probe its clock is read by does not move the
// dialog's start back over a change made before it.
TEST(FileContent, AChangeSinceADialogStartedIsJudgedByTheServersClock) {
    test::TempDir dir;
    for (const FolderKind kind :
         {FolderKind::disk, FolderKind::fuseClockBehind, FolderKind::fuseClockBehindSlowUnlink}) {
        SCOPED_TRACE(test::folderKindName(kind));
        FolderOfKind folder(dir.root().string(), kind);
        if (!folder.ok()) {
            if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: " << folder.why();
            FAIL() << folder.why();
        }
        const std::string lib = folder.path("lib.zem");
        std::ofstream(lib) << "before the dialog";
        ASSERT_EQ(::chmod(lib.c_str(), 0666), 0);
        test::waitPastLastChange(lib);
        // Not changed since: nothing to ask again about. The file's last
        // change is a while before the dialog, as a user's is: the clock is
        // read through the server, whose answers a busy machine delays.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const FileClockMark started = fileClockMark();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(changedSince(lib, started));
        // Another program's change while the dialog asks.
        test::makeOtherChange(lib, test::OtherChange::appended, {"", " and theirs", ""});
        EXPECT_TRUE(changedSince(lib, started));
        // A file made since.
        const std::string other = folder.path("other.zem");
        test::makeOtherChange(other, test::OtherChange::madeAtAFreeName, {"", "", "theirs"});
        EXPECT_TRUE(changedSince(other, started));
        EXPECT_FALSE(changedSince(folder.path("nothing.zem"), started));
        // No probe of the clock is left behind (a FUSE server removes a
        // hidden one once its close, passed on after close() returns, comes).
        const std::vector<std::string> names{"lib.zem", "other.zem"};
        for (int i = 0; i < 500 && folder.names() != names; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(folder.names(), names);
    }
}

// Another program (an indexer, a backup) that opens the save's named
// temporary as it appears on a FUSE mount holds the name the server hid for
// it as long as it likes: the save ends without waiting for it, and the
// next save of the untouched file replaces it unasked once it goes.
TEST(FileContent, ASaveDoesNotWaitForAnotherProgramsHoldOfItsTemporary) {
    test::TempDir dir;
    FolderOfKind folder(dir.root().string(), FolderKind::fusePlain);
    if (!folder.ok()) {
        if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: " << folder.why();
        FAIL() << folder.why();
    }
    const std::string lib = folder.path("lib.zem");
    Saved saved = saveOver(lib, "first version", FileStamp{});
    ASSERT_TRUE(saved.status.ok()) << saved.status.message;
    static std::string temporary;
    static pid_t holder = -1;
    temporary = folder.path("lib_temp0123456789abcdef.zem");
    holder = -1;
    // The other program opens the temporary just before it is named and
    // holds it for 10 s.
    setBeforeNamingForTesting([](const std::string&) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        holder = ::fork();
        if (holder == 0) {
            const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
            char byte = fd >= 0 ? '1' : '0';
            (void)!::write(ready[1], &byte, 1);
            ::sleep(10);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
        EXPECT_EQ(byte, '1') << "the other program could not open the temporary";
    });
    saved = saveOver(lib, "second version", saved.record);
    setBeforeNamingForTesting(nullptr);
    ASSERT_GT(holder, 0);
    const bool stillHeld = ::waitpid(holder, nullptr, WNOHANG) == 0;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(saved.status.ok()) << saved.status.message;
    EXPECT_TRUE(stillHeld) << "the save waited until the other program let go of its temporary";
    EXPECT_EQ(contents(lib), "second version");
    // The hidden name goes with the other program; the untouched file is
    // then saved over unasked.
    for (int i = 0; i < 500 && folder.names() != std::vector<std::string>{"lib.zem"}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"lib.zem"});
    EXPECT_TRUE(checkAgainst(saved.record, lib).unchanged);
    saved = saveOver(lib, "third version", saved.record);
    EXPECT_TRUE(saved.status.ok()) << saved.status.message;
}

}  // namespace
}  // namespace vt6::platform
