#include "analysis/auto_placement.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/sort_fixture.hpp"

namespace vt6::fmt {
namespace {

using test::row;

const std::vector<int32_t> kThirds{43, 86};

PlacementRow direct(uint64_t uid, double db, int64_t band, std::array<uint64_t, 3> links = {}) {
    return PlacementRow{row(uid, db, band), 0, 0, links};
}

PlacementRow room(uint64_t uid, double db, int64_t band, uint32_t layer = 1, uint8_t keep = 0) {
    return PlacementRow{row(uid, db, band, 0, keep), layer, 1, {}};
}

// Direct samples at -40, -30 and -20 dB land in bands 0, 1 and 2.
std::vector<PlacementRow> threeDirect(std::array<uint64_t, 3> linksOfLoudest = {}) {
    return {direct(1, -40, 1), direct(2, -30, 1), direct(3, -20, 1, linksOfLoudest)};
}

TEST(AutoPlacement, OnePlacementPerRowInRowOrder) {
    const auto out = computeAutoPlacement(threeDirect(), kThirds);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].band, 0);
    EXPECT_EQ(out[1].band, 1);
    EXPECT_EQ(out[2].band, 2);
}

TEST(AutoPlacement, ZeroOrRepeatedUidGivesNothing) {
    auto zero = threeDirect();
    zero[1].sortSample.id = 0;
    EXPECT_TRUE(computeAutoPlacement(zero, kThirds).empty());
    auto repeated = threeDirect();
    repeated[2].sortSample.id = 1;
    EXPECT_TRUE(computeAutoPlacement(repeated, kThirds).empty());
}

TEST(AutoPlacement, RoomSampleFollowsItsDirectSample) {
    auto rows = threeDirect({10, 10, 0});  // the same link twice is one partnership
    rows.push_back(room(10, -60, 0));
    const auto out = computeAutoPlacement(rows, kThirds);
    EXPECT_EQ(out[3], (SortPlacement{2, out[2].scaleLevel, 1, 1}));
}

TEST(AutoPlacement, RoomSampleWithDisagreeingPartnersStays) {
    auto rows = threeDirect({10, 0, 0});
    rows[1].roomLinks = {10, 0, 0};  // band 1 and band 2 partners
    rows.push_back(room(10, -60, 0));
    EXPECT_EQ(computeAutoPlacement(rows, kThirds)[3], (SortPlacement{0, 0.0, 0, 0}));

    // Both partners in band 2: follows with the first partner's level.
    auto agree = std::vector<PlacementRow>{direct(1, -40, 1), direct(2, -20, 1, {10, 0, 0}),
                                           direct(3, -20.5, 1, {10, 0, 0}), room(10, -60, 0)};
    const auto out = computeAutoPlacement(agree, kThirds);
    EXPECT_EQ(out[3], (SortPlacement{2, out[1].scaleLevel, 1, 1}));
}

TEST(AutoPlacement, RoomSampleOfAnUnassignedDirectSampleStays) {
    std::vector<PlacementRow> rows{direct(1, -40, 1, {10, 0, 0}), direct(2, -39.5, 1), room(10, -20, 0)};
    EXPECT_EQ(computeAutoPlacement(rows, kThirds)[2], (SortPlacement{0, 0.0, 0, 0}));
}

TEST(AutoPlacement, UnlinkedRoomSamplesSortPerLayerByTheirOwnLevels) {
    auto rows = threeDirect({0, 0, 99});                  // 99 names no row
    rows[0].roomLinks = {2, 0, 0};                         // a direct sample: no partnership
    rows.push_back(room(10, -50, 1, 1));
    rows.push_back(room(11, -10, 1, 1));
    rows.push_back(room(12, -10, 1, 2));                   // alone in its layer
    const auto out = computeAutoPlacement(rows, kThirds);
    EXPECT_EQ(out[0].band, 0);
    EXPECT_EQ(out[1].band, 1);
    EXPECT_EQ(out[3].band, 0);
    EXPECT_EQ(out[4].band, 2);
    EXPECT_EQ(out[5], (SortPlacement{1, 0.0, 0, 0}));
}

