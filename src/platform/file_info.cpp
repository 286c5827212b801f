#include "platform/file_info.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "platform/file.hpp"
#include "platform/paths.hpp"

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

bool FileStamp::operator==(const FileStamp& o) const noexcept {
    return device == o.device && inode == o.inode && changedSeconds == o.changedSeconds &&
           changedNanoseconds == o.changedNanoseconds && size == o.size && modifiedNs == o.modifiedNs &&
           accessedNs == o.accessedNs && mode == o.mode && owner == o.owner && group == o.group &&
           links == o.links && attributesDigest == o.attributesDigest && exists == o.exists &&
           attributesRead == o.attributesRead && inodeUnsteady == o.inodeUnsteady &&
           changeUnsteady == o.changeUnsteady && changeIsNow == o.changeIsNow;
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
    stamp.accessedNs =
        static_cast<uint64_t>(st.st_atim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_atim.tv_nsec);
    stamp.mode = static_cast<uint32_t>(st.st_mode);
    stamp.owner = static_cast<uint32_t>(st.st_uid);
    stamp.group = static_cast<uint32_t>(st.st_gid);
    stamp.links = static_cast<uint64_t>(st.st_nlink);
    stamp.exists = true;
    return stamp;
}

namespace {

std::atomic<void (*)()> gBetweenLooks{nullptr};
std::atomic<void (*)()> gBeforeListing{nullptr};

int64_t realNowNs() noexcept {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether a change time reads as a clock reading taken during a look, at
// the resolution the time shows: whole seconds where its nanoseconds are
// 0, whole milliseconds where they are a multiple of a million.
bool readsAsNow(int64_t seconds, int64_t nanoseconds, int64_t before, int64_t after) noexcept {
    const int64_t changed = seconds * 1000000000 + nanoseconds;
    const int64_t unit = nanoseconds == 0 ? 1000000000 : nanoseconds % 1000000 == 0 ? 1000000 : 1;
    return changed >= before - before % unit && changed <= after;
}

// One look, asked of the file system itself: a FUSE or network client
// otherwise answers from what it cached, up to a second old, and two looks
// would agree about a field its server moves on every look.
bool lookOnce(int dirFd, const char* path, int flags, FileStamp& out) noexcept {
    struct statx sx {};
    const int64_t before = realNowNs();
    if (::statx(dirFd, path, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) return false;
    const int64_t after = realNowNs();
    out = FileStamp{};
    // The same number stat gives.
    out.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    out.inode = sx.stx_ino;
    out.changedSeconds = sx.stx_ctime.tv_sec;
    out.changedNanoseconds = sx.stx_ctime.tv_nsec;
    out.size = sx.stx_size;
    out.modifiedNs = static_cast<uint64_t>(sx.stx_mtime.tv_sec) * 1000000000u + sx.stx_mtime.tv_nsec;
    out.accessedNs = static_cast<uint64_t>(sx.stx_atime.tv_sec) * 1000000000u + sx.stx_atime.tv_nsec;
    out.mode = sx.stx_mode;
    out.owner = sx.stx_uid;
    out.group = sx.stx_gid;
    out.links = sx.stx_nlink;
    out.exists = true;
    out.changeIsNow = readsAsNow(out.changedSeconds, out.changedNanoseconds, before, after);
    return true;
}

// FNV-1a over every attribute's name and value, in the order listed; 0
// with nothing read where the file system keeps none or refuses the list.
bool digestAttributes(int dirFd, const char* path, int flags, uint64_t& digest) noexcept {
    const bool byFd = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0';
    const bool follow = (flags & AT_SYMLINK_NOFOLLOW) == 0;
    const auto list = [&](char* buffer, size_t size) {
        return byFd ? ::flistxattr(dirFd, buffer, size)
                    : follow ? ::listxattr(path, buffer, size) : ::llistxattr(path, buffer, size);
    };
    const auto get = [&](const char* name, void* buffer, size_t size) {
        return byFd ? ::fgetxattr(dirFd, name, buffer, size)
                    : follow ? ::getxattr(path, name, buffer, size) : ::lgetxattr(path, name, buffer, size);
    };
    uint64_t hash = 14695981039346656037ull;
    const auto mix = [&](const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            hash ^= static_cast<unsigned char>(bytes[i]);
            hash *= 1099511628211ull;
        }
    };
    try {
        std::vector<char> names(1024);
        ssize_t listed = list(names.data(), names.size());
        for (int tries = 0; listed < 0 && errno == ERANGE && tries < 4; ++tries) {
            const ssize_t wanted = list(nullptr, 0);
            if (wanted < 0) return false;
            names.resize(static_cast<size_t>(wanted) + 1);
            listed = list(names.data(), names.size());
        }
        if (listed < 0) return false;
        std::vector<char> value(256);
        for (size_t at = 0; at < static_cast<size_t>(listed);) {
            const char* name = names.data() + at;
            const size_t length = ::strnlen(name, static_cast<size_t>(listed) - at);
            at += length + 1;
            mix(name, length + 1);
            ssize_t got = get(name, value.data(), value.size());
            for (int tries = 0; got < 0 && errno == ERANGE && tries < 4; ++tries) {
                const ssize_t wanted = get(name, nullptr, 0);
                if (wanted < 0) break;
                value.resize(static_cast<size_t>(wanted) + 1);
                got = get(name, value.data(), value.size());
            }
            // One that went meanwhile, or may not be read, still counts by
            // its name.
            if (got > 0) mix(value.data(), static_cast<size_t>(got));
            const char end = '\0';
            mix(&end, 1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    digest = hash;
    return true;
}

// The fields of `later` that differ from `earlier` are marked unsteady;
// "now" holds where both looks read it.
FileStamp steadyOf(const FileStamp& earlier, FileStamp later) noexcept {
    later.inodeUnsteady = earlier.inode != later.inode;
    later.changeUnsteady =
        earlier.changedSeconds != later.changedSeconds || earlier.changedNanoseconds != later.changedNanoseconds;
    later.changeIsNow = earlier.changeIsNow && later.changeIsNow;
    return later;
}

bool looksAgree(const FileStamp& a, const FileStamp& b) noexcept {
    return a.device == b.device && a.inode == b.inode && a.changedSeconds == b.changedSeconds &&
           a.changedNanoseconds == b.changedNanoseconds && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

// Two looks, and a third where they differ: another program's change
// between the first two is then the third's, and only what moved again
// between the last two is marked unsteady. Nothing when a look fails.
FileStamp lookThrice(int dirFd, const char* path, int flags) noexcept {
    FileStamp first;
    FileStamp second;
    if (!lookOnce(dirFd, path, flags, first)) return {};
    if (auto* hook = gBetweenLooks.load(std::memory_order_acquire)) hook();
    if (!lookOnce(dirFd, path, flags, second)) return {};
    FileStamp stamp = steadyOf(first, second);
    if (!looksAgree(first, second)) {
        FileStamp third;
        if (!lookOnce(dirFd, path, flags, third)) return {};
        stamp = steadyOf(second, third);
    }
    stamp.attributesRead = digestAttributes(dirFd, path, flags, stamp.attributesDigest);
    return stamp;
}

// How long a record waits for a FUSE server to drop a hidden name of its
// file. A server drops it once the last close reaches it, within
// milliseconds where nothing else holds the file; another program that
// opened the save's named temporary (an indexer, a backup) holds it as long
// as it likes, and the user would wait for it unseen. A name still there
// costs only one read of the file at the next save (its drop moves the
// link count), so the wait is short.
constexpr auto kHiddenNameWait = std::chrono::seconds(1);

// The names a file removed while open keeps in the folder of the name
// removed until its last close reaches the server: libfuse's, and the NFS
// client's (which drops it as late, once the close is done).
bool isHiddenNameOfAnOpenFile(const char* name) noexcept {
    for (const char* prefix : {".fuse_hidden", ".nfs"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// What a look for a name of `file` that a FUSE server hid, in the folder
// open as `dirFd`, finds: such a name (in `name`); none; or a hidden name
// that went while looked at, maybe this file's, whose drop the look itself
// may have let go.
enum class HiddenName { none, there, went };
// Judged by what every name of one file shows alike (sameContentFile, the
// inode aside: libfuse numbers each name apart where the server keeps no
// numbers of its own).
HiddenName hiddenNameOf(int dirFd, const FileStamp& file, std::string& name) {
    if (dirFd < 0) return HiddenName::none;
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return HiddenName::none;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return HiddenName::none;
    }
    HiddenName found = HiddenName::none;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isHiddenNameOfAnOpenFile(entry->d_name)) continue;
        FileStamp there;
        if (!lookOnce(dirFd, entry->d_name, AT_SYMLINK_NOFOLLOW, there)) {
            if (errno == ENOENT) found = HiddenName::went;
        } else if (S_ISREG(there.mode) && sameContentFile(file, there, true)) {
            name = entry->d_name;
            found = HiddenName::there;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Waits until `name` in the folder open as `dirFd` no longer names `file`
// (asked of the server itself, not the client's cache); false at `giveUp`.
bool waitUntilGone(int dirFd, const char* name, const FileStamp& file,
                   std::chrono::steady_clock::time_point giveUp) noexcept {
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        FileStamp there;
        if (!lookOnce(dirFd, name, AT_SYMLINK_NOFOLLOW, there) || !sameContentFile(file, there, true)) return true;
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

} // namespace

void setBetweenLooksForTesting(void (*hook)()) noexcept { gBetweenLooks.store(hook, std::memory_order_release); }
void setBeforeHiddenNamesListedForTesting(void (*hook)()) noexcept {
    gBeforeListing.store(hook, std::memory_order_release);
}

FileStamp queryFileStamp(const std::string& path, bool followLinks) noexcept {
    if (!usablePath(path)) return {};
    return lookThrice(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

FileStamp fileStampOf(int fd) noexcept {
    if (fd < 0) return {};
    return lookThrice(fd, "", AT_EMPTY_PATH);
}

FileStamp settledStampOf(const std::string& path, const FileStamp& named) noexcept {
    if (!usablePath(path) || !named.exists) return named;
    FileStamp settled = queryFileStamp(path);
    // The file a save has just made has one name. A FUSE server that hid the
    // save's temporary name (it was still open when removed) drops it when
    // the close reaches it, after close() has returned: taken before, the
    // record counts that name, and its later drop moves the link count,
    // which the next save then reads the file for. Waited for a moment
    // while such a name of this file is there; the file's other names are
    // its own and are not waited for.
    try {
        const auto giveUp = std::chrono::steady_clock::now() + kHiddenNameWait;
        std::optional<FileGuard> folder;
        while (settled.links > 1 && sameContentFile(named, settled, true) &&
               std::chrono::steady_clock::now() < giveUp) {
            if (!folder) folder.emplace(::open(parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::string hidden;
            if (auto* hook = gBeforeListing.load(std::memory_order_acquire)) hook();
            const HiddenName found = hiddenNameOf(folder->fd(), settled, hidden);
            if (found == HiddenName::none) {
                // A hidden name the server dropped after the last look and
                // before the listing is not listed, while that look still
                // counts it: one more look tells whether one went.
                FileStamp now;
                if (!lookOnce(AT_FDCWD, path.c_str(), 0, now) || now.links == settled.links) break;
            } else if (found == HiddenName::there && !waitUntilGone(folder->fd(), hidden.c_str(), settled, giveUp)) {
                break;
            }
            settled = queryFileStamp(path);
        }
    } catch (const std::bad_alloc&) {
        // Nothing more known: the record as it is.
    }
    if (!sameContentFile(named, settled, true)) return named;
    settled.contentDigest = named.contentDigest;
    settled.contentKnown = named.contentKnown;
    return settled;
}

bool namesOpenFile(const std::string& path, int fd) noexcept {
    const FileStamp held = fileStampOf(fd);
    return held.exists && sameContentFile(held, queryFileStamp(path, false));
}

bool sameContentFile(const FileStamp& a, const FileStamp& b, bool inodesMayDiffer) noexcept {
    if (!a.exists || !b.exists || a.device != b.device) return false;
    if (!inodesMayDiffer && !a.inodeUnsteady && !b.inodeUnsteady && a.inode != b.inode) return false;
    return a.size == b.size && a.modifiedNs == b.modifiedNs;
}

bool sameUnchanged(const FileStamp& recorded, const FileStamp& now) noexcept {
    const FileChange change = changeSince(recorded, now);
    if (change == FileChange::none) return true;
    if (change != FileChange::attributesOnly) return false;
    // Only the link count (and with it the change time) moved.
    FileStamp linked = now;
    linked.links = recorded.links;
    linked.changedSeconds = recorded.changedSeconds;
    linked.changedNanoseconds = recorded.changedNanoseconds;
    return recorded.links != now.links && changeSince(recorded, linked) == FileChange::none;
}

FileChange changeSince(const FileStamp& recorded, const FileStamp& now) noexcept {
    if (!recorded.exists) return now.exists ? FileChange::appeared : FileChange::none;
    if (!now.exists) return FileChange::gone;
    const bool inodeSays = !recorded.inodeUnsteady && !now.inodeUnsteady;
    if (recorded.device != now.device || (inodeSays && recorded.inode != now.inode)) return FileChange::replaced;
    if (recorded.size != now.size || recorded.modifiedNs != now.modifiedNs) return FileChange::content;
    // What moves the change time with it, and is taken over by a
    // replacement.
    if (recorded.mode != now.mode || recorded.owner != now.owner || recorded.group != now.group ||
        recorded.links != now.links ||
        (recorded.attributesRead && now.attributesRead && recorded.attributesDigest != now.attributesDigest))
        return FileChange::attributesOnly;
    const bool changeSays =
        !recorded.changeUnsteady && !now.changeUnsteady && !(recorded.changeIsNow && now.changeIsNow);
    if (!changeSays ||
        (recorded.changedSeconds == now.changedSeconds && recorded.changedNanoseconds == now.changedNanoseconds))
        return FileChange::none;
    // An access time set with the change time, by one reading of the clock
    // (touch -a): a reader's own access moves it alone, at another time. In
    // whole seconds the two meet by chance.
    const uint64_t changedNs = static_cast<uint64_t>(now.changedSeconds) * 1000000000u +
                               static_cast<uint64_t>(now.changedNanoseconds);
    if (recorded.accessedNs != now.accessedNs && now.accessedNs == changedNs && now.changedNanoseconds != 0)
        return FileChange::attributesOnly;
    return FileChange::unexplained;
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
