#include "platform/unnamed_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <linux/fs.h>

#include "platform/deferred_close.hpp"
#include "platform/file_access.hpp"
#include "platform/file_attributes.hpp"
#include "platform/file_info.hpp"
#include "support/child_process.hpp"
#include "support/deferred_close_gate.hpp"
#include "support/other_change.hpp"
#include "support/scoped_user.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fuse.hpp"

namespace vt6::platform {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 3) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed);
    return out;
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

nlink_t links(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return st.st_nlink;
}

unsigned permissions(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class Refused {
public:
    Refused() { setUnnamedFilesRefusedForTesting(true); }
    ~Refused() { setUnnamedFilesRefusedForTesting(false); }
    Refused(const Refused&) = delete;
    Refused& operator=(const Refused&) = delete;
};

// Records what each rename onto a target was asked, and does it.
struct Renames {
    static inline std::vector<std::pair<std::string, std::string>> seen;
    static inline std::vector<std::vector<std::string>> folderAtRename;
    static inline fs::path folder;
    static int call(const char* from, const char* to) {
        seen.emplace_back(from, to);
        folderAtRename.push_back(names(folder));
        return ::rename(from, to);
    }
    explicit Renames(const fs::path& where) {
        seen.clear();
        folderAtRename.clear();
        folder = where;
        setRenameCallForTesting(&Renames::call);
    }
    ~Renames() { setRenameCallForTesting(nullptr); }
    Renames(const Renames&) = delete;
    Renames& operator=(const Renames&) = delete;
};

// A file of its own in a folder has no name there at any time; the path it
// gives opens that very file, for as long as the object lives.
TEST(UnnamedFile, HasNoNameAndItsPathOpensIt) {
    test::TempDir dir;
    UnnamedFile file;
    ASSERT_TRUE(file.create(dir.root().string(), "copy.zem").ok());
    EXPECT_EQ(links(file.fd()), 0u);
    EXPECT_EQ(file.path(), "/proc/self/fd/" + std::to_string(file.fd()));
    EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
    const auto bytes = pattern(5000);
    ASSERT_TRUE(file.writeAll(std::span(bytes).first(4000)).ok());
    ASSERT_TRUE(file.writeAll(std::span(bytes).subspan(4000)).ok());
    const std::vector<uint8_t> patch = {9, 8, 7};
    ASSERT_TRUE(file.writeAllAt(10, patch).ok());
    ASSERT_TRUE(file.sync().ok());
    auto expected = bytes;
    std::copy(patch.begin(), patch.end(), expected.begin() + 10);
    EXPECT_EQ(test::TempDir::contents(file.path()), expected);
    EXPECT_TRUE(names(dir.root()).empty());

    // Moved, the file goes with the object; the emptied one writes nothing.
    UnnamedFile moved(std::move(file));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.writeAll(bytes).failedStep, WriteStep::Write);
    EXPECT_EQ(test::TempDir::contents(moved.path()), expected);
    moved.discard();
    EXPECT_FALSE(moved.isOpen());
    EXPECT_TRUE(names(dir.root()).empty());
}

// Bytes let go of once on storage read as written, a patch into them
// included (a writer's last step patches its start), and a write error of
// theirs is told by the call that waited for them, whatever its errno: the
// file system was asked whether it has the wait when the file was made, so
// EINVAL or EOPNOTSUPP now come from the write-back of these bytes (a FUSE
// file system's failed WRITE), which no later sync reports again.
TEST(UnnamedFile, BytesLetGoOfOnceOnStorageReadAsWrittenAndTheirWriteErrorIsTold) {
    test::TempDir dir;
    UnnamedFile file;
    ASSERT_TRUE(file.create(dir.root().string(), "big.zem").ok());
    const auto bytes = pattern(size_t{3} << 20);
    ASSERT_TRUE(file.writeAll(bytes).ok());
    ASSERT_TRUE(file.settleWritten(0, uint64_t{2} << 20).ok());
    const std::vector<uint8_t> patch = {1, 2, 3};
    ASSERT_TRUE(file.writeAllAt(4095, patch).ok());  // across a page boundary
    ASSERT_TRUE(file.sync().ok());
    auto expected = bytes;
    std::copy(patch.begin(), patch.end(), expected.begin() + 4095);
    EXPECT_EQ(test::TempDir::contents(file.path()), expected);

    for (const int error : {EINVAL, EOPNOTSUPP, ENOSYS, ESPIPE, EIO, ENOSPC}) {
        SCOPED_TRACE(error);
        ScopedWriteFault fault(WriteFaultCall::SyncRange, 1, error);
        const WriteStatus status = file.settleWritten(uint64_t{2} << 20, uint64_t{1} << 20);
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(status.failedStep, WriteStep::Sync);
        EXPECT_EQ(status.osError, error);
    }
}

// A file system that answers the question asked of the new, empty file with
// "no such wait" is never asked to wait afterwards: its bytes stay in the
// cache for the last sync, which writes them all. Unnamed or named, and the
// answer goes with the object when it moves.
TEST(UnnamedFile, WithoutTheRangedWaitNothingIsWaitedForAndTheLastSyncWritesItAll) {
    test::TempDir dir;
    for (const bool refusedUnnamed : {false, true}) {
        for (const int error : {EINVAL, ENOSYS, EOPNOTSUPP}) {
            SCOPED_TRACE(std::to_string(error) + (refusedUnnamed ? " named" : " unnamed"));
            UnnamedFile made;
            {
                std::optional<Refused> refused;
                if (refusedUnnamed) refused.emplace();
                ScopedWriteFault probe(WriteFaultCall::SyncRange, 1, error);
                ASSERT_TRUE(made.create(dir.root().string(), "nowait.zem").ok());
                EXPECT_TRUE(probe.fired());
                EXPECT_EQ(links(made.fd()), refusedUnnamed ? 1u : 0u);
            }
            UnnamedFile file(std::move(made));
            const auto bytes = pattern(size_t{1} << 20, static_cast<uint8_t>(error));
            ASSERT_TRUE(file.writeAll(bytes).ok());
            {
                // Not asked at all: a fault on the next wait never fires.
                ScopedWriteFault wait(WriteFaultCall::SyncRange, 1, EIO);
                EXPECT_TRUE(file.settleWritten(0, bytes.size()).ok());
                EXPECT_FALSE(wait.fired());
            }
            ASSERT_TRUE(file.sync().ok());
            EXPECT_EQ(test::TempDir::contents(file.path()), bytes);
        }
    }
}

