#include "platform/file_info.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.hpp"

namespace vt6::platform {

namespace {

constexpr size_t kMaxPathBytes = 0x7FFFFFFF;

bool usablePath(const std::string& path) noexcept {
    return !path.empty() && path.size() <= kMaxPathBytes && std::memchr(path.data(), '\0', path.size()) == nullptr &&
           isValidUtf8(path);
}

} // namespace

FileInfo queryFileInfo(const std::string& path) noexcept {
    if (!usablePath(path)) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    FileInfo info;
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.modifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    const uint64_t ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    // 0 means "cannot be read"; a file stamped exactly at the epoch still
    // has a time.
    info.lastWriteTime = ns != 0 ? ns : 1;
    return info;
}

FileStamp fileStampOf(const struct stat& st) noexcept {
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.changedSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
    stamp.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.modifiedNs =
        static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    stamp.exists = true;
    return stamp;
}

FileStamp queryFileStamp(const std::string& path) noexcept {
    if (!usablePath(path)) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return fileStampOf(st);
}

FileStamp fileStampOf(int fd) noexcept {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    return fileStampOf(st);
}

std::optional<std::string> currentDirectory() {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
    return std::string(buffer.data());
}

bool isSameFile(const std::string& a, const std::string& b) noexcept {
    struct stat first {};
    struct stat second {};
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace vt6::platform
