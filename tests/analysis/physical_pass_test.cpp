/*
 * Tests for the pass that picks sample rows per articulation, analyses their audio into
 * physical-model entries, stores them in a model, and rewrites whole files with them. Rows are
 * built in memory with `row` and `modelOf`. Audio comes either from synthetic drum hits served
 * through the `FakeAudio` callback or from real files written by `FileFixture`. The model tests
 * call `analyzePhysicalModels` and check the entries' picks, kinds and payloads.
 * `applyPhysicalModels` then turns those entries into a PHDM chunk, an extension marker and a
 * summary. The file tests call `rewriteWithPhysicalAnalysis` and require that any failure leaves
 * the file's bytes and its folder exactly as they were.
 */
#include "analysis/physical_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/physical_payload.hpp"
#include "analysis/physical_records.hpp"
#include "audio/sample_file_builder.hpp"
#include "format/reader.hpp"
#include "platform/deferred_close.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"
#include "support/temp_dir.hpp"

namespace vt6::fmt {
namespace {

// A drum-like hit: silence, a sharp attack and a decaying tone with noise.
std::vector<float> drumHit(size_t n, uint32_t rate, double hz, unsigned seed) {
    // The first n/20 frames stay zero as a silent lead-in; for n = 8000 the attack starts at frame
    // 400.
    std::vector<float> x(n, 0.0f);
    // The seed is mixed into the generator state so that each seed gives its own deterministic
    // noise; unsigned arithmetic wraps modulo 2^32.
    uint32_t state = seed * 2654435761u + 1;
    const size_t start = n / 20;
    for (size_t i = start; i < n; ++i) {
        // A linear congruential step: the same seed always gives the same noise sequence, so the
        // expected picks stay stable from run to run.
        state = state * 1664525u + 1013904223u;
        // Reading the state as signed and dividing by 2^31 puts the noise in [-1, 1).
        const double noise = static_cast<double>(static_cast<int32_t>(state)) / 2147483648.0;
        // The time in seconds since the attack, so the decay and the tone both start at the first
        // non-silent frame.
        const double t = static_cast<double>(i - start) / rate;
        // The tone is at most 1.0 and the noise at most 0.3, so a sample never exceeds 0.7 × 1.3 =
        // 0.91 in magnitude. The exp(-12t) envelope falls to about 1/e after roughly 83 ms.
        x[i] = static_cast<float>(0.7 * std::exp(-12.0 * t) * (std::sin(2 * M_PI * hz * t) + 0.3 * noise));
    }
    return x;
}

// A minimal row: audi_uid is always uid + 1000, and the articulation and band stay empty when
// nullopt is passed. Every other field keeps its default.
SmplEntry row(uint64_t uid, std::optional<uint64_t> articulation, std::optional<uint64_t> band = std::nullopt) {
    SmplEntry r;
    r.uid = uid;
    r.audi_uid = uid + 1000;
    r.articulation = articulation;
    r.band = band;
    return r;
}

// A callback over fixed audio per row index that records the indexes asked for.
struct FakeAudio {
    // Indexes with no entry in `given` later yield an empty Pa6, which the analysis treats as an
    // unusable pick rather than as an error.
    explicit FakeAudio(std::map<size_t, Pa6> given = {}) : audio(std::move(given)) {}

    std::map<size_t, Pa6> audio;
    // The pool may call the callback from several threads, so appends to `asked` take this lock.
    // The order in `asked` is only compared in single-thread runs.
    std::mutex mutex;
    std::vector<size_t> asked;

