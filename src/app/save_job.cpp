#include "app/save_job.hpp"

#include "app/save_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "analysis/drum_type.hpp"
#include "analysis/physical_pass.hpp"
#include "audio/browse_reader.hpp"
#include "audio/pcma_head.hpp"
#include "editor/logic/group_definitions.hpp"
#include "editor/logic/save_settle.hpp"
#include "format/bytes.hpp"
#include "format/checksum.hpp"
#include "format/framing.hpp"
#include "format/reader.hpp"
#include "format/writer.hpp"
#include "platform/cpu.hpp"
#include "platform/file.hpp"
#include "platform/file_content.hpp"
#include "platform/paths.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"

namespace vt6::maker {

namespace {

constexpr int kSaveInvalid = 5;

std::string randomHex() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (char& c : out) c = kDigits[engine() % 16];
    return out;
}

// The code of a failed last step: another program's file under a named
// temporary's name, and a folder where only the target's owner may replace
// it, are said as such; anything else is a failed write. A folder that
// could not be synced after the rename is no failure to report: the target
// is the new file already, so "unchanged" would be untrue.
// Whether `target` (a link followed) is another user's file in a folder
// where only its owner may replace it.
bool ownerOnlyReplaces(const std::string& target) {
    std::string resolved;
    return platform::resolveReplaceTarget(target, resolved).ok() && platform::ownerOnlyReplaces(resolved);
}

int namingFailure(const platform::WriteStatus& named) {
    if (named.ok() || named.failedStep == platform::WriteStep::SyncFolder) return kSaveOk;
    if (named.failedStep == platform::WriteStep::Taken) return kSaveTemporaryReplaced;
    if (named.failedStep == platform::WriteStep::OwnerOnly) return kSaveOwnerOnlyFolder;
    if (named.failedStep == platform::WriteStep::NotAgreed) return kSaveNotAgreed;
    if (named.failedStep == platform::WriteStep::Changed) return kSaveChangedOnDisk;
    return kSaveCannotWrite;
}

} // namespace

std::string temporarySiblingFor(const std::string& target) {
    const std::string extension = platform::fileExtension(target);
    return target.substr(0, target.size() - extension.size()) + "_temp" + randomHex() + extension;
}

unsigned defaultVerifyThreads() { return std::clamp(platform::hardwareThreads(), 1u, 4u); }

namespace {

// An AUDI chunk a save read back as it was written: where it starts, its
// payload's length, and its checks.
struct WrittenChunk {
    uint64_t offset = 0;
    uint64_t length = 0;
    fmt::ChunkDigests checks;
};

// The read-back check: the file opens with every check of a read, holds the
// sample rows `wanted` in that order, every chunk reads back with all its
// checks (the open itself reads all but the audio), and each AUDI chunk's
// content hash (which the read checked against its bytes) is the one
// expected for its uid. With `readBack`, the AUDI chunks were read back
// already as they were written: each one's directory entry must then name
// that very chunk (its offset, length and checks) instead. `progress` is
// told the chunks done.
int verifyAgainst(const std::string& path, const std::vector<uint64_t>& wanted,
                  const std::unordered_map<uint64_t, fmt::Digest128>& expectedAudio,
                  const std::unordered_map<uint64_t, WrittenChunk>* readBack, unsigned threads,
                  const std::function<void(size_t done, size_t total)>& progress) {
    try {
        auto opened = fmt::openZem6File(path, fmt::ReadPolicy{});
        if (!opened.ok()) return kSaveCannotWrite;
        const fmt::Zem6File& file = opened.value();

        std::vector<uint64_t> found;
        found.reserve(file.model.samples.size());
        for (const fmt::SmplEntry& row : file.model.samples) found.push_back(row.uid);
        if (wanted != found) return kSaveCannotWrite;

        // Each worker takes the next chunk, reads it with every check into a
        // buffer of its own that it keeps, and compares the audio; the first
        // fault stops them all.
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
        std::atomic<bool> failed{false};
        std::atomic<size_t> audioMatched{0};
        const size_t total = file.chunks.size();
        auto work = [&]() noexcept {
            try {
                fmt::Bytes scratch;
                for (size_t i = next++; i < total && !failed.load(std::memory_order_relaxed); i = next++) {
                    const fmt::ChunkRecord& record = file.chunks[i];
                    if (readBack != nullptr && record.tag == fmt::kTagAUDI) {
                        const auto it = readBack->find(record.uid);
                        if (it == readBack->end() || it->second.offset != record.offset ||
                            it->second.length != record.length || record.flags != fmt::kChunkCritical ||
                            it->second.checks.crc32c != record.crc32c || it->second.checks.hash != record.hash) {
                            failed = true;
                            return;
                        }
                        ++audioMatched;
                        if (progress) progress(++done, total);
                        continue;
                    }
                    if (fmt::chunkCheckedByOpen(record.type)) {
                        // The open above read it with every check: a second
                        // read of the same bytes tells nothing more.
                        if (progress) progress(++done, total);
                        continue;
                    }
                    auto payload = file.readChunkInto(record, scratch);
                    if (!payload.ok()) {
                        failed = true;
                        return;
                    }
                    if (progress) progress(++done, total);
                    if (record.tag != fmt::kTagAUDI) continue;
                    // The directory holds each (tag, uid) once, so a match
                    // per expected uid covers them all.
                    const auto it = expectedAudio.find(record.uid);
                    if (it == expectedAudio.end() || it->second != record.hash) {
                        failed = true;
                        return;
                    }
                    ++audioMatched;
                }
            } catch (...) {
                failed = true;
            }
        };

        const unsigned wantedThreads = threads == 0 ? defaultVerifyThreads() : threads;
        const size_t extra = std::min<size_t>(wantedThreads, std::max<size_t>(total, 1)) - 1;
        std::vector<std::thread> pool;
        pool.reserve(extra);
        for (size_t t = 0; t < extra; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer threads only take longer
            }
        }
        work();
        for (std::thread& thread : pool) thread.join();
        if (failed.load()) return kSaveCannotWrite;
        const size_t audio = readBack != nullptr ? readBack->size() : expectedAudio.size();
        return audioMatched.load() == audio ? 0 : kSaveCannotWrite;
    } catch (const std::bad_alloc&) {
        return kSaveCannotWrite;
    }
}

} // namespace

