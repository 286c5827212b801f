/*
 * Places each sample into one band of a 0 to 127 scale from its hit level, one groupKey at a time.
 * autoSortBands sends a group with any locked sample to anchoredSort, which repeats
 * anchoredSortPass and feeds each pass's moves back in as current bands until a pass moves
 * nothing. Every other group goes to gapRule, which clusters levels and stretches them linearly
 * over the scale. placeGroupAsSaved and autoSortBandsAsSaved wrap these two sorts, repeating
 * placements until a save, which locks every row, would move nothing further.
 */
#pragma once
// The band sort written the plain way: ordered maps, a copy of the group per
// call and fresh vectors on every pass. The tests hold the working sort to
// exactly these results on random input.

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "analysis/auto_sort.hpp"

namespace vt6::fmt::test::reference {

// Declared ahead because gapRule, inside the unnamed namespace below, calls it before its
// definition.
inline bool refUsableLevel(const HitLevel& level) noexcept;
// Declared ahead because autoSortBands calls it before its definition.
inline std::vector<SortPlacement> anchoredSort(std::span<const SortSample> samples, std::span<const int32_t> boundaries);
inline std::vector<SortPlacement> anchoredSortPass(std::span<const SortSample> samples, std::span<const int32_t> boundaries);

namespace {

// A cluster holds every level within this many dB of its softest member.
constexpr double kClusterWidthDb = 1.0;
// Floor for the gap that marks an end cluster as an outlier.
constexpr double kMinOutlierGapDb = 12.0;
// A group whose clusters span less than this, outliers aside, gets no bands.
constexpr double kMinRangeDb = 6.0;
constexpr double kOrderToleranceDb = 0.75;
// Multiplying the median absolute deviation by this gives the standard deviation for normally
// distributed data.
constexpr double kSpreadFactor = 1.4826;
// A band needs at least this many anchors to count as robust.
constexpr size_t kRobustAnchors = 3;
constexpr double kWeakSeparationDb = 6.0;
constexpr int kMaxPasses = 8;
constexpr double kScaleTop = 127.0;

// Keeps the band as it stands, even an out-of-range one such as -1, with scale level 0, unassigned
// and unchanged.
SortPlacement defaultPlacement(const SortSample& s) {
    return SortPlacement{s.currentBand, 0.0, 0, 0};
}

// Takes a copy so sorting leaves the caller's values alone; for {1, 3, 2, 4} it returns (2 + 3) /
// 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Boundaries must be non-empty, start above 0, rise strictly and stay below 127; {40, 40}, {60,
// 50} and {50, 127} are all rejected.
bool validBoundaries(std::span<const int32_t> b) {
    if (b.empty() || b.front() <= 0) return false;
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i] >= 127) return false;
        if (i > 0 && b[i] <= b[i - 1]) return false;
    }
    return true;
}

// Counts the boundaries strictly below u, so a value on a boundary stays in the lower band: with
// {43, 86}, u = 43 gives band 0 and u = 63.5 gives band 1.
int64_t bandOf(double u, std::span<const int32_t> boundaries) {
    int64_t band = 0;
    for (int32_t b : boundaries) {
        if (static_cast<double>(b) < u) ++band;
    }
    return band;
}

// Band must lie in 0..boundaries.size(); the first band starts at 0 and the last ends at
// kScaleTop. With {43, 86}, band 2 gives (86 + 127) / 2 = 106.5.
double bandCentre(int64_t band, std::span<const int32_t> boundaries) {
    const auto nb = static_cast<int64_t>(boundaries.size()) + 1;
    const double lower = band == 0 ? 0.0 : static_cast<double>(boundaries[static_cast<size_t>(band - 1)]);
    const double upper = band == nb - 1 ? kScaleTop : static_cast<double>(boundaries[static_cast<size_t>(band)]);
    return (lower + upper) * 0.5;
}

// Equal levels fall back to id order, so clusters and results do not depend on input order.
bool levelLess(const SortSample& a, const SortSample& b) {
    if (a.hitLevel.level_db != b.hitLevel.level_db) return a.hitLevel.level_db < b.hitLevel.level_db;
    return a.id < b.id;
}

// first and last are inclusive positions in the level-sorted list; centre is the midpoint of the
// extreme levels and span is their difference.
struct Cluster {
    size_t first = 0;
    size_t last = 0;
    double centre = 0.0;
    double span = 0.0;
};

