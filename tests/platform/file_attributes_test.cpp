/*
 * Tests that saving over an existing file through UnnamedFile (create, write, then name at the
 * target) keeps the replaced file's access list, mode bits and user attributes, or lists in the
 * WriteStatus each one it could not keep. Helpers build and parse the stored list's byte form,
 * read a file's attributes back through extended-attribute calls, and give a file a chosen set
 * before the save. Refusals and ListRead install seams that make setting or reading attributes
 * fail with chosen errnos, and remove them in their destructors. Tests that act as other users
 * need root: they switch identity in a child from test::inChild and return two longs, where a
 * negative first value names the step that failed. Tests skip when the temp folder cannot hold
 * user attributes or lists.
 */
#include "platform/file_attributes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// Deterministic bytes, wrapping modulo 256 through the cast: seed 5 gives 5, 12, 19, and so on.
// Tests write the old file as 40 bytes with seed 3 and save 80 bytes with seed 5, so the target's
// contents show which file is there.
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
    // Entries that name nobody (owner, owning group, mask, others) carry kNoId here.
    uint32_t id;
};
// Tag values as written into the stored list; the tests use them both to build lists and to search
// parsed ones.
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Encodes a 4-byte header, then 8 bytes per entry, so five entries make 4 + 5 * 8 = 44 bytes.
// Entries are written in the caller's order, so a list built here equals one read back from a file
// only when the caller already uses the system's order.
std::string aclValue(const std::vector<AclEntry>& entries) {
    std::string out;
    // Appends the low `bytes` bytes of v, least significant first: put(0x0102, 2) appends 0x02 and
    // then 0x01.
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
    // Skips the header and walks 8-byte entries, ignoring a trailing piece shorter than an entry.
    // Only the first entry with the tag counts, so for kUser or kGroup, which may repeat, later
    // entries are never seen.
    for (size_t at = 4; at + 8 <= value.size(); at += 8) {
        const auto byte = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(value[at + i])); };
        // Bytes 0-1 hold the tag and bytes 2-3 the permissions, both little-endian.
        if ((byte(0) | byte(1) << 8) == tag) return byte(2) | byte(3) << 8;
    }
    return -1;
}

// The entries of a stored list, in the order stored.
std::vector<std::array<uint32_t, 3>> aclEntries(const std::string& value) {
    std::vector<std::array<uint32_t, 3>> entries;
    const auto word = [&](size_t at, int bytes) {
        uint32_t v = 0;
        // Reads from the highest byte down, so stored bytes 0x02 0x00 give 2.
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(value[at + static_cast<size_t>(i)]);
        return v;
    };
    // Each entry becomes {tag, perm, id}, so whole lists, or single entries searched with
    // std::find, compare with std::array equality.
    for (size_t at = 4; at + 8 <= value.size(); at += 8) entries.push_back({word(at, 2), word(at + 2, 2), word(at + 4, 4)});
    return entries;
}
// Passes a built list through the same encoding and parsing as a list read from a file, so the two
// forms compare directly.
std::vector<std::array<uint32_t, 3>> aclEntries(const std::vector<AclEntry>& list) {
    return aclEntries(aclValue(list));
}

