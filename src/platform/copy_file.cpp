#include "platform/copy_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include "platform/file.hpp"
#include "platform/file_content.hpp"
#include "platform/write_calls.hpp"

namespace vt6::platform {

namespace {

// Large enough that the block copy is bound by the disk, not by system calls.
constexpr size_t kBlockBytes = size_t{8} << 20;
// Per kernel copy request: each copied piece is handed to the disk at once,
// so that the sync at the end has little left to wait for.
constexpr size_t kKernelChunk = size_t{64} << 20;
// The follower's reads of the copy: small enough to stay in the processor's
// cache on their way to the digest.
constexpr size_t kFollowBlock = size_t{256} << 10;

std::atomic<int64_t> gRoom{-1};
std::atomic<bool> gKernelCopyDisabled{false};

std::string osReason(int err) { return std::error_code(err, std::generic_category()).message(); }

CopyStatus failure(CopyStep step, int err, std::string message) {
    return CopyStatus{step, err, std::move(message) + (err != 0 ? ": " + osReason(err) : std::string()), {}};
}

// The room the test seam leaves for `want` more bytes after `done`: -1 with
// errno ENOSPC when there is none.
ssize_t clipToRoom(uint64_t done, size_t want) {
    const int64_t room = gRoom.load();
    if (room < 0) return static_cast<ssize_t>(want);
    const uint64_t left = done >= static_cast<uint64_t>(room) ? 0 : static_cast<uint64_t>(room) - done;
    if (left == 0) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<ssize_t>(std::min<uint64_t>(want, left));
}

// -1 with errno set, or the bytes the kernel copied (0 at the source's end).
ssize_t kernelCopy(int in, int out, uint64_t offset, size_t want) {
#ifdef __linux__
    if (gKernelCopyDisabled.load()) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t allowed = clipToRoom(offset, want);
    if (allowed < 0) return -1;
    loff_t from = static_cast<loff_t>(offset);
    loff_t to = static_cast<loff_t>(offset);
    return ::copy_file_range(in, &from, out, &to, static_cast<size_t>(allowed), 0);
#else
    (void)in, (void)out, (void)offset, (void)want;
    errno = ENOSYS;
    return -1;
#endif
}

ssize_t blockWrite(int out, const uint8_t* data, size_t size, uint64_t offset) {
    const ssize_t allowed = clipToRoom(offset, size);
    if (allowed < 0) return -1;
    return detail::doPwrite(out, data, static_cast<size_t>(allowed), static_cast<off_t>(offset));
}

// Errors after which the block copy can do what the kernel's copy did not:
// no such call, file systems it does not span, or files it does not handle.
bool kernelCopyUnsupported(int err) {
    return err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF ||
           err == EPERM;
}

// Starts writing [offset, offset + size) of `fd` to storage without waiting.
void startWriteback(int fd, uint64_t offset, uint64_t size) noexcept {
#ifdef __linux__
    (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)size;
#endif
}

// A whole-file reflink: the copy shares the source's extents, in no time.
// False where the file system cannot (or the test seams stand in the way).
bool reflink(int in, int out) noexcept {
#if defined(__linux__) && defined(FICLONE)
    if (gKernelCopyDisabled.load() || gRoom.load() >= 0) return false;
    return ::ioctl(out, FICLONE, in) == 0;
#else
    (void)in, (void)out;
    return false;
#endif
}

// The digest of what the kernel copies, taken as it copies: one thread of
// its own reads each piece of the copy as soon as the copy has put it there,
// from pages still cached, so that the digest ends about when the copy does
// instead of reading the whole copy again after it.
class CopyFollower {
public:
    explicit CopyFollower(int fd) noexcept : fd_(fd) {
        try {
            thread_ = std::thread([this] { follow(); });
        } catch (...) {
            // No thread: the copy is read once it is whole (digest()).
        }
    }
    ~CopyFollower() {
        stopped_ = true;
        end();
    }
    CopyFollower(const CopyFollower&) = delete;
    CopyFollower& operator=(const CopyFollower&) = delete;

