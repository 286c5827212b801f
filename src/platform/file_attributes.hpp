#pragma once
// What a user or an administrator set on a file beyond its owner, group and
// bits, taken over by the file that replaces it: its POSIX access list (the
// entries that give other users and groups their own access, and the mask
// that the group bits show while there is one) and its "user." extended
// attributes (comments, tags, the marks of backup and sync tools). Other
// namespaces are the system's own (security labels, capabilities) or need
// privileges a saver does not have, and are left to the system.

#include <cstddef>
#include <string>
#include <vector>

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

// Gives the file open as `to` the access list and the user attributes of the
// file open as `from` (read-only is enough), replacing any of its own of the
// same names; an access list `to` took from its folder's default list goes
// when `from` has none. Call it after the owner, group and bits are set: a
// change of bits rewrites the list's mask, and setting the list sets the
// bits it implies. What the system refuses is left out and returned; the
// rest is copied all the same. A file system that holds no attributes at
// all has nothing to copy and returns nothing.
struct AttributeCopy {
    bool changed = false;  // anything was set on or taken from `to`
    std::vector<AttributeNotKept> notKept;
};
AttributeCopy copyFileAttributes(int from, int to);

// The access list and user attributes of the file at `path` (links not
// followed), each with `osError`: for a replaced file that could not be
// opened to copy them from.
std::vector<AttributeNotKept> fileAttributesAt(const std::string& path, int osError);

// Test seam, for every thread: the call that sets an attribute on a
// descriptor (fsetxattr with flags 0 when null). Returns 0 on success, else
// -1 with errno set.
using SetAttributeCall = int (*)(int fd, const char* name, const void* value, size_t size);
void setSetAttributeCallForTesting(SetAttributeCall call) noexcept;

} // namespace vt6::platform