// The gap rule over one group; `rows` index into `samples` and `out`.
void gapRule(std::span<const SortSample> samples, const std::vector<size_t>& rows,
             std::span<const int32_t> boundaries, std::vector<SortPlacement>& out) {
    // Only usable levels are sorted; the other rows keep their default placement.
    std::vector<size_t> sorted;
    for (size_t r : rows) {
        if (refUsableLevel(samples[r].hitLevel)) sorted.push_back(r);
    }
    std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return levelLess(samples[a], samples[b]); });

    auto level = [&](size_t pos) { return samples[sorted[pos]].hitLevel.level_db; };
    std::vector<Cluster> clusters;
    // Greedy from the softest level: 10.0, 10.9 and 11.5 make {10.0, 10.9} and {11.5}, because
    // 11.5 is more than 1 dB above 10.0.
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j + 1 < sorted.size() && level(j + 1) - level(i) <= kClusterWidthDb) ++j;
        clusters.push_back(Cluster{i, j, (level(i) + level(j)) / 2.0, level(j) - level(i)});
        i = j + 1;
    }
    const size_t count = clusters.size();
    // With fewer than two clusters there is no scale to stretch, so scale levels stay at 0.
    if (count < 2) return;

    size_t low = 0;
    size_t high = count - 1;
    // Only with five or more clusters can an end cluster be an outlier, judged against the gaps
    // between inner clusters. For centres 0, 20, 22, 24, 26, 28 the inner gaps are 2, 2, 2, so the
    // threshold is max(6, 12) = 12; the first gap of 20 exceeds it, so low = 1 and the range is 8
    // dB.
    if (count >= 5) {
        std::vector<double> gaps;
        for (size_t k = 1; k + 2 < count; ++k) gaps.push_back(clusters[k + 1].centre - clusters[k].centre);
        const double threshold = std::max(3.0 * median(gaps), kMinOutlierGapDb);
        if (clusters[1].centre - clusters[0].centre > threshold) low = 1;
        if (clusters[count - 1].centre - clusters[count - 2].centre > threshold) high = count - 2;
    }
    const double range = clusters[high].centre - clusters[low].centre;
    if (range < kMinRangeDb) return;

    const int64_t lastBand = static_cast<int64_t>(boundaries.size());
    for (const Cluster& c : clusters) {
        // Maps the low cluster to 0 and the high one to 127; outliers beyond them clamp to the
        // ends.
        const double u = std::clamp((c.centre - clusters[low].centre) * kScaleTop / range, 0.0, kScaleTop);
        const int64_t band = bandOf(u, boundaries);
        // Half the cluster's width plus the order tolerance, in scale units. Over a 20 dB range a
        // single sample gets 0.75 * 127 / 20 = 4.7625, so -27 dB at 82.55 lies only 3.45 below 86
        // and is not confident.
        const double margin = (c.span / 2.0 + kOrderToleranceDb) * kScaleTop / range;
        const bool clearBelow = band == 0 || u - boundaries[static_cast<size_t>(band - 1)] > margin;
        const bool clearAbove = band == lastBand || boundaries[static_cast<size_t>(band)] - u > margin;
        const bool confident = clearBelow && clearAbove;
        // Every member reports its scale level, but only a confident cluster's members that are
        // not kept get a band.
        for (size_t pos = c.first; pos <= c.last; ++pos) {
            const size_t r = sorted[pos];
            out[r].scaleLevel = u;
            if (confident && samples[r].keep == 0) {
                out[r].band = band;
                out[r].assigned = 1;
                out[r].changed = band != samples[r].currentBand ? 1 : 0;
            }
        }
    }
}

// anchored means the band has at least one locked usable anchor; reference is the anchors' median
// level and spread is their scaled median absolute deviation. consistent turns false when this
// robust band is out of order with another robust band.
struct BandStats {
    bool anchored = false;
    double reference = 0.0;
    double spread = 0.0;
    bool robust = false;
    bool consistent = true;
};

// Never tighter than 1.25 dB: a spread of 0.4 gives max(1.0, 1.25) = 1.25, and a spread of 1 gives
// 2.5.
double matchTolerance(const BandStats& s) {
    return std::max(2.5 * s.spread, 1.25);
}

} // namespace

inline bool refUsableLevel(const HitLevel& level) noexcept {
    return level.version == 1 && level.finite && !level.cancelled && std::isfinite(level.level_db);
}