    Fn fn() {
        // The lambda captures `this`, so the FakeAudio must outlive every use of the returned Fn
        // and must not be moved while it is in use.
        return [this](size_t index) -> Result<Pa6> {
            {
                std::lock_guard<std::mutex> lock(mutex);
                asked.push_back(index);
            }
            auto it = audio.find(index);
            return it != audio.end() ? it->second : Pa6{};
        };
    }
};

// Every row has the same short hit; each articulation's entry names the uids used.
Zem6Model modelOf(std::vector<SmplEntry> rows) {
    Zem6Model m;
    m.samples = std::move(rows);
    return m;
}

// Gives row i its own hit at 150 + 10·i Hz with seed i + 1 at 44100 Hz, so rows differ; for
// example, row 2 gets 170 Hz and seed 3.
std::map<size_t, Pa6> hitsForAll(const Zem6Model& m, size_t frames = 8000) {
    std::map<size_t, Pa6> a;
    for (size_t i = 0; i < m.samples.size(); ++i) a[i] = Pa6(drumHit(frames, 44100, 150 + 10.0 * i, static_cast<unsigned>(i + 1)), 44100);
    return a;
}

TEST(PhysicalPass, PoolSize) {
    struct Case {
        unsigned hw;
        size_t articulations;
        unsigned threads;
    };
    // In these cases the pool never has fewer than one thread or more than four, even with 64
    // hardware threads, and never more threads than articulations when there is at least one.
    for (const Case c : {Case{0, 10, 1}, Case{2, 10, 1}, Case{8, 10, 2}, Case{12, 10, 4}, Case{64, 10, 4},
                         Case{64, 2, 2}, Case{64, 0, 1}}) {
        EXPECT_EQ(physicalAnalysisPoolSize(c.hw, c.articulations), c.threads) << c.hw << " " << c.articulations;
    }
}

TEST(PhysicalPass, CandidatesAndPicks) {
    LayerDef room;
    room.id = 5;
    room.slot = 2;
    LayerDef custom;
    custom.id = 6;
    custom.slot = 4;
    LayerDef directThenRoom;
    directThenRoom.id = 8;
    LayerDef roomLast = directThenRoom;
    // `roomLast` copies id 8, so two layer entries share an id; the case for row 9 expects the
    // later one, with slot 1, to decide.
    roomLast.slot = 1;

    auto muted = row(2, 1);
    muted.muted = true;
    auto unmuted = row(3, 1);
    unmuted.muted = false;
    auto linked = row(4, 1);
    // Setting the room owner at all, even to uid 0, marks the row as linked to a room sample and
    // drops it from the candidates.
    linked.room_owner_uid = 0;
    auto onRoom = row(5, 1);
    // Layer 5 is the entry with slot 2, which the cases treat as a Room B layer and leave out.
    onRoom.layer = 5;
    auto onCustom = row(6, 1);
    onCustom.layer = 6;
    auto onLayer2 = row(7, 1);
    onLayer2.layer = 2;
    auto onLayer1 = row(8, 1);
    onLayer1.layer = 1;
    auto onRoomLast = row(9, 1);
    onRoomLast.layer = 8;

    struct Case {
        const char* what;
        std::vector<SmplEntry> rows;
        std::vector<uint64_t> uids;
    };
    const std::vector<Case> cases = {
        {"muted is left out, muted false is not", {muted, unmuted}, {3}},
        {"room link, even to uid 0", {linked}, {}},
        {"Room B layer", {onRoom}, {}},
        {"custom slot counts as direct", {onCustom}, {6}},
        {"layer 2 without an entry", {onLayer2}, {}},
        {"layer 1 without an entry", {onLayer1}, {8}},
        {"the last entry of an id decides", {onRoomLast}, {}},
        {"groups 1, 2, 4, 7: group 4",
         {row(20, 1, 1), row(21, 1, 2), row(22, 1, 7), row(23, 1, 4), row(24, 1, 4)},
         {23}},
        {"groups 1 and 3: group 3", {row(30, 1, 1), row(31, 1, 3)}, {31}},
        {"absent group is group 1", {row(40, 1), row(41, 1, 0)}, {40}},
    };
    for (const Case& c : cases) {
        Zem6Model m = modelOf(c.rows);
        m.metadata.layers = {room, custom, directThenRoom, roomLast};
        FakeAudio a(hitsForAll(m));
        const auto entries = analyzePhysicalModels(m, kDrumSnare, a.fn(), 1);
        ASSERT_TRUE(entries.ok()) << c.what << ": " << entries.message();
        ASSERT_EQ(entries->size(), 1u) << c.what;
        EXPECT_EQ((*entries)[0].sampleUids, c.uids) << c.what;
        // Kind 2 marks an articulation with no usable pick: no uids and an empty payload. Kind 0
        // carries a model.
        EXPECT_EQ((*entries)[0].kind, c.uids.empty() ? 2 : 0) << c.what;
        EXPECT_EQ((*entries)[0].payload.empty(), c.uids.empty()) << c.what;
    }
}

TEST(PhysicalPass, PicksByTakeThenUid) {
    struct Case {
        std::vector<uint64_t> takes;  // uids 10, 11, ... in row order
        std::vector<uint64_t> picked;
    };
    // In every case the rows are ordered by take, then uid. One row gives one pick and two rows
    // also give one. From three rows on there are two picks: the first in that order and the one
    // at position n/3. For the first case the order is 11, 14, 13, 15, 10, 12, and positions 0 and
    // 2 give 11 and 13.
    const std::vector<Case> cases = {
        {{5, 0, 5, 1, 0, 2}, {11, 13}},
        {{0}, {10}},
        {{3, 1}, {11}},
        {{0, 0, 0}, {10, 11}},
        {{0, 0, 0, 0, 0}, {10, 11}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {10, 12}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {10, 13}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {10, 13}},
    };
    for (const Case& c : cases) {
        std::vector<SmplEntry> rows;
        for (size_t i = 0; i < c.takes.size(); ++i) {
            rows.push_back(row(10 + i, 4));
            rows.back().take = c.takes[i];
        }
        Zem6Model m = modelOf(rows);
        FakeAudio a(hitsForAll(m, 3000));
        const auto entries = analyzePhysicalModels(m, kDrumKick, a.fn(), 1);
        ASSERT_TRUE(entries.ok()) << entries.message();
        EXPECT_EQ((*entries)[0].sampleUids, c.picked) << c.takes.size();
        const std::vector<uint8_t>& payload = (*entries)[0].payload;
        ASSERT_GE(payload.size(), 16u);
        // Byte 7 of the payload holds the number of picks and byte 6 the drum class code.
        EXPECT_EQ(payload[7], c.picked.size());
        EXPECT_EQ(payload[6], 0);  // kick
    }
}

TEST(PhysicalPass, PicksThatGiveNoInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> damaged = drumHit(8000, 44100, 200, 4);
    // A single NaN in the middle of the hit is enough to drop the whole pick.
    damaged[4000] = nan;
    std::vector<float> infinite = drumHit(8000, 44100, 200, 4);
    // Frame 10 lies in the silent lead-in (8000 / 20 = 400), so a non-finite value drops the pick
    // even before the attack.
    infinite[10] = -std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<Pa6> audio;  // for uids 1, 2, 3 (picks 1 and 2)
        std::vector<uint64_t> uids;
    };
    const std::vector<Case> cases = {
        {"both usable", {Pa6(drumHit(8000, 44100, 200, 1), 44100), Pa6(drumHit(8000, 44100, 300, 2), 44100), {}}, {1, 2}},
        {"first too short after preparation",
         {Pa6(drumHit(900, 44100, 200, 1), 44100), Pa6(drumHit(8000, 48000, 300, 2), 48000), {}},
         {2}},
        {"first unreadable (empty)", {Pa6{}, Pa6(drumHit(8000, 44100, 300, 2), 44100), {}}, {2}},
        {"a NaN value drops the pick", {Pa6(damaged, 44100), Pa6(drumHit(8000, 44100, 300, 2), 44100), {}}, {2}},
        {"an infinite value drops the pick", {Pa6(drumHit(8000, 44100, 300, 2), 44100), Pa6(infinite, 44100), {}}, {1}},
        {"nothing usable", {Pa6{}, Pa6(damaged, 44100), {}}, {}},
    };
    for (const Case& c : cases) {
        // Three rows of one articulation give two picks, uids 1 and 2; the third row's audio is
        // never requested.
        Zem6Model m = modelOf({row(1, 9), row(2, 9), row(3, 9)});
        FakeAudio a;
        for (size_t i = 0; i < c.audio.size(); ++i) a.audio[i] = c.audio[i];
        const auto entries = analyzePhysicalModels(m, kDrumTom, a.fn(), 1);
        ASSERT_TRUE(entries.ok()) << c.what << ": " << entries.message();
        const PhysicalModelEntry& e = (*entries)[0];
        EXPECT_EQ(e.articulationId, 9u);
        EXPECT_EQ(e.sampleUids, c.uids) << c.what;
        EXPECT_EQ(e.kind, c.uids.empty() ? 2 : 0) << c.what;
        if (!c.uids.empty()) {
            const PhysicalModel parsed = parsePhysicalModel(e.payload);
            EXPECT_EQ(parsed.inputs.size(), c.uids.size()) << c.what;
            EXPECT_EQ(parsed.classCode, 2) << c.what;  // tom
        }
        // Only the two picks are fetched, each once and in order, even when one of them turns out
        // unusable.
        EXPECT_EQ(a.asked, (std::vector<size_t>{0, 1})) << c.what;
    }
}

TEST(PhysicalPass, AnalysisFailures) {
    struct Case {
        const char* what;
        Zem6Model model;
        Fn audio;
        ErrorCode code;
        std::string text;
    };
    std::vector<SmplEntry> many;
    // Each row gets its own articulation 0..1024, so there are 1025 distinct values, one over the
    // accepted limit.
    for (uint64_t i = 0; i < 1025; ++i) many.push_back(row(i + 1, i));
    std::vector<SmplEntry> most(many.begin(), many.end() - 1);
    const Fn failing = [](size_t) -> Result<Pa6> { return fail(ErrorCode::ChunkCrcMismatch, "bad chunk"); };
    const Fn slow = [](size_t) -> Result<Pa6> { return Pa6(drumHit(8000, 500, 100, 1), 500); };
    const Fn silent = [](size_t) -> Result<Pa6> { return Pa6{}; };
    const std::vector<Case> cases = {
        {"no rows", modelOf({}), silent, ErrorCode::ModelInvalid, "E8250"},
        {"1025 articulations", modelOf(many), silent, ErrorCode::ModelInvalid, "E8250"},
        {"1024 articulations", modelOf(most), silent, ErrorCode::ReadIo, "ok"},
        {"callback fails", modelOf({row(1, 2)}), failing, ErrorCode::ChunkCrcMismatch, "bad chunk"},
        {"rate refused", modelOf({row(1, 2)}), slow, ErrorCode::ModelInvalid, "analysis sample rate outside 1000..384000"},
        {"empty callback", modelOf({row(1, 2)}), Fn{}, ErrorCode::ModelInvalid, "bad_function_call"},
    };
    for (const Case& c : cases) {
        // Every case must give the same result with one thread and with three.
        for (const unsigned threads : {1u, 3u}) {
            const auto r = analyzePhysicalModels(c.model, kDrumSnare, c.audio, threads);
            EXPECT_EQ(r.ok() ? std::string("ok") : r.message(), c.text) << c.what << " threads " << threads;
            if (!r.ok()) {
                EXPECT_EQ(r.code(), c.code) << c.what;
            }
        }
    }
}

TEST(PhysicalPass, FirstFailingArticulationDecidesWhateverThePool) {
    std::vector<SmplEntry> rows;
    // Row i gets articulation 100 − i, so row order is the reverse of articulation order.
    for (uint64_t i = 0; i < 12; ++i) rows.push_back(row(i + 1, 100 - i));
    const Zem6Model m = modelOf(rows);
    // Articulations 89 (row 11) and 95 (row 5) fail; 89 comes first in order.
    const Fn audio = [](size_t index) -> Result<Pa6> {
        if (index == 11) return fail(ErrorCode::FlacError, "row 11");
        if (index == 5) return fail(ErrorCode::ReadIo, "row 5");
        // All other rows return empty audio, which is not an error and only leaves that
        // articulation without a usable pick.
        return Pa6{};
    };
    for (const unsigned threads : {1u, 2u, 4u}) {
        const auto r = analyzePhysicalModels(m, kDrumKick, audio, threads);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "row 11") << threads;
        EXPECT_EQ(r.code(), ErrorCode::FlacError) << threads;
    }
}

