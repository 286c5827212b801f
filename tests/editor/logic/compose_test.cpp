/*
 * Tests how composeModel turns an edited document and the model it was opened from into a new
 * Zem6Model. The compose helper runs every composition twice, once keeping PEAK rows and once with
 * ComposedPeaks::dropped, and checks that the source model is unchanged after each call and that
 * the two results agree apart from peaks. Most tests open the fixture kit through Opened, apply
 * one edit to its document, compose, and check the rows, PEAK rows, summary histograms and
 * definition lists. Other tests call applyLayerSlot, applyLayerLevel, the histogram counters,
 * composeAndCheck and snapshot directly. The last tests cover band names the user typed and band
 * lists numbered loudest first.
 */
#include "editor/logic/compose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "editor/logic/band_layout.hpp"
#include "editor/logic/compose_fixture.hpp"
#include "editor/logic/group_definitions.hpp"
#include "format/smpl.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

using fmt::HistogramEntry;
using fmt::SmplEntry;
using fmt::Zem6Model;
using test::kitModel;
using test::Opened;
using test::rowOf;

// Composes and checks that the source model came through untouched.
Zem6Model compose(const Opened& o, bool keepSlots, std::vector<std::string>* unlinked = nullptr) {
    // Copied before either call so that comparing after each composition shows the source model
    // was not changed through the call.
    const Zem6Model pristine = o.source;
    auto r = composeModel(o.doc, o.source, keepSlots, unlinked);
    EXPECT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(o.source, pristine);
    // Composed for a save, which measures the peaks anew: all the rest the
    // same, and no peaks.
    auto forSave = composeModel(o.doc, o.source, keepSlots, nullptr, ComposedPeaks::dropped);
    // The save variant must succeed on the same input; only its peaks may differ from the first
    // result.
    EXPECT_TRUE(forSave.ok()) << forSave.message();
    EXPECT_EQ(o.source, pristine);
    // The comparison needs both results; a failed one is already reported by the expectations
    // above.
    if (r.ok() && forSave.ok()) {
        EXPECT_TRUE(forSave->peaks.empty());
        // A copy of the first result with its peaks cleared, so it should match the save variant
        // field for field.
        Zem6Model withoutPeaks = r.value();
        withoutPeaks.peaks.clear();
        // Rows compared as their bytes: a NaN a row holds is no equal of itself.
        const auto rowBytes = [](const Zem6Model& m) {
            // A failed encode gives empty bytes. The check two lines down makes sure two failed
            // encodes cannot pass as equal rows.
            auto bytes = fmt::encodeSmpl(m.samples);
            return bytes.ok() ? std::move(bytes).value() : fmt::Bytes{};
        };
        EXPECT_EQ(rowBytes(forSave.value()), rowBytes(withoutPeaks));
        EXPECT_FALSE(rowBytes(withoutPeaks).empty());
        // The rows were already compared as bytes, so they are cleared here. operator== would
        // otherwise fail on any row that holds a NaN.
        forSave->samples.clear();
        withoutPeaks.samples.clear();
        EXPECT_EQ(forSave.value(), withoutPeaks);
    }
    // On failure an empty model comes back, so the caller's own checks fail against it.
    return r.ok() ? std::move(r).value() : Zem6Model{};
}

// PEAK data is one flat byte run, with 2 * points_per_sample bytes per row and rows in sample
// order. With 2 points a row is 4 bytes, so row 3 is bytes 12 to 15.
fmt::Bytes peakRow(const Zem6Model& m, size_t row) {
    const size_t bytes = 2 * static_cast<size_t>(m.points_per_sample);
    // A row past the end of the data gives empty bytes, so a missing row compares unequal instead
    // of reading past the buffer.
    if ((row + 1) * bytes > m.peaks.size()) return {};
    return fmt::Bytes(m.peaks.begin() + static_cast<ptrdiff_t>(row * bytes),
                      m.peaks.begin() + static_cast<ptrdiff_t>((row + 1) * bytes));
}

// What composing the unedited document must give: the source apart from
// the next uid, the analysis, keys 3 and 4 of the row that lacked them, and
// (when slots are computed) the slot of the layer stored as unassigned.
Zem6Model expectedUnedited(const Opened& o, bool keepSlots) {
    // Starts from the source so that only the listed differences need setting.
    Zem6Model m = o.source;
    m.metadata.next_uid = o.doc.nextUid;
    // The composed model never keeps the physical analysis. The edit tests check that its metadata
    // key is absent.
    fmt::clearPhysicalAnalysis(m);
    // The second row is the one stored without keys 3 and 4. Composing writes them as layer 1 and
    // articulation 1.
    m.samples[1].layer = 1;
    m.samples[1].articulation = 1;
    // Only when slots are computed does the layer stored with slot 6 get a channel. It also gets
    // unity level, as applyLayerSlot gives a room channel.
    if (!keepSlots) {
        m.metadata.layers[2].slot = 2;  // the first free room channel
        m.metadata.layers[2].level = 1.0;
    }
    return m;
}

