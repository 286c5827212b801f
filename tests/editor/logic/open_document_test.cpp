// Opening a document: band layout conversions, loading from a source model,
// the default structure, data sources and the view model's opens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/legacy/legacy_builder.hpp"
#include "audio/legacy/legacy_import.hpp"
#include "editor/logic/band_layout.hpp"
#include "editor/logic/data_source.hpp"
#include "editor/logic/view_model.hpp"
#include "format/cbor.hpp"
#include "format/sample_ext.hpp"
#include "format/writer.hpp"
#include "platform/file_content.hpp"
#include "editor/logic/doc_fixture.hpp"
#include "format/zem_test_file.hpp"
#include "support/temp_dir.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

using fmt::BandDef;
using fmt::SmplEntry;
using fmt::Zem6Model;
using vt6::test::TempDir;

// Infinities and NaN feed the band-edge, centre and position cases below. In those cases the code
// under test must clamp the value or fall back to another one, never round it.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- Band layout conversions ---------------------------------------------------

TEST(BandLayoutConversion, PositionsToSplits) {
    // Each case pairs the level positions of the bands, softest first, with the velocity splits
    // between neighbours. A split is the midpoint of two positions on the 0..127 scale, rounded,
    // kept within 1..126 and strictly rising. Example: 0.1 and 0.3 meet at 0.2, and 0.2 * 127 =
    // 25.4, so the split is 25.
    struct Case {
        std::vector<double> positions;
        std::vector<int32_t> splits;
    };
    // Three positions of 0.2 both round to 25, so the second split is pushed up to 26 to keep the
    // splits rising. All zeros start at 1. All ones end at 125 and 126, so every split stays below
    // 127. 0.00444 and 1.00344 meet at 0.50394, which gives 64. Zero positions or one position
    // leave no splits.
    const Case cases[] = {
        {{}, {}},
        {{0.5}, {}},
        {{0.2, 0.2, 0.2}, {25, 26}},
        {{0, 0, 0, 0}, {1, 2, 3}},
        {{0.1, 0.3, 0.6, 0.9}, {25, 57, 95}},
        {{1, 1, 1}, {125, 126}},
        {{16 / 127.0, 52 / 127.0, 84 / 127.0, 116 / 127.0}, {34, 68, 100}},
        {{0.00444, 1.00344}, {64}},
        // Off the scale: clamped, and a NaN midpoint never reaches the rounding.
        {{-5, -5}, {1}},
        {{kNaN, 0.5}, {1}},
        {{-kInf, kInf}, {1}},
        {{0.2, kInf}, {126}},
    };
    // The table has no labels, so the printed positions name the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(levelPositionsToVelocitySplits(c.positions), c.splits) << ::testing::PrintToString(c.positions);
    }
}

TEST(BandLayoutConversion, SplitsToPositions) {
    // splits is the input and positions is what the conversion should yield. outSplits are the
    // splits those positions give back, and exact is 1 when they reproduce the input.
    struct Case {
        std::vector<int32_t> splits;
        std::vector<double> positions;
        std::vector<int32_t> outSplits;
        uint8_t exact;
    };
    // The default layout checks out by hand: (16 + 52) / 2 = 34, (52 + 84) / 2 = 68 and (84 + 116)
    // / 2 = 100. In the greedy case, 30/127 and 90/127 meet at 60. The next pair, only 1e-4 apart,
    // meets near 90.006, so the input 61 comes back as 90 and 101 comes back as 110.
    const Case cases[] = {
        {{}, {0.5}, {}, 1},
        {{34, 68, 100}, {16 / 127.0, 52 / 127.0, 84 / 127.0, 116 / 127.0}, {34, 68, 100}, 1},
        {{64}, {64 / 127.0 - 0.4995, 64 / 127.0 + 0.4995}, {64}, 1},  // 0.00444 and 1.00344
        // No positions put every midpoint on these splits: the greedy
        // fallback, whose splits come from its own positions.
        {{60, 61, 100, 101},
         {30 / 127.0, 90 / 127.0, 90 / 127.0 + 1e-4, 110 / 127.0 - 1e-4, 110 / 127.0},
         {60, 90, 100, 110},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.splits));
        // An empty split list yields one band at 0.5. Any other list yields one more position than
        // it has splits.
        const BandLayout layout = splitsToLevelPositions(c.splits);
        EXPECT_EQ(layout.exact, c.exact);
        EXPECT_EQ(layout.splits, c.outSplits);
        ASSERT_EQ(layout.positions.size(), c.positions.size());
        // Positions come from divisions by 127, so they are compared within 1e-12 rather than
        // exactly.
        for (size_t i = 0; i < c.positions.size(); ++i) EXPECT_NEAR(layout.positions[i], c.positions[i], 1e-12) << i;
        // Both forms agree.
        if (c.positions.size() > 1) {
            EXPECT_EQ(levelPositionsToVelocitySplits(layout.positions), layout.splits);
        }
    }
}

// The layout of splits the user set keeps them: exact ones as the
// conversion gives them, others (whose fallback positions give other splits)
// with each position in the middle of its band.
TEST(BandLayoutConversion, LayoutKeepingSplits) {
    // exact tells whether some positions reproduce the splits by the midpoint rule. Here it only
    // picks which of the two checks below applies.
    struct Case {
        std::vector<int32_t> splits;
        uint8_t exact;
    };
    const Case cases[] = {
        {{}, 1}, {{64}, 1}, {{34, 68, 100}, 1}, {{60, 61, 100, 101}, 0}, {{38, 60, 97, 112}, 0},
        {{47, 48, 86, 97}, 0}, {{3, 9, 12, 15, 60, 63, 66, 120}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.splits));
        // Unlike splitsToLevelPositions, this layout must keep the input splits even when no exact
        // positions exist.
        const BandLayout layout = layoutKeepingSplits(c.splits);
        EXPECT_EQ(layout.exact, c.exact);
        EXPECT_EQ(layout.splits, c.splits);
        ASSERT_EQ(layout.positions.size(), c.splits.size() + 1);
        // For exact inputs the whole layout, positions included, must equal the plain conversion.
        if (c.exact != 0) {
            EXPECT_EQ(layout, splitsToLevelPositions(c.splits));
            continue;
        }
        // Band k runs from split k-1 (or 0) up to split k (or 127). For 60, 61, 100, 101, band 1
        // therefore sits at 60.5/127 and the last band sits at (101/127 + 1) / 2.
        for (size_t k = 0; k < layout.positions.size(); ++k) {
            const double lower = k == 0 ? 0.0 : c.splits[k - 1] / 127.0;
            const double upper = k < c.splits.size() ? c.splits[k] / 127.0 : 1.0;
            EXPECT_DOUBLE_EQ(layout.positions[k], (lower + upper) / 2) << k;
        }
    }
}

// A band going: its neighbour takes its range and no other split moves,
// also where no positions give the remaining splits back.
TEST(BandLayoutConversion, LayoutWithoutABandKeepsEveryOtherSplit) {
    // index is the band that goes, counted from the softest. after holds the splits that must
    // remain.
    struct Case {
        std::vector<int32_t> splits;
        size_t index;
        std::vector<int32_t> after;
    };
    // Removing band 0 drops split 0, so band 1 reaches down to 0. Removing any other band k drops
    // split k-1, so the band below reaches up to the next split. Example: {24, 34, 46, 70, 85}
    // without band 3 (46..70) loses 46, and band 2 then runs from 34 to 70.
    const Case cases[] = {
        {{34, 68, 100}, 0, {68, 100}},
        {{34, 68, 100}, 3, {34, 68}},
        {{34, 68, 100}, 1, {68, 100}},
        {{24, 34, 46, 70, 85}, 3, {24, 34, 46, 85}},  // only the band above keeps exact positions
        {{17, 38, 60, 97, 112}, 0, {38, 60, 97, 112}},
        {{17, 38, 60, 97, 112}, 5, {17, 38, 60, 97}},
        {{5, 9, 60, 61, 100, 122}, 4, {5, 9, 60, 100, 122}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.splits) + " without band " + std::to_string(c.index));
        // The result must equal a fresh keeping layout of the remaining splits, so exactness and
        // positions are worked out anew rather than carried over from the old layout.
        const BandLayout layout = layoutWithoutBand(c.splits, c.index);
        EXPECT_EQ(layout.splits, c.after);
        EXPECT_EQ(layout, layoutKeepingSplits(c.after));
    }
}