TEST(PhysicalPass, PoolGivesTheSameEntries) {
    std::vector<SmplEntry> rows;
    // Articulation i % 5 with group 1 + i / 5: rows 1..5 fall in group 1 and rows 6..10 in group
    // 2, two rows per articulation.
    for (uint64_t i = 0; i < 10; ++i) rows.push_back(row(i + 1, i % 5, 1 + i / 5));
    // A row without an articulation joins articulation 0 instead of adding a sixth entry.
    rows.push_back(row(50, std::nullopt));
    const Zem6Model m = modelOf(rows);
    FakeAudio a(hitsForAll(m, 6000));
    const auto one = analyzePhysicalModels(m, kDrumCymbal, a.fn(), 1);
    const auto four = analyzePhysicalModels(m, kDrumCymbal, a.fn(), 4);
    ASSERT_TRUE(one.ok()) << one.message();
    ASSERT_TRUE(four.ok()) << four.message();
    // The entries from one thread and from four must be equal.
    EXPECT_TRUE(*one == *four);
    ASSERT_EQ(one->size(), 5u);
    // The entries come out in ascending articulation order.
    for (size_t i = 0; i < one->size(); ++i) EXPECT_EQ((*one)[i].articulationId, i);
    // Articulation 0: group 1 holds uids 1 and 50, group 2 uid 6; the upper middle group is 2.
    EXPECT_EQ((*one)[0].sampleUids, (std::vector<uint64_t>{6}));
}