// Invalid boundaries leave every row at its default. A std::map visits groups by ascending key,
// and each group writes only its own rows.
inline std::vector<SortPlacement> autoSortBands(std::span<const SortSample> samples, std::span<const int32_t> boundaries) {
    std::vector<SortPlacement> out;
    out.reserve(samples.size());
    for (const SortSample& s : samples) out.push_back(defaultPlacement(s));
    if (!validBoundaries(boundaries)) return out;

    std::map<uint32_t, std::vector<size_t>> groups;
    for (size_t i = 0; i < samples.size(); ++i) groups[samples[i].groupKey].push_back(i);

    for (const auto& [key, rows] : groups) {
        // Even a single locked row whose level is unusable sends the whole group to the anchored
        // sort, which then finds no anchors and assigns nothing.
        const bool anyLocked =
            std::any_of(rows.begin(), rows.end(), [&](size_t r) { return samples[r].locked != 0; });
        if (anyLocked) {
            std::vector<SortSample> group;
            group.reserve(rows.size());
            // The group is copied in row order, so index k of placed maps back to rows[k].
            for (size_t r : rows) group.push_back(samples[r]);
            const std::vector<SortPlacement> placed = reference::anchoredSort(group, boundaries);
            for (size_t k = 0; k < rows.size(); ++k) out[rows[k]] = placed[k];
        } else {
            gapRule(samples, rows, boundaries, out);
        }
    }
    return out;
}

// One pass only: it reports moves against the current bands and applies none of them.
inline std::vector<SortPlacement> anchoredSortPass(std::span<const SortSample> samples, std::span<const int32_t> boundaries) {
    std::vector<SortPlacement> out;
    out.reserve(samples.size());
    for (const SortSample& s : samples) out.push_back(defaultPlacement(s));

    const size_t nb = boundaries.size() + 1;
    // The cast makes negative bands wrap to huge values, so -1 fails the same check as a band past
    // the last.
    auto inRange = [nb](int64_t band) { return static_cast<uint64_t>(band) < nb; };

    std::map<uint32_t, std::vector<std::vector<double>>> anchors;
    for (const SortSample& s : samples) {
        // Anchors are locked rows with usable levels in range; their lists are sized on a group's
        // first anchor.
        if (s.locked == 0 || !refUsableLevel(s.hitLevel) || !inRange(s.currentBand)) continue;
        auto& lists = anchors[s.groupKey];
        if (lists.empty()) lists.resize(nb);
        lists[static_cast<size_t>(s.currentBand)].push_back(s.hitLevel.level_db);
    }

    std::map<uint32_t, std::vector<BandStats>> stats;
    for (const auto& [key, lists] : anchors) {
        std::vector<BandStats>& bands = stats[key];
        bands.resize(nb);
        for (size_t b = 0; b < nb; ++b) {
            if (lists[b].empty()) continue;
            BandStats& st = bands[b];
            st.anchored = true;
            st.reference = median(lists[b]);
            std::vector<double> deviations;
            deviations.reserve(lists[b].size());
            for (double v : lists[b]) deviations.push_back(std::fabs(v - st.reference));
            // Three equal anchors give a spread of 0; -30, -30.5 and -29.5 give deviations 0, 0.5
            // and 0.5, so 1.4826 * 0.5 = 0.7413.
            st.spread = kSpreadFactor * median(std::move(deviations));
            st.robust = lists[b].size() >= kRobustAnchors;
        }
        // Lower bands must not be louder: robust bands 0 at -10 dB and 2 at -30 dB both lose
        // consistency, which blocks every placement into them.
        for (size_t i = 0; i < nb; ++i) {
            for (size_t j = i + 1; j < nb; ++j) {
                if (!bands[i].robust || !bands[j].robust) continue;
                if (bands[i].reference > bands[j].reference + kOrderToleranceDb) {
                    bands[i].consistent = false;
                    bands[j].consistent = false;
                }
            }
        }
    }

    for (size_t idx = 0; idx < samples.size(); ++idx) {
        const SortSample& s = samples[idx];
        // Kept, unusable and out-of-range rows keep a scale level of 0; so do rows of groups
        // without anchors.
        if (s.keep != 0 || !refUsableLevel(s.hitLevel) || !inRange(s.currentBand)) continue;
        const auto found = stats.find(s.groupKey);
        if (found == stats.end()) continue;
        const std::vector<BandStats>& bands = found->second;
        const auto b = static_cast<size_t>(s.currentBand);
        const double level = s.hitLevel.level_db;
        SortPlacement& p = out[idx];
        p.scaleLevel = bandCentre(s.currentBand, boundaries);

        // A locked row stays confirmed in its own robust, consistent band within max(4 * spread,
        // 3) + 0.75 dB of the reference; with spread 0 that is 3.75 dB.
        if (s.locked != 0) {
            if (!bands[b].robust || !bands[b].consistent) continue;
            const double tolerance = std::max(4.0 * bands[b].spread, 3.0) + kOrderToleranceDb;
            if (std::fabs(level - bands[b].reference) <= tolerance) {
                p.assigned = 1;
                continue;
            }
        }

        size_t matches = 0;
        size_t m = 0;
        for (size_t k = 0; k < nb; ++k) {
            if (!bands[k].anchored) continue;
            if (std::fabs(level - bands[k].reference) <= matchTolerance(bands[k])) {
                ++matches;
                m = k;
            }
        }
        // A level within tolerance of two bands, such as -21 between references -22 and -20 with
        // 1.25 dB each, stays put.
        if (matches != 1) continue;
        const BandStats& target = bands[m];
        if (!target.consistent) continue;
        // A band with one or two anchors takes only unlocked rows within 0.75 dB, and only if some
        // other anchored band is at least 6 dB away and none is out of order around it; a lone
        // anchored band never qualifies.
        if (!target.robust) {
            if (s.locked != 0 || std::fabs(level - target.reference) > kOrderToleranceDb) continue;
            bool separated = false;
            bool ordered = true;
            for (size_t k = 0; k < nb; ++k) {
                if (k == m || !bands[k].anchored) continue;
                if (std::fabs(bands[k].reference - target.reference) >= kWeakSeparationDb) separated = true;
                if (k < m && bands[k].reference > target.reference + kOrderToleranceDb) ordered = false;
                if (k > m && bands[k].reference < target.reference - kOrderToleranceDb) ordered = false;
            }
            if (!separated || !ordered) continue;
        }

        if (m == b) {
            p.assigned = 1;
            continue;
        }
        // A locked row moves only when the two references are farther apart than both match
        // tolerances plus 0.75. With the 0.7413 spreads above each tolerance is 1.853, so bands 20
        // dB apart clear 4.456.
        if (s.locked != 0) {
            const double apart = matchTolerance(target) + matchTolerance(bands[b]) + kOrderToleranceDb;
            if (!(std::fabs(target.reference - bands[b].reference) > apart)) continue;
        }
        p.band = static_cast<int64_t>(m);
        p.scaleLevel = bandCentre(p.band, boundaries);
        p.assigned = 1;
        p.changed = 1;
    }
    return out;
}

