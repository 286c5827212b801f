#include "platform/file_attributes.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/types.h>
#include <sys/xattr.h>

namespace vt6::platform {

namespace {

std::atomic<SetAttributeCall> gSetAttribute{nullptr};

bool isUserAttribute(const std::string& name) { return name.rfind("user.", 0) == 0 && name.size() > 5; }

// Reads a list or a value whose size may change between asking and reading:
// `call` with a null buffer gives the size, with a buffer fills it. False
// with errno set when the system refuses.
bool readGrowing(const std::function<ssize_t(char*, size_t)>& call, std::string& out) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) return false;
        out.assign(static_cast<size_t>(size), '\0');
        if (size == 0) return true;
        const ssize_t got = call(out.data(), out.size());
        if (got >= 0) {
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

AttributeCopy copyFileAttributes(int from, int to) {
    AttributeCopy copy;
    const auto refused = [&](const std::string& name) { copy.notKept.push_back(AttributeNotKept{name, errno}); };

    // The user attributes first: none of them touches the bits.
    std::string list;
    if (readGrowing([&](char* buffer, size_t size) { return ::flistxattr(from, buffer, size); }, list)) {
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
    }

    // The access list last: setting it sets the bits it implies, which are
    // the bits just given, and a change of bits after it would rewrite its
    // mask.
    std::string acl;
    if (readGrowing([&](char* buffer, size_t size) { return ::fgetxattr(from, kAccessListAttribute, buffer, size); },
                    acl)) {
        if (setAttribute(to, kAccessListAttribute, acl) != 0)
            refused(kAccessListAttribute);
        else
            copy.changed = true;
    } else if (errno == ENODATA) {
        // None there: one the new file took from its folder's default list
        // would give access the replaced file did not. Its removal leaves
        // the bits as they are, the replaced file's.
        if (::fgetxattr(to, kAccessListAttribute, nullptr, 0) >= 0) {
            if (::fremovexattr(to, kAccessListAttribute) == 0)
                copy.changed = true;
            else if (errno != ENODATA)
                refused(kAccessListAttribute);
        }
    } else if (!holdsNone(errno)) {
        refused(kAccessListAttribute);
    }
    return copy;
}

std::vector<AttributeNotKept> fileAttributesAt(const std::string& path, int osError) {
    std::vector<AttributeNotKept> found;
    std::string list;
    if (!readGrowing([&](char* buffer, size_t size) { return ::llistxattr(path.c_str(), buffer, size); }, list))
        return found;
    for (const std::string& name : namesIn(list)) {
        if (isUserAttribute(name) || name == kAccessListAttribute) found.push_back(AttributeNotKept{name, osError});
    }
    return found;
}

void setSetAttributeCallForTesting(SetAttributeCall call) noexcept {
    gSetAttribute.store(call, std::memory_order_release);
}

} // namespace vt6::platform
