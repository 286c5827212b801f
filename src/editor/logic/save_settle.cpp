#include "editor/logic/save_settle.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <unordered_set>
#include <vector>

#include "editor/logic/edit_document.hpp"
#include "editor/logic/prune_sort.hpp"
#include "editor/logic/sample_commands.hpp"
#include "editor/logic/stored_bands.hpp"

namespace vt6::ui::zemedit::logic {

namespace {

// A move the file made that the document can still make: its room sample has
// not moved since the copy, nor has its direct sample.
bool stillApplies(const EditDocument& doc, const EditDocument& saved, const RoomGroupMove& move) {
    const EditSample* room = doc.sampleByUid(move.room);
    const EditSample* direct = doc.sampleByUid(move.direct);
    const EditSample* savedRoom = saved.sampleByUid(move.room);
    const EditSample* savedDirect = saved.sampleByUid(move.direct);
    if (room == nullptr || direct == nullptr || savedRoom == nullptr || savedDirect == nullptr) return false;
    return room->bandId == savedRoom->bandId && room->positionKey == savedRoom->positionKey &&
           direct->bandId == savedDirect->bandId;
}

// The bands of `saved` that hold no live sample once the moves are made: the
// groups the file left out.
std::unordered_set<int32_t> bandsLeftOut(const EditDocument& saved, std::span<const RoomGroupMove> moves) {
    std::unordered_map<uint64_t, int32_t> movedTo;
    for (const RoomGroupMove& move : moves)
        if (const EditSample* direct = saved.sampleByUid(move.direct)) movedTo[move.room] = direct->bandId;
    std::unordered_set<int32_t> filled;
    for (const auto& [uid, index] : saved.uidIndex) {
        const auto moved = movedTo.find(uid);
        filled.insert(moved != movedTo.end() ? moved->second : saved.samples[static_cast<size_t>(index)].bandId);
    }
    std::unordered_set<int32_t> empty;
    for (const EditBand& band : saved.bands)
        if (filled.count(band.id) == 0) empty.insert(band.id);
    return empty;
}

// The layers or articulations of `saved` that no live sample uses (moves
// change neither).
std::vector<EditDef> defsLeftOut(const EditDocument& saved, bool ofLayers) {
    const std::vector<EditDef>& defs = ofLayers ? saved.layers : saved.articulations;
    std::vector<uint8_t> used(defs.size(), 0);
    for (const auto& [uid, index] : saved.uidIndex) {
        const EditSample& record = saved.samples[static_cast<size_t>(index)];
        const auto value = static_cast<size_t>(static_cast<uint32_t>(ofLayers ? record.layerIndex : record.articulationIndex));
        if (value < used.size()) used[value] = 1;
    }
    std::vector<EditDef> unused;
    for (size_t i = 0; i < defs.size(); ++i)
        if (used[i] == 0) unused.push_back(defs[i]);
    return unused;
}

// The velocity range of the band at `index`: from the split below it (0 for
// the first) to the split above it (127 for the last).
std::pair<int32_t, int32_t> rangeAt(const EditDocument& doc, size_t index) {
    const std::vector<int32_t>& splits = doc.velocitySplits;
    const int32_t low = index == 0 || index > splits.size() ? 0 : splits[index - 1];
    const int32_t high = index < splits.size() ? splits[index] : 127;
    return {low, high};
}

// The bands of `saved` the file left out that a prune may still take: the
// same band in `doc`, unchanged since the copy (its name and the splits on
// both sides of it, whose levels the grid shows); one whose range the user
// changed since is the user's. Level positions are left aside: any layout
// edit recomputes them all, and they show nothing of their own.
std::unordered_set<int32_t> bandsStillLeftOut(const EditDocument& doc, const EditDocument& saved,
                                              const std::unordered_set<int32_t>& leftOut) {
    std::unordered_set<int32_t> out;
    for (int32_t id : leftOut) {
        const int32_t then = saved.bandIndexOf(id);
        const int32_t now = doc.bandIndexOf(id);
        if (then < 0 || now < 0) continue;
        const EditBand& a = saved.bands[static_cast<size_t>(then)];
        const EditBand& b = doc.bands[static_cast<size_t>(now)];
        if (a.name != b.name || a.generatedName != b.generatedName) continue;
        if (rangeAt(saved, static_cast<size_t>(then)) != rangeAt(doc, static_cast<size_t>(now))) continue;
        out.insert(id);
    }
    return out;
}

// Band ids of `doc` in grid order that hold a live sample.
std::vector<int32_t> filledBands(const EditDocument& doc) {
    std::vector<int32_t> out;
    for (const EditBand& band : doc.bands)
        if (band.groups.totalLive() != 0) out.push_back(band.id);
    return out;
}

} // namespace

void takeWrittenLayout(EditDocument& doc, std::span<const int32_t> writtenIds, std::span<const fmt::BandDef> written) {
    const StoredBandLayout read = readStoredBands(written);
    bool mapped = !written.empty() && written.size() == writtenIds.size() && read.atPosition.size() == written.size();
    for (size_t i = 0; mapped && i < written.size(); ++i) mapped = read.atPosition[i] == &written[i];
    if (!mapped) {
        // What the file holds of each band is not known: judged against
        // nothing, the next save writes every range where the grid shows it.
        doc.loadedBandOrder.clear();
        doc.loadedSplits.clear();
        doc.loadedPositions.clear();
        doc.loadedEntries.clear();
        return;
    }
    doc.loadedBandOrder.assign(writtenIds.begin(), writtenIds.end());
    doc.loadedSplits = read.splits;
    doc.loadedPositions = read.positions;
    doc.loadedEntries.assign(written.begin(), written.end());
    for (size_t i = 0; i < written.size(); ++i) {
        EditBand* band = doc.bandById(writtenIds[i]);
        if (band == nullptr) continue;
        band->sourceEntry = written[i];
        // A name the file stores as it is is no longer one made up on
        // loading. (A title a prune is about to give is not the name yet.)
        if (written[i].name && *written[i].name == band->name) band->generatedName = 0;
    }
    keepWrittenPositions(doc);
}

void keepWrittenPositions(EditDocument& doc) {
    if (!doc.layoutAsLoaded() || doc.loadedPositions.size() != doc.bands.size()) return;
    if (doc.levelPositions == doc.loadedPositions) return;
    // The same splits either way; the file's levels are what a reopen reads.
    for (size_t i = 0; i < doc.bands.size(); ++i) doc.bands[i].levelPosition = doc.loadedPositions[i];
    doc.syncLevelPositions();
}

std::vector<StoredSampleFacts> storedFactsOf(const fmt::Zem6Model& model) {
    std::vector<StoredSampleFacts> facts;
    facts.reserve(model.samples.size());
    for (const fmt::SmplEntry& row : model.samples) facts.push_back(storedFactsOf(row));
    return facts;
}

void takeWrittenFile(EditDocument& doc, const fmt::Zem6Model& written) {
    takeStoredFacts(doc, storedFactsOf(written));
    if (written.metadata.name) doc.name = *written.metadata.name;
    // The file holds the groups that hold a sample, in the grid's order.
    takeWrittenLayout(doc, filledBands(doc), written.metadata.dynamics);
}

void takeStoredFacts(EditDocument& doc, std::span<const StoredSampleFacts> facts, const EditDocument* copy) {
    bool relinked = false;
    for (const StoredSampleFacts& f : facts) {
        EditSample* record = doc.liveRecord(f.uid);
        if (record == nullptr) continue;
        bool audio = true;
        if (copy != nullptr) {
            const EditSample* then = copy->sampleByUid(f.uid);
            audio = then != nullptr && then->audioRevision == record->audioRevision;
        }
        relinked = relinked || record->roomLinks != f.roomLinks;
        setStoredFacts(*record, f, audio);
    }
    // Room samples follow the direct samples that link them: the automatic
    // placement reads the links anew.
    if (relinked) ++doc.structureRevision;
}

bool settleSavedCopy(EditDocument& doc, const EditDocument& saved, std::span<const RoomGroupMove> moves,
                     std::span<const StoredSampleFacts> facts, const std::vector<fmt::BandDef>* writtenBands) {
    if (saved.changeCounter > doc.changeCounter) return !doc.dirty();
    takeStoredFacts(doc, facts, &saved);
    const bool editedSince = doc.changeCounter != saved.changeCounter;

    std::vector<RoomGroupMove> applicable;
    for (const RoomGroupMove& move : moves)
        if (stillApplies(doc, saved, move)) applicable.push_back(move);
    moveRoomSamplesToDirects(doc, applicable);

    const std::unordered_set<int32_t> emptyIds = bandsLeftOut(saved, moves);
    // The file holds the copy's other groups, in the copy's order: an edit
    // since is judged against that file.
    std::vector<int32_t> writtenIds;
    for (int32_t id : saved.bandOrder)
        if (emptyIds.count(id) == 0) writtenIds.push_back(id);
    takeWrittenLayout(doc, writtenIds,
                      writtenBands != nullptr ? std::span<const fmt::BandDef>(*writtenBands)
                                              : std::span<const fmt::BandDef>());

    PruneScope scope;
    // By id (never reused), judged before the prune moves any split: a group
    // renamed, moved or given another level since is the user's.
    scope.band = [leftOut = bandsStillLeftOut(doc, saved, emptyIds)](const EditBand& band) {
        return leftOut.count(band.id) != 0;
    };
    scope.def = [layers = defsLeftOut(saved, true), articulations = defsLeftOut(saved, false)](bool ofLayers,
                                                                                              const EditDef& def) {
        for (const EditDef& then : ofLayers ? layers : articulations)
            if (then == def) return true;
        return false;
    };
    pruneEmptyGroupsWithin(doc, std::move(scope));
    keepWrittenPositions(doc);

    if (!editedSince) {
        doc.markSaved();
        return true;
    }
    // Saved up to the copy: the edits since keep the document dirty.
    doc.savedChangeCounter = saved.changeCounter;
    bool anchored = false;
    for (const auto& [uid, index] : saved.uidIndex) {
        const auto live = doc.uidIndex.find(uid);
        if (live == doc.uidIndex.end()) continue;
        EditSample& record = doc.samples[static_cast<size_t>(live->second)];
        if (record.anchored == 0) {
            record.anchored = 1;
            anchored = true;
        }
    }
    if (anchored) ++doc.structureRevision;
    return false;
}

} // namespace vt6::ui::zemedit::logic
