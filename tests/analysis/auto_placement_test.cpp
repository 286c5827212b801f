#include "analysis/auto_placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "analysis/cycling_pages.hpp"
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

std::vector<PlacementRow> appliedRows(std::vector<PlacementRow> rows, const std::vector<SortPlacement>& placed) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (placed[i].changed != 0) rows[i].sortSample.currentBand = placed[i].band;
    return rows;
}

// Where a page's placement goes round, the samples that keep moving stay
// where they are and everything else is placed: the other articulations
// and room channels get exactly the answer they get alone, the page's own
// samples outside the round ring, and the applied answer is at rest.
TEST(AutoPlacement, APageWhosePlacementGoesRoundKeepsItToItself) {
    for (const test::CyclingPage& page : test::cyclingPages()) {
        SCOPED_TRACE(page.name);
        const std::vector<PlacementRow> own = test::pageRows(page);
        // Beside it, in another articulation and among the unlinked room
        // samples of another room channel: a saved hit in each group and a
        // new one, as loud as the loud group's, left in the soft group.
        const std::vector<PlacementRow> others{
            PlacementRow{row(900, -30.0, 0, 1, 0, 1), 0, 0, {}}, PlacementRow{row(901, -10.5, 1, 1, 0, 1), 0, 0, {}},
            PlacementRow{row(902, -10.0, 0, 1), 0, 0, {}},       PlacementRow{row(903, -30.0, 0, 0, 0, 1), 2, 1, {}},
            PlacementRow{row(904, -10.5, 1, 0, 0, 1), 2, 1, {}}, PlacementRow{row(905, -10.0, 0), 2, 1, {}}};
        std::vector<PlacementRow> rows = own;
        rows.insert(rows.end(), others.begin(), others.end());

        const auto alone = computeAutoPlacement(others, page.splits);
        const auto answer = computeAutoPlacement(rows, page.splits);
        ASSERT_EQ(answer.size(), rows.size());
        for (size_t k = 0; k < others.size(); ++k) EXPECT_EQ(answer[own.size() + k], alone[k]) << others[k].sortSample.id;
        EXPECT_EQ(alone[2], (SortPlacement{1, 75.0, 1, 1}));
        EXPECT_EQ(alone[5], (SortPlacement{1, 75.0, 1, 1}));

        size_t held = 0;
        for (size_t i = 0; i < own.size(); ++i) {
            const uint64_t id = own[i].sortSample.id;
            if (id == page.outside) {
                EXPECT_EQ(answer[i].changed, 1) << id;
                EXPECT_EQ(answer[i].assigned, 1) << id;
            }
            if (answer[i] == SortPlacement{own[i].sortSample.currentBand, 0.0, 0, 0}) ++held;
        }
        EXPECT_GT(held, 0u) << "the samples going round stay where they are";

        const auto again = computeAutoPlacement(appliedRows(rows, answer), page.splits);
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(again[i].changed, 0) << rows[i].sortSample.id;
    }
}

// Searches toward pages whose placement goes round: a hill climb over small
// pages as users make them (a few groups, sort locks, new and saved hits,
// room samples named by their hits), each step kept when the page needs at
// least as many placements (or, for `groups`, placements of a group as
// saved) to come to rest. A page found is shrunk to the samples it needs
// and printed as a row for cyclingPages(), with a sample outside the round
// that AUTO-SORT moves. Not run by default; ZEM_SEARCH_SECONDS bounds it.
class RoundSearch {
public:
    RoundSearch(uint64_t seed, bool groups) : rng_(seed), groups_(groups) {}

    // A random page, or now and then a known page that goes round changed
    // in a few places (its neighbours go round more often than pages at
    // random).
    test::CyclingPage startingPage() {
        const auto& known = test::cyclingPages();
        if (rng_() % 2 == 0) return randomPage();
        test::CyclingPage page = known[rng_() % known.size()];
        page.name = "found";
        for (const auto& s : page.samples) lastId_ = std::max(lastId_, s.id);
        for (int k = 1 + static_cast<int>(rng_() % 6); k > 0 && !page.samples.empty(); --k) mutate(page);
        return page;
    }