TEST(Compose, UneditedDocumentGivesTheSourceBack) {
    // Both slot modes must return the unedited kit, apart from the differences expectedUnedited
    // lists.
    for (const bool keepSlots : {true, false}) {
        SCOPED_TRACE(keepSlots ? "slots kept" : "slots computed");
        const Opened o(kitModel());
        // The list starts with a stale entry. With slots kept, it must be left alone. With slots
        // computed, it must be replaced rather than added to.
        std::vector<std::string> unlinked{"stale"};
        const Zem6Model out = compose(o, keepSlots, &unlinked);
        EXPECT_EQ(out, expectedUnedited(o, keepSlots));
        // Amb now sits on Room B, so its sample is a room sample nobody matches.
        EXPECT_EQ(unlinked, keepSlots ? std::vector<std::string>{"stale"} : std::vector<std::string>{"Amb 1"});
    }
}

TEST(Compose, NewLibraryFromTheDefaultModel) {
    // An empty model has no definitions, so composing must supply one layer, one articulation and
    // one band for the added row.
    Opened o{Zem6Model{}};
    const uint64_t uid = test::addSample(o.doc, "Kick", 0, 0, 0);
    const Zem6Model out = compose(o, false);
    // next_uid is one past the highest uid handed out, here the single added sample.
    EXPECT_EQ(out.metadata.next_uid, uid + 1);
    ASSERT_EQ(out.metadata.layers.size(), 1u);
    EXPECT_EQ(out.metadata.layers[0].name, "Direct");
    EXPECT_EQ(out.metadata.layers[0].slot, 0u);
    ASSERT_EQ(out.metadata.articulations.size(), 1u);
    EXPECT_EQ(out.metadata.articulations[0].name, "CENTER");
    ASSERT_EQ(out.metadata.dynamics.size(), 1u);  // "Full"
    EXPECT_EQ(out.metadata.dynamics[0].name, "Full");
    EXPECT_EQ(out.metadata.drum_type, std::nullopt);  // unknown, as an absent text reads
    EXPECT_TRUE(out.peaks.empty());
    EXPECT_FALSE(out.summary.present);
    ASSERT_EQ(out.samples.size(), 1u);
    EXPECT_TRUE(indexGroupDefinitions(out).ok());
}

// One table row: the edit made on a fresh kit document, and the check that gets the composed model
// and the source. keepSlots defaults to true; only the room-layer case computes slots.
struct EditCase {
    const char* name;
    std::function<void(EditDocument&)> edit;
    std::function<void(const Zem6Model& out, const Zem6Model& source)> check;
    bool keepSlots = true;
};

