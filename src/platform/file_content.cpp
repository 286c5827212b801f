#include "platform/file_content.hpp"

#include <atomic>
#include <algorithm>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The library's XXH3 picks the widest vector unit at run time: two to four
// times the pace of a build for the baseline processor, the same values.
#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include "platform/cpu.hpp"
#include "platform/file.hpp"
#include "platform/file_clock.hpp"
#include "platform/paths.hpp"

namespace vt6::platform {

namespace {

std::atomic<void (*)(const std::string&)> gOnRead{nullptr};
std::atomic<void (*)()> gOnDigestPass{nullptr};

// Per reading thread: as fast as larger blocks, and a processor's cache
// holds it on its way to the digest.
constexpr size_t kBlock = size_t{256} << 10;

// A descriptor opened only to look at and read the regular file at `path`;
// -1 where there is none (nothing there, not a regular file, no right to
// read it). Never blocks on a pipe or takes a terminal.
int openToLook(const std::string& path, bool followLinks) noexcept {
    if (path.empty() || path.find('\0') != std::string::npos) return -1;
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int fd = ::open(path.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    // Whatever came between the look and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t nanosecondsOf(int64_t seconds, int64_t nanoseconds) noexcept { return seconds * 1000000000 + nanoseconds; }

// Whether only the change time moved from `recorded` to `now`.
bool onlyChangeTimeMoved(const FileStamp& recorded, FileStamp now) noexcept {
    now.changedSeconds = recorded.changedSeconds;
    now.changedNanoseconds = recorded.changedNanoseconds;
    return !anythingMoved(recorded, now);
}

// Looks at the file open as `fd` again (into `look`) between two readings
// of the clock of its file system, in `folder`; whether its change time
// reads as that clock's "now" at the resolution it shows, where that is
// whole seconds (nanoseconds 0) or whole milliseconds (a multiple of a
// million), as servers that report "now" show it. A server that reports
// "now" on a clock of its own, behind or ahead of this machine's, or
// coarse, is judged by that clock. Where file times are whole seconds, a
// real change of the change time alone in the second of the look reads
// as "now" too.
bool changeReadsAsNowThere(int fd, const std::string& folder, FileStamp& look) noexcept {
    const FileClockTime before = fileClockNow(folder);
    look = fileStampOf(fd);
    const FileClockTime after = fileClockNow(folder);
    if (!look.exists) return false;
    const int64_t changed = nanosecondsOf(look.changedSeconds, look.changedNanoseconds);
    // A finer time that moves by itself moves between a record's looks
    // (changeUnsteady); one of a file system's own coarse clock ticks may
    // be another's change made in the tick of the first reading.
    if (look.changedNanoseconds % 1000000 != 0) return false;
    const int64_t unit = look.changedNanoseconds == 0 ? 1000000000 : 1000000;
    const int64_t from = nanosecondsOf(before.seconds, before.nanoseconds);
    return changed >= from - from % unit && changed <= nanosecondsOf(after.seconds, after.nanoseconds);
}

}  // namespace

ContentDigest::ContentDigest() noexcept : state_(XXH3_createState()) {
    if (state_ == nullptr || XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_)) != XXH_OK) failed_ = true;
}

ContentDigest::~ContentDigest() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void ContentDigest::endStretch() noexcept {
    auto* state = static_cast<XXH3_state_t*>(state_);
    try {
        stretches_.push_back(XXH3_64bits_digest(state));
    } catch (...) {
        failed_ = true;
        return;
    }
    if (XXH3_64bits_reset(state) != XXH_OK) failed_ = true;
    inStretch_ = 0;
}

void ContentDigest::add(const void* bytes, size_t size) noexcept {
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (!failed_ && size > 0) {
        const size_t n = std::min(size, kDigestStretchBytes - inStretch_);
        if (XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), at, n) != XXH_OK) failed_ = true;
        at += n;
        size -= n;
        inStretch_ += n;
        total_ += n;
        if (inStretch_ == kDigestStretchBytes) endStretch();
    }
}

namespace {

uint64_t digestOfStretches(std::vector<uint64_t> stretches, uint64_t total) noexcept {
    try {
        stretches.push_back(total);
    } catch (...) {
        return 0;
    }
    return XXH3_64bits(stretches.data(), stretches.size() * sizeof(uint64_t));
}

}  // namespace

