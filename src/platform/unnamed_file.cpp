#include "platform/unnamed_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include "platform/deferred_close.hpp"
#include "platform/file_access.hpp"
#include "platform/file_attributes.hpp"
#include "platform/file_content.hpp"
#include "platform/file_info.hpp"
#include "platform/held_file.hpp"
#include "platform/own_names.hpp"
#include "platform/paths.hpp"
#include "platform/write_calls.hpp"

namespace vt6::platform {

namespace {

using detail::failure;
using detail::opensThroughProc;
using detail::osReason;
using detail::procPathOf;

// Linux moves at most 0x7ffff000 bytes per write; asking for less keeps every
// request well inside ssize_t on any platform.
constexpr size_t kMaxWriteChunk = size_t{1} << 30;
// Room left in a file name for what the named temporaries add to it.
constexpr size_t kMaxNameBaseBytes = 200;

std::atomic<bool> gUnnamedRefused{false};
std::atomic<void (*)(const std::string&)> gBeforeNaming{nullptr};
std::atomic<void (*)(int)> gWhileLeased{nullptr};
std::atomic<void (*)(int, uint64_t, uint64_t)> gLettingGo{nullptr};
std::atomic<void (*)(const std::string&)> gBeforeLastLook{nullptr};
std::atomic<FileFlagsCall> gFileFlags{nullptr};

// Asks the system to drop [offset, offset + size) of `fd` from its cache.
void dropFromCache(int fd, uint64_t offset, uint64_t size) noexcept {
    if (auto* hook = gLettingGo.load(std::memory_order_acquire)) hook(fd, offset, size);
    (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_DONTNEED);
}

// Errors by which a file system (or a kernel) says it makes no unnamed
// files; any other error is the folder's own and is reported.
bool refusesUnnamedFiles(int err) {
    return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL || err == ENOSYS;
}

// Whether the file system of `fd`, a new and empty file, waits for a range
// of a file to reach storage. Asked before any byte is written, the answer
// is the system's alone: once bytes are written, a wait's error is theirs
// (their write-back failed, whatever its errno) and is reported once, so it
// must never be taken for a missing call.
bool hasRangedWait(int fd) {
    // Nothing is written yet, so an interrupted question may be asked again.
    detail::InterruptedRetries retries;
    int rc;
    do {
        rc = detail::doSyncRange(fd, 0, 0);
    } while (rc != 0 && errno == EINTR && retries.again());
    return rc == 0;
}

#ifdef __linux__
// Whether anything but `fd`, this process's one descriptor of the regular
// file `st`, reads that file: another name, or another open descriptor of
// any process (this one's too). A write lease tells the second: the kernel
// grants one only to the file's only opener. It is let go of at once, since
// while it is held every other open of the file waits. Whatever refuses the
// lease (an opener, a file system without leases, a file this process may
// not lease) counts as a reader: taking a reader's cache costs them the
// disk, keeping it costs only memory.
bool othersRead(int fd, const struct stat& st) noexcept {
    if (st.st_nlink > 1) return true;
    // An open in the instant the lease is held signals its holder; SIGIO
    // would end the process. SIGURG's default is to do nothing, so it is
    // used unless the process handles it.
    struct sigaction urgent {};
    if (::sigaction(SIGURG, nullptr, &urgent) != 0 || (urgent.sa_flags & SA_SIGINFO) != 0 ||
        (urgent.sa_handler != SIG_DFL && urgent.sa_handler != SIG_IGN))
        return true;
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return true;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return true;
    if (auto* hook = gWhileLeased.load(std::memory_order_acquire)) hook(fd);
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}
#endif

// Whether a rename that failed with `err` was refused because `folder` is a
// restricted-deletion (sticky) folder and `target` in it is another user's:
// there only the file's owner, the folder's owner or an administrator may
// replace it, however writable the file and the folder are to the saver.
bool ownersOnlyIn(const std::string& folder, const std::string& target, int err) {
    if (err != EPERM && err != EACCES) return false;
    struct stat dir {};
    struct stat file {};
    if (::stat(folder.c_str(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0) return false;
    if (::lstat(target.c_str(), &file) != 0) return false;
    const uid_t saver = ::geteuid();
    return file.st_uid != saver && dir.st_uid != saver;
}

// Whether the system marks `target` so that nobody may replace or change it
// until the mark is removed: immutable, or append-only. Asked only after a
// refusal, to say why; false where the flags cannot be read.
bool markedByTheSystem(const std::string& target) {
    int flags = 0;
    if (const FileFlagsCall call = gFileFlags.load(std::memory_order_acquire)) {
        if (call(target.c_str(), &flags) != 0) return false;
    } else {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return false;
        const int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        ::close(fd);
        if (rc != 0) return false;
#else
        return false;
#endif
    }
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    return false;
#endif
}

bool isPlainName(const std::string& name) {
    return detail::isValidPath(name) && name.find('/') == std::string::npos && name != "." && name != "..";
}

int openRetrying(const char* path, int flags, unsigned mode) {
    detail::InterruptedRetries retries;
    int fd;
    do {
        fd = ::open(path, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR && retries.again());
    return fd;
}

WriteStatus syncFolder(const std::string& folder) {
    const int dirFd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd < 0) {
        const int err = errno;
        return failure(WriteStep::SyncFolder, err, "cannot open the folder '" + folder + "': " + osReason(err));
    }
    // Once: asked again, a sync whose write-back failed reports nothing.
    const int rc = detail::doFsync(dirFd);
    const int err = rc != 0 ? errno : 0;
    ::close(dirFd);
    if (rc != 0) return failure(WriteStep::SyncFolder, err, "cannot sync the folder '" + folder + "': " + osReason(err));
    return {};
}

} // namespace

UnnamedFile::~UnnamedFile() { discard(); }

// Every member starts as an empty file's (their initialisers); the
// assignment then takes each over from `other` and empties it.
UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept { *this = std::move(other); }

UnnamedFile& UnnamedFile::operator=(UnnamedFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        folder_ = std::move(other.folder_);
        fallbackName_ = std::move(other.fallbackName_);
        namedPath_ = std::move(other.namedPath_);
        target_ = std::move(other.target_);
        what_ = std::move(other.what_);
        targetExisted_ = other.targetExisted_;
        mode_ = other.mode_;
        bits_ = other.bits_;
        bitsSet_ = other.bitsSet_;
        dirty_ = other.dirty_;
        named_ = other.named_;
        rangedWait_ = other.rangedWait_;
        guardUnwritable_ = other.guardUnwritable_;
        agreed_ = other.agreed_;
        expected_ = other.expected_;
        replacedReaders_ = other.replacedReaders_;
        replacedDev_ = other.replacedDev_;
        replacedIno_ = other.replacedIno_;
        lastFailure_ = std::move(other.lastFailure_);
        other.discard();
    }
    return *this;
}

void UnnamedFile::discard() noexcept {
    if (fd_ >= 0) {
        if (!namedPath_.empty() && !named_) {
            const NameScope naming;
            (void)removeOwnName(namedPath_, fd_);
        }
        ::close(fd_);
    }
    fd_ = -1;
    path_.clear();
    folder_.clear();
    fallbackName_.clear();
    namedPath_.clear();
    target_.clear();
    what_.clear();
    targetExisted_ = false;
    mode_ = 0;
    bits_ = 0;
    bitsSet_ = false;
    dirty_ = false;
    named_ = false;
    rangedWait_ = false;
    replacedReaders_ = ReplacedReaders::unknown;
    replacedDev_ = 0;
    replacedIno_ = 0;
}

void UnnamedFile::adopt(int fd, std::string folder, std::string fallbackName, std::string namedPath) {
    fd_ = fd;
    rangedWait_ = hasRangedWait(fd_);
    folder_ = std::move(folder);
    fallbackName_ = std::move(fallbackName);
    namedPath_ = std::move(namedPath);
    path_ = namedPath_.empty() || opensThroughProc(fd_) ? procPathOf(fd_) : namedPath_;
    what_ = namedPath_.empty() ? "the new file in '" + folder_ + "'" : "'" + namedPath_ + "'";
}

WriteStatus UnnamedFile::create(const std::string& folder, const std::string& fallbackName, unsigned mode) {
    discard();
    if (!detail::isValidPath(folder) || !isPlainName(fallbackName))
        return failure(WriteStep::Open, EINVAL, "cannot create a new file in '" + folder + "': invalid path");
    if (!gUnnamedRefused.load()) {
        int fd = openRetrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd < 0) {
            const int err = errno;
            if (!refusesUnnamedFiles(err))
                return failure(WriteStep::Open, err, "cannot create a new file in '" + folder + "': " + osReason(err));
        } else if (!opensThroughProc(fd)) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            adopt(fd, folder, fallbackName, {});
            mode_ = mode;
            return {};
        }
    }
    // The named fallback: a new name, never a file that is already there.
    int err = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = attempt == 0 ? fallbackName
                                              : detail::utf8Prefix(fallbackName, kMaxNameBaseBytes) + "." +
                                                    detail::randomLetters(8);
        const std::string candidate = joinPath(folder, name);
        int fd;
        {
            const NameScope naming;
            fd = openRetrying(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            err = errno;
            if (fd >= 0 && !recordOwnName(candidate, fd)) {
                // Unrecorded, a signal could not remove it: not made at all.
                (void)::unlink(candidate.c_str());
                ::close(fd);
                fd = -1;
                err = ENOMEM;
            }
        }
        if (fd >= 0) {
            adopt(fd, folder, name, candidate);
            mode_ = mode;
            return {};
        }
        if (err != EEXIST && !(err == ENAMETOOLONG && attempt == 0)) break;
    }
    return failure(WriteStep::Open, err, "cannot create a new file in '" + folder + "': " + osReason(err));
}