    test::CyclingPage randomPage() {
        test::CyclingPage page{"found", {}, 0, {}};
        const int count = 2 + static_cast<int>(rng_() % 3);
        for (int g = 1; g < count; ++g) {
            const int at = static_cast<int>(127 * g / count) + static_cast<int>(rng_() % 21) - 10;
            if (page.splits.empty() || at > page.splits.back()) page.splits.push_back(std::clamp(at, 1, 126));
        }
        const double softest = -45.0 + 20.0 * unit();
        const double step = 3.0 + 9.0 * unit();
        const int strengths = 2 + static_cast<int>(rng_() % 3);
        const int hits = 6 + static_cast<int>(rng_() % 15);
        for (int i = 0; i < hits; ++i) {
            const double db = softest + step * static_cast<double>(rng_() % strengths) + 3.0 * (unit() - 0.5);
            addDirect(page, db);
        }
        return page;
    }

    // A page that goes round, or an empty one when none was found in time.
    test::CyclingPage climb(std::chrono::steady_clock::time_point until) {
        test::CyclingPage page = startingPage();
        int score = measure(page);
        for (int stale = 0; std::chrono::steady_clock::now() < until;) {
            test::CyclingPage next = page;
            mutate(next);
            if (next.samples.empty()) continue;
            const int s = measure(next);
            if (goesRound_ && !known(next)) return shrink(next);
            if (s >= score) {
                stale = s > score ? 0 : stale + 1;
                page = std::move(next);
                score = s;
            } else if (++stale > 400) {
                page = startingPage();
                score = measure(page);
                stale = 0;
            }
        }
        return {};
    }

    static void print(const test::CyclingPage& page) {
        std::printf("{\"found\", {");
        for (size_t i = 0; i < page.splits.size(); ++i) std::printf("%s%d", i > 0 ? ", " : "", page.splits[i]);
        std::printf("}, %llu, {", static_cast<unsigned long long>(page.outside));
        for (const auto& s : page.samples)
            std::printf("{%llu, %s, %lld, %.1f, %s, %s, %llu}, ", static_cast<unsigned long long>(s.id),
                        s.room ? "true" : "false", static_cast<long long>(s.group), s.db, s.saved ? "true" : "false",
                        s.lock ? "true" : "false", static_cast<unsigned long long>(s.link));
        std::printf("}},\n");
    }

private:
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

    void addDirect(test::CyclingPage& page, double db) {
        const int64_t groups = static_cast<int64_t>(page.splits.size()) + 1;
        test::PageSample s{++lastId_, false, static_cast<int64_t>(rng_() % groups), std::round(db * 10) / 10,
                           unit() < 0.5, unit() < 0.3, 0};
        page.samples.push_back(s);
        if (unit() < 0.25) addRoom(page, page.samples.size() - 1);
    }

    void addRoom(test::CyclingPage& page, size_t direct) {
        const int64_t groups = static_cast<int64_t>(page.splits.size()) + 1;
        test::PageSample& hit = page.samples[direct];
        const double db = hit.db - 3.0 - 9.0 * unit();
        const int64_t group = unit() < 0.6 ? hit.group : static_cast<int64_t>(rng_() % groups);
        hit.link = ++lastId_;
        page.samples.push_back({lastId_, true, group, std::round(db * 10) / 10, unit() < 0.5, unit() < 0.5, 0});
    }

    void mutate(test::CyclingPage& page) {
        const size_t at = rng_() % page.samples.size();
        test::PageSample& s = page.samples[at];
        const int64_t groups = static_cast<int64_t>(page.splits.size()) + 1;
        switch (rng_() % 7) {
        case 0: s.db = std::round((s.db + 4.0 * (unit() - 0.5)) * 10) / 10; break;
        case 1: s.group = static_cast<int64_t>(rng_() % groups); break;
        case 2: s.saved = !s.saved; break;
        case 3: s.lock = !s.lock; break;
        case 4: addDirect(page, page.samples[rng_() % page.samples.size()].db + 2.0 * (unit() - 0.5)); break;
        case 5: remove(page, at); break;
        default:
            if (!s.room && s.link == 0) addRoom(page, at);
            break;
        }
    }

