#include "app/import_placing.hpp"

#include "analysis/auto_sort.hpp"

namespace vt6::maker {

namespace {

// Rounds of following the suggestion ring before the groups are taken as
// they stand.
constexpr int kRingRounds = 4;

}  // namespace

ImportPlacement placeImportedSamples(const ui::zemedit::logic::EditDocument& document,
                                     std::span<const fmt::HitLevel> levels, int pageLayer, int pageArticulation,
                                     int targetGroup) {
    ImportPlacement placement;
    const int groups = static_cast<int>(document.bands.size());
    if (levels.empty() || groups == 0) return placement;
    if (targetGroup >= 0 && targetGroup < groups) {
        placement.groups.assign(levels.size(), targetGroup);
        return placement;
    }

    // While a boundary is dragged the columns show its working values, so
    // the sort uses those.
    const bool dragging = document.dragBoundary >= 0 && document.dragSplits.size() == document.velocitySplits.size();
    const std::vector<int32_t> boundaries = dragging ? document.dragSplits : document.velocitySplits;
    const int middle = groups / 2;
    const auto key = static_cast<uint32_t>(pageArticulation);

    std::vector<fmt::SortSample> rows;
    for (size_t i = 0; i < document.samples.size(); ++i) {
        const auto& record = document.samples[i];
        const auto live = document.uidIndex.find(record.uid);
        if (live == document.uidIndex.end() || static_cast<size_t>(live->second) != i) continue;
        if (record.layerIndex != pageLayer || record.articulationIndex != pageArticulation) continue;
        fmt::SortSample row;
        row.id = record.uid;
        row.groupKey = key;
        row.currentBand = document.bandIndexOf(record.bandId);
        row.hitLevel = document.sampleLevels(record.uid);
        row.keep = 1;
        // Only a sort lock anchors a group here: a saved sample's band is a
        // reference for the ring, but a new hit that matches no saved hit
        // closely still has a level that decides its group.
        row.locked = record.sortLock;
        rows.push_back(row);
    }
    const size_t firstImported = rows.size();
    for (size_t i = 0; i < levels.size(); ++i) {
        fmt::SortSample row;
        row.id = document.nextUid + i;  // never an existing uid
        row.groupKey = key;
        row.currentBand = middle;
        row.hitLevel = levels[i];
        rows.push_back(row);
    }

    // As a save will keep them; a page that does not settle in the save's
    // rounds still has levels that decide groups, so there the plain sort's
    // answer holds.
    const auto sorted = fmt::autoSortBandsAsSaved(rows, boundaries);
    std::vector<fmt::SortPlacement> plain;
    std::vector<uint8_t> decided(levels.size(), 0);
    for (size_t i = firstImported; i < rows.size(); ++i) {
        if (sorted[i].assigned == 0 && plain.empty()) plain = fmt::autoSortBands(rows, boundaries);
        const auto& placed = sorted[i].assigned != 0 ? sorted[i] : plain[i];
        const bool inRange = placed.band >= 0 && placed.band < groups;
        rows[i].currentBand = inRange ? placed.band : middle;
        decided[i - firstImported] = placed.assigned;
    }

    // The page as the document will hold it, its saved samples anchoring
    // their groups: where the suggestion ring would move a new sample, it
    // goes there now, so that no new sample is imported into a group that
    // AUTO-SORT would move it out of.
    for (size_t i = 0; i < firstImported; ++i) {
        const auto& record = document.samples[static_cast<size_t>(document.uidIndex.at(rows[i].id))];
        rows[i].keep = record.sortLock;
        rows[i].locked = record.anchored;
    }
    for (int round = 0; round < kRingRounds; ++round) {
        const auto ring = fmt::autoSortBandsAsSaved(rows, boundaries);
        bool moved = false;
        for (size_t i = firstImported; i < rows.size(); ++i) {
            if (ring[i].changed == 0 || ring[i].band < 0 || ring[i].band >= groups) continue;
            rows[i].currentBand = ring[i].band;
            decided[i - firstImported] = 1;
            moved = true;
        }
        if (!moved) break;
    }

    placement.groups.reserve(levels.size());
    for (size_t i = firstImported; i < rows.size(); ++i) {
        placement.groups.push_back(static_cast<int>(rows[i].currentBand));
        if (groups > 1 && decided[i - firstImported] == 0) ++placement.keptInMiddle;
    }
    return placement;
}

ImportPlacement placeImportedSamples(const ui::zemedit::logic::EditDocument& document, const ImportResult& result,
                                     ImportPage page, int targetGroup) {
    std::vector<fmt::HitLevel> levels;
    levels.reserve(result.samples.size());
    for (const auto& sample : result.samples) levels.push_back(sample.hitLevel);
    return placeImportedSamples(document, levels, page.layer, page.articulation, targetGroup);
}

}  // namespace vt6::maker