// Each case names its expectation. Rows are found by uid through rowOf, and PEAK rows by position
// through peakRow.
TEST(Compose, EditsReachTheirRows) {
    const std::vector<EditCase> cases{
        {"deleting a room sample frees its place in the direct sample",
         [](EditDocument& d) { test::removeSample(d, 3); },
         [](const Zem6Model& out, const Zem6Model&) {
             // Five kit rows less the room sample uid 3.
             ASSERT_EQ(out.samples.size(), 4u);
             EXPECT_EQ(rowOf(out, 3), nullptr);
             // The direct sample's uint triple no longer points at the deleted room sample, so all
             // three values are zero.
             EXPECT_EQ(fmt::readExtUintTriple(*rowOf(out, 1)), (std::array<uint64_t, 3>{0, 0, 0}));
             // The PEAK rows moved with their samples.
             EXPECT_EQ(out.peaks, (fmt::Bytes{1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 5, 5, 5, 5}));
             // Summary counts are rebuilt from the rows that are left.
             EXPECT_EQ(out.summary.sample_count, 4u);
             EXPECT_EQ(out.summary.total_frames, 4000u);
             // Histogram entries are id and count pairs, sorted by id.
             EXPECT_EQ(out.summary.layer_histogram, (std::vector<HistogramEntry>{{1, 3}, {3, 1}}));
         }},
        {"deleting a direct sample drops key 21 of its room sample",
         [](EditDocument& d) { test::removeSample(d, 1); },
         [](const Zem6Model& out, const Zem6Model& source) {
             ASSERT_EQ(out.samples.size(), 4u);
             EXPECT_EQ(out.samples[0].uid, 2u);
             // The room sample's owner uid pointed at the deleted direct sample, so the owner key
             // is dropped rather than left dangling.
             EXPECT_EQ(rowOf(out, 3)->room_owner_uid, std::nullopt);
             // Four rows of 4 bytes each.
             EXPECT_EQ(out.peaks.size(), 16u);
             // Removing the first row moves every later PEAK row down one place.
             EXPECT_EQ(peakRow(out, 1), peakRow(source, 2));
         }},
        {"edited audio takes the document's geometry and a zero PEAK row",
         [](EditDocument& d) { test::replaceAudio(d, 4); },
         [](const Zem6Model& out, const Zem6Model& source) {
             // replaceAudio gives uid 4 new audio. Its row takes rate, bits, channels, frames and
             // rms from the document, not from the stored row.
             const SmplEntry& r = *rowOf(out, 4);
             EXPECT_EQ(r.sample_rate, 96000u);
             EXPECT_EQ(r.bits, 16u);
             EXPECT_EQ(r.channels, 1u);
             EXPECT_EQ(r.frames, 2000u);
             EXPECT_EQ(r.rms, 0.75);
             // The audio id follows the sample uid, and the codec is 0. The audt reference is
             // cleared because it belonged to the old audio.
             EXPECT_EQ(r.audi_uid, 4u);
             EXPECT_EQ(r.codec, 0u);
             EXPECT_EQ(r.audt_uid, std::nullopt);
             EXPECT_EQ(r.plain_hash, test::digest(0xEE));
             EXPECT_EQ(r.playback_start, 100u);
             EXPECT_EQ(r.playback_end, 1500u);
             // uid 4 sits at position 3. Its peaks are unknown until a save measures them, so the
             // row is 4 zero bytes.
             EXPECT_EQ(peakRow(out, 3), fmt::Bytes(4, 0));
             EXPECT_EQ(peakRow(out, 2), peakRow(source, 2));
             // total_frames is recounted with the new length of uid 4.
             EXPECT_EQ(out.summary.total_frames, 6000u);
             EXPECT_EQ(out.summary.band_histogram, source.summary.band_histogram);  // rows unchanged
         }},
        {"a new sample gets a full row and a zero PEAK row",
         [](EditDocument& d) { test::addSample(d, "Kick Ghost Direct", 0, 1, 0); },
         [](const Zem6Model& out, const Zem6Model&) {
             ASSERT_EQ(out.samples.size(), 6u);
             // The whole row is compared, so the new row may carry only these fields: no flags,
             // region, opaque values or extensions.
             SmplEntry want;
             // A new sample takes the kit's next uid, 7, and uses it as its audio id too.
             want.uid = 7;
             want.audi_uid = 7;
             want.name = std::string("Kick Ghost Direct");
             want.layer = 1;
             want.articulation = 2;
             want.band = 1;
             want.sample_rate = 44100;
             want.bits = 16;
             want.channels = 1;
             want.frames = 800;
             want.rms = 0.125;
             want.codec = 0;
             want.plain_hash = test::digest(0xA0);
             EXPECT_EQ(out.samples.back(), want);
             // A new sample's PEAK row is appended as zeros at position 5, making 6 rows of 4
             // bytes, or 24 bytes.
             EXPECT_EQ(peakRow(out, 5), fmt::Bytes(4, 0));
             EXPECT_EQ(out.peaks.size(), 24u);
             EXPECT_EQ(out.summary.sample_count, 6u);
             EXPECT_EQ(out.summary.articulation_histogram, (std::vector<HistogramEntry>{{1, 4}, {2, 2}}));
         }},
        {"a new sample's flags, region, lock, level and opaque values",
         [](EditDocument& d) {
             // Added with an empty name, which the check expects to compose as an absent name
             // rather than an empty string.
             const uint64_t uid = test::addSample(d, "", 1, 0, 2);
             EditSample& s = d.samples[static_cast<size_t>(d.uidIndex.at(uid))];
             s.muted = 1;
             s.soloed = 1;
             s.sortLock = 1;
             s.regionStart = 10;
             s.regionEnd = 700;
             // NaN is used because it never equals itself, so the check must test for NaN rather
             // than for equality.
             s.key14Value = std::nan("");
             s.key15Value = -0.5;
             s.hitLevel.measured = true;
             s.hitLevel.finite = true;
             s.hitLevel.level_db = -12.0;
             s.hitLevel.onset_frame = 20;
         },
         [](const Zem6Model& out, const Zem6Model&) {
             const SmplEntry& r = out.samples.back();
             // An empty name on a new row leaves key absent.
             EXPECT_EQ(r.name, std::nullopt);
             EXPECT_EQ(r.layer, 2u);
             EXPECT_EQ(r.band, 3u);
             EXPECT_EQ(r.muted, true);
             EXPECT_EQ(r.soloed, true);
             EXPECT_EQ(r.playback_start, 10u);
             EXPECT_EQ(r.playback_end, 700u);
             ASSERT_TRUE(r.opaque_float_14.has_value());
             EXPECT_TRUE(std::isnan(*r.opaque_float_14));
             EXPECT_EQ(r.opaque_float_15, -0.5);
             EXPECT_TRUE(fmt::readSortLockExt(r));
             EXPECT_EQ(fmt::readHitLevelExt(r).level_db, -12.0);
             // Extensions written for the new row's flags, lock and hit level must come out in
             // ascending key order.
             EXPECT_TRUE(std::is_sorted(r.extensions.begin(), r.extensions.end(),
                                        [](const auto& a, const auto& b) { return a.key < b.key; }));
         }},
        {"names and opaque values of stored rows",
         [](EditDocument& d) {
             d.samples[0].name = "Kick Softer";
             // A cleared name on a stored row keeps the stored name instead of writing an empty
             // one.
             d.samples[1].name.clear();
             d.samples[1].key14Value = std::nan("");
             d.samples[0].key14Value = 0.25;  // as stored
             // 0.0 on a row with no key 15 counts as the absent value, so no key is added.
             d.samples[2].key15Value = 0.0;   // as absent
             // Setting only the region end writes playback_end. playback_start stays absent
             // because the row never had one.
             d.samples[3].regionEnd = 900;
         },
         [](const Zem6Model& out, const Zem6Model& source) {
             EXPECT_EQ(rowOf(out, 1)->name, "Kick Softer");
             EXPECT_EQ(rowOf(out, 2)->name, "Kick Hard Direct");  // an empty name leaves the row's
             ASSERT_TRUE(rowOf(out, 2)->opaque_float_14.has_value());
             EXPECT_TRUE(std::isnan(*rowOf(out, 2)->opaque_float_14));
             EXPECT_EQ(rowOf(out, 1)->opaque_float_14, 0.25);
             EXPECT_EQ(rowOf(out, 3)->opaque_float_15, std::nullopt);
             EXPECT_EQ(rowOf(out, 4)->playback_end, 900u);
             EXPECT_EQ(rowOf(out, 4)->playback_start, std::nullopt);
             // The stored peak field passes through untouched.
             EXPECT_EQ(rowOf(out, 1)->peak, source.samples[0].peak);  // key 12 is not the editor's
         }},
        {"moving, muting and soloing",
         [](EditDocument& d) {
             const uint64_t uid = 2;
             // Moves uid 2 into the band at document position 1, which composes as band id 2.
             d.moveSamples(std::span<const uint64_t>(&uid, 1), 1);
             // An explicit false is written as false. A row whose mute was never touched keeps the
             // key absent.
             d.setMuted(4, false);
             d.setSoloed(6, true);
         },
         [](const Zem6Model& out, const Zem6Model& source) {
             EXPECT_EQ(rowOf(out, 2)->band, 2u);
             EXPECT_EQ(rowOf(out, 4)->muted, false);
             EXPECT_EQ(rowOf(out, 6)->soloed, true);
             EXPECT_EQ(rowOf(out, 1)->muted, std::nullopt);
             // The stored summary is expected back unchanged after these edits.
             EXPECT_EQ(out.summary, source.summary);  // no row came or went
         }},
        {"a new layer keeps slot 6 and nothing gets linked while slots are kept",
         [](EditDocument& d) {
             // With slots kept, a new layer is written with slot 6, the unassigned value, whatever
             // channel it was assigned.
             EditDef room;
             room.key = 4;
             room.name = "Room B";
             // This assigned channel is ignored in this case because slots are kept.
             room.assignedSlot = 2;
             d.layers.push_back(room);
             test::addSample(d, "Kick Hard Room B", 3, 0, 2);
         },
         [](const Zem6Model& out, const Zem6Model& source) {
             ASSERT_EQ(out.metadata.layers.size(), 4u);
             EXPECT_EQ(out.metadata.layers[3].slot, 6u);
             EXPECT_EQ(out.metadata.layers[3].name, "Room B");
             // Room linking happens only when slots are computed, so the new room sample gets no
             // owner.
             EXPECT_EQ(rowOf(out, 7)->room_owner_uid, std::nullopt);
             // With nothing linked, the direct sample's extensions stay as stored.
             EXPECT_EQ(rowOf(out, 2)->extensions, source.samples[1].extensions);
         }},
        {"a new room layer takes its slot and its sample gets linked",
         [](EditDocument& d) {
             // Same edit as the case before, composed with slots computed.
             EditDef room;
             room.key = 4;
             room.name = "Room B";
             room.assignedSlot = 2;
             d.layers.push_back(room);
             test::addSample(d, "Kick Hard Room B", 3, 0, 2);
         },
         [](const Zem6Model& out, const Zem6Model&) {
             // The new layer keeps the channel it was given; Amb (stored as
             // 6) takes the lowest one still free.
             EXPECT_EQ(out.metadata.layers[3].slot, 2u);
             // A layer put on a room channel gets unity level, as in the applyLayerSlot table.
             EXPECT_EQ(out.metadata.layers[3].level, 1.0);
             EXPECT_EQ(out.metadata.layers[2].slot, 3u);
             EXPECT_EQ(out.metadata.layers[2].level, 1.0);
             // The new room sample is linked to direct sample uid 2, which shares its articulation
             // and band.
             EXPECT_EQ(rowOf(out, 7)->room_owner_uid, 2u);
             // The link is also written on the direct side: the middle value of its uint triple is
             // the room sample's uid, 7.
             EXPECT_EQ(fmt::readExtUintTriple(*rowOf(out, 2)), (std::array<uint64_t, 3>{0, 7, 0}));
         },
         false},
        {"drum type written only when it changed",
         [](EditDocument& d) { d.drumType = 0; },
         [](const Zem6Model& out, const Zem6Model&) { EXPECT_EQ(out.metadata.drum_type, "kick"); }},
        {"a drum type that reads the same keeps its stored word",
         [](EditDocument& d) { d.name = "renamed"; },
         [](const Zem6Model& out, const Zem6Model&) {
             // Renaming the document leaves the stored drum-type word, which still reads as the
             // same type, and the stored instrument name.
             EXPECT_EQ(out.metadata.drum_type, "hi-hat");
             EXPECT_EQ(out.metadata.name, "Kit");  // the instrument name is not composed
         }},
        {"sort lock and hit level follow the document",
         [](EditDocument& d) {
             // Turning the lock off and unmeasuring the hit level must remove both from the row's
             // extensions.
             EditSample& s = d.samples[0];
             s.sortLock = 0;
             s.hitLevel = HitLevel::unmeasured();
             d.samples[1].sortLock = 1;
         },
         [](const Zem6Model& out, const Zem6Model&) {
             // With the lock off, the lock extension reads false. The hit-level extension is
             // removed entirely.
             EXPECT_FALSE(fmt::readSortLockExt(*rowOf(out, 1)));
             EXPECT_EQ(fmt::findExtension(rowOf(out, 1)->extensions, fmt::kHitLevelExtKey), nullptr);
             EXPECT_TRUE(fmt::readSortLockExt(*rowOf(out, 2)));
             // The kit row's unknown extension key 4000 must survive rewriting the known keys
             // around it.
             EXPECT_NE(fmt::findExtension(rowOf(out, 1)->extensions, 4000), nullptr);
         }},
    };
    // Each case starts from a fresh kit, so edits never carry over between cases.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(kitModel());
        c.edit(o.doc);
        const Zem6Model out = compose(o, c.keepSlots);
        c.check(out, o.source);
        // Whatever the edit, the analysis is gone and the model stays writable.
        EXPECT_EQ(fmt::findExtension(out.metadata.extensions, fmt::kPhysicalModelMtadKey), nullptr);
        // The kit's one extra chunk passes through whatever the edit.
        EXPECT_EQ(out.extraChunks.size(), 1u);
        // The composed definitions must still index without error.
        EXPECT_TRUE(indexGroupDefinitions(out).ok());
    }
}

