#include "app/save_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/pcma_head.hpp"
#include "format/bytes.hpp"
#include "format/framing.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fuse.hpp"

namespace vt6::maker {
namespace {

// A payload of `length` bytes whose uid is its index.
std::unique_ptr<PayloadPipeline::Made> madeOf(size_t index, uint64_t length) {
    auto made = std::make_unique<PayloadPipeline::Made>();
    made->uid = index;
    made->audio.samples.assign(static_cast<size_t>((length - fmt::kPcmaHeadBytes) / sizeof(float)), 0.5f);
    made->hashed = true;
    return made;
}

// The chunks reach the file in order but may be read back in any: what is
// known written and read back stops at the first chunk still unread, however
// many after it were read back, and moves on once that one is.
TEST(PayloadPipeline, WhatIsReadBackStopsAtTheFirstChunkNotYetReadBack) {
    const std::vector<uint64_t> lengths(4, 1064);
    std::promise<void> releaseFirst;
    std::shared_future<void> firstReleased = releaseFirst.get_future().share();
    std::mutex lock;
    std::condition_variable changed;
    std::vector<size_t> readBack;
    const PayloadPipeline::Make make = [&](size_t i) -> fmt::Result<std::unique_ptr<PayloadPipeline::Made>> {
        return madeOf(i, lengths[i]);
    };
    const PayloadPipeline::ReadBack check = [&](size_t i, uint64_t offset, const PayloadPipeline::Made& made) {
        if (i == 0) firstReleased.wait();
        {
            const std::lock_guard<std::mutex> hold(lock);
            readBack.push_back(i);
        }
        changed.notify_all();
        return made.uid == i && offset == 4096 * (i + 1);
    };
    PayloadPipeline pipeline(lengths, 4, payloadBudget(lengths, 4), make, check);
    for (size_t i = 0; i < lengths.size(); ++i) {
        int code = kSaveOk;
        ASSERT_TRUE(pipeline.take(i, code).ok());
        pipeline.written(i, 4096 * (i + 1));
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return readBack.size() == 3; }));
        EXPECT_EQ(std::count(readBack.begin(), readBack.end(), 0u), 0);
    }
    EXPECT_EQ(pipeline.readBackBelow(), 4096u);
    releaseFirst.set_value();
    EXPECT_TRUE(pipeline.allReadBack());
    // Every chunk read back: up to where the last one starts.
    EXPECT_EQ(pipeline.readBackBelow(), 4096u * 4);
}

// One chunk that does not read back as made fails the whole write, whether
// the pool or (with no pool) the writer's own thread reads it back.
TEST(PayloadPipeline, OneChunkThatReadsBackWrongFailsTheWrite) {
    const std::vector<uint64_t> lengths(6, 2064);
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        const PayloadPipeline::Make make = [&](size_t i) -> fmt::Result<std::unique_ptr<PayloadPipeline::Made>> {
            return madeOf(i, lengths[i]);
        };
        const PayloadPipeline::ReadBack check = [](size_t i, uint64_t, const PayloadPipeline::Made&) { return i != 3; };
        PayloadPipeline pipeline(lengths, workers, payloadBudget(lengths, workers), make, check);
        for (size_t i = 0; i < lengths.size(); ++i) {
            int code = kSaveOk;
            ASSERT_TRUE(pipeline.take(i, code).ok());
            pipeline.written(i, 8192 * i);
        }
        EXPECT_FALSE(pipeline.allReadBack());
    }
}

// A payload that cannot be made stops the writer there with the save's
// code: audio that cannot be read is 4, a head refused 5.
TEST(PayloadPipeline, APayloadThatCannotBeMadeStopsTheWriterWithItsCode) {
    const std::vector<uint64_t> lengths(5, 1064);
    const struct {
        fmt::ErrorCode error;
        int code;
    } cases[] = {{fmt::ErrorCode::ModelInvalid, kSaveAudioUnreadable},
                 {fmt::ErrorCode::PayloadHeadInvalid, kSaveBuildFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const PayloadPipeline::Make make = [&](size_t i) -> fmt::Result<std::unique_ptr<PayloadPipeline::Made>> {
            if (i == 2) return fmt::fail(c.error, "refused");
            return madeOf(i, lengths[i]);
        };
        PayloadPipeline pipeline(lengths, 3, payloadBudget(lengths, 3), make,
                                 [](size_t, uint64_t, const PayloadPipeline::Made&) { return true; });
        int code = kSaveOk;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(pipeline.take(i, code).ok());
            pipeline.written(i, 4096 * i);
        }
        EXPECT_FALSE(pipeline.take(2, code).ok());
        EXPECT_EQ(code, c.code);
    }
}