int verifyWrittenFile(const std::string& path, const fmt::Export& exported, unsigned threads) {
    try {
        std::vector<uint64_t> wanted;
        wanted.reserve(exported.model.samples.size());
        for (const fmt::SmplEntry& row : exported.model.samples) wanted.push_back(row.uid);
        std::unordered_map<uint64_t, fmt::Digest128> expectedAudio;
        for (const fmt::StagedPayload& p : exported.payloads) {
            if (p.tag != fmt::kTagAUDI) continue;
            // Two payloads for one uid cannot both be in the file.
            const fmt::Digest128 hash = fmt::chunkDigests(p.tag, fmt::kChunkCritical, p.uid, p.bytes, {}).hash;
            if (!expectedAudio.emplace(p.uid, hash).second) return kSaveCannotWrite;
        }
        return verifyAgainst(path, wanted, expectedAudio, nullptr, threads, {});
    } catch (const std::bad_alloc&) {
        return kSaveCannotWrite;
    }
}

int writeExportOver(const std::string& target, const fmt::Export& exported, const SaveStepCheck& check) {
    auto stepFails = [&](SaveStep step) { return check && !check(step); };
    // Unnamed beside the target until the very end: whatever fails, or
    // however the process ends, nothing of this save is left there.
    platform::UnnamedFile file;
    if (ownerOnlyReplaces(target)) return kSaveOwnerOnlyFolder;
    if (!file.createFor(target, platform::fileNamePart(temporarySiblingFor(target))).ok()) return kSaveCannotWrite;
    file.replaceUnwritableOnlyIf(std::nullopt);

    auto written = fmt::writeZem6Into(file, target, exported.model, exported.payloads);
    if (!written.ok()) return written.error().code == fmt::ErrorCode::WriteIo ? kSaveCannotWrite : kSaveInvalid;
    if (stepFails(SaveStep::written)) return kSaveCannotWrite;

    const fmt::DrumType drumType = fmt::parseDrumType(exported.model.metadata.drum_type.value_or(std::string()));
    auto analysed = fmt::rewriteWithPhysicalAnalysis(file, drumType);
    // A full disk is a write fault, not a bad model.
    if (!analysed.ok()) return analysed.error().code == fmt::ErrorCode::WriteIo ? kSaveCannotWrite : kSaveInvalid;
    if (stepFails(SaveStep::analysed)) return kSaveCannotWrite;

    // Read back through its own descriptor: only the file checked here may
    // take the target's place.
    if (verifyWrittenFile(file.path(), exported) != 0 || stepFails(SaveStep::verified)) return kSaveCannotWrite;

    // Only a link or a rename puts it there: never a copy over the target.
    if (const int code = namingFailure(file.nameAtTarget()); code != kSaveOk) return code;
    if (stepFails(SaveStep::replaced)) return kSaveCannotWrite;
    return 0;
}

int saveProgressPercent(const SaveProgress& progress) {
    // Where each phase starts and ends, in percent: the shares measured on
    // a 1 GiB save of 5,000 samples saved again (a file's measures taken
    // from it, its audio read once, as it is written).
    struct Span {
        SavePhase phase;
        int from;
        int to;
    };
    static constexpr Span kSpans[] = {
        {SavePhase::measuring, 0, 7},   {SavePhase::analysing, 7, 15}, {SavePhase::writing, 15, 98},
        {SavePhase::verifying, 98, 99}, {SavePhase::replacing, 99, 100},
    };
    for (const Span& s : kSpans) {
        if (s.phase != progress.phase) continue;
        if (progress.total == 0) return s.from;
        const size_t done = std::min(progress.done, progress.total);
        return s.from + static_cast<int>(static_cast<uint64_t>(s.to - s.from) * done / progress.total);
    }
    return 0;
}

// The measuring is bound by each sample's own serial sums and the copies
// by memory, not by one disk's queue: every processor the save may run on
// takes part (a bound keeps the memory of a very wide machine in reach).
unsigned saveWorkerThreads() { return std::clamp(platform::hardwareThreads(), 1u, 16u); }

namespace {

// Runs work on batches of [0, n) on `threads` threads, the caller's
// included: each takes the next indices in ascending order while their
// bytes (`bytesOf`) stay within a few MiB, up to four (one at the least);
// the first false stops the taking.
void forEachBatchOnPool(size_t n, unsigned threads, const std::function<uint64_t(size_t)>& bytesOf,
                        const std::function<bool(std::span<const size_t>)>& work) {
    constexpr size_t kBatchRows = 4;
    constexpr uint64_t kBatchBytes = uint64_t{4} << 20;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    auto run = [&]() noexcept {
        size_t batch[kBatchRows];
        while (!stopped.load(std::memory_order_relaxed)) {
            size_t count = 0;
            uint64_t bytes = 0;
            size_t at = next.load();
            while (count < kBatchRows && at < n) {
                const uint64_t more = bytesOf(at);
                if (count > 0 && bytes + more > kBatchBytes) break;
                if (!next.compare_exchange_weak(at, at + 1)) continue;  // `at` is the next one now
                batch[count++] = at;
                bytes += more;
                at = next.load();
            }
            if (count == 0) return;
            if (!work(std::span<const size_t>(batch, count))) stopped = true;
        }
    };
    std::vector<std::thread> pool;
    const size_t extra = std::min<size_t>(std::max(threads, 1u), std::max<size_t>(n, 1)) - 1;
    pool.reserve(extra);
    for (size_t t = 0; t < extra; ++t) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // fewer threads only take longer
        }
    }
    run();
    for (std::thread& thread : pool) thread.join();
}

// What the measuring of one sample keeps: the CRC-32C its chunk will have
// (header, head and floats), so the copy the writer is handed later is
// known to be the audio measured by the CRC the chunk needs anyway.
struct Measured {
    std::optional<fmt::ErrorInfo> error;
    int code = kSaveOk;
    uint32_t chunkCrc = 0;
    bool reused = false;  // its payload is its stored chunk byte for byte
    bool taken = false;   // its measures are the file's, not yet checked against its audio
};