// Each case gives the expected band names. Empty edges mean the stored edges and centres are
// expected back.
TEST(Compose, BandListRebuiltFromTheDocument) {
    struct Case {
        const char* name;
        std::function<void(EditDocument&)> edit;
        std::vector<std::optional<std::string>> names;
        std::vector<std::pair<double, double>> edges;
    };
    const std::vector<Case> cases{
        {"splits 40 and 90",
         [](EditDocument& d) {
             // New splits on the 0 to 127 velocity grid become edges split / 127, so 40 gives an
             // edge at 40 / 127.
             const std::vector<int32_t> splits{40, 90};
             d.setBandLayout(splits, d.levelPositions);
         },
         {"Soft", std::nullopt, "Hard"},
         {{0.0, 40 / 127.0}, {40 / 127.0, 90 / 127.0}, {90 / 127.0, 1.0}}},
        {"renamed to Band 3",
         [](EditDocument& d) {
             d.bands[1].name = "Band 3";
             // Renaming the entry directly does not mark the band list edited, so the flag is set
             // by hand.
             d.bandsEdited = 1;
         },
         {"Soft", "Band 3", "Hard"},
         {}},
        {"emptied name is written as empty",
         [](EditDocument& d) {
             // A cleared name is written as an empty string, not left absent as the middle band's
             // made-up name is.
             d.bands[0].name.clear();
             d.bandsEdited = 1;
         },
         {"", std::nullopt, "Hard"},
         {}},
    };
    // In every case the unknown extension key 9 on the middle band must stay with that band.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(kitModel());
        c.edit(o.doc);
        const Zem6Model out = compose(o, true);
        const auto& bands = out.metadata.dynamics;
        ASSERT_EQ(bands.size(), 3u);
        for (size_t i = 0; i < bands.size(); ++i) {
            // Ids are renumbered 1 to 3 in list order.
            EXPECT_EQ(bands[i].id, i + 1);
            EXPECT_EQ(bands[i].name, c.names[i]) << i;
            if (!c.edges.empty()) {
                // With moved splits, each band's centre is the document's level position for it.
                EXPECT_EQ(fmt::readBandCenter(bands[i]), o.doc.bands[i].levelPosition) << i;
                EXPECT_EQ(bands[i].low, c.edges[i].first) << i;
                EXPECT_EQ(bands[i].high, c.edges[i].second) << i;
            } else {
                // A rename moves no split: edges and centres stay as stored.
                const fmt::BandDef& stored = *o.doc.bands[i].sourceEntry;
                // These cases only rename, so the stored centre and edges are expected back.
                EXPECT_EQ(fmt::readBandCenter(bands[i]), fmt::readBandCenter(stored)) << i;
                EXPECT_EQ(bands[i].low, stored.low) << i;
                EXPECT_EQ(bands[i].high, stored.high) << i;
            }
        }
        // Pairs the editor does not know stay on their band.
        EXPECT_NE(fmt::findExtension(bands[1].extensions, 9), nullptr);
    }
}