// Where unnamed files are refused, the file is named: new (never a file
// already there, nor through a link), and removed again with its object.
TEST(UnnamedFile, RefusedItIsANewNamedFileThatGoesWithItsObject) {
    test::TempDir dir;
    const Refused refused;
    const std::string theirs = dir.write("taken.zem", pattern(12));
    fs::create_symlink("nowhere.zem", dir.path("dangling.zem"));
    {
        UnnamedFile file;
        ASSERT_TRUE(file.create(dir.root().string(), "mine.zem").ok());
        EXPECT_EQ(file.fallbackName(), "mine.zem");
        EXPECT_EQ(links(file.fd()), 1u);
        ASSERT_TRUE(file.writeAll(pattern(20)).ok());
        EXPECT_EQ(test::TempDir::contents(file.path()), pattern(20));
        EXPECT_EQ(test::TempDir::contents(dir.path("mine.zem")), pattern(20));

        for (const char* taken : {"taken.zem", "dangling.zem"}) {
            SCOPED_TRACE(taken);
            UnnamedFile other;
            ASSERT_TRUE(other.create(dir.root().string(), taken).ok());
            EXPECT_NE(other.fallbackName(), taken);
            EXPECT_EQ(other.fallbackName().rfind(std::string(taken) + ".", 0), 0u) << other.fallbackName();
            ASSERT_TRUE(other.writeAll(pattern(30)).ok());
        }
        EXPECT_EQ(test::TempDir::contents(theirs), pattern(12));
        EXPECT_FALSE(test::TempDir::exists(dir.path("nowhere.zem")));
    }
    EXPECT_EQ(names(dir.root()), (std::vector<std::string>{"dangling.zem", "taken.zem"}));
}

// A target that does not exist gets the file by one link of its
// descriptor: no other name exists before, during or after.
TEST(UnnamedFile, NamesANewTargetByOneLink) {
    test::TempDir dir;
    const Renames renames(dir.root());
    UnnamedFile file;
    ASSERT_TRUE(file.createFor(dir.path("new.zem"), "new.zem.tmp").ok());
    ASSERT_TRUE(file.writeAll(pattern(64)).ok());
    ASSERT_TRUE(file.sync().ok());
    EXPECT_TRUE(names(dir.root()).empty());
    const WriteStatus named = file.nameAtTarget();
    ASSERT_TRUE(named.ok()) << named.message;
    EXPECT_TRUE(file.isNamed());
    EXPECT_TRUE(renames.seen.empty());
    EXPECT_EQ(names(dir.root()), std::vector<std::string>{"new.zem"});
    EXPECT_EQ(links(file.fd()), 1u);
    EXPECT_EQ(test::TempDir::contents(dir.path("new.zem")), pattern(64));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(permissions(dir.path("new.zem")), 0666u & ~static_cast<unsigned>(mask));
}

// An existing target is replaced by a rename from a private hidden name in
// its folder, made by a link of the descriptor just before: that name is
// the only second name there ever is, and it is gone with the rename. The
// target's permission bits pass to the new file.
TEST(UnnamedFile, ReplacesAnExistingTargetFromAPrivateName) {
    for (const unsigned mode : {0600u, 0640u, 0755u, 0444u}) {
        SCOPED_TRACE(mode);
        test::TempDir dir;
        const std::string target = dir.write("lib.zem", pattern(40));
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        const Renames renames(dir.root());
        UnnamedFile file;
        ASSERT_TRUE(file.createFor(target, "lib.zem.tmp").ok());
        ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
        ASSERT_TRUE(file.sync().ok());
        const WriteStatus named = file.nameAtTarget();
        ASSERT_TRUE(named.ok()) << named.message;
        ASSERT_EQ(renames.seen.size(), 1u);
        const fs::path from = renames.seen[0].first;
        EXPECT_EQ(from.parent_path(), dir.root());
        EXPECT_EQ(from.filename().string().rfind(".lib.zem.", 0), 0u) << from;
        EXPECT_EQ(renames.seen[0].second, target);
        EXPECT_EQ(renames.folderAtRename[0].size(), 2u);
        EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
        EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
        EXPECT_EQ(permissions(target), mode);
    }
}

// A file saved over by root stays whose it was: the new file takes the
// replaced one's owner, group and every bit (set-uid and set-gid too), on
// either road. Made beside another, it still does.
TEST(UnnamedFile, ReplacingAnotherUsersFileKeepsItsOwnerGroupAndBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    constexpr uid_t kOwner = 4321;
    constexpr gid_t kGroup = 8765;
    for (const bool refused : {false, true}) {
        for (const unsigned mode : {0644u, 0600u, 02640u, 02755u, 04755u, 06750u, 01644u}) {
            for (const bool beside : {false, true}) {
                SCOPED_TRACE(testing::Message() << (refused ? "named " : "unnamed ") << std::oct << mode
                                                << (beside ? " beside" : ""));
                test::TempDir dir;
                const std::string target = dir.write("lib.zem", pattern(40));
                ASSERT_EQ(::chown(target.c_str(), kOwner, kGroup), 0);
                ASSERT_EQ(::chmod(target.c_str(), mode), 0);
                setUnnamedFilesRefusedForTesting(refused);
                UnnamedFile file;
                ASSERT_TRUE(file.createFor(target, "lib_temp.zem").ok());
                if (beside) {
                    UnnamedFile later;
                    ASSERT_TRUE(later.createBeside(file, "lib_temp.zem.physical").ok());
                    file = std::move(later);
                }
                setUnnamedFilesRefusedForTesting(false);
                ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
                const WriteStatus named = file.nameAtTarget();
                ASSERT_TRUE(named.ok()) << named.message;
                file.discard();
                struct stat st {};
                ASSERT_EQ(::stat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, kOwner);
                EXPECT_EQ(st.st_gid, kGroup);
                EXPECT_EQ(st.st_mode & 07777, mode);
                EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
                EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
            }
        }
    }
}

