// Test-only: a small path-based FUSE server that passes every call through
// to a folder, as most user-space file systems are built (libfuse's
// high-level interface with its default options: an open file that is
// unlinked is hidden as ".fuse_hidden..." and removed at its last close),
// with quirks some servers have:
//   plain         nothing more
//   ctime-now     the change time of every look is the time of the look
//   ctime-now-ms  the same in whole milliseconds
//   ctime-now-s   the same in whole seconds
//   new-inode     every look gives a new inode number
//   libfuse-ino   inode numbers left to libfuse (its default without use_ino):
//                 each name has a number of its own, its links too
//   judges-access the server, not the kernel, decides who may do what
//                 (no default_permissions): by the file's bits against the
//                 caller's user and the one group a request carries, as
//                 such servers do, blind to supplementary groups and access
//                 lists; root may do anything; files made belong to the
//                 caller
//   late-release  the close of a file whose last name went while it was
//                 open (hidden as ".fuse_hidden...") is passed on only once
//                 that hidden name has been looked at after the close came,
//                 however long that takes: a close that reaches the server
//                 later than any wait by time, which a program sees through
//                 only by waiting for the hidden name itself to go; a test
//                 lets it go by looking at the name (test_fuse.hpp)
//   clock-behind  the server's clock is 5 s behind this machine's: every
//                 time it reports (and the "now" of a look, a change, a
//                 file made) is 5 s earlier, and a time set is taken on its
//                 clock
//   slow-unlink   a name's removal takes the server 600 ms, as a busy or
//                 distant one does: an unlink, or the hiding of an open
//                 file's name (the file's own removal at its close is not
//                 slowed)
// Quirks join with "+" (late-release+libfuse-ino).
// Usage: zem_test_fuse_server SOURCE QUIRK MOUNTPOINT [fuse options...]

#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace srv {

std::string gSource;
long gCtimeUnit = 0;  // nanoseconds of the reported "now"; 0: the file's own change time
bool gNewInode = false;
bool gUseIno = true;
bool gJudgesAccess = false;
std::atomic<unsigned long> gNextInode{1u << 20};
bool gLateRelease = false;
long long gBehindNs = 0;  // how far the server's clock is behind
bool gSlowUnlink = false;
std::mutex gHeldLock;
std::condition_variable gHeldLooked;
std::set<std::string> gHeld;  // hidden names whose close is held until looked at

bool hidden(const char* path) { return path != nullptr && std::strstr(path, "/.fuse_hidden") != nullptr; }

std::string real(const char* path) { return gSource + path; }

int fail() { return -errno; }

void shift(struct timespec& t, long long ns) {
    long long at = static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec + ns;
    t.tv_sec = static_cast<time_t>(at / 1000000000);
    t.tv_nsec = static_cast<long>(at % 1000000000);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        --t.tv_sec;
    }
}

void quirk(struct stat* st) {
    shift(st->st_atim, -gBehindNs);
    shift(st->st_mtim, -gBehindNs);
    shift(st->st_ctim, -gBehindNs);
    if (gCtimeUnit != 0) {
        ::clock_gettime(CLOCK_REALTIME, &st->st_ctim);
        shift(st->st_ctim, -gBehindNs);
        st->st_ctim.tv_nsec -= st->st_ctim.tv_nsec % gCtimeUnit;
    }
    if (gNewInode) st->st_ino = gNextInode++;
}

std::string folderOf(const char* path) {
    const std::string p(path);
    const size_t slash = p.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
}

// 0 where the caller may use `path` as `mask` (R_OK, W_OK, X_OK) asks.
int judged(const std::string& path, int mask) {
    if (!gJudgesAccess) return 0;
    const fuse_context* caller = fuse_get_context();
    struct stat st {};
    if (::lstat(real(path.c_str()).c_str(), &st) != 0) return fail();
    if (caller->uid == 0) return 0;
    const int shift = caller->uid == st.st_uid ? 6 : caller->gid == st.st_gid ? 3 : 0;
    return ((static_cast<int>(st.st_mode) >> shift) & mask) == mask ? 0 : -EACCES;
}
int judgedInFolder(const char* path) { return judged(folderOf(path), W_OK | X_OK); }
int opened(int flags) {
    const int mode = flags & O_ACCMODE;
    return (mode == O_RDONLY ? R_OK : mode == O_WRONLY ? W_OK : R_OK | W_OK) | ((flags & O_TRUNC) != 0 ? W_OK : 0);
}
// Only the owner (or root) changes a file's bits or times; only root its
// owner.
int judgedOwner(const char* path) {
    if (!gJudgesAccess) return 0;
    struct stat st {};
    if (::lstat(real(path).c_str(), &st) != 0) return fail();
    const uid_t uid = fuse_get_context()->uid;
    return uid == 0 || uid == st.st_uid ? 0 : -EPERM;
}