// applyLayerSlot receives the computed channel in slot. -1 means no channel was free.
TEST(Compose, LayerSlotAndLevel) {
    struct Case {
        const char* name;
        fmt::LayerDef entry;
        EditDef def;
        bool fromSource;
        int32_t slot;
        std::optional<uint64_t> wantSlot;
        std::optional<double> wantLevel;
    };
    // Builds an EditDef with just the stored slot and the user's level, as the slot cases need.
    auto def = [](std::optional<uint64_t> fileSlot, std::optional<double> userLevel) {
        EditDef d;
        d.fileSlot = fileSlot;
        d.userLevel = userLevel;
        return d;
    };
    using test::layerEntry;
    // A stored slot other than 6 never changes. A slot-6 or new layer takes the computed channel
    // and unity level when that channel is a room one (1 to 3). On channel 0 it gets no level.
    // With no channel or one above 3, it stays at 6.
    const std::vector<Case> cases{
        {"stored slot 1 stays", layerEntry(1, "a", 1), def(1, std::nullopt), true, 2, 1, std::nullopt},
        {"stored 6 takes a room slot and unity", layerEntry(1, "a", 6), def(6, std::nullopt), true, 2, 2, 1.0},
        {"stored 6 takes a room slot and the user's level", layerEntry(1, "a", 6), def(6, 0.25), true, 3, 3, 0.25},
        {"stored 6 keeps its level", layerEntry(1, "a", 6, 0.7), def(6, std::nullopt), true, 1, 1, 0.7},
        {"stored 6 takes Direct without a level", layerEntry(1, "a", 6), def(6, std::nullopt), true, 0, 0, std::nullopt},
        {"stored 6 with no channel free", layerEntry(1, "a", 6), def(6, std::nullopt), true, -1, 6, std::nullopt},
        {"new layer on a room channel", layerEntry(1, "a", 6), def(std::nullopt, std::nullopt), false, 1, 1, 1.0},
        {"new layer with no channel free", layerEntry(1, "a", 6), def(std::nullopt, std::nullopt), false, -1, 6,
         std::nullopt},
        {"new layer, slot above 3", layerEntry(1, "a", 6), def(std::nullopt, std::nullopt), false, 7, 6, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmt::LayerDef entry = c.entry;
        // The entry is modified in place, so each case copies its own.
        applyLayerSlot(entry, c.def, c.fromSource, c.slot);
        EXPECT_EQ(entry.slot, c.wantSlot);
        EXPECT_EQ(entry.level, c.wantLevel);
    }

    struct LevelCase {
        const char* name;
        fmt::LayerDef entry;
        std::optional<double> user;
        bool fromSource;
        std::optional<double> want;
    };
    const double nan = std::nan("");
    // A level is written only when it differs from what an absent level means. For a stored room
    // layer (slot 2 here) that is 0. For a stored direct layer (slot 0) and for any new entry it
    // is 1. A level equal to the stored one is kept as stored.
    const std::vector<LevelCase> levels{
        {"no user level", layerEntry(1, "a", 0), std::nullopt, true, std::nullopt},
        {"same as stored", layerEntry(1, "a", 0, 0.5), 0.5, true, 0.5},
        {"differs from stored", layerEntry(1, "a", 0, 0.5), 0.8, true, 0.8},
        {"room without level means 0", layerEntry(1, "a", 2), 0.0, true, std::nullopt},
        {"room without level, user 1", layerEntry(1, "a", 2), 1.0, true, 1.0},
        {"direct without level means 1", layerEntry(1, "a", 0), 1.0, true, std::nullopt},
        {"new entry means 1", layerEntry(1, "a", 2), 1.0, false, std::nullopt},
        {"new entry, user 0", layerEntry(1, "a", 2), 0.0, false, 0.0},
    };
    for (const LevelCase& c : levels) {
        SCOPED_TRACE(c.name);
        fmt::LayerDef entry = c.entry;
        EditDef d;
        d.userLevel = c.user;
        applyLayerLevel(entry, d, c.fromSource);
        EXPECT_EQ(entry.level, c.want);
    }
    // Two NaN levels are the same level.
    fmt::LayerDef stored = layerEntry(1, "a", 0, nan);
    EditDef d;
    d.userLevel = nan;
    applyLayerLevel(stored, d, true);
    ASSERT_TRUE(stored.level.has_value());
    EXPECT_TRUE(std::isnan(*stored.level));
}

TEST(Compose, DefinitionsRebuiltInDisplayOrderWhenEdited) {
    Opened o(kitModel());
    // Swap the two articulations and move Amb in front.
    std::swap(o.doc.articulations[0].key, o.doc.articulations[1].key);
    // Key 0 puts Amb first in display order. Keys decide the order the definitions are rebuilt in.
    o.doc.layers[2].key = 0;
    o.doc.layers[1].userLevel = 0.9;
    // Without this flag the stored definition lists would be kept as they are.
    o.doc.defsEdited = 1;
    const Zem6Model out = compose(o, true);
    const auto& layers = out.metadata.layers;
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].name, "Amb");
    // The rebuilt id follows the key, so Amb takes id 0.
    EXPECT_EQ(layers[0].id, 0u);
    EXPECT_EQ(layers[1].name, "Direct");
    EXPECT_EQ(layers[2].name, "Room A");
    EXPECT_EQ(layers[2].level, 0.9);
    const auto& arts = out.metadata.articulations;
    ASSERT_EQ(arts.size(), 2u);
    // Articulation ids are renumbered 1 and 2 in the swapped order.
    EXPECT_EQ(arts[0].name, "Rim");
    EXPECT_EQ(arts[0].id, 1u);
    EXPECT_EQ(arts[1].name, "Center");
    EXPECT_EQ(arts[1].id, 2u);
    // The kit's Center entry holds 7 in opaque field 3, which a rebuild must carry over.
    EXPECT_EQ(arts[1].opaque_uint_3, 7u);  // a stored entry keeps its fields
    // Rows are rewritten to the new ids of their definitions.
    EXPECT_EQ(rowOf(out, 4)->articulation, 1u);
    EXPECT_EQ(rowOf(out, 6)->layer, 0u);
}

