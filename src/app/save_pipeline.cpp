#include "app/save_pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

#include "format/bytes.hpp"
#include "format/checksum.hpp"
#include "format/framing.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"

namespace vt6::maker {

namespace {

constexpr uint64_t kCacheWindowBytes = uint64_t{64} << 20;
std::atomic<uint64_t> gCacheWindow{kCacheWindowBytes};
std::atomic<AvailableMemorySource> gAvailableMemory{nullptr};

} // namespace

fmt::ByteView floatBytesOf(const fmt::SampleAudio& audio) {
    return fmt::ByteView(reinterpret_cast<const uint8_t*>(audio.samples.data()), audio.samples.size() * sizeof(float));
}

namespace {

// The framing of the AUDI chunk of `uid` made of `head` and a body of
// `bodyBytes`: its header, and its trailer holding `crc32c` with the
// padding after it.
struct ChunkFraming {
    std::array<uint8_t, fmt::kChunkHeaderBytes> header;
    uint8_t tail[fmt::kChunkTrailerBytes + fmt::kChunkAlignment] = {};
    size_t tailBytes = 0;
};

ChunkFraming framingOf(uint64_t uid, const PayloadHead& head, uint64_t bodyBytes, uint32_t crc32c) {
    ChunkFraming f;
    const uint64_t length = head.size() + bodyBytes;
    f.header = fmt::encodeChunkHeader(fmt::ChunkHeader{fmt::kTagAUDI, fmt::kChunkCritical, length, uid});
    fmt::storeLe32(f.tail, crc32c);
    const uint64_t unpadded = fmt::kChunkFramingBytes + length;
    const uint64_t padded = (unpadded + fmt::kChunkAlignment - 1) / fmt::kChunkAlignment * fmt::kChunkAlignment;
    f.tailBytes = fmt::kChunkTrailerBytes + static_cast<size_t>(padded - unpadded);
    return f;
}

// Reads `n` bytes of the file open as `fd` from `at` a block at a time into
// `block`, handing each to `use` (its bytes, and where it starts among the
// `n`). False where a read fails or falls short, or `use` refuses a block.
template <class Use>
bool readInBlocks(int fd, uint64_t at, size_t n, std::span<uint8_t> block, int* readError, Use&& use) {
    for (size_t done = 0; done < n;) {
        const size_t step = std::min(n - done, block.size());
        const platform::ReadOutcome read = platform::readAt(fd, block.data(), step, at + done);
        if (read.status != platform::ReadStatus::Filled) {
            if (readError != nullptr && read.status == platform::ReadStatus::Error) *readError = read.error;
            return false;
        }
        if (!use(fmt::ByteView(block.data(), step), done)) return false;
        done += step;
    }
    return true;
}

// The block a thread reads chunks back through: 256 KiB, small enough to
// stay in the processor's own cache between the read that fills it and the
// pass that checks it, and the thread's own for its life (memory the
// system hands out new costs a fault per page).
std::span<uint8_t> readBackBlock() {
    constexpr size_t kBlockBytes = size_t{256} << 10;
    thread_local const std::unique_ptr<uint8_t[]> block(new uint8_t[kBlockBytes]);
    return std::span<uint8_t>(block.get(), kBlockBytes);
}

// Reads a chunk laid out as `pieces` (header, head, body, trailer) end to
// end from `offset`, a block at a time: one read per block, not one per
// piece, and hands each piece's part of each block to `use` (the piece's
// number, the bytes, where they start in the piece), in file order. False
// where a read fails or falls short, or `use` refuses.
template <class Use>
bool readPieces(int fd, uint64_t offset, std::span<const fmt::ByteView> pieces, int* readError, Use&& use) {
    uint64_t total = 0;
    for (const fmt::ByteView& piece : pieces) total += piece.size();
    size_t piece = 0;
    size_t inPiece = 0;
    return readInBlocks(fd, offset, static_cast<size_t>(total), readBackBlock(), readError,
                        [&](fmt::ByteView got, size_t) {
        for (size_t at = 0; at < got.size();) {
            while (inPiece == pieces[piece].size()) {
                ++piece;
                inPiece = 0;
            }
            const size_t n = std::min(got.size() - at, pieces[piece].size() - inPiece);
            if (!use(piece, got.subspan(at, n), inPiece)) return false;
            at += n;
            inPiece += n;
        }
        return true;
    });
}

enum Piece : size_t { kHeader, kHead, kBody, kTrailer };

// The pieces of the chunk made of `f`, `head` and `body`, in file order.
std::array<fmt::ByteView, 4> piecesOf(const ChunkFraming& f, const PayloadHead& head, fmt::ByteView body) {
    return {fmt::ByteView(f.header.data(), f.header.size()), fmt::ByteView(head.data(), head.size()), body,
            fmt::ByteView(f.tail, f.tailBytes)};
}

bool sameBytes(fmt::ByteView got, fmt::ByteView expected, size_t from) {
    return std::memcmp(got.data(), expected.data() + from, got.size()) == 0;
}

} // namespace

bool audioChunkReadsBack(int fd, uint64_t offset, uint64_t uid, const PayloadHead& head, fmt::ByteView body,
                         const fmt::ChunkDigests& checks, bool checksFromTheseBytes, int* readError) {
    const ChunkFraming f = framingOf(uid, head, body.size(), checks.crc32c);
    const auto pieces = piecesOf(f, head, body);
    if (!readPieces(fd, offset, pieces, readError,
                    [&](size_t piece, fmt::ByteView got, size_t from) { return sameBytes(got, pieces[piece], from); })) {
        return false;
    }
    if (checksFromTheseBytes) return true;
    const fmt::ChunkDigests computed =
        fmt::chunkDigests(fmt::kTagAUDI, fmt::kChunkCritical, uid, fmt::ByteView(head.data(), head.size()), body);
    return computed.crc32c == checks.crc32c && computed.hash == checks.hash;
}

ChunkReadBack audioChunkReadsBackByCrc(int fd, uint64_t offset, uint64_t uid, const PayloadHead& head,
                                       fmt::ByteView body, uint32_t crc32c, int* readError) {
    const ChunkFraming f = framingOf(uid, head, body.size(), crc32c);
    const auto pieces = piecesOf(f, head, body);
    // The framing as made, the body by the CRC of header, head and body.
    fmt::Crc32cAccumulator crc;
    if (!readPieces(fd, offset, pieces, readError, [&](size_t piece, fmt::ByteView got, size_t from) {
            if (piece != kTrailer) fmt::crc32cUpdate(crc, got);
            return piece == kBody || sameBytes(got, pieces[piece], from);
        })) {
        return ChunkReadBack::differs;
    }
    if (fmt::crc32cFinish(crc) == crc32c) return ChunkReadBack::matches;
    // Not the stored bytes: the ones that were written, read from a damaged
    // chunk, or a write that went wrong.
    const uint64_t bodyAt = offset + pieces[kHeader].size() + pieces[kHead].size();
    return readInBlocks(fd, bodyAt, body.size(), readBackBlock(), readError,
                        [&](fmt::ByteView got, size_t from) { return sameBytes(got, body, from); })
               ? ChunkReadBack::damagedSource
               : ChunkReadBack::differs;
}

namespace {

// The save's code for a payload that could not be made: a refused head is
// a build failure, anything else audio that cannot be read.
int codeOf(fmt::ErrorCode error) { return error == fmt::ErrorCode::PayloadHeadInvalid ? kSaveBuildFailed : kSaveAudioUnreadable; }

// One payload at a time, as a batch of one.
PayloadPipeline::MakeBatch oneAtATime(PayloadPipeline::Make make) {
    return [make = std::move(make)](std::span<const size_t> indices) {
        std::vector<PayloadPipeline::MadeOrError> made;
        made.reserve(indices.size());
        for (const size_t i : indices) made.push_back(make(i));
        return made;
    };
}

} // namespace

PayloadPipeline::PayloadPipeline(std::span<const uint64_t> lengths, unsigned workers, uint64_t budget, Make make,
                                 ReadBack readBack)
    : PayloadPipeline(lengths, workers, budget, oneAtATime(std::move(make)), std::move(readBack), 1) {}

PayloadPipeline::PayloadPipeline(std::span<const uint64_t> lengths, unsigned workers, uint64_t budget, MakeBatch make,
                                 ReadBack readBack)
    : PayloadPipeline(lengths, workers, budget, std::move(make), std::move(readBack), kBatchCount) {}

PayloadPipeline::PayloadPipeline(std::span<const uint64_t> lengths, unsigned workers, uint64_t budget, MakeBatch make,
                                 ReadBack readBack, size_t batchCount)
    : lengths_(lengths), budget_(budget), make_(std::move(make)), batchCount_(std::max<size_t>(batchCount, 1)),
      readBack_(std::move(readBack)), slots_(lengths.size()) {
    for (unsigned t = 0; t < std::max(workers, 1u); ++t) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

PayloadPipeline::~PayloadPipeline() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    workersWait_.notify_all();
    for (std::thread& t : threads_) t.join();
}

fmt::Result<fmt::PayloadPieces> PayloadPipeline::take(size_t index, int& code) {
    if (threads_.empty()) {
        // No thread could be started: this one makes the payload itself.
        return makeHere(index, code);
    }
    std::unique_lock<std::mutex> hold(lock_);
    Slot& slot = slots_[index];
    waitingFor_ = index;
    writerWait_.wait(hold, [&] { return slot.done; });
    waitingFor_ = SIZE_MAX;
    if (slot.error) {
        code = slot.code;
        return *slot.error;
    }
    return pieces(*slot.made);
}

void PayloadPipeline::written(size_t index, uint64_t offset) {
    if (threads_.empty()) {
        if (own_ && !readBack_(index, offset, *own_)) readBackFailed_ = true;
        own_.reset();
        ++readBackCount_;
        const std::lock_guard<std::mutex> hold(lock_);
        lastWritten_ = offset;
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        slots_[index].offset = offset;
        toReadBack_.push_back(index);
        unread_.insert(offset);
        lastWritten_ = offset;
    }
    workersWait_.notify_one();
}

uint64_t PayloadPipeline::readBackBelow() {
    const std::lock_guard<std::mutex> hold(lock_);
    return unread_.empty() ? lastWritten_ : std::min(*unread_.begin(), lastWritten_);
}

bool PayloadPipeline::allReadBack() {
    std::unique_lock<std::mutex> hold(lock_);
    writerWait_.wait(hold, [&] { return readBackCount_ == lengths_.size(); });
    return !readBackFailed_ && readBackCount_ == lengths_.size();
}

fmt::PayloadPieces PayloadPipeline::pieces(const Made& m) {
    return fmt::PayloadPieces{fmt::ByteView(m.head.data(), m.head.size()),
                              fmt::ByteView(reinterpret_cast<const uint8_t*>(m.audio.samples.data()),
                                            m.audio.samples.size() * sizeof(float)),
                              m.checks};
}

fmt::Result<fmt::PayloadPieces> PayloadPipeline::makeHere(size_t index, int& code) {
    own_.reset();
    std::vector<MadeOrError> batch = make_(std::span<const size_t>(&index, 1));
    if (batch.size() != 1) return fmt::fail(fmt::ErrorCode::ModelInvalid, "a payload could not be built");
    MadeOrError& made = batch.front();
    if (!made.ok()) {
        code = codeOf(made.code());
        return made.takeError();
    }
    own_ = std::move(made).value();
    return pieces(*own_);
}

uint64_t PayloadPipeline::nextBatchBytes() const {
    uint64_t bytes = 0;
    for (size_t i = next_, count = 0; i < lengths_.size() && count < batchCount_; ++i, ++count) {
        if (count > 0 && bytes + lengths_[i] > kBatchBytes) break;
        bytes += lengths_[i];
    }
    return bytes;
}

bool PayloadPipeline::mayTakeNext() const {
    // A whole batch or none: a worker let in for one payload at a time sums
    // each alone, which is slower than the writer it feeds. With nothing
    // held, one goes whatever the budget. (The writer never waits long for
    // room: whatever is held is written, or is being made or read back.)
    return next_ < lengths_.size() && (held_ == 0 || held_ + nextBatchBytes() <= budget_);
}

void PayloadPipeline::run() noexcept {
    std::vector<size_t> batch;
    batch.reserve(batchCount_);
    for (;;) {
        size_t index = 0;
        bool readBack = false;
        batch.clear();
        {
            std::unique_lock<std::mutex> hold(lock_);
            workersWait_.wait(hold, [&] { return stop_ || !toReadBack_.empty() || mayTakeNext() || allSettled(); });
            if (stop_) return;
            if (!toReadBack_.empty()) {
                index = toReadBack_.front();
                toReadBack_.pop_front();
                readBack = true;
            } else if (mayTakeNext()) {
                // The next ones in order, while they fit the batch and the
                // budget: the first whatever its size.
                uint64_t bytes = 0;
                do {
                    batch.push_back(next_);
                    bytes += lengths_[next_];
                    held_ += lengths_[next_];
                    ++next_;
                } while (batch.size() < batchCount_ && next_ < lengths_.size() &&
                         bytes + lengths_[next_] <= kBatchBytes && held_ + lengths_[next_] <= budget_);
            } else {
                return;  // all settled
            }
        }
        if (readBack) {
            readBackOne(index);
        } else {
            makeBatch(batch);
        }
    }
}

void PayloadPipeline::makeBatch(std::span<const size_t> indices) noexcept {
    std::vector<MadeOrError> made;
    std::optional<fmt::ErrorInfo> thrown;
    try {
        made = make_(indices);
        if (made.size() != indices.size()) {
            thrown = fmt::ErrorInfo{fmt::ErrorCode::ModelInvalid, "a payload could not be built"};
        }
    } catch (const std::bad_alloc&) {
        thrown = fmt::ErrorInfo{fmt::ErrorCode::AllocationFailed, "not enough memory to build the save"};
    } catch (...) {
        thrown = fmt::ErrorInfo{fmt::ErrorCode::ModelInvalid, "a payload could not be built"};
    }
    bool wake = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        for (size_t k = 0; k < indices.size(); ++k) {
            const size_t index = indices[k];
            Slot& slot = slots_[index];
            if (thrown) {
                slot.code = kSaveBuildFailed;
                slot.error = *thrown;
            } else if (made[k].ok()) {
                slot.made = std::move(made[k]).value();
            } else {
                slot.code = codeOf(made[k].code());
                slot.error = made[k].takeError();
            }
            if (slot.error) {
                // The writer stops at this one: nothing to read back.
                held_ -= lengths_[index];
                ++settled_;
            }
            slot.done = true;
            wake = wake || waitingFor_ == index;
        }
    }
    if (wake) writerWait_.notify_all();
}