TEST(AutoPlacement, SortLockedRoomSamplePinsItsWholeLinkGroup) {
    // 3 -> room 10 (locked, band 1) <- 2 -> room 11 ; direct 3 would go to band 2.
    std::vector<PlacementRow> rows{direct(1, -40, 1), direct(2, -30, 1, {10, 11, 0}), direct(3, -20, 1, {10, 0, 0}),
                                   room(10, -20, 1, 1, 1), room(11, -20, 0)};
    const auto out = computeAutoPlacement(rows, kThirds);
    EXPECT_EQ(out[0].band, 0);
    EXPECT_EQ(out[0].assigned, 1);
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(out[i], (SortPlacement{rows[i].sortSample.currentBand, 0.0, 0, 0})) << i;
    }
}

TEST(AutoPlacement, SortLockedRoomSampleWhosePartnersStayPinsNothing) {
    std::vector<PlacementRow> rows{direct(1, -40, 0), direct(2, -30, 1, {10, 0, 0}), direct(3, -20, 2),
                                   room(10, -20, 1, 1, 1)};
    const auto out = computeAutoPlacement(rows, kThirds);
    EXPECT_EQ(out[1], (SortPlacement{1, 63.5, 1, 0}));
    EXPECT_EQ(out[3], (SortPlacement{1, 0.0, 0, 0}));
}

// A direct sample that a sort-locked room sample holds in its band stays
// there while the rest of the page moves, and what its band stands for then
// places other samples again. The answer is the page at rest: one AUTO-SORT
// leaves nothing to move.
TEST(AutoPlacement, APageHeldByASortLockedRoomSampleComesToRest) {
    auto sample = [](uint64_t uid, double db, int64_t band, uint8_t keep, uint8_t saved, uint64_t link = 0) {
        return PlacementRow{row(uid, db, band, 0, keep, saved), 0, 0, {link, 0, 0}};
    };
    const std::vector<int32_t> boundaries{56};
    const std::vector<PlacementRow> rows{
        sample(1, -42.0, 1, 0, 1),       sample(2, -41.6, 1, 0, 1, 9),  sample(3, -50.5, 0, 1, 1, 10),
        sample(4, -58.6, 0, 0, 1, 11),   sample(5, -33.5, 1, 1, 1),     sample(6, -41.6, 1, 1, 1, 12),
        sample(7, -58.6, 0, 0, 1),       sample(8, -41.9, 1, 0, 1, 13), PlacementRow{row(13, -53.7, 1, 0, 1, 1), 1, 1, {}},
        sample(14, -50.2, 0, 0, 0),      sample(15, -49.8, 0, 0, 0),    sample(20, -58.6, 0, 0, 0),
        sample(22, -32.9, 1, 1, 0),      sample(33, -58.5, 0, 0, 0),    sample(35, -59.1, 0, 0, 0),
        sample(36, -33.0, 1, 0, 0),      sample(37, -33.2, 1, 0, 0),    sample(38, -33.4, 1, 0, 0),
        sample(39, -50.2, 0, 0, 0),      sample(40, -50.4, 0, 1, 0)};
    const auto answer = computeAutoPlacement(rows, boundaries);
    ASSERT_EQ(answer.size(), rows.size());
    std::vector<uint64_t> moved;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (answer[i].changed == 0) continue;
        moved.push_back(rows[i].sortSample.id);
        EXPECT_EQ(answer[i], (SortPlacement{0, 28.0, 1, 1})) << rows[i].sortSample.id;
    }
    // 8 stays with its locked room sample; the new -33 dB samples follow
    // the saved ones that left band 1.
    EXPECT_EQ(moved, (std::vector<uint64_t>{1, 2, 36, 37, 38}));

    std::vector<PlacementRow> sorted = rows;
    for (size_t i = 0; i < rows.size(); ++i)
        if (answer[i].changed != 0) sorted[i].sortSample.currentBand = answer[i].band;
    const auto again = computeAutoPlacement(sorted, boundaries);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(again[i].changed, 0) << rows[i].sortSample.id;
}

} // namespace
} // namespace vt6::fmt