// A user who saves another user's file in a folder they may write keeps
// its group where it is theirs too; the file becomes theirs, and loses the
// set-uid bit of the owner it no longer has, while the former owner keeps
// their access by the access list.
TEST(UnnamedFile, AUserGivesTheGroupButNotTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kSaver = 4322;
    constexpr gid_t kShared = 8765;
    constexpr gid_t kSaversOwn = 8766;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "named" : "unnamed");
        test::TempDir dir;
        ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
        const std::string target = dir.write("lib.zem", pattern(40));
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
        ASSERT_EQ(::chmod(target.c_str(), 06754), 0);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShared};
            if (::setgroups(1, groups) != 0 || ::setgid(kSaversOwn) != 0 || ::setuid(kSaver) != 0) return {0, 1};
            (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
            setUnnamedFilesRefusedForTesting(refused);
            UnnamedFile file;
            if (!file.createFor(target, "lib_temp.zem").ok()) return {0, 2};
            const bool unnamed = links(file.fd()) == 0;
            if (!file.writeAll(pattern(80, 5)).ok() || !file.nameAtTarget().ok()) return {0, 3};
            return {1, unnamed ? 1 : 0};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ((*saved)[0], 1) << "step " << (*saved)[1];
        EXPECT_EQ((*saved)[1], refused ? 0 : 1) << "the road taken";
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kSaver);
        EXPECT_EQ(st.st_gid, kShared);
        EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
        // Whether this file system takes a list at all.
        const std::string probe = dir.write("probe", pattern(1));
        const std::string plain = encodeAccessList(
            {{kAclUserOwner, 6, kAclNoId}, {kAclGroupOwner, 4, kAclNoId}, {kAclOther, 4, kAclNoId}});
        const bool listsHere = ::lsetxattr(probe.c_str(), kAccessListAttribute, plain.data(), plain.size(), 0) == 0;
        char value[256];
        const ssize_t size = ::lgetxattr(target.c_str(), kAccessListAttribute, value, sizeof value);
        if (!listsHere) {
            EXPECT_EQ(st.st_mode & 07777, 02754u) << "no list here: the bits as they were";
            continue;
        }
        ASSERT_GT(size, 0) << "the former owner's entry";
        // The group's bits show the mask the former owner's entry needs.
        EXPECT_EQ(st.st_mode & 07777, 02774u) << std::oct << (st.st_mode & 07777);
        const auto entries = decodeAccessList(std::string(value, static_cast<size_t>(size)));
        ASSERT_TRUE(entries.has_value());
        EXPECT_EQ(*entries, (std::vector<AccessEntry>{{kAclUserOwner, 7, kAclNoId},
                                                      {kAclUser, 7, kOwner},
                                                      {kAclGroupOwner, 5, kAclNoId},
                                                      {kAclMask, 7, kAclNoId},
                                                      {kAclOther, 4, kAclNoId}}));
    }
}

// Descriptors of this process that hold a file whose name `path` was.
int heldAfterRemoval(const std::string& path) {
    int held = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path to = fs::read_symlink(entry.path(), ec);
        if (!ec && to.string() == path + " (deleted)") ++held;
    }
    return held;
}

// The file a save replaces is freed on the deferred closer, not inside the
// rename on the save's own path: a replaced library of a gigabyte costs the
// kernel tenths of a second to free.
TEST(UnnamedFile, TheReplacedFileIsFreedOffTheNamingPath) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        setUnnamedFilesRefusedForTesting(refused);
        test::TempDir dir;
        const std::string target = dir.write("lib.zem", pattern(4096));
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        deferredCloser().defer([gate] { gate.wait(); });
        UnnamedFile file;
        ASSERT_TRUE(file.createFor(target, "lib.zem.tmp").ok());
        ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
        const WriteStatus named = file.nameAtTarget();
        EXPECT_TRUE(named.ok()) << named.message;
        EXPECT_EQ(heldAfterRemoval(target), 1);
        go.set_value();
        deferredCloser().drain();
        EXPECT_EQ(heldAfterRemoval(target), 0);
        EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
        setUnnamedFilesRefusedForTesting(false);
    }
}

void makeTheTarget(const std::string& path) {
    // The file the test names; the hook gets the new file's own path.
    (void)path;
    const std::string target = Renames::folder / "new.zem";
    std::ofstream(target) << "made meanwhile";
    ::chmod(target.c_str(), 0604);
}

// Somebody makes the name while the file is on its way: the link finds it
// taken, and the file replaces it whole, as any existing target.
TEST(UnnamedFile, ANameMadeMeanwhileIsReplacedWhole) {
    test::TempDir dir;
    const Renames renames(dir.root());
    UnnamedFile file;
    ASSERT_TRUE(file.createFor(dir.path("new.zem"), "new.zem.tmp").ok());
    ASSERT_TRUE(file.writeAll(pattern(33)).ok());
    setBeforeNamingForTesting(makeTheTarget);
    const WriteStatus named = file.nameAtTarget();
    setBeforeNamingForTesting(nullptr);
    ASSERT_TRUE(named.ok()) << named.message;
    EXPECT_EQ(renames.seen.size(), 1u);
    EXPECT_EQ(names(dir.root()), std::vector<std::string>{"new.zem"});
    EXPECT_EQ(test::TempDir::contents(dir.path("new.zem")), pattern(33));
    EXPECT_EQ(permissions(dir.path("new.zem")), 0604u);
}

// A failed rename leaves the target as it was and takes the private name
// away again; nothing is copied over the target.
TEST(UnnamedFile, AFailedRenameLeavesTheTargetAndNoPrivateName) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "named" : "unnamed");
        test::TempDir dir;
        const std::string target = dir.write("lib.zem", pattern(40));
        setUnnamedFilesRefusedForTesting(refused);
        UnnamedFile file;
        ASSERT_TRUE(file.createFor(target, "lib_temp.zem").ok());
        setUnnamedFilesRefusedForTesting(false);
        ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
        WriteStatus named;
        {
            const ScopedWriteFault fault(WriteFaultCall::Rename, 1, EBUSY);
            named = file.nameAtTarget();
        }
        EXPECT_EQ(named.failedStep, WriteStep::Replace);
        EXPECT_EQ(named.osError, EBUSY);
        EXPECT_FALSE(file.isNamed());
        EXPECT_EQ(test::TempDir::contents(target), pattern(40));
        EXPECT_EQ(names(dir.root()), refused ? (std::vector<std::string>{"lib.zem", "lib_temp.zem"})
                                             : std::vector<std::string>{"lib.zem"});
        file.discard();
        EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
    }
}

// A named temporary that another program replaced meanwhile is not the
// file written: nothing is renamed, and neither that program's file nor the
// target is touched, then or when the object goes.
TEST(UnnamedFile, ANamedTemporaryTakenByAnotherFileIsNeverRenamed) {
    test::TempDir dir;
    const std::string target = dir.write("lib.zem", pattern(40));
    const Refused refused;
    UnnamedFile file;
    ASSERT_TRUE(file.createFor(target, "lib_temp.zem").ok());
    ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
    const std::string theirs = dir.write("theirs.zem", pattern(15, 9));
    ASSERT_EQ(::rename(theirs.c_str(), dir.path("lib_temp.zem").c_str()), 0);
    const WriteStatus named = file.nameAtTarget();
    EXPECT_EQ(named.failedStep, WriteStep::Taken);
    file.discard();
    EXPECT_EQ(test::TempDir::contents(target), pattern(40));
    EXPECT_EQ(test::TempDir::contents(dir.path("lib_temp.zem")), pattern(15, 9));
    EXPECT_EQ(names(dir.root()), (std::vector<std::string>{"lib.zem", "lib_temp.zem"}));
}

