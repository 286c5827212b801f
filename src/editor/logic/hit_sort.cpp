/*
 * Runs a hit-level sort in three steps. prepareHitSort, on the view model, turns each unmeasured
 * sample into a row. It applies levels already cached under the same audio identity, and it
 * records the source path and its file info. analyzeHitSort measures each row from in-memory audio
 * or from the source file. Before reading, it checks the row's uid and plain hash against the
 * file's SMPL rows, and it compares the file info before and after every read. applyHitSort stores
 * a level only while the source generation, the file and the record still match the row, and it
 * caches each level it stores.
 */
#include "editor/logic/hit_sort.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "analysis/hit_level_measure.hpp"
#include "format/read_policy.hpp"
#include "format/reader.hpp"

namespace vt6::ui::zemedit::logic {

namespace {

// Record fields are 64-bit; a value that does not fit the row's field
// becomes -1, which no audio and no record matches, rather than a
// truncation that could match the wrong one.
int32_t narrowOrInvalid(uint64_t value) noexcept {
    // Example: 3000000000 exceeds the int32 maximum and becomes -1.
    return value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(value) : -1;
}

bool sameInt(int32_t rowValue, uint64_t recordValue) noexcept {
    // A row value of -1 never equals a record value, so a field that did not fit never matches.
    return rowValue >= 0 && static_cast<uint64_t>(rowValue) == recordValue;
}

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) noexcept {
    // Both files must exist and agree in size and last-write time; contents are not compared.
    return a.exists && b.exists && a.size == b.size && a.lastWriteTime == b.lastWriteTime;
}

// What the worker keeps of the source's model: per SMPL row, its uid and
// plain hash.
struct FileRow {
    uint64_t uid = 0;
    std::optional<fmt::Digest128> plainHash;
};

} // namespace

// The plain hash is copied only when present, so an identity with a hash and one without are not
// the same key.
AudioIdentity audioIdentityOf(const EditSample& record) noexcept {
    AudioIdentity id;
    id.uid = record.uid;
    id.audioRevision = record.audioRevision;
    id.regionStart = record.regionStart;
    id.regionEnd = record.regionEnd;
    id.frames = record.frames;
    id.sampleRate = record.sampleRate;
    id.channels = record.channels;
    if (record.plainHashPresent != 0) id.plainHash = record.plainHash;
    return id;
}

// Maps each level to one of 128 bins: 0.5 gives 64.0, which lands in bin 64; 1.2 clamps to bin
// 127, and negatives clamp to bin 0. NaN levels are skipped. hitHistogramMax follows the fullest
// bin as counts rise.
void ZemEditViewModel::setSessionHits(std::span<const float> levels) {
    hitHistogram.fill(0);
    hitHistogramMax = 0;
    for (const float level : levels) {
        if (std::isnan(level)) continue;
        // Clamped while still a float: converting an out-of-range value to an
        // integer is undefined.
        const float scaled = std::clamp(level * 127.0f + 0.5f, 0.0f, 127.0f);
        const auto bin = static_cast<size_t>(scaled);
        hitHistogramMax = std::max(hitHistogramMax, ++hitHistogram[bin]);
    }
}

HitSortInput ZemEditViewModel::prepareHitSort() {
    HitSortInput input;
    input.sourceGeneration = sourceGeneration;
    input.undoSource = undoSourceFile;
    if (document.unmeasuredUids.empty()) return input;

    const ZemEditDataSource* source = nullptr;
    // The file source wins over the legacy source when both are set.
    if (fileSource) source = fileSource.get();
    else if (legacySource) source = legacySource.get();
    if (source != nullptr) input.sourcePath = source->path();
    if (platform::namesDescriptorNumber(input.sourcePath)) {
        // Opened now, while the number still names the source; a source that
        // cannot be held is unavailable, never reached by its number later.
        auto held = std::make_shared<const platform::HeldFile>(input.sourcePath);
        input.sourcePath = held->path();
        if (held->isOpen()) input.heldSource = std::move(held);
    }
    // This info is the reference that both the worker and applyHitSort compare against.
    if (!input.sourcePath.empty()) input.sourceInfo = platform::queryFileInfo(input.sourcePath);

    // A copy: applying a cached level takes the uid out of the set.
    const std::vector<uint64_t> uids(document.unmeasuredUids.begin(), document.unmeasuredUids.end());
    for (const uint64_t uid : uids) {
        const EditSample* record = document.sampleByUid(uid);
        if (record == nullptr) continue;
        // A cached level is applied now and the sample gets no row, so the worker never reads it.
        if (const auto cached = levelCache.find(audioIdentityOf(*record)); cached != levelCache.end()) {
            document.setHitLevel(uid, cached->second);
            continue;
        }
        HitSortRow row;
        row.uid = uid;
        row.frames = record->frames;
        row.regionStart = record->regionStart;
        row.regionEnd = record->regionEnd;
        row.audioRevision = record->audioRevision;
        row.channels = narrowOrInvalid(record->channels);
        row.sampleRate = narrowOrInvalid(record->sampleRate);
        row.plainHash = record->plainHash;
        row.plainHashPresent = record->plainHashPresent;
        // When pcm is set, the worker measures this audio and skips every file check.
        row.pcm = currentPcm(*record);
        // The record's row when it is the source's row of this uid; else the
        // first row of the uid; else none. Another sample's row must never
        // stand in for it.
        if (source != nullptr) {
            const std::vector<fmt::SmplEntry>& rows = source->model().samples;
            // A negative recordIndex is looked up as index 0.
            const auto index = static_cast<size_t>(std::max(record->recordIndex, 0));
            size_t found = index;
            if (index >= rows.size() || rows[index].uid != uid) {
                found = static_cast<size_t>(std::find_if(rows.begin(), rows.end(),
                                                         [&](const fmt::SmplEntry& r) { return r.uid == uid; }) -
                                            rows.begin());
            }
            // The position is 1-based. An index too large for int32 gives -1, which max turns into
            // 0, meaning no position.
            if (found < rows.size()) row.sourcePosition = std::max(narrowOrInvalid(found + 1), 0);
        }
        input.rows.push_back(std::move(row));
    }
    return input;
}