TEST(PayloadPipeline, TheBudgetHoldsOneOfTheLargestPerWorkerAndAtLeastTwoBatchesEach) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    const struct {
        std::vector<uint64_t> lengths;
        unsigned workers;
        uint64_t budget;
    } cases[] = {
        {{10, 9 * kMiB, 5}, 4, 36 * kMiB},
        {{10, 3 * kMiB, 5}, 4, 32 * kMiB},
        {{10, 20, 30}, 4, 4 * 2 * 4 * 30},
        {{430000, 420000}, 2, 2 * 2 * 4 * 430000},
        {{kMiB, kMiB / 2}, 4, 4 * 2 * 4 * kMiB},
        {{}, 2, 0},
        {{9 * kMiB}, 0, 9 * kMiB},
        {{10, 12 * kMiB}, 2, 24 * kMiB},
    };
    for (const auto& c : cases) EXPECT_EQ(payloadBudget(c.lengths, c.workers), c.budget);
}

// Made together, payloads come in runs of consecutive indices of at most
// kBatchCount and kBatchBytes (one larger alone), within the budget; one of
// a run that cannot be made stops the writer there with its code, the ones
// ahead of it in the run written and read back as any.
TEST(PayloadPipeline, PayloadsMadeTogetherComeInOrderedRunsWithinTheirBoundsAndOneFailingStopsTheWriterThere) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    const struct {
        const char* name;
        std::vector<uint64_t> lengths;
        unsigned workers;
        size_t failing;  // SIZE_MAX: none
    } cases[] = {
        {"small ones", std::vector<uint64_t>(40, 1064), 2, SIZE_MAX},
        {"a mebibyte and a half each", std::vector<uint64_t>(12, 3 * kMiB / 2), 3, SIZE_MAX},
        {"mixed, one over a batch", {1064, 5 * kMiB, 1064, 1064, 2 * kMiB, 2 * kMiB, 1064, 1064, 1064}, 2, SIZE_MAX},
        {"the third of a run fails", std::vector<uint64_t>(16, 1064), 1, 2},
        {"a later one fails", std::vector<uint64_t>(16, 1064), 3, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::vector<std::vector<size_t>> runs;
        const PayloadPipeline::MakeBatch make = [&](std::span<const size_t> indices) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                runs.emplace_back(indices.begin(), indices.end());
            }
            std::vector<PayloadPipeline::MadeOrError> made;
            for (const size_t i : indices) {
                if (i == c.failing) {
                    made.push_back(fmt::fail(fmt::ErrorCode::ReadIo, "gone"));
                } else {
                    made.push_back(madeOf(i, c.lengths[i]));
                }
            }
            return made;
        };
        std::atomic<size_t> readBack{0};
        const PayloadPipeline::ReadBack check = [&](size_t i, uint64_t, const PayloadPipeline::Made& made) {
            ++readBack;
            return made.uid == i;
        };
        const uint64_t budget = payloadBudget(c.lengths, c.workers);
        {
            PayloadPipeline pipeline(c.lengths, c.workers, budget, make, check);
            size_t i = 0;
            for (; i < c.lengths.size(); ++i) {
                int code = kSaveOk;
                const auto pieces = pipeline.take(i, code);
                if (i == c.failing) {
                    ASSERT_FALSE(pieces.ok());
                    EXPECT_EQ(code, kSaveAudioUnreadable);
                    break;
                }
                ASSERT_TRUE(pieces.ok());
                EXPECT_EQ(pieces.value().body.size() + pieces.value().head.size(), c.lengths[i]);
                pipeline.written(i, 4096 * i);
            }
            if (c.failing == SIZE_MAX) {
                EXPECT_TRUE(pipeline.allReadBack());
                EXPECT_EQ(readBack.load(), c.lengths.size());
            }
        }
        std::vector<bool> seen(c.lengths.size(), false);
        const std::lock_guard<std::mutex> hold(lock);
        for (const std::vector<size_t>& run : runs) {
            ASSERT_FALSE(run.empty());
            EXPECT_LE(run.size(), PayloadPipeline::kBatchCount);
            uint64_t bytes = 0;
            for (size_t k = 0; k < run.size(); ++k) {
                if (k > 0) {
                    EXPECT_EQ(run[k], run[k - 1] + 1);
                }
                EXPECT_FALSE(seen[run[k]]) << run[k];
                seen[run[k]] = true;
                bytes += c.lengths[run[k]];
            }
            if (run.size() > 1) {
                EXPECT_LE(bytes, PayloadPipeline::kBatchBytes);
                EXPECT_LE(bytes, budget);
            }
        }
        if (c.failing == SIZE_MAX) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), std::ssize(seen));
        }
    }
}