// Named where refused, the file reaches its target by a rename, and its
// temporary name is gone with it.
TEST(UnnamedFile, RefusedItIsRenamedOntoItsTarget) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over a file" : "a new name");
        test::TempDir dir;
        if (existing) dir.write("lib.zem", pattern(40));
        const Refused refused;
        UnnamedFile file;
        ASSERT_TRUE(file.createFor(dir.path("lib.zem"), "lib_temp.zem").ok());
        ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
        ASSERT_TRUE(file.nameAtTarget().ok());
        EXPECT_EQ(file.path(), "/proc/self/fd/" + std::to_string(file.fd()));
        EXPECT_EQ(test::TempDir::contents(file.path()), pattern(80, 5));
        file.discard();
        EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
        EXPECT_EQ(test::TempDir::contents(dir.path("lib.zem")), pattern(80, 5));
    }
}

// A later version of the same file made beside it goes to the same target,
// and on the named road under its own name.
TEST(UnnamedFile, AFileMadeBesideAnotherGoesToItsTarget) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "named" : "unnamed");
        test::TempDir dir;
        const std::string target = dir.write("lib.zem", pattern(40));
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        setUnnamedFilesRefusedForTesting(refused);
        UnnamedFile first;
        ASSERT_TRUE(first.createFor(target, "lib_temp.zem").ok());
        UnnamedFile second;
        ASSERT_TRUE(second.createBeside(first, first.fallbackName() + ".physical").ok());
        setUnnamedFilesRefusedForTesting(false);
        EXPECT_EQ(second.target(), first.target());
        EXPECT_EQ(names(dir.root()), refused ? (std::vector<std::string>{"lib.zem", "lib_temp.zem",
                                                                         "lib_temp.zem.physical"})
                                             : std::vector<std::string>{"lib.zem"});
        first = std::move(second);
        ASSERT_TRUE(first.writeAll(pattern(70, 1)).ok());
        ASSERT_TRUE(first.nameAtTarget().ok());
        first.discard();
        EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
        EXPECT_EQ(test::TempDir::contents(target), pattern(70, 1));
        EXPECT_EQ(permissions(target), 0640u);
    }
}

// A folder that cannot take a file is reported as such, on either road.
TEST(UnnamedFile, AFolderThatTakesNoFileIsReported) {
    test::TempDir dir;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "named" : "unnamed");
        setUnnamedFilesRefusedForTesting(refused);
        UnnamedFile file;
        const WriteStatus missing = file.create(dir.path("no-folder"), "x.zem");
        const WriteStatus bad = file.create(dir.root().string(), "a/b");
        setUnnamedFilesRefusedForTesting(false);
        EXPECT_EQ(missing.failedStep, WriteStep::Open);
        EXPECT_EQ(missing.osError, ENOENT);
        EXPECT_EQ(bad.failedStep, WriteStep::Open);
        EXPECT_EQ(bad.osError, EINVAL);
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_TRUE(names(dir.root()).empty());
}

// A sync or a wait for written bytes that fails fails, EINTR too: the
// system reports a write-back error to the one call that sees it, and asked
// again it answers 0 over a broken file (a FUSE file system's write-back
// cache whose writes fail with EINTR). Never asked twice.
TEST(UnnamedFile, AnInterruptedSyncOrWaitIsAFailureNeverRetriedIntoSuccess) {
    test::TempDir dir;
    struct Case {
        const char* name;
        WriteFaultCall call;
        int nth;  // the probe of a new file is the first ranged wait
    };
    const Case cases[] = {
        {"the file's sync", WriteFaultCall::Sync, 1},
        {"the wait for written bytes", WriteFaultCall::SyncRange, 2},
    };
    for (const bool refusedUnnamed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (refusedUnnamed ? ", named" : ", unnamed"));
            std::optional<Refused> refused;
            if (refusedUnnamed) refused.emplace();
            const ScopedWriteFault fault(c.call, c.nth, EINTR);
            UnnamedFile file;
            ASSERT_TRUE(file.create(dir.root().string(), "interrupted.zem").ok());
            const auto bytes = pattern(size_t{1} << 20);
            ASSERT_TRUE(file.writeAll(bytes).ok());
            const WriteStatus status =
                c.call == WriteFaultCall::Sync ? file.sync() : file.settleWritten(0, bytes.size());
            EXPECT_TRUE(fault.fired());
            EXPECT_EQ(status.failedStep, WriteStep::Sync);
            EXPECT_EQ(status.osError, EINTR);
            EXPECT_EQ(status.reason, "Interrupted system call");
            EXPECT_EQ(file.lastFailure().osError, EINTR);
        }
    }
}

