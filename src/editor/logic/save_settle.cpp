#include "editor/logic/save_settle.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <unordered_set>
#include <vector>

#include "editor/logic/edit_document.hpp"
#include "editor/logic/prune_sort.hpp"
#include "editor/logic/sample_commands.hpp"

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

} // namespace

std::vector<StoredSampleFacts> storedFactsOf(const fmt::Zem6Model& model) {
    std::vector<StoredSampleFacts> facts;
    facts.reserve(model.samples.size());
    for (const fmt::SmplEntry& row : model.samples) facts.push_back(storedFactsOf(row));
    return facts;
}

void takeWrittenFile(EditDocument& doc, const fmt::Zem6Model& written) {
    takeStoredFacts(doc, storedFactsOf(written));
    if (written.metadata.name) doc.name = *written.metadata.name;
}

void takeStoredFacts(EditDocument& doc, std::span<const StoredSampleFacts> facts, const EditDocument* copy) {
    for (const StoredSampleFacts& f : facts) {
        EditSample* record = doc.liveRecord(f.uid);
        if (record == nullptr) continue;
        if (copy != nullptr) {
            const EditSample* then = copy->sampleByUid(f.uid);
            if (then == nullptr || then->audioRevision != record->audioRevision) continue;
        }
        setStoredFacts(*record, f);
    }
}

bool settleSavedCopy(EditDocument& doc, const EditDocument& saved, std::span<const RoomGroupMove> moves,
                     std::span<const StoredSampleFacts> facts) {
    if (saved.changeCounter > doc.changeCounter) return !doc.dirty();
    takeStoredFacts(doc, facts, &saved);
    const bool editedSince = doc.changeCounter != saved.changeCounter;

    std::vector<RoomGroupMove> applicable;
    for (const RoomGroupMove& move : moves)
        if (stillApplies(doc, saved, move)) applicable.push_back(move);
    moveRoomSamplesToDirects(doc, applicable);

    PruneScope scope;
    // By id (never reused), with the name the file left out: a group renamed
    // since is the user's.
    std::unordered_map<int32_t, std::pair<std::string, uint8_t>> leftOut;
    const std::unordered_set<int32_t> emptyIds = bandsLeftOut(saved, moves);
    for (const EditBand& band : saved.bands)
        if (emptyIds.count(band.id) != 0) leftOut.emplace(band.id, std::make_pair(band.name, band.generatedName));
    scope.band = [leftOut = std::move(leftOut)](const EditBand& band) {
        const auto then = leftOut.find(band.id);
        return then != leftOut.end() && then->second == std::make_pair(band.name, band.generatedName);
    };
    scope.def = [layers = defsLeftOut(saved, true), articulations = defsLeftOut(saved, false)](bool ofLayers,
                                                                                              const EditDef& def) {
        for (const EditDef& then : ofLayers ? layers : articulations)
            if (then == def) return true;
        return false;
    };
    pruneEmptyGroupsWithin(doc, std::move(scope));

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