WriteStatus UnnamedFile::createFor(const std::string& target, const std::string& fallbackName) {
    discard();
    if (!detail::isValidPath(target)) return failure(WriteStep::Open, EINVAL, "cannot create '" + target + "': invalid path");
    detail::Target resolved;
    WriteStatus status = detail::resolveTarget(target, resolved);
    if (!status.ok()) return status;
    const std::string folder = parentPath(resolved.path);
    // An existing file's replacement takes its bits from the start (nobody
    // else can reach it before it is named); a new one what the umask leaves.
    status = create(folder, fallbackName, resolved.exists ? 0600 : 0666);
    if (status.ok() && resolved.exists) status = setBits(resolved.mode);
    if (!status.ok()) {
        const int err = status.osError;
        discard();
        // The caller's path is the one the user knows.
        return failure(WriteStep::Open, err, "cannot create a new file beside '" + target + "': " + osReason(err));
    }
    target_ = resolved.path;
    targetExisted_ = resolved.exists;
    what_ = "the new file for '" + target + "'";
    return {};
}

WriteStatus UnnamedFile::failure(WriteStep step, int err, std::string message, std::string reason) {
    lastFailure_ = detail::failure(step, err, std::move(message), std::move(reason));
    return lastFailure_;
}

WriteStatus UnnamedFile::setBits(unsigned bits) {
    if (::fchmod(fd_, static_cast<mode_t>(bits)) != 0) {
        const int err = errno;
        return failure(WriteStep::Sync, err, "cannot set the permissions of " + what_ + ": " + osReason(err));
    }
    bits_ = bits;
    bitsSet_ = true;
    dirty_ = true;
    return {};
}

