/*
 * Implements the document's core mutators and lookups. Each record lives in samples; uidIndex maps
 * a live uid to its slot there, and a band's GroupIndex files that slot under the layer and
 * articulation group at a position key. placeSample and unplaceSample add and retire those entries
 * and keep unmeasuredUids in step. Structural changes bump structureRevision so the indexes
 * rebuild. execute counts each change before dispatch, and markSaved makes the saved count match
 * again.
 */
#include "editor/logic/edit_document.hpp"

#include <algorithm>

namespace vt6::ui::zemedit::logic {

bool hitLevelValid(const HitLevel& level) noexcept {
    // A version other than 1 is never valid, whatever the other flags say.
    return level.version == 1 && level.measured && !level.cancelled;
}

void EditDocument::reset() {
    name.clear();
    layers.clear();
    articulations.clear();
    bands.clear();
    bandOrder.clear();
    velocitySplits.clear();
    levelPositions.clear();
    loadedBandOrder.clear();
    loadedSplits.clear();
    loadedPositions.clear();
    loadedEntries.clear();
    samples.clear();
    unmeasuredUids.clear();
    autoPlacement.clear();
    linkRoots.clear();
    uidIndex.clear();
    selection.clear();
    bandViewCounters.clear();
    touchedUids.clear();
    history.clear();
    drumType = 5;
    nextUid = 1;
    nextPositionKey = 1;
    liveSampleCount = 0;
    maxUid = 0;
    bandsEdited = 0;
    samplesRemoved = 0;
    defsEdited = 0;
    pageLayer = -1;
    pageArticulation = -1;
    allSelected = 0;
    anchorUid = 0;
    dropBand = -1;
    dragBoundary = -1;
    // These counters rise rather than return to 0, so a count read before the reset never matches
    // one after; nextBandId is also kept.
    ++generation;
    ++structureRevision;
}

std::unique_ptr<EditDocument> EditDocument::snapshot() const {
    // Everything but history, historySink and indexScratch is copied, so the copy has an empty
    // history, no sink and fresh scratch arrays.
    auto copy = std::make_unique<EditDocument>();
    EditDocument& c = *copy;
    c.name = name;
    c.drumType = drumType;
    c.layers = layers;
    c.articulations = articulations;
    c.bands = bands;
    c.bandOrder = bandOrder;
    c.nextBandId = nextBandId;
    c.velocitySplits = velocitySplits;
    c.levelPositions = levelPositions;
    c.bandsEdited = bandsEdited;
    c.loadedBandOrder = loadedBandOrder;
    c.loadedSplits = loadedSplits;
    c.loadedPositions = loadedPositions;
    c.loadedEntries = loadedEntries;
    c.samplesRemoved = samplesRemoved;
    c.defsEdited = defsEdited;
    c.samples = samples;
    c.unmeasuredUids = unmeasuredUids;
    c.generation = generation;
    c.structureRevision = structureRevision;
    c.indexedRevision = indexedRevision;
    c.autoPlacement = autoPlacement;
    c.linkRoots = linkRoots;
    c.uidIndex = uidIndex;
    c.liveSampleCount = liveSampleCount;
    c.maxUid = maxUid;
    c.nextUid = nextUid;
    c.nextPositionKey = nextPositionKey;
    c.pageLayer = pageLayer;
    c.pageArticulation = pageArticulation;
    c.pageRevision = pageRevision;
    c.selection = selection;
    c.allSelected = allSelected;
    c.anchorUid = anchorUid;
    c.dropBand = dropBand;
    c.dragBoundary = dragBoundary;
    c.dragSplits = dragSplits;
    c.layoutRevision = layoutRevision;
    c.bandViewCounters = bandViewCounters;
    c.touchedUids = touchedUids;
    c.changeCounter = changeCounter;
    c.savedChangeCounter = savedChangeCounter;
    return copy;
}

bool EditDocument::execute(ZemCmdPtr command) {
    // The change is counted before dispatch, so the document reads dirty even when the sink
    // refuses the command.
    ++changeCounter;
    ZemHistorySink* sink = historySink != nullptr ? historySink : &history;
    return sink->execute(std::move(command), *this);
}

EditSample* EditDocument::liveRecord(uint64_t uid) {
    const auto found = uidIndex.find(uid);
    // Removed records stay in samples but not in uidIndex, so they are not found here. The pointer
    // lasts only until samples reallocates.
    if (found == uidIndex.end()) return nullptr;
    return &samples[static_cast<size_t>(found->second)];
}

EditBand* EditDocument::bandById(int32_t id) {
    for (EditBand& band : bands) {
        if (band.id == id) return &band;
    }
    return nullptr;
}

void EditDocument::touchUid(uint64_t uid) {
    if (uid != 0) touchedUids.push_back(uid);
}

void EditDocument::touchBand(int32_t id) {
    // An id not in bandOrder is ignored and gets no counter entry; touchAllBands creates a missing
    // entry at 0 before counting it.
    if (std::find(bandOrder.begin(), bandOrder.end(), id) != bandOrder.end()) ++bandViewCounters[id];
}

void EditDocument::touchAllBands() {
    for (int32_t id : bandOrder) ++bandViewCounters[id];
}

void EditDocument::updateUnmeasured(const EditSample& record) {
    // Only samples that sit in a band feed the placement, so only they may
    // hold it back.
    const bool placed = std::any_of(bands.begin(), bands.end(), [&](const EditBand& b) { return b.id == record.bandId; });
    if (placed && !hitLevelValid(record.hitLevel)) {
        unmeasuredUids.insert(record.uid);
    } else {
        unmeasuredUids.erase(record.uid);
    }
}

void EditDocument::placeSample(EditSample& record, int32_t bandId, uint64_t positionKey) {
    record.bandId = bandId;
    record.positionKey = positionKey;
    EditBand* band = bandById(bandId);
    // The record keeps the band id and key even when no band has that id; it then gets no index
    // entry.
    if (band == nullptr) return;
    const auto found = uidIndex.find(record.uid);
    // A uid not yet in uidIndex is located by address, so the record must already be an element of
    // samples: its slot is its distance from samples.data().
    const int32_t index = found != uidIndex.end() ? found->second : static_cast<int32_t>(&record - samples.data());
    band->groups.insert(makeGroupKey(record.layerIndex, record.articulationIndex), positionKey, index);
    // Keeps the next key above any key in use: placing at 7 while the next is 3 makes it 8, and
    // placing at 2 then leaves 8.
    if (nextPositionKey < positionKey + 1) nextPositionKey = positionKey + 1;
    updateUnmeasured(record);
    ++structureRevision;
}

void EditDocument::unplaceSample(EditSample& record) {
    // This runs before the band lookup, so a record in no band still leaves the unmeasured set.
    unmeasuredUids.erase(record.uid);
    ++structureRevision;
    EditBand* band = bandById(record.bandId);
    if (band == nullptr) return;
    const auto entry = band->groups.entries.find(makeGroupKey(record.layerIndex, record.articulationIndex));
    if (entry == band->groups.entries.end()) return;
    GroupEntry& e = entry->second;
    // Several entries may share the key; only the first live one from lowerBound is marked dead.
    // The record's bandId and positionKey are left unchanged.
    for (size_t p = GroupIndex::lowerBound(e, record.positionKey); p < e.positions.size() && e.positions[p] == record.positionKey; ++p) {
        if (e.live[p] != 0) {
            GroupIndex::markDead(e, p);
            return;
        }
    }
}

void EditDocument::syncLevelPositions() {
    levelPositions.clear();
    levelPositions.reserve(bands.size());
    for (const EditBand& band : bands) levelPositions.push_back(band.levelPosition);
}

size_t EditDocument::setBandLayout(std::span<const int32_t> splits, std::span<const double> positions) {
    velocitySplits.assign(splits.begin(), splits.end());
    // Only the first min(bands, positions) bands move; any later bands keep their positions.
    for (size_t i = 0; i < bands.size() && i < positions.size(); ++i) bands[i].levelPosition = positions[i];
    syncLevelPositions();
    ++structureRevision;
    bandsEdited = 1;
    for (const EditBand& band : bands) ++bandViewCounters[band.id];
    return bands.size();
}

void EditDocument::setHitLevel(uint64_t uid, const HitLevel& level) {
    // A cancelled level changes nothing, and neither does a uid with no live record.
    if (level.cancelled) return;
    EditSample* record = liveRecord(uid);
    if (record == nullptr) return;
    record->hitLevel = level;
    updateUnmeasured(*record);
    ++structureRevision;
    touchUid(uid);
}

void EditDocument::markSaved() {
    savedChangeCounter = changeCounter;
    bool flagged = false;
    // Only live records are anchored. structureRevision moves only when one of them changed, so a
    // second save rebuilds nothing.
    for (const auto& [uid, index] : uidIndex) {
        EditSample& record = samples[static_cast<size_t>(index)];
        if (record.anchored == 0) {
            record.anchored = 1;
            flagged = true;
        }
    }
    if (flagged) ++structureRevision;
}

void EditDocument::acceptAudioRevisions() {
    for (EditSample& record : samples) record.savedAudioRevision = record.audioRevision;
}

void EditDocument::rebindSource(const fmt::Zem6Model& model) {
    const auto& layerTable = model.metadata.layers;
    const auto& articulationTable = model.metadata.articulations;
    for (EditDef& layer : layers) {
        // Each definition is matched again by key against the new model's tables, and the first
        // match wins. A layer keyed 4 at table entry 2 gets sourceIndex 2; no match gives -1.
        layer.sourceIndex = -1;
        for (size_t i = 0; i < layerTable.size(); ++i) {
            if (layerTable[i].id == layer.key) {
                layer.sourceIndex = static_cast<int32_t>(i);
                break;
            }
        }
    }
    for (EditDef& articulation : articulations) {
        articulation.sourceIndex = -1;
        for (size_t i = 0; i < articulationTable.size(); ++i) {
            if (articulationTable[i].id == articulation.key) {
                articulation.sourceIndex = static_cast<int32_t>(i);
                break;
            }
        }
    }
    for (EditDef& layer : layers) {
        if (layer.sourceIndex >= 0) {
            const fmt::LayerDef& entry = layerTable[static_cast<size_t>(layer.sourceIndex)];
            layer.fileSlot = entry.slot;
            layer.fileLevel = entry.level;
        } else {
            layer.fileSlot.reset();
            layer.fileLevel.reset();
        }
        // The file values are taken again, or cleared when there is no match, and any level the
        // user set is dropped.
        layer.userLevel.reset();
    }
    defsEdited = 0;
}

} // namespace vt6::ui::zemedit::logic