// What a row took from its file without reading the audio, for the payload
// maker to check once it reads that audio for the write.
struct TakenMeasures {
    uint64_t frames = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    KeptMeasures measures;  // the plain hash unused: the row took it from the head
};

// Whether `audio` measures exactly as `taken` says (its in-order sum of
// squares `sumSquares` given).
bool measuresAsTaken(const TakenMeasures& taken, const fmt::SampleAudio& audio, uint16_t points, double sumSquares) {
    if (audio.sampleRate != taken.sampleRate || audio.channels != taken.channels || taken.channels <= 0 ||
        audio.samples.size() != taken.frames * static_cast<uint64_t>(taken.channels)) {
        return false;
    }
    const AudioMeasures m = measureAudio(audio, points, sumSquares);
    return m.frames == taken.frames && measuresAre(m, taken.measures);
}

// Whether a payload of this head and length is the stored chunk byte for
// byte (same chunk header, same head, and so the same verified body).
bool storedIs(const StoredPayload& stored, uint64_t uid, const PayloadHead& head, uint64_t length) {
    return stored.uid == uid && stored.flags == fmt::kChunkCritical && stored.length == length && stored.head == head;
}

// The checks of that stored chunk, or nothing.
std::optional<fmt::ChunkDigests> storedChecks(const SaveAudioSource& audio, uint64_t uid, const PayloadHead& head,
                                              uint64_t length) {
    if (!audio.stored) return std::nullopt;
    const std::optional<StoredPayload> stored = audio.stored(uid);
    if (stored && storedIs(*stored, uid, head, length)) return stored->checks;
    return std::nullopt;
}

// A sample's audio for the save, with what is known of its stored chunk
// where the source can tell.
fmt::Result<SaveAudio> loadForSave(const SaveAudioSource& source, uint64_t uid,
                                   StoredRead how = StoredRead::checked) {
    if (source.loadStored) return source.loadStored(uid, how);
    auto audio = source.load(uid);
    if (!audio.ok()) return audio.takeError();
    return SaveAudio{std::move(audio).value(), std::nullopt};
}

// What the file holds of a chunk read with its CRC checked (SaveAudio): its
// row's peak and RMS, and the plain hash its head carries.
std::optional<KeptMeasures> keptMeasuresOf(const std::optional<StoredPayload>& chunk) {
    if (!chunk || !chunk->peak || !chunk->rms) return std::nullopt;
    auto head = fmt::parsePcmaHead(fmt::ByteView(chunk->head.data(), chunk->head.size()));
    if (!head.ok()) return std::nullopt;
    return KeptMeasures{*chunk->peak, *chunk->rms, chunk->wavePeaks, head->plain_hash};
}

bool storedMatches(const SaveAudioSource& audio, uint64_t uid, const PayloadHead& head, uint64_t length) {
    return storedChecks(audio, uid, head, length).has_value();
}

// The CRC-32C of the AUDI chunk of `uid` whose payload is `head` and the floats.
uint32_t chunkCrcOf(uint64_t uid, const PayloadHead& head, const fmt::SampleAudio& audio) {
    const uint64_t length = head.size() + audio.samples.size() * sizeof(float);
    const auto header = fmt::encodeChunkHeader(fmt::ChunkHeader{fmt::kTagAUDI, fmt::kChunkCritical, length, uid});
    fmt::Crc32cAccumulator crc;
    fmt::crc32cUpdate(crc, fmt::ByteView(header.data(), header.size()));
    fmt::crc32cUpdate(crc, fmt::ByteView(head.data(), head.size()));
    fmt::crc32cUpdate(crc, fmt::ByteView(reinterpret_cast<const uint8_t*>(audio.samples.data()),
                                         audio.samples.size() * sizeof(float)));
    return fmt::crc32cFinish(crc);
}

// The analysis audio of a row from its complete audio, as the analysis reads
// it from a written file: up to five seconds of the playback region, mixed
// to mono; no audio at 44100 Hz for a geometry it does not read.
fmt::Pa6 analysisAudioOf(const fmt::SmplEntry& row, const fmt::SampleAudio& audio) {
    const uint64_t rate = row.sample_rate.value_or(0);
    const uint64_t channels = row.channels.value_or(0);
    if (rate < fmt::kBrowseMinRate || rate > fmt::kBrowseMaxRate || channels < 1 || channels > 2) return fmt::Pa6{};
    const uint64_t frames = row.frames.value_or(0);
    const uint64_t cap = rate * fmt::kBrowseSeconds;
    const uint64_t from = row.playback_start.value_or(0);
    const uint64_t end = row.playback_end ? *row.playback_end : frames;
    const uint64_t to = std::min(end, frames);
    std::vector<float> mono;
    if (from < to && to * channels <= audio.samples.size()) {
        const uint64_t n = std::min(to - from, cap);
        mono.reserve(static_cast<size_t>(n));
        const float* at = audio.samples.data() + from * channels;
        for (uint64_t f = 0; f < n; ++f) {
            mono.push_back(channels == 1 ? at[f] : (at[2 * f] + at[2 * f + 1]) * 0.5f);
        }
    }
    return fmt::Pa6(std::move(mono), static_cast<uint32_t>(rate));
}

