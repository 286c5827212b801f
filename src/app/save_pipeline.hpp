#pragma once
// What runs beside a save's one write: the payloads made on a pool ahead of
// the writer and each chunk read back from the file behind it, and the
// system's cache kept in step with what was read back. Plain C++ on the
// worker thread, apart from the job's steps so each can be tested alone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "app/save_model.hpp"
#include "format/writer.hpp"
#include "platform/unnamed_file.hpp"

namespace vt6::maker {

// The floats of `audio` as the bytes a payload's body holds.
fmt::ByteView floatBytesOf(const fmt::SampleAudio& audio);

// The read-back of one AUDI chunk a save wrote: reads the chunk at `offset`
// of the file open as `fd` and compares every byte of it (header, the
// 64-byte head, the body, the trailer holding `checks.crc32c`, the padding)
// with the chunk of `uid` made of `head` and `body`. When `checks` were not
// computed from these bytes (a stored chunk's, taken over), they are
// computed now and must agree. True when the file holds that chunk.
// `readError` (when given) takes the errno of a read that failed.
bool audioChunkReadsBack(int fd, uint64_t offset, uint64_t uid, const PayloadHead& head, fmt::ByteView body,
                         const fmt::ChunkDigests& checks, bool checksFromTheseBytes, int* readError = nullptr);

// What a chunk read back by its CRC shows.
enum class ChunkReadBack {
    matches,        // the file holds the chunk as made
    differs,        // the file holds other bytes, or could not be read
    damagedSource,  // the file holds the bytes made, and they are not the ones their CRC was computed from
};

// The read-back of an AUDI chunk whose body was read from a stored chunk
// with no CRC computed (StoredRead::checkedByReadBack) and written
// unchanged: its header, head and trailer compared byte for byte as in
// audioChunkReadsBack, its body by the CRC-32C of header, head and body as
// the file holds them, which must be `crc32c`, the stored chunk's. A body
// that fails it is compared with `body`: the same bytes were read from a
// damaged stored chunk; others were written wrong.
ChunkReadBack audioChunkReadsBackByCrc(int fd, uint64_t offset, uint64_t uid, const PayloadHead& head,
                                       fmt::ByteView body, uint32_t crc32c, int* readError = nullptr);

// The payloads of a save, built ahead of the writer on a pool and read back
// behind it: a worker takes the next sample while the payloads out (being
// made, made, or written and not yet read back) stay within `budget` bytes,
// reads its audio, makes the head and the chunk's checks; the writer takes
// them in order; once the writer has put a payload's chunk in the file, the
// next free worker reads the chunk back from the file and compares it with
// what was made, and only then lets it go. A worker reads back what is
// written before it makes more, and never waits for the writer. The one the
// writer waits for is always made, whatever the budget.
class PayloadPipeline {
public:
    struct Made {
        uint64_t uid = 0;
        fmt::SampleAudio audio;
        PayloadHead head{};
        fmt::ChunkDigests checks;
        bool hashed = false;  // the checks were computed from these very bytes
        // The body was read from the stored chunk the checks are of, with no
        // CRC computed: its read-back checks it (audioChunkReadsBackByCrc).
        bool checkedByReadBack = false;
    };
    using Make = std::function<fmt::Result<std::unique_ptr<Made>>(size_t index)>;
    // Makes the payloads of consecutive `indices` together (what one alone
    // would wait on, such as an in-order sum, runs side by side), one result
    // each, in order.
    using MadeOrError = fmt::Result<std::unique_ptr<Made>>;
    using MakeBatch = std::function<std::vector<MadeOrError>(std::span<const size_t> indices)>;
    // Reads payload `index`'s chunk back from the file at `offset` and
    // compares it with `made`: true when the file holds it as made. `made`
    // is let go of after: its floats may be taken for another payload.
    using ReadBack = std::function<bool(size_t index, uint64_t offset, Made& made)>;

    // `lengths` must outlive the pipeline. With no thread to be had, the
    // writer's own thread makes and reads back each payload.
    PayloadPipeline(std::span<const uint64_t> lengths, unsigned workers, uint64_t budget, Make make, ReadBack readBack);
    // Each worker takes up to kBatchCount payloads at a time, within
    // kBatchBytes together (one at the least) and the budget.
    PayloadPipeline(std::span<const uint64_t> lengths, unsigned workers, uint64_t budget, MakeBatch make,
                    ReadBack readBack);
    static constexpr size_t kBatchCount = 4;
    static constexpr uint64_t kBatchBytes = uint64_t{4} << 20;
    ~PayloadPipeline();
    PayloadPipeline(const PayloadPipeline&) = delete;
    PayloadPipeline& operator=(const PayloadPipeline&) = delete;

    // The payload of `index`, waiting for it; on failure `code` takes the
    // save's code (4 audio unreadable, 5 otherwise). A chunk that read back
    // wrong fails the job once the writer is through (allReadBack).
    fmt::Result<fmt::PayloadPieces> take(size_t index, int& code);

    // The writer has put payload `index`'s chunk in the file at `offset`
    // and no longer uses its bytes.
    void written(size_t index, uint64_t offset);

    // Every byte of the file before this offset is written and, where it
    // belongs to a payload, read back.
    uint64_t readBackBelow();

    // Once the writer wrote every payload: waits until each was read back.
    // True when every one matched.
    bool allReadBack();

private:
    struct Slot {
        bool done = false;
        uint64_t offset = 0;
        std::unique_ptr<Made> made;
        std::optional<fmt::ErrorInfo> error;
        int code = kSaveOk;
    };