// The writer is done with the payload's bytes: they are the pool's again.
void PayloadPipeline::readBackOne(size_t index) noexcept {
    bool matched = false;
    try {
        matched = readBack_(index, slots_[index].offset, *slots_[index].made);
    } catch (...) {
        matched = false;
    }
    std::unique_ptr<Made> gone;
    bool last = false;
    bool writerDone = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        gone = std::move(slots_[index].made);
        held_ -= lengths_[index];
        ++readBackCount_;
        ++settled_;
        unread_.erase(slots_[index].offset);
        if (!matched) readBackFailed_ = true;
        last = allSettled();
        writerDone = readBackCount_ == lengths_.size();
    }
    // Only whom it concerns: a wake-up for nothing costs a switch of
    // threads, thousands of them in a large save. The budget freed lets one
    // worker make more; the last one lets every worker go; only the last
    // read-back ends the writer's wait in allReadBack.
    if (last) {
        workersWait_.notify_all();
    } else {
        workersWait_.notify_one();
    }
    if (writerDone) writerWait_.notify_all();
    gone.reset();  // freed outside the lock
}

ChunkReadBack chunkReadsBack(int fd, uint64_t offset, const PayloadPipeline::Made& made, int* readError) {
    const auto readsBack = [&] {
        if (made.checkedByReadBack) {
            return audioChunkReadsBackByCrc(fd, offset, made.uid, made.head, floatBytesOf(made.audio),
                                            made.checks.crc32c, readError);
        }
        return audioChunkReadsBack(fd, offset, made.uid, made.head, floatBytesOf(made.audio), made.checks,
                                   made.hashed, readError)
                   ? ChunkReadBack::matches
                   : ChunkReadBack::differs;
    };
    const ChunkReadBack first = readsBack();
    if (first != ChunkReadBack::differs) return first;
    if (readError != nullptr && *readError != 0) return first;
    // A FUSE client's cache of a file being written can hand a reader zeros
    // for bytes its server holds (a page dropped and read again while a
    // write was on its way, then kept: the file's time and size tell the
    // client nothing changed): the file system's own bytes decide. The
    // whole file is let go of, as the system drops only pages it holds
    // whole in the range, and the chunk's first and last pages (larger
    // ones, too) are shared with its neighbours.
    platform::forgetCachedFile(fd);
    return readsBack();
}