    // [0, bytes) of the copy is there.
    void copied(uint64_t bytes) noexcept {
        {
            const std::lock_guard lock(mutex_);
            copied_ = bytes;
        }
        wake_.notify_one();
    }

    // The digest of the copy's `size` bytes, once the copy holds them all;
    // nothing where one could not be read.
    std::optional<uint64_t> digest(uint64_t size) noexcept {
        copied(size);
        end();
        if (!followed_) return digestOfOpenFile(fd_);
        if (failed_ || read_ != size) return std::nullopt;
        const uint64_t value = digest_.value();
        if (value == 0) return std::nullopt;
        return value;
    }

private:
    void end() noexcept {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
            followed_ = true;
        }
    }

    void follow() noexcept {
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kFollowBlock]);
        if (!block) {
            failed_ = true;
            return;
        }
        for (;;) {
            uint64_t there = 0;
            bool ended = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return copied_ > read_ || ended_; });
                there = copied_;
                ended = ended_;
            }
            while (read_ < there) {
                if (stopped_.load(std::memory_order_relaxed)) return;
                const size_t want = static_cast<size_t>(std::min<uint64_t>(kFollowBlock, there - read_));
                if (readAt(fd_, block.get(), want, read_).status != ReadStatus::Filled) {
                    failed_ = true;
                    return;
                }
                digest_.add(block.get(), want);
                read_ += want;
            }
            // Whatever was copied before the end was said is read by now.
            if (ended) return;
        }
    }

    const int fd_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t copied_ = 0;  // under mutex_
    bool ended_ = false;   // under mutex_
    std::atomic<bool> stopped_{false};
    // The follower's own until it is joined.
    ContentDigest digest_;
    uint64_t read_ = 0;
    bool failed_ = false;
    bool followed_ = false;
};

// Copies `size` bytes of `in` into `out`, synced; `digest` set to the
// digest of the bytes the copy holds (nothing where it could not be taken).
CopyStatus copyInto(int in, const std::string& source, uint64_t size, UnnamedFile& out,
                    std::optional<uint64_t>& digest) {
    digest.reset();
    // The copy shares the source's extents: no byte came through the
    // program, and the digest reads them all.
    if (reflink(in, out.fd())) {
        digest = digestOfOpenFile(out.fd());
        return {};
    }
    const std::string target = out.path();
    uint64_t done = 0;
    bool kernel = true;
    std::unique_ptr<uint8_t[]> block;
    // Fed the bytes that pass through the program where the kernel does
    // not copy them.
    ContentDigest blockDigest;
    std::unique_ptr<CopyFollower> follower;
    detail::InterruptedRetries retries;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, kKernelChunk));
        if (kernel) {
            const ssize_t n = kernelCopy(in, out.fd(), done, want);
            if (n > 0) {
                startWriteback(out.fd(), done, static_cast<uint64_t>(n));
                done += static_cast<uint64_t>(n);
                retries.progress();
                if (!follower) follower = std::make_unique<CopyFollower>(out.fd());
                follower->copied(done);
                continue;
            }
            if (n < 0 && errno == EINTR && retries.again()) continue;
            // Some file systems answer 0 for a copy they cannot make.
            if (done == 0 && (n == 0 || kernelCopyUnsupported(errno))) {
                kernel = false;
                continue;
            }
            if (n == 0) return failure(CopyStep::Read, 0, "'" + source + "' ended early while it was copied");
            return failure(CopyStep::Write, errno, "cannot copy '" + source + "' to '" + target + "'");
        }
        if (!block) block = std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes);
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, kBlockBytes));
        const ReadOutcome got = readAt(in, block.get(), chunk, done);
        if (got.status == ReadStatus::Error) return failure(CopyStep::Read, got.error, "cannot read '" + source + "'");
        if (got.bytesRead == 0) return failure(CopyStep::Read, 0, "'" + source + "' ended early while it was copied");
        blockDigest.add(block.get(), got.bytesRead);
        size_t written = 0;
        while (written < got.bytesRead) {
            const ssize_t n = blockWrite(out.fd(), block.get() + written, got.bytesRead - written, done + written);
            if (n < 0 && errno == EINTR && retries.again()) continue;
            if (n <= 0) return failure(CopyStep::Write, n < 0 ? errno : ENOSPC, "cannot write '" + target + "'");
            written += static_cast<size_t>(n);
            retries.progress();
        }
        startWriteback(out.fd(), done, got.bytesRead);
        done += got.bytesRead;
    }
    // Once, whatever its errno: a write-back error is reported to one sync
    // only, and a copy synced again after EINTR would pass for whole.
    if (detail::doFsync(out.fd()) != 0) return failure(CopyStep::Sync, errno, "cannot sync '" + target + "'");
    if (follower) {
        digest = follower->digest(size);
    } else if (const uint64_t value = blockDigest.value(); value != 0) {
        // The block copy's, or an empty file's.
        digest = value;
    }
    return {};
}

} // namespace