// One attempt at the save. With `takeStored`, a row whose stored chunk is
// written unchanged takes its measures from the file instead of reading its
// audio first; the payload maker checks them against the audio it reads for
// the write, and where one is not its audio's, the attempt stops with
// `takenStale` set, its file unnamed and gone, for one that measures all.
// Its chunks written unchanged are read with no CRC, which their read-back
// computes; one found damaged so stops the attempt the same way, for one
// whose checked reads name the sample.
int runSaveAttempt(const SaveTarget& decided, SaveModelPlan& plan, const SaveAudioSource& audioSource,
                   const SaveProgressFn& progress, const SaveStepCheck& check, unsigned threads,
                   std::vector<ui::zemedit::logic::StoredSampleFacts>* stored, SaveWriteOutcome& outcome,
                   bool takeStored, bool& takenStale) {
    const std::string& target = decided.path;
    auto stepFails = [&](SaveStep step) { return check && !check(step); };
    // Pool threads report as they finish, in any order: one report at a
    // time, and a count older than one already reported is dropped, so the
    // progress never goes back.
    std::mutex reportLock;
    SavePhase reportedPhase = SavePhase::measuring;
    size_t reportedDone = 0;
    auto report = [&](SavePhase phase, size_t done, size_t total) {
        if (!progress) return;
        const std::lock_guard<std::mutex> hold(reportLock);
        if (phase == reportedPhase && done < reportedDone) return;
        reportedPhase = phase;
        reportedDone = done;
        progress(SaveProgress{phase, done, total});
    };
    const unsigned workers = threads == 0 ? saveWorkerThreads() : threads;
    // Floats done with go back to the source, for later loads to read into.
    const auto recycle = [&](fmt::SampleAudio& audio) {
        if (audioSource.recycle) audioSource.recycle(std::move(audio.samples));
    };

    // 1. The new file first, unnamed beside the target until the very end:
    // a folder that cannot be written to, or a disk with no room, is
    // reported before any audio is read.
    platform::UnnamedFile out;
    // A failed write names the system's reason where it gave one: the new
    // file's own last failure (the writer's too, which keeps no errno), else
    // a read-back's.
    std::atomic<int> readBackError{0};
    const auto cannotWrite = [&] {
        const int ownError = out.lastFailure().osError;
        outcome.osError = ownError != 0 ? ownError : readBackError.load();
        outcome.failedStep = ownError != 0 ? out.lastFailure().failedStep : platform::WriteStep::None;
        return kSaveCannotWrite;
    };
    // Known before anything is made: only the file's owner may replace it.
    if (decided.ownerOnly) return kSaveOwnerOnlyFolder;
    if (!out.createFor(target, platform::fileNamePart(temporarySiblingFor(target))).ok()) return cannotWrite();
    out.replaceUnwritableOnlyIf(decided.agreedUnwritable);
    if (decided.expected) out.replaceOnlyWhileStill(*decided.expected);
    {
        // The superblock's place, which the writer writes over first.
        const uint8_t zeros[fmt::kSuperblockBytes] = {};
        if (!out.writeAllAt(0, zeros).ok() || !out.sync().ok()) return cannotWrite();
    }
    if (stepFails(SaveStep::created)) return cannotWrite();

    // 2. Every sample measured on the pool; only its row, peaks and the
    // check of its floats stay. A chunk written unchanged whose file holds
    // its measures is not read here: it is read once, for the write, and
    // its measures are checked then.
    // The plan's rows take their measures here, whatever else the attempt
    // does: a second attempt measures them again over the first's.
    fmt::Zem6Model& planned = plan.exported.model;
    const size_t rows = planned.samples.size();
    std::vector<Measured> measured(rows);
    std::vector<TakenMeasures> taken(takeStored ? rows : 0);
    // Every row's waveform peaks in row order, each measured straight into
    // its place: one block of memory, not one per row gathered after (new
    // memory costs a fault per page, thousands in a large library).
    const size_t peakBytes = 2u * planned.points_per_sample;
    fmt::Bytes allPeaks(rows * peakBytes);
    const auto placePeaks = [&](size_t i, const fmt::Bytes& peaks) {
        if (peaks.size() != peakBytes) return false;
        std::copy(peaks.begin(), peaks.end(), allPeaks.begin() + static_cast<ptrdiff_t>(i * peakBytes));
        return true;
    };
    std::atomic<size_t> measuredCount{0};
    report(SavePhase::measuring, 0, rows);
    const auto takeOne = [&](size_t i) {
        if (!takeStored || !audioSource.stored || !audioSource.loadStored) return false;
        Measured& m = measured[i];
        fmt::SmplEntry& row = planned.samples[i];
        std::optional<StoredPayload> chunk = audioSource.stored(row.uid);
        if (!chunk) return false;
        const uint16_t points = planned.points_per_sample;
        // Filled aside, and taken only where the stored chunk is what the
        // save writes: the row stays as it was otherwise. Kept by the thread,
        // so that its strings and lists are no new memory each row.
        thread_local fmt::SmplEntry filled;
        thread_local fmt::Bytes peaks;
        filled = row;
        peaks.clear();
        if (!rowFromStoredMeasures(filled, *chunk, plan.levels[i], plan.sortLocks[i] != 0, points, peaks)) return false;
        const auto head = payloadHeadFor(filled);
        if (!head.ok() || !storedIs(*chunk, row.uid, head.value(), payloadBytesFor(filled)) || !placePeaks(i, peaks)) {
            return false;
        }
        std::swap(row, filled);
        TakenMeasures& t = taken[i];
        t.frames = row.frames.value_or(0);
        t.sampleRate = static_cast<int32_t>(row.sample_rate.value_or(0));
        t.channels = static_cast<int32_t>(row.channels.value_or(0));
        t.measures.peak = *chunk->peak;
        t.measures.rms = *chunk->rms;
        t.measures.wavePeaks = std::move(chunk->wavePeaks);
        m.reused = true;
        m.taken = true;
        report(SavePhase::measuring, ++measuredCount, rows);
        return true;
    };
    const auto measureOne = [&](size_t i, const SaveAudio& loaded, double sumSquares) {
        Measured& m = measured[i];
        try {
            fmt::SmplEntry& row = planned.samples[i];
            const fmt::SampleAudio& audio = loaded.audio;
            const std::optional<StoredPayload>& chunk = loaded.stored;
            // A chunk written unchanged keeps what its file holds of it (its
            // plain hash, its checks), where the file's measures are this
            // audio's to the last bit and the new chunk is the stored one
            // byte for byte, under the checks its bytes were read against.
            const std::optional<KeptMeasures> kept = keptMeasuresOf(chunk);
            const fmt::HitLevel& level = plan.levels[i];
            const bool lock = plan.sortLocks[i] != 0;
            const uint16_t points = planned.points_per_sample;
            thread_local fmt::Bytes peaks;
            peaks.clear();
            bool keptHash =
                measureSampleRow(row, audio, level, lock, points, peaks, kept ? &*kept : nullptr, sumSquares);
            auto head = payloadHeadFor(row);
            if (!head.ok() || payloadBytesFor(row) != fmt::kPcmaHeadBytes + audio.samples.size() * sizeof(float)) {
                m.code = kSaveBuildFailed;
                m.error = fmt::ErrorInfo{fmt::ErrorCode::PayloadHeadInvalid, "payload head refused"};
                return false;
            }
            // A payload that will be its stored chunk needs no check of its
            // floats: the stored chunk's own checks cover them.
            m.reused = storedMatches(audioSource, row.uid, head.value(), payloadBytesFor(row));
            if (!m.reused && chunk) {
                // The floats were read with their CRC checked and nothing
                // more: the content hash the read left is checked now, as
                // every read checks it, before anything else of them is used.
                const fmt::ChunkDigests own = fmt::chunkDigests(fmt::kTagAUDI, chunk->flags, chunk->uid,
                                                                fmt::ByteView(chunk->head.data(), chunk->head.size()),
                                                                floatBytesOf(audio));
                if (own.hash != chunk->checks.hash || own.crc32c != chunk->checks.crc32c) {
                    m.code = kSaveAudioUnreadable;
                    m.error = fmt::ErrorInfo{fmt::ErrorCode::ChunkHashMismatch,
                                             "chunk AUDI uid " + std::to_string(chunk->uid) +
                                                 " fails its DIRC BLAKE2b-128 content hash"};
                    return false;
                }
                if (keptHash) {
                    // Kept for a chunk that is not written as it was stored:
                    // measured again, hash and all.
                    peaks.clear();
                    keptHash = measureSampleRow(row, audio, level, lock, points, peaks, nullptr, sumSquares);
                    head = payloadHeadFor(row);
                    if (!head.ok()) {
                        m.code = kSaveBuildFailed;
                        m.error = fmt::ErrorInfo{fmt::ErrorCode::PayloadHeadInvalid, "payload head refused"};
                        return false;
                    }
                }
            }
            if (!m.reused) m.chunkCrc = chunkCrcOf(row.uid, head.value(), audio);
            if (!placePeaks(i, peaks)) {
                m.code = kSaveBuildFailed;
                m.error = fmt::ErrorInfo{fmt::ErrorCode::ModelInvalid, "a sample's waveform peaks could not be measured"};
                return false;
            }
        } catch (const std::bad_alloc&) {
            m.code = kSaveBuildFailed;
            m.error = fmt::ErrorInfo{fmt::ErrorCode::AllocationFailed, "not enough memory to build the save"};
            return false;
        } catch (...) {
            m.code = kSaveBuildFailed;
            m.error = fmt::ErrorInfo{fmt::ErrorCode::ModelInvalid, "a sample could not be measured"};
            return false;
        }
        report(SavePhase::measuring, ++measuredCount, rows);
        return true;
    };
    forEachBatchOnPool(rows, workers, [&](size_t i) { return payloadBytesFor(planned.samples[i]); },
                       [&](std::span<const size_t> whole) {
        std::vector<fmt::Result<SaveAudio>> loaded;
        try {
            std::vector<size_t> batch;
            for (const size_t i : whole) {
                if (!takeOne(i)) batch.push_back(i);
            }
            loaded.reserve(batch.size());
            std::vector<std::span<const float>> values;
            for (const size_t i : batch) {
                loaded.push_back(loadForSave(audioSource, planned.samples[i].uid));
                if (!loaded.back().ok()) {
                    measured[i].code = kSaveAudioUnreadable;
                    measured[i].error = loaded.back().takeError();
                    return false;
                }
                values.emplace_back(loaded.back().value().audio.samples);
            }
            std::vector<double> sums(batch.size());
            sumSquaresInOrder(values, sums);
            for (size_t k = 0; k < batch.size(); ++k) {
                if (!measureOne(batch[k], loaded[k].value(), sums[k])) return false;
                recycle(loaded[k].value().audio);
            }
        } catch (const std::bad_alloc&) {
            measured[whole.front()].code = kSaveBuildFailed;
            measured[whole.front()].error =
                fmt::ErrorInfo{fmt::ErrorCode::AllocationFailed, "not enough memory to build the save"};
            return false;
        }
        return true;
    });
    for (const Measured& m : measured) {
        if (m.error) return m.code;
    }
    // The peaks, in row order; the payloads, in the order the rows had
    // before indexing, as the writer is given them.
    std::vector<fmt::StagedPayload> laws;
    std::vector<uint64_t> lengths;
    std::vector<uint32_t> chunkCrc;
    std::vector<bool> reused;
    std::vector<bool> takenRow;
    reused.reserve(rows);
    takenRow.reserve(rows);
    laws.reserve(rows);
    lengths.reserve(rows);
    chunkCrc.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
        laws.push_back(fmt::StagedPayload{planned.samples[i].uid, fmt::kTagAUDI, {}});
        lengths.push_back(payloadBytesFor(planned.samples[i]));
        chunkCrc.push_back(measured[i].chunkCrc);
        reused.push_back(measured[i].reused);
        takenRow.push_back(measured[i].taken);
    }
    // The rows as they are written: the plan's, indexed, and their peaks in
    // row order; the plan keeps its own.
    auto index = ui::zemedit::logic::indexGroupDefinitions(planned);
    if (!index.ok()) return kSaveBuildFailed;
    fmt::Zem6Model model = std::move(index.value().model);
    if (model.peaks.empty()) {
        model.peaks = std::move(allPeaks);
    } else {
        model.peaks.insert(model.peaks.end(), allPeaks.begin(), allPeaks.end());
    }
    measured = {};
    std::unordered_map<uint64_t, size_t> rowOf;
    for (size_t i = 0; i < model.samples.size(); ++i) rowOf.emplace(model.samples[i].uid, i);

    // 3. The physical analysis, from the audio of the rows it picks, on a
    // thread of its own while the audio is written: its chunk is the file's
    // last, and all else it stores needs only the entries' count.
    report(SavePhase::analysing, 0, 1);
    const fmt::DrumType drumType = fmt::parseDrumType(model.metadata.drum_type.value_or(std::string()));
    const fmt::Fn analysisAudio = [&](size_t i) -> fmt::Result<fmt::Pa6> {
        if (i >= model.samples.size()) return fmt::Pa6{};
        // Read as the write reads it: a chunk written unchanged has its CRC
        // checked here, and its bytes are checked again as they are written.
        auto audio = loadForSave(audioSource, model.samples[i].uid);
        if (!audio.ok()) return fmt::Pa6{};
        fmt::Pa6 picked = analysisAudioOf(model.samples[i], audio.value().audio);
        recycle(audio.value().audio);
        return picked;
    };
    const auto entryCount = fmt::physicalModelEntryCount(model);
    if (!entryCount.ok()) return kSaveBuildFailed;
    fmt::applyPhysicalModelFrame(model, entryCount.value());
    // The analysis reads the rows and the layers, which nothing changes from
    // here on; the writer only reads the model.
    using Entries = fmt::Result<std::vector<fmt::PhysicalModelEntry>>;
    const auto analyse = [&]() -> Entries { return fmt::analyzePhysicalModels(model, drumType, analysisAudio); };
    // Declared after all it reads, so that any return waits for it first.
    std::future<Entries> analysis;
    try {
        analysis = std::async(std::launch::async, analyse);
    } catch (const std::system_error&) {
        // No thread to be had: the writer analyses when it reaches the chunk.
    }
    report(SavePhase::analysing, 1, 1);
    enum class LateFailure { none, analysis, step };
    LateFailure lateFailure = LateFailure::none;
    const fmt::LateChunk physical{fmt::kPhysicalModelChunk.tag, fmt::kPhysicalModelChunk.flags,
                                  fmt::kPhysicalModelChunk.uid, [&]() -> fmt::Result<fmt::Bytes> {
        Entries entries = fmt::fail(fmt::ErrorCode::ModelInvalid, "the physical analysis failed");
        try {
            entries = analysis.valid() ? analysis.get() : analyse();
        } catch (...) {
        }
        if (!entries.ok()) {
            lateFailure = LateFailure::analysis;
            return entries.takeError();
        }
        if (stepFails(SaveStep::analysed)) {
            lateFailure = LateFailure::step;
            return fmt::fail(fmt::ErrorCode::WriteIo, "the save stopped after the analysis");
        }
        auto bytes = fmt::encodePhysicalModelChunk(entries.value());
        if (!bytes.ok()) lateFailure = LateFailure::analysis;
        return bytes;
    }};

    // 4. One write, the payloads made on the pool as the writer reaches them
    // and each chunk read back from the file, through a descriptor of its
    // own, as soon as the writer has put it there.
    const platform::FileGuard readBackFile(platform::openFileUtf8(out.path()));
    if (readBackFile.fd() < 0) return cannotWrite();
    std::unordered_map<uint64_t, WrittenChunk> written;
    std::mutex writtenLock;
    std::atomic<size_t> writtenCount{0};
    report(SavePhase::writing, 0, rows);
    int producerCode = kSaveOk;
    // What the attempt took on trust is not so: a measure taken from the
    // file is not its audio's, or a chunk read unchecked was damaged.
    std::atomic<bool> stale{false};
    // The file's content digest as its bytes went out: for the next save to
    // tell its file by them, with no read of its own.
    std::optional<uint64_t> writtenDigest;
    fmt::Result<fmt::Unit> wrote = fmt::Unit{};
    bool readBack = false;
    CacheSettler settler(out, saveCacheWindow(), std::accumulate(lengths.begin(), lengths.end(), uint64_t{0}));
    {
        const auto make = [&](size_t i) -> fmt::Result<std::unique_ptr<PayloadPipeline::Made>> {
            const uint64_t uid = laws[i].uid;
            const auto found = rowOf.find(uid);
            if (found == rowOf.end()) return fmt::fail(fmt::ErrorCode::ModelInvalid, "a sample row went missing");
            const fmt::SmplEntry& row = model.samples[found->second];
            // A chunk written unchanged is read without its CRC where the
            // attempt may start again: its read-back computes the CRC of
            // what the file holds instead, one pass over its bytes, not two.
            auto loaded = loadForSave(audioSource, uid,
                                      reused[i] && takeStored ? StoredRead::checkedByReadBack : StoredRead::checked);
            if (!loaded.ok()) return loaded.takeError();
            auto made = std::make_unique<PayloadPipeline::Made>();
            made->uid = uid;
            made->audio = std::move(loaded.value().audio);
            const std::optional<StoredPayload> chunk = std::move(loaded.value().stored);
            const bool bodyUnchecked = loaded.value().bodyUnchecked;
            if (made->audio.samples.size() * sizeof(float) + fmt::kPcmaHeadBytes != lengths[i]) {
                return fmt::fail(fmt::ErrorCode::ModelInvalid, "a sample's audio changed while it was saved");
            }
            ZEM_TRY_ASSIGN(made->head, payloadHeadFor(row));
            // A payload that is its stored chunk byte for byte (same chunk
            // header, same head, and so the same verified body the measures
            // came from) keeps the stored checks. Where they are the ones its
            // bytes were just read against, they fit these bytes; where not,
            // its read-back hashes what the file holds against them.
            if (reused[i]) {
                // The chunk the audio was just read from, where it is this
                // payload's, is the stored one as the file holds it now: no
                // second look at its header, head and file for each sample.
                const auto stored = chunk && storedIs(*chunk, uid, made->head, lengths[i])
                                        ? std::optional<fmt::ChunkDigests>(chunk->checks)
                                        : storedChecks(audioSource, uid, made->head, lengths[i]);
                if (!stored) return fmt::fail(fmt::ErrorCode::ModelInvalid, "a sample's audio changed while it was saved");
                made->checks = *stored;
                made->hashed = chunk && chunk->head == made->head && chunk->checks.crc32c == stored->crc32c &&
                               chunk->checks.hash == stored->hash;
                // Read unchecked: the CRC of what the file holds ties it to
                // these checks. Checks that are not the chunk's own hash the
                // bytes in full, as any.
                made->checkedByReadBack = made->hashed && bodyUnchecked;
            } else {
                if (bodyUnchecked) return fmt::fail(fmt::ErrorCode::ModelInvalid, "a sample's audio changed while it was saved");
                made->checks = fmt::chunkDigests(fmt::kTagAUDI, fmt::kChunkCritical, uid,
                                                 fmt::ByteView(made->head.data(), made->head.size()),
                                                 floatBytesOf(made->audio));
                made->hashed = true;
                // The audio must be the very audio measured: its row holds
                // the plain hash and measures of that one.
                if (made->checks.crc32c != chunkCrc[i]) {
                    return fmt::fail(fmt::ErrorCode::ModelInvalid, "a sample's audio changed while it was saved");
                }
            }
            return made;
        };
        // Payloads side by side: the measures taken from the file are
        // checked against the audio just read, their in-order sums of
        // squares together (one alone waits on each add).
        const uint16_t points = model.points_per_sample;
        const PayloadPipeline::MakeBatch makeBatch = [&](std::span<const size_t> indices) {
            std::vector<PayloadPipeline::MadeOrError> batch;
            batch.reserve(indices.size());
            std::vector<size_t> toCheck;
            std::vector<std::span<const float>> values;
            for (size_t k = 0; k < indices.size(); ++k) {
                batch.push_back(make(indices[k]));
                if (takenRow[indices[k]] && batch.back().ok()) {
                    toCheck.push_back(k);
                    values.emplace_back(batch.back().value()->audio.samples);
                }
            }
            std::vector<double> sums(values.size());
            sumSquaresInOrder(values, sums);
            for (size_t j = 0; j < toCheck.size(); ++j) {
                const size_t k = toCheck[j];
                if (measuresAsTaken(taken[indices[k]], batch[k].value()->audio, points, sums[j])) continue;
                stale = true;
                batch[k] = fmt::fail(fmt::ErrorCode::ModelInvalid, "a sample's stored measures are not its audio's");
            }
            return batch;
        };
        const auto check = [&](size_t, uint64_t offset, PayloadPipeline::Made& made) {
            int readError = 0;
            const ChunkReadBack found = chunkReadsBack(readBackFile.fd(), offset, made, &readError);
            if (found == ChunkReadBack::damagedSource) {
                // Written as read, and not the stored bytes: an attempt that
                // checks every read tells which sample cannot be read.
                stale = true;
                return false;
            }
            if (found != ChunkReadBack::matches) {
                int none = 0;
                readBackError.compare_exchange_strong(none, readError);
                return false;
            }
            const uint64_t length = fmt::kPcmaHeadBytes + floatBytesOf(made.audio).size();
            recycle(made.audio);
            const std::lock_guard<std::mutex> hold(writtenLock);
            return written.emplace(made.uid, WrittenChunk{offset, length, made.checks}).second;
        };
        // Four keep the one writer fed: more only crowd it (measured on eight
        // processors, the write took half as long again with seven).
        const unsigned pipelineWorkers = std::min(workers, 4u);
        PayloadPipeline pipeline(lengths, pipelineWorkers, payloadBudget(lengths, pipelineWorkers), makeBatch, check);
        const fmt::ProducePayload produce = [&](size_t i) -> fmt::Result<fmt::PayloadPieces> {
            auto pieces = takeUnlessUnsettled(pipeline, settler, i, producerCode);
            if (pieces.ok()) report(SavePhase::writing, ++writtenCount, rows);
            return pieces;
        };
        const fmt::PayloadWritten onWritten = [&](size_t i, uint64_t offset) {
            pipeline.written(i, offset);
            settler.writerAt(offset);
            settler.reached(pipeline.readBackBelow());
        };
        wrote = fmt::writeZem6Streamed(out, target, model, laws, lengths, produce, {}, onWritten, &writtenDigest,
                                       &physical);
        readBack = wrote.ok() && pipeline.allReadBack();
        if (readBack) settler.reached(pipeline.readBackBelow());
    }
    if (stale) {
        takenStale = true;
        return kSaveBuildFailed;
    }
    // The digest read its first stretch again, under the header written
    // last, and the system read ahead past it: a file that cannot stay
    // cached lets go of them again, to its end.
    if (wrote.ok() && !settler.keepsWritten()) out.letGoOfWritten(0, uint64_t{INT64_MAX});
    if (!wrote.ok()) {
        if (producerCode != kSaveOk) return producerCode;
        if (lateFailure == LateFailure::analysis) return kSaveBuildFailed;
        if (lateFailure == LateFailure::step) return cannotWrite();
        return wrote.error().code == fmt::ErrorCode::WriteIo ? cannotWrite() : kSaveBuildFailed;
    }
    if (!readBack || settler.failed()) {
        const int code = cannotWrite();
        // Bytes that read back different, with no error from the system.
        if (!settler.failed() && outcome.osError == 0) outcome.failedStep = platform::WriteStep::ReadBack;
        return code;
    }
    if (stepFails(SaveStep::written)) return cannotWrite();

    // 5. The whole file opened again with every check of a read, each chunk
    // read with all its checks; the audio chunks, read back as they were
    // written, are held to where and what they were found.
    std::vector<uint64_t> wanted;
    wanted.reserve(model.samples.size());
    for (const fmt::SmplEntry& row : model.samples) wanted.push_back(row.uid);
    const int verified = verifyAgainst(out.path(), wanted, {}, &written, 0, [&](size_t done, size_t total) {
        report(SavePhase::verifying, done, total);
    });
    if (verified != 0 || stepFails(SaveStep::verified)) return cannotWrite();

    // 6. Only a link or a rename puts it at the target: never a copy over it.
    report(SavePhase::replacing, 0, 1);
    platform::WriteStatus named = out.nameAtTarget();
    if (const int code = namingFailure(named); code != kSaveOk) return code == kSaveCannotWrite ? cannotWrite() : code;
    outcome.notKept = std::move(named.notKept);
    outcome.ownerChange = std::move(named.ownerChange);
    outcome.saved = platform::writtenRecordOf(out.fd(), writtenDigest);
    report(SavePhase::replacing, 1, 1);
    if (stepFails(SaveStep::replaced)) return cannotWrite();
    if (stored != nullptr) *stored = ui::zemedit::logic::storedFactsOf(model);
    return 0;
}