void* init(struct fuse_conn_info*, struct fuse_config* cfg) {
    cfg->use_ino = gUseIno ? 1 : 0;
    // Nothing cached by the kernel: every look reaches the server, as the
    // quirks need.
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    const int rc = fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(real(path).c_str(), st);
    if (rc != 0) return fail();
    // The file's own descriptor is closed once its close has come: a look
    // at the hidden name then is one by the name.
    if (gLateRelease && hidden(path)) {
        const std::lock_guard<std::mutex> lock(gHeldLock);
        if (gHeld.erase(path) != 0) gHeldLooked.notify_all();
    }
    quirk(st);
    return 0;
}

int readlink(const char* path, char* buf, size_t size) {
    const ssize_t n = ::readlink(real(path).c_str(), buf, size - 1);
    if (n < 0) return fail();
    buf[n] = '\0';
    return 0;
}

int readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
    DIR* dir = ::opendir(real(path).c_str());
    if (dir == nullptr) return fail();
    while (struct dirent* e = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(e->d_type) << 12;
        if (filler(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    ::closedir(dir);
    return 0;
}

int mknod(const char* path, mode_t mode, dev_t rdev) {
    if (const int rc = judgedInFolder(path); rc != 0) return rc;
    const int rc = S_ISFIFO(mode) ? ::mkfifo(real(path).c_str(), mode) : ::mknod(real(path).c_str(), mode, rdev);
    return rc != 0 ? fail() : 0;
}
int mkdir(const char* path, mode_t mode) {
    if (const int rc = judgedInFolder(path); rc != 0) return rc;
    return ::mkdir(real(path).c_str(), mode) != 0 ? fail() : 0;
}
int unlink(const char* path) {
    if (const int rc = judgedInFolder(path); rc != 0) return rc;
    if (gSlowUnlink && !hidden(path)) ::usleep(600000);
    return ::unlink(real(path).c_str()) != 0 ? fail() : 0;
}
int rmdir(const char* path) { return ::rmdir(real(path).c_str()) != 0 ? fail() : 0; }
int symlink(const char* from, const char* to) { return ::symlink(from, real(to).c_str()) != 0 ? fail() : 0; }
int rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    if (gSlowUnlink && hidden(to)) ::usleep(600000);
    if (const int rc = judgedInFolder(from); rc != 0) return rc;
    if (const int rc = judgedInFolder(to); rc != 0) return rc;
    return ::rename(real(from).c_str(), real(to).c_str()) != 0 ? fail() : 0;
}
int link(const char* from, const char* to) {
    if (const int rc = judgedInFolder(to); rc != 0) return rc;
    return ::link(real(from).c_str(), real(to).c_str()) != 0 ? fail() : 0;
}
int chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (const int rc = judgedOwner(path); rc != 0) return rc;
    const int rc = fi != nullptr ? ::fchmod(static_cast<int>(fi->fh), mode) : ::chmod(real(path).c_str(), mode);
    return rc != 0 ? fail() : 0;
}
int chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    if (gJudgesAccess && fuse_get_context()->uid != 0) return -EPERM;
    const int rc = fi != nullptr ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                                 : ::lchown(real(path).c_str(), uid, gid);
    return rc != 0 ? fail() : 0;
}
int truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (const int rc = fi != nullptr ? 0 : judged(path, W_OK); rc != 0) return rc;
    const int rc = fi != nullptr ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(real(path).c_str(), size);
    return rc != 0 ? fail() : 0;
}
int utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (const int rc = judgedOwner(path); rc != 0) return rc;
    struct timespec onDisk[2] = {tv[0], tv[1]};
    for (struct timespec& t : onDisk)
        if (t.tv_nsec != UTIME_NOW && t.tv_nsec != UTIME_OMIT) shift(t, gBehindNs);
    const int rc = fi != nullptr ? ::futimens(static_cast<int>(fi->fh), onDisk)
                                 : ::utimensat(AT_FDCWD, real(path).c_str(), onDisk, AT_SYMLINK_NOFOLLOW);
    return rc != 0 ? fail() : 0;
}
int create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (const int rc = judgedInFolder(path); rc != 0) return rc;
    const int fd = ::open(real(path).c_str(), fi->flags, mode);
    if (fd < 0) return fail();
    if (gJudgesAccess) (void)::fchown(fd, fuse_get_context()->uid, fuse_get_context()->gid);
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}
int open(const char* path, struct fuse_file_info* fi) {
    if (const int rc = judged(path, opened(fi->flags)); rc != 0) return rc;
    const int fd = ::open(real(path).c_str(), fi->flags);
    if (fd < 0) return fail();
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}
int read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}
int write(const char*, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}
int access(const char* path, int mask) { return judged(path, mask); }
int statfs(const char* path, struct statvfs* st) { return ::statvfs(real(path).c_str(), st) != 0 ? fail() : 0; }
int release(const char* path, struct fuse_file_info* fi) {
    if (gLateRelease && hidden(path)) {
        std::unique_lock<std::mutex> lock(gHeldLock);
        gHeld.insert(path);
        gHeldLooked.wait(lock, [&] { return gHeld.count(path) == 0; });
    }
    ::close(static_cast<int>(fi->fh));
    return 0;
}
int fsync(const char*, int datasync, struct fuse_file_info* fi) {
    const int rc = datasync != 0 ? ::fdatasync(static_cast<int>(fi->fh)) : ::fsync(static_cast<int>(fi->fh));
    return rc != 0 ? fail() : 0;
}
int setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    return ::lsetxattr(real(path).c_str(), name, value, size, flags) != 0 ? fail() : 0;
}
int getxattr(const char* path, const char* name, char* value, size_t size) {
    const ssize_t n = ::lgetxattr(real(path).c_str(), name, value, size);
    return n < 0 ? fail() : static_cast<int>(n);
}
int listxattr(const char* path, char* list, size_t size) {
    const ssize_t n = ::llistxattr(real(path).c_str(), list, size);
    return n < 0 ? fail() : static_cast<int>(n);
}
int removexattr(const char* path, const char* name) {
    return ::lremovexattr(real(path).c_str(), name) != 0 ? fail() : 0;
}

} // namespace srv