TEST(PhysicalPass, ApplyStoresChunkMarkerAndSummary) {
    Zem6Model m = modelOf({row(1, 3, 2), row(2, 7), row(3, 3, 2)});
    m.samples[0].frames = 100;
    m.samples[0].sample_rate = 48000;
    m.samples[0].bits = 24;
    m.samples[0].channels = 2;
    m.samples[1].frames = 50;
    m.samples[1].sample_rate = 44100;
    m.samples[1].layer = 4;
    m.samples[2].sample_rate = 48000;
    ExtraChunk other;
    other.tag = makeTag("XTRA");
    other.length = 1;
    other.bytes = {9};
    ExtraChunk stale;
    stale.tag = kTagPHDM;
    stale.length = 2;
    stale.bytes = {1, 2};
    // Both stale PHDM chunks are removed, the other chunk keeps its place, and one fresh PHDM
    // chunk is appended last.
    m.extraChunks = {stale, other, stale};
    m.metadata.extensions = {ExtensionPair{3, {0x01}}, ExtensionPair{kPhysicalModelMtadKey, {0x82, 0x01, 0x09}},
                             ExtensionPair{40, {0x02}}};
    m.summary.present = false;
    m.summary.thumbnail = Bytes(256, 7);

    const std::vector<PhysicalModelEntry> entries = {PhysicalModelEntry{3, 2, {}, {}}, PhysicalModelEntry{7, 2, {}, {}}};
    ASSERT_TRUE(applyPhysicalModels(m, entries).ok());
    ASSERT_EQ(m.extraChunks.size(), 2u);
    EXPECT_EQ(m.extraChunks[0], other);
    const ExtraChunk& phdm = m.extraChunks[1];
    EXPECT_EQ(phdm.tag, kTagPHDM);
    EXPECT_EQ(phdm.flags, 0u);
    EXPECT_EQ(phdm.uid, 0u);
    EXPECT_TRUE(phdm.afterAudio);
    EXPECT_EQ(phdm.length, phdm.bytes.size());
    EXPECT_EQ(phdm.bytes, *encodePhysicalModelSet(entries));
    ASSERT_EQ(m.metadata.extensions.size(), 3u);
    EXPECT_EQ(m.metadata.extensions[1].key, kPhysicalModelMtadKey);
    // The marker is replaced in place at its original position. Its trailing byte follows the
    // entry count here: two entries give 0x02, one gives 0x01.
    EXPECT_EQ(m.metadata.extensions[1].bytes, (Bytes{0x82, 0x01, 0x02}));

    const Summary& s = m.summary;
    EXPECT_TRUE(s.present);
    // Three rows with frames 100, 50 and 0 give a total of 150.
    EXPECT_EQ(s.sample_count, 3u);
    EXPECT_EQ(s.total_frames, 150u);
    // The row without a group counts under group 0 here.
    EXPECT_EQ(s.band_histogram, (std::vector<HistogramEntry>{{0, 1}, {2, 2}}));
    EXPECT_EQ(s.articulation_histogram, (std::vector<HistogramEntry>{{3, 2}, {7, 1}}));
    EXPECT_EQ(s.layer_histogram, (std::vector<HistogramEntry>{{0, 2}, {4, 1}}));
    EXPECT_EQ(s.sample_rates, (std::vector<uint64_t>{44100, 48000}));
    // Rows 2 and 3 set no bit depth or channel count, and nothing is listed for them.
    EXPECT_EQ(s.bit_depths, (std::vector<uint64_t>{24}));
    EXPECT_EQ(s.channel_counts, (std::vector<uint64_t>{2}));
    // The thumbnail is carried over even though the summary was marked absent before.
    EXPECT_EQ(s.thumbnail, Bytes(256, 7));

    // Without a key 16 pair one is added.
    m.metadata.extensions.clear();
    ASSERT_TRUE(applyPhysicalModels(m, std::vector<PhysicalModelEntry>{PhysicalModelEntry{3, 2, {}, {}}}).ok());
    EXPECT_EQ(m.metadata.extensions, (ExtensionList{ExtensionPair{16, {0x82, 0x01, 0x01}}}));

    // A failed encoding leaves the model as it was.
    const Zem6Model before = m;
    // A kind 0 entry with no uids and no payload is refused with E8232. The model is compared
    // whole afterwards, so nothing may be changed before the encoding succeeds.
    const auto refused = applyPhysicalModels(m, std::vector<PhysicalModelEntry>{PhysicalModelEntry{3, 0, {}, {}}});
    EXPECT_EQ(refused.message(), "E8232");
    EXPECT_TRUE(m == before);
}

