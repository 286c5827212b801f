// The document's hit sort: the session-hits histogram, jobs made from the
// unmeasured samples, the worker's reads and refusals, applying only what
// still holds, the level cache, and the worker on a thread of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/hit_level_measure.hpp"
#include "audio/legacy/legacy_builder.hpp"
#include "audio/legacy/legacy_import.hpp"
#include "editor/logic/audio_fixture.hpp"
#include "editor/logic/hit_sort.hpp"
#include "format/reader.hpp"
#include "format/writer.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

using test::OpenedFile;
using vt6::test::SampleRecipe;

// The first three recipes are built in order as file positions 1, 2 and 3, which is why rows
// expect sourcePosition i + 1. kMono16's 3000 and kMono24's 2000 match the whole-sample frame
// ranges measured below. kMono24's 2000 is also why a record set to 1999 frames is a mismatch.
const SampleRecipe kMono16{fmt::kCodecRawPcm, 16, 1, 48000, 3000, 0, 1};
const SampleRecipe kStereoFlac{fmt::kCodecFlac, 24, 2, 44100, 5000, 1200, 2};
const SampleRecipe kMono24{fmt::kCodecRawPcm, 24, 1, 44100, 2000, 0, 3};
// OpenedFile builds and opens a file from these recipes; f.uid(i) names the sample made from
// recipe i.
const std::vector<SampleRecipe> kThree{kMono16, kStereoFlac, kMono24};

// A quiet NaN and an infinity feed the histogram cases, which check that such levels are skipped
// or clamped rather than indexing outside the bins.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// The level measured straight from the file, the floor every row must equal.
HitLevel directLevel(const std::string& path, int32_t position, uint64_t start, uint64_t end) {
    const fmt::Result<fmt::SampleAudio> audio = fmt::loadSampleForEdit(
        path, fmt::SampleSelector{-1, position}, fmt::kEditingBudgetBytes, fmt::SampleLoadMode::CompleteSource);
    EXPECT_TRUE(audio.ok()) << audio.message();
    if (!audio.ok()) return HitLevel{};
    return fmt::measureHitLevel(audio->samples, static_cast<uint32_t>(audio->channels), audio->sampleRate, start, end);
}

// Linear search by uid; nullptr means the job made no row for that sample, which is how a test
// asserts that a cached level was used instead.
const HitSortRow* rowOf(const HitSortInput& input, uint64_t uid) {
    for (const HitSortRow& row : input.rows)
        if (row.uid == uid) return &row;
    return nullptr;
}

// The error texts are sorted so tests compare them as a multiset without depending on row order.
// Measured rows carry "", which sorts before any text, so expected lists put their empty strings
// first.
std::vector<std::string> sortedErrors(const HitSortInput& input) {
    std::vector<std::string> out;
    for (const HitSortRow& row : input.rows) out.push_back(row.error);
    std::sort(out.begin(), out.end());
    return out;
}

// Moves the modification time two seconds later without touching size or content. Only the write
// time then differs from the file info the job captured.
void touchLater(const std::string& path) {
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
}

// --- Session hits --------------------------------------------------------------

