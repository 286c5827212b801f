/*
 * Undoable sample edits for the editor document, and the EditDocument operations that build them.
 * Each apply and revert looks its sample up by uid with liveRecord, skips or fails when it is not
 * live, changes the record and its placement through unplaceSample and placeSample, then touches
 * the affected bands or uids and bumps changeCounter. Adding and removing also adjust
 * liveSampleCount and bump generation. The EditDocument methods check their input, capture the
 * state to restore, and return false without executing when nothing would change; otherwise they
 * return what execute returns.
 */
#include "editor/logic/sample_commands.hpp"

#include <algorithm>
#include <memory>
#include <numeric>

namespace vt6::ui::zemedit::logic {

bool MoveSamplesCmd::apply(EditDocument& doc) {
    // A move whose sample is no longer live is skipped; every other sample is taken out of its
    // group and placed in the target band at the move's new position key.
    for (const SampleMove& move : moves) {
        EditSample* record = doc.liveRecord(move.uid);
        if (record == nullptr) continue;
        doc.unplaceSample(*record);
        doc.placeSample(*record, move.toBandId, move.toPositionKey);
        // The sort lock changes only when the move says so; moveRoomSamplesToDirects passes 0, so
        // its moves keep the lock.
        if (move.setsSortLock != 0) record->sortLock = move.toSortLock;
    }
    // Every band is touched, since the moves can span any number of source and target bands.
    doc.touchAllBands();
    ++doc.changeCounter;
    return true;
}

bool MoveSamplesCmd::revert(EditDocument& doc) {
    // Back in ascending old position, so each group appends instead of
    // inserting in the middle wherever a tombstone is not revived.
    std::vector<size_t> order(moves.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // stable_sort keeps moves with equal old keys in their recorded order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return moves[a].fromPositionKey < moves[b].fromPositionKey; });
    for (size_t i : order) {
        const SampleMove& move = moves[i];
        EditSample* record = doc.liveRecord(move.uid);
        if (record == nullptr) continue;
        doc.unplaceSample(*record);
        doc.placeSample(*record, move.fromBandId, move.fromPositionKey);
        if (move.setsSortLock != 0) record->sortLock = move.fromSortLock;
    }
    doc.touchAllBands();
    ++doc.changeCounter;
    return true;
}

bool AssignFieldCmd::assign(EditDocument& doc, int64_t value, uint64_t positionKey) const {
    EditSample* record = doc.liveRecord(uid);
    // Only 'l' (layer index) and 'a' (articulation index) are accepted; any other field code
    // returns false without change.
    if (record == nullptr || (field != 'l' && field != 'a')) return false;
    // The sample is unplaced before the index changes and placed again in its own band at
    // positionKey afterwards, so its placement is redone under the new value.
    doc.unplaceSample(*record);
    (field == 'l' ? record->layerIndex : record->articulationIndex) = static_cast<int32_t>(value);
    doc.placeSample(*record, record->bandId, positionKey);
    doc.touchBand(record->bandId);
    doc.touchUid(uid);
    ++doc.changeCounter;
    return true;
}

bool SetFlagCmd::write(EditDocument& doc, uint8_t value) const {
    EditSample* record = doc.liveRecord(uid);
    if (record == nullptr) return false;
    (isMute != 0 ? record->muted : record->soloed) = value;
    doc.touchUid(uid);
    ++doc.changeCounter;
    return true;
}

bool SetSortLockCmd::write(EditDocument& doc, uint8_t value) const {
    EditSample* record = doc.liveRecord(uid);
    if (record == nullptr) return false;
    record->sortLock = value;
    // Unlike the flag command, a sort lock change also bumps structureRevision.
    ++doc.structureRevision;
    doc.touchUid(uid);
    ++doc.changeCounter;
    return true;
}

bool AddSampleCmd::apply(EditDocument& doc) {
    // Slot -1 marks the first apply: the record is appended and its index kept, so a redo reuses
    // that slot instead of appending again.
    if (slot == -1) {
        slot = static_cast<int32_t>(doc.samples.size());
        record.recordIndex = slot;
        doc.samples.push_back(record);
    }
    doc.uidIndex[record.uid] = slot;
    EditSample& target = doc.samples[static_cast<size_t>(slot)];
    // The saved record is copied over the slot, so a redo restores the record as revert last saved
    // it.
    target = record;
    doc.placeSample(target, record.bandId, record.positionKey);
    ++doc.liveSampleCount;
    // nextUid stays above every added uid, also when a redo brings back a uid given out earlier.
    doc.nextUid = std::max(doc.nextUid, record.uid + 1);
    doc.touchBand(record.bandId);
    ++doc.generation;
    ++doc.changeCounter;
    return true;
}

bool AddSampleCmd::revert(EditDocument& doc) {
    EditSample* live = doc.liveRecord(record.uid);
    if (live == nullptr) return false;
    // A measurement taken meanwhile survives undo and redo.
    record.hitLevel = live->hitLevel;
    record.anchored = live->anchored;
    // The record stays in doc.samples and only its uid mapping is dropped, which ends its life as
    // a sample while keeping the slot for a redo.
    doc.unplaceSample(*live);
    doc.uidIndex.erase(record.uid);
    doc.selection.erase(record.uid);
    if (doc.anchorUid == record.uid) doc.anchorUid = 0;
    --doc.liveSampleCount;
    doc.touchBand(record.bandId);
    ++doc.generation;
    ++doc.changeCounter;
    return true;
}

bool RemoveSamplesCmd::apply(EditDocument& doc) {
    // Set on every apply, even when no removal finds a live sample.
    doc.samplesRemoved = 1;
    // removed_ records which removals took a live sample, so revert restores only those.
    removed_.assign(removals.size(), 0);
    for (size_t i = 0; i < removals.size(); ++i) {
        const SampleRemoval& removal = removals[i];
        EditSample* record = doc.liveRecord(removal.uid);
        if (record == nullptr) continue;
        doc.unplaceSample(*record);
        doc.uidIndex.erase(removal.uid);
        doc.selection.erase(removal.uid);
        if (doc.anchorUid == removal.uid) doc.anchorUid = 0;
        --doc.liveSampleCount;
        doc.touchBand(removal.bandId);
        removed_[i] = 1;
    }
    ++doc.generation;
    ++doc.changeCounter;
    return true;
}

bool RemoveSamplesCmd::revert(EditDocument& doc) {
    for (size_t i = 0; i < removals.size(); ++i) {
        const SampleRemoval& removal = removals[i];
        // A removal that found nothing at apply time is skipped; an index past removed_ is
        // restored as if removed.
        if (i < removed_.size() && removed_[i] == 0) continue;
        // A uid that is live again is left alone.
        if (doc.uidIndex.count(removal.uid) != 0) continue;
        // The slot was not saved, so doc.samples is searched; the first record with the uid is
        // revived.
        const auto found = std::find_if(doc.samples.begin(), doc.samples.end(),
                                        [&](const EditSample& s) { return s.uid == removal.uid; });
        if (found == doc.samples.end()) continue;
        const auto index = static_cast<int32_t>(found - doc.samples.begin());
        doc.uidIndex[removal.uid] = index;
        doc.placeSample(*found, removal.bandId, removal.positionKey);
        ++doc.liveSampleCount;
        doc.touchBand(removal.bandId);
    }
    ++doc.generation;
    ++doc.changeCounter;
    return true;
}

namespace {

bool writeAudioState(EditDocument& doc, uint64_t uid, const SampleAudioState& state) {
    EditSample* record = doc.liveRecord(uid);
    if (record == nullptr) return false;
    record->sampleRate = state.sampleRate;
    record->bits = state.bits;
    record->channels = state.channels;
    record->frames = state.frames;
    record->key13Value = state.key13Value;
    record->audioRevision = state.audioRevision;
    // regionEdited is set only when the region differs and is never cleared here, so reverting to
    // the old region leaves it set.
    if (state.regionStart != record->regionStart || state.regionEnd != record->regionEnd) record->regionEdited = 1;
    record->regionStart = state.regionStart;
    record->regionEnd = state.regionEnd;
    record->plainHash = state.plainHash;
    record->plainHashPresent = state.plainHashPresent;
    record->hitLevel = state.hitLevel;
    doc.updateUnmeasured(*record);
    ++doc.generation;
    ++doc.structureRevision;
    doc.touchBand(record->bandId);
    doc.touchUid(uid);
    ++doc.changeCounter;
    return true;
}

// The state being left takes what changed outside the history while it was
// current: its hit level, and what a save stored of its audio.
void keepCurrent(const EditDocument& doc, uint64_t uid, SampleAudioState& leaving) {
    const EditSample* record = doc.sampleByUid(uid);
    // A failed lookup leaves the state unchanged.
    if (record == nullptr) return;
    leaving.hitLevel = record->hitLevel;
    // The audio format is taken over only while the record's audioRevision still equals the
    // leaving state's; frames and region are never taken over.
    if (record->audioRevision != leaving.audioRevision) return;
    leaving.sampleRate = record->sampleRate;
    leaving.bits = record->bits;
    leaving.channels = record->channels;
    leaving.key13Value = record->key13Value;
}

} // namespace

bool ReplaceAudioCmd::apply(EditDocument& doc) {
    // before is refreshed from the document first, so a later revert restores what was current at
    // this apply.
    keepCurrent(doc, uid, before);
    return writeAudioState(doc, uid, after);
}

bool ReplaceAudioCmd::revert(EditDocument& doc) {
    keepCurrent(doc, uid, after);
    return writeAudioState(doc, uid, before);
}

// --- Edit operations ---------------------------------------------------------

bool EditDocument::moveSamples(std::span<const uint64_t> uids, int32_t bandIndex) {
    // bandIndex indexes bandOrder, which yields the target band id.
    if (bandIndex < 0 || static_cast<size_t>(bandIndex) >= bands.size()) return false;
    const int32_t target = bandOrder[static_cast<size_t>(bandIndex)];
    std::vector<SampleMove> moves;
    for (uint64_t uid : uids) {
        const EditSample* record = sampleByUid(uid);
        // Unknown uids and samples already in the target band are skipped.
        if (record == nullptr || record->bandId == target) continue;
        // Each move gets a fresh position key and sets the sort lock to 1, keeping the old lock
        // for undo.
        moves.push_back(SampleMove{uid, record->bandId, record->positionKey, target, nextPositionKey++,
                                   record->sortLock, 1, 1});
    }
    if (moves.empty()) return false;
    return execute(std::make_unique<MoveSamplesCmd>(std::move(moves)));
}

bool EditDocument::setMuted(uint64_t uid, bool value) {
    const EditSample* record = sampleByUid(uid);
    const auto v = static_cast<uint8_t>(value ? 1 : 0);
    if (record == nullptr || record->muted == v) return false;
    // Passes 1 to select mute, with the old and new values for undo.
    return execute(std::make_unique<SetFlagCmd>(uid, uint8_t{1}, record->muted, v));
}

bool EditDocument::setSoloed(uint64_t uid, bool value) {
    const EditSample* record = sampleByUid(uid);
    const auto v = static_cast<uint8_t>(value ? 1 : 0);
    if (record == nullptr || record->soloed == v) return false;
    return execute(std::make_unique<SetFlagCmd>(uid, uint8_t{0}, record->soloed, v));
}

bool EditDocument::addSample(const AddSampleRequest& request) {
    if (request.bandIndex < 0 || static_cast<size_t>(request.bandIndex) >= bands.size()) return false;
    // Checked before nextUid and nextPositionKey are consumed below.
    if (uidsExhausted()) return false;
    EditSample record;
    record.uid = nextUid++;
    record.positionKey = nextPositionKey++;
    record.name = request.name;
    record.layerIndex = request.layerIndex;
    record.articulationIndex = request.articulationIndex;
    record.bandId = bandOrder[static_cast<size_t>(request.bandIndex)];
    record.key13Value = request.key13Value;
    record.sampleRate = request.sampleRate;
    record.bits = request.bits;
    record.channels = request.channels;
    record.frames = request.frames;
    record.regionStart = 0;
    // The region starts as the whole sample, from frame 0 to frames.
    record.regionEnd = request.frames;
    record.hitLevel = request.hitLevel;
    record.sortLock = request.sortLock;
    record.anchored = request.anchored;
    record.plainHash = request.plainHash;
    record.plainHashPresent = request.plainHashPresent;
    record.roomLinks = request.roomLinks;
    // Only the payload's size is passed to the command, not the payload.
    return execute(std::make_unique<AddSampleCmd>(std::move(record), request.payload.size()));
}

bool EditDocument::replaceAudio(uint64_t uid, const SampleAudioState& state) {
    const EditSample* record = sampleByUid(uid);
    // Zero frames is refused. A regionEnd of 0 means the whole sample: frames 1000 with start 0
    // and end 0 gives region 0 to 1000, while start 1000 and end 0 then fails the start < end
    // check.
    if (record == nullptr || state.frames == 0) return false;
    SampleAudioState after = state;
    if (after.regionEnd == 0) after.regionEnd = after.frames;
    if (!(after.regionStart < after.regionEnd && after.regionEnd <= after.frames)) return false;
    // The current audio state, restored on undo.
    SampleAudioState before{record->sampleRate, record->bits,        record->channels,   record->frames,
                            record->key13Value, record->audioRevision, record->regionStart, record->regionEnd,
                            record->plainHash,  record->plainHashPresent, record->hitLevel};
    return execute(std::make_unique<ReplaceAudioCmd>(uid, std::move(before), std::move(after)));
}

bool EditDocument::setSampleAudio(uint64_t uid, uint64_t regionStart, uint64_t regionEnd) {
    const EditSample* record = sampleByUid(uid);
    // An unchanged region returns false; the new region is checked by replaceAudio.
    if (record == nullptr || (regionStart == record->regionStart && regionEnd == record->regionEnd)) return false;
    // Keeps the format and frames, changes only the region, and marks the hit level unmeasured.
    const SampleAudioState state{record->sampleRate, record->bits,        record->channels, record->frames,
                                 record->key13Value, record->audioRevision, regionStart,      regionEnd,
                                 record->plainHash,  record->plainHashPresent, HitLevel::unmeasured()};
    return replaceAudio(uid, state);
}

// Applies the room moves a save reported: each room sample joins its direct sample's band with a
// fresh position key and its sort lock kept; a pair with a missing sample, or already in one band,
// is skipped.
bool moveRoomSamplesToDirects(EditDocument& doc, std::span<const RoomGroupMove> moves) {
    std::vector<SampleMove> made;
    for (const RoomGroupMove& move : moves) {
        const EditSample* room = doc.sampleByUid(move.room);
        const EditSample* direct = doc.sampleByUid(move.direct);
        if (room == nullptr || direct == nullptr || room->bandId == direct->bandId) continue;
        made.push_back(SampleMove{room->uid, room->bandId, room->positionKey, direct->bandId, doc.nextPositionKey++,
                                  room->sortLock, room->sortLock, 0});
    }
    if (made.empty()) return false;
    return doc.execute(std::make_unique<MoveSamplesCmd>(std::move(made)));
}

} // namespace vt6::ui::zemedit::logic