// A worker waits for room for a whole batch rather than take the one
// payload the budget has room for: a batch of one has its sum of squares
// made alone, which is what makes the in-order sums slow. Here the writer is
// slow, so the pool is always at the budget; only the last ones, fewer than
// a batch, come in a shorter run.
TEST(PayloadPipeline, AWorkerTakesAWholeBatchOrWaitsForRoomForOne) {
    const std::vector<uint64_t> lengths(26, 1000);
    const uint64_t budget = 6000;  // room for one more payload far more often than for four
    std::mutex lock;
    std::vector<size_t> runs;
    const PayloadPipeline::MakeBatch make = [&](std::span<const size_t> indices) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            runs.push_back(indices.size());
        }
        std::vector<PayloadPipeline::MadeOrError> made;
        for (const size_t i : indices) made.push_back(madeOf(i, lengths[i]));
        return made;
    };
    const PayloadPipeline::ReadBack check = [](size_t, uint64_t, const PayloadPipeline::Made&) { return true; };
    {
        PayloadPipeline pipeline(lengths, 2, budget, make, check);
        for (size_t i = 0; i < lengths.size(); ++i) {
            int code = kSaveOk;
            ASSERT_TRUE(pipeline.take(i, code).ok());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pipeline.written(i, 2048 * i);
        }
        EXPECT_TRUE(pipeline.allReadBack());
    }
    const std::lock_guard<std::mutex> hold(lock);
    size_t made = 0;
    for (const size_t n : runs) {
        if (made + PayloadPipeline::kBatchCount <= lengths.size()) {
            EXPECT_EQ(n, PayloadPipeline::kBatchCount) << "the run from payload " << made;
        }
        made += n;
    }
    EXPECT_EQ(made, lengths.size());
}

// However fast the pool, the payloads made and not yet read back stay within
// the budget; a payload larger than the whole budget is made all the same
// when nothing else is held.
TEST(PayloadPipeline, PayloadsOutStayWithinTheBudgetAndOneLargerThanItIsStillMade) {
    const struct {
        std::vector<uint64_t> lengths;
        uint64_t budget;
        int mostOut;
    } cases[] = {
        {std::vector<uint64_t>(24, 1000), 2500, 2},
        {std::vector<uint64_t>(24, 1000), 1000, 1},
        {{1000, 9000, 1000, 1000}, 2500, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        std::atomic<int> out{0};
        std::atomic<int> most{0};
        const PayloadPipeline::Make make = [&](size_t i) -> fmt::Result<std::unique_ptr<PayloadPipeline::Made>> {
            const int now = ++out;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            return madeOf(i, c.lengths[i]);
        };
        const PayloadPipeline::ReadBack check = [&](size_t, uint64_t, const PayloadPipeline::Made&) {
            --out;
            return true;
        };
        PayloadPipeline pipeline(c.lengths, 4, c.budget, make, check);
        uint64_t offset = 0;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            int code = kSaveOk;
            ASSERT_TRUE(pipeline.take(i, code).ok());
            // A slow writer: the pool has all the time it wants to run ahead.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pipeline.written(i, offset);
            offset += c.lengths[i] + 64;
        }
        EXPECT_TRUE(pipeline.allReadBack());
        EXPECT_LE(most.load(), c.mostOut);
        EXPECT_GE(most.load(), 1);
    }
}

