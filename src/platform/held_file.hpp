#pragma once
// Files opened by a descriptor number of this process ("/proc/self/fd/N"):
// how to tell such a path, and how to keep the file it names for as long as
// work that opens it by path may need it.

#include <string>

namespace vt6::platform {

// Whether `path` names a file by a descriptor number of this process
// ("/proc/self/fd/N", "/dev/fd/N"): it reaches whatever that number names
// when it is opened, and once the descriptor is closed the number may go to
// any file opened later.
bool namesDescriptorNumber(const std::string& path) noexcept;

// A file held open, read-only, for as long as work that opens it by path
// may do so: path() is "/proc/self/fd/N" of a descriptor of its own, which
// no other code closes. Work that outlives the holder of a path naming a
// descriptor number takes one of these instead of that path.
class HeldFile {
public:
    // Opens `path`; isOpen() is false when it cannot be opened or /proc does
    // not reach the descriptor.
    explicit HeldFile(const std::string& path);
    // The descriptor may be the file's last: it is closed on the deferred
    // closer, which frees a large unnamed file off the caller's thread.
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool isOpen() const noexcept { return fd_ >= 0; }
    const std::string& path() const noexcept { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

namespace detail {

// "/proc/self/fd/N" of `fd`.
std::string procPathOf(int fd);

// Whether "/proc/self/fd/N" opens the file open as `fd`: without it a file
// that has no name could be neither opened again nor named.
bool opensThroughProc(int fd);

} // namespace detail

} // namespace vt6::platform