int runDecidedSave(const SaveTarget& decided, SaveModelPlan plan, const SaveAudioSource& audio,
                   const SaveProgressFn& progress, const SaveStepCheck& check, unsigned threads,
                   std::vector<ui::zemedit::logic::StoredSampleFacts>* stored, SaveWriteOutcome* outcome) {
    SaveWriteOutcome unused;
    try {
        SaveWriteOutcome& out = outcome != nullptr ? *outcome : unused;
        // A second attempt that measures every sample and checks every read
        // is rare (a file whose measures another program wrote wrong, or a
        // damaged one), so the first takes what the file holds. It measures
        // the plan's rows over the first's.
        bool takenStale = false;
        int code = runSaveAttempt(decided, plan, audio, progress, check, threads, stored, out, true, takenStale);
        if (takenStale) {
            out = SaveWriteOutcome{};
            code = runSaveAttempt(decided, plan, audio, progress, check, threads, stored, out, false, takenStale);
        }
        // The job's descriptors are closed: the record the next save expects
        // is what a look at the name sees, where that is the file named.
        if (code == kSaveOk) out.saved = platform::settledStampOf(decided.path, out.saved);
        return code;
    } catch (const std::exception&) {
        // Out of memory, or a thread or lock the system refused: the job's
        // files are gone and the target is as it was.
        return kSaveBuildFailed;
    }
}

} // namespace

