/*
 * Runs mkdir on one path and reports any failure as an errno value, both in the result and in
 * errno, unless a test override fails it first.
 */
#include "platform/make_directory.hpp"

#include <atomic>
#include <cerrno>

#include <sys/stat.h>

namespace vt6::platform {
namespace {
std::atomic<int> makeDirectoryError{0};

MadeDirectory refused(int error) noexcept {
    errno = error;
    return {error};
}
}

void setMakeDirectoryFailsForTesting(bool fails) noexcept { makeDirectoryError = fails ? EIO : 0; }
void setMakeDirectoryErrorForTesting(int error) noexcept { makeDirectoryError = error; }

MadeDirectory makeDirectory(const std::string& path) noexcept {
    if (const int error = makeDirectoryError.load(); error != 0) return refused(error);
    if (path.empty()) return refused(ENOENT);
    // An embedded NUL would cut the path short at c_str(), so mkdir would make a different
    // directory.
    if (path.find('\0') != std::string::npos) return refused(EINVAL);
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    // Falls back to EIO so that a failure never reads as success.
    return refused(errno != 0 ? errno : EIO);
}

} // namespace vt6::platform