uint64_t ZemEditViewModel::applyHitSort(const HitSortInput& input) {
    // A job made for an earlier source applies nothing.
    if (input.sourceGeneration != sourceGeneration) return 0;
    // A source file that changed since the job was made discards the whole job.
    if (!input.sourcePath.empty() && !sameFile(platform::queryFileInfo(input.sourcePath), input.sourceInfo)) return 0;
    uint64_t count = 0;
    for (const HitSortRow& row : input.rows) {
        const EditSample* record = document.sampleByUid(row.uid);
        // Rows that were unmeasured, cancelled or given an error are skipped.
        if (record == nullptr || !row.level.measured || row.level.cancelled || !row.error.empty()) continue;
        // The record must still describe the audio that was measured; an edit since then makes the
        // level stale.
        if (record->audioRevision != row.audioRevision || record->frames != row.frames ||
            record->regionStart != row.regionStart || record->regionEnd != row.regionEnd ||
            !sameInt(row.channels, record->channels) || !sameInt(row.sampleRate, record->sampleRate)) {
            continue;
        }
        // Keyed by audio identity, so a later prepareHitSort reuses the level without measuring
        // again.
        levelCache[audioIdentityOf(*record)] = row.level;
        document.setHitLevel(row.uid, row.level);
        ++count;
    }
    return count;
}

HitSortFileAccess defaultHitSortFileAccess() {
    HitSortFileAccess files;
    files.queryInfo = [](const std::string& path) { return platform::queryFileInfo(path); };
    // One job reads many samples of one file: it is opened once and kept
    // for the job, where opening it per sample re-read the whole model each
    // time. The job's own checks of the path's file info still refuse audio
    // once the file changes.
    struct OpenSource {
        std::string path;
        std::optional<fmt::Zem6File> file;
    };
    // Shared by the copies of loadSample, so the open file persists across the calls of one
    // HitSortFileAccess.
    auto open = std::make_shared<OpenSource>();
    files.loadSample = [open](const std::string& path, const fmt::SampleSelector& selector,
                              const std::function<bool()>& cancel) -> fmt::Result<fmt::SampleAudio> {
        // Reopens only when a position is given and the held file is for another path or missing.
        // A failed open leaves the file empty, so the next call tries again.
        if (selector.position >= 1 && (open->path != path || !open->file) && fmt::probeHeader(path)) {
            open->file.reset();
            open->path = path;
            if (auto opened = fmt::openZem6File(path, fmt::ReadPolicy{}); opened.ok())
                open->file.emplace(std::move(opened).value());
        }
        // A 1-based position becomes a 0-based row index.
        if (selector.position >= 1 && open->file && open->path == path)
            return fmt::loadCompleteSourceRow(*open->file, static_cast<size_t>(selector.position - 1),
                                              fmt::kEditingBudgetBytes, cancel);
        // Without an open file, each call falls back to loading by path and selector.
        return fmt::loadSampleForEdit(path, selector, fmt::kEditingBudgetBytes, fmt::SampleLoadMode::CompleteSource);
    };
    return files;
}

void analyzeHitSort(HitSortInput& input, const std::function<bool()>& cancel,
                    const std::function<void(uint64_t done, uint64_t total)>& progress) {
    analyzeHitSort(input, cancel, progress, defaultHitSortFileAccess());
}