WriteStatus UnnamedFile::createBeside(const UnnamedFile& sibling, const std::string& fallbackName) {
    if (&sibling == this || !sibling.isOpen())
        return failure(WriteStep::Open, EBADF, "cannot create a new file: no file to make it beside");
    // Taken first: making the new file may be what the sibling is moved into.
    const std::string folder = sibling.folder_;
    const std::string target = sibling.target_;
    const std::string what = sibling.what_;
    const unsigned mode = sibling.mode_;
    const bool bitsSet = sibling.bitsSet_;
    const unsigned bits = sibling.bits_;
    const bool existed = sibling.targetExisted_;
    const bool guard = sibling.guardUnwritable_;
    const std::optional<FileStamp> agreed = sibling.agreed_;
    const std::optional<FileStamp> expected = sibling.expected_;
    WriteStatus status = create(folder, fallbackName, mode);
    if (status.ok() && bitsSet) status = setBits(bits);
    if (!status.ok()) {
        discard();
        return status;
    }
    target_ = target;
    targetExisted_ = existed;
    guardUnwritable_ = guard;
    agreed_ = agreed;
    expected_ = expected;
    if (!target.empty()) what_ = what;
    return {};
}

WriteStatus UnnamedFile::writeAll(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return failure(WriteStep::Write, EBADF, "cannot write: the file is not open");
    dirty_ = true;
    size_t done = 0;
    detail::InterruptedRetries retries;
    while (done < bytes.size()) {
        const size_t want = std::min(bytes.size() - done, kMaxWriteChunk);
        const ssize_t n = detail::doWrite(fd_, bytes.data() + done, want);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR && retries.again()) continue;
            return failure(WriteStep::Write, err,
                           "cannot write " + what_ + " (wrote " + std::to_string(done) + " of " +
                               std::to_string(bytes.size()) + " bytes): " + osReason(err));
        }
        if (n == 0) {
            // No progress and no error: retrying would spin forever.
            return failure(WriteStep::Write, 0,
                           "cannot write " + what_ + " (wrote " + std::to_string(done) + " of " +
                               std::to_string(bytes.size()) + " bytes): the system accepted no more");
        }
        done += static_cast<size_t>(n);
        retries.progress();
    }
    return {};
}

