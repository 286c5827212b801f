#include "app/import_placing.hpp"

#include "analysis/auto_placement.hpp"
#include "analysis/auto_sort.hpp"

namespace vt6::maker {

namespace {

// Rounds of moving new samples where the document's ring names, and tries
// of single new samples in other groups after them, before the placement
// that rings least is taken.
constexpr int kRingRounds = 8;
constexpr int kSearchTries = 256;

bool isRoomLayer(const ui::zemedit::logic::EditDocument& document, int32_t layer) {
    return layer >= 0 && static_cast<size_t>(layer) < document.layers.size() &&
           document.layers[static_cast<size_t>(layer)].isRoom != 0;
}

// Every live sample of the document as its index rebuild hands it to the
// automatic placement: the ring of one page depends on the others (a
// sort-locked room sample keeps its direct partner where it is, and room
// samples follow their direct hits).
std::vector<fmt::PlacementRow> documentRows(const ui::zemedit::logic::EditDocument& document) {
    std::vector<fmt::PlacementRow> rows;
    rows.reserve(document.uidIndex.size());
    for (size_t i = 0; i < document.samples.size(); ++i) {
        const auto& record = document.samples[i];
        const auto live = document.uidIndex.find(record.uid);
        if (live == document.uidIndex.end() || static_cast<size_t>(live->second) != i) continue;
        const int32_t band = document.bandIndexOf(record.bandId);
        if (band < 0) continue;
        fmt::PlacementRow& row = rows.emplace_back();
        row.sortSample.id = record.uid;
        row.sortSample.groupKey = static_cast<uint32_t>(record.articulationIndex);
        row.sortSample.currentBand = band;
        row.sortSample.hitLevel = record.hitLevel;
        row.sortSample.keep = record.sortLock;
        row.sortSample.locked = record.anchored;
        row.layerIndex = static_cast<uint32_t>(record.layerIndex);
        row.isRoom = isRoomLayer(document, record.layerIndex) ? 1 : 0;
        row.roomLinks = record.roomLinks;
    }
    return rows;
}

// How much of the document rings with the new samples where they are: new
// ringing samples weigh first, then samples already there (a ring an
// import leaves on them sends the next import's samples round with it).
struct RingCount {
    size_t fresh = 0;
    size_t old = 0;

    bool quiet() const { return fresh == 0 && old == 0; }
    bool operator<(const RingCount& other) const {
        return fresh != other.fresh ? fresh < other.fresh : old < other.old;
    }
};

// Judges placements of the new rows (those from `firstNew` on) with the
// document's own automatic placement, remembering the best one seen.
class RingJudge {
public:
    RingJudge(const std::vector<fmt::PlacementRow>& page, size_t firstNew, std::span<const int32_t> boundaries)
        : firstNew_(firstNew), boundaries_(boundaries) {
        usable_ = judge(page);
        if (usable_) keepAsBest(page);
    }

    bool usable() const { return usable_; }
    const RingCount& best() const { return bestCount_; }
    const std::vector<int64_t>& bestBands() const { return bestBands_; }
    const std::vector<fmt::SortPlacement>& ring() const { return ring_; }
    const RingCount& count() const { return count_; }

    // Judges `page`; keeps it as the best when it rings less.
    bool judge(const std::vector<fmt::PlacementRow>& page) {
        if (!fmt::computeAutoPlacement(page, boundaries_, work_, ring_)) return false;
        count_ = RingCount{};
        for (size_t i = 0; i < page.size(); ++i)
            if (ring_[i].changed != 0) ++(i < firstNew_ ? count_.old : count_.fresh);
        if (usable_ && count_ < bestCount_) keepAsBest(page);
        return true;
    }

private:
    void keepAsBest(const std::vector<fmt::PlacementRow>& page) {
        bestCount_ = count_;
        bestBands_.clear();
        for (size_t i = firstNew_; i < page.size(); ++i) bestBands_.push_back(page[i].sortSample.currentBand);
    }