using namespace srv;

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s SOURCE plain|ctime-now|ctime-now-ms|ctime-now-s|new-inode|libfuse-ino|judges-access|late-release|clock-behind|slow-unlink"
                     "[+...] MOUNTPOINT [fuse options]\n",
                     argv[0]);
        return 2;
    }
    gSource = argv[1];
    const std::string quirks = argv[2];
    for (size_t from = 0; from <= quirks.size();) {
        const size_t end = std::min(quirks.find('+', from), quirks.size());
        const std::string quirkName = quirks.substr(from, end - from);
        from = end + 1;
        if (quirkName == "ctime-now") gCtimeUnit = 1;
        else if (quirkName == "ctime-now-ms") gCtimeUnit = 1000000;
        else if (quirkName == "ctime-now-s") gCtimeUnit = 1000000000;
        else if (quirkName == "new-inode") gNewInode = true;
        else if (quirkName == "libfuse-ino") gUseIno = false;
        else if (quirkName == "judges-access") gJudgesAccess = true;
        else if (quirkName == "late-release") gLateRelease = true;
        else if (quirkName == "clock-behind") gBehindNs = 5000000000LL;
        else if (quirkName == "slow-unlink") gSlowUnlink = true;
        else if (quirkName != "plain") return 2;
    }
    struct fuse_operations ops {};
    ops.init = srv::init;
    ops.getattr = srv::getattr;
    ops.readlink = srv::readlink;
    ops.readdir = srv::readdir;
    ops.mknod = srv::mknod;
    ops.mkdir = srv::mkdir;
    ops.unlink = srv::unlink;
    ops.rmdir = srv::rmdir;
    ops.symlink = srv::symlink;
    ops.rename = srv::rename;
    ops.link = srv::link;
    ops.chmod = srv::chmod;
    ops.chown = srv::chown;
    ops.truncate = srv::truncate;
    ops.utimens = srv::utimens;
    ops.create = srv::create;
    ops.open = srv::open;
    ops.read = srv::read;
    ops.write = srv::write;
    ops.statfs = srv::statfs;
    ops.release = srv::release;
    ops.fsync = srv::fsync;
    ops.setxattr = srv::setxattr;
    ops.getxattr = srv::getxattr;
    ops.listxattr = srv::listxattr;
    ops.removexattr = srv::removexattr;
    // Elsewhere the kernel takes a server without it as letting everyone.
    if (gJudgesAccess) ops.access = srv::access;
    // argv without SOURCE and QUIRK: the mount point and fuse's own options.
    argv[2] = argv[0];
    return fuse_main(argc - 2, argv + 2, &ops, nullptr);
}
