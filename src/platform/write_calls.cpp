/*
 * Wraps the system calls a save makes (write, pwrite, fsync, sync_file_range, rename, link) so
 * that each first asks a per-thread test fault whether it should fail instead. ScopedWriteFault
 * arms that fault for the calling thread, and a process-wide rename replacement can stand in for
 * the system's rename. Around these sit the helpers the savers share: a bounded retry count for
 * interrupted calls, the building of a failure status with errno's text, the following of a
 * target's symbolic links to the regular file it names, a UTF-8-safe name cut, and random name
 * letters.
 */
#include "platform/write_calls.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.hpp"
#include "platform/paths.hpp"

namespace vt6::platform {

namespace {

// Symbolic links followed at most before the target counts as a loop, as the
// kernel's own limit.
constexpr int kMaxLinkHops = 40;

// One armed fault: the kind of call it takes, the nth call of that kind it starts at, the errno it
// sets, and how many calls it fails.
struct FaultState {
    bool armed = false;
    bool fired = false;
    WriteFaultCall call = WriteFaultCall::Write;
    int remaining = 0;
    int error = 0;
    int times = 1;  // calls still to fail once reached; negative: every one
    int firings = 0;
};

// Per thread, so one thread's armed fault never fails another thread's calls; the rename
// replacement is shared by all threads.
thread_local FaultState tFault;
std::atomic<RenameCall> gRenameOverride{nullptr};

// True (with errno set) when the armed fault takes this call.
bool faultTakes(WriteFaultCall call) noexcept {
    if (!tFault.armed || tFault.times == 0 || tFault.call != call) return false;
    // Counted down to the nth call and held there: a fault of every call
    // never runs out, however many calls a retrying loop makes.
    if (tFault.remaining > 1) {
        --tFault.remaining;
        return false;
    }
    // With nth 3 and times 2, the first two calls pass (remaining 3, then 2, then 1), the third
    // and fourth fail, and the fifth passes because times reached 0.
    if (tFault.times > 0) --tFault.times;
    tFault.fired = true;
    if (tFault.firings < INT_MAX) ++tFault.firings;
    // The caller reads errno exactly as after a failed system call.
    errno = tFault.error;
    return true;
}

} // namespace

namespace detail {

ssize_t doWrite(int fd, const uint8_t* data, size_t size) noexcept {
    if (faultTakes(WriteFaultCall::Write)) return -1;
    return ::write(fd, data, size);
}

ssize_t doPwrite(int fd, const uint8_t* data, size_t size, off_t offset) noexcept {
    if (faultTakes(WriteFaultCall::Write)) return -1;
    return ::pwrite(fd, data, size, offset);
}

int doFsync(int fd) noexcept {
    if (faultTakes(WriteFaultCall::Sync)) return -1;
    return ::fsync(fd);
}

int doSyncRange(int fd, uint64_t offset, uint64_t size) noexcept {
    if (faultTakes(WriteFaultCall::SyncRange)) return -1;
#ifdef __linux__
    // Waits for any writeback already under way, starts writing the range, then waits until all of
    // it is done.
    return ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#else
    // Nothing to wait for here: the last sync writes it all.
    (void)fd;
    (void)offset;
    (void)size;
    return 0;
#endif
}

int doRename(const char* from, const char* to) noexcept {
    if (faultTakes(WriteFaultCall::Rename)) return -1;
    const RenameCall call = gRenameOverride.load(std::memory_order_acquire);
    return call != nullptr ? call(from, to) : ::rename(from, to);
}

int doLink(const char* from, const char* to) noexcept {
    if (faultTakes(WriteFaultCall::Link)) return -1;
    // Following the link lets a "/proc/self/fd/N" path name the file the descriptor holds, not the
    // link itself.
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

bool InterruptedRetries::again() noexcept {
    const auto now = std::chrono::steady_clock::now();
    if (count_ == 0) first_ = now;
    ++count_;
    // The count includes this call, and the span is timed from the first call, so retrying stops
    // at whichever limit comes first.
    return count_ <= kMaxTries && now - first_ < kMaxSpan;
}

std::string osReason(int err) {
    return std::error_code(err, std::generic_category()).message();
}

WriteStatus failure(WriteStep step, int err, std::string message, std::string reason) {
    // An explicit reason wins; errno's text is used only when none was given.
    if (reason.empty() && err != 0) reason = osReason(err);
    return WriteStatus{step, err, std::move(message), std::move(reason)};
}

bool isValidPath(const std::string& path) {
    // An embedded NUL would cut the path short in C calls, so it is rejected along with empty and
    // invalid UTF-8 paths.
    return !path.empty() && path.find('\0') == std::string::npos && isValidUtf8(path);
}

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unknown kind of file";
}

} // namespace

WriteStatus resolveTarget(const std::string& path, Target& out) {
    std::string at = path;
    // At most kMaxLinkHops links are followed; a chain longer than that ends as ELOOP.
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT) {
                // Nothing there means a new target, at the path reached after the links.
                out = Target{at, false, 0};
                return {};
            }
            return failure(WriteStep::Open, err, "cannot create '" + path + "': " + osReason(err));
        }
        if (S_ISLNK(st.st_mode)) {
            // One spare byte means a result that fills the buffer counts as truncated; PATH_MAX is
            // used when lstat reports no size.
            std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
            const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
            if (n < 0 || static_cast<size_t>(n) >= link.size()) {
                const int err = n < 0 ? errno : ENAMETOOLONG;
                return failure(WriteStep::Target, err, "cannot follow the link '" + at + "': " + osReason(err));
            }
            link.resize(static_cast<size_t>(n));
            if (link.empty()) {
                return failure(WriteStep::Target, ENOENT, "the link '" + at + "' is empty", "a link on the way is empty");
            }
            // A relative link is resolved from the folder that holds the link.
            at = link[0] == '/' ? link : joinPath(parentPath(at), link);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            const std::string reason = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
            return failure(WriteStep::Target, EINVAL, "'" + path + "' is " + kindOf(st.st_mode) +
                                                          ", not a regular file; it is left alone",
                           reason);
        }
        // Only the permission bits are kept; the file type and the set-uid, set-gid and sticky
        // bits are dropped.
        out = Target{at, true, static_cast<unsigned>(st.st_mode & 0777)};
        return {};
    }
    return failure(WriteStep::Target, ELOOP, "cannot follow '" + path + "': " + osReason(ELOOP));
}

std::string utf8Prefix(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

std::string randomLetters(size_t count) {
    // Each thread seeds its own engine from random_device mixed with the process id.
    thread_local std::mt19937_64 engine{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(count, 'x');
    for (char& c : out) c = kAlphabet[engine() % (sizeof kAlphabet - 1)];
    return out;
}

} // namespace detail

ScopedWriteFault::ScopedWriteFault(WriteFaultCall call, int nth, int error, int times) noexcept {
    // Any negative times becomes -1, which fails every call from the nth on.
    tFault = FaultState{true, false, call, nth, error, times < 0 ? -1 : times, 0};
}

// Disarms the fault and clears its counts for the thread.
ScopedWriteFault::~ScopedWriteFault() { tFault = FaultState{}; }

bool ScopedWriteFault::fired() const noexcept { return tFault.fired; }

int ScopedWriteFault::firings() const noexcept { return tFault.firings; }

// The release store pairs with the acquire load in doRename.
void setRenameCallForTesting(RenameCall call) noexcept { gRenameOverride.store(call, std::memory_order_release); }

} // namespace vt6::platform