bool CopyStatus::noSpace() const noexcept { return osError == ENOSPC || osError == EDQUOT || osError == EFBIG; }

namespace {
bool onSourceSide(CopyStep step) { return step == CopyStep::Source || step == CopyStep::Read; }
} // namespace

bool CopyStatus::sourceGone() const noexcept {
    // ENOTDIR: a folder on the way was replaced by a file; ESTALE: a network
    // file system's server no longer has it.
    return onSourceSide(failedStep) && (osError == ENOENT || osError == ENOTDIR || osError == ESTALE);
}

bool CopyStatus::sourceUnreadable() const noexcept { return onSourceSide(failedStep) && !sourceGone(); }

bool CopyStatus::targetFolderUnwritable() const noexcept {
    return failedStep == CopyStep::Open && (osError == EACCES || osError == EPERM || osError == EROFS ||
                                            osError == ENOENT || osError == ENOTDIR);
}

void setCopyRoomForTesting(std::optional<uint64_t> bytes) noexcept {
    gRoom = bytes ? static_cast<int64_t>(std::min<uint64_t>(*bytes, INT64_MAX)) : -1;
}

void setKernelCopyDisabledForTesting(bool disabled) noexcept { gKernelCopyDisabled = disabled; }

CopyStatus copyToUnnamedFile(const std::string& source, const std::string& folder, const std::string& fallbackName,
                             UnnamedFile& copy) {
    copy.discard();
    const FileGuard in(openFileUtf8(source));
    if (in.fd() < 0) {
        const int why = errno;  // taken before anything else can change it
        return failure(CopyStep::Source, why, "cannot open '" + source + "'");
    }
    // The size decides when the copy is whole: a source that shrinks while it
    // is copied fails the copy instead of giving a short one.
    const std::optional<uint64_t> size = fileSize(in.fd());
    if (!size) {
        const int why = errno;
        return failure(CopyStep::Source, why, "cannot read the size of '" + source + "'");
    }
    const FileStamp before = fileStampOf(in.fd());
    UnnamedFile out;
    if (const WriteStatus made = out.create(folder, fallbackName); !made.ok())
        return CopyStatus{CopyStep::Open, made.osError, made.message, {}};
    // Of the bytes the copy holds: what the program has, whatever the
    // source did meanwhile.
    std::optional<uint64_t> digest;
    CopyStatus copied = copyInto(in.fd(), source, *size, out, digest);
    if (!copied.ok()) return copied;
    copied.source = before;
    if (digest && before.exists) {
        copied.source.contentDigest = *digest;
        copied.source.contentKnown = true;
    }
    copy = std::move(out);
    return copied;
}

} // namespace vt6::platform
