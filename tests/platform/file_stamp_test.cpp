// The record of a file a save replaces, on every kind of file system: what
// a save records of the file it named is what a later look at the untouched
// file sees, a file nobody touched is saved again without a change being
// seen, another program's change to its content is never replaced unseen,
// and whatever a save refuses, it leaves none of its own files behind.
// Real mounts: tmpfs, ramfs, and the tests' own FUSE server with its quirks.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/file_info.hpp"
#include "platform/own_names.hpp"
#include "platform/unnamed_file.hpp"
#include "support/other_change.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fuse.hpp"

namespace vt6::platform {
namespace {

using test::FolderKind;
using test::FolderOfKind;

struct Saved {
    WriteStatus status;
    FileStamp record;  // of the file as named, taken as a save takes it
};

// A save's steps over `target`: a new file beside it with `bytes`, named
// only while the target is still the file `expected` records; the record
// of the file named taken through its descriptor while it is still open,
// and settled once it is closed, as the save job takes it.
Saved saveOverOpen(const std::string& target, const std::string& bytes, const FileStamp& expected, UnnamedFile& out);
Saved saveOver(const std::string& target, const std::string& bytes, const FileStamp& expected) {
    Saved saved;
    {
        UnnamedFile out;
        saved = saveOverOpen(target, bytes, expected, out);
    }
    if (saved.status.ok()) saved.record = settledStampOf(target, saved.record);
    return saved;
}

Saved saveOverOpen(const std::string& target, const std::string& bytes, const FileStamp& expected, UnnamedFile& out) {
    Saved saved;
    saved.status = out.createFor(target, "lib_temp0123456789abcdef.zem");
    if (!saved.status.ok()) return saved;
    out.replaceOnlyWhileStill(expected);
    saved.status = out.writeAll({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (saved.status.ok()) saved.status = out.sync();
    if (saved.status.ok()) saved.status = out.nameAtTarget();
    if (saved.status.ok()) saved.record = fileStampOf(out.fd());
    return saved;
}

// The folder's names once the file system has settled: a FUSE server
// removes a file it hid at its last close a moment after that close.
std::vector<std::string> settledNames(const FolderOfKind& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> names = folder.names();
    for (int i = 0; i < 200 && names != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        names = folder.names();
    }
    return names;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// A session of saves on each kind of file system: SAVE AS to a new name,
// then Ctrl+S again and again, each expecting the file the last one
// recorded. A server that hides an unlinked open file until its close
// (FUSE's default), or moves the change time or the inode number on every
// look (in ns, ms or whole seconds), gives each name its own inode number
// (libfuse's default, sshfs), never makes the untouched file read as
// changed, whether the saves fall in one second or many; another program's
// content change still refuses the save, which leaves that change and no
// file of its own, and a rewrite with its old modification time put back
// is seen wherever the file system keeps a change time of its own.
TEST(FileStamp, EverySaveOfAnUntouchedFileSucceedsOnEveryFileSystem) {
    test::TempDir dir;
    std::string unmade;
    for (const FolderKind kind : test::kEveryFolderKind) {
        SCOPED_TRACE(test::folderKindName(kind));
        FolderOfKind folder(dir.root().string(), kind);
        if (!folder.ok()) {
            // A machine with FUSE and root mounts every kind; elsewhere the
            // kinds it cannot make are said as skipped.
            if (::geteuid() == 0 && ::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            unmade += std::string(unmade.empty() ? "" : "; ") + test::folderKindName(kind) + ": " + folder.why();
            continue;
        }
        const std::string lib = folder.path("lib.zem");
        // SAVE AS to a free name.
        Saved saved = saveOver(lib, "first version", FileStamp{});
        ASSERT_TRUE(saved.status.ok()) << saved.status.message;
        EXPECT_EQ(settledNames(folder, {"lib.zem"}), std::vector<std::string>{"lib.zem"});
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            // Whatever the server does once the save's descriptors are
            // closed has had its time, and a server's "now" in whole
            // seconds has become another second.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            waitForAnotherSecond();
            const FileStamp later = queryFileStamp(lib);
            // A name of it the server removed meanwhile (one it hid at a
            // last close) moves only its link count.
            EXPECT_TRUE(sameUnchanged(saved.record, later)) << static_cast<int>(changeSince(saved.record, later));
            const std::string bytes = "version " + std::to_string(round);
            saved = saveOver(lib, bytes, saved.record);
            ASSERT_TRUE(saved.status.ok()) << saved.status.message;
            EXPECT_EQ(contents(lib), bytes);
            EXPECT_EQ(settledNames(folder, {"lib.zem"}), std::vector<std::string>{"lib.zem"});
        }
        // A same-size rewrite with its old modification time put back: only
        // the change time tells, and only where it is the file's own.
        const bool ownChangeTime = kind != FolderKind::fuseCtimeNow && kind != FolderKind::fuseCtimeNowMs &&
                                   kind != FolderKind::fuseCtimeNowS && kind != FolderKind::sshfs;
        if (ownChangeTime) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const FileStamp before = queryFileStamp(lib);
            test::makeOtherChange(lib, test::OtherChange::rewrittenTimeKept, {"VERS", "", ""});
            EXPECT_EQ(changeSince(before, queryFileStamp(lib)), FileChange::unexplained);
            EXPECT_EQ(changeSince(saved.record, queryFileStamp(lib)), FileChange::unexplained);
            const Saved refused = saveOver(lib, "ours", saved.record);
            EXPECT_EQ(refused.status.failedStep, WriteStep::Changed) << refused.status.message;
            EXPECT_EQ(contents(lib), "VERSion 2");
            EXPECT_EQ(settledNames(folder, {"lib.zem"}), std::vector<std::string>{"lib.zem"});
            saved.record = queryFileStamp(lib);
        }
        // Another program's content change since the last save.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        test::makeOtherChange(lib, test::OtherChange::appended, {"", " and theirs", ""});
        const std::string theirs = contents(lib);
        EXPECT_EQ(changeSince(saved.record, queryFileStamp(lib)), FileChange::content);
        const Saved refused = saveOver(lib, "ours", saved.record);
        EXPECT_EQ(refused.status.failedStep, WriteStep::Changed) << refused.status.message;
        EXPECT_EQ(contents(lib), theirs);
        EXPECT_EQ(settledNames(folder, {"lib.zem"}), std::vector<std::string>{"lib.zem"});
        // SAVE AS to a name another program took meanwhile: refused, and
        // nothing of the save's own is left.
        const std::string other = folder.path("other.zem");
        {
            UnnamedFile out;
            ASSERT_TRUE(out.createFor(other, "other_temp0123456789abcdef.zem").ok());
            out.replaceOnlyWhileStill(FileStamp{});
            ASSERT_TRUE(out.writeAll({reinterpret_cast<const uint8_t*>("ours"), 4}).ok());
            std::ofstream(other) << "theirs";
            EXPECT_EQ(out.nameAtTarget().failedStep, WriteStep::Changed);
        }
        EXPECT_EQ(contents(other), "theirs");
        EXPECT_EQ(settledNames(folder, {"lib.zem", "other.zem"}), (std::vector<std::string>{"lib.zem", "other.zem"}));
    }
    if (!unmade.empty()) GTEST_SKIP() << unmade;
}

// What another program does to a file that touches no content (reads it,
// sets its access time, links it, gives it a user attribute, changes its
// mode) is no change a replacement would discard; a change of content, or
// another file in its place, is, and says which. Where only the change time
// moved and nothing the system keeps of the file explains it (a chmod to
// the mode it has, a link made and removed, a rewrite with its old
// modification time put back), the content may differ: said as such.
TEST(FileStamp, OnlyAContentChangeOrAnotherFileIsWhatAReplacementDiscards) {
    test::TempDir dir;
    const std::string lib = dir.path("lib.zem");
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
        FileChange seen;
        bool same;  // sameUnchanged: nothing a replacement takes over moved
    };
    const Case cases[] = {
        {"a read", [](const std::string& p) { (void)contents(p); }, FileChange::none, true},
        {"touch -a",
         [](const std::string& p) {
             const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         FileChange::attributesOnly, false},
        {"a second hard link", [](const std::string& p) { ASSERT_EQ(::link(p.c_str(), (p + ".2").c_str()), 0); },
         FileChange::attributesOnly, true},
        {"a user attribute",
         [](const std::string& p) { ASSERT_EQ(::setxattr(p.c_str(), "user.note", "x", 1, 0), 0); },
         FileChange::attributesOnly, false},
        {"chmod to another mode", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0640), 0); },
         FileChange::attributesOnly, false},
        {"chmod to the same mode", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0644), 0); },
         FileChange::unexplained, false},
        {"a second hard link made and removed",
         [](const std::string& p) {
             ASSERT_EQ(::link(p.c_str(), (p + ".2").c_str()), 0);
             ASSERT_EQ(::unlink((p + ".2").c_str()), 0);
         },
         FileChange::unexplained, false},
        {"same-size rewrite, its modification time put back",
         [](const std::string& p) { test::makeOtherChange(p, test::OtherChange::rewrittenTimeKept, {"THE", "", ""}); },
         FileChange::unexplained, false},
        {"same-size rewrite",
         [](const std::string& p) { test::makeOtherChange(p, test::OtherChange::rewrittenSameSize, {"XYZ", "", ""}); },
         FileChange::content, false},
        {"append", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, FileChange::content, false},
        {"a new version renamed over it",
         [](const std::string& p) { test::makeOtherChange(p, test::OtherChange::replacedByRename, {"", "", "new"}); },
         FileChange::replaced, false},
        {"deleted", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }, FileChange::gone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((lib + ".2").c_str());
        ::unlink(lib.c_str());
        std::ofstream(lib, std::ios::trunc) << "the library";
        ASSERT_EQ(::chmod(lib.c_str(), 0644), 0);
        const FileStamp before = queryFileStamp(lib);
        ASSERT_FALSE(before.changeUnsteady);
        ASSERT_FALSE(before.inodeUnsteady);
        ASSERT_FALSE(before.changeIsNow);
        test::waitPastLastChange(lib);
        c.change(lib);
        const FileChange seen = changeSince(before, queryFileStamp(lib));
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(sameUnchanged(before, queryFileStamp(lib)), c.same);
    }
    std::ofstream(lib) << "made anew";
    EXPECT_EQ(changeSince(FileStamp{}, queryFileStamp(lib)), FileChange::appeared);
    EXPECT_EQ(changeSince(FileStamp{}, FileStamp{}), FileChange::none);
}