TEST(BandLayoutConversion, WidestBand) {
    // widestBand returns the index of the widest band and its width in velocity steps. Bands run
    // from 0 to the first split, between splits, and from the last split to 127.
    struct Case {
        std::vector<int32_t> splits;
        int32_t index;
        int32_t width;
    };
    // With {34, 68, 100} the widths are 34, 34, 32 and 27, and the tie goes to the lower index.
    // With {1, 2, 3} the last band spans 127 - 3 = 124. No splits means one band 127 wide.
    const Case cases[] = {
        {{34, 68, 100}, 0, 34},  // band 1 is as wide, not wider
        {{}, 0, 127},
        {{10, 100}, 1, 90},
        {{120}, 0, 120},
        {{1, 2, 3}, 3, 124},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widestBand(c.splits), (std::pair<int32_t, int32_t>{c.index, c.width}))
            << ::testing::PrintToString(c.splits);
    }
}

// --- Loading ----------------------------------------------------------------------

BandDef bandEntry(uint64_t id, std::optional<double> low = {}, std::optional<double> high = {},
                  std::optional<std::string> name = {}) {
    // Only the id is always set. Edges and name stay empty optionals unless a case passes them, so
    // the loader's own defaults apply to the rest.
    BandDef b;
    b.id = id;
    b.low = low;
    b.high = high;
    b.name = std::move(name);
    return b;
}

// The audio uid is the row uid plus 1000, so the two never coincide in these tests. band is the
// key 5 group number, empty when the row names none.
SmplEntry row(uint64_t uid, std::optional<uint64_t> band = {}) {
    SmplEntry e;
    e.uid = uid;
    e.audi_uid = uid + 1000;
    e.band = band;
    return e;
}

// Holds the data source next to the document loaded from it, so both live for the whole test.
struct Loaded {
    std::unique_ptr<LegacyModelDataSource> source;
    EditDocument doc;
};

void loadModel(Loaded& out, Zem6Model model) {
    // The model goes in as a shared const pointer. The file name is only a label here.
    out.source = std::make_unique<LegacyModelDataSource>(std::make_shared<const Zem6Model>(std::move(model)), std::string("m.zem"));
    ASSERT_TRUE(out.doc.load(*out.source));
}

std::vector<std::string> bandNames(const EditDocument& doc) {
    std::vector<std::string> out;
    for (const EditBand& b : doc.bands) out.push_back(b.name);
    return out;
}

// Returns -2 when no sample has the uid. No expected band index in the tables uses -2, so a lost
// row fails visibly.
int32_t bandIndexOfSample(const EditDocument& doc, uint64_t uid) {
    const EditSample* s = doc.sampleByUid(uid);
    return s == nullptr ? -2 : doc.bandIndexOf(s->bandId);
}

TEST(DocumentLoad, AnEmptyModelGetsTheDefaultsAndIsClean) {
    Loaded l;
    loadModel(l, Zem6Model{});
    const EditDocument& doc = l.doc;
    // A model with no definitions still gets one Direct layer assigned to slot 0 and one CENTER
    // articulation, both with source index -1 because no entry backs them. It also gets one Full
    // band at 0.5 and therefore no splits.
    ASSERT_EQ(doc.layers.size(), 1u);
    EXPECT_EQ(doc.layers[0].name, "Direct");
    EXPECT_EQ(doc.layers[0].key, 1u);
    EXPECT_EQ(doc.layers[0].sourceIndex, -1);
    EXPECT_EQ(doc.layers[0].isRoom, 0);
    EXPECT_EQ(doc.layers[0].assignedSlot, std::optional<uint64_t>(0));
    ASSERT_EQ(doc.articulations.size(), 1u);
    EXPECT_EQ(doc.articulations[0].name, "CENTER");
    EXPECT_EQ(doc.articulations[0].sourceIndex, -1);
    EXPECT_EQ(bandNames(doc), std::vector<std::string>{"Full"});
    EXPECT_EQ(doc.levelPositions, std::vector<double>{0.5});
    EXPECT_TRUE(doc.velocitySplits.empty());
    EXPECT_EQ(doc.name, "");
    EXPECT_EQ(doc.drumType, 5);
    EXPECT_EQ(doc.nextUid, 1u);
    EXPECT_FALSE(doc.dirty());
    // A fresh load leaves the document clean and at layout revision 1.
    EXPECT_EQ(doc.layoutRevision, 1u);
}