void analyzeHitSort(HitSortInput& input, const std::function<bool()>& cancel,
                    const std::function<void(uint64_t done, uint64_t total)>& progress,
                    const HitSortFileAccess& files) {
    std::string jobError;
    bool haveModel = false;
    std::vector<FileRow> fileRows;
    std::unordered_map<uint64_t, int32_t> positions;

    // The model is read once per job. If the open fails, its message becomes the error of every
    // row that needs the file; rows with in-memory audio are unaffected.
    if (!input.sourcePath.empty() && fmt::probeHeader(input.sourcePath)) {
        fmt::Result<fmt::Zem6File> opened = fmt::openZem6File(input.sourcePath, fmt::ReadPolicy{});
        if (opened.ok()) {
            haveModel = true;
            const std::vector<fmt::SmplEntry>& rows = opened->model.samples;
            fileRows.reserve(rows.size());
            positions.reserve(rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                fileRows.push_back(FileRow{rows[i].uid, rows[i].plain_hash});
                // For a repeated uid, emplace keeps the first row's position; rows past the int32
                // range get no entry.
                if (i < static_cast<size_t>(std::numeric_limits<int32_t>::max()))
                    positions.emplace(rows[i].uid, static_cast<int32_t>(i + 1));
            }
        } else {
            jobError = opened.message();
        }
    }

    const bool canCancel = static_cast<bool>(cancel);
    const auto total = static_cast<uint64_t>(input.rows.size());
    for (size_t i = 0; i < input.rows.size(); ++i) {
        HitSortRow& row = input.rows[i];
        if (canCancel && cancel()) break;

        const float* values = nullptr;
        size_t valueCount = 0;
        int32_t channels = 0;
        int32_t rate = 0;
        std::optional<fmt::SampleAudio> loaded;
        if (row.pcm) {
            values = row.pcm->samples.data();
            valueCount = row.pcm->samples.size();
            channels = row.pcm->channels;
            rate = row.pcm->sampleRate;
        } else {
            if (haveModel) {
                const auto found = positions.find(row.uid);
                // The position is taken from the file as it is now. A uid missing from the file
                // gives 0, which fails the match below.
                row.sourcePosition = found != positions.end() ? found->second : 0;
            }
            const platform::FileInfo before = files.queryInfo(input.sourcePath);
            bool matches = true;
            if (haveModel) {
                const auto position = static_cast<size_t>(std::max(row.sourcePosition, 0));
                // The file row must carry the same uid, have a hash exactly when the row has one,
                // and have an equal hash when both do.
                matches = position >= 1 && position <= fileRows.size();
                if (matches) {
                    const FileRow& fileRow = fileRows[position - 1];
                    const bool rowHasHash = row.plainHashPresent != 0;
                    matches = fileRow.uid == row.uid && fileRow.plainHash.has_value() == rowHasHash &&
                              (!rowHasHash || *fileRow.plainHash == row.plainHash);
                }
            }
            // A job-wide open error comes first, then identity, then availability. A position of
            // 0, or a file changed since the job was made, makes the source unavailable.
            if (!jobError.empty()) {
                row.error = jobError;
            } else if (!matches) {
                row.error = kHitSortIdentityChanged;
            } else if (!input.sourcePath.empty() && row.sourcePosition > 0 && sameFile(before, input.sourceInfo)) {
                fmt::Result<fmt::SampleAudio> audio =
                    files.loadSample(input.sourcePath, fmt::SampleSelector{-1, row.sourcePosition}, cancel);
                // A read given up half way is no error of the sample.
                if (canCancel && cancel()) break;
                const platform::FileInfo after = files.queryInfo(input.sourcePath);
                if (!audio.ok()) {
                    row.error = audio.message();
                } else if (sameFile(after, before)) {
                    loaded = std::move(audio).value();
                    values = loaded->samples.data();
                    valueCount = loaded->samples.size();
                    channels = loaded->channels;
                    rate = loaded->sampleRate;
                } else {
                    row.error = kHitSortChangedDuringRead;
                }
            } else {
                row.error = kHitSortSourceUnavailable;
            }
        }

        if (canCancel && cancel()) break;
        if (row.error.empty()) {
            // Channels and rate must equal the row's, so a -1 never fits. Frames are worked out by
            // integer division: 96000 values in 2 channels are 48000 frames, and so are 96001.
            const bool fits = values != nullptr && channels > 0 && channels == row.channels &&
                              rate == row.sampleRate &&
                              valueCount / static_cast<size_t>(channels) == row.frames;
            if (fits) {
                row.level = fmt::measureHitLevel(std::span<const float>(values, valueCount),
                                                 static_cast<uint32_t>(channels), static_cast<double>(rate),
                                                 row.regionStart, row.regionEnd, cancel);
            } else {
                row.error = kHitSortAudioMismatch;
            }
        }
        loaded.reset();  // one sample's audio at a time
        // Progress counts rows that ended with an error too, but not a row left by cancellation.
        if (progress) progress(static_cast<uint64_t>(i) + 1, total);
    }
}

} // namespace vt6::ui::zemedit::logic