// Interrupted before it wrote anything, a write is tried again, and goes on
// once the system takes bytes; interrupted without end (a FUSE file system
// whose writes fail with EINTR), it ends within seconds with that reason
// instead of spinning for ever. A forked child with an alarm keeps a
// writer that never ends from hanging the test.
TEST(UnnamedFile, AWriteInterruptedWithoutEndFailsWithItsReason) {
    test::TempDir dir;
    struct Case {
        const char* name;
        bool at;
        int times;
        bool written;
    };
    const Case cases[] = {
        {"appended, interrupted a few times", false, 5, true},
        {"at an offset, interrupted a few times", true, 5, true},
        {"appended, interrupted every time", false, ScopedWriteFault::kEveryCall, false},
        {"at an offset, interrupted every time", true, ScopedWriteFault::kEveryCall, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = pattern(70000, 9);
        const auto ended = test::inChild([&]() -> std::array<long, 2> {
            ::alarm(60);  // a hang guard only: the default action ends the child
            UnnamedFile file;
            if (!file.create(dir.root().string(), "interrupted.zem").ok()) return {-1, 0};
            WriteStatus status;
            int firings = 0;
            {
                const ScopedWriteFault fault(WriteFaultCall::Write, 1, EINTR, c.times);
                status = c.at ? file.writeAllAt(0, bytes) : file.writeAll(bytes);
                firings = fault.firings();
            }
            if (status.ok()) {
                if (!file.sync().ok() || test::TempDir::contents(file.path()) != bytes) return {-2, 0};
                return {0, firings};
            }
            if (status.failedStep != WriteStep::Write || status.reason != "Interrupted system call") return {-3, 0};
            return {status.osError, firings};
        });
        ASSERT_TRUE(ended.has_value()) << "the writer never ended";
        if (c.written) {
            EXPECT_EQ((*ended)[0], 0);
            EXPECT_EQ((*ended)[1], 5);
        } else {
            EXPECT_EQ((*ended)[0], EINTR);
            EXPECT_GE((*ended)[1], 2) << "an interrupted write is tried again";
        }
    }
    EXPECT_TRUE(names(dir.root()).empty());
}

// In a shared folder with the sticky bit, a user who may write another
// user's file through its group still may not replace it: only its owner
// (or the folder's) may. The save says so, leaves the file byte for byte and
// nothing of its own; the file's owner saves there as before.
TEST(UnnamedFile, InAStickyFolderOnlyTheOwnersFileIsReplacedAndTheReasonIsSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kWriter = 4322;
    constexpr gid_t kShare = 8765;
    constexpr gid_t kWritersOwn = 8766;
    for (const bool refused : {false, true}) {
        for (const uid_t saver : {kWriter, kOwner}) {
            SCOPED_TRACE(std::string(refused ? "named" : "unnamed") + (saver == kOwner ? ", its owner" : ", a writer"));
            test::TempDir dir;
            ASSERT_EQ(::chown(dir.root().c_str(), 0, kShare), 0);
            ASSERT_EQ(::chmod(dir.root().c_str(), 03775), 0);
            const std::string target = dir.write("lib.zem", pattern(40));
            ASSERT_EQ(::chown(target.c_str(), kOwner, kShare), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
            const auto saved = test::inChild([&]() -> std::array<long, 2> {
                const gid_t groups[] = {kShare};
                if (::setgroups(1, groups) != 0 || ::setgid(kWritersOwn) != 0 || ::setuid(saver) != 0) return {-1, 0};
                (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
                setUnnamedFilesRefusedForTesting(refused);
                UnnamedFile file;
                if (!file.createFor(target, "lib_temp.zem").ok()) return {-2, 0};
                if (!file.writeAll(pattern(80, 5)).ok()) return {-3, 0};
                const WriteStatus named = file.nameAtTarget();
                if (named.ok()) return {0, 0};
                if (named.reason != "in this folder only the file's owner can replace it") return {-4, named.osError};
                return {static_cast<long>(named.failedStep), named.osError};
            });
            ASSERT_TRUE(saved.has_value());
            ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", errno " << (*saved)[1];
            EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
            if (saver == kOwner) {
                EXPECT_EQ((*saved)[0], 0);
                EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
                continue;
            }
            EXPECT_EQ((*saved)[0], static_cast<long>(WriteStep::OwnerOnly));
            EXPECT_EQ((*saved)[1], EPERM);
            EXPECT_EQ(test::TempDir::contents(target), pattern(40));
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kOwner);
            EXPECT_EQ(st.st_mode & 07777, 0664u);
        }
    }
}

// Whether anybody else reads the file a save replaces is asked by a lease
// that an open of the file breaks by a signal to the saving process; the
// replacement's cache advice, then the file written whole, as the save
// job does for a large file.
struct LeaseProbe {
    static inline int calls = 0;
    static inline int openError = 0;
    // An open of the leased file while the lease is held, as a plug-in
    // opening the library at that instant: its break signals this process.
    static void openIt(int fd) {
        ++calls;
        const int other = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        openError = other < 0 ? errno : 0;
        if (other >= 0) ::close(other);
    }
    static void count(int) { ++calls; }
    explicit LeaseProbe(void (*hook)(int)) {
        calls = 0;
        openError = 0;
        setWhileLeasedForTesting(hook);
    }
    ~LeaseProbe() { setWhileLeasedForTesting(nullptr); }
    LeaseProbe(const LeaseProbe&) = delete;
    LeaseProbe& operator=(const LeaseProbe&) = delete;
};

bool leasesEnabled() {
    std::ifstream in("/proc/sys/fs/leases-enable");
    int enabled = 1;
    return !(in >> enabled) || enabled != 0;
}

WriteStatus replaceLettingGo(const std::string& target, const std::vector<uint8_t>& bytes) {
    UnnamedFile file;
    WriteStatus status = file.createFor(target, "lib_temp.zem");
    if (status.ok()) status = file.writeAll(bytes);
    if (status.ok()) file.letGoOfReplaced(0, bytes.size());
    if (status.ok()) status = file.nameAtTarget();
    return status;
}

// A program that opens the library in the very instant the save asks about
// it signals the saving process; that signal must not end it (SIGIO, the
// default, would), and the save goes on to its end.
TEST(UnnamedFile, AnOpenWhileTheReplacedFileIsAskedAboutDoesNotEndTheSave) {
    if (!leasesEnabled()) GTEST_SKIP() << "leases are disabled here";
    test::TempDir dir;
    const std::string target = dir.write("lib.zem", pattern(1 << 16));
    const auto saved = test::inChild([&]() -> std::array<long, 2> {
        const LeaseProbe probe(&LeaseProbe::openIt);
        const WriteStatus status = replaceLettingGo(target, pattern(1 << 16, 5));
        if (!status.ok()) return {-1, status.osError};
        return {LeaseProbe::calls, LeaseProbe::openError};
    });
    ASSERT_TRUE(saved.has_value()) << "the saving process was ended by the lease's signal";
    ASSERT_GE((*saved)[0], 0) << "errno " << (*saved)[1];
    EXPECT_EQ((*saved)[0], 1) << "asked once, with the lease held";
    EXPECT_EQ((*saved)[1], EWOULDBLOCK) << "the open met the lease";
    EXPECT_EQ(test::TempDir::contents(target), pattern(1 << 16, 5));
    EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
}

// The lease is let go of as soon as it answered: while the descriptor that
// took it still waits on the deferred closer, another program opens the
// file at once instead of waiting out the system's lease-break time.
TEST(UnnamedFile, TheLeaseIsLetGoOfAtOnce) {
    if (!leasesEnabled()) GTEST_SKIP() << "leases are disabled here";
    test::TempDir dir;
    const std::string target = dir.write("lib.zem", pattern(1 << 16));
    const test::FileId old = test::fileIdOf(target);
    {
        const test::CloserGate gate(deferredCloser());
        const LeaseProbe probe(&LeaseProbe::count);
        UnnamedFile file;
        ASSERT_TRUE(file.createFor(target, "lib_temp.zem").ok());
        ASSERT_TRUE(file.writeAll(pattern(1 << 16, 5)).ok());
        file.letGoOfReplaced(0, 1 << 16);
        ASSERT_EQ(LeaseProbe::calls, 1) << "the lease was taken";
        ASSERT_TRUE(test::processHoldsFile(old)) << "its descriptor waits on the closer";
        const int reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0) << "an open would wait for the lease: " << std::strerror(errno);
        if (reader >= 0) ::close(reader);
        ASSERT_TRUE(file.nameAtTarget().ok());
    }
    deferredCloser().drain();
    EXPECT_EQ(test::TempDir::contents(target), pattern(1 << 16, 5));
}

// Another program's change to the file a save is to replace, made while the
// save runs: after the save first looks, or at the last moment before the
// rename (the attributes copied and the file synced).
using test::OtherChange;

struct OtherProgram {
    static inline std::string target;
    static inline OtherChange change = OtherChange::none;
    static inline int calls = 0;

    static void act(const std::string&) {
        ++calls;
        const auto rewrite = pattern(40, 77);
        const auto more = pattern(10, 77);
        test::makeOtherChange(target, change,
                              {std::string(rewrite.begin(), rewrite.end()), std::string(more.begin(), more.end()),
                               "their version"});
    }
};

// A save replaces only the file it was to replace, as it was then (the file
// the user last saw or agreed about, or nothing at a name that was free):
// any change by another program before the rename, seen when the save first
// looks or at its last look just before the rename, refuses it (step
// Changed), whatever the permissions, and the other program's file, bytes
// and bits, stays as that program left it, with nothing of the save's
// beside it. Unchanged, the file is replaced.
TEST(UnnamedFile, ReplacesOnlyTheFileItWasToReplaceAsItWas) {
    struct Case {
        const char* name;
        OtherChange change;
        bool existed;                 // a file was there when the save began
        std::string bytes;            // at the target afterwards ("" none)
        unsigned mode;
    };
    const auto oldBytes = pattern(40);
    const std::string old(oldBytes.begin(), oldBytes.end());
    const auto theirsRewritten = pattern(40, 77);
    std::string appended = old;
    for (uint8_t b : pattern(10, 77)) appended.push_back(static_cast<char>(b));
    const Case cases[] = {
        {"content rewritten, same size, new modification time", OtherChange::rewrittenSameSize, true,
         std::string(theirsRewritten.begin(), theirsRewritten.end()), 0644},
        {"appended", OtherChange::appended, true, appended, 0644},
        {"permissions changed only", OtherChange::chmodOnly, true, old, 0640},
        {"replaced by another file", OtherChange::replacedByRename, true, "their version", 0664},
        {"deleted", OtherChange::deleted, true, "", 0},
        {"made at a name that was free", OtherChange::madeAtAFreeName, false, "their version", 0604},
    };
    const auto ourBytes = pattern(80, 5);
    const std::string ours(ourBytes.begin(), ourBytes.end());
    for (const bool lastMoment : {false, true}) {
        for (const bool refused : {false, true}) {
            for (const Case& c : cases) {
                // A free name is named by one link that finds any file made
                // there: nothing is looked at later than the first look.
                if (lastMoment && !c.existed) continue;
                SCOPED_TRACE(std::string(c.name) + (lastMoment ? ", at the last moment" : ", before the first look") +
                             (refused ? ", named" : ", unnamed"));
                test::TempDir dir;
                const std::string target = dir.path("lib.zem");
                if (c.existed) {
                    dir.write("lib.zem", pattern(40));
                    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
                }
                const FileStamp expected = queryFileStamp(target);
                ASSERT_EQ(expected.exists, c.existed);
                setUnnamedFilesRefusedForTesting(refused);
                UnnamedFile file;
                ASSERT_TRUE(file.createFor(target, "lib_temp.zem").ok());
                setUnnamedFilesRefusedForTesting(false);
                file.replaceOnlyWhileStill(expected);
                ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
                OtherProgram::target = target;
                OtherProgram::change = c.change;
                OtherProgram::calls = 0;
                if (lastMoment)
                    setBeforeLastLookForTesting(&OtherProgram::act);
                else
                    setBeforeNamingForTesting(&OtherProgram::act);
                const WriteStatus named = file.nameAtTarget();
                setBeforeLastLookForTesting(nullptr);
                setBeforeNamingForTesting(nullptr);
                EXPECT_EQ(OtherProgram::calls, 1);
                EXPECT_EQ(named.failedStep, WriteStep::Changed) << named.message;
                EXPECT_EQ(named.reason, "it changed on disk while it was being saved");
                EXPECT_FALSE(file.isNamed());
                file.discard();
                if (c.bytes.empty()) {
                    EXPECT_TRUE(names(dir.root()).empty()) << "still deleted";
                    continue;
                }
                EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
                const auto there = test::TempDir::contents(target);
                EXPECT_EQ(std::string(there.begin(), there.end()), c.bytes) << "the other program's change is kept";
                EXPECT_EQ(permissions(target), c.mode) << std::oct << permissions(target);
            }
            // Nobody else changed it: replaced.
            SCOPED_TRACE(std::string("unchanged") + (refused ? ", named" : ", unnamed"));
            test::TempDir dir;
            const std::string target = dir.write("lib.zem", pattern(40));
            const FileStamp expected = queryFileStamp(target);
            setUnnamedFilesRefusedForTesting(refused);
            UnnamedFile file;
            ASSERT_TRUE(file.createFor(target, "lib_temp.zem").ok());
            setUnnamedFilesRefusedForTesting(false);
            file.replaceOnlyWhileStill(expected);
            ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
            OtherProgram::target = target;
            OtherProgram::change = OtherChange::none;
            setBeforeLastLookForTesting(&OtherProgram::act);
            const WriteStatus named = file.nameAtTarget();
            setBeforeLastLookForTesting(nullptr);
            ASSERT_TRUE(named.ok()) << named.message;
            file.discard();
            const auto there = test::TempDir::contents(target);
            EXPECT_EQ(std::string(there.begin(), there.end()), ours);
            EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
        }
    }
}

// The file's owner, acting in the reader's process while the reader saves:
// the reader's process keeps root as its saved user to lend it.
struct OwnerMeanwhile {
    static inline uid_t reader = 0;
    static inline bool shares = false;  // also makes it writable to the group
    static void act(const std::string& target) {
        if (::seteuid(0) != 0) return;
        OtherProgram::target = target;
        OtherProgram::change = OtherChange::rewrittenSameSize;
        OtherProgram::act(target);
        (void)::chmod(target.c_str(), shares ? 0664 : 0640);
        (void)::seteuid(reader);
    }
};

// A file the user may not write is replaced only as agreed, judged by the
// system's answer at the last look, and only while it is the file the
// user agreed about: the owner editing it at the last moment and making it
// writable to the reader's group does not make it the reader's to replace
// (step Changed); edited and left unwritable, it is not the file agreed to
// (step NotAgreed, where no expected file is given). Unchanged, it is
// replaced. The owner's version stays, bytes and bits.
TEST(UnnamedFile, AnUnwritableFileIsReplacedOnlyAsAgreedAtTheLastLook) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kReader = 4322;
    constexpr gid_t kShare = 8765;
    struct Case {
        const char* name;
        bool changed;
        bool shares;
        bool expected;  // the agreed file is also the one expected
        WriteStep step;
        unsigned mode;
    };
    const Case cases[] = {
        {"unchanged", false, false, true, WriteStep::None, 0644},
        {"edited and made writable to the group", true, true, true, WriteStep::Changed, 0664},
        {"edited and left unwritable", true, false, false, WriteStep::NotAgreed, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.root().c_str(), 0, kShare), 0);
        ASSERT_EQ(::chmod(dir.root().c_str(), 02775), 0);
        const std::string target = dir.write("lib.zem", pattern(40));
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShare), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShare};
            if (::setgroups(1, groups) != 0 || ::setresgid(kShare, kShare, 0) != 0 ||
                ::setresuid(kReader, kReader, 0) != 0)
                return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);
            const FileStamp agreed = queryFileStamp(target);
            UnnamedFile file;
            if (!file.createFor(target, "lib_temp.zem").ok()) return {-2, 0};
            file.replaceUnwritableOnlyIf(agreed);
            if (c.expected) file.replaceOnlyWhileStill(agreed);
            if (!file.writeAll(pattern(80, 5)).ok()) return {-3, 0};
            OwnerMeanwhile::reader = kReader;
            OwnerMeanwhile::shares = c.shares;
            if (c.changed) setBeforeLastLookForTesting(&OwnerMeanwhile::act);
            const WriteStatus named = file.nameAtTarget();
            return {static_cast<long>(named.failedStep), 0};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_GE((*saved)[0], 0);
        EXPECT_EQ((*saved)[0], static_cast<long>(c.step));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        if (c.step == WriteStep::None) {
            EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
            EXPECT_EQ(st.st_uid, kReader);
            continue;
        }
        EXPECT_EQ(test::TempDir::contents(target), pattern(40, 77)) << "the owner's version is kept";
        EXPECT_EQ(st.st_uid, kOwner);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
    }
}

