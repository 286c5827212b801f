/*
 * Opens a file read-only and keeps it reachable as "/proc/self/fd/N" of its own descriptor, once a
 * stat of that path shows the same device and inode as the descriptor. Without that match the
 * descriptor is closed and path() stays empty.
 */
#include "platform/held_file.hpp"

#include <algorithm>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/deferred_close.hpp"
#include "platform/file.hpp"

namespace vt6::platform {

namespace detail {

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool opensThroughProc(int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(procPathOf(fd).c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace detail

// Needs at least one character after the prefix, all decimal digits: "/dev/fd/12" is true, while
// "/dev/fd/" and "/dev/fd/3a" are false.
bool namesDescriptorNumber(const std::string& path) noexcept {
    for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        const std::string_view p(prefix);
        if (path.size() > p.size() && path.compare(0, p.size(), p) == 0)
            return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(p.size()), path.end(),
                               [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

HeldFile::HeldFile(const std::string& path) : fd_(openFileUtf8(path)) {
    if (fd_ < 0) return;
    // Closed here, not on the deferred closer.
    if (!detail::opensThroughProc(fd_)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    path_ = detail::procPathOf(fd_);
}

HeldFile::~HeldFile() { deferredCloser().close(fd_); }

} // namespace vt6::platform