// A wait for written bytes that fails (their write-back failed: the file
// has a hole) is told once, no later wait is asked for, and the writer is
// given no further payload.
TEST(CacheSettler, AFailedWaitForWrittenBytesRefusesEveryLaterPayload) {
    test::TempDir dir;
    platform::UnnamedFile file;
    ASSERT_TRUE(file.create(dir.root().string(), "new.zem").ok());
    const std::vector<uint8_t> bytes(64 * 4096, 7);
    ASSERT_TRUE(file.writeAll(bytes).ok());

    const std::vector<uint64_t> lengths(3, 1064);
    const PayloadPipeline::Make make = [&](size_t i) -> fmt::Result<std::unique_ptr<PayloadPipeline::Made>> {
        return madeOf(i, lengths[i]);
    };
    PayloadPipeline pipeline(lengths, 2, payloadBudget(lengths, 2), make,
                             [](size_t, uint64_t, const PayloadPipeline::Made&) { return true; });
    CacheSettler settler(file, 4096, bytes.size());
    int code = kSaveOk;
    ASSERT_TRUE(takeUnlessUnsettled(pipeline, settler, 0, code).ok());
    pipeline.written(0, 0);
    {
        platform::ScopedWriteFault fault(platform::WriteFaultCall::SyncRange, 1, EIO);
        // Less than three windows read back: nothing to wait for yet.
        settler.reached(3 * 4096 - 1);
        EXPECT_FALSE(fault.fired());
        EXPECT_FALSE(settler.failed());
        settler.reached(5 * 4096);
        EXPECT_TRUE(fault.fired());
        EXPECT_TRUE(settler.failed());
    }
    {
        platform::ScopedWriteFault fault(platform::WriteFaultCall::SyncRange, 1, EIO);
        settler.reached(40 * 4096);
        EXPECT_FALSE(fault.fired());
        EXPECT_TRUE(settler.failed());
    }
    const auto refused = takeUnlessUnsettled(pipeline, settler, 1, code);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.code(), fmt::ErrorCode::WriteIo);
    EXPECT_EQ(code, kSaveOk);
}

// The new file stays in the cache for its next reader when it fits in half
// of the memory available; otherwise it could not stay anyway.
TEST(CacheSettler, TheNewFileStaysCachedWhenItFitsInHalfOfTheMemoryAvailable) {
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    const struct {
        uint64_t file;
        std::optional<uint64_t> available;
        bool stays;
    } cases[] = {
        {2 * kGiB, 20 * kGiB, true},  {2 * kGiB, 4 * kGiB, true}, {2 * kGiB + 1, 4 * kGiB, false},
        {2 * kGiB, 3 * kGiB, false},  {0, 0, true},               {5 * kGiB, std::nullopt, true},
    };
    for (const auto& c : cases) EXPECT_EQ(newFileStaysCached(c.file, c.available), c.stays) << c.file;
}


// The bytes a chunk of `made` makes in the file, as the writer puts them.
std::vector<uint8_t> chunkBytesOf(const PayloadPipeline::Made& made) {
    const fmt::ByteView body = floatBytesOf(made.audio);
    const uint64_t length = made.head.size() + body.size();
    const auto header = fmt::encodeChunkHeader(fmt::ChunkHeader{fmt::kTagAUDI, fmt::kChunkCritical, length, made.uid});
    const size_t unpadded = header.size() + length + fmt::kChunkTrailerBytes;
    std::vector<uint8_t> bytes((unpadded + fmt::kChunkAlignment - 1) / fmt::kChunkAlignment * fmt::kChunkAlignment, 0);
    uint8_t* at = bytes.data();
    std::memcpy(at, header.data(), header.size());
    at += header.size();
    std::memcpy(at, made.head.data(), made.head.size());
    at += made.head.size();
    std::memcpy(at, body.data(), body.size());
    fmt::storeLe32(at + body.size(), made.checks.crc32c);
    return bytes;
}

