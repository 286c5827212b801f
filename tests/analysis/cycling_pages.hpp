#pragma once
// Pages whose automatic placement does not come to rest: placed again and
// again from the bands each placement gives, they move samples round. Each
// is the direct page of one articulation with the room samples (Room A)
// that its hits name, as the tests build them into documents and rows.

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/auto_placement.hpp"
#include "analysis/sort_fixture.hpp"

namespace vt6::fmt::test {

struct PageSample {
    uint64_t id = 0;
    bool room = false;   // a room sample (Room A), else a direct one
    int64_t group = 0;   // the dynamic group it sits in, 0 the softest
    double db = 0.0;     // its measured hit level
    bool saved = false;  // anchored by a save, else new since
    bool lock = false;   // sort-locked
    uint64_t link = 0;   // a direct sample's room sample, 0 none
};

struct CyclingPage {
    const char* name;
    std::vector<int32_t> splits;  // between the groups, on the 0..127 scale
    uint64_t outside = 0;         // a sample outside the round that AUTO-SORT moves, 0 none
    std::vector<PageSample> samples;
};

inline const std::vector<CyclingPage>& cyclingPages() {
    static const std::vector<CyclingPage> pages{
        // Two groups, a room channel with two locked room samples: a new
        // -35.0 dB hit (16) goes to the loud group and back; the loudest
        // hit, new and in the soft group (15), belongs in the loud one.
        {"two groups, locked room samples",
         {23},
         15,
         {{1, false, 1, -9.6, false, true, 0},     {2, false, 1, -11.1, true, false, 0},
          {4, false, 0, -34.5, false, true, 0},    {5, false, 0, -21.5, true, false, 6},
          {6, true, 0, -31.5, true, true, 0},      {7, false, 1, -10.4, true, false, 0},
          {8, false, 0, -15.5, true, false, 0},    {10, false, 0, -33.8, false, true, 0},
          {11, false, 1, -19.0, true, true, 0},    {12, false, 0, -34.4, false, true, 0},
          {13, false, 1, -32.1, true, false, 14},  {14, true, 1, -34.4, true, true, 0},
          {15, false, 0, -8.8, false, false, 0},   {16, false, 0, -35.0, false, false, 0},
          {17, false, 1, -11.9, false, true, 0},   {19, false, 0, -35.4, false, true, 0},
          {21, false, 1, -12.4, false, true, 0},   {23, false, 1, -12.5, true, true, 0},
          {24, false, 0, -28.3, true, false, 0},   {25, false, 0, -18.4, true, false, 0},
          {26, false, 0, -32.5, true, true, 0}}},
        // Pages the search below the placement tests found near the first.
        {"found: three room samples, two of them locked", {23}, 12,
         {{2, false, 1, -11.1, false, true, 0}, {4, false, 0, -33.5, true, true, 0},
          {5, false, 0, -22.5, true, false, 0}, {7, false, 1, -10.4, true, false, 0},
          {8, false, 0, -16.3, true, false, 0}, {10, false, 0, -33.8, false, false, 0},
          {11, false, 1, -17.9, false, false, 708}, {12, false, 1, -34.4, false, false, 0},
          {13, false, 1, -28.9, true, false, 14}, {14, true, 1, -29.6, true, true, 0},
          {15, false, 0, -8.4, false, false, 0}, {16, false, 0, -35.0, true, false, 0},
          {17, false, 1, -11.9, false, true, 0}, {19, false, 0, -34.8, false, false, 0},
          {23, false, 1, -12.2, true, true, 0}, {24, false, 0, -28.3, true, false, 0},
          {25, false, 0, -17.9, true, false, 0}, {26, false, 0, -31.4, true, true, 0},
          {708, true, 1, -24.8, false, true, 0}, {753, false, 1, -35.4, false, false, 0},
          {758, false, 0, -12.0, true, false, 759}, {759, true, 0, -23.4, true, true, 0}}},
        {"found: a new -9.8 dB hit in the soft group", {23}, 24,
         {{1, false, 1, -9.6, false, true, 0}, {2, false, 1, -11.1, true, false, 0},
          {4, false, 0, -34.5, false, true, 0}, {5, false, 0, -21.5, true, false, 6},
          {6, true, 0, -31.5, true, true, 0}, {7, false, 1, -10.4, true, false, 0},
          {8, false, 1, -15.5, true, false, 0}, {10, false, 0, -33.8, false, true, 0},
          {11, false, 1, -19.0, true, true, 0}, {12, false, 0, -34.4, false, true, 0},
          {13, false, 1, -32.1, true, false, 14}, {14, true, 1, -34.4, true, true, 0},
          {16, false, 0, -34.6, false, false, 0}, {17, false, 1, -11.9, false, true, 0},
          {21, false, 1, -12.4, false, true, 0}, {23, false, 1, -12.5, true, true, 0},
          {24, false, 0, -28.3, true, false, 0}, {25, false, 0, -18.4, true, false, 0},
          {26, false, 0, -32.5, true, true, 0}, {449, false, 0, -9.8, false, false, 0}}},
        {"found: saved hits locked and not", {23}, 25,
         {{1, false, 1, -9.6, true, true, 0}, {2, false, 1, -11.1, true, false, 0},
          {4, false, 0, -34.5, false, true, 0}, {5, false, 0, -21.3, true, false, 6},
          {6, true, 0, -31.5, true, true, 0}, {7, false, 1, -11.6, true, false, 0},
          {8, false, 1, -15.5, true, false, 0}, {10, false, 0, -33.8, false, true, 0},
          {11, false, 1, -19.0, true, true, 0}, {12, false, 0, -34.4, false, false, 0},
          {13, false, 1, -32.1, true, false, 14}, {14, true, 1, -34.4, true, true, 0},
          {17, false, 1, -11.9, false, true, 0}, {21, false, 1, -12.4, false, true, 0},
          {23, false, 1, -12.5, true, false, 0}, {25, false, 0, -18.4, true, false, 0},
          {171, false, 1, -36.0, true, true, 0}, {174, false, 1, -9.9, false, false, 0}}},
        {"found: a room sample named by a new hit", {23}, 5,
         {{1, false, 1, -8.9, false, true, 0}, {2, false, 1, -11.1, true, false, 0},
          {4, false, 0, -34.5, false, true, 0}, {5, false, 0, -22.2, true, false, 0},
          {7, false, 1, -10.4, false, false, 0}, {10, false, 0, -33.8, false, true, 0},
          {11, false, 1, -18.5, true, true, 0}, {12, false, 0, -34.4, false, true, 0},
          {13, false, 1, -31.5, true, false, 14}, {14, true, 1, -33.8, false, true, 0},
          {16, false, 0, -35.0, false, false, 30}, {17, false, 1, -11.9, false, false, 0},
          {21, false, 1, -12.4, true, true, 0}, {23, false, 1, -12.5, true, true, 0},
          {25, false, 0, -17.8, true, false, 0}, {26, false, 0, -32.5, true, true, 0},
          {28, false, 0, -18.4, true, false, 29}, {29, true, 0, -28.0, true, true, 0},
          {30, true, 0, -42.3, true, true, 0}, {36, false, 0, -32.0, true, true, 0},
          {38, false, 1, -34.7, true, false, 0}, {51, false, 0, -35.4, false, false, 0},
          {59, false, 1, -12.6, false, false, 0}}},
    };
    return pages;
}

// The page as placement rows: articulation `articulation`, direct samples on
// layer 0, room samples on layer `roomLayer`; uids offset by `uidBase`.
inline std::vector<PlacementRow> pageRows(const CyclingPage& page, uint32_t articulation = 0,
                                          uint32_t roomLayer = 1, uint64_t uidBase = 0) {
    std::vector<PlacementRow> rows;
    for (const PageSample& s : page.samples) {
        PlacementRow& r = rows.emplace_back();
        r.sortSample = row(uidBase + s.id, s.db, s.group, articulation, s.lock ? 1 : 0, s.saved ? 1 : 0);
        r.layerIndex = s.room ? roomLayer : 0;
        r.isRoom = s.room ? 1 : 0;
        r.roomLinks = {s.link != 0 ? uidBase + s.link : 0, 0, 0};
    }
    return rows;
}

} // namespace vt6::fmt::test