TEST(DocumentLoad, BandEntriesInIdOrderWithGeneratedNamesAndCentres) {
    // Ids 3 and 1, listed in that order: entry 1 comes first, entry 3 second.
    Zem6Model m;
    // Entry 1 has no name, so it is shown as "Band 1". Its edges 0..0.5 give the centre 0.25, and
    // entry 3's edges 0.5..1 give 0.75. Their midpoint 0.5 * 127 = 63.5 rounds to 64.
    m.metadata.dynamics = {bandEntry(3, 0.5, 1.0, "High"), bandEntry(1, 0.0, 0.5)};
    Loaded l;
    loadModel(l, m);
    EXPECT_EQ(bandNames(l.doc), (std::vector<std::string>{"Band 1", "High"}));
    EXPECT_EQ(l.doc.levelPositions, (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(l.doc.velocitySplits, std::vector<int32_t>{64});
    ASSERT_TRUE(l.doc.bands[0].sourceEntry.has_value());
    ASSERT_TRUE(l.doc.bands[1].sourceEntry.has_value());
    // sourceEntry keeps the whole entry each band came from, and it must match the model's list
    // after reordering.
    EXPECT_EQ(*l.doc.bands[0].sourceEntry, m.metadata.dynamics[1]);
    EXPECT_EQ(*l.doc.bands[1].sourceEntry, m.metadata.dynamics[0]);
    // bandOrder lists the editor's own band ids in grid order, softest first.
    EXPECT_EQ(l.doc.bandOrder, (std::vector<int32_t>{l.doc.bands[0].id, l.doc.bands[1].id}));
}

// Rows name their band by id, whatever ids the file uses: one band per
// distinct id in ascending order, each row in the band of its id; a number
// that names no band is clamped as a position.
TEST(DocumentLoad, EverySampleLandsInTheBandItsIdNames) {
    struct Case {
        const char* what;
        std::vector<uint64_t> ids;                  // band entries, in list order
        std::vector<std::optional<uint64_t>> key5;  // one row each
        std::vector<int32_t> band;                  // expected band index of each row
        size_t bands;
    };
    // With ids 1 and 3, the number 2 names no band, so it is read as position 2 among the ids and
    // lands in band 1. The number 0 clamps up to position 1, and a row with no number lands in
    // band 0. With ids 2, 2, 5 the repeated id makes a single band, and 3 clamps to position 2.
    const std::vector<Case> cases{
        {"ids 7, 8, 9", {7, 8, 9}, {7, 8, 9}, {0, 1, 2}, 3},
        {"ids 6 to 15 listed backwards",
         {15, 14, 13, 12, 11, 10, 9, 8, 7, 6},
         {6, 15, 10, 7, 11},
         {0, 9, 4, 1, 5},
         10},
        {"ids 1 and 3", {1, 3}, {1, 3, 2, std::nullopt, 0}, {0, 1, 1, 0, 0}, 2},
        {"ids 0 and 2", {2, 0}, {0, 2, std::nullopt, 9}, {0, 1, 0, 1}, 2},
        {"id 2 twice and 5", {2, 2, 5}, {2, 5, 3}, {0, 1, 1}, 2},
        {"ids 1..3 unchanged", {1, 2, 3}, {1, 2, 3, 0, 99, std::nullopt}, {0, 1, 2, 0, 2, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Zem6Model m;
        for (uint64_t id : c.ids) m.metadata.dynamics.push_back(bandEntry(id));
        // Row uids start at 1, so row i has uid i + 1, which the check below looks up.
        for (size_t i = 0; i < c.key5.size(); ++i) m.samples.push_back(row(i + 1, c.key5[i]));
        Loaded l;
        loadModel(l, m);
        ASSERT_EQ(l.doc.bands.size(), c.bands);
        for (size_t i = 0; i < c.key5.size(); ++i) EXPECT_EQ(bandIndexOfSample(l.doc, i + 1), c.band[i]) << "row " << i;
        // n bands need n - 1 splits, and the splits must be strictly rising.
        ASSERT_EQ(l.doc.velocitySplits.size(), c.bands - 1);
        for (size_t i = 1; i < l.doc.velocitySplits.size(); ++i) EXPECT_LT(l.doc.velocitySplits[i - 1], l.doc.velocitySplits[i]);
        test::expectConsistent(l.doc);
    }
}

// The grid shows the bands softest first, in the velocity order of their
// stored ranges (edges when every entry has both, else centres), whatever
// their ids; each row still lands in the band its id names.
// A band entry with a stored centre (extension key 5).
BandDef withCentre(BandDef b, double centre) {
    // Appends the centre as a CBOR float extension, which the loader reads as the band's stored
    // centre.
    b.extensions.push_back(fmt::makeCborFloatValue(centre));
    return b;
}

TEST(DocumentLoad, BandsShowInTheVelocityOrderOfTheirStoredRanges) {
    struct Case {
        const char* what;
        std::vector<BandDef> entries;
        std::vector<uint64_t> idsShown;  // bottom group first
        std::vector<int32_t> splits;
    };
    // The edges at velocities 34 and 68, put on the 0..1 scale.
    const double e34 = 34 / 127.0;
    const double e68 = 68 / 127.0;
    // The three legacy centres 0.1, 0.3 and 0.6 meet at 0.2 and 0.45, giving 25.4 and 57.15, so
    // the splits are 25 and 57. For the partial edges, 0.3 * 127 = 38.1 and 0.6 * 127 = 76.2 give
    // 38 and 76. An entry with no data takes the even share 0.75 of the second of two bands, and
    // (0.8 + 0.75) / 2 * 127 = 98.4 gives 98. A NaN centre counts as no data.
    const std::vector<Case> cases{
        {"legacy numbering, loudest first",
         {withCentre(bandEntry(1, 0.45, kInf), 0.6), withCentre(bandEntry(2, -kInf, 0.45), 0.3)}, {2, 1}, {57}},
        {"three legacy dynamics",
         {withCentre(bandEntry(1, 0.45, kInf), 0.6), withCentre(bandEntry(2, 0.2, 0.45), 0.3),
          withCentre(bandEntry(3, -kInf, 0.2), 0.1)},
         {3, 2, 1},
         {25, 57}},
        {"edges only, ids backwards", {bandEntry(1, 0.5, 1.0), bandEntry(2, 0.0, 0.5)}, {2, 1}, {64}},
        {"edges shuffled", {bandEntry(1, e34, e68), bandEntry(2, e68, 1.0), bandEntry(3, 0.0, e34)}, {3, 1, 2}, {34, 68}},
        {"centres only, ids backwards", {withCentre(bandEntry(1), 0.8), withCentre(bandEntry(2), 0.2)}, {2, 1}, {64}},
        {"ids already in order", {bandEntry(1, 0.0, 0.5), bandEntry(2, 0.5, 1.0)}, {1, 2}, {64}},
        // An absent low edge means 0, an absent high edge 1.
        {"partial edges, no centres",
         {bandEntry(1, 0.6, std::nullopt), bandEntry(2, 0.3, 0.6), bandEntry(3, std::nullopt, 0.3)},
         {3, 2, 1},
         {38, 76}},
        // Without a range for every entry the ids keep their order.
        {"one entry without edges or centre", {withCentre(bandEntry(1, 0.5, 1.0), 0.8), bandEntry(2)}, {1, 2}, {98}},
        {"a NaN centre", {withCentre(bandEntry(1), 0.8), withCentre(bandEntry(2), kNaN)}, {1, 2}, {98}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Zem6Model m;
        m.metadata.dynamics = c.entries;
        // Each row names the id of one entry, so row i belongs wherever that id appears in
        // idsShown.
        for (size_t i = 0; i < c.entries.size(); ++i) m.samples.push_back(row(i + 1, c.entries[i].id));
        Loaded l;
        loadModel(l, m);
        std::vector<uint64_t> ids;
        // A band without a source entry is recorded as id 0, which no case expects.
        for (const EditBand& b : l.doc.bands) ids.push_back(b.sourceEntry ? b.sourceEntry->id : 0);
        EXPECT_EQ(ids, c.idsShown);
        EXPECT_EQ(l.doc.velocitySplits, c.splits);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const auto at = std::find(c.idsShown.begin(), c.idsShown.end(), c.entries[i].id);
            EXPECT_EQ(bandIndexOfSample(l.doc, i + 1), at - c.idsShown.begin()) << "row naming id " << c.entries[i].id;
        }
        // Names made up for entries without one follow the grid.
        for (size_t i = 0; i < l.doc.bands.size(); ++i) EXPECT_EQ(l.doc.bands[i].name, "Band " + std::to_string(i + 1));
        test::expectConsistent(l.doc);
    }
}

// A converted legacy kit numbers its dynamics as the legacy file lists them,
// loudest first here: the loud hits show in the top group.
TEST(DocumentLoad, AConvertedLegacyKitShowsItsLoudestDynamicOnTop) {
    // Starts from the builder's sample legacy file at version 5 and then replaces its dynamics and
    // part numbers.
    zem::testing::BuilderFile f = zem::testing::sampleLegacyFile(5);
    // The first dynamic is 0.6 and the second 0.3. Rows with "hard" in the name, and the rim, go
    // to part 1. Every other row goes to part 2.
    f.dynamics = {0.6f, 0.3f};
    for (zem::testing::BuilderSample& s : f.samples) {
        s.dynamicPart = s.name.find("hard") != std::string::npos || s.name == "rim" ? 1 : 2;
    }
    const zem::testing::TempFile file(zem::testing::buildLegacyFile(f));
    // After conversion each row names its part as a band id, so id 1 marks the loud rows.
    auto imported = zem::importLegacyFile(file.path(), zem::LegacyImportOptions{});
    ASSERT_TRUE(imported.ok()) << imported.message();
    const Zem6Model& m = imported->model;
    ASSERT_EQ(m.metadata.dynamics.size(), 2u);
    ZemEditViewModel vm;
    ASSERT_TRUE(vm.openLegacy(std::make_shared<const Zem6Model>(m), file.path()));
    const EditDocument& doc = vm.document;
    ASSERT_EQ(doc.bands.size(), 2u);
    // The softer band comes first: 0.3 and 0.6 meet at 0.45, and 0.45 * 127 = 57.15 rounds to 57.
    EXPECT_EQ(doc.velocitySplits, std::vector<int32_t>{57});
    EXPECT_LT(doc.levelPositions[0], doc.levelPositions[1]);
    for (const SmplEntry& e : m.samples) {
        const bool loud = e.band == std::optional<uint64_t>(1);
        EXPECT_EQ(bandIndexOfSample(doc, e.uid), loud ? 1 : 0) << e.name.value_or("");
    }
    test::expectConsistent(doc);
}

// Centres are optional and other tools omit them: the stored edges give the
// splits, as they do where centres fall off the scale.
TEST(DocumentLoad, BandListsWithoutCentresOpenAtTheirEdges) {
    struct Case {
        const char* what;
        std::vector<BandDef> entries;
        std::vector<int32_t> splits;
    };
    // Builds one entry per band from a split list. Entry k runs from split k-1 over 127 (or 0) to
    // split k over 127 (or 1), ids count from 1, and no entry has a centre.
    auto edges = [](std::vector<int32_t> splits) {
        std::vector<BandDef> out;
        for (size_t k = 0; k <= splits.size(); ++k) {
            out.push_back(bandEntry(k + 1, k == 0 ? 0.0 : splits[k - 1] / 127.0,
                                    k == splits.size() ? 1.0 : splits[k] / 127.0));
        }
        return out;
    };
    // Whether or not positions exist that reproduce these splits, the loader must keep them as the
    // file gives them.
    const std::vector<Case> cases{
        {"split at 124", edges({124}), {124}},
        {"splits 34, 68, 100", edges({34, 68, 100}), {34, 68, 100}},
        {"six bands no positions reproduce", edges({38, 60, 97, 112, 120}), {38, 60, 97, 112, 120}},
        {"eleven bands", edges({3, 6, 9, 12, 15, 60, 63, 66, 69, 120}), {3, 6, 9, 12, 15, 60, 63, 66, 69, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Zem6Model m;
        m.metadata.dynamics = c.entries;
        Loaded l;
        loadModel(l, m);
        EXPECT_EQ(l.doc.velocitySplits, c.splits);
        // Positions that go with the splits: giving them back by the
        // midpoint rule where any do, else each inside its own band.
        const BandLayout layout = layoutKeepingSplits(c.splits);
        if (layout.exact != 0) {
            EXPECT_EQ(levelPositionsToVelocitySplits(l.doc.levelPositions), c.splits);
        } else {
            EXPECT_EQ(l.doc.levelPositions, layout.positions);
        }
    }
}

TEST(DocumentLoad, BandCentreFromStoredCentreFiniteMidpointOrEvenShare) {
    struct Case {
        const char* what;
        BandDef entry;  // id 2 of three; the others have no data
        double expected;
    };
    BandDef stored = bandEntry(2, 0.0, 1.0);
    stored.extensions.push_back(fmt::makeCborFloatValue(0.3));
    BandDef nanCentre = bandEntry(2, 0.2, 0.4);
    nanCentre.extensions.push_back(fmt::makeCborFloatValue(kNaN));
    BandDef badCentre = bandEntry(2);
    // The same extension key as a stored centre, but holding text, so it cannot be read as a
    // centre.
    badCentre.extensions.push_back(fmt::ExtensionPair{5, fmt::encodeCborText("x")});
    // A NaN centre falls back to the edge midpoint (0.2 + 0.4) / 2 = 0.3. The edges 1.5..2.0 have
    // midpoint 1.75, which is off the scale, so the band takes its even share (2k + 1) / (2n) =
    // 3/6 = 0.5 as band 1 of 3. A single edge, an infinite or NaN edge, or text under the centre
    // key end the same way.
    const Case cases[] = {
        {"stored centre", stored, 0.3},
        {"edge midpoint", bandEntry(2, 0.2, 0.6), 0.4},
        {"NaN centre falls to the midpoint", nanCentre, 0.3},
        {"infinite edges", bandEntry(2, -kInf, kInf), 0.5},
        {"one infinite edge", bandEntry(2, 0.5, kInf), 0.5},
        {"NaN edge", bandEntry(2, kNaN, 0.5), 0.5},
        {"midpoint off the scale", bandEntry(2, 1.5, 2.0), 0.5},
        {"one edge only", bandEntry(2, 0.9), 0.5},
        {"centre that is no float", badCentre, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Zem6Model m;
        m.metadata.dynamics = {bandEntry(1), c.entry, bandEntry(3)};
        Loaded l;
        loadModel(l, m);
        ASSERT_EQ(l.doc.bands.size(), 3u);
        EXPECT_DOUBLE_EQ(l.doc.bands[1].levelPosition, c.expected);
        // Band 0 has no data at all, so it shows its even share 1/6 in every case.
        EXPECT_DOUBLE_EQ(l.doc.bands[0].levelPosition, 1 / 6.0);
        for (double p : l.doc.levelPositions) EXPECT_TRUE(std::isfinite(p));
        ASSERT_EQ(l.doc.velocitySplits.size(), 2u);
        // Whatever the middle band's centre, the two splits must stay in rising order.
        EXPECT_LT(l.doc.velocitySplits[0], l.doc.velocitySplits[1]);
    }
}

// Exact layouts can put band centres off the 0..1 scale (split 60 of two
// bands: -0.027 and 0.972). Such a centre reads as absent, so the splits
// come from the stored inner edges when those hold them unambiguously;
// otherwise each band keeps its own fallback.
TEST(DocumentLoad, CentresOffTheScaleTakeTheSplitsFromTheEdges) {
    struct Case {
        const char* what;
        std::vector<BandDef> entries;
        std::vector<int32_t> splits;
    };
    // The edges at velocities 60 and 90, put on the 0..1 scale.
    const double e60 = 60 / 127.0;
    const double e90 = 90 / 127.0;
    // When the two sides of an edge differ, band 1's centre -0.027 is dropped and its edge
    // midpoint 30/127 ≈ 0.236 is used. Band 2 keeps its on-scale centre 0.972, they meet at 0.604,
    // and 0.604 * 127 ≈ 76.7 gives 77. With an infinite or missing inner edge, band 1 takes the
    // even share 0.25 instead, and (0.25 + 0.972) / 2 * 127 ≈ 77.6 gives 78.
    const std::vector<Case> cases{
        {"two bands split at 60",
         {withCentre(bandEntry(1, 0.0, e60), -0.027), withCentre(bandEntry(2, e60, 1.0), 0.972)},
         {60}},
        {"legacy infinities on the outer edges",
         {withCentre(bandEntry(1, -kInf, e60), -0.027), withCentre(bandEntry(2, e60, kInf), 0.972)},
         {60}},
        {"only one centre off the scale",
         {withCentre(bandEntry(1, 0.0, 40 / 127.0), 0.2), withCentre(bandEntry(2, 40 / 127.0, e90), 0.4),
          withCentre(bandEntry(3, e90, 1.0), 1.1)},
         {40, 90}},
        {"entries listed out of order",
         {withCentre(bandEntry(2, e60, 1.0), 0.972), withCentre(bandEntry(1, 0.0, e60), -0.027)},
         {60}},
        // Fallbacks: the edges do not say one split, so the midpoints of the
        // edges (or the even share) place the bands as before.
        {"the two sides of an edge differ",
         {withCentre(bandEntry(1, 0.0, e60), -0.027), withCentre(bandEntry(2, 0.5, 1.0), 0.972)},
         {77}},
        {"an infinite inner edge",
         {withCentre(bandEntry(1, 0.0, kInf), -0.027), withCentre(bandEntry(2, kInf, 1.0), 0.972)},
         {78}},
        {"an inner edge missing", {withCentre(bandEntry(1, 0.0), -0.027), withCentre(bandEntry(2, e60, 1.0), 0.972)},
         {78}},
        {"an edge off the velocity steps",
         {withCentre(bandEntry(1, 0.0, 0.001), -0.5), withCentre(bandEntry(2, 0.001, 1.0), 0.5)},
         {32}},
        {"edges falling",
         {withCentre(bandEntry(1, 0.0, e90), -0.1), withCentre(bandEntry(2, e90, e60), 0.6),
          withCentre(bandEntry(3, e60, 1.0), 0.9)},
         {61, 95}},
        // The edges are what the file plays by: centres on the scale that
        // say otherwise do not move the splits.
        {"edges win over centres on the scale",
         {withCentre(bandEntry(1, 0.0, e60), 0.2), withCentre(bandEntry(2, e60, 1.0), 0.6)}, {60}},
    };
    // The edge 0.001 lies at 0.127 velocity steps, not on a whole step, so it cannot be a split.
    // The midpoint 0.0005 and the centre 0.5 give 0.25025 * 127 ≈ 31.8, so 32. With falling edges,
    // band 1 sits at 45/127 ≈ 0.354, and it meets 0.6 and 0.9 at splits 61 and 95.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Zem6Model m;
        m.metadata.dynamics = c.entries;
        Loaded l;
        loadModel(l, m);
        EXPECT_EQ(l.doc.velocitySplits, c.splits);
        // Positions stay finite even where the file holds infinite edges.
        for (double p : l.doc.levelPositions) EXPECT_TRUE(std::isfinite(p));
    }
}

TEST(DocumentLoad, SamplesLandInTheBandTheirGroupNumberNames) {
    struct Case {
        std::optional<uint64_t> key5;
        int32_t band;
    };
    // The ids 1, 2, 3 are positions 1..3. A number naming none is clamped to that range, so 0 goes
    // to band 0 and 4 or 99 go to band 2. Cut to 32 bits, 2^32 + 1 would become 1 and 2^32 would
    // become 0, both band 0. The full 64-bit values clamp to band 2.
    const Case cases[] = {
        {std::nullopt, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {99, 2},
        // Clamped as the 64-bit value, never narrowed first.
        {(uint64_t{1} << 32) + 1, 2}, {uint64_t{1} << 32, 2}, {~uint64_t{0}, 2},
    };
    Zem6Model m;
    m.metadata.dynamics = {bandEntry(1), bandEntry(2), bandEntry(3)};
    // Row i carries the number of case i.
    for (size_t i = 0; i < std::size(cases); ++i) m.samples.push_back(row(i + 1, cases[i].key5));
    Loaded l;
    loadModel(l, m);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // 12345 only labels rows with no number in the failure message.
        EXPECT_EQ(bandIndexOfSample(l.doc, i + 1), cases[i].band) << "key 5 " << cases[i].key5.value_or(12345);
    }
    test::expectConsistent(l.doc);
}

TEST(DocumentLoad, DefinitionsAndSampleFields) {
    Zem6Model m;
    // The drum type "hi-hat" loads as 2. A later test loads "snare" as 1, and an empty model gives
    // 5.
    m.metadata.name = "Kit";
    m.metadata.drum_type = "hi-hat";
    // This layer has no name, so it shows as "Layer 4". Its slot and level reach fileSlot and
    // fileLevel, while assignedSlot stays empty.
    fmt::LayerDef direct;
    direct.id = 4;
    direct.slot = 0;
    direct.level = 0.8;
    fmt::LayerDef room;
    room.id = 9;
    room.name = "Hall";
    // Of the three layers, only this one is expected to load as a room layer.
    room.slot = 2;
    fmt::LayerDef custom;
    custom.id = 4;  // ids may repeat: the first match wins
    custom.slot = 6;
    m.metadata.layers = {direct, room, custom};
    fmt::ArticulationDef edge;
    edge.id = 7;
    edge.name = "EDGE";
    fmt::ArticulationDef unnamed;
    unnamed.id = 3;
    m.metadata.articulations = {edge, unnamed};

    // Row a sets every field the loader maps, and the checks below spell out the mapping. For
    // example, its rms 0.25 rather than its peak 0.5 becomes key13Value, while row b has only a
    // peak and gets 0.75.
    SmplEntry a = row(10);
    a.name = "hit a";
    a.layer = 9;
    a.articulation = 3;
    a.rms = 0.25;
    a.peak = 0.5;
    a.muted = true;
    a.sample_rate = 48000;
    a.bits = 24;
    a.channels = 2;
    a.frames = 5000;
    a.playback_start = 10;
    a.opaque_float_14 = 1.5;
    a.opaque_float_15 = 2.5;
    a.plain_hash = fmt::Digest128{1, 2, 3};
    // Extension 26 holds three uids, which load as the sample's room links 11, 0, 12.
    a.extensions.push_back(fmt::ExtensionPair{26, fmt::encodeCborUintTriple(11, 0, 12)});
    a.setFlagExt(true);
    SmplEntry b = row(11);
    b.layer = 5;          // no such layer
    b.articulation = 99;  // no such articulation
    b.peak = 0.75;
    b.soloed = true;
    b.frames = 300;
    // With playback_end 200 inside 300 frames, the region ends at 200. Row a has no end, so its
    // region runs to its frame count of 5000.
    b.playback_end = 200;
    m.samples = {a, b};
    // The stored uid counter is below the largest uid present.
    m.metadata.next_uid = 5;

    Loaded l;
    loadModel(l, m);
    const EditDocument& doc = l.doc;
    EXPECT_EQ(doc.name, "Kit");
    EXPECT_EQ(doc.drumType, 2);
    ASSERT_EQ(doc.layers.size(), 3u);
    EXPECT_EQ(doc.layers[0].name, "Layer 4");
    EXPECT_EQ(doc.layers[0].fileSlot, std::optional<uint64_t>(0));
    EXPECT_EQ(doc.layers[0].fileLevel, std::optional<double>(0.8));
    EXPECT_EQ(doc.layers[0].isRoom, 0);
    EXPECT_FALSE(doc.layers[0].assignedSlot.has_value());
    EXPECT_EQ(doc.layers[1].name, "Hall");
    EXPECT_EQ(doc.layers[1].isRoom, 1);
    EXPECT_EQ(doc.layers[1].sourceIndex, 1);
    EXPECT_EQ(doc.layers[2].isRoom, 0);
    EXPECT_EQ(doc.articulations[1].name, "Art 3");
    EXPECT_EQ(doc.articulations[1].key, 3u);

    const EditSample* sa = doc.sampleByUid(10);
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->name, "hit a");
    // Layer id 9 is the second layer and articulation 3 the second articulation, so both indices
    // are 1. Row b names unknown ids and falls back to index 0 for both.
    EXPECT_EQ(sa->layerIndex, 1);
    EXPECT_EQ(sa->articulationIndex, 1);
    EXPECT_EQ(sa->key13Value, 0.25);
    EXPECT_EQ(sa->muted, 1);
    EXPECT_EQ(sa->soloed, 0);
    EXPECT_EQ(sa->sampleRate, 48000u);
    EXPECT_EQ(sa->bits, 24u);
    EXPECT_EQ(sa->channels, 2u);
    EXPECT_EQ(sa->regionStart, 10u);
    EXPECT_EQ(sa->regionEnd, 5000u);
    EXPECT_EQ(sa->key14Value, 1.5);
    EXPECT_EQ(sa->key15Value, 2.5);
    EXPECT_EQ(sa->plainHashPresent, 1);
    EXPECT_EQ(sa->plainHash, (fmt::Digest128{1, 2, 3}));
    EXPECT_EQ(sa->roomLinks, (std::array<uint64_t, 3>{11, 0, 12}));
    EXPECT_EQ(sa->sortLock, 1);
    EXPECT_EQ(sa->anchored, 1);
    // recordIndex is the row's place in the model's sample list.
    EXPECT_EQ(sa->recordIndex, 0);
    // Loading measures no levels.
    EXPECT_EQ(sa->hitLevel, HitLevel::unmeasured());

    const EditSample* sb = doc.sampleByUid(11);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->layerIndex, 0);
    EXPECT_EQ(sb->articulationIndex, 0);
    EXPECT_EQ(sb->key13Value, 0.75);
    EXPECT_EQ(sb->soloed, 1);
    EXPECT_EQ(sb->regionStart, 0u);
    EXPECT_EQ(sb->regionEnd, 200u);
    EXPECT_EQ(sb->sortLock, 0);
    EXPECT_EQ(sb->recordIndex, 1);
    // A row without a sample rate reads as 44100.
    EXPECT_EQ(sb->sampleRate, 44100u);

    EXPECT_EQ(doc.nextUid, 12u);  // the largest uid + 1 beats a lower stored value
    EXPECT_EQ(doc.maxUid, 11u);
    EXPECT_EQ(doc.liveSampleCount, 2u);
    EXPECT_FALSE(doc.dirty());
    test::expectConsistent(doc);
}

TEST(DocumentLoad, NextUidAndRepeatedUids) {
    struct Case {
        uint64_t stored;
        std::vector<uint64_t> uids;
        uint64_t nextUid;
        uint64_t live;
    };
    // A stored 50 beats the largest uid plus one (9 + 1 = 10), while a stored 5 loses to it. The
    // largest possible uid leaves the counter at that same value instead of wrapping to 0. Uids 4,
    // 4, 2 give 4 + 1 = 5, with three records but only two live samples.
    const Case cases[] = {
        {50, {3, 9}, 50, 2},
        {5, {3, 9}, 10, 2},
        {1, {}, 1, 0},
        {1, {~uint64_t{0}}, ~uint64_t{0}, 1},
        // A repeated uid keeps its record but only its first row is live.
        {1, {4, 4, 2}, 5, 2},
    };
    for (const Case& c : cases) {
        Zem6Model m;
        m.metadata.next_uid = c.stored;
        for (uint64_t uid : c.uids) m.samples.push_back(row(uid));
        Loaded l;
        loadModel(l, m);
        EXPECT_EQ(l.doc.nextUid, c.nextUid);
        EXPECT_EQ(l.doc.liveSampleCount, c.live);
        EXPECT_EQ(l.doc.samples.size(), c.uids.size());
        test::expectConsistent(l.doc);
    }
}

TEST(DocumentLoad, ALoadReplacesTheDocumentAndLeavesItClean) {
    EditDocument doc;
    // One added sample makes the default document dirty with an undo step, and the load must throw
    // both away.
    doc.initDefault();
    AddSampleRequest request;
    request.frames = 10;
    ASSERT_TRUE(doc.addSample(request));
    ASSERT_TRUE(doc.dirty());
    // Generation and next band id are read before the load so the checks below can see them move
    // on.
    const uint64_t generation = doc.generation;
    const int32_t nextBandId = doc.nextBandId;

    Zem6Model m;
    m.samples = {row(3)};
    // The source path can be empty; it does not affect what loads.
    LegacyModelDataSource source(std::make_shared<const Zem6Model>(m), std::string());
    ASSERT_TRUE(doc.load(source));
    EXPECT_FALSE(doc.dirty());
    EXPECT_TRUE(doc.history.undoEntries.empty());
    EXPECT_EQ(doc.samples.size(), 1u);
    EXPECT_EQ(doc.liveSampleCount, 1u);
    EXPECT_GT(doc.generation, generation);
    EXPECT_EQ(doc.bands[0].id, nextBandId);  // band ids are never reused
    test::expectConsistent(doc);
}

TEST(DocumentDefault, FourBandsAtTheirLevelPositions) {
    // The default layout matches the exact conversion case of splits 34, 68, 100 above.
    EditDocument doc;
    doc.initDefault();
    EXPECT_EQ(doc.name, "Untitled");
    EXPECT_EQ(bandNames(doc), (std::vector<std::string>{"Ghost", "Soft", "Medium", "Hard"}));
    EXPECT_EQ(doc.velocitySplits, (std::vector<int32_t>{34, 68, 100}));
    const double expected[] = {16 / 127.0, 52 / 127.0, 84 / 127.0, 116 / 127.0};
    ASSERT_EQ(doc.levelPositions.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(doc.levelPositions[i], expected[i], 1e-12);
        // Each band also stores its own position, which must equal the document's list.
        EXPECT_EQ(doc.bands[i].levelPosition, doc.levelPositions[i]);
    }
    ASSERT_EQ(doc.layers.size(), 1u);
    EXPECT_EQ(doc.layers[0].name, "Direct");
    EXPECT_EQ(doc.layers[0].assignedSlot, std::optional<uint64_t>(0));
    EXPECT_EQ(doc.articulations[0].name, "CENTER");
    EXPECT_EQ(doc.nextUid, 1u);
    EXPECT_FALSE(doc.dirty());
}

// --- Data sources -----------------------------------------------------------------

Zem6Model peakModel(uint16_t points, size_t rows, size_t peakBytes) {
    // rows sample rows come with peakBytes bytes of peak data, each byte its index cut to 8 bits.
    // The row width is points * 2 bytes.
    Zem6Model m;
    m.points_per_sample = points;
    for (size_t i = 0; i < rows; ++i) m.samples.push_back(row(i + 1));
    m.peaks.resize(peakBytes);
    for (size_t i = 0; i < peakBytes; ++i) m.peaks[i] = static_cast<uint8_t>(i);
    return m;
}

TEST(DataSource, PeakRowsAndTheirCounters) {
    struct Call {
        uint32_t row;
        size_t offset;  // SIZE_MAX: empty span
    };
    struct Case {
        const char* what;
        uint16_t points;
        size_t rows;
        size_t peakBytes;
        std::vector<Call> calls;
    };
    // 64 points make rows of 128 bytes, so row 2 starts at 256 and row 3 would start past the
    // three rows. Row 0xFFFFFFFF must come back empty rather than wrap. With 383 bytes, row 2
    // would need bytes 256..383 and is one byte short, so it is empty while row 1 is whole.
    const Case cases[] = {
        {"three rows of 64 points", 64, 3, 384, {{2, 256}, {3, SIZE_MAX}, {0, 0}, {0xFFFFFFFFu, SIZE_MAX}, {1, 128}}},
        {"no points", 0, 3, 384, {{0, SIZE_MAX}, {1, SIZE_MAX}}},
        {"no peak data", 64, 3, 0, {{0, SIZE_MAX}}},
        {"a short last row", 64, 3, 383, {{1, 128}, {2, SIZE_MAX}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyModelDataSource source(std::make_shared<const Zem6Model>(peakModel(c.points, c.rows, c.peakBytes)),
                                     std::string());
        uint64_t bytes = 0;
        uint64_t served = 0;
        for (const Call& call : c.calls) {
            // An empty span must also carry a null data pointer.
            const std::span<const uint8_t> span = source.peakRow(call.row);
            if (call.offset == SIZE_MAX) {
                EXPECT_TRUE(span.empty()) << call.row;
                EXPECT_EQ(span.data(), nullptr);
            } else {
                // A served row points straight into the model's own peak bytes at the row's
                // offset.
                EXPECT_EQ(span.data(), source.model().peaks.data() + call.offset) << call.row;
                EXPECT_EQ(span.size(), size_t{c.points} * 2u);
                bytes += span.size();
                ++served;
            }
        }
        // The stats hold the row count, the bytes served and the number of rows served. The two
        // other counts are expected to be 0 here.
        EXPECT_EQ(source.peakStats(), (PeakStats{0, c.rows, bytes, 0, served}));
    }
}

TEST(DataSource, LegacySourceTakesOverModelAndPath) {
    // 40 rows of 4 points each and no peak data.
    auto model = std::make_shared<const Zem6Model>(peakModel(4, 40, 0));
    std::string path = "/tmp/kit.zem";
    // Model and path are moved in: the shared pointer is left null, and the string is expected to
    // be left empty.
    LegacyModelDataSource source(std::move(model), std::move(path));
    EXPECT_EQ(model, nullptr);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(source.path(), "/tmp/kit.zem");
    // A model-backed source reports format 3, the same value an unsigned file gets below.
    EXPECT_EQ(source.sourceFormat(), 3);
    EXPECT_EQ(source.peakStats().sampleCount, 40u);
    EXPECT_EQ(source.model().samples.size(), 40u);
}

// A writer-made file: three layers (Direct, Room A, a custom channel), two
// articulations, three bands, one sample per (layer, band) with a peak row
// each.
Zem6Model writerModel() {
    // Uids run 1, 3, ..., 17, so each audio uid (uid + 1) never clashes with a row uid, and
    // next_uid ends at 19. Nine rows of 8 points take 16 bytes each, 144 bytes in all. The layer
    // slots are 0, 1 and 6.
    Zem6Model m;
    m.metadata.name = "Snare Kit";
    m.metadata.drum_type = "snare";
    for (uint64_t id = 1; id <= 3; ++id) {
        fmt::LayerDef layer;
        layer.id = id;
        layer.name = "L" + std::to_string(id);
        layer.slot = id == 3 ? 6 : id - 1;
        m.metadata.layers.push_back(layer);
    }
    for (uint64_t id = 1; id <= 2; ++id) {
        fmt::ArticulationDef a;
        a.id = id;
        m.metadata.articulations.push_back(a);
    }
    m.metadata.dynamics = {bandEntry(1, 0.0, 0.3, "Soft"), bandEntry(2, 0.3, 0.7, "Mid"), bandEntry(3, 0.7, 1.0, "Hard")};
    uint64_t uid = 1;
    for (uint64_t layer = 1; layer <= 3; ++layer) {
        for (uint64_t band = 1; band <= 3; ++band) {
            SmplEntry e;
            e.uid = uid;
            e.audi_uid = uid + 1;
            e.layer = layer;
            e.articulation = 1 + (uid % 2);
            e.band = band;
            e.frames = 100;
            m.samples.push_back(e);
            uid += 2;
        }
    }
    m.metadata.next_uid = uid;
    m.points_per_sample = 8;
    m.peaks.assign(m.samples.size() * 16, 0x42);
    return m;
}

std::vector<fmt::StagedPayload> payloadsFor(const Zem6Model& m) {
    std::vector<fmt::StagedPayload> out;
    // Each sample gets an 80-byte AUDI payload under its audio uid, so the writer has audio for
    // every row.
    for (const SmplEntry& e : m.samples) out.push_back(fmt::StagedPayload{e.audi_uid, fmt::kTagAUDI, fmt::Bytes(80, 0x11)});
    return out;
}

std::string writeFile(const TempDir& dir, const std::string& name, const Zem6Model& m) {
    const std::string path = dir.path(name);
    // A failed write is reported, but the path is still returned so the caller's checks can run.
    const auto written = fmt::writeZem6File(path, m, payloadsFor(m));
    EXPECT_TRUE(written.ok()) << written.message();
    return path;
}

// Every sample of the model is live in the band its key 5 names (clamped).
// Each row in the band of the id it names (a number naming none counts as
// the position among the ids, clamped).
void expectSamplesInTheirBands(const EditDocument& doc, const Zem6Model& m) {
    // Every row must be live. Band ids are sorted and made unique, so duplicate entries count
    // once, as in the loader.
    ASSERT_EQ(doc.liveSampleCount, m.samples.size());
    std::vector<uint64_t> ids;
    for (const BandDef& b : m.metadata.dynamics) ids.push_back(b.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto bandOfId = [&](uint64_t id) {
        for (size_t i = 0; i < doc.bands.size(); ++i) {
            if (doc.bands[i].sourceEntry && doc.bands[i].sourceEntry->id == id) return static_cast<int32_t>(i);
        }
        return -1;
    };
    for (const SmplEntry& e : m.samples) {
        // A row with no number counts as number 1.
        uint64_t id = e.band.value_or(1);
        // With no band entries, every row falls into the single default band.
        if (ids.empty()) {
            EXPECT_EQ(bandIndexOfSample(doc, e.uid), 0) << "uid " << e.uid;
            continue;
        }
        // A number that is not an id is clamped to 1..(number of distinct ids) and read as a
        // position among the sorted ids. For example, ids {1, 3} and number 2 give ids[1] = 3.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) id = ids[std::clamp<uint64_t>(id, 1, ids.size()) - 1];
        EXPECT_EQ(bandIndexOfSample(doc, e.uid), bandOfId(id)) << "uid " << e.uid;
    }
    test::expectConsistent(doc);
}

TEST(DataSource, FileSourceKeepsTheFileOpenAndServesItsModel) {
    TempDir dir;
    const Zem6Model m = writerModel();
    const std::string path = writeFile(dir, "kit.zem", m);
    const auto before = TempDir::contents(path);
    // The status is preset with a marker, so the test sees whether a successful open writes it.
    EditStatus status{7, "untouched"};
    auto opened = FileDataSource::open(path, status, fmt::ReadPolicy{});
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_EQ(status, (EditStatus{7, "untouched"}));  // written only on failure
    FileDataSource& source = **opened;
    EXPECT_TRUE(source.file().isOpen());
    EXPECT_EQ(source.path(), path);
    EXPECT_EQ(source.sourceFormat(), 3);
    EXPECT_EQ(source.peakStats().sampleCount, m.samples.size());
    // Nine rows of 16 bytes: row 8 is the last one and row 9 lies past the end.
    EXPECT_EQ(source.peakRow(8).size(), 16u);
    EXPECT_TRUE(source.peakRow(9).empty());
    EXPECT_EQ(source.model().samples.size(), m.samples.size());

    EditDocument doc;
    ASSERT_TRUE(doc.load(source));
    EXPECT_EQ(doc.name, "Snare Kit");
    EXPECT_EQ(doc.drumType, 1);
    EXPECT_EQ(bandNames(doc), (std::vector<std::string>{"Soft", "Mid", "Hard"}));
    expectSamplesInTheirBands(doc, m);
    // Only read.
    EXPECT_EQ(TempDir::contents(path), before);
}

TEST(DataSource, SourceFormatIsTheReadersProvenance) {
    TempDir dir;
    vt6::test::Signer signer;
    // Builds a full test model, certifies it under the given publisher id, and returns the
    // laid-out signed bytes.
    auto signedBytes = [&](std::string_view publisherId) {
        signer.cert.publisher_id = std::string(publisherId);
        auto full = vt6::test::fullModel();
        signer.certify(full.model);
        return vt6::test::layoutChunks(vt6::test::modelChunks(full.model, full.payloads).chunks, signer.options()).bytes;
    };
    // trusting checks against the signer's own root key. The lenient policy keeps the built-in
    // root, so the chain fails, but allowBadSignature still lets the file open.
    fmt::ReadPolicy trusting;
    trusting.rootKeyOverride = signer.rootKey();
    fmt::ReadPolicy lenientBuiltInRoot;  // the test root is not the program's
    lenientBuiltInRoot.allowBadSignature = 1;
    struct Case {
        const char* what;
        fmt::Bytes bytes;
        fmt::ReadPolicy policy;
        int32_t format;
    };
    // Expected formats: 3 for an unsigned file, 1 for the factory publisher, 2 for any other
    // verified publisher, and 4 for a chain that failed but was let through.
    const Case cases[] = {
        {"unsigned", TempDir::contents(writeFile(dir, "plain.zem", writerModel())), fmt::ReadPolicy{}, 3},
        {"factory", signedBytes(fmt::kFactoryPublisherId), trusting, 1},
        {"publisher", signedBytes("com.example.drums"), trusting, 2},
        {"chain failed", signedBytes("com.example.drums"), lenientBuiltInRoot, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("f.zem", c.bytes);
        EditStatus status;
        auto opened = FileDataSource::open(path, status, c.policy);
        ASSERT_TRUE(opened.ok()) << opened.message();
        EXPECT_EQ((*opened)->sourceFormat(), c.format);
    }
}

TEST(DataSource, AReaderFailureIsPassedOnUnchanged) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        fmt::ErrorCode code;
        std::string message;  // empty: only checked against the status
    };
    // Filler bytes that the reader rejects at its magic check.
    const std::string notZem = dir.write("not.zem", fmt::Bytes(200, 0x20));
    const Case cases[] = {
        {"not a zem file", notZem, fmt::ErrorCode::BadMagic, "not a zem 6 file (magic mismatch at offset 0)"},
        {"missing file", dir.path("missing.zem"), fmt::ErrorCode::ReadIo, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader's own result is the reference: the data source must pass on the same code and
        // message.
        const fmt::Result<fmt::Zem6File> direct = fmt::openZem6File(c.path, fmt::ReadPolicy{});
        ASSERT_FALSE(direct.ok());
        EditStatus status;
        auto opened = FileDataSource::open(c.path, status, fmt::ReadPolicy{});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.code(), direct.code());
        EXPECT_EQ(opened.message(), direct.message());
        if (!c.message.empty()) {
            EXPECT_EQ(opened.code(), c.code);
            EXPECT_EQ(opened.message(), c.message);
        }
        // On failure the status gets code 3 and the reader's message.
        EXPECT_EQ(status, (EditStatus{3, direct.message()}));
    }
}

TEST(DataSource, FilesOfEveryLegacyVersionLoadWithEverySampleInItsBand) {
    // Builder versions 0 to 6 are each converted and opened through the view model's legacy path.
    // Every one must report format 3 and the file's path.
    for (int version = 0; version <= 6; ++version) {
        SCOPED_TRACE(version);
        const zem::testing::TempFile file(zem::testing::buildLegacyFile(zem::testing::sampleLegacyFile(version)));
        auto imported = zem::importLegacyFile(file.path(), zem::LegacyImportOptions{});
        ASSERT_TRUE(imported.ok()) << imported.message();
        const Zem6Model m = imported->model;
        ASSERT_FALSE(m.samples.empty());
        ZemEditViewModel vm;
        ASSERT_TRUE(vm.openLegacy(std::make_shared<const Zem6Model>(m), file.path()));
        ASSERT_NE(vm.activeSource(), nullptr);
        EXPECT_EQ(vm.activeSource()->sourceFormat(), 3);
        EXPECT_EQ(vm.activeSource()->path(), file.path());
        expectSamplesInTheirBands(vm.document, m);
    }
}

// --- View model ---------------------------------------------------------------------

// Fills everything that belongs to the open document outside the document.
void dirtyTheSourceState(ZemEditViewModel& vm, int& undoCopiesRemoved) {
    // Puts one entry in each per-source container, sets destination and flags, and installs an
    // undo copy whose deleter counts removals. Tests can then see when its last owner lets go.
    vm.addedPayloads.push_back(fmt::StagedPayload{1, fmt::kTagAUDI, fmt::Bytes(4, 1)});
    vm.addedPcm[1] = std::make_shared<const ZemEditViewModel::AddedPcm>();
    vm.audioVersions[1].push_back(ZemEditViewModel::AudioVersion{});
    AudioIdentity identity;
    identity.uid = 1;
    vm.levelCache[identity] = HitLevel::unmeasured();
    vm.destinationPath = "/x/dest.zem";
    vm.destinationKind = 3;
    vm.undoSourcePath = "/tmp/undo";
    vm.undoSourceFile = std::shared_ptr<const std::string>(new std::string("/tmp/undo"), [&](const std::string* p) {
        ++undoCopiesRemoved;
        delete p;
    });
    vm.writtenAsNewPending = true;
    vm.sourceForcesNew = true;
}

// The superseded sources are checked too, although the filling helper never sets them.
void expectSourceStateEmpty(const ZemEditViewModel& vm) {
    EXPECT_TRUE(vm.addedPayloads.empty());
    EXPECT_TRUE(vm.addedPcm.empty());
    EXPECT_TRUE(vm.audioVersions.empty());
    EXPECT_TRUE(vm.levelCache.empty());
    EXPECT_TRUE(vm.destinationPath.empty());
    EXPECT_EQ(vm.destinationKind, 0);
    EXPECT_TRUE(vm.undoSourcePath.empty());
    EXPECT_EQ(vm.undoSourceFile, nullptr);
    EXPECT_FALSE(vm.writtenAsNewPending);
    EXPECT_FALSE(vm.sourceForcesNew);
    EXPECT_EQ(vm.supersededFileSource, nullptr);
    EXPECT_EQ(vm.supersededLegacySource, nullptr);
}

TEST(ViewModel, Construction) {
    ZemEditViewModel vm;
    // Before any open, openState is 0 and no source is active.
    EXPECT_EQ(vm.openState, 0);
    EXPECT_EQ(vm.status, EditStatus{});
    EXPECT_EQ(vm.sourceGeneration, 0u);
    EXPECT_EQ(vm.activeSource(), nullptr);
    EXPECT_FALSE(vm.auditionStored);
    EXPECT_FALSE(vm.playPcm);
    EXPECT_EQ(vm.hitHistogramMax, 0u);
    expectSourceStateEmpty(vm);
}

TEST(ViewModel, EveryOpenStartsFromAClosedSource) {
    TempDir dir;
    const Zem6Model m = writerModel();
    const std::string good = writeFile(dir, "kit.zem", m);
    const std::string notZem = dir.write("not.zem", fmt::Bytes(100, 0x41));
    enum class Kind { File, Legacy, LegacyNull, New };
    struct Case {
        const char* what;
        Kind kind;
        std::string path;
        bool ready;
        int32_t openState;
        EditStatus status;
        int source;  // 0 none, 1 file, 2 legacy
    };
    // A successful open gives openState 1 and a failed one gives 2. For a missing file only code 3
    // is fixed, since the text comes from the reader. A null legacy model fails with its own
    // message.
    const Case cases[] = {
        {"file", Kind::File, good, true, 1, {}, 1},
        {"missing file", Kind::File, dir.path("missing.zem"), false, 2, {3, ""}, 0},
        {"not a zem file", Kind::File, notZem, false, 2, {3, "not a zem 6 file (magic mismatch at offset 0)"}, 0},
        {"legacy model", Kind::Legacy, "", true, 1, {}, 2},
        {"no legacy model", Kind::LegacyNull, "", false, 2, {3, "legacy conversion unavailable for this zem"}, 0},
        {"new document", Kind::New, "", true, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZemEditViewModel vm;
        // Each case starts from an edited new document with source state filled and a stale
        // status, so it shows what an open clears.
        vm.newDocument();
        ASSERT_TRUE(vm.document.addSample(AddSampleRequest{}));
        int removed = 0;
        dirtyTheSourceState(vm, removed);
        vm.status = EditStatus{9, "stale"};
        const uint64_t generation = vm.sourceGeneration;
        const std::string nameBefore = vm.document.name;

        bool ready = true;
        switch (c.kind) {
            case Kind::File: ready = vm.openFile(c.path, fmt::ReadPolicy{}); break;
            case Kind::Legacy: ready = vm.openLegacy(std::make_shared<const Zem6Model>(m), c.path); break;
            case Kind::LegacyNull: ready = vm.openLegacy(nullptr, "x.zem"); break;
            case Kind::New: vm.newDocument(); break;
        }
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(vm.openState, c.openState);
        EXPECT_EQ(vm.status.code, c.status.code);
        // The text is compared when the case gives one, or when a success expects it empty.
        if (!c.status.text.empty() || c.status.code == 0) {
            EXPECT_EQ(vm.status.text, c.status.text);
        }
        if (c.kind == Kind::File && !c.ready) {
            EXPECT_FALSE(vm.status.text.empty());
        }
        // Every open, failed or not, bumps the generation by exactly one and releases the undo
        // copy exactly once. It also empties all source state.
        EXPECT_EQ(vm.sourceGeneration, generation + 1);
        EXPECT_EQ(removed, 1);
        expectSourceStateEmpty(vm);
        // Only a successful file open keeps a file source, and only a successful legacy open keeps
        // a legacy source. A new document or a failed open has none.
        EXPECT_EQ(vm.fileSource != nullptr, c.source == 1);
        EXPECT_EQ(vm.legacySource != nullptr, c.source == 2);
        EXPECT_EQ(vm.activeSource() != nullptr, c.source != 0);
        if (c.ready) {
            EXPECT_FALSE(vm.document.dirty());
        } else {
            // A failed open leaves the document as it was.
            EXPECT_EQ(vm.document.name, nameBefore);
            EXPECT_EQ(vm.document.liveSampleCount, 1u);
        }
        if (c.source == 1) {
            expectSamplesInTheirBands(vm.document, m);
        }
        if (c.source == 2) {
            // The legacy case passed an empty path, and the source reports it unchanged.
            EXPECT_EQ(vm.activeSource()->path(), "");
        }
    }
}

TEST(ViewModel, NewDocumentTwiceAndDestruction) {
    int removed = 0;
    {
        ZemEditViewModel vm;
        vm.newDocument();
        vm.newDocument();
        // Each newDocument counts as one source change, so two calls starting from 0 give 2.
        EXPECT_EQ(vm.sourceGeneration, 2u);
        EXPECT_EQ(vm.openState, 1);
        EXPECT_EQ(vm.status, EditStatus{});
        EXPECT_EQ(vm.document.name, "Untitled");
        // The state is filled after the last newDocument, so only the view model's destruction can
        // release the undo copy.
        dirtyTheSourceState(vm, removed);
    }
    EXPECT_EQ(removed, 1);  // the undo copy goes with the view model
}

TEST(ViewModel, TheUndoCopyOutlivesCloseWhileAJobHoldsIt) {
    ZemEditViewModel vm;
    int removed = 0;
    dirtyTheSourceState(vm, removed);
    // A second owner stands in for a running job.
    std::shared_ptr<const std::string> job = vm.undoSourceFile;
    // closeSource drops only the view model's reference, so the string lives on until the job lets
    // go of it.
    vm.closeSource();
    EXPECT_EQ(removed, 0);
    job.reset();
    EXPECT_EQ(removed, 1);
}

TEST(ViewModel, OpenFromTheHostsRecord) {
    TempDir dir;
    const Zem6Model m = writerModel();
    const std::string good = writeFile(dir, "kit.zem", m);
    // An empty model is enough here: only the choice of source is checked.
    auto legacyModel = std::make_shared<const Zem6Model>(Zem6Model{});
    struct Case {
        const char* what;
        ZemEditDeps deps;
        int source;  // 0 none (new), 1 file, 2 legacy
        bool ready;
    };
    auto deps = [](std::string path, std::shared_ptr<const Zem6Model> model, bool keep) {
        ZemEditDeps d;
        d.filePath = std::move(path);
        d.model = std::move(model);
        d.keepOwnDestination = keep;
        return d;
    };
    // No path means a new document even when a model is given. A path with a model opens the model
    // as a legacy source under that path, unless keepOwnDestination is set, in which case the file
    // itself opens. A path alone opens the file, and a missing file fails.
    const Case cases[] = {
        {"no path: new document", deps("", legacyModel, false), 0, true},
        {"path and model: the model", deps(good, legacyModel, false), 2, true},
        {"path and model, keeping its own destination: the file", deps(good, legacyModel, true), 1, true},
        {"path only: the file", deps(good, nullptr, false), 1, true},
        {"missing file", deps(dir.path("gone.zem"), nullptr, false), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZemEditViewModel vm;
        EXPECT_EQ(openFromDeps(vm, c.deps), c.ready);
        EXPECT_EQ(vm.fileSource != nullptr, c.source == 1);
        EXPECT_EQ(vm.legacySource != nullptr, c.source == 2);
        if (c.source == 2) {
            EXPECT_EQ(vm.legacySource->path(), good);
        }
    }
}

// The opened file's record is the host's where it hands one: the file is not
// read again for it. Without one the editor reads the file once and records
// the digest of its bytes; a failed open keeps no record either way.
TEST(ViewModel, TheOpenedFilesRecordIsTheHostsOrReadOnce) {
    TempDir dir;
    const std::string kit = writeFile(dir, "kit.zem", writerModel());
    const fmt::Bytes bytes = TempDir::contents(kit);
    // The digest of the whole file's bytes, which the editor must record when the host hands no
    // record.
    platform::ContentDigest inOrder;
    inOrder.add(bytes.data(), bytes.size());
    platform::FileStamp hosts = platform::queryFileStamp(kit);
    // The file's real stamp with its digest replaced and marked known, so the test can see the
    // host's value come through unchanged.
    hosts.contentDigest = 0x5eed;
    hosts.contentKnown = true;
    const SaveTarget record{.path = "/home/user/Kits/kit.zem", .expected = hosts};
    // The counter is static so that the captureless hook can reach it. The hook counts each digest
    // pass.
    static int passes = 0;
    platform::setDigestPassForTesting([] { ++passes; });
    struct Case {
        const char* what;
        std::string path;
        std::optional<SaveTarget> record;
        int passes;
    };
    // Expected passes: none when the host hands a record, one when the editor must read the file
    // itself, and none when the open fails, even with a record.
    const Case cases[] = {
        {"the host's record", kit, record, 0},
        {"no record from the host", kit, std::nullopt, 1},
        {"a file that does not open", dir.path("gone.zem"), record, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        passes = 0;
        ZemEditDeps deps;
        deps.filePath = c.path;
        deps.openedRecord = c.record;
        ZemEditViewModel vm;
        const bool opened = openFromDeps(vm, deps);
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(opened, c.path == kit);
        if (!opened) {
            // A failed open leaves no record of a loaded file.
            EXPECT_FALSE(vm.loadedFile);
            continue;
        }
        ASSERT_TRUE(vm.loadedFile && vm.loadedFile->expected);
        const platform::FileStamp& expected = *vm.loadedFile->expected;
        // With a host record, both path and digest come from that record, not from the file on
        // disk.
        if (c.record) {
            EXPECT_EQ(vm.loadedFile->path, record.path);
            EXPECT_EQ(expected.contentDigest, hosts.contentDigest);
        } else {
            EXPECT_EQ(vm.loadedFile->path, kit);
            EXPECT_TRUE(expected.contentKnown);
            EXPECT_EQ(expected.contentDigest, inOrder.value());
        }
    }
    // Clears the hook so later tests do not bump the counter.
    platform::setDigestPassForTesting(nullptr);
}

} // namespace
} // namespace vt6::ui::zemedit::logic