// lgetxattr does not follow a final symlink. Any failure (no such attribute, none supported, or a
// value larger than the 4096-byte buffer) gives nullopt, so callers cannot tell these apart.
std::optional<std::string> attributeOf(const std::string& path, const char* name) {
    char buffer[4096];
    const ssize_t n = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// 0, or the errno of the refusal.
int setAttributeOn(const std::string& path, const char* name, const std::string& value) {
    // Flags 0 create the attribute or replace an existing value.
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

// Keeps the permission and set-id/sticky bits and drops the file type. A failed stat records a
// test failure and returns 0 from the zeroed struct.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Everything a test compares of a file's attributes.
struct Attributes {
    // nullopt when the file has no list.
    std::optional<std::string> acl;
    // Only names that start with "user." are kept here.
    std::map<std::string, std::string> user;
    unsigned mode = 0;
    bool operator==(const Attributes&) const = default;
};

// Collects what a save should keep, so before and after can be compared as one value through the
// defaulted operator==.
Attributes attributesOf(const std::string& path) {
    Attributes a;
    a.acl = attributeOf(path, kAccessListAttribute);
    char list[8192];
    // Names arrive NUL-separated in one buffer. When the call fails, n is -1, the loop never runs
    // and `user` stays empty.
    const ssize_t n = ::llistxattr(path.c_str(), list, sizeof list);
    for (ssize_t at = 0; at < n;) {
        const std::string name(list + at);
        // Steps past the name and its terminating NUL to reach the next name.
        at += static_cast<ssize_t>(name.size()) + 1;
        // rfind with position 0 is a prefix test. A listed name whose value cannot be read still
        // appears, with "?" as its value, so a vanished value also shows up as a difference.
        if (name.rfind("user.", 0) == 0) a.user[name] = attributeOf(path, name.c_str()).value_or("?");
    }
    a.mode = modeOf(path);
    return a;
}

// Why the test folder's file system cannot show this, or empty when it can.
std::string unsupportedHere(const test::TempDir& dir) {
    // A one-byte probe file, unlinked at the end whichever check fails.
    const std::string probe = dir.write("probe", pattern(1, 1));
    std::string why;
    if (setAttributeOn(probe, "user.probe", "1") != 0) why = "no user attributes here";
    // The list holds a named user and a mask, so a file system that can only express plain mode
    // bits refuses it.
    const std::string acl = aclValue({{kUserObj, 6, kNoId}, {kUser, 6, 4321}, {kGroupObj, 4, kNoId},
                                      {kMask, 6, kNoId}, {kOther, 0, kNoId}});
    // The list is tried only when user attributes worked, so the reason names the first thing
    // missing.
    if (why.empty() && setAttributeOn(probe, kAccessListAttribute, acl) != 0) why = "no access lists here";
    ::unlink(probe.c_str());
    return why;
}

// The save of a file over `target`, as every writer of a user's file does it.
WriteStatus saveOver(const std::string& target, bool named, uint8_t seed = 5) {
    // With named true, unnamed files are refused only during createFor, so that save takes
    // createFor's other road. The flag is reset straight after, before any check can fail, so
    // later saves are unaffected.
    setUnnamedFilesRefusedForTesting(named);
    UnnamedFile file;
    WriteStatus status = file.createFor(target, "lib_temp.zem");
    setUnnamedFilesRefusedForTesting(false);
    // Each step runs only if the one before it succeeded, so the status returned is the first
    // failure, or the naming step's result.
    if (status.ok()) status = file.writeAll(pattern(80, seed));
    if (status.ok()) status = file.nameAtTarget();
    return status;
}

struct Given {
    const char* name;
    unsigned mode;
    // An empty list sets no list at all, leaving the file with only its mode bits.
    std::vector<AclEntry> acl;  // none when empty
    std::map<std::string, std::string> user;
};

// chmod runs before the list is set, because setting a list rewrites the mode's group bits from
// its mask, and a later chmod would rewrite the mask. A failed ASSERT returns from give alone, so
// the calling test carries on with a partly given file.
void give(const std::string& path, const Given& g) {
    ASSERT_EQ(::chmod(path.c_str(), g.mode), 0);
    if (!g.acl.empty()) {
        ASSERT_EQ(setAttributeOn(path, kAccessListAttribute, aclValue(g.acl)), 0);
    }
    for (const auto& [name, value] : g.user) ASSERT_EQ(setAttributeOn(path, name.c_str(), value), 0) << name;
}

// Owner rw, a named user rw, owning group r, mask rw and others nothing. The mask is wider than
// the group entry, so the mode's group bits show rw and not the group's r.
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
    // The empty acl and empty user map in the last case give a plain 0600 file, which checks that
    // a save adds no list where the bits say everything.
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
    // Each case runs on both roads of saveOver: unnamed files allowed, then refused.
    for (const bool named : {false, true}) {
        for (const Given& g : cases) {
            SCOPED_TRACE(std::string(g.name) + (named ? ", named" : ", unnamed"));
            // A fresh target for each case, unlinked at the end of the iteration so the next write
            // starts with no attributes.
            const std::string target = dir.write("lib.zem", pattern(40, 3));
            give(target, g);
            // Taken after give, so it holds the mode as the kernel rewrote it from the mask, which
            // is what the save must reproduce.
            const Attributes before = attributesOf(target);
            const WriteStatus status = saveOver(target, named);
            ASSERT_TRUE(status.ok()) << status.message;
            EXPECT_TRUE(status.notKept.empty());
            EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
            const Attributes after = attributesOf(target);
            EXPECT_EQ(after.acl, before.acl);
            EXPECT_EQ(after.user, before.user);
            EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " " << before.mode;
            // The group entry must stay r though the mask and the group bits show rw; a save that
            // rebuilt the list from the mode bits would give the group rw.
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
    // A default list on the folder gives every file made in it an access list.
    ASSERT_EQ(setAttributeOn(dir.root().string(), "system.posix_acl_default", folderDefault), 0);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const std::string target = dir.write("lib.zem", pattern(40, 3));
        // The freshly written target inherits the folder's list; the next two steps strip it and
        // set plain bits, so the replaced file has none.
        ASSERT_TRUE(attributeOf(target, kAccessListAttribute).has_value()) << "the folder gives its list";
        ASSERT_EQ(::lremovexattr(target.c_str(), kAccessListAttribute), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const WriteStatus status = saveOver(target, named);
        ASSERT_TRUE(status.ok()) << status.message;
        EXPECT_TRUE(status.notKept.empty());
        // The save's new file is also made in the folder and would inherit its list; the file must
        // end with no list and the replaced file's exact bits.
        EXPECT_FALSE(attributeOf(target, kAccessListAttribute).has_value());
        EXPECT_EQ(modeOf(target), 0644u);
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
    deferredCloser().drain();
}

// Which attributes the seam refuses, and with what.
struct Refusals {
    // Static because the seam takes a plain function pointer, so call can reach no per-object
    // state; only one Refusals may exist at a time.
    static inline std::map<std::string, int> refused;
    static int call(int fd, const char* name, const void* value, size_t size) {
        const auto it = refused.find(name);
        // Names not in the map pass through to fsetxattr with flags 0, so only the chosen
        // attributes fail.
        if (it == refused.end()) return ::fsetxattr(fd, name, value, size, 0);
        // The refusal reports the mapped errno, the way a failing fsetxattr does.
        errno = it->second;
        return -1;
    }
    // Replaces the whole map, so nothing from an earlier case leaks in.
    explicit Refusals(std::map<std::string, int> which) {
        refused = std::move(which);
        setSetAttributeCallForTesting(&Refusals::call);
    }
    // Removes the seam by installing nullptr; copies are deleted so this runs once per installed
    // seam.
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
    // A list plus two user attributes, so every case has both kinds to refuse.
    const Given given{"", 0640, kCollaborator, {{"user.comment", "x"}, {"user.tag", "y"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.write("lib.zem", pattern(40, 3));
        give(target, given);
        const Attributes before = attributesOf(target);
        WriteStatus status;
        {
            // The scope removes the seam before the checks and before the next case's give.
            const Refusals refusals(c.refused);
            status = saveOver(target, false);
        }
        ASSERT_TRUE(status.ok()) << status.message;
        EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
        std::map<std::string, int> listed;
        for (const AttributeNotKept& lost : status.notKept) listed[lost.name] = lost.osError;
        // Each refused attribute must be listed once with its own errno, and nothing else may be
        // listed.
        EXPECT_EQ(listed, c.refused);
        const Attributes after = attributesOf(target);
        // The list must be present exactly when it was not refused; refusing user attributes must
        // not take it down with them.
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
    // A world-writable folder lets the unprivileged saver make the new file there.
    ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
    struct Case {
        const char* name;
        Given given;
        // The child counts notKept entries and returns the count as the first long, which this is
        // compared with.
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
        // The owner and group are set before give, so the list and bits are set on a file that
        // already has them.
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
        give(target, c.given);
        const Attributes before = attributesOf(target);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShared};
            // setgroups and setgid must come before setuid; after setuid drops root, both would be
            // refused.
            if (::setgroups(1, groups) != 0 || ::setgid(kShared) != 0 || ::setuid(kSaver) != 0) return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
            const WriteStatus status = saveOver(target, false);
            // Negative first values name the failing step (-1 identity, -2 save, -3 an unexpected
            // errno); the second long carries the errno.
            if (!status.ok()) return {-2, status.osError};
            for (const AttributeNotKept& lost : status.notKept) {
                // Every attribute not kept must be refused as EACCES, the error of an unreadable
                // file.
                if (lost.osError != EACCES) return {-3, lost.osError};
            }
            return {static_cast<long>(status.notKept.size()), 0};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", errno " << (*saved)[1];
        EXPECT_EQ((*saved)[0], c.notKept);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // The saver's new file belongs to the saver: the save cannot give it back to the owner.
        EXPECT_EQ(st.st_uid, kSaver);
        EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
        // The former owner keeps their access by a named entry; the group
        // and others keep theirs.
        const Attributes after = attributesOf(target);
        ASSERT_TRUE(after.acl.has_value());
        const auto entries = aclEntries(*after.acl);
        // The former owner must appear as a named user entry with rw, {kUser, 6, kOwner}.
        EXPECT_NE(std::find(entries.begin(), entries.end(), std::array<uint32_t, 3>{kUser, 6, kOwner}), entries.end());
        // Without a list the group's access comes from the mode: 0600 >> 3 & 7 is 0.
        const int groupBefore = before.acl ? aclPerm(*before.acl, kGroupObj) : static_cast<int>(before.mode >> 3 & 7);
        EXPECT_EQ(aclPerm(*after.acl, kGroupObj), groupBefore);
        // The mask 07707 leaves out the group bits, which follow the list's mask when a list is
        // present.
        EXPECT_EQ(after.mode & 07707, before.mode & 07707) << std::oct << after.mode << " " << before.mode;
        if (c.notKept == 0) {
            EXPECT_EQ(after.user, before.user);
        }
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
}

// Somebody who may read or write a library, by raw ids, as any login has.
struct Person {
    const char* name;
    uid_t uid;
    // With no groups, become uses its fallback gid and setgroups gets an empty list.
    std::vector<gid_t> groups;  // the first is their own
};

// Becomes `p` in a forked child: false when the system refuses.
bool become(const Person& p) {
    // The first group becomes the real and effective gid; the whole vector becomes the
    // supplementary groups.
    const gid_t own = p.groups.empty() ? 65534 : p.groups.front();
    if (::setgroups(p.groups.size(), p.groups.data()) != 0 || ::setgid(own) != 0 || ::setuid(p.uid) != 0) return false;
    (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
    return true;
}

// What `p` may do with the file at `path`, asked as them: 4 read, 2 write;
// -1 when the child could not become them.
long accessOf(const std::string& path, const Person& p) {
    // access() checks the real ids, which setuid and setgid from root set together with the
    // effective ones. Read and write give 4 | 2 = 6.
    const auto got = test::inChild([&]() -> std::array<long, 2> {
        if (!become(p)) return {-1, 0};
        long bits = 0;
        if (::access(path.c_str(), R_OK) == 0) bits |= 4;
        if (::access(path.c_str(), W_OK) == 0) bits |= 2;
        return {bits, 0};
    });
    // A child that returned nothing gives -1, like one that could not become `p`.
    return got ? (*got)[0] : -1;
}

// kShare is the same id as kShared above. Alice and Bob both belong to it, Carol only to it, Dave
// only to Bob's own group, Erin only to Alice's, and kNobody to none.
constexpr gid_t kShare = 8765, kBobsOwn = 8766, kAlicesOwn = 8767;
const Person kAlice{"alice", 4321, {kAlicesOwn, kShare}};
const Person kBob{"bob", 4322, {kBobsOwn, kShare}};
const Person kCarol{"carol, in share", 4323, {kShare}};
const Person kDave{"dave, in bob's group", 4324, {kBobsOwn}};
const Person kErin{"erin, in alice's group", 4325, {kAlicesOwn}};
const Person kNobody{"nobody in any of them", 4326, {}};

// A collaborator's save makes the library theirs (only root gives a file
// away), but its former owner and group keep through the access list what
// the old file gave them, and nobody else gains anything.
TEST(FileAttributes, AFormerOwnerAndGroupKeepTheirAccessAndNobodyElseGains) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir probeDir;
    if (const std::string why = unsupportedHere(probeDir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    using Entries = std::vector<AclEntry>;
    struct Case {
        const char* name;
        // A set-gid folder makes the new file take the folder's group, kShare, so the group
        // survives the save.
        bool setGidFolder;  // of group share: the new file takes share
        gid_t group;
        unsigned mode;
        Entries before;  // none when empty
        // The exact list expected on the saved file, in stored order.
        Entries after;
        // The access that the status's ownerChange reports for the former owner and the former
        // group.
        unsigned ownerAccess, groupAccess;
    };
    const Case cases[] = {
        // Bob's own entry goes: the owner's bits are his now.
        {"a collaborator by its list, in a set-gid folder", true, kShare, 0644,
         {{kUserObj, 6, kNoId}, {kUser, 6, kBob.uid}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 4, kNoId}},
         {{kUserObj, 6, kNoId}, {kUser, 6, kAlice.uid}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId},
          {kOther, 4, kNoId}},
         6, 0},
        {"a plain file, in a set-gid folder", true, kShare, 0640, {},
         {{kUserObj, 6, kNoId}, {kUser, 6, kAlice.uid}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}},
         6, 0},
        {"a mask that holds a collaborator back", true, kShare, 0640,
         {{kUserObj, 6, kNoId}, {kUser, 7, kCarol.uid}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}},
         {{kUserObj, 6, kNoId}, {kUser, 6, kAlice.uid}, {kUser, 4, kCarol.uid}, {kGroupObj, 4, kNoId},
          {kMask, 6, kNoId}, {kOther, 0, kNoId}},
         6, 0},
        {"a group the saver is not in", false, kAlicesOwn, 0640, {},
         {{kUserObj, 6, kNoId}, {kUser, 6, kAlice.uid}, {kGroupObj, 0, kNoId}, {kGroup, 4, kAlicesOwn},
          {kMask, 6, kNoId}, {kOther, 0, kNoId}},
         6, 4},
        {"a read-only library", true, kShare, 0444, {},
         {{kUserObj, 4, kNoId}, {kUser, 4, kAlice.uid}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 4, kNoId}},
         4, 0},
    };
    // Everyone but Bob, the saver, whose access changes by becoming the owner.
    const Person others[] = {kAlice, kCarol, kDave, kErin, kNobody};
    for (const bool named : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ", unnamed"));
            test::TempDir dir;
            ASSERT_EQ(::chown(dir.root().c_str(), 0, kShare), 0);
            // 02777 adds the set-gid bit to a world-writable folder owned by group kShare.
            ASSERT_EQ(::chmod(dir.root().c_str(), c.setGidFolder ? 02777 : 0777), 0);
            const std::string target = dir.write("lib.zem", pattern(40, 3));
            ASSERT_EQ(::chown(target.c_str(), kAlice.uid, c.group), 0);
            give(target, Given{"", c.mode, c.before, {}});
            std::map<std::string, long> before;
            for (const Person& p : others) before[p.name] = accessOf(target, p);
            // Alice's access follows the owner bits: 0640 includes 0200 and gives 6, 0444 gives 4.
            ASSERT_EQ(before["alice"], (c.mode & 0200) != 0 ? 6 : 4);

            const auto saved = test::inChild([&]() -> std::array<long, 2> {
                if (!become(kBob)) return {-1, 0};
                const WriteStatus status = saveOver(target, named);
                if (!status.ok()) return {-2, status.osError};
                const OwnerChange& change = status.ownerChange;
                // The group is lost when the file's group is not kShare or the folder is not
                // set-gid, because the new file then takes Bob's own group.
                const bool groupLost = c.group != kShare || !c.setGidFolder;
                if (change.formerOwner != std::to_string(kAlice.uid) || change.newOwner != std::to_string(kBob.uid))
                    return {-3, 0};
                if (groupLost != !change.formerGroup.empty()) return {-4, 0};
                if (groupLost && change.newGroup != std::to_string(kBobsOwn)) return {-5, 0};
                if (change.keptError != 0) return {-6, change.keptError};
                // Packs both accesses into one long as owner * 10 + group: 6 and 4 give 64.
                return {static_cast<long>(status.notKept.size()), change.ownerAccess * 10 + change.groupAccess};
            });
            ASSERT_TRUE(saved.has_value());
            ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", errno " << (*saved)[1];
            EXPECT_EQ((*saved)[0], 0) << "nothing left out";
            EXPECT_EQ((*saved)[1], c.ownerAccess * 10 + c.groupAccess) << "the access the status names";
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kBob.uid);
            EXPECT_EQ(st.st_gid, c.setGidFolder ? kShare : kBobsOwn);
            EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
            const std::optional<std::string> acl = attributeOf(target, kAccessListAttribute);
            ASSERT_TRUE(acl.has_value());
            EXPECT_EQ(aclEntries(*acl), aclEntries(c.after));
            // Nobody other than Bob may gain or lose access through the save.
            for (const Person& p : others) EXPECT_EQ(accessOf(target, p), before[p.name]) << p.name;
        }
    }
}