TEST(PhysicalPass, EntriesBeyondTheBlobLimitKeepNoModel) {
    PhysicalModel full;
    full.inputs.resize(2);
    const std::vector<uint8_t> payload = serializePhysicalModel(full);
    std::vector<PhysicalModelEntry> entries;
    for (uint64_t i = 0; i < 301; ++i) {
        // Entry 299 is small: it is still stored without a model, like every later one.
        if (i == 299) {
            entries.push_back(PhysicalModelEntry{i, 2, {}, {}});
            continue;
        }
        // Each entry carries two uids and a two-input model, so the set eventually outgrows the
        // blob limit.
        entries.push_back(PhysicalModelEntry{i, 0, {2 * i + 1, 2 * i + 2}, payload});
    }
    Zem6Model m = modelOf({row(1, 0)});
    ASSERT_TRUE(applyPhysicalModels(m, entries).ok());
    const auto infos = decodePhysicalModelSet(m.extraChunks.back().bytes);
    ASSERT_TRUE(infos.ok()) << infos.message();
    ASSERT_EQ(infos->size(), 301u);
    for (size_t i = 0; i < infos->size(); ++i) {
        // Entries 0..297 fit with their models. From 298 on, every entry is stored as kind 2
        // without uids, including the small entry 299 and all that follow.
        EXPECT_EQ((*infos)[i].kind, i < 298 ? 0 : 2) << i;
        EXPECT_EQ((*infos)[i].sampleUids.size(), i < 298 ? 2u : 0u) << i;
    }
    EXPECT_LE(m.extraChunks.back().bytes.size(), kMaxPhysicalModelSetBytes);
    EXPECT_EQ(findExtension(m.metadata.extensions, 16)->bytes, (Bytes{0x82, 0x01, 0x19, 0x01, 0x2D}));
}

