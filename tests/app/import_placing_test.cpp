// Placing imported samples: a drop names the group; otherwise the automatic
// sort places them among the page's samples, against the boundaries shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/import_placing.hpp"
#include "app/new_model.hpp"
#include "editor/logic/data_source.hpp"

namespace vt6::maker {
namespace {

using ui::zemedit::logic::AddSampleRequest;
using ui::zemedit::logic::EditDocument;

fmt::HitLevel levelOf(double db) {
    fmt::HitLevel h;
    h.measured = true;
    h.finite = std::isfinite(db);
    h.level_db = db;
    return h;
}

std::vector<fmt::HitLevel> levels(std::initializer_list<double> dbs) {
    std::vector<fmt::HitLevel> out;
    for (double db : dbs) out.push_back(levelOf(db));
    return out;
}

void addExisting(EditDocument& doc, int articulation, int band, double db, bool locked = false) {
    AddSampleRequest r;
    r.name = "old";
    r.articulationIndex = articulation;
    r.bandIndex = band;
    r.frames = 100;
    r.hitLevel = levelOf(db);
    r.sortLock = locked ? 1 : 0;
    ASSERT_TRUE(doc.addSample(r));
}

TEST(PlaceImportedSamples, ADropPutsEverySampleInThatGroup) {
    EditDocument doc;
    doc.initDefault();
    ASSERT_EQ(doc.bands.size(), 4u);
    const auto three = levels({-60, -40, -20});
    for (int target = 0; target < 4; ++target) {
        SCOPED_TRACE(target);
        const auto placed = placeImportedSamples(doc, three, 0, 0, target);
        EXPECT_EQ(placed.groups, (std::vector<int>{target, target, target}));
        EXPECT_EQ(placed.keptInMiddle, 0);
    }
}

TEST(PlaceImportedSamples, AutoSortSpreadsClearLevelsAndTreatsOutOfRangeTargetsAlike) {
    EditDocument doc;
    doc.initDefault();
    const auto three = levels({-60, -40, -20});
    const auto sorted = placeImportedSamples(doc, three, 0, 0, -1);
    EXPECT_EQ(sorted.groups.front(), 0);
    EXPECT_EQ(sorted.groups.back(), 3);
    EXPECT_LT(sorted.groups[0], sorted.groups[1]);
    EXPECT_LT(sorted.groups[1], sorted.groups[2]);
    EXPECT_EQ(sorted.keptInMiddle, 0);
    for (int target : {4, 99, -7}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(placeImportedSamples(doc, three, 0, 0, target).groups, sorted.groups);
    }
}

TEST(PlaceImportedSamples, UnclearLevelsStayInTheMiddleGroupAndAreCounted) {
    struct Case {
        const char* name;
        int bands;
        int middle;
        int64_t kept;
    };
    const Case cases[] = {{"four groups", 4, 2, 2}, {"five groups", 5, 2, 2}, {"one group", 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditDocument doc;
        doc.initDefault();
        while (static_cast<int>(doc.bands.size()) < c.bands) ASSERT_TRUE(doc.addBand());
        while (static_cast<int>(doc.bands.size()) > c.bands) ASSERT_TRUE(doc.deleteBand(0));
        const std::vector<fmt::HitLevel> unclear{fmt::HitLevel::unmeasured(), fmt::HitLevel::unmeasured()};
        const auto placed = placeImportedSamples(doc, unclear, 0, 0, -1);
        EXPECT_EQ(placed.groups, (std::vector<int>{c.middle, c.middle}));
        EXPECT_EQ(placed.keptInMiddle, c.kept);
    }
}

TEST(PlaceImportedSamples, OnlyThePagesSamplesTakePart) {
    EditDocument alone;
    alone.initDefault();
    const auto three = levels({-60, -40, -20});
    const auto base = placeImportedSamples(alone, three, 0, 0, -1);

    EditDocument elsewhere;
    elsewhere.initDefault();
    ASSERT_TRUE(elsewhere.addArticulation());
    addExisting(elsewhere, 1, 0, -80);
    addExisting(elsewhere, 1, 3, 0);
    EXPECT_EQ(placeImportedSamples(elsewhere, three, 0, 0, -1).groups, base.groups);

    EditDocument onPage;
    onPage.initDefault();
    addExisting(onPage, 0, 0, -80);
    const auto withPage = placeImportedSamples(onPage, three, 0, 0, -1);
    EXPECT_NE(withPage.groups, base.groups);
    EXPECT_GT(withPage.groups[0], 0);  // no longer the softest on the page
}

TEST(PlaceImportedSamples, ADraggedBoundarySortsAgainstTheValuesShown) {
    EditDocument doc;
    doc.initDefault();
    const auto three = levels({-60, -40, -20});
    const auto committed = placeImportedSamples(doc, three, 0, 0, -1);
    ASSERT_EQ(committed.groups[1], 1);  // the middle level sits at 63.5 of 127, clear of 68
    doc.dragBoundary = 1;
    doc.dragSplits = doc.velocitySplits;
    doc.dragSplits[1] = 60;
    EXPECT_EQ(placeImportedSamples(doc, three, 0, 0, -1).groups[1], 2);
    doc.dragBoundary = -1;
    EXPECT_EQ(placeImportedSamples(doc, three, 0, 0, -1).groups[1], 1);
}

TEST(PlaceImportedSamples, NothingToPlace) {
    EditDocument doc;
    doc.initDefault();
    EXPECT_TRUE(placeImportedSamples(doc, {}, 0, 0, -1).groups.empty());
    EditDocument empty;
    EXPECT_TRUE(placeImportedSamples(empty, levels({-20}), 0, 0, -1).groups.empty());
}

// A page as users leave it: the samples on it where the suggestion ring
// wants them (after AUTO-SORT), as imported (not anchored) or as saved or
// opened (anchored), now and then one sort-locked.
struct Page {
    std::vector<AddSampleRequest> samples;
    int bands = 4;

    std::unique_ptr<EditDocument> document() const {
        auto made = std::make_unique<EditDocument>();
        EditDocument& doc = *made;
        doc.initDefault();
        while (static_cast<int>(doc.bands.size()) < bands) EXPECT_TRUE(doc.addBand());
        while (static_cast<int>(doc.bands.size()) > bands) EXPECT_TRUE(doc.deleteBand(0));
        for (const auto& r : samples) EXPECT_TRUE(doc.addSample(r));
        doc.rebuildIndexes();
        return made;
    }

    // Moves every sample where the ring shows it would go, until nothing
    // moves (AUTO-SORT, once or a few times); false when it never settles.
    bool settle() {
        for (int round = 0; round < 6; ++round) {
            const auto doc = document();
            bool moved = false;
            for (size_t i = 0; i < samples.size(); ++i) {
                const auto& placed = doc->autoPlacement.at(doc->samples[i].uid);
                if (placed.changed == 0) continue;
                samples[i].bandIndex = static_cast<int32_t>(placed.band);
                moved = true;
            }
            if (!moved) return true;
        }
        return false;
    }
};

// Hits of a drum at a few strengths, loose or tight, now and then silence.
std::vector<fmt::HitLevel> drumLevels(std::mt19937_64& rng, size_t count, int bands) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double spread = 2.0 + 12.0 * unit(rng);
    const double noise = unit(rng) < 0.4 ? 0.8 : unit(rng) < 0.7 ? 3.0 : 8.0;
    std::vector<fmt::HitLevel> out;
    for (size_t i = 0; i < count; ++i) {
        if (unit(rng) < 0.05) {
            out.push_back(levelOf(-std::numeric_limits<double>::infinity()));
            continue;
        }
        const auto strength = static_cast<int>(rng() % static_cast<uint64_t>(bands));
        out.push_back(levelOf(-45.0 + spread * strength + noise * (unit(rng) - 0.5)));
    }
    return out;
}

// Import into a settled page: where the ring would move none of the samples
// already there, it moves none of the new ones either. Each round is what a
// user does in a row: import, AUTO-SORT, perhaps save (anchors every
// sample), import again.
TEST(PlaceImportedSamples, TheRingMovesNoNewSampleOnASettledPage) {
    std::mt19937_64 rng(11);
    int judged = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Page page;
        page.bands = 2 + static_cast<int>(rng() % 5);
        for (int round = 0; round < 3; ++round) {
            const auto doc = page.document();
            const auto levels = drumLevels(rng, 1 + rng() % 30, page.bands);
            const auto placed = placeImportedSamples(*doc, levels, 0, 0, -1);
            ASSERT_EQ(placed.groups.size(), levels.size());
            const size_t before = page.samples.size();
            for (size_t i = 0; i < levels.size(); ++i) {
                AddSampleRequest r;
                r.name = "new " + std::to_string(i);
                r.bandIndex = placed.groups[i];
                r.frames = 100;
                r.hitLevel = levels[i];
                page.samples.push_back(r);
            }
            const auto after = page.document();
            ASSERT_EQ(after->autoPlacement.size(), page.samples.size());
            bool oldMoves = false;
            for (size_t i = 0; i < before; ++i) oldMoves |= after->autoPlacement.at(after->samples[i].uid).changed != 0;
            if (!oldMoves) {
                ++judged;
                for (size_t i = before; i < page.samples.size(); ++i) {
                    ASSERT_EQ(after->autoPlacement.at(after->samples[i].uid).changed, 0)
                        << "trial " << trial << " round " << round << ": " << page.samples[i].name << " of "
                        << levels.size() << " on " << before << " samples";
                }
            }
            if (!page.settle()) break;
            const auto saved = rng() % 3;
            for (auto& r : page.samples) {
                r.anchored = saved != 0 ? 1 : 0;
                r.sortLock = rng() % 20 == 0 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(judged, 400);  // the condition leaves most imports to judge
}

// A saved page on which the sort with every sample anchored does not settle
// for these hits: what their levels decide still holds, so each hit goes to
// the group of the saved hits it sounds like, even where it matches none of
// them closely, and the report counts only the one it leaves in the middle
// group (the silent one).
TEST(PlaceImportedSamples, AnUnsettledPageStillPlacesWhatItsLevelsDecide) {
    Page page;
    page.bands = 2;
    const std::pair<int, double> saved[] = {
        {0, -43.757916564228069}, {1, -42.373271431646387}, {0, -45.737288614915748}, {1, -36.90429802918873},
        {1, -35.99991708576929},  {0, -43.395271702213975}, {0, -43.881874871849995}, {0, -42.116802673964656}};
    for (const auto& [band, db] : saved) {
        AddSampleRequest r;
        r.name = "old";
        r.bandIndex = band;
        r.frames = 100;
        r.hitLevel = levelOf(db);
        r.anchored = 1;
        page.samples.push_back(r);
    }
    const auto doc = page.document();
    const auto placed = placeImportedSamples(
        *doc,
        levels({-44.441937089262311, -46.324916322027107, -36.780286737427204, -36.137858738879878,
                -std::numeric_limits<double>::infinity(), -45.530939977080969}),
        0, 0, -1);
    EXPECT_EQ(placed.groups, (std::vector<int>{0, 0, 1, 1, 1, 0}));
    EXPECT_EQ(placed.keptInMiddle, 1);
}


// Pages cut down from kits where an import left a new sample ringing. The
// ring is the document's placement of the whole page at rest, so it counts
// what the page's own sort leaves out: a sort-locked room sample holds its
// direct partner where it is (the first page), and on a saved page that
// already rings, following the ring sends new samples round between two
// groups (the second).
struct SavedRow {
    uint64_t uid;  // as in the kit; links name these
    int layer;
    int group;
    double db;
    uint8_t anchored;
    uint8_t sortLock;
    uint64_t link;  // the room sample a direct one names, 0 for none
};

struct KitPage {
    const char* name;
    int groups;
    int rooms;
    std::vector<SavedRow> rows;
    std::vector<double> imported;  // onto the direct page
};

struct OpenKit {
    std::shared_ptr<const fmt::Zem6Model> model;
    std::unique_ptr<ui::zemedit::logic::LegacyModelDataSource> data;
    EditDocument doc;
};

std::unique_ptr<OpenKit> openKit(const KitPage& page) {
    auto kit = std::make_unique<OpenKit>();
    NewZemChoices choices;
    choices.dynamicGroups = page.groups;
    choices.roomChannels = page.rooms;
    kit->model = std::make_shared<const fmt::Zem6Model>(buildNewModel(choices, {}));
    auto shared = kit->model;
    kit->data = std::make_unique<ui::zemedit::logic::LegacyModelDataSource>(std::move(shared), std::string("kit.zem"));
    EXPECT_TRUE(kit->doc.load(*kit->data));
    // The rows get uids in order from the document's next one.
    std::map<uint64_t, uint64_t> uidOf;
    for (size_t i = 0; i < page.rows.size(); ++i) uidOf[page.rows[i].uid] = kit->doc.nextUid + i;
    for (const SavedRow& row : page.rows) {
        AddSampleRequest r;
        r.name = "saved";
        r.layerIndex = row.layer;
        r.bandIndex = row.group;
        r.frames = 64;
        r.hitLevel = levelOf(row.db);
        r.anchored = row.anchored;
        r.sortLock = row.sortLock;
        if (row.link != 0) r.roomLinks[0] = uidOf.at(row.link);
        EXPECT_TRUE(kit->doc.addSample(r));
    }
    return kit;
}

TEST(PlaceImportedSamples, NoNewSampleRingsOnPagesWithLockedRoomsOrARingAlready) {
    const KitPage pages[] = {
        {"saved kit with a room channel and a locked room sample",
         4,
         1,
         {{1, 0, 2, -23.609612482246934, 1, 0, 0}, {2, 0, 0, -50.723680946276204, 1, 0, 0},
          {3, 0, 0, -41.896606316010974, 1, 0, 12}, {4, 0, 3, -5.6734377730838865, 1, 0, 0},
          {5, 0, 2, -23.793895729409144, 1, 1, 0}, {6, 0, 3, -14.212471965448062, 1, 0, 0},
          {7, 0, 0, -41.801333673851005, 1, 0, 0}, {8, 0, 1, -32.834785417338836, 1, 0, 0},
          {9, 0, 0, -51.12925811408703, 1, 0, 0},  {12, 1, 0, -46.479290776003623, 1, 1, 0},
          {21, 0, 2, -23.84082415735201, 0, 0, 0},  {22, 0, 0, -41.843205102719949, 0, 0, 0},
          {23, 0, 2, -4.9624770825913522, 0, 0, 0}},
         {-23.421987023784379, -14.386488671073604, -14.844046441778252, -14.475145729522394, -14.832746969516348,
          -51.050786077882101, -51.090151174692387, -14.095513407398862, -32.596791354780727}},
        {"saved kit whose page rings already",
         3,
         0,
         {{1, 0, 2, -18.392114020615054, 1, 0, 0},  {2, 0, 2, -32.896916636246061, 1, 0, 0},
          {3, 0, 0, -56.546436524404498, 1, 0, 0},  {4, 0, 0, -55.671556827450523, 1, 0, 0},
          {5, 0, 2, -18.70135125024229, 1, 0, 0},   {6, 0, 2, -18.52144893677411, 1, 0, 0},
          {7, 0, 1, -35.221506724065975, 1, 0, 0},  {8, 0, 2, -33.676065571994435, 1, 0, 0},
          {9, 0, 0, -40.573471831762255, 1, 0, 0},  {10, 0, 1, -40.027548387667238, 1, 0, 0},
          {11, 0, 2, -25.441685235618671, 1, 0, 0}, {12, 0, 1, -33.980010503867653, 1, 0, 0},
          {13, 0, 0, -49.31207267413113, 1, 0, 0},  {14, 0, 2, -25.531980069750066, 1, 0, 0},
          {15, 0, 1, -42.184423062361958, 1, 0, 0}, {16, 0, 0, -57.490746940465911, 1, 0, 0},
          {17, 0, 0, -56.898007617398896, 1, 0, 0}, {24, 0, 2, -25.38538989463493, 0, 0, 0}},
         {-24.870743981806932, -57.475242256383687, -41.902103105920837, -25.695184130608382, -25.482307961639812,
          -27.071263618303007}},
    };
    for (const KitPage& page : pages) {
        SCOPED_TRACE(page.name);
        const auto kit = openKit(page);
        EditDocument& doc = kit->doc;
        std::vector<fmt::HitLevel> hits;
        for (double db : page.imported) hits.push_back(levelOf(db));
        std::map<uint64_t, int32_t> before;
        for (const auto& [uid, index] : doc.uidIndex) before[uid] = doc.samples[static_cast<size_t>(index)].bandId;
        const auto placed = placeImportedSamples(doc, hits, 0, 0, -1);
        ASSERT_EQ(placed.groups.size(), hits.size());
        std::vector<uint64_t> added;
        for (size_t i = 0; i < hits.size(); ++i) {
            AddSampleRequest r;
            r.name = "new " + std::to_string(i);
            r.bandIndex = placed.groups[i];
            r.frames = 64;
            r.hitLevel = hits[i];
            added.push_back(doc.nextUid);
            ASSERT_TRUE(doc.addSample(r));
        }
        for (const auto& [uid, band] : before) EXPECT_EQ(doc.sampleByUid(uid)->bandId, band) << "uid " << uid;
        doc.rebuildIndexes();
        ASSERT_EQ(doc.autoPlacement.size(), before.size() + hits.size());
        for (size_t i = 0; i < added.size(); ++i) {
            const auto& ring = doc.autoPlacement.at(added[i]);
            EXPECT_EQ(ring.changed, 0) << page.imported[i] << " dB in group " << placed.groups[i] + 1
                                       << " rings towards group " << ring.band + 1;
        }
    }
}

}  // namespace
}  // namespace vt6::maker