uint64_t payloadBudget(std::span<const uint64_t> lengths, unsigned workers) {
    uint64_t largest = 0;
    for (const uint64_t n : lengths) largest = std::max(largest, n);
    // A whole batch of the largest, within the batch's bytes.
    const uint64_t batch = std::min(PayloadPipeline::kBatchBytes, PayloadPipeline::kBatchCount * largest);
    return std::max(largest, 2 * batch) * std::max(workers, 1u);
}

uint64_t saveCacheWindow() noexcept { return gCacheWindow.load(); }

void setSaveCacheWindowForTesting(uint64_t bytes) noexcept {
    gCacheWindow = bytes == 0 ? kCacheWindowBytes : bytes;
}

bool newFileStaysCached(uint64_t fileBytes, std::optional<uint64_t> available) {
    return !available || fileBytes <= *available / 2;
}

void setAvailableMemoryForTesting(AvailableMemorySource source) noexcept { gAvailableMemory = source; }

namespace {

std::optional<uint64_t> availableMemory() {
    const AvailableMemorySource source = gAvailableMemory.load();
    return source != nullptr ? source() : platform::availableMemoryBytes();
}

} // namespace

CacheSettler::CacheSettler(platform::UnnamedFile& file, uint64_t window, uint64_t fileBytes)
    : file_(file), window_(std::max<uint64_t>(window, 1)), keepWritten_(newFileStaysCached(fileBytes, availableMemory())) {}