    // The same samples as a known page.
    static bool known(const test::CyclingPage& page) {
        for (const auto& k : test::cyclingPages()) {
            const bool same = k.splits == page.splits && k.samples.size() == page.samples.size() &&
                              std::equal(k.samples.begin(), k.samples.end(), page.samples.begin(),
                                         [](const auto& a, const auto& b) {
                                             return a.id == b.id && a.room == b.room && a.group == b.group &&
                                                    a.db == b.db && a.saved == b.saved && a.lock == b.lock &&
                                                    a.link == b.link;
                                         });
            if (same) return true;
        }
        return false;
    }

    static void remove(test::CyclingPage& page, size_t at) {
        const uint64_t id = page.samples[at].id;
        page.samples.erase(page.samples.begin() + static_cast<std::ptrdiff_t>(at));
        for (auto& s : page.samples)
            if (s.link == id) s.link = 0;
    }

    // Placements the page needs; sets goesRound_ when it does not rest.
    int measure(const test::CyclingPage& page) {
        const auto rows = test::pageRows(page);
        const std::vector<int32_t>& splits = page.splits;
        if (groups_) {
            std::vector<SortSample> direct;
            for (const auto& r : rows)
                if (r.isRoom == 0) direct.push_back(r.sortSample);
            std::vector<const SortSample*> pointers;
            for (const auto& d : direct) pointers.push_back(&d);
            SortWorkspace work;
            std::vector<SortPlacement> out;
            autoSortBandsAsSaved(pointers, splits, work, out);
            goesRound_ = !work.held.empty();
            return static_cast<int>(work.groupPlacements);
        }
        PlacementWorkspace work;
        std::vector<SortPlacement> out;
        computeAutoPlacement(rows, splits, work, out);
        goesRound_ = std::count(work.held.begin(), work.held.end(), uint8_t{1}) > 0 || !work.sort.held.empty();
        if (goesRound_) {
            outside_ = 0;
            for (size_t i = 0; i < rows.size() && outside_ == 0; ++i)
                if (out[i].changed != 0) outside_ = rows[i].sortSample.id;
        }
        return work.placements;
    }

    test::CyclingPage shrink(test::CyclingPage page) {
        for (size_t i = page.samples.size(); i-- > 0;) {
            test::CyclingPage smaller = page;
            remove(smaller, i);
            measure(smaller);
            if (goesRound_) page = std::move(smaller);
        }
        measure(page);
        page.outside = outside_;
        return page;
    }

    std::mt19937_64 rng_;
    bool groups_;
    uint64_t lastId_ = 0;
    bool goesRound_ = false;
    uint64_t outside_ = 0;
};

void searchRounds(bool groups) {
    const char* text = std::getenv("ZEM_SEARCH_SECONDS");
    const auto seconds = std::chrono::seconds(text != nullptr ? std::atoi(text) : 60);
    const auto until = std::chrono::steady_clock::now() + seconds;
    int found = 0;
    for (uint64_t seed = 1; std::chrono::steady_clock::now() < until; ++seed) {
        RoundSearch search(seed, groups);
        const test::CyclingPage page = search.climb(until);
        if (page.samples.empty()) break;
        ++found;
        RoundSearch::print(page);
    }
    std::printf("%d found\n", found);
}

TEST(AutoPlacement, DISABLED_SearchPagesWhosePlacementGoesRound) { searchRounds(false); }

TEST(AutoPlacement, DISABLED_SearchGroupsWhoseSortGoesRound) { searchRounds(true); }

} // namespace
} // namespace vt6::fmt