// Works on a copy so the results can be judged against the input bands. A locked row that moves
// becomes an anchor of its new band in the next pass.
inline std::vector<SortPlacement> anchoredSort(std::span<const SortSample> samples, std::span<const int32_t> boundaries) {
    std::vector<SortSample> work(samples.begin(), samples.end());
    auto giveUp = [&]() {
        std::vector<SortPlacement> out;
        out.reserve(samples.size());
        for (const SortSample& s : samples) out.push_back(defaultPlacement(s));
        return out;
    };

    std::vector<SortPlacement> last;
    bool settled = false;
    for (int pass = 0; pass < kMaxPasses && !settled; ++pass) {
        last = reference::anchoredSortPass(work, boundaries);
        settled = true;
        for (size_t i = 0; i < work.size(); ++i) {
            if (last[i].changed != 0) {
                work[i].currentBand = last[i].band;
                settled = false;
            }
        }
    }
    // Still moving after kMaxPasses passes: every row falls back to its default.
    if (!settled) return giveUp();

    // A row that ended up in another band must be assigned by the final pass, or the whole group
    // gives up.
    for (size_t i = 0; i < work.size(); ++i) {
        if (work[i].currentBand != samples[i].currentBand && last[i].assigned == 0) return giveUp();
    }
    // The final pass moved nothing, so changed is measured against the caller's bands instead.
    for (size_t i = 0; i < work.size(); ++i) {
        last[i].band = work[i].currentBand;
        last[i].changed = work[i].currentBand != samples[i].currentBand ? 1 : 0;
    }
    return last;
}