uint64_t ContentDigest::value() const noexcept {
    // A digest that could not be kept differs from every file's.
    if (failed_) return 0;
    std::vector<uint64_t> all;
    try {
        all = stretches_;
        if (inStretch_ > 0 || total_ == 0) all.push_back(XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_)));
    } catch (...) {
        return 0;
    }
    return digestOfStretches(std::move(all), total_);
}

namespace {

// XXH3 of stretch `index` of the file open as `fd`, `size` bytes long,
// read through `block` (kBlock bytes) into `state`; nothing where a read
// falls short.
std::optional<uint64_t> stretchDigestOf(int fd, size_t index, uint64_t size, uint8_t* block,
                                        XXH3_state_t* state) noexcept {
    const uint64_t from = uint64_t{index} * kDigestStretchBytes;
    const uint64_t to = std::min<uint64_t>(size, from + kDigestStretchBytes);
    XXH3_64bits_reset(state);
    for (uint64_t at = from; at < to;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, to - at));
        if (readAt(fd, block, want, at).status != ReadStatus::Filled) return std::nullopt;
        XXH3_64bits_update(state, block, want);
        at += want;
    }
    return XXH3_64bits_digest(state);
}

}  // namespace

std::optional<uint64_t> ContentDigest::valueRereading(int fd, std::span<const size_t> reread) const noexcept {
    if (failed_) return std::nullopt;
    std::vector<uint64_t> all;
    std::unique_ptr<uint8_t[]> block;
    try {
        all = stretches_;
        if (inStretch_ > 0 || total_ == 0) all.push_back(XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_)));
        block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    } catch (...) {
        return std::nullopt;
    }
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    if (!state) return std::nullopt;
    for (const size_t index : reread) {
        // A stretch never fed is not this digest's to mend.
        if (index >= all.size()) return std::nullopt;
        const std::optional<uint64_t> again = stretchDigestOf(fd, index, total_, block.get(), state.get());
        if (!again) return std::nullopt;
        all[index] = *again;
    }
    const uint64_t value = digestOfStretches(std::move(all), total_);
    if (value == 0) return std::nullopt;
    return value;
}

std::optional<uint64_t> digestOfOpenFile(int fd, unsigned threads) noexcept {
    if (fd < 0) return std::nullopt;
    if (auto* hook = gOnDigestPass.load(std::memory_order_acquire)) hook();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
    // The size a look gives is where the stretches are cut; a file that
    // turns out longer or shorter as it is read is no answer.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const size_t count = size == 0 ? 1 : static_cast<size_t>((size + kDigestStretchBytes - 1) / kDigestStretchBytes);
    std::vector<uint64_t> stretches;
    try {
        stretches.assign(count, 0);
    } catch (...) {
        return std::nullopt;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() noexcept {
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlock]);
        XXH3_state_t* state = XXH3_createState();
        if (!block || state == nullptr) {
            failed = true;
            XXH3_freeState(state);
            return;
        }
        for (size_t i = next++; i < count && !failed.load(std::memory_order_relaxed); i = next++) {
            const std::optional<uint64_t> digest = stretchDigestOf(fd, i, size, block.get(), state);
            if (!digest) {
                failed = true;
                break;
            }
            stretches[i] = *digest;
        }
        XXH3_freeState(state);
    };
    const unsigned wanted = threads == 0 ? hardwareThreads() : threads;
    const size_t extra = std::min<size_t>(std::max(wanted, 1u), count) - 1;
    std::vector<std::thread> pool;
    try {
        pool.reserve(extra);
        for (size_t t = 0; t < extra; ++t) pool.emplace_back(work);
    } catch (...) {
        // Fewer threads only take longer.
    }
    work();
    for (std::thread& t : pool) t.join();
    if (failed.load()) return std::nullopt;
    // Nothing past the end either.
    uint8_t past = 0;
    if (readAt(fd, &past, 1, size).status != ReadStatus::EndOfFile) return std::nullopt;
    const uint64_t value = digestOfStretches(std::move(stretches), size);
    if (value == 0) return std::nullopt;
    return value;
}