// A save that writes the PHDM chunk itself once the analysis is done stores
// the frame first, from the entries' count, and the chunk after: the model
// it writes is the one applyPhysicalModels makes, over a stale chunk and
// other carried ones, and with entries past the blob limit.
TEST(PhysicalPass, TheFrameAndTheChunkStoreWhatApplyStores) {
    PhysicalModel full;
    full.inputs.resize(2);
    const std::vector<uint8_t> payload = serializePhysicalModel(full);
    std::vector<PhysicalModelEntry> pastTheLimit;
    for (uint64_t i = 0; i < 301; ++i) pastTheLimit.push_back(PhysicalModelEntry{i, 0, {2 * i + 1, 2 * i + 2}, payload});
    ExtraChunk stale;
    stale.tag = kTagPHDM;
    stale.length = 2;
    stale.bytes = {1, 2};
    ExtraChunk other;
    other.tag = makeTag("XTRA");
    other.length = 1;
    other.bytes = {9};
    other.afterAudio = true;
    Zem6Model carrying = modelOf({row(1, 3, 2), row(2, 7), row(3, 3, 2)});
    carrying.extraChunks = {stale, other};
    struct Case {
        const char* name;
        Zem6Model model;
        std::vector<PhysicalModelEntry> entries;
    };
    const std::vector<Case> cases = {
        {"a stale chunk and another carried after the audio", carrying,
         {PhysicalModelEntry{3, 2, {}, {}}, PhysicalModelEntry{7, 0, {2, 3}, payload}}},
        {"entries past the blob limit", modelOf({row(1, 0)}), pastTheLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zem6Model applied = c.model;
        ASSERT_TRUE(applyPhysicalModels(applied, c.entries).ok());
        Zem6Model framed = c.model;
        // The frame is built from the entry count alone, before any entry's bytes are known.
        // Appending the encoded chunk afterwards must give exactly the model that apply builds.
        applyPhysicalModelFrame(framed, c.entries.size());
        const auto bytes = encodePhysicalModelChunk(c.entries);
        ASSERT_TRUE(bytes.ok()) << bytes.message();
        ExtraChunk chunk;
        chunk.tag = kPhysicalModelChunk.tag;
        chunk.flags = kPhysicalModelChunk.flags;
        chunk.uid = kPhysicalModelChunk.uid;
        chunk.length = bytes->size();
        chunk.bytes = *bytes;
        // The chunk goes after the audio, as apply stores it.
        chunk.afterAudio = true;
        framed.extraChunks.push_back(chunk);
        EXPECT_TRUE(framed == applied);
        EXPECT_EQ(framed.extraChunks.back(), applied.extraChunks.back());
    }
}

// The count the frame is stored from is the analysis's own: an entry per
// articulation value (a row without one counts as 0), and its refusal where
// it refuses the rows.
TEST(PhysicalPass, TheEntryCountIsTheAnalysisCount) {
    std::vector<SmplEntry> many;
    for (uint64_t i = 0; i < 1025; ++i) many.push_back(row(i + 1, i));
    const std::vector<SmplEntry> most(many.begin(), many.end() - 1);
    const Fn silent = [](size_t) -> Result<Pa6> { return Pa6{}; };
    struct Case {
        const char* name;
        Zem6Model model;
        std::string count;  // or the refusal
    };
    const std::vector<Case> cases = {
        {"no rows", modelOf({}), "E8250"},
        {"1025 articulations", modelOf(many), "E8250"},
        {"1024 articulations", modelOf(most), "1024"},
        {"repeats and a row without one", modelOf({row(1, 4), row(2, std::nullopt), row(3, 4), row(4, 0)}), "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto count = physicalModelEntryCount(c.model);
        EXPECT_EQ(count.ok() ? std::to_string(*count) : count.message(), c.count);
        const auto analysed = analyzePhysicalModels(c.model, kDrumSnare, silent, 1);
        if (count.ok() && analysed.ok()) {
            EXPECT_EQ(analysed->size(), *count);
        }
        // When the count refuses the rows, the analysis must refuse them with the same message.
        if (!count.ok()) {
            EXPECT_EQ(analysed.ok() ? std::string("ok") : analysed.message(), c.count);
        }
    }
}

// ---- The pass over files ----

struct FileFixture {
    // Each fixture owns its own temporary folder, so the folder listings in these tests see only
    // the files they write.
    test::TempDir dir;
    test::SampleFileBuilder builder;

    // A 32-bit float mono sample with this audio.
    SmplEntry& add(const std::vector<float>& audio, uint32_t rate, std::optional<uint64_t> articulation) {
        test::SampleRecipe recipe;
        recipe.bits = 32;
        recipe.rate = rate;
        recipe.frames = audio.size();
        test::SampleBuild& s = builder.add(recipe);
        // Four bytes per sample. The floats are copied bit for bit as 32-bit PCM, in host byte
        // order.
        s.pcm.resize(audio.size() * 4);
        std::memcpy(s.pcm.data(), audio.data(), s.pcm.size());
        s.audi = test::makePart(recipe, PayloadRole::whole, 0, s.pcm);
        s.row.articulation = articulation;
        // Returns a reference into the builder so that callers can change the row before writing.
        return s.row;
    }

    std::string write(const std::string& name = "kit.zem") { return builder.write(dir.path(name)); }
};

std::vector<std::string> folderNames(const test::TempDir& dir) {
    std::vector<std::string> out;
    // The folder listing shows whether any temporary or renamed file was left behind after a pass.
    for (const auto& entry : std::filesystem::directory_iterator(dir.root())) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The pointers point into `m.extraChunks` and are only valid while `m` is alive and its chunks are
// unchanged.
std::vector<const ExtraChunk*> phdmChunks(const Zem6Model& m) {
    std::vector<const ExtraChunk*> out;
    for (const ExtraChunk& c : m.extraChunks) {
        if (c.tag == kTagPHDM) out.push_back(&c);
    }
    return out;
}

TEST(PhysicalPassFile, FileWithoutSamplesIsLeftAlone) {
    FileFixture f;
    const std::string path = f.write();
    const Bytes before = test::TempDir::contents(path);
    ASSERT_TRUE(rewriteWithPhysicalAnalysis(path, kDrumKick).ok());
    // A file with no samples must come back byte for byte and with no extra file in the folder.
    EXPECT_EQ(test::TempDir::contents(path), before);
    EXPECT_EQ(folderNames(f.dir), std::vector<std::string>{"kit.zem"});
}

TEST(PhysicalPassFile, ArticulationsGetOneChunkMarkerAndSummary) {
    FileFixture f;
    f.add(drumHit(12000, 48000, 180, 1), 48000, 7);
    f.add(drumHit(12000, 48000, 220, 2), 48000, 3);
    f.add(drumHit(9000, 44100, 260, 3), 44100, 3);
    const std::string path = f.write();

    // The second pass runs over the output of the first, and it must still end up with one chunk
    // and one marker instead of adding more.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(rewriteWithPhysicalAnalysis(path, kDrumSnare).ok()) << pass;
        EXPECT_EQ(folderNames(f.dir), std::vector<std::string>{"kit.zem"});
        auto file = openZem6File(path, ReadPolicy{});
        ASSERT_TRUE(file.ok()) << file.message();
        const std::vector<const ExtraChunk*> chunks = phdmChunks(file->model);
        ASSERT_EQ(chunks.size(), 1u) << pass;
        EXPECT_EQ(chunks[0]->flags, 0u);
        EXPECT_EQ(chunks[0]->uid, 0u);
        EXPECT_TRUE(chunks[0]->afterAudio);
        const auto infos = decodePhysicalModelSet(chunks[0]->bytes);
        ASSERT_TRUE(infos.ok()) << infos.message();
        ASSERT_EQ(infos->size(), 2u);
        EXPECT_EQ((*infos)[0].articulationId, 3u);
        EXPECT_EQ((*infos)[0].sampleUids, (std::vector<uint64_t>{4}));
        EXPECT_EQ((*infos)[0].drumType, kDrumSnare);
        EXPECT_EQ((*infos)[1].articulationId, 7u);
        EXPECT_EQ((*infos)[1].kind, 0);
        size_t markers = 0;
        for (const ExtensionPair& p : file->model.metadata.extensions) {
            if (p.key != 16) continue;
            ++markers;
            EXPECT_EQ(p.bytes, (Bytes{0x82, 0x01, 0x02}));
        }
        EXPECT_EQ(markers, 1u);
        EXPECT_TRUE(file->model.summary.present);
        EXPECT_EQ(file->model.summary.sample_count, 3u);
        // Frames 12000 + 12000 + 9000 give 33000.
        EXPECT_EQ(file->model.summary.total_frames, 33000u);
        EXPECT_EQ(file->model.summary.articulation_histogram, (std::vector<HistogramEntry>{{3, 2}, {7, 1}}));
        EXPECT_EQ(file->model.samples.size(), 3u);
    }
}

TEST(PhysicalPassFile, PoolWritesTheSameFile) {
    FileFixture f;
    // Eight samples over five articulations, so three articulations get two rows and the pool has
    // several of them to share.
    for (uint64_t i = 0; i < 8; ++i) f.add(drumHit(9000, 48000, 150 + 20.0 * i, static_cast<unsigned>(i + 1)), 48000, i % 5);
    const std::string one = f.write("one.zem");
    const std::string four = f.dir.path("four.zem");
    // Both files start from the same bytes, so any difference could only come from the thread
    // count.
    std::filesystem::copy_file(one, four);
    ASSERT_TRUE(rewriteWithPhysicalAnalysis(one, kDrumTom, 1).ok());
    ASSERT_TRUE(rewriteWithPhysicalAnalysis(four, kDrumTom, 4).ok());
    EXPECT_EQ(test::TempDir::contents(one), test::TempDir::contents(four));
}

int failingRename(const char*, const char*) {
    // Makes every rename fail with EXDEV, as a rename across devices would.
    errno = EXDEV;
    return -1;
}

struct RenameFailure {
    // Installs the failing rename for the lifetime of this object. The destructor restores the
    // default hook, so later tests rename normally.
    RenameFailure() { platform::setRenameCallForTesting(failingRename); }
    ~RenameFailure() { platform::setRenameCallForTesting(nullptr); }
};

TEST(PhysicalPassFile, FailuresLeaveTheFileAsItWas) {
    struct Case {
        const char* what;
        std::function<std::string(FileFixture&)> prepare;  // returns the path
        ErrorCode code;
        std::string text;
        bool forceRenameFailure = false;
        bool diskFull = false;
    };
    const std::vector<Case> cases = {
        {"not a zem file",
         [](FileFixture& f) { return f.dir.write("kit.zem", Bytes(200, 0x41)); },
         ErrorCode::BadMagic, ""},
        {"1025 articulations",
         [](FileFixture& f) {
             // 1025 tiny samples, each with its own articulation, trip the articulation limit
             // before anything is written.
             for (uint64_t i = 0; i < 1025; ++i) f.add(std::vector<float>(8, 0.1f), 44100, i);
             return f.write();
         },
         ErrorCode::ModelInvalid, "E8250"},
        {"rename fails",
         [](FileFixture& f) {
             f.add(drumHit(6000, 44100, 200, 1), 44100, 1);
             return f.write();
         },
         ErrorCode::WriteIo, "E8251", true},
        {"the disk is full",
         [](FileFixture& f) {
             f.add(drumHit(6000, 44100, 200, 1), 44100, 1);
             return f.write();
         },
         ErrorCode::WriteIo, "", false, true},
    };
    for (const Case& c : cases) {
        FileFixture f;
        const std::string path = c.prepare(f);
        const Bytes before = test::TempDir::contents(path);
        Result<Unit> r = Result<Unit>();
        {
            // Both the rename hook and the write fault live only inside this block, so they are
            // gone before the file is read back and checked.
            std::optional<RenameFailure> failure;
            if (c.forceRenameFailure) failure.emplace();
            std::optional<platform::ScopedWriteFault> full;
            // Makes write calls fail with ENOSPC while the rewrite runs.
            if (c.diskFull) full.emplace(platform::WriteFaultCall::Write, 1, ENOSPC);
            r = rewriteWithPhysicalAnalysis(path, kDrumKick);
        }
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.code(), c.code) << c.what << ": " << r.message();
        // An empty text means that only the error code is checked.
        if (!c.text.empty()) {
            EXPECT_EQ(r.message(), c.text) << c.what;
        }
        EXPECT_EQ(test::TempDir::contents(path), before) << c.what;
        EXPECT_EQ(folderNames(f.dir), std::vector<std::string>{"kit.zem"}) << c.what;
    }
}

// A save's file, not yet named: the analysed file takes its place in the
// object, for the same target; the first one goes. Unnamed, neither has a
// name; where unnamed files are refused, the analysed one is named after
// the first plus ".physical" until it is put at the target.
TEST(PhysicalPassFile, ASavesFileIsReplacedInItsObject) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "named" : "unnamed");
        FileFixture f;
        f.add(drumHit(12000, 48000, 180, 1), 48000, 7);
        const std::string written = f.write("written.zem");
        const Bytes plain = test::TempDir::contents(written);
        std::filesystem::remove(written);
        // The refusal is switched off again before the ASSERT below, so a failed assertion cannot
        // leave it set for later tests.
        platform::setUnnamedFilesRefusedForTesting(refused);
        platform::UnnamedFile file;
        ASSERT_TRUE(file.createFor(f.dir.path("kit.zem"), "kit_temp.zem").ok());
        ASSERT_TRUE(file.writeAll(plain).ok());
        const Result<Unit> r = rewriteWithPhysicalAnalysis(file, kDrumSnare);
        platform::setUnnamedFilesRefusedForTesting(false);
        ASSERT_TRUE(r.ok()) << r.message();
        // Draining the deferred closer finishes closing the replaced first file before the folder
        // is listed.
        platform::deferredCloser().drain();
        EXPECT_EQ(file.target(), f.dir.path("kit.zem"));
        EXPECT_EQ(folderNames(f.dir), refused ? std::vector<std::string>{"kit_temp.zem.physical"}
                                              : std::vector<std::string>{});
        auto analysed = openZem6File(file.path(), ReadPolicy{});
        ASSERT_TRUE(analysed.ok()) << analysed.message();
        EXPECT_EQ(phdmChunks(analysed->model).size(), 1u);
        // Only `nameAtTarget` gives the analysed file its final name, kit.zem. The listing after
        // `discard` shows that nothing else is left behind.
        ASSERT_TRUE(file.nameAtTarget().ok());
        file.discard();
        EXPECT_EQ(folderNames(f.dir), std::vector<std::string>{"kit.zem"});
        EXPECT_EQ(phdmChunks(openZem6File(f.dir.path("kit.zem"), ReadPolicy{})->model).size(), 1u);
    }
}

} // namespace
} // namespace vt6::fmt