    size_t firstNew_;
    std::span<const int32_t> boundaries_;
    fmt::PlacementWorkspace work_;
    std::vector<fmt::SortPlacement> ring_;
    RingCount count_;
    RingCount bestCount_;
    std::vector<int64_t> bestBands_;
    bool usable_ = false;
};

void takeBest(const RingJudge& judge, std::vector<fmt::PlacementRow>& page, size_t firstNew) {
    for (size_t i = firstNew; i < page.size(); ++i) page[i].sortSample.currentBand = judge.bestBands()[i - firstNew];
}

// Moves new samples where the ring names until none rings. The ring is the
// page at rest, so this mostly takes one round; where the rounds go round,
// the placement that rang least is kept.
void settleNewSamples(RingJudge& judge, std::vector<fmt::PlacementRow>& page, size_t firstNew, int groups) {
    for (int round = 0; round < kRingRounds && judge.count().fresh != 0; ++round) {
        for (size_t i = firstNew; i < page.size(); ++i) {
            const auto& placed = judge.ring()[i];
            if (placed.changed == 0 || placed.band < 0 || placed.band >= groups) continue;
            page[i].sortSample.currentBand = placed.band;
        }
        if (!judge.judge(page)) break;
    }
    takeBest(judge, page, firstNew);
}

// Where following the ring leaves samples ringing (the sort of a saved page
// is not monotonic in level, and one new sample can change where others
// belong), each new sample is tried in each other group, a move kept when
// the page rings less; a bounded number of tries, so that a large import
// into a large document ends promptly.
void searchNewSamples(RingJudge& judge, std::vector<fmt::PlacementRow>& page, size_t firstNew, int groups) {
    int tries = 0;
    for (bool improved = true; improved && judge.best().fresh != 0 && tries < kSearchTries;) {
        improved = false;
        for (size_t i = firstNew; i < page.size() && judge.best().fresh != 0 && tries < kSearchTries; ++i) {
            if (!fmt::usableLevel(page[i].sortSample.hitLevel)) continue;
            const int64_t home = page[i].sortSample.currentBand;
            for (int band = 0; band < groups && tries < kSearchTries; ++band) {
                if (band == home) continue;
                const RingCount before = judge.best();
                page[i].sortSample.currentBand = band;
                ++tries;
                if (judge.judge(page) && judge.count() < before) {
                    improved = true;
                    break;
                }
                page[i].sortSample.currentBand = home;
            }
        }
    }
    takeBest(judge, page, firstNew);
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

    // The document as it will hold the new samples, judged by the same
    // placement as its suggestion ring, so that no new sample is imported
    // into a group that AUTO-SORT would move it out of. Only new samples
    // move here; saved and locked ones stay.
    std::vector<fmt::PlacementRow> page = documentRows(document);
    const size_t firstNew = page.size();
    for (size_t i = firstImported; i < rows.size(); ++i) {
        fmt::PlacementRow& row = page.emplace_back();
        row.sortSample = rows[i];
        row.sortSample.keep = 0;
        row.sortSample.locked = 0;
        row.layerIndex = static_cast<uint32_t>(pageLayer);
        row.isRoom = isRoomLayer(document, pageLayer) ? 1 : 0;
    }
    RingJudge judge(page, firstNew, boundaries);
    if (judge.usable()) {
        settleNewSamples(judge, page, firstNew, groups);
        if (judge.best().fresh != 0) searchNewSamples(judge, page, firstNew, groups);
    }
    // A sample the ring placed has a group its level decided with the page.
    for (size_t i = firstNew; i < page.size(); ++i)
        if (page[i].sortSample.currentBand != rows[firstImported + i - firstNew].currentBand) decided[i - firstNew] = 1;

    placement.groups.reserve(levels.size());
    for (size_t i = firstNew; i < page.size(); ++i) {
        placement.groups.push_back(static_cast<int>(page[i].sortSample.currentBand));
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
