// What a document takes after a save written from a copy of it: the file's
// room moves and pruning, and the saved mark, without touching any edit made
// after the copy was taken.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "editor/logic/doc_fixture.hpp"
#include "editor/logic/save_settle.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

// Layers Direct, Room and an unused one; articulations A0 and an unused A1;
// bands B0..B3: the direct sample in B0, its room sample in B1 (the save
// moves it to B0, leaving B1 empty), another sample in B2, B3 empty. The
// room sample came in by import and is not anchored yet.
struct SettleFixture {
    EditDocument doc;
    uint64_t direct = 0, room = 0, other = 0;

    SettleFixture() {
        test::shape(doc, {false, true, false}, 2, 4);
        const HitLevel level = test::measuredLevel(-12.0);
        direct = test::addLoaded(doc, 0, 0, 0, level);
        room = test::addLoaded(doc, 1, 0, 1, level);
        other = test::addLoaded(doc, 0, 0, 2, level);
        doc.liveRecord(room)->anchored = 0;
        // Edited, so dirty, before the save starts.
        EXPECT_TRUE(doc.renameBand(2, "Middle"));
        doc.rebuildIndexes();
    }
    int32_t bandOf(uint64_t uid) const { return doc.bandIndexOf(doc.sampleByUid(uid)->bandId); }
    std::vector<std::string> bandNames() const {
        std::vector<std::string> names;
        for (const EditBand& band : doc.bands) names.push_back(band.name);
        return names;
    }
    std::vector<std::string> defNames(bool layers) const {
        std::vector<std::string> names;
        for (const EditDef& def : layers ? doc.layers : doc.articulations) names.push_back(def.name);
        return names;
    }
};