// A FUSE client keeps what it read of a file while the file's size and
// modification time stay as it saw them, so a page read while a write was
// still on its way to the server can hold zeros for bytes the server has.
// The read-back asks the file system once such a page differs, wherever
// the page sits: at the chunk's start, shared with the bytes before it, or
// at its end, shared with the bytes after it. Here the server's copy is
// put right behind the client's back, its time put back as it was.
// Both ways a chunk is read back: compared with the bytes made, and by its
// CRC where its body was read unchecked.
TEST(ChunkReadsBack, APageTheFuseClientKeptStaleIsReadAgainFromTheFileSystem) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    auto made = madeOf(7, fmt::kPcmaHeadBytes + 4 * 4100);
    made->checks.crc32c = 0x5a5a5a5a;
    auto byCrc = madeOf(7, fmt::kPcmaHeadBytes + 4 * 4100);
    byCrc->checks = fmt::chunkDigests(fmt::kTagAUDI, fmt::kChunkCritical, byCrc->uid,
                                      fmt::ByteView(byCrc->head.data(), byCrc->head.size()), floatBytesOf(byCrc->audio));
    byCrc->checkedByReadBack = true;
    constexpr uint64_t kOffset = 100;  // inside the file's first page
    const std::vector<uint8_t> before(kOffset, 'b');
    const std::vector<uint8_t> after(5000, 'a');
    const size_t chunkBytes = chunkBytesOf(*made).size();
    const struct {
        const char* where;
        size_t from;  // the stale bytes within the chunk
        const PayloadPipeline::Made& made;
    } cases[] = {{"at the chunk's start", 0, *made},
                 {"at the chunk's end", chunkBytes - 64, *made},
                 {"at the chunk's start, by CRC", 0, *byCrc},
                 {"in the body, by CRC", 2000, *byCrc},
                 {"at the chunk's end, by CRC", chunkBytes - 64, *byCrc}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const std::vector<uint8_t> chunk = chunkBytesOf(c.made);
        const test::TempDir dir;
        const std::string source = dir.path("source");
        const std::string mounted = dir.path("mounted");
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(mounted);
        const test::TestFuseMount mount(source, mounted, test::FuseQuirk::plain);
        if (!mount.ok()) {
            if (::geteuid() == 0) ADD_FAILURE() << mount.why();
            GTEST_SKIP() << mount.why();
        }
        std::vector<uint8_t> stale = before;
        stale.insert(stale.end(), chunk.begin(), chunk.end());
        std::fill_n(stale.begin() + static_cast<ptrdiff_t>(kOffset + c.from), 64, uint8_t{0});
        stale.insert(stale.end(), after.begin(), after.end());
        std::vector<uint8_t> whole = before;
        whole.insert(whole.end(), chunk.begin(), chunk.end());
        whole.insert(whole.end(), after.begin(), after.end());
        {
            std::ofstream(mounted + "/kit.zem", std::ios::binary)
                .write(reinterpret_cast<const char*>(stale.data()), static_cast<std::streamsize>(stale.size()));
        }
        const int fd = ::open((mounted + "/kit.zem").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> seen(whole.size());
        ASSERT_EQ(::pread(fd, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
        {
            // The server's file put right, its size and times as they were.
            const int real = ::open((source + "/kit.zem").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(real, 0);
            struct stat st {};
            ASSERT_EQ(::fstat(real, &st), 0);
            ASSERT_EQ(::pwrite(real, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(::futimens(real, times), 0);
            ::close(real);
        }
        // The client still hands out what it kept: the fault the fixture makes.
        ASSERT_EQ(::pread(fd, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
        ASSERT_EQ(seen, stale);
        int readError = 0;
        EXPECT_EQ(chunkReadsBack(fd, kOffset, c.made, &readError), ChunkReadBack::matches);
        EXPECT_EQ(readError, 0);
        ::close(fd);
    }
}

} // namespace
} // namespace vt6::maker