TEST(SessionHits, BinsAndLargestCount) {
    // One histogram case: the levels fed in, the expected non-zero bins as index to count, and the
    // expected largest count.
    struct Case {
        const char* what;
        std::vector<float> levels;
        std::map<size_t, uint32_t> bins;
        uint32_t largest;
    };
    // Levels map onto bins 0 to 127 by rounding level * 127 and clamping. 0.5 gives 63.5, which
    // rounds to 64. -0.2 clamps to 0 and 1.5 clamps to 127, hence {0: 2, 64: 1, 127: 2}. 0.5/127
    // lands on bin 1 and 0.49/127 on bin 0, so halves round up. 0.25 gives 31.75, which lands on
    // bin 32.
    const Case cases[] = {
        {"the scale's ends and middle", {0.0f, 0.5f, 1.0f, -0.2f, 1.5f}, {{0, 2}, {64, 1}, {127, 2}}, 2},
        {"none", {}, {}, 0},
        {"rounding at half a step", {0.5f / 127.0f, 0.49f / 127.0f}, {{0, 1}, {1, 1}}, 1},
        {"not a number is skipped", {kNaNf, 0.25f, kNaNf}, {{32, 1}}, 1},
        {"infinities and huge values clamp", {kInff, -kInff, 3e38f, -3e38f, 1e10f}, {{0, 2}, {127, 3}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZemEditViewModel vm;
        // Filling every bin and the maximum with 9 first shows that setSessionHits replaces old
        // counts rather than adding to them. For no levels this leaves zero bins and a maximum of
        // 0.
        vm.hitHistogram.fill(9);
        vm.hitHistogramMax = 9;
        vm.setSessionHits(c.levels);
        std::map<size_t, uint32_t> bins;
        // Only non-zero bins are collected, so the expected maps list just the occupied bins.
        for (size_t i = 0; i < vm.hitHistogram.size(); ++i)
            if (vm.hitHistogram[i] != 0) bins[i] = vm.hitHistogram[i];
        EXPECT_EQ(bins, c.bins);
        EXPECT_EQ(vm.hitHistogramMax, c.largest);
    }
}

// --- Preparing a job -----------------------------------------------------------

TEST(PrepareHitSort, NothingUnmeasuredMakesAnEmptyJob) {
    // A new document has no unmeasured samples, so the job has no rows. It still carries the
    // generation and the undo source; it has no path and only default file info.
    ZemEditViewModel vm;
    vm.newDocument();
    vm.undoSourceFile = std::make_shared<const std::string>("/tmp/undo-copy");
    const HitSortInput job = vm.prepareHitSort();
    EXPECT_EQ(job.sourceGeneration, vm.sourceGeneration);
    EXPECT_TRUE(job.sourcePath.empty());
    EXPECT_EQ(job.sourceInfo, platform::FileInfo{});
    EXPECT_TRUE(job.rows.empty());
    // The same shared_ptr is compared, so the job refers to the view model's undo source name
    // rather than holding a different one.
    EXPECT_EQ(job.undoSource, vm.undoSourceFile);
}

TEST(PrepareHitSort, RowsDescribeEachUnknownSampleAndCachedLevelsApplyAtOnce) {
    OpenedFile f(kThree);
    ZemEditViewModel& vm = *f.vm;
    // Seeding the cache under sample 2's audio identity lets prepareHitSort resolve that sample at
    // once: it gets no row, leaves the unmeasured set, and the structure revision advances.
    const HitLevel cached = test::measuredLevel(-9.5);
    vm.levelCache[audioIdentityOf(*vm.document.sampleByUid(f.uid(2)))] = cached;
    const std::vector<float> added = test::hitSignal(2, 500, 0.5f);
    // A sample added from PCM with an unmeasured level gets a row that carries its in-memory audio
    // instead of a file position.
    const uint64_t addedUid = vm.addSampleFromPcm("n", added, 2, 44100, 0.1, 0, 0, -1, HitLevel::unmeasured(), false);
    const uint64_t before = vm.document.structureRevision;

    const HitSortInput job = vm.prepareHitSort();
    EXPECT_EQ(job.sourcePath, f.path);
    EXPECT_EQ(job.sourceInfo, platform::queryFileInfo(f.path));
    // Three rows: samples 0 and 1 from the file, plus the added sample; sample 2 was settled by
    // the cache.
    ASSERT_EQ(job.rows.size(), 3u);
    EXPECT_EQ(rowOf(job, f.uid(2)), nullptr);
    EXPECT_EQ(vm.document.sampleByUid(f.uid(2))->hitLevel, cached);
    EXPECT_EQ(vm.document.unmeasuredUids.count(f.uid(2)), 0u);
    EXPECT_GT(vm.document.structureRevision, before);

    // File-backed rows describe the whole sample (region 0 to frames), carry no PCM, take their
    // plain hash from the builder's row, and start unmeasured and without error.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const HitSortRow* row = rowOf(job, f.uid(i));
        ASSERT_NE(row, nullptr);
        const vt6::test::SampleBuild& s = f.builder.samples[i];
        EXPECT_EQ(row->frames, s.desc.frames);
        EXPECT_EQ(row->regionStart, 0u);
        EXPECT_EQ(row->regionEnd, s.desc.frames);
        EXPECT_EQ(row->channels, s.desc.channels);
        EXPECT_EQ(row->sampleRate, static_cast<int32_t>(s.desc.rate));
        EXPECT_EQ(row->sourcePosition, static_cast<int32_t>(i + 1));
        EXPECT_EQ(row->pcm, nullptr);
        EXPECT_EQ(row->plainHashPresent, 1);
        EXPECT_EQ(row->plainHash, *s.row.plain_hash);
        EXPECT_FALSE(row->level.measured);
        EXPECT_TRUE(row->error.empty());
    }
    const HitSortRow* row = rowOf(job, addedUid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->pcm, vm.addedPcm.at(addedUid));  // shared, not copied
}

// --- Measuring and applying ------------------------------------------------------

TEST(AnalyzeHitSort, MeasuresEveryRowAsTheDirectLoadWould) {
    // Four kinds of row: an untouched file sample, a file sample narrowed to frames 100..1500,
    // replaced audio held in memory, and added audio held in memory.
    OpenedFile f(kThree);
    ZemEditViewModel& vm = *f.vm;
    ASSERT_TRUE(vm.document.setSampleAudio(f.uid(2), 100, 1500));
    const std::vector<float> added = test::hitSignal(1, 4000, 0.25f);
    const uint64_t addedUid = vm.addSampleFromPcm("n", added, 1, 48000, 0.1, 0, 0, -1, HitLevel::unmeasured(), false);
    const std::vector<float> replaced = test::hitSignal(2, 3000, 0.125f);
    ASSERT_TRUE(vm.replaceSampleAudio(f.uid(1), replaced, 2, 44100, 0, 0));

    HitSortInput job = vm.prepareHitSort();
    ASSERT_EQ(job.rows.size(), 4u);
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    // Progress is reported once per finished row as (done, total), here 1..4 of 4.
    analyzeHitSort(job, nullptr, [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
    const std::vector<std::pair<uint64_t, uint64_t>> expectedReports{{1, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(reports, expectedReports);

    // File samples are checked against a fresh load at their 1-based position and region.
    // In-memory samples are measured straight from the vectors they were made from.
    const std::map<uint64_t, HitLevel> expected{
        {f.uid(0), directLevel(f.path, 1, 0, 3000)},
        {f.uid(1), fmt::measureHitLevel(replaced, 2, 44100, 0, 3000)},
        {f.uid(2), directLevel(f.path, 3, 100, 1500)},
        {addedUid, fmt::measureHitLevel(added, 1, 48000, 0, 4000)},
    };
    for (const auto& [uid, level] : expected) {
        SCOPED_TRACE(uid);
        const HitSortRow* row = rowOf(job, uid);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->error, "");
        EXPECT_TRUE(row->level.measured);
        EXPECT_TRUE(row->level.finite);
        EXPECT_EQ(row->level, level);
    }

    // applyHitSort returns how many rows it applied. Each applied level goes both onto its sample
    // and into levelCache under that sample's audio identity.
    EXPECT_EQ(vm.applyHitSort(job), 4u);
    EXPECT_TRUE(vm.document.unmeasuredUids.empty());
    for (const auto& [uid, level] : expected) {
        EXPECT_EQ(vm.document.sampleByUid(uid)->hitLevel, level);
        EXPECT_EQ(vm.levelCache.at(audioIdentityOf(*vm.document.sampleByUid(uid))), level);
    }
    // Measured levels do not make the document dirty.
    EXPECT_EQ(vm.prepareHitSort().rows.size(), 0u);
}

TEST(AnalyzeHitSort, RowsThatCannotBeMeasuredCarryTheirReason) {
    // Copies of the error constants, so the case lambdas below can build expected vectors from
    // them.
    const std::string unavailable = kHitSortSourceUnavailable;
    const std::string during = kHitSortChangedDuringRead;
    const std::string identity = kHitSortIdentityChanged;
    const std::string mismatch = kHitSortAudioMismatch;
    // beforePrepare changes the document or file before the job is made; beforeAnalyze changes the
    // file after the job is made but before the worker reads. rewriteDuringFirstRead swaps the
    // file just after the first sample is read.
    struct Case {
        const char* what;
        std::function<void(OpenedFile&)> beforePrepare;
        std::function<void(OpenedFile&)> beforeAnalyze;
        bool rewriteDuringFirstRead;
        // Error texts of the rows, sorted; a function when they depend on the file.
        std::function<std::vector<std::string>(OpenedFile&)> errors;
        uint64_t applied;
    };
    // Writes a new file over f.path from the given recipes. A non-negative dropIndex removes that
    // sample from the model, along with the payloads whose uid is one or two above the sample's
    // uid.
    auto rewriteWith = [](OpenedFile& f, std::vector<SampleRecipe> recipes, int dropIndex) {
        vt6::test::SampleFileBuilder other = test::hashedBuilder(recipes);
        fmt::Zem6Model model = other.model();
        std::vector<fmt::StagedPayload> payloads = other.payloads();
        if (dropIndex >= 0) {
            const uint64_t uid = other.samples[static_cast<size_t>(dropIndex)].row.uid;
            model.samples.erase(model.samples.begin() + dropIndex);
            std::erase_if(payloads, [&](const fmt::StagedPayload& p) { return p.uid > uid && p.uid <= uid + 2; });
        }
        ASSERT_TRUE(fmt::writeZem6File(f.path, model, payloads).ok());
    };
    // Cases whose change comes after prepareHitSort alter the file the job recorded, so every row
    // is refused and none applied. Cases run before prepare let the job record the current file,
    // so only the affected row fails, with an identity or mismatch reason, and two rows apply.
    const Case cases[] = {
        {"nothing changed", nullptr, nullptr, false, [](OpenedFile&) { return std::vector<std::string>{"", "", ""}; },
         3},
        {"file grew before the read", nullptr,
         [&](OpenedFile& f) { rewriteWith(f, {kMono16, kStereoFlac, kMono24, kMono16}, -1); }, false,
         [&](OpenedFile&) { return std::vector<std::string>{unavailable, unavailable, unavailable}; }, 0},
        {"same size, later write time before the read", nullptr, [](OpenedFile& f) { touchLater(f.path); }, false,
         [&](OpenedFile&) { return std::vector<std::string>{unavailable, unavailable, unavailable}; }, 0},
        {"file rewritten during the first read", nullptr, nullptr, true,
         [&](OpenedFile&) { return std::vector<std::string>{during, unavailable, unavailable}; }, 0},
        {"file removed", nullptr, [](OpenedFile& f) { std::filesystem::remove(f.path); }, false,
         [&](OpenedFile&) { return std::vector<std::string>{unavailable, unavailable, unavailable}; }, 0},
        {"file damaged",
         nullptr,
         [](OpenedFile& f) { std::filesystem::resize_file(f.path, 200); }, false,
         [](OpenedFile& f) {
             // A file truncated to 200 bytes is expected to fail on every row with exactly the
             // reason that opening it directly reports.
             const std::string reason = fmt::openZem6File(f.path, fmt::ReadPolicy{}).message();
             EXPECT_FALSE(reason.empty());
             return std::vector<std::string>{reason, reason, reason};
         },
         0},
        {"sample removed from the file", [&](OpenedFile& f) { rewriteWith(f, kThree, 1); }, nullptr, false,
         [&](OpenedFile&) { return std::vector<std::string>{"", "", identity}; }, 2},
        {"sample's audio changed in the file",
         [&](OpenedFile& f) {
             SampleRecipe changed = kMono24;
             changed.seed = 77;
             rewriteWith(f, {kMono16, kStereoFlac, changed}, -1);
         },
         nullptr, false, [&](OpenedFile&) { return std::vector<std::string>{"", "", identity}; }, 2},
        {"stereo audio for a mono record",
         [](OpenedFile& f) { f.vm->document.liveRecord(f.uid(1))->channels = 1; }, nullptr, false,
         [&](OpenedFile&) { return std::vector<std::string>{"", "", mismatch}; }, 2},
        {"a channel count that does not fit",
         [](OpenedFile& f) { f.vm->document.liveRecord(f.uid(0))->channels = (uint64_t{1} << 32) + 1; }, nullptr,
         false, [&](OpenedFile&) { return std::vector<std::string>{"", "", mismatch}; }, 2},
        {"another rate", [](OpenedFile& f) { f.vm->document.liveRecord(f.uid(2))->sampleRate = 48000; }, nullptr,
         false, [&](OpenedFile&) { return std::vector<std::string>{"", "", mismatch}; }, 2},
        {"another frame count", [](OpenedFile& f) { f.vm->document.liveRecord(f.uid(2))->frames = 1999; }, nullptr,
         false, [&](OpenedFile&) { return std::vector<std::string>{"", "", mismatch}; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedFile f(kThree);
        if (c.beforePrepare) c.beforePrepare(f);
        HitSortInput job = f.vm->prepareHitSort();
        ASSERT_EQ(job.rows.size(), 3u);
        if (c.beforeAnalyze) c.beforeAnalyze(f);
        HitSortFileAccess files = defaultHitSortFileAccess();
        bool rewritten = false;
        // The wrapper lets the first load finish and then rewrites the file once. The first row
        // ends with the changed-during-read reason, and the later rows find the file unavailable.
        if (c.rewriteDuringFirstRead) {
            const auto load = files.loadSample;
            files.loadSample = [&, load](const std::string& path, const fmt::SampleSelector& selector,
                                         const std::function<bool()>& cancel) {
                auto audio = load(path, selector, cancel);
                if (!rewritten) rewriteWith(f, {kMono16, kStereoFlac, kMono24, kMono24}, -1);
                rewritten = true;
                return audio;
            };
        }
        // A null cancel callback and a null progress callback are both accepted; the file access
        // is passed explicitly here.
        analyzeHitSort(job, nullptr, nullptr, files);
        EXPECT_EQ(sortedErrors(job), c.errors(f));
        // A row that carries an error must never also claim a measured level.
        for (const HitSortRow& row : job.rows) {
            if (!row.error.empty()) {
                EXPECT_FALSE(row.level.measured) << row.uid;
            }
        }
        // Every applied row removes one uid from the unmeasured set and adds one cache entry. The
        // cache starts empty for a freshly opened file.
        const size_t unmeasuredBefore = f.vm->document.unmeasuredUids.size();
        EXPECT_EQ(f.vm->applyHitSort(job), c.applied);
        EXPECT_EQ(f.vm->document.unmeasuredUids.size(), unmeasuredBefore - c.applied);
        EXPECT_EQ(f.vm->levelCache.size(), c.applied);
    }
}

// Each case changes the editor between measuring and applying. A new document, a reopened file or
// a newer write time refuse the whole job. A removed, re-audioed or re-regioned sample refuses
// just its row. A removal that is undone restores the same audio, so all three apply.
TEST(ApplyHitSort, AppliesOnlyWhatStillHolds) {
    struct Case {
        const char* what;
        std::function<void(OpenedFile&)> change;
        uint64_t applied;
    };
    const Case cases[] = {
        {"nothing changed", nullptr, 3},
        {"a new document", [](OpenedFile& f) { f.vm->newDocument(); }, 0},
        {"the same file opened again",
         [](OpenedFile& f) { EXPECT_TRUE(f.vm->openFile(f.path, fmt::ReadPolicy{})); }, 0},
        {"the file written since", [](OpenedFile& f) { touchLater(f.path); }, 0},
        {"a sample removed", [](OpenedFile& f) { EXPECT_TRUE(test::removeSample(f.vm->document, f.uid(0))); }, 2},
        {"a sample given new audio",
         [](OpenedFile& f) {
             EXPECT_TRUE(f.vm->replaceSampleAudio(f.uid(1), test::hitSignal(2, 5000, 0.1f), 2, 44100, 0, 0));
         },
         2},
        {"a region changed", [](OpenedFile& f) { EXPECT_TRUE(f.vm->document.setSampleAudio(f.uid(2), 1, 2000)); }, 2},
        {"a removed sample restored", [](OpenedFile& f) {
             EXPECT_TRUE(test::removeSample(f.vm->document, f.uid(0)));
             EXPECT_TRUE(test::undo(f.vm->document));
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedFile f(kThree);
        HitSortInput job = f.vm->prepareHitSort();
        analyzeHitSort(job, nullptr, nullptr);
        if (c.change) c.change(f);
        EXPECT_EQ(f.vm->applyHitSort(job), c.applied);
    }
}

TEST(ApplyHitSort, CancelledAndUnmeasuredLevelsAreNeverApplied) {
    OpenedFile f(kThree);
    HitSortInput job = f.vm->prepareHitSort();
    analyzeHitSort(job, nullptr, nullptr);
    // A cancelled level and an unmeasured level are each refused, so one of three rows applies and
    // two samples stay unmeasured.
    job.rows[0].level.cancelled = true;
    job.rows[1].level = HitLevel::unmeasured();
    EXPECT_EQ(f.vm->applyHitSort(job), 1u);
    EXPECT_EQ(f.vm->document.unmeasuredUids.size(), 2u);
}

TEST(HitSortCache, AudioMeasuredBeforeGetsItsLevelWithoutARow) {
    OpenedFile f(kThree);
    ZemEditViewModel& vm = *f.vm;
    HitSortInput job = vm.prepareHitSort();
    analyzeHitSort(job, nullptr, nullptr);
    ASSERT_EQ(vm.applyHitSort(job), 3u);
    // The whole-sample level, kept to show that the cache returns it later without a new
    // measurement.
    const HitLevel whole = vm.document.sampleByUid(f.uid(0))->hitLevel;

    // A narrower region is new audio to measure.
    ASSERT_TRUE(vm.document.setSampleAudio(f.uid(0), 1000, 3000));
    HitSortInput narrower = vm.prepareHitSort();
    ASSERT_EQ(narrower.rows.size(), 1u);
    analyzeHitSort(narrower, nullptr, nullptr);
    ASSERT_EQ(vm.applyHitSort(narrower), 1u);
    EXPECT_NE(vm.document.sampleByUid(f.uid(0))->hitLevel, whole);

    // Back to the whole sample: the cached level, no row, no file needed.
    ASSERT_TRUE(vm.document.setSampleAudio(f.uid(0), 0, 3000));
    ASSERT_EQ(vm.document.unmeasuredUids.count(f.uid(0)), 1u);
    const HitSortInput again = vm.prepareHitSort();
    EXPECT_TRUE(again.rows.empty());
    EXPECT_EQ(vm.document.sampleByUid(f.uid(0))->hitLevel, whole);
    EXPECT_TRUE(vm.document.unmeasuredUids.empty());

    // Closing the document forgets every level.
    vm.newDocument();
    EXPECT_TRUE(vm.levelCache.empty());
}

TEST(HitSortCache, ReplacedAudioIsMeasuredFromMemoryByTheNextJob) {
    OpenedFile f(kThree);
    ZemEditViewModel& vm = *f.vm;
    HitSortInput job = vm.prepareHitSort();
    analyzeHitSort(job, nullptr, nullptr);
    ASSERT_EQ(vm.applyHitSort(job), 3u);
    // replaceSampleAudio is expected to raise the document generation.
    const uint64_t generation = vm.document.generation;
    const std::vector<float> replaced = test::hitSignal(1, 2500, 0.5f);
    ASSERT_TRUE(vm.replaceSampleAudio(f.uid(1), replaced, 1, 44100, 0, 0));
    EXPECT_GT(vm.document.generation, generation);

    HitSortInput next = vm.prepareHitSort();
    ASSERT_EQ(next.rows.size(), 1u);
    // The row shares the PCM stored at index 1 of that sample's audio versions.
    EXPECT_EQ(next.rows[0].pcm, vm.audioVersions.at(f.uid(1)).at(1).pcm);
    // The worker takes the audio from memory: the file can no longer be read.
    HitSortFileAccess files = defaultHitSortFileAccess();
    // Any file read fails the test, so the level below can only have come from the row's in-memory
    // PCM.
    files.loadSample = [](const std::string&, const fmt::SampleSelector&,
                          const std::function<bool()>&) -> fmt::Result<fmt::SampleAudio> {
        ADD_FAILURE() << "read from the file";
        return fmt::fail(fmt::ErrorCode::ReadIo, "no");
    };
    analyzeHitSort(next, nullptr, nullptr, files);
    EXPECT_EQ(next.rows[0].level, fmt::measureHitLevel(replaced, 1, 44100, 0, 2500));
    EXPECT_EQ(vm.applyHitSort(next), 1u);
}

TEST(HitSortLegacy, ConvertedDocumentsAreMeasuredFromTheirLegacyFile) {
    // Each legacy file version 0 to 6 is built, imported and opened, and the job's path is
    // expected to be the legacy file itself.
    for (int version = 0; version <= 6; ++version) {
        SCOPED_TRACE(version);
        const zem::testing::TempFile file(zem::testing::buildLegacyFile(zem::testing::sampleLegacyFile(version)));
        auto imported = zem::importLegacyFile(file.path(), zem::LegacyImportOptions{});
        ASSERT_TRUE(imported.ok()) << imported.message();
        ZemEditViewModel vm;
        ASSERT_TRUE(vm.openLegacy(std::make_shared<const fmt::Zem6Model>(imported->model), file.path()));
        HitSortInput job = vm.prepareHitSort();
        ASSERT_FALSE(job.rows.empty());
        EXPECT_EQ(job.sourcePath, file.path());
        analyzeHitSort(job, nullptr, nullptr);
        for (const HitSortRow& row : job.rows) {
            SCOPED_TRACE(row.uid);
            const EditSample& record = *vm.document.sampleByUid(row.uid);
            // Legacy rows address their audio by the record index plus one.
            ASSERT_EQ(row.sourcePosition, record.recordIndex + 1);
            // The sample's own audio, as the editor reads it for playback and saving.
            const fmt::Result<fmt::SampleAudio> audio = vm.sampleAudio(row.uid);
            // Where the editor cannot load a sample's audio, the row must carry the same message,
            // and those rows are not counted as measured.
            if (!audio.ok()) {
                EXPECT_EQ(row.error, audio.message());
                continue;
            }
            EXPECT_EQ(row.error, "");
            EXPECT_EQ(row.level, fmt::measureHitLevel(audio->samples, static_cast<uint32_t>(audio->channels),
                                                      audio->sampleRate, row.regionStart, row.regionEnd));
        }
        // Only error-free rows are expected to apply; each version must have at least one.
        const auto measured = static_cast<uint64_t>(
            std::count_if(job.rows.begin(), job.rows.end(), [](const HitSortRow& r) { return r.error.empty(); }));
        EXPECT_GT(measured, 0u);
        EXPECT_EQ(vm.applyHitSort(job), measured);
    }
}

// The shell gives the editor its working copy as "/proc/self/fd/N" and may
// close N, and open the next file's copy under that number, while a job made
// before still runs. The job reads the copy it was made from.
TEST(HitSortSource, AJobReadsItsOwnCopyAfterTheCopysNumberNamesAnotherFile) {
    // Two files with the same layout; the second's recipe seeds are 40 higher, so its audio
    // differs and a read from the wrong file shows up as a level mismatch.
    vt6::test::TempDir dir;
    vt6::test::SampleFileBuilder own = test::hashedBuilder(kThree);
    const std::string ownPath = own.write(dir.path("own.zem"));
    // The same layout with other audio.
    std::vector<SampleRecipe> other = kThree;
    for (SampleRecipe& r : other) r.seed += 40;
    vt6::test::SampleFileBuilder next = test::hashedBuilder(other);
    const std::string nextPath = next.write(dir.path("next.zem"));

    const int copy = ::open(ownPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int nextCopy = ::open(nextPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(copy, 0);
    ASSERT_GE(nextCopy, 0);
    HitSortInput job;
    {
        ZemEditViewModel vm;
        ASSERT_TRUE(vm.openFile("/proc/self/fd/" + std::to_string(copy), fmt::ReadPolicy{})) << vm.status.text;
        job = vm.prepareHitSort();
    }
    ASSERT_EQ(job.rows.size(), 3u);
    // dup2 makes descriptor number `copy` refer to next.zem. The job's levels must still equal
    // own.zem's, as directLevel measures them from ownPath.
    ASSERT_EQ(::dup2(nextCopy, copy), copy);
    ::close(nextCopy);

    analyzeHitSort(job, nullptr, nullptr);
    for (const HitSortRow& row : job.rows) {
        SCOPED_TRACE(row.uid);
        EXPECT_EQ(row.error, "");
        EXPECT_EQ(row.level, directLevel(ownPath, row.sourcePosition, row.regionStart, row.regionEnd));
    }
    ::close(copy);
}

// --- The worker on its own thread -----------------------------------------------

// What the editor interface shares with its worker: the job, a cancel flag
// and a progress count, and a finished flag stored last.
struct Work {
    // Owned by a shared_ptr, so the job stays alive for the worker even after the view model is
    // gone.
    HitSortInput input;
    std::atomic<bool> cancelRequested{false};
    std::atomic<uint64_t> progressDone{0};
    std::atomic<bool> finished{false};
};

// Polls every millisecond; used both to hold the worker at a chosen point and to wait for it from
// the test thread.
void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(HitSortThread, ACancelDiscardsEveryResult) {
    // Where the worker is held when the cancel arrives: after a finished row, inside the first
    // read, or inside the first row's measurement.
    enum class Where { betweenRows, inARead, inAMeasurement };
    struct Case {
        const char* what;
        Where where;
        size_t measured;    // rows measured before the cancel
        uint64_t progress;  // rows reported finished
    };
    const Case cases[] = {
        {"between rows", Where::betweenRows, 2, 2},
        // A read given up half way leaves its row as it was, unreported.
        {"during a read", Where::inARead, 0, 0},
        // A row whose measurement was cut short still counts as finished.
        {"during a measurement", Where::inAMeasurement, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Five samples leave rows after any pause point, so the tests can check that rows after
        // the cancel stay untouched.
        OpenedFile f({kMono16, kStereoFlac, kMono24, kMono16, kMono24});
        const std::set<uint64_t> unmeasured(f.vm->document.unmeasuredUids.begin(),
                                            f.vm->document.unmeasuredUids.end());
        auto work = std::make_shared<Work>();
        work->input = f.vm->prepareHitSort();
        ASSERT_EQ(work->input.rows.size(), 5u);
        std::atomic<bool> paused{false};
        // Signals the test thread, then blocks the worker until cancel is requested, so the cancel
        // lands at a known point.
        const auto pause = [&] {
            paused.store(true);
            waitUntil([&] { return work->cancelRequested.load(); });
        };
        // Where the worker is when it asks: inside the first read, or how
        // many asks after it (the third is the measurement's first).
        bool inRead = false;
        // Stays -1 until the first read returns. After that it counts cancel checks; the third one
        // is the first made inside the measurement.
        int asksAfterRead = -1;
        HitSortFileAccess files = defaultHitSortFileAccess();
        files.loadSample = [&, load = files.loadSample](const std::string& path, const fmt::SampleSelector& selector,
                                                        const std::function<bool()>& cancel) {
            // inRead is true only while the first load runs. Later loads leave it false because
            // asksAfterRead is no longer negative.
            inRead = asksAfterRead < 0;
            auto audio = load(path, selector, cancel);
            inRead = false;
            if (asksAfterRead < 0) asksAfterRead = 0;
            return audio;
        };
        std::thread worker([&] {
            analyzeHitSort(
                work->input,
                [&] {
                    // The read case pauses only on its first ask inside the read; the measurement
                    // case pauses on the third ask after the read. Either way, the ask then
                    // returns true.
                    if (c.where == Where::inARead && inRead && !paused.load()) pause();
                    if (c.where == Where::inAMeasurement && asksAfterRead >= 0 && ++asksAfterRead == 3) pause();
                    return work->cancelRequested.load();
                },
                [&](uint64_t done, uint64_t) {
                    work->progressDone.exchange(done);
                    if (c.where == Where::betweenRows && done == 2) pause();
                },
                files);
            // The release store pairs with the acquire load on the test thread, so the rows the
            // worker wrote are visible once finished reads true.
            work->finished.store(true, std::memory_order_release);
        });
        // A worker that never asks where the case waits runs to its end.
        waitUntil([&] { return paused.load() || work->finished.load(); });
        EXPECT_TRUE(paused.load());
        // Setting the flag releases the paused worker, and from then on every cancel check returns
        // true.
        work->cancelRequested.exchange(true);
        waitUntil([&] { return work->finished.load(std::memory_order_acquire); });
        worker.join();

        // What the worker left: rows up to the pause measured, the rest untouched.
        size_t measured = 0;
        // Only rows that are measured and not cancelled count. No row may gain an error from a
        // cancel.
        for (const HitSortRow& row : work->input.rows) {
            if (row.level.measured && !row.level.cancelled) ++measured;
            EXPECT_TRUE(row.error.empty());
        }
        EXPECT_EQ(measured, c.measured);
        EXPECT_EQ(work->progressDone.load(), c.progress);
        // Only a cancel inside a measurement marks row 0 cancelled; the other cases leave the flag
        // clear.
        EXPECT_EQ(work->input.rows[0].level.cancelled, c.where == Where::inAMeasurement);
        if (c.where != Where::betweenRows) {
            EXPECT_FALSE(work->input.rows[1].level.measured);
        }
        // The interface drops a cancelled job unapplied: nothing measured reaches
        // the document or the cache.
        if (!work->cancelRequested.load()) f.vm->applyHitSort(work->input);
        const std::set<uint64_t> after(f.vm->document.unmeasuredUids.begin(), f.vm->document.unmeasuredUids.end());
        EXPECT_EQ(after, unmeasured);
        EXPECT_TRUE(f.vm->levelCache.empty());
        // A measurement cut short is refused even if a job is applied anyway.
        if (c.where != Where::betweenRows) {
            // In the read and measurement cases, applying the job anyway applies nothing, because
            // row 0 is either unmeasured or cancelled.
            EXPECT_EQ(f.vm->applyHitSort(work->input), 0u);
        }
    }
}

TEST(HitSortThread, TheWorkerTouchesOnlyItsJob) {
    OpenedFile f({kMono16, kStereoFlac, kMono24});
    const std::vector<float> added = test::hitSignal(2, 3000, 0.5f);
    f.vm->addSampleFromPcm("n", added, 2, 44100, 0.1, 0, 0, -1, HitLevel::unmeasured(), false);
    // Gives the job an undo source name to check after the view model is destroyed.
    f.vm->undoSourceFile = std::make_shared<const std::string>(f.path + ".undo");

    auto work = std::make_shared<Work>();
    work->input = f.vm->prepareHitSort();
    ASSERT_EQ(work->input.rows.size(), 4u);
    // A copy analysed on this thread gives the expected levels. It shares the in-memory audio with
    // the worker's job.
    HitSortInput reference = work->input;  // shares the same in-memory audio
    analyzeHitSort(reference, nullptr, nullptr);

    std::atomic<bool> paused{false};
    std::atomic<bool> resume{false};
    // The lambda captures `work` by value, so the job outlives the view model the test thread
    // destroys.
    std::thread worker([work, &paused, &resume] {
        analyzeHitSort(
            work->input, [&] { return work->cancelRequested.load(); },
            [&](uint64_t done, uint64_t) {
                work->progressDone.exchange(done);
                // The worker blocks after its first row so the view model can be torn down while
                // three rows remain to be measured.
                if (done == 1) {
                    paused.store(true);
                    waitUntil([&] { return resume.load(); });
                }
            });
        work->finished.store(true, std::memory_order_release);
    });
    // While the worker runs, the message thread closes the document and
    // destroys the view model with everything it held: a worker that reached
    // into it would read freed memory (the sanitizer build reports that).
    waitUntil([&] { return paused.load(); });
    // Closing the document and then destroying the view model frees everything it held, while the
    // worker is still mid-job.
    f.vm->newDocument();
    f.vm.reset();
    resume.store(true);
    waitUntil([&] { return work->finished.load(std::memory_order_acquire); });
    worker.join();

    // Every row must still measure as the reference did, from the same source positions.
    ASSERT_EQ(work->input.rows.size(), reference.rows.size());
    for (size_t i = 0; i < reference.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(work->input.rows[i].error, "");
        EXPECT_TRUE(work->input.rows[i].level.measured);
        EXPECT_EQ(work->input.rows[i].level, reference.rows[i].level);
        EXPECT_EQ(work->input.rows[i].sourcePosition, reference.rows[i].sourcePosition);
    }
    // A count of 4 shows that the worker finished every row without being cancelled.
    EXPECT_EQ(work->progressDone.load(), 4u);
    // The undo source name stays readable through the job's own pointer after the view model is
    // gone.
    EXPECT_EQ(*work->input.undoSource, f.path + ".undo");
}

} // namespace
} // namespace vt6::ui::zemedit::logic
