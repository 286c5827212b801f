#pragma once
// What a user or an administrator set on a file beyond its owner, group and
// bits, taken over by the file that replaces it: its POSIX access list (the
// entries that give other users and groups their own access, and the mask
// that the group bits show while there is one) and its "user." extended
// attributes (comments, tags, the marks of backup and sync tools). Other
// namespaces are the system's own (security labels, capabilities) or need
// privileges a saver does not have, and are left to the system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vt6::platform {

// An attribute of a replaced file that its replacement could not take.
struct AttributeNotKept {
    // As the system names it: kAccessListAttribute, or "user.<name>".
    std::string name;
    // Why: ENOTSUP or EOPNOTSUPP where the file system holds no such
    // attribute, EPERM or EACCES where this user may not set it, ENOSPC or
    // E2BIG where it does not fit, else the system's own reason.
    int osError = 0;
};

// The name under which the system keeps a file's access list.
inline constexpr const char* kAccessListAttribute = "system.posix_acl_access";

// Gives the file open as `to` the "user." attributes of the file open as
// `from` (read-only is enough), replacing any of its own of the same names.
// Setting one needs write permission on `to`, even for its owner: call it
// while `to` can still be written, before it takes the bits of a read-only
// file. What the system refuses is left out and returned; the rest is
// copied all the same. A file system that holds no attributes at all has
// nothing to copy and returns nothing.
struct AttributeCopy {
    bool changed = false;  // anything was set on or taken from `to`
    std::vector<AttributeNotKept> notKept;
};
AttributeCopy copyUserAttributes(int from, int to);

// The user attributes of the file at `path` (links not followed), each with
// `osError`: for a replaced file that could not be opened to copy them from.
std::vector<AttributeNotKept> userAttributesAt(const std::string& path, int osError);

// The room the user attributes of the file at `path` (links not followed)
// take where ext4 keeps a file's attributes beyond its inode: one block for
// all of them, each its name (without "user.") and value rounded up to four
// bytes beside an entry of kAttributeEntryBytes. 0 where none can be read.
inline constexpr size_t kAttributeEntryBytes = 16;
size_t userAttributeRoomAt(const std::string& path);

// One entry of an access list, as the system stores it.
struct AccessEntry {
    uint16_t tag = 0;   // kAclUserOwner .. kAclOther
    uint16_t perm = 0;  // 4 read, 2 write, 1 run
    uint32_t id = 0;    // the user or group of a named entry; kAclNoId otherwise
    bool operator==(const AccessEntry&) const = default;
};
inline constexpr uint16_t kAclUserOwner = 0x01, kAclUser = 0x02, kAclGroupOwner = 0x04, kAclGroup = 0x08,
                          kAclMask = 0x10, kAclOther = 0x20;
inline constexpr uint32_t kAclNoId = 0xFFFFFFFFu;
// The entries of a stored list (version 2, little-endian); none when it is
// not one.
std::optional<std::vector<AccessEntry>> decodeAccessList(const std::string& value);
std::string encodeAccessList(const std::vector<AccessEntry>& entries);

// The access list of the file open as `fd`, or where fd < 0 of the file at
// `path` (links not followed; anyone who may look the file up may read its
// list). None with `error` ENODATA when it has none, ENOTSUP where the
// file system holds no lists, else the system's reason; `error` 0 when read.
std::optional<std::string> readAccessList(int fd, const std::string& path, int& error);
// Gives the file open as `to` the list `list`; with none, takes away a list
// it took from its folder's default (that would give access the replaced
// file did not; its removal leaves the bits). 0, or the system's reason.
// `changed` tells whether anything was set or taken.
int giveAccessList(int to, const std::optional<std::string>& list, bool& changed);

// A replacement that could not keep the replaced file's owner or group: a
// user gives a file neither to another user nor to a group not theirs.
// Names as the system knows them, else the numbers.
struct OwnerChange {
    std::string formerOwner, newOwner;  // both empty when the owner was kept
    unsigned ownerAccess = 0;           // what the former owner had: 4 read, 2 write, 1 run
    unsigned ownerAfter = 0;            // what they may do with the new file
    // Where that hangs on being in the new file's group, which the user
    // database does not say of them: that group, and what they may do
    // while in it (ownerAfter: out of it). Else empty.
    std::string ownerInGroup;
    unsigned ownerAfterInGroup = 0;
    std::string formerGroup, newGroup;  // both empty when the group was kept
    unsigned groupAccess = 0;           // what a member of the former group had
    unsigned groupAfter = 0;            // what such a member may do with the new file
    // 0 when the access list that keeps the former owner's and group's
    // access was set; else why it was not (ENOTSUP: the file system holds
    // no lists).
    int keptError = 0;
    // Everybody else whose access the new file lowers: a user by name, the
    // members of a group the file names (those in no other group it
    // names), or everybody it names nowhere. In the order the file names
    // them.
    struct Fall {
        enum class Who : uint8_t { user, group, others };
        Who who = Who::others;
        std::string name;  // the user's or group's; empty for others
        // For a group: those of its members who are in this group too.
        std::string alsoIn;
        unsigned before = 0, after = 0;
        // The group the new file is given, standing for its members whom
        // neither file names, as one class: their access is not kept one
        // by one.
        bool membersUnknown = false;
        // Where they lose with a list set: a group the old file named that
        // gave less (any of them may be in it too), and what it gave.
        std::string heldBy;
        unsigned heldByGave = 0;
        // For a user whose access after hangs on being in the new file's
        // group: that group, and what they may do while in it (`after`:
        // out of it). Empty where it makes no difference.
        std::string inGroup;
        unsigned afterInGroup = 0;
    };
    std::vector<Fall> falls;
    // The file system there decides who may use the file, and refused what
    // its owner, group, bits and list allowed: their words about anyone's
    // access are not said.
    bool decidedByFileSystem = false;
    bool any() const noexcept { return !formerOwner.empty() || !formerGroup.empty() || !falls.empty(); }
};
std::string userNameOf(uint32_t uid);
std::string groupNameOf(uint32_t gid);

// Test seam, for every thread: the call that sets an attribute on a
// descriptor (fsetxattr with flags 0 when null). Returns 0 on success, else
// -1 with errno set.
using SetAttributeCall = int (*)(int fd, const char* name, const void* value, size_t size);
void setSetAttributeCallForTesting(SetAttributeCall call) noexcept;

// Test seam, for every thread: the call that reads a file's access list for
// readAccessList, given its arguments (fgetxattr, or lgetxattr where fd < 0,
// when null). Returns the size, or -1 with errno set.
using ReadAccessListCall = ssize_t (*)(int fd, const char* path, void* buffer, size_t size);
void setReadAccessListCallForTesting(ReadAccessListCall call) noexcept;

} // namespace vt6::platform