int runSaveJob(const std::string& target, SaveModelPlan plan, const SaveAudioSource& audio,
               const SaveProgressFn& progress, const SaveStepCheck& check, unsigned threads,
               std::vector<ui::zemedit::logic::StoredSampleFacts>* stored, SaveWriteOutcome* outcome,
               std::optional<platform::FileStamp> agreedUnwritable, std::optional<platform::FileStamp> expected) {
    // Decided here, with nobody asked: the folder's rule as it is now.
    SaveTarget decided;
    decided.path = target;
    decided.expected = expected;
    decided.agreedUnwritable = agreedUnwritable;
    decided.ownerOnly = ownerOnlyReplaces(target);
    return runDecidedSave(decided, std::move(plan), audio, progress, check, threads, stored, outcome);
}

SaveJobResult composeAndRunSave(const ui::zemedit::logic::EditDocument& document, const fmt::Zem6Model& source,
                                const std::string& baseName, const SaveTarget& target, const SaveAudioSource& audio,
                                const SaveProgressFn& progress) {
    SaveJobResult result;
    try {
        int code = kSaveBuildFailed;
        auto planned = composeSaveModel(document, source, baseName, code);
        if (!planned.ok()) {
            result.code = code == kSaveOk ? kSaveBuildFailed : code;
            // A sample the engine cannot play is named, as import names its files.
            if (code == kSaveTooManyChannels) result.refusal = planned.message();
            return result;
        }
        if (!planned.value().exported.warnings.empty()) {
            result.code = kSaveBuildFailed;
            result.notes = std::move(planned.value().exported.warnings);
            return result;
        }
        result.roomMoves = planned.value().roomMoves;
        // The first sample whose own audio failed to read, for the refusal.
        auto unreadable = std::make_shared<std::atomic<uint64_t>>(0);
        const auto watching = [unreadable](auto load) {
            return [load = std::move(load), unreadable](uint64_t uid, auto... how) {
                auto loaded = load(uid, how...);
                if (!loaded.ok() && loaded.message() != kSourceChangedText) {
                    uint64_t none = 0;
                    unreadable->compare_exchange_strong(none, uid);
                }
                return loaded;
            };
        };
        SaveAudioSource watched = audio;
        watched.load = watching(audio.load);
        if (audio.loadStored) watched.loadStored = watching(audio.loadStored);
        const std::string name = planned.value().exported.model.metadata.name.value_or(std::string());
        std::vector<fmt::BandDef> bands = ui::zemedit::logic::indexedBandList(planned.value().exported.model);
        SaveWriteOutcome outcome;
        result.code = runDecidedSave(target, std::move(planned).value(), watched, progress, {}, 0, &result.storedFacts,
                                     &outcome);
        result.osError = outcome.osError;
        result.failedStep = outcome.failedStep;
        result.savedStamp = outcome.saved;
        result.notKept = std::move(outcome.notKept);
        result.ownerChange = std::move(outcome.ownerChange);
        if (result.code == kSaveOk) {
            result.storedName = name;
            result.writtenBands = std::move(bands);
            // The file system refused what the file's bits and list allowed:
            // what they say of anyone's access is not known to hold there.
            if (target.accessDecidedByFileSystem) {
                result.ownerChange.decidedByFileSystem = true;
                result.ownerChange.falls.clear();
            }
        }
        if (result.code == kSaveAudioUnreadable && unreadable->load() != 0) {
            const ui::zemedit::logic::EditSample* sample = document.sampleByUid(unreadable->load());
            if (sample != nullptr) result.unreadableSample = sample->name;
        }
    } catch (const std::exception&) {
        // Out of memory while composing: nothing was written.
        result = SaveJobResult{};
        result.code = kSaveBuildFailed;
    }
    return result;
}