// Each edit is made after the save's copy was taken and before the save
// ends; the settle must keep it, and keep it unsaved.
TEST(SaveSettle, AnEditAfterTheCopyIsKeptAndStaysUnsaved) {
    struct Case {
        const char* name;
        std::function<void(SettleFixture&)> edit;  // null: nothing after the copy
        std::vector<std::string> bands;             // afterwards, in order
        std::vector<std::string> layers, articulations;
        std::function<void(const SettleFixture&)> check;
    };
    const std::vector<std::string> saveBands{"B0", "Middle"};
    const std::vector<std::string> usedLayers{"L0", "L1"};
    const std::vector<Case> cases = {
        {"nothing", nullptr, saveBands, usedLayers, {"A0"}, nullptr},
        {"a group renamed (a typed name committed late)",
         [](SettleFixture& f) { ASSERT_TRUE(f.doc.renameBand(0, "Toms")); }, {"Toms", "Middle"}, usedLayers, {"A0"},
         nullptr},
        {"the room sample moved elsewhere",
         [](SettleFixture& f) { ASSERT_TRUE(f.doc.moveSamples(std::vector<uint64_t>{f.room}, 2)); }, saveBands,
         usedLayers, {"A0"},
         [](const SettleFixture& f) { EXPECT_EQ(f.doc.sampleByUid(f.room)->bandId, f.doc.bandOrder[1]); }},
        {"the room sample dragged away and back into its group",
         [](SettleFixture& f) {
             ASSERT_TRUE(f.doc.moveSamples(std::vector<uint64_t>{f.room}, 2));
             ASSERT_TRUE(f.doc.moveSamples(std::vector<uint64_t>{f.room}, 1));
         },
         // Its group is where the copy had it, yet the user placed it there
         // since: the file's move would undo that placing.
         {"B0", "B1", "Middle"}, usedLayers, {"A0"},
         [](const SettleFixture& f) {
             EXPECT_EQ(f.bandOf(f.room), 1);
             EXPECT_EQ(f.bandOf(f.direct), 0);
         }},
        {"the direct sample moved",
         [](SettleFixture& f) { ASSERT_TRUE(f.doc.moveSamples(std::vector<uint64_t>{f.direct}, 2)); },
         {"B0", "B1", "Middle"}, usedLayers, {"A0"},
         [](const SettleFixture& f) {
             // The room sample stays where the user last saw it, beside no
             // direct sample that moved away from it.
             EXPECT_EQ(f.bandOf(f.room), 1);
             EXPECT_EQ(f.bandOf(f.direct), 2);
         }},
        {"a group added", [](SettleFixture& f) { ASSERT_TRUE(f.doc.addBand()); },
         {"B0", "New", "Middle"}, usedLayers, {"A0"}, nullptr},
        // The fixture's splits are 32, 64 and 95: B3 lies above 95, and the
        // room move empties B1 between 32 and 64.
        {"the split below an empty group dragged",
         [](SettleFixture& f) {
             f.doc.dragBoundary = 2;
             f.doc.dragSplits = {32, 64, 85};
             ASSERT_TRUE(f.doc.commitBounds());
         },
         {"B0", "Middle", "B3"}, usedLayers, {"A0"},
         [](const SettleFixture& f) { EXPECT_EQ(f.doc.velocitySplits, (std::vector<int32_t>{64, 85})); }},
        {"a split beside the group the room move empties dragged",
         [](SettleFixture& f) {
             f.doc.dragBoundary = 0;
             f.doc.dragSplits = {20, 64, 95};
             ASSERT_TRUE(f.doc.commitBounds());
         },
         {"B0", "B1", "Middle"}, usedLayers, {"A0"},
         [](const SettleFixture& f) {
             EXPECT_EQ(f.doc.velocitySplits, (std::vector<int32_t>{20, 64}));
             EXPECT_EQ(f.bandOf(f.room), f.bandOf(f.direct));
         }},
        {"an empty group renamed", [](SettleFixture& f) { ASSERT_TRUE(f.doc.renameBand(3, "Toms")); },
         {"B0", "Middle", "Toms"}, usedLayers, {"A0"}, nullptr},
        {"a sample moved into an empty group",
         [](SettleFixture& f) { ASSERT_TRUE(f.doc.moveSamples(std::vector<uint64_t>{f.other}, 3)); },
         // The group it left is in the file: it stays until the next save.
         {"B0", "Middle", "B3"}, usedLayers, {"A0"}, nullptr},
        {"a room channel added", [](SettleFixture& f) { ASSERT_TRUE(f.doc.addRoomChannel()); }, saveBands,
         {"L0", "L1", "Room A"}, {"A0"}, nullptr},
        {"an articulation added", [](SettleFixture& f) { ASSERT_TRUE(f.doc.addArticulation()); }, saveBands,
         usedLayers, {"A0", ""}, nullptr},
        {"a sample imported",
         [](SettleFixture& f) {
             AddSampleRequest request;
             request.name = "late";
             request.bandIndex = 3;
             request.frames = 100;
             ASSERT_TRUE(f.doc.addSample(request));
         },
         {"B0", "Middle", "B3"}, usedLayers, {"A0"},
         [](const SettleFixture& f) {
             // Not in the file, so not taken as saved.
             for (const auto& [uid, index] : f.doc.uidIndex)
                 if (f.doc.samples[static_cast<size_t>(index)].name == "late") {
                     EXPECT_EQ(f.doc.samples[static_cast<size_t>(index)].anchored, 0);
                 }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettleFixture f;
        const auto saved = f.doc.snapshot();
        if (c.edit) c.edit(f);
        if (::testing::Test::HasFatalFailure()) return;
        const bool clean = settleSavedCopy(f.doc, *saved, std::vector<RoomGroupMove>{{f.room, f.direct}});
        f.doc.rebuildIndexes();
        test::expectConsistent(f.doc);
        EXPECT_EQ(clean, c.edit == nullptr);
        EXPECT_EQ(f.doc.dirty(), c.edit != nullptr);
        EXPECT_EQ(f.bandNames(), c.bands);
        EXPECT_EQ(f.defNames(true), c.layers);
        if (c.articulations.size() == 2) {
            EXPECT_EQ(f.defNames(false).size(), 2u);
        } else {
            EXPECT_EQ(f.defNames(false), c.articulations);
        }
        // What the file holds counts as saved.
        EXPECT_EQ(f.doc.sampleByUid(f.room)->anchored, 1);
        if (c.check) {
            c.check(f);
        } else {
            EXPECT_EQ(f.bandOf(f.room), f.bandOf(f.direct));
        }
    }
}

// A copy that is not of this document (its change count is ahead) settles
// nothing.
TEST(SaveSettle, ACopyOfAnotherDocumentChangesNothing) {
    SettleFixture f;
    SettleFixture other;
    ASSERT_TRUE(other.doc.renameBand(0, "x"));
    ASSERT_TRUE(other.doc.renameBand(0, "y"));
    const auto saved = other.doc.snapshot();
    const test::Snapshot before = test::snapshot(f.doc);
    EXPECT_FALSE(settleSavedCopy(f.doc, *saved, std::vector<RoomGroupMove>{{f.room, f.direct}}));
    EXPECT_TRUE(f.doc.dirty());
    EXPECT_TRUE(test::snapshot(f.doc) == before);
}

// What a file holds of a sample as the document shows it: rate, bits,
// channels, power, room links.
StoredSampleFacts factsOf(const EditDocument& doc, uint64_t uid) {
    const EditSample* s = doc.sampleByUid(uid);
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return {};
    StoredSampleFacts facts{uid, s->sampleRate, s->bits, s->channels, s->key13Value};
    facts.roomLinks = s->roomLinks;
    return facts;
}

// The save stored every sample as 32-bit float and measured it anew; the
// document takes that as a fact of the file: no undo step, no change, the
// dirty state as it was. A sample whose audio was replaced after the copy
// keeps its own (the file holds other audio); so does a sample the file
// does not hold.
TEST(SaveSettle, SamplesTakeWhatTheFileHoldsOfTheirAudioOutsideTheHistory) {
    SettleFixture f;
    const auto saved = f.doc.snapshot();
    SampleAudioState replaced;
    replaced.sampleRate = 96000;
    replaced.bits = 32;
    replaced.frames = 500;
    replaced.key13Value = 0.75;
    replaced.audioRevision = 1;
    ASSERT_TRUE(f.doc.replaceAudio(f.other, replaced));
    const StoredSampleFacts edited = factsOf(f.doc, f.other);
    const std::vector<StoredSampleFacts> stored = {
        {f.direct, 48000, 32, 2, 0.25}, {f.room, 44100, 32, 1, 0.125}, {f.other, 44100, 32, 1, 0.5},
        {999, 44100, 32, 1, 0.5},  // no sample of the document
    };

    const uint64_t changes = f.doc.changeCounter;
    const size_t steps = f.doc.history.undoEntries.size();
    const bool dirty = f.doc.dirty();
    takeStoredFacts(f.doc, stored, saved.get());
    EXPECT_EQ(factsOf(f.doc, f.direct), stored[0]);
    EXPECT_EQ(factsOf(f.doc, f.room), stored[1]);
    EXPECT_EQ(factsOf(f.doc, f.other), edited);
    EXPECT_EQ(f.doc.sampleByUid(999), nullptr);
    EXPECT_EQ(f.doc.changeCounter, changes);
    EXPECT_EQ(f.doc.history.undoEntries.size(), steps);
    EXPECT_EQ(f.doc.dirty(), dirty);

    // The settle takes them first, whatever else it does.
    SettleFixture g;
    const auto copy = g.doc.snapshot();
    const std::vector<StoredSampleFacts> held = {{g.direct, 48000, 32, 2, 0.25}, {g.room, 44100, 32, 1, 0.125}};
    EXPECT_TRUE(settleSavedCopy(g.doc, *copy, std::vector<RoomGroupMove>{{g.room, g.direct}}, held));
    EXPECT_EQ(factsOf(g.doc, g.direct), held[0]);
    EXPECT_EQ(factsOf(g.doc, g.room), held[1]);
}

// The save links room samples to their direct samples by name; the document
// holds those links afterwards, as a reopen of the file does, so the room
// sample is grouped with its direct sample at once. A sample whose audio
// changed since the copy still takes the links.
TEST(SaveSettle, TheDocumentHoldsTheRoomLinksTheFileHolds) {
    for (const bool audioEdited : {false, true}) {
        SCOPED_TRACE(audioEdited);
        SettleFixture f;
        f.doc.rebuildIndexes();
        ASSERT_EQ(f.doc.linkRoots.at(f.room), f.room);
        const auto copy = f.doc.snapshot();
        if (audioEdited) {
            SampleAudioState replaced;
            replaced.frames = 500;
            replaced.audioRevision = 1;
            replaced.hitLevel = test::measuredLevel(-12.0);
            ASSERT_TRUE(f.doc.replaceAudio(f.direct, replaced));
        }
        StoredSampleFacts direct{f.direct, 44100, 32, 1, 0.25};
        direct.roomLinks = {f.room, 0, 0};
        const std::vector<StoredSampleFacts> held = {direct, {f.room, 44100, 32, 1, 0.125}};
        settleSavedCopy(f.doc, *copy, std::vector<RoomGroupMove>{{f.room, f.direct}}, held);
        EXPECT_EQ(f.doc.sampleByUid(f.direct)->roomLinks, direct.roomLinks);
        EXPECT_EQ(factsOf(f.doc, f.direct) == direct, !audioEdited);
        f.doc.rebuildIndexes();
        EXPECT_EQ(f.doc.linkRoots.at(f.room), f.direct);
    }

    // Saved again with nothing else to take (every sample saved already, as
    // in an opened file whose room samples the save links): the links alone
    // place the room sample anew.
    SettleFixture g;
    g.doc.liveRecord(g.room)->anchored = 1;
    g.doc.rebuildIndexes();
    StoredSampleFacts direct = factsOf(g.doc, g.direct);
    direct.roomLinks = {g.room, 0, 0};
    takeStoredFacts(g.doc, std::vector<StoredSampleFacts>{direct});
    g.doc.rebuildIndexes();
    EXPECT_EQ(g.doc.linkRoots.at(g.room), g.direct);
}

// An audio edit made after a save, undone, shows what the file holds again,
// not what the sample showed before the save; redone after a later save, it
// shows what that save stored of it.
TEST(SaveSettle, UndoAndRedoOfAnAudioEditKeepWhatASaveStored) {
    SettleFixture f;
    const StoredSampleFacts first = {f.direct, 44100, 32, 1, 0.25};
    takeStoredFacts(f.doc, std::vector<StoredSampleFacts>{first});

    SampleAudioState edit;
    edit.bits = 32;
    edit.frames = 800;
    edit.key13Value = 0.6;
    edit.audioRevision = 1;
    ASSERT_TRUE(f.doc.replaceAudio(f.direct, edit));
    ZemCmd& command = *f.doc.history.undoEntries.back().command;
    const StoredSampleFacts second = {f.direct, 44100, 32, 1, 0.625};
    takeStoredFacts(f.doc, std::vector<StoredSampleFacts>{second});

    ASSERT_TRUE(command.revert(f.doc));
    EXPECT_EQ(factsOf(f.doc, f.direct), first);
    ASSERT_TRUE(command.apply(f.doc));
    EXPECT_EQ(factsOf(f.doc, f.direct), second);
}

} // namespace
} // namespace vt6::ui::zemedit::logic
