#include "app/import_placing.hpp"

#include <unordered_set>

#include "analysis/auto_sort.hpp"

namespace vt6::maker {

namespace {

// Rounds of following the suggestion ring before the groups are taken as
// they stand.
constexpr int kRingRounds = 4;

bool isRoomLayer(const ui::zemedit::logic::EditDocument& document, int32_t layer) {
    return layer >= 0 && static_cast<size_t>(layer) < document.layers.size() &&
           document.layers[static_cast<size_t>(layer)].isRoom != 0;
}

// The live samples the document's automatic placement sorts together with
// new samples of the page, as it holds them: on a direct page every direct
// sample of the articulation; on a room page the room samples of that
// channel and articulation that no direct sample links (those follow their
// direct samples instead).
std::vector<fmt::SortSample> sortedWithPage(const ui::zemedit::logic::EditDocument& document, int pageLayer,
                                            uint32_t key) {
    const bool roomPage = isRoomLayer(document, pageLayer);
    std::unordered_set<uint64_t> linked;
    if (roomPage) {
        for (const auto& [uid, index] : document.uidIndex) {
            const auto& record = document.samples[static_cast<size_t>(index)];
            if (isRoomLayer(document, record.layerIndex)) continue;
            for (uint64_t room : record.roomLinks) linked.insert(room);
        }
    }
    std::vector<fmt::SortSample> rows;
    for (size_t i = 0; i < document.samples.size(); ++i) {
        const auto& record = document.samples[i];
        const auto live = document.uidIndex.find(record.uid);
        if (live == document.uidIndex.end() || static_cast<size_t>(live->second) != i) continue;
        if (static_cast<uint32_t>(record.articulationIndex) != key) continue;
        if (roomPage ? record.layerIndex != pageLayer || linked.count(record.uid) != 0
                     : isRoomLayer(document, record.layerIndex))
            continue;
        fmt::SortSample row;
        row.id = record.uid;
        row.groupKey = key;
        row.currentBand = document.bandIndexOf(record.bandId);
        row.hitLevel = document.sampleLevels(record.uid);
        row.keep = record.sortLock;
        row.locked = record.anchored;
        rows.push_back(row);
    }
    return rows;
}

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

    // The samples the document sorts with the new ones, as it will hold
    // them, its saved samples anchoring their groups: where the suggestion
    // ring would move a new sample, it goes there now, so that no new sample
    // is imported into a group that AUTO-SORT would move it out of.
    std::vector<fmt::SortSample> batch = sortedWithPage(document, pageLayer, key);
    const size_t firstNew = batch.size();
    batch.insert(batch.end(), rows.begin() + static_cast<std::ptrdiff_t>(firstImported), rows.end());
    for (int round = 0; round < kRingRounds; ++round) {
        const auto ring = fmt::autoSortBandsAsSaved(batch, boundaries);
        bool moved = false;
        for (size_t i = firstNew; i < batch.size(); ++i) {
            if (ring[i].changed == 0 || ring[i].band < 0 || ring[i].band >= groups) continue;
            batch[i].currentBand = ring[i].band;
            decided[i - firstNew] = 1;
            moved = true;
        }
        if (!moved) break;
    }

    placement.groups.reserve(levels.size());
    for (size_t i = firstNew; i < batch.size(); ++i) {
        placement.groups.push_back(static_cast<int>(batch[i].currentBand));
        if (groups > 1 && decided[i - firstNew] == 0) ++placement.keptInMiddle;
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