namespace {
std::atomic<void (*)(const std::string&)> betweenLooks{nullptr};
}  // namespace

void setBetweenSaveTargetLooksForTesting(void (*hook)(const std::string& path)) noexcept { betweenLooks = hook; }

SaveTargetLook lookAtSaveTarget(const std::string& chosen) {
    SaveTargetLook look;
    look.target.path = chosen;
    if (const auto where = platform::resolveReplaceTarget(chosen, look.target.path); !where.ok()) {
        look.target.path = chosen;
        look.unreplaceable = where.reason;
        look.target.expected = platform::queryFileStamp(chosen);
        return look;
    }
    const std::string& path = look.target.path;
    // The record and the takeover's words of one file: looked at again
    // while they disagree (another program between the two looks).
    for (int tries = 0; tries < 3; ++tries) {
        // Through a descriptor opened for it: sshfs answers a look by name
        // from what it cached, seconds old.
        look.target.expected = platform::decidingLookAt(path);
        if (auto* hook = betweenLooks.load()) hook(path);
        look.takeover = platform::takeoverOf(path);
        if (!look.takeover || platform::sameUnchanged(*look.target.expected, look.takeover->stamp)) break;
    }
    look.target.ownerOnly = platform::ownerOnlyReplaces(path);
    look.marked = look.target.expected->exists && platform::markedUnchangeable(path);
    return look;
}

} // namespace vt6::maker
