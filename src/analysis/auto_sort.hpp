#pragma once
// Sorting samples into dynamic groups (bands) by their hit levels. Bands are
// separated by boundaries on a 0..127 scale; B boundaries make B + 1 bands.
// Groups without a locked sample use the gap rule (clusters spread over the
// whole scale); groups with one use the anchored sort (locked samples give
// each band a reference level). A save locks every sample, so the answer a
// group will have once saved is its own anchored sort; autoSortBandsAsSaved
// gives that answer before the save.

#include <cstdint>
#include <span>
#include <vector>

#include "format/hit_level.hpp"

namespace vt6::fmt {

struct SortSample {
    uint64_t id = 0;          // breaks ties between equal levels
    uint32_t groupKey = 0;    // samples of different keys are sorted apart
    int64_t currentBand = -1; // -1 (or any value >= band count): none
    HitLevel hitLevel;
    uint8_t keep = 0;         // never moved; still counts
    uint8_t locked = 0;       // anchors its band's level
};

struct SortPlacement {
    int64_t band = -1;        // the current band while unassigned
    double scaleLevel = 0.0;  // position on the 0..127 scale; 0 when not considered
    uint8_t assigned = 0;
    uint8_t changed = 0;

    bool operator==(const SortPlacement&) const = default;
};

// True for a level the sort can use: version 1, finite, not cancelled.
bool usableLevel(const HitLevel& level) noexcept;

// One placement per input row, in input order. Invalid boundaries (none, not
// strictly increasing within 1..126) leave every row at its current band.
std::vector<SortPlacement> autoSortBands(std::span<const SortSample> samples, std::span<const int32_t> boundaries);

// The anchored sort repeated until it settles (at most 8 passes); gives every
// row back unassigned in its current band when it does not.
std::vector<SortPlacement> anchoredSort(std::span<const SortSample> samples, std::span<const int32_t> boundaries);

// One pass of the anchored sort.
std::vector<SortPlacement> anchoredSortPass(std::span<const SortSample> samples, std::span<const int32_t> boundaries);

// Working storage of the sort, flat arrays reused from call to call, so a
// caller that sorts often allocates (almost) nothing once they have grown.
struct SortWorkspace {
    struct Anchor {
        uint32_t key = 0;
        uint32_t band = 0;
        double level = 0.0;
    };
    struct BandStats {
        bool anchored = false;
        bool robust = false;
        bool consistent = true;
        double reference = 0.0;
        double spread = 0.0;
    };
    std::vector<uint32_t> groupKeys;   // ascending
    std::vector<size_t> groupStart;    // members of group g: [groupStart[g], groupStart[g + 1])
    std::vector<size_t> groupMembers;  // input positions, ascending per group
    std::vector<int64_t> workBands;    // the anchored sort's working bands, per member
    std::vector<Anchor> anchors;
    std::vector<Anchor> anchorsByBand;
    std::vector<size_t> bandFill;
    std::vector<uint32_t> statKeys;    // keys with anchors, ascending
    std::vector<BandStats> stats;      // band count per key in statKeys
    struct Cluster {
        size_t first = 0;  // positions in `sorted`
        size_t last = 0;
        double centre = 0.0;
        double span = 0.0;
    };
    std::vector<double> deviations;
    std::vector<size_t> sorted;
    std::vector<Cluster> clusters;
    std::vector<double> gaps;
    std::vector<const SortSample*> pointers;

    // One group as the settling rounds of autoSortBandsAsSaved see it: its
    // samples in the bands of the round, the placement of those bands and
    // that placement settled with every sample locked; all per member.
    std::vector<SortSample> roundRows;
    std::vector<const SortSample*> roundPointers;
    std::vector<size_t> roundMembers;  // 0 .. members - 1
    std::vector<int64_t> roundBands;
    std::vector<SortPlacement> roundPlaced;
    std::vector<SortPlacement> roundSettled;

    // A group in the bands the last placement gave (autoSortBandsAsSaved
    // places it again until it rests), per member.
    std::vector<SortSample> stepRows;
    std::vector<const SortSample*> stepPointers;
    std::vector<size_t> stepMembers;  // 0 .. members - 1
    std::vector<SortPlacement> stepPlaced;
    std::vector<SortPlacement> stepMoved;  // the placement that last moved the member

    // A group whose moves go round, those members that keep moving held
    // where they are (sort-locked), per member.
    std::vector<SortSample> heldRows;
    std::vector<const SortSample*> heldPointers;
    std::vector<size_t> heldMembers;  // 0 .. members - 1
    std::vector<SortPlacement> heldPlaced;
    std::vector<uint8_t> held;        // 1 when held
    uint64_t groupPlacements = 0;     // groups placed as saved, over the workspace's life

    // The last groups sorted with this workspace, inputs and results: a group
    // whose every input is as before gets its results back without sorting
    // again (after an edit, most groups are).
    struct MemoRow {
        uint64_t id = 0;
        int64_t currentBand = 0;
        uint64_t levelBits = 0;  // 0 unless usable
        uint8_t usable = 0;
        uint8_t keep = 0;
        uint8_t locked = 0;
        bool operator==(const MemoRow&) const = default;
    };
    struct Memo {
        uint32_t key = 0;
        uint8_t asSaved = 0;  // the results of autoSortBandsAsSaved
        uint64_t lastUse = 0;
        std::vector<int32_t> boundaries;
        std::vector<MemoRow> rows;
        std::vector<SortPlacement> placements;
    };
    std::vector<Memo> memos;
    uint64_t memoClock = 0;
};

// autoSortBands over the samples `rows` point at, into `out` (one placement
// per row, in row order), with `work` for storage.
void autoSortBands(std::span<const SortSample* const> rows, std::span<const int32_t> boundaries,
                   SortWorkspace& work, std::vector<SortPlacement>& out);

// The bands autoSortBands gives that a save leaves as they are. A save locks
// every sample, and a group whose samples are all locked is sorted by the
// anchored sort, which may judge the levels otherwise than the gap rule or
// the anchored sort of a few locked samples did. So, per group with an
// unlocked sample: from bands B, place the group as autoSortBands does, then
// settle that placement by the anchored sort with every sample locked, as
// after a save; repeat from the settled bands until they come back as they
// went in (at most 4 rounds) and give those bands. A sample the settling
// moved takes its values, any other the placement's, unless it ends in
// another band than its input band unassigned there while the settling
// assigns it (an earlier round made the move); `changed` is against the
// input band. A group that does not settle, or that would move a sample
// it leaves unassigned, gets the answer it will have once saved: the
// anchored sort of every sample, locked, from its input bands. That is one
// placement; the group is placed again from the bands it gave until nothing
// moves (at most 8 placements), and the answer is where it rests: a group in
// the bands of the answer is placed where it is. A moved sample that rests
// unassigned keeps the values of the placement that moved it. A group that
// does not come to rest stays in its input bands, unassigned. A group whose
// samples are all locked gets exactly autoSortBands' answer.
void autoSortBandsAsSaved(std::span<const SortSample* const> rows, std::span<const int32_t> boundaries,
                          SortWorkspace& work, std::vector<SortPlacement>& out);
std::vector<SortPlacement> autoSortBandsAsSaved(std::span<const SortSample> samples,
                                                std::span<const int32_t> boundaries);

} // namespace vt6::fmt