// Where no list can be set, the former owner's access cannot be kept: the
// save says so (the status names the loss), and the group bits give the new
// group no more than it had.
TEST(FileAttributes, WhereNoListCanBeSetTheFormerOwnersLossIsSaidAndNobodyGains) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir probeDir;
    if (const std::string why = unsupportedHere(probeDir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* name;
        bool setGidFolder;
        gid_t group;
        unsigned modeAfter;
    };
    const Case cases[] = {
        {"the group kept", true, kShare, 0640},
        {"the group not the saver's", false, kAlicesOwn, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.root().c_str(), 0, kShare), 0);
        ASSERT_EQ(::chmod(dir.root().c_str(), c.setGidFolder ? 02777 : 0777), 0);
        const std::string target = dir.write("lib.zem", pattern(40, 3));
        ASSERT_EQ(::chown(target.c_str(), kAlice.uid, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            if (!become(kBob)) return {-1, 0};
            // Only setting the list is refused; user attributes would still pass through.
            const Refusals refusals({{kAccessListAttribute, EOPNOTSUPP}});
            const WriteStatus status = saveOver(target, false);
            if (!status.ok()) return {-2, status.osError};
            if (!status.notKept.empty()) return {-3, 0};
            if (status.ownerChange.formerOwner != std::to_string(kAlice.uid)) return {-4, 0};
            // Returns the access reported as lost and the errno that kept the list from being set.
            return {status.ownerChange.ownerAccess, status.ownerChange.keptError};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0];
        EXPECT_EQ((*saved)[0], 6) << "the access the status says was lost";
        EXPECT_EQ((*saved)[1], EOPNOTSUPP);
        EXPECT_FALSE(attributeOf(target, kAccessListAttribute).has_value());
        EXPECT_EQ(modeOf(target), c.modeAfter) << std::oct << modeOf(target);
        EXPECT_EQ(accessOf(target, kDave), 0) << "bob's group had nothing";
        // Carol keeps her read only when the group stays kShare.
        EXPECT_EQ(accessOf(target, kCarol), c.setGidFolder ? 4 : 0);
    }
}