// One placement of a group with an unlocked sample, as a save will keep it:
// place from bands B, settle that placement with every sample locked, until
// the settled bands are B.
inline std::vector<SortPlacement> placeGroupAsSaved(const std::vector<SortSample>& group,
                                                    std::span<const int32_t> boundaries) {
    std::vector<SortSample> asStands = group;
    std::vector<SortPlacement> placed = reference::autoSortBands(asStands, boundaries);
    // Unsettled: the anchored sort of the group all locked, as saved.
    std::vector<SortSample> allLocked = group;
    // The fallback answer, kept if no round reaches a fixed point or the fixed point leaves a
    // moved row unassigned.
    for (SortSample& s : allLocked) s.locked = 1;
    std::vector<SortPlacement> result = reference::anchoredSort(allLocked, boundaries);
    // Each round locks every row at its placed band and settles the group; it is fixed when that
    // lands back on the bands the placement started from.
    for (int round = 0; round < 4; ++round) {
        std::vector<SortSample> saved = group;
        for (size_t k = 0; k < saved.size(); ++k) {
            saved[k].locked = 1;
            saved[k].currentBand = placed[k].band;
        }
        const std::vector<SortPlacement> settled = reference::anchoredSort(saved, boundaries);
        bool fixed = true;
        for (size_t k = 0; k < group.size(); ++k) fixed = fixed && settled[k].band == asStands[k].currentBand;
        if (fixed) {
            std::vector<SortPlacement> answer;
            bool placeable = true;
            for (size_t k = 0; k < group.size(); ++k) {
                // The settled placement wins wherever settling moved a row; elsewhere the
                // placement stands. changed is then measured against the group's original bands.
                SortPlacement p = settled[k].changed != 0 ? settled[k] : placed[k];
                const bool moved = p.band != group[k].currentBand;
                if (moved && p.assigned == 0 && settled[k].assigned != 0) p = settled[k];
                p.changed = moved ? 1 : 0;
                // Every moved row must carry an assignment, or the answer falls back to result.
                placeable = placeable && (p.changed == 0 || p.assigned != 0);
                answer.push_back(p);
            }
            if (placeable) result = answer;
            break;
        }
        // Not fixed: the next round places from the settled bands.
        for (size_t k = 0; k < group.size(); ++k) asStands[k].currentBand = settled[k].band;
        placed = reference::autoSortBands(asStands, boundaries);
    }
    return result;
}

// The bands a save leaves as they are, per group: placed as saved again
// from the bands each placement gives, until nothing moves (at most 8
// placements). Samples still moving after that are held where they are
// (sort-locked) and the group is placed from the start around them, until
// it rests; held samples stay unassigned.
inline std::vector<SortPlacement> autoSortBandsAsSaved(std::span<const SortSample> samples,
                                                       std::span<const int32_t> boundaries) {
    // Groups that are all locked keep this plain answer, as does every group when the boundaries
    // are invalid.
    std::vector<SortPlacement> out = reference::autoSortBands(samples, boundaries);
    if (!validBoundaries(boundaries)) return out;
    std::map<uint32_t, std::vector<SortSample>> groups;
    std::map<uint32_t, std::vector<size_t>> positions;
    for (size_t i = 0; i < samples.size(); ++i) {
        groups[samples[i].groupKey].push_back(samples[i]);
        positions[samples[i].groupKey].push_back(i);
    }
    // True when any row of a placement changed band.
    auto moves = [](const std::vector<SortPlacement>& placed) {
        return std::any_of(placed.begin(), placed.end(), [](const SortPlacement& p) { return p.changed != 0; });
    };
    for (const auto& [key, group] : groups) {
        if (std::all_of(group.begin(), group.end(), [](const SortSample& s) { return s.locked != 0; })) continue;
        std::vector<SortSample> start = group;
        std::vector<uint8_t> held(group.size(), 0);
        std::vector<SortSample> rest;
        std::vector<SortPlacement> placed;
        // Keeps the last placement of each row that moved, used when its final placement does not
        // assign it.
        std::vector<SortPlacement> moved(group.size());
        for (;;) {
            rest = start;
            placed = placeGroupAsSaved(rest, boundaries);
            int placements = 1;
            // Up to 8 placements, each one started from the bands the previous one moved rows to.
            while (moves(placed) && placements < 8) {
                for (size_t k = 0; k < group.size(); ++k) {
                    if (placed[k].changed == 0) continue;
                    rest[k].currentBand = placed[k].band;
                    moved[k] = placed[k];
                }
                placed = placeGroupAsSaved(rest, boundaries);
                ++placements;
            }
            // Rows still moving become kept, so they stay where they are, and the group is placed
            // again from its original bands.
            if (!moves(placed)) break;
            for (size_t k = 0; k < group.size(); ++k) {
                if (placed[k].changed == 0) continue;
                held[k] = 1;
                start[k].keep = 1;
            }
        }
        std::vector<SortPlacement> result;
        for (size_t k = 0; k < group.size(); ++k) {
            if (held[k] != 0) {
                result.push_back(defaultPlacement(group[k]));
                continue;
            }
            SortPlacement p = placed[k];
            // A row whose band drifted over the placements is reported in its final band as
            // changed.
            if (rest[k].currentBand != group[k].currentBand) {
                if (p.assigned == 0) p = moved[k];
                p.band = rest[k].currentBand;
                p.changed = 1;
            }
            result.push_back(p);
        }
        const std::vector<size_t>& at = positions[key];
        for (size_t k = 0; k < at.size(); ++k) out[at[k]] = result[k];
    }
    return out;
}

} // namespace vt6::fmt::test::reference
