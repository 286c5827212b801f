/*
 * Carries a replaced file's "user." extended attributes and POSIX access list over to its
 * replacement, lists and sizes the user attributes at a path, converts stored access-list bytes to
 * and from entries, and turns user and group ids into names. Every read goes through readGrowing,
 * which retries when a list or value grows between asking its size and reading it. namesIn then
 * splits the null-separated name list the system returns. Setting an attribute and reading the
 * access list go through function pointers that tests can replace for every thread; null means the
 * plain system call.
 */
#include "platform/file_attributes.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/xattr.h>

namespace vt6::platform {

namespace {

// Stored with release and loaded with acquire, so a pointer a test sets on one thread is seen
// whole on others.
std::atomic<SetAttributeCall> gSetAttribute{nullptr};
std::atomic<ReadAccessListCall> gReadAccessList{nullptr};

// Needs something after the prefix: "user." alone is rejected, "user.a" is kept; rfind at position
// 0 checks only the start.
bool isUserAttribute(const std::string& name) { return name.rfind("user.", 0) == 0 && name.size() > 5; }

// Reads a list or a value whose size may change between asking and reading:
// `call` with a null buffer gives the size, with a buffer fills it. False
// with errno set when the system refuses.
bool readGrowing(const std::function<ssize_t(char*, size_t)>& call, std::string& out) {
    // Eight tries bound the loop when a value keeps growing; after them it fails with ERANGE.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) return false;
        out.assign(static_cast<size_t>(size), '\0');
        // An empty value needs no second call, and `out` is already empty.
        if (size == 0) return true;
        const ssize_t got = call(out.data(), out.size());
        if (got >= 0) {
            // The fill may return fewer bytes than the size asked, when the value shrank
            // meanwhile.
            out.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
    }
    errno = ERANGE;
    return false;
}

std::vector<std::string> namesIn(const std::string& list) {
    std::vector<std::string> names;
    // A missing final null still yields the last name, and empty pieces are skipped:
    // "user.a\0\0user.b" gives two names.
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        const size_t stop = end == std::string::npos ? list.size() : end;
        if (stop > at) names.emplace_back(list, at, stop - at);
        at = stop + 1;
    }
    return names;
}

// Errors by which a file system says it keeps no such attribute at all.
bool holdsNone(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

int setAttribute(int fd, const std::string& name, const std::string& value) {
    const SetAttributeCall call = gSetAttribute.load(std::memory_order_acquire);
    if (call != nullptr) return call(fd, name.c_str(), value.data(), value.size());
    return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
}

} // namespace

AttributeCopy copyUserAttributes(int from, int to) {
    AttributeCopy copy;
    // Takes errno as the failed read or set left it, so it must run straight after that call.
    const auto refused = [&](const std::string& name) { copy.notKept.push_back(AttributeNotKept{name, errno}); };
    std::string list;
    // A listing that fails, including on a file system with no attributes, returns an empty result
    // with nothing refused.
    if (!readGrowing([&](char* buffer, size_t size) { return ::flistxattr(from, buffer, size); }, list)) return copy;
    for (const std::string& name : namesIn(list)) {
        if (!isUserAttribute(name)) continue;
        std::string value;
        if (!readGrowing([&](char* buffer, size_t size) { return ::fgetxattr(from, name.c_str(), buffer, size); },
                         value)) {
            if (errno != ENODATA) refused(name);  // ENODATA: removed meanwhile
            continue;
        }
        if (setAttribute(to, name, value) != 0)
            refused(name);
        else
            copy.changed = true;
    }
    return copy;
}

std::vector<AttributeNotKept> userAttributesAt(const std::string& path, int osError) {
    std::vector<AttributeNotKept> found;
    std::string list;
    if (!readGrowing([&](char* buffer, size_t size) { return ::llistxattr(path.c_str(), buffer, size); }, list))
        return found;
    for (const std::string& name : namesIn(list)) {
        if (isUserAttribute(name)) found.push_back(AttributeNotKept{name, osError});
    }
    return found;
}

size_t userAttributeRoomAt(const std::string& path) {
    // Rounds up to a multiple of four: 5 becomes 8, 8 stays 8.
    const auto rounded = [](size_t n) { return (n + 3) / 4 * 4; };
    size_t room = 0;
    std::string list;
    if (!readGrowing([&](char* buffer, size_t size) { return ::llistxattr(path.c_str(), buffer, size); }, list))
        return room;
    for (const std::string& name : namesIn(list)) {
        if (!isUserAttribute(name)) continue;
        // Only the value's size is asked; a name that vanished since the listing gives -1 and adds
        // nothing.
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        // Example: "user.tag" with a 10-byte value adds 16 + 4 (for "tag") + 12 = 32.
        if (size >= 0) room += kAttributeEntryBytes + rounded(name.size() - 5) + rounded(static_cast<size_t>(size));
    }
    return room;
}

std::optional<std::vector<AccessEntry>> decodeAccessList(const std::string& value) {
    // Builds a little-endian number by shifting in the highest byte first.
    const auto word = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(value[at + static_cast<size_t>(i)]);
        return v;
    };
    // A 4-byte version word of 2 must be followed by whole 8-byte entries: 28 bytes give three
    // entries, 30 bytes give none.
    if (value.size() < 4 || (value.size() - 4) % 8 != 0 || word(0, 4) != 2) return std::nullopt;
    std::vector<AccessEntry> entries;
    for (size_t at = 4; at < value.size(); at += 8) {
        entries.push_back(AccessEntry{static_cast<uint16_t>(word(at, 2)), static_cast<uint16_t>(word(at + 2, 2)),
                                      word(at + 4, 4)});
    }
    return entries;
}