// Where the file system's server decides who may write (here by the bits
// against the user and the one group a request carries, blind to the
// saver's other groups), the last look asks the system, never the model of
// the bits and the process's groups: a file the server refuses this user
// is replaced only as agreed, though the model would let them write it,
// and one the server lets them write is replaced without any agreement,
// though the model would refuse them. A refusal keeps the file and leaves
// nothing of the save's own.
TEST(UnnamedFile, TheLastLookAsksTheSystemWhoMayWriteNotTheModel) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as another user";
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kSaver = 4322;
    constexpr gid_t kSaversOwnGroup = 8764;
    constexpr gid_t kShare = 8765;  // the file's group; the saver's only as a supplementary group
    struct Case {
        const char* name;
        unsigned mode;
        bool agreed;
        bool modelLets;
        bool systemLets;
        WriteStep step;
    };
    const Case cases[] = {
        {"writable to its group, refused by the server, not agreed", 0664, false, true, false, WriteStep::NotAgreed},
        {"writable to its group, refused by the server, agreed", 0664, true, true, false, WriteStep::None},
        {"writable to others only, let by the server", 0646, false, false, true, WriteStep::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_EQ(::chmod(dir.root().c_str(), 0755), 0);
        test::FolderOfKind folder(dir.root().string(), test::FolderKind::fuseJudgesAccess);
        if (!folder.ok()) {
            if (::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            GTEST_SKIP() << folder.why();
        }
        const std::string target = folder.path("lib.zem");
        {
            const std::vector<uint8_t> old = pattern(40);
            std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 40);
        }
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShare), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        // {the step the save failed at, the model's answer * 10 + the system's}
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kSaversOwnGroup, kShare};
            if (::setgroups(2, groups) != 0 || ::setresgid(kSaversOwnGroup, kSaversOwnGroup, kSaversOwnGroup) != 0 ||
                ::setresuid(kSaver, kSaver, kSaver) != 0)
                return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);
            struct stat st {};
            if (::stat(target.c_str(), &st) != 0) return {-2, 0};
            const std::optional<FileAccess> model = fileAccessOf(st.st_uid, st.st_gid, st.st_mode & 07777, std::nullopt);
            if (!model) return {-2, 0};
            const bool modelLets = !notWritableBy(*model, processUser(), processGroups()).has_value();
            const long answers = (modelLets ? 10 : 0) + (systemLetsWrite(target) ? 1 : 0);
            UnnamedFile file;
            if (!file.createFor(target, "lib_temp.zem").ok()) return {-3, answers};
            file.replaceUnwritableOnlyIf(c.agreed ? std::optional<FileStamp>(queryFileStamp(target)) : std::nullopt);
            if (!file.writeAll(pattern(80, 5)).ok()) return {-4, answers};
            return {static_cast<long>(file.nameAtTarget().failedStep), answers};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_GE((*saved)[0], 0) << "set-up step " << (*saved)[0];
        EXPECT_EQ((*saved)[1], (c.modelLets ? 10 : 0) + (c.systemLets ? 1 : 0)) << "the model's and the system's answer";
        EXPECT_EQ((*saved)[0], static_cast<long>(c.step));
        EXPECT_EQ(test::TempDir::contents(target), c.step == WriteStep::None ? pattern(80, 5) : pattern(40));
        // A name the server hid at a last close goes a moment after it.
        std::vector<std::string> left = names(folder.path());
        for (int i = 0; i < 200 && left != std::vector<std::string>{"lib.zem"}; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = names(folder.path());
        }
        EXPECT_EQ(left, std::vector<std::string>{"lib.zem"});
    }
}

