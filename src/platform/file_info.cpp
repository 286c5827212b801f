#include "platform/file_info.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

namespace {

// One look, asked of the file system itself: a FUSE or network client
// otherwise answers from what it cached, up to a second old, and two looks
// would agree about a field its server moves on every look.
bool lookOnce(int dirFd, const char* path, int flags, FileStamp& out) noexcept {
    struct statx sx {};
    if (::statx(dirFd, path, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) return false;
    out = FileStamp{};
    // The same number stat gives.
    out.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    out.inode = sx.stx_ino;
    out.changedSeconds = sx.stx_ctime.tv_sec;
    out.changedNanoseconds = sx.stx_ctime.tv_nsec;
    out.size = sx.stx_size;
    out.modifiedNs = static_cast<uint64_t>(sx.stx_mtime.tv_sec) * 1000000000u + sx.stx_mtime.tv_nsec;
    out.exists = true;
    return true;
}

// Two looks; what moved between them is marked unsteady. Nothing when
// either look fails, or the two describe different files (another
// program's rename in between): a third look then decides.
FileStamp lookTwice(int dirFd, const char* path, int flags) noexcept {
    FileStamp first;
    FileStamp second;
    if (!lookOnce(dirFd, path, flags, first)) return {};
    if (!lookOnce(dirFd, path, flags, second)) return {};
    second.inodeUnsteady = first.inode != second.inode;
    second.changeUnsteady =
        first.changedSeconds != second.changedSeconds || first.changedNanoseconds != second.changedNanoseconds;
    return second;
}

} // namespace

FileStamp queryFileStamp(const std::string& path, bool followLinks) noexcept {
    if (!usablePath(path)) return {};
    return lookTwice(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

FileStamp fileStampOf(int fd) noexcept {
    if (fd < 0) return {};
    return lookTwice(fd, "", AT_EMPTY_PATH);
}

FileStamp settledStampOf(const std::string& path, const FileStamp& named) noexcept {
    if (!usablePath(path) || !named.exists) return named;
    for (int look = 0; look < 100; ++look) {
        struct statx sx {};
        if (::statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_NLINK, &sx) != 0 || sx.stx_nlink <= 1) break;
        ::usleep(10000);
    }
    const FileStamp settled = queryFileStamp(path);
    const FileChange change = changeSince(named, settled);
    return change == FileChange::none || change == FileChange::attributesOnly ? settled : named;
}

bool namesOpenFile(const std::string& path, int fd) noexcept {
    const FileStamp held = fileStampOf(fd);
    return held.exists && sameUnchanged(held, queryFileStamp(path, false));
}

bool sameUnchanged(const FileStamp& recorded, const FileStamp& now) noexcept {
    return changeSince(recorded, now) == FileChange::none;
}

FileChange changeSince(const FileStamp& recorded, const FileStamp& now) noexcept {
    if (!recorded.exists) return now.exists ? FileChange::appeared : FileChange::none;
    if (!now.exists) return FileChange::gone;
    const bool inodeSays = !recorded.inodeUnsteady && !now.inodeUnsteady;
    if (recorded.device != now.device || (inodeSays && recorded.inode != now.inode)) return FileChange::replaced;
    if (recorded.size != now.size || recorded.modifiedNs != now.modifiedNs) return FileChange::content;
    const bool changeSays = !recorded.changeUnsteady && !now.changeUnsteady;
    if (changeSays && (recorded.changedSeconds != now.changedSeconds ||
                       recorded.changedNanoseconds != now.changedNanoseconds))
        return FileChange::attributesOnly;
    return FileChange::none;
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
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return true;
    // Where the file system gives a new inode number on every look, one
    // name reached by both paths is still one file.
    char* realA = ::realpath(a.c_str(), nullptr);
    char* realB = ::realpath(b.c_str(), nullptr);
    const bool same = realA != nullptr && realB != nullptr && std::strcmp(realA, realB) == 0;
    std::free(realA);
    std::free(realB);
    return same && first.st_dev == second.st_dev;
}

} // namespace vt6::platform