// A user's save of their own library keeps its attributes, read-only as it
// may be (setting one needs write permission, even for the owner), and
// where the file system refuses its list, the owning group gets what the
// list gave it, not the mask: nobody gains.
TEST(FileAttributes, AnOwnersSaveKeepsTheAttributesOfAReadOnlyFileAndARefusedListWidensNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the file's owner";
    test::TempDir probeDir;
    if (const std::string why = unsupportedHere(probeDir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* name;
        unsigned mode;
        std::vector<AclEntry> acl;
        bool refuseList;
        unsigned modeAfter;
    };
    // Every case gives these user attributes, which must all survive even on a read-only file.
    const std::map<std::string, std::string> user = {{"user.comment", "kick kit"}, {"user.tag", "v3"}};
    const Case cases[] = {
        {"read-only", 0444, {}, false, 0444},
        {"read-only, its group reads", 0440, {}, false, 0440},
        {"a list the file system will not set", 0640,
         {{kUserObj, 6, kNoId}, {kUser, 6, kBob.uid}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 4, kNoId}},
         true, 0644},
        {"read-only, a list the file system will not set", 0440,
         {{kUserObj, 4, kNoId}, {kUser, 4, kBob.uid}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}},
         true, 0400},
    };
    // People whose access must not change; Alice is the saver and keeps ownership.
    const Person others[] = {kCarol, kDave, kNobody};
    for (const bool asRoot : {true, false}) {
        for (const bool named : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (asRoot ? ", saved by root" : ", saved by its owner") +
                             (named ? ", named" : ", unnamed"));
                test::TempDir dir;
                ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
                const std::string target = dir.write("lib.zem", pattern(40, 3));
                ASSERT_EQ(::chown(target.c_str(), kAlice.uid, kShare), 0);
                give(target, Given{"", c.mode, c.acl, user});
                std::map<std::string, long> before;
                for (const Person& p : others) before[p.name] = accessOf(target, p);

                const auto saved = test::inChild([&]() -> std::array<long, 2> {
                    // As the owner, Alice keeps only kShare, the file's group, so the group
                    // survives her save.
                    if (!asRoot && !become(Person{"alice", kAlice.uid, {kShare}})) return {-1, 0};
                    std::optional<Refusals> refusals;
                    // The seam lives in the child only and is destroyed when the lambda returns.
                    if (c.refuseList) refusals.emplace(std::map<std::string, int>{{kAccessListAttribute, EOPNOTSUPP}});
                    const WriteStatus status = saveOver(target, named);
                    if (!status.ok()) return {-2, status.osError};
                    // The owner and group stay; only the named user, whom
                    // the bits cannot give what the list gave, loses, and
                    // the status says so.
                    const OwnerChange& change = status.ownerChange;
                    if (!change.formerOwner.empty() || !change.formerGroup.empty()) return {-3, 0};
                    // Only Bob's named entry has no place in the mode bits, so he alone falls, and
                    // only when a list was given and refused.
                    const bool bobLoses = c.refuseList && !c.acl.empty();
                    if (change.falls.size() != (bobLoses ? 1u : 0u)) return {-5, static_cast<long>(change.falls.size())};
                    if (bobLoses && (change.falls.front().who != OwnerChange::Fall::Who::user ||
                                     change.falls.front().name != userNameOf(kBob.uid)))
                        return {-6, 0};
                    long refused = 0;
                    for (const AttributeNotKept& lost : status.notKept) {
                        if (lost.name != kAccessListAttribute || lost.osError != EOPNOTSUPP) return {-4, lost.osError};
                        ++refused;
                    }
                    return {0, refused};
                });
                ASSERT_TRUE(saved.has_value());
                ASSERT_EQ((*saved)[0], 0) << "step " << (*saved)[0] << ", errno " << (*saved)[1];
                EXPECT_EQ((*saved)[1], c.refuseList ? 1 : 0) << "only a refused list is left out";
                EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
                const Attributes after = attributesOf(target);
                EXPECT_EQ(after.user, user);
                EXPECT_EQ(after.mode, c.modeAfter) << std::oct << after.mode;
                // A list must exist afterwards exactly when one was given and not refused.
                EXPECT_EQ(after.acl.has_value(), !c.refuseList && !c.acl.empty());
                struct stat st {};
                ASSERT_EQ(::stat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, kAlice.uid);
                EXPECT_EQ(st.st_gid, kShare);
                for (const Person& p : others) EXPECT_EQ(accessOf(target, p), before[p.name]) << p.name;
            }
        }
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
        // If the attribute can be set, this file system holds attributes; -1 makes the test skip,
        // as a failed mount does.
        if (setAttributeOn(target, "user.comment", "x") == 0) return {-1, 0};
        const WriteStatus status = saveOver(target, false);
        if (!status.ok()) return {-3, status.osError};
        // The second value is unused; only the count matters.
        return {static_cast<long>(status.notKept.size()), 1};
    });
    ASSERT_TRUE(saved.has_value());
    if ((*saved)[0] == -1) {
        GTEST_SKIP() << "no file system without attributes to mount here";
    }
    ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", errno " << (*saved)[1];
    EXPECT_EQ((*saved)[0], 0);
}