// Whether only a file's owner may replace it, known before anything is
// written: another user's file in a folder with the sticky bit that is not
// the saver's either. Each condition alone lets the save go on, and so do
// an administrator, the file's owner and the folder's owner.
TEST(UnnamedFile, OnlyTheOwnerReplacesAnotherUsersFileInAStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kWriter = 4322;
    constexpr gid_t kShare = 8765;
    struct Case {
        const char* name;
        unsigned folderMode;
        uid_t folderOwner;
        uid_t fileOwner;
        uid_t saver;
        bool ownerOnly;
    };
    const Case cases[] = {
        {"another user's file in another user's sticky folder", 03777, 0, kOwner, kWriter, true},
        {"the folder without the sticky bit", 02777, 0, kOwner, kWriter, false},
        {"the saver's own file", 03777, 0, kWriter, kWriter, false},
        {"the saver's own folder", 03777, kWriter, kOwner, kWriter, false},
        {"an administrator", 03777, kOwner, kOwner, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.root().c_str(), c.folderOwner, kShare), 0);
        ASSERT_EQ(::chmod(dir.root().c_str(), c.folderMode), 0);
        const std::string target = dir.write("lib.zem", pattern(40));
        ASSERT_EQ(::chown(target.c_str(), c.fileOwner, kShare), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
        const auto judged = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShare};
            if (c.saver != 0 && (::setgroups(1, groups) != 0 || ::setgid(kShare) != 0 || ::setuid(c.saver) != 0))
                return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);
            const bool ownerOnly = ownerOnlyReplaces(target);
            // The save says so when it first looks, before copying anything.
            UnnamedFile file;
            if (!file.createFor(target, "lib_temp.zem").ok()) return {-2, 0};
            if (!file.writeAll(pattern(80, 5)).ok()) return {-3, 0};
            OtherProgram::calls = 0;
            OtherProgram::target = target;
            OtherProgram::change = OtherChange::none;
            setBeforeLastLookForTesting(&OtherProgram::act);
            const WriteStatus named = file.nameAtTarget();
            return {ownerOnly ? 1 : 0, named.failedStep == WriteStep::OwnerOnly ? 10 + OtherProgram::calls
                                                                                : named.ok() ? 0 : -1};
        });
        ASSERT_TRUE(judged.has_value());
        EXPECT_EQ((*judged)[0], c.ownerOnly ? 1 : 0);
        EXPECT_EQ((*judged)[1], c.ownerOnly ? 10 : 0) << "refused at the first look, or replaced";
        EXPECT_EQ(test::TempDir::contents(target), c.ownerOnly ? pattern(40) : pattern(80, 5));
    }
}