TEST(Compose, HistogramsCountRowsByStoredId) {
    // Four rows: bands 2, absent, 2 and 9. The articulations give counts 3 and 1, and the layers 1
    // and 3.
    Zem6Model m;
    for (const auto& [band, art, layer] : std::vector<std::tuple<std::optional<uint64_t>, uint64_t, uint64_t>>{
             {2, 1, 1}, {std::nullopt, 1, 3}, {2, 2, 3}, {9, 1, 3}}) {
        SmplEntry e;
        e.band = band;
        e.articulation = art;
        e.layer = layer;
        m.samples.push_back(e);
    }
    // An absent band counts under id 0. Id 9 has no definition but is counted all the same.
    // Entries are sorted by id.
    EXPECT_EQ(countSamplesByBand(m), (std::vector<HistogramEntry>{{0, 1}, {2, 2}, {9, 1}}));
    EXPECT_EQ(countSamplesByArticulation(m), (std::vector<HistogramEntry>{{1, 3}, {2, 1}}));
    EXPECT_EQ(countSamplesByLayer(m), (std::vector<HistogramEntry>{{1, 1}, {3, 3}}));
}

TEST(Compose, CheckDropsAnEmptiedBandAndItsNeighbourTakesItsRange) {
    Opened o(kitModel());
    // Removing uids 4 and 6 leaves the middle band with no rows.
    test::removeSample(o.doc, 4);
    // 0.3 * 127 is about 38.1 and 0.7 * 127 is about 88.9, which round to the splits 38 and 89
    // checked next.
    test::removeSample(o.doc, 6);  // band 2 is now empty
    // Bands 2 and 3 store no centre: the splits come from the edges 0.3, 0.7.
    ASSERT_EQ(o.doc.velocitySplits, (std::vector<int32_t>{38, 89}));
    std::vector<std::string> unlinked;
    const Zem6Model source = o.source;
    // composeAndCheck, unlike composeModel, drops the empty band from the composed list.
    const auto r = composeAndCheck(o.doc, o.source, &unlinked);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(o.source, source);
    // Soft and Hard remain, and Hard is renumbered from 3 to 2.
    const auto& bands = r->metadata.dynamics;
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].name, "Soft");
    EXPECT_EQ(bands[1].name, "Hard");
    EXPECT_EQ(bands[1].id, 2u);
    // Rows follow their band's new id.
    EXPECT_EQ(rowOf(*r, 2)->band, 2u);
    // Soft takes over the emptied range; Hard keeps its lower edge at 89,
    // where pruning the document leaves it too.
    EXPECT_EQ(bands[0].low, 0.0);
    // The emptied range joins the band below it, so Soft ends at the remaining split 89.
    EXPECT_EQ(bands[0].high, 89 / 127.0);
    EXPECT_EQ(bands[1].low, 89 / 127.0);
    EXPECT_EQ(bands[1].high, 1.0);
    // The centre Soft gets is the one a single split at 89 gives.
    const std::vector<double> centres = splitsToLevelPositions(std::vector<int32_t>{89}).positions;
    EXPECT_EQ(fmt::readBandCenter(bands[0]), centres[0]);
    // Pruning the document itself must arrive at the same split and centres that the composed list
    // shows.
    o.doc.pruneEmptyGroups();
    EXPECT_EQ(o.doc.velocitySplits, std::vector<int32_t>{89});
    EXPECT_EQ(o.doc.levelPositions, centres);
}

