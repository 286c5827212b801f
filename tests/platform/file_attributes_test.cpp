#include "platform/file_attributes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/deferred_close.hpp"
#include "platform/unnamed_file.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vt6::platform {
namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed);
    return out;
}

// An access list as the system stores it: version 2, then each entry's tag,
// permissions and id, little-endian, in the order the system sorts them.
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFFu;

std::string aclValue(const std::vector<AclEntry>& entries) {
    std::string out;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return out;
}

// The permissions of the first entry of `tag` in a stored list; -1 when none.
int aclPerm(const std::string& value, uint16_t tag) {
    for (size_t at = 4; at + 8 <= value.size(); at += 8) {
        const auto byte = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(value[at + i])); };
        if ((byte(0) | byte(1) << 8) == tag) return byte(2) | byte(3) << 8;
    }
    return -1;
}

std::optional<std::string> attributeOf(const std::string& path, const char* name) {
    char buffer[4096];
    const ssize_t n = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// 0, or the errno of the refusal.
int setAttributeOn(const std::string& path, const char* name, const std::string& value) {
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Everything a test compares of a file's attributes.
struct Attributes {
    std::optional<std::string> acl;
    std::map<std::string, std::string> user;
    unsigned mode = 0;
    bool operator==(const Attributes&) const = default;
};

Attributes attributesOf(const std::string& path) {
    Attributes a;
    a.acl = attributeOf(path, kAccessListAttribute);
    char list[8192];
    const ssize_t n = ::llistxattr(path.c_str(), list, sizeof list);
    for (ssize_t at = 0; at < n;) {
        const std::string name(list + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        if (name.rfind("user.", 0) == 0) a.user[name] = attributeOf(path, name.c_str()).value_or("?");
    }
    a.mode = modeOf(path);
    return a;
}

// Why the test folder's file system cannot show this, or empty when it can.
std::string unsupportedHere(const test::TempDir& dir) {
    const std::string probe = dir.write("probe", pattern(1, 1));
    std::string why;
    if (setAttributeOn(probe, "user.probe", "1") != 0) why = "no user attributes here";
    const std::string acl = aclValue({{kUserObj, 6, kNoId}, {kUser, 6, 4321}, {kGroupObj, 4, kNoId},
                                      {kMask, 6, kNoId}, {kOther, 0, kNoId}});
    if (why.empty() && setAttributeOn(probe, kAccessListAttribute, acl) != 0) why = "no access lists here";
    ::unlink(probe.c_str());
    return why;
}

// The save of a file over `target`, as every writer of a user's file does it.
WriteStatus saveOver(const std::string& target, bool named, uint8_t seed = 5) {
    setUnnamedFilesRefusedForTesting(named);
    UnnamedFile file;
    WriteStatus status = file.createFor(target, "lib_temp.zem");
    setUnnamedFilesRefusedForTesting(false);
    if (status.ok()) status = file.writeAll(pattern(80, seed));
    if (status.ok()) status = file.nameAtTarget();
    return status;
}

struct Given {
    const char* name;
    unsigned mode;
    std::vector<AclEntry> acl;  // none when empty
    std::map<std::string, std::string> user;
};

void give(const std::string& path, const Given& g) {
    ASSERT_EQ(::chmod(path.c_str(), g.mode), 0);
    if (!g.acl.empty()) {
        ASSERT_EQ(setAttributeOn(path, kAccessListAttribute, aclValue(g.acl)), 0);
    }
    for (const auto& [name, value] : g.user) ASSERT_EQ(setAttributeOn(path, name.c_str(), value), 0) << name;
}

const std::vector<AclEntry> kCollaborator = {
    {kUserObj, 6, kNoId}, {kUser, 6, 4321}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}};

// A collaborator given access by an access list keeps it, the owning group
// keeps read-only access under a wider mask, and the user's own attributes
// stay, on either road a save takes.
TEST(FileAttributes, ASaveKeepsTheAccessListAndTheUserAttributes) {
    test::TempDir dir;
    if (const std::string why = unsupportedHere(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Given cases[] = {
        {"a user entry under a mask wider than the group", 0640, kCollaborator, {}},
        {"a comment", 0644, {}, {{"user.comment", "x"}}},
        {"both, with a group entry and values of any bytes",
         0640,
         {{kUserObj, 6, kNoId}, {kUser, 6, 4321}, {kGroupObj, 4, kNoId}, {kGroup, 7, 8765}, {kMask, 7, kNoId},
          {kOther, 4, kNoId}},
         {{"user.comment", "kick kit, take 3"},
          {"user.tag", std::string("\0\xff\x01 binary", 10)},
          {"user.empty", ""},
          {"user.xdg.origin.url", "https://example.org/kit"}}},
        {"a list that gives nothing beyond the bits", 0600, {}, {}},
    };
    for (const bool named : {false, true}) {
        for (const Given& g : cases) {
            SCOPED_TRACE(std::string(g.name) + (named ? ", named" : ", unnamed"));
            const std::string target = dir.write("lib.zem", pattern(40, 3));
            give(target, g);
            const Attributes before = attributesOf(target);
            const WriteStatus status = saveOver(target, named);
            ASSERT_TRUE(status.ok()) << status.message;
            EXPECT_TRUE(status.notKept.empty());
            EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
            const Attributes after = attributesOf(target);
            EXPECT_EQ(after.acl, before.acl);
            EXPECT_EQ(after.user, before.user);
            EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " " << before.mode;
            if (after.acl) {
                EXPECT_EQ(aclPerm(*after.acl, kGroupObj), 4) << "the owning group reads only";
            }
            ASSERT_EQ(::unlink(target.c_str()), 0);
        }
    }
    deferredCloser().drain();
}

// A file saved in a folder whose default list gives access takes that list
// when it is made; replacing a file that had none, it gives no access the
// replaced file did not.
TEST(FileAttributes, AListTheFolderGaveGoesWhenTheReplacedFileHadNone) {
    test::TempDir dir;
    if (const std::string why = unsupportedHere(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string folderDefault = aclValue(
        {{kUserObj, 7, kNoId}, {kUser, 7, 4321}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
    ASSERT_EQ(setAttributeOn(dir.root().string(), "system.posix_acl_default", folderDefault), 0);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const std::string target = dir.write("lib.zem", pattern(40, 3));
        ASSERT_TRUE(attributeOf(target, kAccessListAttribute).has_value()) << "the folder gives its list";
        ASSERT_EQ(::lremovexattr(target.c_str(), kAccessListAttribute), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const WriteStatus status = saveOver(target, named);
        ASSERT_TRUE(status.ok()) << status.message;
        EXPECT_TRUE(status.notKept.empty());
        EXPECT_FALSE(attributeOf(target, kAccessListAttribute).has_value());
        EXPECT_EQ(modeOf(target), 0644u);
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
    deferredCloser().drain();
}

// Which attributes the seam refuses, and with what.
struct Refusals {
    static inline std::map<std::string, int> refused;
    static int call(int fd, const char* name, const void* value, size_t size) {
        const auto it = refused.find(name);
        if (it == refused.end()) return ::fsetxattr(fd, name, value, size, 0);
        errno = it->second;
        return -1;
    }
    explicit Refusals(std::map<std::string, int> which) {
        refused = std::move(which);
        setSetAttributeCallForTesting(&Refusals::call);
    }
    ~Refusals() { setSetAttributeCallForTesting(nullptr); }
    Refusals(const Refusals&) = delete;
    Refusals& operator=(const Refusals&) = delete;
};

// What the system will not set (a file system without them, a user who
// may not) is left out and said, attribute by attribute; the save goes on
// with the rest.
TEST(FileAttributes, WhatTheSystemRefusesIsListedAndTheSaveGoesOn) {
    test::TempDir dir;
    if (const std::string why = unsupportedHere(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* name;
        std::map<std::string, int> refused;
    };
    const Case cases[] = {
        {"one attribute this user may not set", {{"user.comment", EPERM}}},
        {"a file system that holds none", {{"user.comment", ENOTSUP}, {"user.tag", ENOTSUP},
                                           {kAccessListAttribute, ENOTSUP}}},
        {"a list too large", {{kAccessListAttribute, E2BIG}}},
    };
    const Given given{"", 0640, kCollaborator, {{"user.comment", "x"}, {"user.tag", "y"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.write("lib.zem", pattern(40, 3));
        give(target, given);
        const Attributes before = attributesOf(target);
        WriteStatus status;
        {
            const Refusals refusals(c.refused);
            status = saveOver(target, false);
        }
        ASSERT_TRUE(status.ok()) << status.message;
        EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
        std::map<std::string, int> listed;
        for (const AttributeNotKept& lost : status.notKept) listed[lost.name] = lost.osError;
        EXPECT_EQ(listed, c.refused);
        const Attributes after = attributesOf(target);
        EXPECT_EQ(after.acl.has_value(), !c.refused.contains(kAccessListAttribute));
        if (after.acl) {
            EXPECT_EQ(after.acl, before.acl);
        }
        for (const auto& [name, value] : before.user) {
            if (c.refused.contains(name))
                EXPECT_FALSE(after.user.contains(name)) << name;
            else
                EXPECT_EQ(after.user.at(name), value) << name;
        }
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
    deferredCloser().drain();
}

// A user who saves a file shared with them keeps its list and attributes
// though the file becomes theirs; one they may not even read cannot give
// its attributes, and the save says which it could not keep.
TEST(FileAttributes, AUserSavingASharedFileKeepsWhatTheyMayAndSaysWhatNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    test::TempDir dir;
    if (const std::string why = unsupportedHere(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kSaver = 4322;
    constexpr gid_t kShared = 8765;
    ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
    struct Case {
        const char* name;
        Given given;
        long notKept;  // attributes the save could not keep
    };
    const Case cases[] = {
        {"shared by its list",
         {"", 0640,
          {{kUserObj, 6, kNoId}, {kUser, 6, kSaver}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}},
          {{"user.comment", "x"}}},
         0},
        {"not readable by the saver", {"", 0600, {}, {{"user.comment", "x"}, {"user.tag", "y"}}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.write("lib.zem", pattern(40, 3));
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
        give(target, c.given);
        const Attributes before = attributesOf(target);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShared};
            if (::setgroups(1, groups) != 0 || ::setgid(kShared) != 0 || ::setuid(kSaver) != 0) return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
            const WriteStatus status = saveOver(target, false);
            if (!status.ok()) return {-2, status.osError};
            for (const AttributeNotKept& lost : status.notKept) {
                if (lost.osError != EACCES) return {-3, lost.osError};
            }
            return {static_cast<long>(status.notKept.size()), 0};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", errno " << (*saved)[1];
        EXPECT_EQ((*saved)[0], c.notKept);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kSaver);
        EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
        const Attributes after = attributesOf(target);
        EXPECT_EQ(after.mode, before.mode);
        if (c.notKept == 0) {
            EXPECT_EQ(after.acl, before.acl);
            EXPECT_EQ(after.user, before.user);
        }
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
}

// A file system that holds no attributes at all has none to lose: the save
// lists nothing.
TEST(FileAttributes, AFileSystemWithoutAttributesListsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system without attributes";
    test::TempDir dir;
    const std::string mountPoint = dir.root().string();
    const auto saved = test::inChild([&]() -> std::array<long, 2> {
        // A mount of this process alone, gone with it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("ramfs", mountPoint.c_str(), "ramfs", 0, nullptr) != 0)
            return {-1, errno};
        const std::string target = mountPoint + "/lib.zem";
        FILE* made = std::fopen(target.c_str(), "w");
        if (made == nullptr) return {-2, errno};
        std::fputs("old", made);
        std::fclose(made);
        if (setAttributeOn(target, "user.comment", "x") == 0) return {-1, 0};
        const WriteStatus status = saveOver(target, false);
        if (!status.ok()) return {-3, status.osError};
        return {static_cast<long>(status.notKept.size()), 1};
    });
    ASSERT_TRUE(saved.has_value());
    if ((*saved)[0] == -1) {
        GTEST_SKIP() << "no file system without attributes to mount here";
    }
    ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", errno " << (*saved)[1];
    EXPECT_EQ((*saved)[0], 0);
}

} // namespace
} // namespace vt6::platform