// The flags a test gives the target, as FS_IOC_GETFLAGS would read them.
struct Flags {
    static inline int value = 0;
    static inline int error = 0;
    static int read(const char*, int* flags) {
        if (error != 0) {
            errno = error;
            return -1;
        }
        *flags = value;
        return 0;
    }
};

int renameRefused(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// A rename the system refuses because the target is marked immutable or
// append-only says so (step Marked), not as the folder's permission; any
// other refusal stays the failed rename it is. The target is as it was.
TEST(UnnamedFile, ARenameRefusedForAMarkedFileSaysTheSystemMarksIt) {
    struct Case {
        const char* name;
        int flags;
        int flagsError;
        WriteStep step;
    };
    const Case cases[] = {
        {"immutable", FS_IMMUTABLE_FL, 0, WriteStep::Marked},
        {"append-only", FS_APPEND_FL, 0, WriteStep::Marked},
        {"not marked", 0, 0, WriteStep::Replace},
        {"flags unreadable", 0, ENOTTY, WriteStep::Replace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string target = dir.write("lib.zem", pattern(40));
        UnnamedFile file;
        ASSERT_TRUE(file.createFor(target, "lib_temp.zem").ok());
        ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
        Flags::value = c.flags;
        Flags::error = c.flagsError;
        setFileFlagsCallForTesting(&Flags::read);
        setRenameCallForTesting(&renameRefused);
        const WriteStatus named = file.nameAtTarget();
        setRenameCallForTesting(nullptr);
        setFileFlagsCallForTesting(nullptr);
        EXPECT_EQ(named.failedStep, c.step) << named.message;
        EXPECT_EQ(named.osError, EPERM);
        if (c.step == WriteStep::Marked) {
            EXPECT_EQ(named.reason, "the system marks it so that nobody may replace or change it");
        }
        file.discard();
        EXPECT_EQ(test::TempDir::contents(target), pattern(40));
        EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
    }
}

// The same with a file the system really marks immutable, where the file
// system and the process allow the mark (an administrator on ext4, xfs,
// btrfs; not tmpfs or overlay).
TEST(UnnamedFile, AnImmutableFileIsLeftAsItWasAndTheMarkIsSaid) {
    test::TempDir dir;
    const std::string target = dir.write("lib.zem", pattern(40));
    const auto mark = [&](bool on) {
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) ::close(fd);
        return done;
    };
    if (!mark(true)) GTEST_SKIP() << "the file system or the process cannot mark a file immutable here";
    struct Unmark {
        std::function<bool(bool)> mark;
        ~Unmark() { mark(false); }
    } const unmark{mark};
    UnnamedFile file;
    ASSERT_TRUE(file.createFor(target, "lib_temp.zem").ok());
    ASSERT_TRUE(file.writeAll(pattern(80, 5)).ok());
    const WriteStatus named = file.nameAtTarget();
    EXPECT_EQ(named.failedStep, WriteStep::Marked) << named.message;
    file.discard();
    EXPECT_EQ(test::TempDir::contents(target), pattern(40));
    EXPECT_EQ(names(dir.root()), std::vector<std::string>{"lib.zem"});
}

} // namespace
} // namespace vt6::platform

namespace vt6::platform {
namespace {

// The save's last look asks the system whether this user may write the
// file there (faccessat with AT_EACCESS), never a reading of its bits: an
// access list that lets the user write a file whose bits do not is
// replaced without an agreement, and one that refuses them a file whose
// bits would let them is not replaced unless they agreed to it.
TEST(UnnamedFile, TheLastLookAsksTheSystemWhoMayWriteNotTheBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
    const std::string target = dir.path("lib.zem");
    struct Case {
        const char* name;
        unsigned bits;
        uint16_t listed;  // what the list gives user 4322
        WriteStep step;
    };
    const Case cases[] = {
        {"the list lets them write where the bits do not", 0644, 6, WriteStep::None},
        {"the list refuses them what the bits allow", 0666, 4, WriteStep::NotAgreed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        std::ofstream(target) << "old";
        ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.bits), 0);
        const std::string list = encodeAccessList({{kAclUserOwner, static_cast<uint16_t>((c.bits >> 6) & 7), kAclNoId},
                                                   {kAclUser, c.listed, 4322},
                                                   {kAclGroupOwner, static_cast<uint16_t>((c.bits >> 3) & 7), kAclNoId},
                                                   {kAclMask, 6, kAclNoId},
                                                   {kAclOther, static_cast<uint16_t>(c.bits & 7), kAclNoId}});
        if (::lsetxattr(target.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
            GTEST_SKIP() << "no access lists here";
        WriteStatus named;
        {
            const test::ScopedUser user(4322, {8766});
            ASSERT_TRUE(user.ok());
            UnnamedFile out;
            ASSERT_TRUE(out.createFor(target, "lib_temp0123456789abcdef.zem").ok());
            out.replaceUnwritableOnlyIf(std::nullopt);
            ASSERT_TRUE(out.writeAll({reinterpret_cast<const uint8_t*>("new"), 3}).ok());
            ASSERT_TRUE(out.sync().ok());
            named = out.nameAtTarget();
        }
        EXPECT_EQ(named.failedStep, c.step) << named.message;
        std::ifstream in(target);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(now, c.step == WriteStep::None ? "new" : "old");
    }
}

} // namespace
} // namespace vt6::platform