// A save composes from a snapshot on another thread: it composes as the
// document does, carries no undo history, and later edits of the document
// leave it as it was.
TEST(Compose, SnapshotComposesAsTheDocumentAndStaysAsTaken) {
    Opened o(kitModel());
    ASSERT_TRUE(o.doc.renameBand(0, "Softest"));
    ASSERT_TRUE(o.doc.moveSamples(std::vector<uint64_t>{2}, 0));
    test::removeSample(o.doc, 4);
    const uint64_t added = test::addSample(o.doc, "Snare Rim 2", 0, 1, 2);
    // The snapshot is taken after four edits and must compose exactly as the live document.
    const std::unique_ptr<EditDocument> snapshot = o.doc.snapshot();
    // A snapshot carries no undo entries, but its dirty state matches the document's.
    EXPECT_TRUE(snapshot->history.undoEntries.empty());
    EXPECT_EQ(snapshot->dirty(), o.doc.dirty());
    const Zem6Model before = compose(o, false);
    auto fromSnapshot = composeModel(*snapshot, o.source, false, nullptr);
    ASSERT_TRUE(fromSnapshot.ok()) << fromSnapshot.message();
    EXPECT_EQ(fromSnapshot.value(), before);

    // These edits go to the live document only. Composing the snapshot again must still give the
    // earlier result.
    ASSERT_TRUE(o.doc.moveSamples(std::vector<uint64_t>{added}, 1));
    ASSERT_TRUE(o.doc.renameBand(1, "Middle"));
    auto again = composeModel(*snapshot, o.source, false, nullptr);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again.value(), before);
    // The live document has moved on, so its composition now differs.
    EXPECT_NE(compose(o, false), before);
}