// The replaced file's list read as the seam says.
struct ListRead {
    // Static for the same reason as in Refusals: the seam is a plain function pointer.
    static inline int error = 0;
    static ssize_t call(int fd, const char* path, void* buffer, size_t size) {
        // With no error set, the read passes through, using the descriptor when the save has one
        // and the path otherwise.
        if (error == 0)
            return fd >= 0 ? ::fgetxattr(fd, kAccessListAttribute, buffer, size)
                           : ::lgetxattr(path, kAccessListAttribute, buffer, size);
        errno = error;
        return -1;
    }
    explicit ListRead(int e) {
        error = e;
        setReadAccessListCallForTesting(&ListRead::call);
    }
    ~ListRead() { setReadAccessListCallForTesting(nullptr); }
    ListRead(const ListRead&) = delete;
    ListRead& operator=(const ListRead&) = delete;
};

// A list that cannot be read at all (a failing disk, a file system that
// refuses it) cannot be kept, and the save says so; the group bits, which
// may show that list's mask, give the group no more than others get, so
// nobody gains. A file that simply has no list, or a file system that holds
// none, keeps its bits and says nothing.
TEST(FileAttributes, AListThatCannotBeReadIsSaidAndGivesTheGroupNoMoreThanOthers) {
    test::TempDir dir;
    if (const std::string why = unsupportedHere(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
    struct Case {
        const char* name;
        int error;
        Given given;
        unsigned modeAfter;
        bool said;
    };
    const Case cases[] = {
        {"a failing disk", EIO, {"", 0640, kCollaborator, {}}, 0600, true},
        {"refused, others read", EACCES,
         {"", 0640,
          {{kUserObj, 6, kNoId}, {kUser, 6, 4321}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 4, kNoId}},
          {}},
         0644, true},
        {"no list", ENODATA, {"", 0640, {}, {}}, 0640, false},
        {"a file system that holds none", ENOTSUP, {"", 0640, {}, {}}, 0640, false},
    };
    for (const bool named : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ", unnamed"));
            const std::string target = dir.write("lib.zem", pattern(40, 3));
            give(target, c.given);
            // Ownership, and Carol's check, need root; otherwise carolBefore is 0 and the gain
            // check is skipped.
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(target.c_str(), kAlice.uid, kShare), 0);
            }
            const long carolBefore = ::geteuid() == 0 ? accessOf(target, kCarol) : 0;
            WriteStatus status;
            {
                const ListRead unread(c.error);
                status = saveOver(target, named);
            }
            ASSERT_TRUE(status.ok()) << status.message;
            EXPECT_EQ(test::TempDir::contents(target), pattern(80, 5));
            using Listed = std::vector<std::pair<std::string, int>>;
            Listed listed;
            for (const AttributeNotKept& lost : status.notKept) listed.emplace_back(lost.name, lost.osError);
            const Listed expected = c.said ? Listed{{kAccessListAttribute, c.error}} : Listed{};
            EXPECT_EQ(listed, expected);
            EXPECT_EQ(modeOf(target), c.modeAfter) << std::oct << modeOf(target);
            // No case leaves a list: the read is refused, or there is none to copy.
            EXPECT_FALSE(attributeOf(target, kAccessListAttribute).has_value());
            if (::geteuid() == 0) {
                const long carolAfter = accessOf(target, kCarol);
                // carolAfter & ~carolBefore keeps only the bits Carol gained: before 4 and after 6
                // would give 2.
                EXPECT_EQ(carolAfter & ~carolBefore, 0) << "carol, in the file's group, gains nothing";
            }
            ASSERT_EQ(::unlink(target.c_str()), 0);
        }
    }
    deferredCloser().drain();
}

} // namespace
} // namespace vt6::platform