void CacheSettler::reached(uint64_t done) {
    if (failed_ || done < settled_ + 3 * window_) return;
    const uint64_t upTo = done - 2 * window_;
    // A write error of these bytes is told here and only here.
    failed_ = !file_.settleWritten(settled_, upTo - settled_).ok();
    // From the start each time, as for the replaced file: a page that
    // straddles the last step's end, or was still on its way to the
    // system's lists then, goes now.
    if (!failed_ && !keepWritten_) file_.letGoOfWritten(0, upTo);
    settled_ = upTo;
}

void CacheSettler::writerAt(uint64_t offset) {
    if (failed_ || offset + window_ <= replacedLetGo_) return;
    const uint64_t upTo = offset + 2 * window_;
    // From the start each time: the system drops only what the range holds
    // whole, and its pages may be larger than a step; asking again for pages
    // already gone costs next to nothing.
    file_.letGoOfReplaced(0, upTo);
    replacedLetGo_ = upTo;
}

fmt::Result<fmt::PayloadPieces> takeUnlessUnsettled(PayloadPipeline& pipeline, const CacheSettler& settler,
                                                    size_t index, int& code) {
    if (settler.failed()) return fmt::fail(fmt::ErrorCode::WriteIo, "cannot write the new file to storage");
    return pipeline.take(index, code);
}

} // namespace vt6::maker