WriteStatus UnnamedFile::writeAllAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (fd_ < 0) return failure(WriteStep::Write, EBADF, "cannot write: the file is not open");
    dirty_ = true;
    size_t done = 0;
    detail::InterruptedRetries retries;
    while (done < bytes.size()) {
        const size_t want = std::min(bytes.size() - done, kMaxWriteChunk);
        const ssize_t n = detail::doPwrite(fd_, bytes.data() + done, want, static_cast<off_t>(offset + done));
        if (n < 0) {
            const int err = errno;
            if (err == EINTR && retries.again()) continue;
            return failure(WriteStep::Write, err,
                           "cannot write " + what_ + " at byte " + std::to_string(offset + done) + ": " +
                               osReason(err));
        }
        if (n == 0) {
            return failure(WriteStep::Write, 0,
                           "cannot write " + what_ + " at byte " + std::to_string(offset + done) +
                               ": the system accepted no more");
        }
        done += static_cast<size_t>(n);
        retries.progress();
    }
    return {};
}

void UnnamedFile::startWriteback(uint64_t offset, uint64_t size) noexcept {
#ifdef __linux__
    if (fd_ >= 0) {
        (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(size), SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)offset;
    (void)size;
#endif
}

WriteStatus UnnamedFile::settleWritten(uint64_t offset, uint64_t size) {
    if (fd_ < 0) return failure(WriteStep::Sync, EBADF, "cannot sync: the file is not open");
    // A file system without the wait keeps the bytes in the cache: the last
    // sync writes them, and reports their write error.
    if (size == 0 || !rangedWait_) return {};
    // Never asked again, not even after EINTR: the error of these bytes'
    // write-back is reported once, and a second wait would answer 0.
    if (detail::doSyncRange(fd_, offset, size) != 0) {
        // Whatever its errno: the call was there when the file was made.
        const int err = errno;
        return failure(WriteStep::Sync, err, "cannot sync " + what_ + ": " + osReason(err));
    }
    return {};
}

void UnnamedFile::letGoOfWritten(uint64_t offset, uint64_t size) noexcept {
#ifdef __linux__
    // Without the wait the bytes may not be on storage yet: dropping them
    // would only start their write.
    if (fd_ >= 0 && rangedWait_ && size > 0)
        dropFromCache(fd_, offset, size);
#else
    (void)offset;
    (void)size;
#endif
}

void UnnamedFile::letGoOfReplaced(uint64_t offset, uint64_t size) noexcept {
#ifdef __linux__
    if (fd_ < 0 || target_.empty() || !targetExisted_ || named_ || size == 0) return;
    // Read-only, and only a regular file: advice about its cache changes
    // nothing in it.
    const int old = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (old < 0) return;
    struct stat st {};
    if (::fstat(old, &st) == 0 && S_ISREG(st.st_mode)) {
        // Asked once, before the first page goes, and kept: the answer is
        // about this one file, so a file put at the target since is left
        // alone.
        if (replacedReaders_ == ReplacedReaders::unknown) {
            replacedReaders_ = othersRead(old, st) ? ReplacedReaders::some : ReplacedReaders::none;
            replacedDev_ = static_cast<uint64_t>(st.st_dev);
            replacedIno_ = static_cast<uint64_t>(st.st_ino);
        }
        if (replacedReaders_ == ReplacedReaders::none && replacedDev_ == static_cast<uint64_t>(st.st_dev) &&
            replacedIno_ == static_cast<uint64_t>(st.st_ino))
            dropFromCache(old, offset, size);
    }
    // This may be the last descriptor of a file already replaced by another
    // program: freeing it is the closer's work, not the save's.
    deferredCloser().close(old);
#else
    (void)offset;
    (void)size;
#endif
}

WriteStatus UnnamedFile::sync() {
    if (fd_ < 0) return failure(WriteStep::Sync, EBADF, "cannot sync: the file is not open");
    // Once, whatever the errno (EINTR too): the system reports a write-back
    // error to one sync only, so a second one would pass over a broken file.
    if (detail::doFsync(fd_) != 0) {
        const int err = errno;
        return failure(WriteStep::Sync, err, "cannot sync " + what_ + ": " + osReason(err));
    }
    dirty_ = false;
    return {};
}

WriteStatus UnnamedFile::nameAtTarget() {
    if (fd_ < 0 || target_.empty()) return failure(WriteStep::Replace, EBADF, "no new file to name");
    if (named_) return {};
    if (auto* hook = gBeforeNaming.load(std::memory_order_acquire)) hook(path_);

    // What is at the target now, against what this save may replace: only
    // the file the user last saw or agreed about (nothing, for a name that
    // was free), and, where this user may not write what is there (the
    // system's answer, not a reading of its bits), only the file agreed to.
    // Asked first and again just before the rename: copying the attributes
    // and syncing take a while, and another user's change meanwhile would
    // otherwise be replaced unseen.
    const auto judgeTarget = [&]() -> WriteStatus {
        struct stat st {};
        if (::lstat(target_.c_str(), &st) != 0 && errno != ENOENT) {
            const int err = errno;
            return failure(WriteStep::Replace, err, "cannot look at '" + target_ + "': " + osReason(err));
        }
        // Two looks of its own: what the file system moves by itself says
        // nothing about a change (file_info.hpp). Against the file the user
        // last saw, through a descriptor opened for it, and decided by its
        // bytes where anything moved (file_content.hpp).
        const ContentCheck checked =
            expected_ ? checkAgainst(*expected_, target_, false) : ContentCheck{queryFileStamp(target_, false)};
        const FileStamp& there = checked.now;
        if (there.exists && !S_ISREG(st.st_mode))
            return failure(WriteStep::Target, EINVAL, "'" + target_ + "' is no longer a regular file; it is left alone",
                           "it is no longer a regular file");
        // Known before anything is replaced: no rename can pass a file the
        // system marks immutable or append-only.
        if (there.exists && markedByTheSystem(target_))
            return failure(WriteStep::Marked, EPERM,
                           "cannot replace '" + target_ +
                               "': the system marks it so that nobody may replace or change it",
                           "the system marks it so that nobody may replace or change it");
        // The rename would be refused: said before anything else is done.
        if (there.exists && ownerOnlyReplaces(target_))
            return failure(WriteStep::OwnerOnly, EPERM,
                           "cannot replace '" + target_ + "': in its folder only the file's owner can replace it",
                           "in this folder only the file's owner can replace it");
        if (expected_ && !checked.unchanged)
            return failure(WriteStep::Changed, 0,
                           "did not replace '" + target_ + "': it changed on disk while it was being saved",
                           "it changed on disk while it was being saved");
        if (there.exists && guardUnwritable_ && !systemLetsWrite(target_) &&
            !(agreed_ && sameUnchanged(*agreed_, there)))
            return failure(WriteStep::NotAgreed, EACCES,
                           "did not replace '" + target_ + "': you may not write it, and replacing it was not "
                           "agreed to",
                           "you may not write it, and replacing it was not agreed to");
        return {};
    };
    const auto lastLook = [&]() -> WriteStatus {
        if (auto* hook = gBeforeLastLook.load(std::memory_order_acquire)) hook(target_);
        return judgeTarget();
    };
    if (WriteStatus judged = judgeTarget(); !judged.ok()) return judged;

    // The user attributes, owner, group, bits and access list of what is
    // there now. The user attributes go first, while the new file can still
    // be written: setting one needs write permission, even for the owner of
    // a read-only file. The owner and group pass where the process may give
    // them (root may; a user only a group of theirs), so a save by another
    // user (root above all) leaves the file whose it was; failing that, the
    // file is the saver's, and the access list keeps for the former owner
    // and group what they had. Set-uid and set-gid stay only with the owner
    // and group they were set for, and the bits go after them: a change of
    // owner clears those two. The access list goes last: a change of bits
    // rewrites its mask.
    std::vector<AttributeNotKept> notKept;
    OwnerChange ownerChange;
    const auto takeOwnerAndBitsOfTarget = [&]() -> WriteStatus {
        struct stat st {};
        if (::lstat(target_.c_str(), &st) != 0) {
            if (errno == ENOENT) return dirty_ ? sync() : WriteStatus{};
            const int err = errno;
            return failure(WriteStep::Replace, err, "cannot look at '" + target_ + "': " + osReason(err));
        }
        if (!S_ISREG(st.st_mode))
            return failure(WriteStep::Target, EINVAL, "'" + target_ + "' is no longer a regular file; it is left alone",
                           "it is no longer a regular file");
        struct stat held {};
        const auto look = [&]() -> WriteStatus {
            if (::fstat(fd_, &held) == 0) return {};
            const int err = errno;
            return failure(WriteStep::Sync, err, "cannot look at " + what_ + ": " + osReason(err));
        };
        if (WriteStatus looked = look(); !looked.ok()) return looked;

        const int from = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        const int fromError = errno;
        if (from >= 0) {
            if ((held.st_mode & S_IWUSR) == 0) {
                WriteStatus set = setBits((held.st_mode & 07777) | S_IWUSR);
                if (!set.ok()) {
                    ::close(from);
                    return set;
                }
            }
            AttributeCopy copied = copyUserAttributes(from, fd_);
            notKept = std::move(copied.notKept);
            dirty_ = dirty_ || copied.changed;
        } else {
            notKept = userAttributesAt(target_, fromError);
        }

        if (held.st_uid != st.st_uid || held.st_gid != st.st_gid) {
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && held.st_gid != st.st_gid)
                (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
            dirty_ = true;
        }
        if (WriteStatus looked = look(); !looked.ok()) {
            if (from >= 0) ::close(from);
            return looked;
        }
        const bool ownerKept = held.st_uid == st.st_uid;
        const bool groupKept = held.st_gid == st.st_gid;

        // The replaced file's list shows to whoever may look it up, even
        // where its bytes and attributes may not be read.
        int listError = 0;
        const std::optional<std::string> oldList = readAccessList(from, target_, listError);
        if (from >= 0) ::close(from);
        const auto oldBits = static_cast<unsigned>(st.st_mode & 07777);
        const bool listUnread = !oldList && listError != 0 && listError != ENODATA && listError != ENOTSUP;
        std::optional<FileAccess> before = fileAccessRead(st.st_uid, st.st_gid, oldBits, oldList, listError);
        const bool listOpaque = !before.has_value();
        if (listOpaque) before = opaqueFileAccess(st.st_uid, st.st_gid, oldBits);
        const uint32_t newOwner = held.st_uid, newGroup = held.st_gid;
        // The bits alone first: what stays should the list be refused.
        const FileAccess bare = planAccess(*before, newOwner, newGroup, false);
        FileAccess withList = planAccess(*before, newOwner, newGroup, true);
        if (bare.mode != static_cast<unsigned>(held.st_mode & 07777)) {
            WriteStatus set = setBits(bare.mode);
            if (!set.ok()) return set;
        }

        int keptError = 0;
        bool listGiven = false;
        if (listUnread) {
            // Unread, it cannot be kept, nor can a list be built without it;
            // one the folder gave goes.
            bool changed = false;
            (void)giveAccessList(fd_, std::nullopt, changed);
            dirty_ = dirty_ || changed;
            notKept.push_back(AttributeNotKept{kAccessListAttribute, listError});
            keptError = listError;
        } else {
            // A list this code cannot read is passed on as it stands.
            const std::optional<std::string> list = listOpaque ? oldList : withList.encodedList();
            bool changed = false;
            keptError = giveAccessList(fd_, list, changed);
            dirty_ = dirty_ || changed;
            listGiven = keptError == 0 && list.has_value() && !listOpaque;
            // No room for it: a list naming the former owner alone still
            // keeps them, where the bits alone would not.
            const std::optional<FileAccess> shorter =
                (keptError == ENOSPC || keptError == E2BIG) && !listOpaque
                    ? shortListAccess(*before, newOwner, newGroup)
                    : std::nullopt;
            if (shorter && giveAccessList(fd_, shorter->encodedList(), changed) == 0) {
                withList = *shorter;
                listGiven = true;
                dirty_ = true;
            }
            if (keptError != 0 && oldList) notKept.push_back(AttributeNotKept{kAccessListAttribute, keptError});
        }
        // Whose the file is now, and every access that falls, as the new
        // file's own access shows it: where the owner, group and list were
        // all kept, nothing falls.
        if (!ownerKept || !groupKept || keptError != 0)
            ownerChange =
                ownerChangeOf(*before, listGiven ? withList : bare, keptError);
        return dirty_ ? sync() : WriteStatus{};
    };

    // A link of the descriptor to a private hidden name beside the target,
    // renamed at once onto the target: the name renamed holds this file and
    // no other, whatever happens to any other name meanwhile. Called inside
    // a NameScope. False when no such name could be made (errno tells why);
    // else `renamed` tells whether the rename succeeded (errno when not).
    const auto renameThroughPrivateName = [&](bool& renamed) -> bool {
        const std::string prefix =
            joinPath(folder_, "." + detail::utf8Prefix(fileNamePart(target_), kMaxNameBaseBytes) + ".");
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string hidden = prefix + detail::randomLetters(8) + ".tmp";
            if (detail::doLink(path_.c_str(), hidden.c_str()) != 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            // The only moment a second name exists: a termination signal
            // waits for the rename, and a failed one takes it away.
            (void)recordOwnName(hidden, fd_);
            renamed = detail::doRename(hidden.c_str(), target_.c_str()) == 0;
            const int err = errno;
            if (renamed)
                forgetOwnName(hidden);
            else
                (void)removeOwnName(hidden, fd_);
            errno = err;
            return true;
        }
        errno = EEXIST;
        return false;
    };
    // The file a rename replaces is freed inside the rename when nothing
    // else holds it: its blocks and cached pages, tenths of a second per GiB
    // on the save's own path. Held open until then, it goes on the deferred
    // closer instead. Read-only; a target that cannot be opened is simply
    // not held.
    const auto holdReplaced = [&]() -> int {
        return ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    };
    const auto releaseReplaced = [](int held, bool renamed) {
        if (held < 0) return;
        if (renamed)
            deferredCloser().close(held);
        else
            ::close(held);
    };
    const auto renameFailed = [&](int err) {
        if (err == EPERM && markedByTheSystem(target_))
            return failure(WriteStep::Marked, err,
                           "cannot replace '" + target_ +
                               "': the system marks it so that nobody may replace or change it",
                           "the system marks it so that nobody may replace or change it");
        if (ownersOnlyIn(folder_, target_, err))
            return failure(WriteStep::OwnerOnly, err,
                           "cannot replace '" + target_ + "': in its folder only the file's owner can replace it",
                           "in this folder only the file's owner can replace it");
        return failure(WriteStep::Replace, err, "cannot rename the new file over '" + target_ + "': " + osReason(err));
    };

    if (namedPath_.empty()) {
        bool replace = targetExisted_;
        if (!replace) {
            // A new name: one link of the descriptor, no second name ever.
            if (dirty_) {
                WriteStatus synced = sync();
                if (!synced.ok()) return synced;
            }
            int rc;
            int err;
            {
                const NameScope naming;
                rc = detail::doLink(path_.c_str(), target_.c_str());
                err = errno;
            }
            if (rc != 0 && err != EEXIST)
                return failure(WriteStep::Replace, err, "cannot name the new file '" + target_ + "': " + osReason(err));
            // Somebody made that name meanwhile: replaced like any other.
            replace = rc != 0;
        }
        if (replace) {
            WriteStatus status = takeOwnerAndBitsOfTarget();
            if (!status.ok()) return status;
            if (status = lastLook(); !status.ok()) return status;
            const int replaced = holdReplaced();
            bool renamed = false;
            int err;
            {
                const NameScope naming;
                const bool linked = renameThroughPrivateName(renamed);
                err = errno;
                if (!linked) renamed = false;
            }
            releaseReplaced(replaced, renamed);
            if (!renamed) return renameFailed(err);
        }
    } else {
        WriteStatus status = takeOwnerAndBitsOfTarget();
        if (!status.ok()) return status;
        if (status = lastLook(); !status.ok()) return status;
        const int replaced = holdReplaced();
        bool renamed = false;
        int err = 0;
        {
            const NameScope naming;
            // Only the file written there may take the target's place.
            if (!namesOpenFile(namedPath_, fd_)) {
                forgetOwnName(namedPath_);
                releaseReplaced(replaced, false);
                return failure(WriteStep::Taken, EEXIST,
                               "did not replace '" + target_ + "': '" + namedPath_ +
                                   "' no longer holds the file written there",
                               "another file took the temporary file's name");
            }
            // Through a private name of its descriptor where the system can
            // (then whatever another program puts under the temporary's name
            // stays there), else by the name just checked.
            const bool linked = path_ != namedPath_ && renameThroughPrivateName(renamed);
            if (!linked) renamed = detail::doRename(namedPath_.c_str(), target_.c_str()) == 0;
            err = errno;
            if (renamed && linked)
                (void)removeOwnName(namedPath_, fd_);
            else if (renamed)
                forgetOwnName(namedPath_);
        }
        releaseReplaced(replaced, renamed);
        if (!renamed) return renameFailed(err);
        if (path_ == namedPath_) path_ = target_;
    }
    named_ = true;
    // The new name is durable only once the folder is.
    WriteStatus synced = syncFolder(folder_);
    if (!synced.ok()) lastFailure_ = synced;
    synced.notKept = std::move(notKept);
    synced.ownerChange = std::move(ownerChange);
    return synced;
}

void UnnamedFile::replaceUnwritableOnlyIf(std::optional<FileStamp> agreed) {
    guardUnwritable_ = true;
    agreed_ = agreed;
}

void UnnamedFile::replaceOnlyWhileStill(const FileStamp& expected) { expected_ = expected; }

bool markedUnchangeable(const std::string& target) { return markedByTheSystem(target); }

bool ownerOnlyReplaces(const std::string& target) {
    const uid_t saver = ::geteuid();
    if (saver == 0) return false;
    struct stat file {};
    struct stat dir {};
    if (::lstat(target.c_str(), &file) != 0) return false;
    if (::stat(parentPath(target).c_str(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0) return false;
    return file.st_uid != saver && dir.st_uid != saver;
}

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') return dir;
    return "/tmp";
}

std::string randomFallbackName(const std::string& prefix, const std::string& suffix) {
    return prefix + detail::randomLetters(16) + suffix;
}

std::string hiddenFallbackNameFor(const std::string& target) {
    return "." + detail::utf8Prefix(fileNamePart(target), kMaxNameBaseBytes) + "." + detail::randomLetters(8) + ".tmp";
}

void setUnnamedFilesRefusedForTesting(bool refused) noexcept { gUnnamedRefused.store(refused); }

void setBeforeNamingForTesting(void (*hook)(const std::string& path)) noexcept {
    gBeforeNaming.store(hook, std::memory_order_release);
}

void setWhileLeasedForTesting(void (*hook)(int fd)) noexcept { gWhileLeased.store(hook, std::memory_order_release); }

void setLettingGoForTesting(void (*hook)(int fd, uint64_t offset, uint64_t size)) noexcept {
    gLettingGo.store(hook, std::memory_order_release);
}

void setBeforeLastLookForTesting(void (*hook)(const std::string& target)) noexcept {
    gBeforeLastLook.store(hook, std::memory_order_release);
}

void setFileFlagsCallForTesting(FileFlagsCall call) noexcept { gFileFlags.store(call, std::memory_order_release); }

} // namespace vt6::platform