// Another program's change between a record's first two looks (a chmod to
// the mode the file has) is seen by the third and blinds nothing: the
// change time stays steady in the record, and a later rewrite that puts the
// modification time back is still seen.
TEST(FileStamp, AChangeBetweenTheLooksOfARecordLeavesNoFieldBlind) {
    test::TempDir dir;
    static std::string lib;
    lib = dir.path("lib.zem");
    std::ofstream(lib) << "the library";
    ASSERT_EQ(::chmod(lib.c_str(), 0644), 0);
    test::waitPastLastChange(lib);
    static int changes = 0;
    changes = 0;
    setBetweenLooksForTesting([] {
        if (changes++ == 0) (void)::chmod(lib.c_str(), 0644);
    });
    const FileStamp record = queryFileStamp(lib);
    setBetweenLooksForTesting(nullptr);
    ASSERT_EQ(changes, 1);
    EXPECT_FALSE(record.changeUnsteady);
    EXPECT_EQ(changeSince(record, queryFileStamp(lib)), FileChange::none);
    test::makeOtherChange(lib, test::OtherChange::rewrittenTimeKept, {"THE", "", ""});
    EXPECT_EQ(changeSince(record, queryFileStamp(lib)), FileChange::unexplained);
}

// The record a save keeps of the file it named is the name's, only where
// the name still holds that file's content: another program's change
// between the rename and the look stays a change the next save sees.
TEST(FileStamp, TheSettledRecordIsTheNamesOnlyWhileItHoldsTheFileNamed) {
    test::TempDir dir;
    const std::string lib = dir.path("lib.zem");
    std::ofstream(lib) << "ours";
    const int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const FileStamp named = fileStampOf(fd);
    ::close(fd);
    EXPECT_EQ(changeSince(settledStampOf(lib, named), queryFileStamp(lib)), FileChange::none);
    test::makeOtherChange(lib, test::OtherChange::appended, {"", " and theirs", ""});
    EXPECT_EQ(changeSince(settledStampOf(lib, named), queryFileStamp(lib)), FileChange::content);
    test::makeOtherChange(lib, test::OtherChange::replacedByRename, {"", "", "ours"});
    EXPECT_NE(changeSince(settledStampOf(lib, named), queryFileStamp(lib)), FileChange::none);
}