// A name the user typed is stored as typed, also when it reads like one the
// editor makes up; a made-up name stays out only while a reopen would make
// up the same one.
TEST(Compose, TypedBandNamesAreStoredAsTyped) {
    struct Case {
        const char* what;
        std::function<void(EditDocument&)> edit;
        std::vector<std::optional<std::string>> names;  // of the composed list
    };
    const std::vector<Case> cases{
        {"untouched made-up name", [](EditDocument& d) { d.bandsEdited = 1; }, {"Soft", std::nullopt, "Hard"}},
        {"typed back to the made-up text",
         [](EditDocument& d) {
             // Renaming away and back to the made-up text still counts as typed, so it is written.
             ASSERT_TRUE(d.renameBand(1, "Loud"));
             ASSERT_TRUE(d.renameBand(1, "Band 2"));
         },
         {"Soft", "Band 2", "Hard"}},
        {"typed like another made-up name",
         [](EditDocument& d) { ASSERT_TRUE(d.renameBand(1, "Band 3")); },
         {"Soft", "Band 3", "Hard"}},
        {"a typed name undone",
         [](EditDocument& d) {
             ASSERT_TRUE(d.renameBand(1, "Loud"));
             // Reverting the last undo entry restores the made-up name, which stays absent again.
             ASSERT_TRUE(d.history.undoEntries.back().command->revert(d));
         },
         {"Soft", std::nullopt, "Hard"}},
        {"a lower band deleted: the shown name is kept",
         [](EditDocument& d) { ASSERT_TRUE(d.deleteBand(0)); },
         {"Dynamic 2", "Hard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o(kitModel());
        // The fixture shows the middle band under its made-up name.
        ASSERT_EQ(o.doc.bands[1].name, "Band 2");
        c.edit(o.doc);
        // Slots are kept so that only band handling differs between cases.
        const Zem6Model out = compose(o, true);
        std::vector<std::optional<std::string>> names;
        for (const fmt::BandDef& b : out.metadata.dynamics) names.push_back(b.name);
        EXPECT_EQ(names, c.names);
    }
}

// A converted legacy kit numbers its dynamics loudest first. Its rows follow
// the grid (softest first) in the file: unedited or renamed, the stored
// entries stay as they were but for their ids (and the new name); with a
// moved split, the edges are the grid's splits.
TEST(Compose, ALegacyNumberedBandListIsRenumberedInGridOrder) {
    // Legacy edges are infinite, and the loud band has the lower id.
    const double inf = std::numeric_limits<double>::infinity();
    Zem6Model m;
    fmt::BandDef loud = test::bandDef(1, 0.45, inf, std::nullopt);
    // Each band carries one float extension (0.6 on the loud band, 0.3 on the soft one), which the
    // unedited cases expect back unchanged.
    loud.extensions.push_back(fmt::makeCborFloatValue(0.6));
    fmt::BandDef soft = test::bandDef(2, -inf, 0.45, std::nullopt);
    soft.extensions.push_back(fmt::makeCborFloatValue(0.3));
    m.metadata.dynamics = {loud, soft};
    // Four rows with uid and audio id equal. Odd uids are on the loud band, even uids on the soft
    // one.
    for (uint64_t uid = 1; uid <= 4; ++uid) {
        SmplEntry e;
        e.uid = uid;
        e.audi_uid = uid;
        e.band = uid % 2 == 1 ? 1 : 2;  // odd uids loud
        m.samples.push_back(e);
    }
    enum class Edit { none, rename, moveSplit };
    for (const Edit edit : {Edit::none, Edit::rename, Edit::moveSplit}) {
        SCOPED_TRACE(edit == Edit::none ? "no band edited" : edit == Edit::rename ? "a band renamed" : "a split moved");
        Opened o(m);
        // The shared edge 0.45 * 127 is about 57.15, which gives the single split 57.
        ASSERT_EQ(o.doc.velocitySplits, std::vector<int32_t>{57});
        if (edit == Edit::rename) {
            ASSERT_TRUE(o.doc.renameBand(1, "Loud"));
        } else if (edit == Edit::moveSplit) {
            // A split is moved the way a drag does it: the drag values are set, then committed as
            // one change.
            o.doc.dragBoundary = 0;
            o.doc.dragSplits = {60};
            ASSERT_TRUE(o.doc.commitBounds());
        }
        const Zem6Model out = compose(o, true);
        const auto& bands = out.metadata.dynamics;
        ASSERT_EQ(bands.size(), 2u);
        EXPECT_EQ(bands[0].id, 1u);
        EXPECT_EQ(bands[1].id, 2u);
        // A moved split rewrites both bands' edges from the grid: 0 to 60 / 127, and 60 / 127 to
        // 1.
        if (edit == Edit::moveSplit) {
            EXPECT_EQ(bands[0].low, 0.0);
            EXPECT_EQ(bands[0].high, 60 / 127.0);
            EXPECT_EQ(bands[1].low, 60 / 127.0);
            EXPECT_EQ(bands[1].high, 1.0);
        } else {
            // Otherwise the stored entries come back swapped into grid order with new ids,
            // infinite edges and extensions included. In the rename case the loud band also takes
            // its new name.
            fmt::BandDef first = soft;
            first.id = 1;
            fmt::BandDef second = loud;
            second.id = 2;
            if (edit == Edit::rename) second.name = "Loud";
            EXPECT_EQ(bands[0], first);
            EXPECT_EQ(bands[1], second);
        }
        for (const SmplEntry& row : out.samples) {
            // Rows are renumbered with their bands: odd, loud uids go from 1 to 2, and even, soft
            // uids from 2 to 1.
            EXPECT_EQ(row.band, std::optional<uint64_t>(row.uid % 2 == 1 ? 2 : 1)) << "uid " << row.uid;
        }
        // The renumbered list and rows must still index as group definitions.
        EXPECT_TRUE(indexGroupDefinitions(out).ok());
    }
}

} // namespace
} // namespace vt6::ui::zemedit::logic