FileStamp writtenRecordOf(int fd, const std::optional<uint64_t>& digest) noexcept {
    FileStamp stamp = fileStampOf(fd);
    if (stamp.exists && digest) {
        stamp.contentDigest = *digest;
        stamp.contentKnown = true;
    }
    return stamp;
}

FileStamp recordWithContent(const std::string& path) noexcept {
    const int fd = openToLook(path, true);
    if (fd < 0) return queryFileStamp(path);
    const FileGuard guard(fd);
    FileStamp before = fileStampOf(fd);
    const std::optional<uint64_t> digest = digestOfOpenFile(fd);
    const FileStamp after = fileStampOf(fd);
    if (!before.exists || !after.exists || anythingMoved(before, after) || !digest) return after;
    before.contentDigest = *digest;
    before.contentKnown = true;
    return before;
}

FileStamp decidingLookAt(const std::string& path) noexcept {
    const int fd = openToLook(path, true);
    if (fd < 0) return queryFileStamp(path);
    const FileGuard guard(fd);
    return fileStampOf(fd);
}

bool anythingMoved(const FileStamp& recorded, const FileStamp& now) noexcept {
    if (recorded.exists != now.exists) return true;
    if (!recorded.exists) return false;
    const bool inodeSays = !recorded.inodeUnsteady && !now.inodeUnsteady;
    const bool changeSays =
        !recorded.changeUnsteady && !now.changeUnsteady && !(recorded.changeIsNow && now.changeIsNow);
    return recorded.device != now.device || (inodeSays && recorded.inode != now.inode) ||
           recorded.size != now.size || recorded.modifiedNs != now.modifiedNs ||
           (changeSays && (recorded.changedSeconds != now.changedSeconds ||
                           recorded.changedNanoseconds != now.changedNanoseconds)) ||
           recorded.mode != now.mode || recorded.owner != now.owner || recorded.group != now.group ||
           recorded.links != now.links ||
           (recorded.attributesRead && now.attributesRead && recorded.attributesDigest != now.attributesDigest);
}

ContentCheck checkAgainst(const FileStamp& recorded, const std::string& path, bool followLinks) noexcept {
    ContentCheck check;
    const int fd = openToLook(path, followLinks);
    const FileGuard guard(fd);
    check.now = fd >= 0 ? fileStampOf(fd) : queryFileStamp(path, followLinks);
    if (!recorded.exists || !check.now.exists) {
        check.unchanged = !recorded.exists && !check.now.exists;
        return check;
    }
    if (!anythingMoved(recorded, check.now)) {
        check.now.contentDigest = recorded.contentDigest;
        check.now.contentKnown = recorded.contentKnown;
        check.unchanged = true;
        return check;
    }
    // Where the change time alone moved and reads as "now" on the file
    // system's own clock, it is a server's reading of its clock, no
    // change: nothing else moved, and nothing is read.
    if (fd >= 0 && onlyChangeTimeMoved(recorded, check.now)) {
        FileStamp look;
        if (changeReadsAsNowThere(fd, parentPath(path), look) && onlyChangeTimeMoved(recorded, look)) {
            check.now = look;
            check.now.changeIsNow = true;
            check.now.contentDigest = recorded.contentDigest;
            check.now.contentKnown = recorded.contentKnown;
            check.unchanged = true;
            return check;
        }
    }
    if (!recorded.contentKnown || fd < 0) {
        check.unchanged = sameUnchanged(recorded, check.now);
        return check;
    }
    if (auto* hook = gOnRead.load(std::memory_order_acquire)) hook(path);
    check.read = true;
    const std::optional<uint64_t> digest = digestOfOpenFile(fd);
    const FileStamp after = fileStampOf(fd);
    // Bytes that moved while read are no answer: taken as a change.
    if (!digest || !after.exists || anythingMoved(check.now, after)) {
        check.now = after;
        return check;
    }
    check.now.contentDigest = *digest;
    check.now.contentKnown = true;
    check.unchanged = *digest == recorded.contentDigest;
    return check;
}

void setContentReadForTesting(void (*hook)(const std::string& path)) noexcept {
    gOnRead.store(hook, std::memory_order_release);
}

void setDigestPassForTesting(void (*hook)()) noexcept { gOnDigestPass.store(hook, std::memory_order_release); }

}  // namespace vt6::platform
