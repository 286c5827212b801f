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

} // namespace
} // namespace vt6::ui::zemedit::logic