std::string encodeAccessList(const std::vector<AccessEntry>& entries) {
    std::string out;
    const auto put = [&](uint32_t v, int bytes) {
        // Least significant byte first, the inverse of decodeAccessList's word.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const AccessEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return out;
}

std::optional<std::string> readAccessList(int fd, const std::string& path, int& error) {
    std::string value;
    const ReadAccessListCall call = gReadAccessList.load(std::memory_order_acquire);
    const bool read = readGrowing(
        [&](char* buffer, size_t size) {
            if (call != nullptr) return call(fd, path.c_str(), buffer, size);
            return fd >= 0 ? ::fgetxattr(fd, kAccessListAttribute, buffer, size)
                           : ::lgetxattr(path.c_str(), kAccessListAttribute, buffer, size);
        },
        value);
    // The three errors by which a file system keeps no such attribute all become ENOTSUP, so
    // callers test one value; ENODATA passes through unchanged.
    error = read ? 0 : holdsNone(errno) ? ENOTSUP : errno;
    if (!read) return std::nullopt;
    return value;
}

int giveAccessList(int to, const std::optional<std::string>& list, bool& changed) {
    changed = false;
    if (list) {
        if (setAttribute(to, kAccessListAttribute, *list) != 0) return errno;
        changed = true;
        return 0;
    }
    // A probe comes first: where `to` has no list, or it cannot be read, nothing is removed and 0
    // is returned.
    if (::fgetxattr(to, kAccessListAttribute, nullptr, 0) < 0) return 0;
    if (::fremovexattr(to, kAccessListAttribute) == 0) {
        changed = true;
        return 0;
    }
    // ENODATA means the list went between the probe and the removal: done, with nothing changed.
    return errno == ENODATA ? 0 : errno;
}

namespace {

// A name from the system's user or group database, else the number.
// A file-based database refuses every entry longer than the buffer, found
// or not (a group listing thousands of members), and each try reads it
// again from the start: the size that last sufficed is where the next
// lookup of its kind starts.
template <typename Entry, typename Lookup>
std::string nameFromDatabase(uint32_t id, Lookup lookup, char* Entry::*field) {
    // One per instantiation, so user and group lookups each remember their own size.
    static std::atomic<size_t> sufficed{1024};
    std::vector<char> buffer(sufficed.load(std::memory_order_relaxed));
    for (int attempt = 0; attempt < 8; ++attempt) {
        Entry entry{};
        Entry* found = nullptr;
        const int rc = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            // Grows fourfold on each refusal: 1024, 4096, 16384 and so on.
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // Only a size larger than the remembered one is kept, and none above 16 MiB, so one huge
        // entry does not make every later lookup start that large.
        if (buffer.size() > sufficed.load(std::memory_order_relaxed) && buffer.size() <= (size_t{1} << 24))
            sufficed.store(buffer.size(), std::memory_order_relaxed);
        // An error, an entry not found, or an empty name falls through to the number.
        if (rc == 0 && found != nullptr && found->*field != nullptr && *(found->*field) != '\0')
            return found->*field;
        break;
    }
    return std::to_string(id);
}

} // namespace

std::string userNameOf(uint32_t uid) {
    return nameFromDatabase<passwd>(
        uid, [](uint32_t id, passwd* e, char* b, size_t n, passwd** r) { return ::getpwuid_r(id, e, b, n, r); },
        &passwd::pw_name);
}

std::string groupNameOf(uint32_t gid) {
    return nameFromDatabase<group>(
        gid, [](uint32_t id, group* e, char* b, size_t n, group** r) { return ::getgrgid_r(id, e, b, n, r); },
        &group::gr_name);
}

// Release pairs with the acquire load in readAccessList; null restores the system calls.
void setReadAccessListCallForTesting(ReadAccessListCall call) noexcept {
    gReadAccessList.store(call, std::memory_order_release);
}

void setSetAttributeCallForTesting(SetAttributeCall call) noexcept {
    gSetAttribute.store(call, std::memory_order_release);
}

} // namespace vt6::platform