    PayloadPipeline(std::span<const uint64_t> lengths, unsigned workers, uint64_t budget, MakeBatch make,
                    ReadBack readBack, size_t batchCount);
    static fmt::PayloadPieces pieces(const Made& m);
    fmt::Result<fmt::PayloadPieces> makeHere(size_t index, int& code);
    // Another to make, and nothing held or it fits the budget.
    bool mayTakeNext() const;
    // Bytes of the batch a worker would take from next_.
    uint64_t nextBatchBytes() const;
    // Every payload read back, or the writer stops at one that failed.
    bool allSettled() const { return settled_ == lengths_.size(); }
    void run() noexcept;
    void makeBatch(std::span<const size_t> indices) noexcept;
    void readBackOne(size_t index) noexcept;

    const std::span<const uint64_t> lengths_;
    const uint64_t budget_;
    const MakeBatch make_;
    const size_t batchCount_;
    const ReadBack readBack_;
    std::mutex lock_;
    std::condition_variable workersWait_;
    std::condition_variable writerWait_;
    std::vector<Slot> slots_;
    size_t next_ = 0;                // the next index a worker takes
    uint64_t held_ = 0;              // bytes of the payloads taken by workers and not yet read back
    std::deque<size_t> toReadBack_;  // written, and not yet taken to be read back
    size_t readBackCount_ = 0;       // payloads read back (or found wrong)
    std::set<uint64_t> unread_;      // offsets of the chunks written and not yet read back
    uint64_t lastWritten_ = 0;       // offset of the chunk written last
    size_t settled_ = 0;             // payloads read back, or that failed to be made
    bool readBackFailed_ = false;    // a chunk read back differs from what was made
    size_t waitingFor_ = SIZE_MAX;   // the index the writer waits for
    bool stop_ = false;
    std::unique_ptr<Made> own_;
    std::vector<std::thread> threads_;
};

// Whether the chunk of `made` is in the file open as `fd` at `offset`, byte
// for byte (audioChunkReadsBack), or by its CRC where its body was read
// unchecked (audioChunkReadsBackByCrc).
ChunkReadBack chunkReadsBack(int fd, uint64_t offset, const PayloadPipeline::Made& made, int* readError = nullptr);

// Bytes of payloads a save holds ahead of its writer: one of the largest per
// worker, and never less than two whole batches of the largest per worker
// (PayloadPipeline::kBatchCount of them, within kBatchBytes), so that small
// payloads pass in batches instead of one hand-over each, and a worker makes
// its next batch while its last is written. A few samples per processor:
// no more memory for a library of many small ones.
uint64_t payloadBudget(std::span<const uint64_t> lengths, unsigned workers);

// The step of CacheSettler: how far behind the read-back a save waits for
// its bytes to reach storage, and ahead of the writer lets go of the file it
// replaces (64 MiB unless a test set another).
uint64_t saveCacheWindow() noexcept;

// Test seam: the window of saveCacheWindow; 0 restores the default.
void setSaveCacheWindowForTesting(uint64_t bytes) noexcept;

// Whether a new file of `fileBytes` stays in the system's cache once
// written, for whoever reads it next (the plug-in loading the library, a
// reopen): when it fits in half of the memory `available` (unknown: it
// does). A file larger than that could not stay anyway, and would push out
// what the editor reads.
bool newFileStaysCached(uint64_t fileBytes, std::optional<uint64_t> available);

// Test seam: where a save reads the memory available for newFileStaysCached
// (platform::availableMemoryBytes when null).
using AvailableMemorySource = std::optional<uint64_t> (*)();
void setAvailableMemoryForTesting(AvailableMemorySource source) noexcept;

// Keeps a save's write in step with storage and with the system's memory,
// a window at a time. Behind the read-back: it waits for the new file's
// bytes to reach storage two windows behind where the read-back has
// reached, so that the write of gigabytes never holds more than a few
// windows of them unwritten (bytes that far behind were handed to the disk
// by the writer's write-back long before, so the wait for them is seldom
// felt); a write error of those bytes is told by that wait and by no later
// sync of the file, so it fails the save here. The bytes waited for stay in
// the cache unless the file cannot stay there anyway (newFileStaysCached).
// Ahead of the writer: the cached pages of the file the new one replaces,
// which nobody reads once it is replaced, are let go of up to two windows
// ahead of the writer, so the memory the new file's pages take comes from
// them instead of memory the system has long not used, which a virtual
// machine may first have to get back from its host; a file that another
// name or open descriptor still reads keeps them (letGoOfReplaced). (Should
// the save fail, the old file is read from storage next, as after a
// restart.)
class CacheSettler {
public:
    // `fileBytes`: about how large the new file will be.
    CacheSettler(platform::UnnamedFile& file, uint64_t window, uint64_t fileBytes);

    // Every byte before `done` is written and read back.
    void reached(uint64_t done);
    // The writer has put bytes up to about `offset` in the file.
    void writerAt(uint64_t offset);
    bool failed() const { return failed_; }
    // The new file's pages stay in the cache (newFileStaysCached).
    bool keepsWritten() const { return keepWritten_; }

private:
    platform::UnnamedFile& file_;
    const uint64_t window_;
    const bool keepWritten_;
    uint64_t settled_ = 0;
    uint64_t replacedLetGo_ = 0;
    bool failed_ = false;
};

// What the writer is given for payload `index`: nothing more once a wait for
// bytes already written failed (the file has a hole; the write stops there,
// as at a full disk), else the pipeline's payload.
fmt::Result<fmt::PayloadPieces> takeUnlessUnsettled(PayloadPipeline& pipeline, const CacheSettler& settler,
                                                    size_t index, int& code);

} // namespace vt6::maker