// A FUSE server hides the save's temporary name, removed while still open,
// and drops the hidden name only when the close reaches it, which may be
// any time after close() returned. The record waits for that name to go,
// however late: one taken before counts the hidden name, and its drop
// after another's chmod to the mode the file has read as the whole change.
// A second name of the file's own, made before the close, stays counted.
// A hidden name dropped after the record's look counted it and before the
// folder is listed for it is not listed: the record counts the name left,
// where one that still counted the name gone took the later look's link
// count for the only change. On a server that numbers each name apart too.
TEST(FileStamp, TheSettledRecordWaitsForTheSavesHiddenNameHoweverLateItGoes) {
    struct Case {
        const char* name;
        bool secondName;
        bool dropBeforeListing;
    };
    const Case cases[] = {{"the saved file alone", false, false},
                          {"a second name of its own", true, false},
                          {"the hidden name dropped before the folder is listed", false, true}};
    static const FolderOfKind* dropping = nullptr;
    static int listings = 0;
    test::TempDir dir;
    for (const FolderKind kind : {FolderKind::fuseLateRelease, FolderKind::fuseLateReleaseLibfuseInodes}) {
        SCOPED_TRACE(test::folderKindName(kind));
        FolderOfKind folder(dir.root().string(), kind);
        if (!folder.ok()) {
            if (::geteuid() == 0 && ::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            continue;
        }
        const std::string lib = folder.path("lib.zem");
        const std::string link = folder.path("lib-link.zem");
        std::ofstream(lib) << "theirs";
        // The mode the other program's chmod gives.
        ASSERT_EQ(::chmod(lib.c_str(), 0640), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            (void)::unlink(link.c_str());
            Saved saved;
            {
                UnnamedFile out;
                saved = saveOverOpen(lib, std::string("ours: ") + c.name, queryFileStamp(lib), out);
                ASSERT_TRUE(saved.status.ok()) << saved.status.message;
                if (c.secondName) {
                    ASSERT_EQ(::link(lib.c_str(), link.c_str()), 0);
                }
            }
            dropping = &folder;
            listings = 0;
            if (c.dropBeforeListing) {
                setBeforeHiddenNamesListedForTesting([] {
                    if (listings++ == 0) {
                        EXPECT_TRUE(dropping->letHiddenGo());
                    }
                });
            }
            const FileStamp record = settledStampOf(lib, saved.record);
            setBeforeHiddenNamesListedForTesting(nullptr);
            if (c.dropBeforeListing) {
                EXPECT_EQ(listings, 1) << "no look counted the hidden name";
            }
            EXPECT_EQ(record.links, c.secondName ? 2u : 1u);
            // Whatever the server still hides goes now, after the record.
            ASSERT_TRUE(folder.letHiddenGo());
            EXPECT_EQ(changeSince(record, queryFileStamp(lib)), FileChange::none);
            test::makeOtherChange(lib, test::OtherChange::chmodOnly, {});
            EXPECT_EQ(changeSince(record, queryFileStamp(lib)), FileChange::unexplained);
            EXPECT_FALSE(sameUnchanged(record, queryFileStamp(lib)));
        }
    }
}

// A file with more than one name of its own (a hard link), beside another
// file's hidden name, is recorded at the first look with its links as they
// are: no name of it is about to go, and nothing is waited for.
TEST(FileStamp, TheSettledRecordOfAFileWithNamesOfItsOwnIsTakenAtOnce) {
    static int looks = 0;
    test::TempDir dir;
    for (const FolderKind kind :
         {FolderKind::disk, FolderKind::fusePlain, FolderKind::fuseLibfuseInodes, FolderKind::fuseLateRelease}) {
        SCOPED_TRACE(test::folderKindName(kind));
        FolderOfKind folder(dir.root().string(), kind);
        if (!folder.ok()) {
            if (::geteuid() == 0 && ::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            continue;
        }
        const std::string lib = folder.path("lib.zem");
        std::ofstream(lib) << "ours";
        ASSERT_EQ(::link(lib.c_str(), folder.path("lib-link.zem").c_str()), 0);
        // Another file removed while open: a FUSE server hides it.
        const std::string other = folder.path("other.zem");
        std::ofstream(other) << "another file";
        const int held = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::unlink(other.c_str()), 0);
        const int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const FileStamp named = fileStampOf(fd);
        ::close(fd);
        looks = 0;
        setBetweenLooksForTesting([] { ++looks; });
        const FileStamp record = settledStampOf(lib, named);
        setBetweenLooksForTesting(nullptr);
        ::close(held);
        EXPECT_TRUE(folder.letHiddenGo());
        EXPECT_EQ(looks, 1) << "looked again, for a name of it to go";
        EXPECT_EQ(record.links, 2u);
        EXPECT_EQ(changeSince(record, queryFileStamp(lib)), FileChange::none);
    }
}

// What another program does between a look through a held file's
// descriptor and a look at its name, made on every look.
struct Meanwhile {
    static inline std::string path;
    static inline int calls = 0;
    static inline void (*change)(const std::string& path, int call) = nullptr;
    static void act() { change(path, calls++); }
};

// Whether a name still names a file held open (a save's own named
// temporary, before it is renamed or removed) is judged by what the file
// system keeps steady of that file, never by its change time: another
// program's chmod, link or attribute between the looks, or a server whose
// change time is the time of each look, leave the name naming the open
// file, and the save's own name of it is removed; another file renamed over
// the name, or the name gone, is not it, and the other file stays.
TEST(FileStamp, ANameNamesTheFileHeldOpenWhateverItsChangeTimeDoes) {
    using Change = void (*)(const std::string& path, int call);
    const Change nothing = [](const std::string&, int) {};
    struct Case {
        const char* name;
        FolderKind kind;
        Change change;
        bool names;
    };
    const Case cases[] = {
        {"a chmod to the mode it has", FolderKind::disk,
         [](const std::string& p, int) {
             test::waitPastLastChange(p);
             ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
         },
         true},
        {"a chmod to another mode", FolderKind::disk,
         [](const std::string& p, int call) {
             test::waitPastLastChange(p);
             ASSERT_EQ(::chmod(p.c_str(), call % 2 == 0 ? 0600 : 0644), 0);
         },
         true},
        {"a second link", FolderKind::disk,
         [](const std::string& p, int call) {
             test::waitPastLastChange(p);
             ASSERT_EQ(::link(p.c_str(), (p + ".link" + std::to_string(call)).c_str()), 0);
         },
         true},
        {"a user attribute", FolderKind::disk,
         [](const std::string& p, int call) {
             test::waitPastLastChange(p);
             const std::string value = std::to_string(call);
             ASSERT_EQ(::setxattr(p.c_str(), "user.note", value.data(), value.size(), 0), 0);
         },
         true},
        {"a chmod on FUSE", FolderKind::fusePlain,
         [](const std::string& p, int call) {
             test::waitPastLastChange(p);
             ASSERT_EQ(::chmod(p.c_str(), call % 2 == 0 ? 0600 : 0644), 0);
         },
         true},
        {"nothing, the change time now on every look", FolderKind::fuseCtimeNow, nothing, true},
        {"nothing, the change time now in whole milliseconds", FolderKind::fuseCtimeNowMs, nothing, true},
        {"another file renamed over the name", FolderKind::disk,
         [](const std::string& p, int call) {
             if (call == 0) test::makeOtherChange(p, test::OtherChange::replacedByRename, {"", "", "theirs"});
         },
         false},
        {"the name removed", FolderKind::disk,
         [](const std::string& p, int call) {
             if (call == 0) {
                 ASSERT_EQ(::unlink(p.c_str()), 0);
             }
         },
         false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderOfKind folder(dir.root().string(), c.kind);
        if (!folder.ok()) {
            if (::geteuid() == 0 && ::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            continue;
        }
        const std::string temporary = folder.path("lib_temp0123456789abcdef.zem");
        std::ofstream(temporary) << "ours";
        ASSERT_EQ(::chmod(temporary.c_str(), 0644), 0);
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Meanwhile::path = temporary;
        Meanwhile::calls = 0;
        Meanwhile::change = c.change;
        setBetweenLooksForTesting(&Meanwhile::act);
        const bool names = namesOpenFile(temporary, fd);
        const bool removed = removeOwnName(temporary, fd);
        setBetweenLooksForTesting(nullptr);
        ::close(fd);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(removed, c.names) << "the save's own name removed";
        if (c.names) {
            EXPECT_NE(::access(temporary.c_str(), F_OK), 0);
        } else if (::access(temporary.c_str(), F_OK) == 0) {
            EXPECT_EQ(contents(temporary), "theirs");
        }
    }
}

} // namespace
} // namespace vt6::platform
