#pragma once
// What a document takes after a save that was written from a copy of it:
// the file's state, without touching any edit made after the copy.

#include <span>
#include <vector>

#include "editor/logic/edit_document.hpp"
#include "editor/logic/room_linking.hpp"

namespace vt6::ui::zemedit::logic {

// `saved` is the copy of `doc` (EditDocument::snapshot) the file was written
// from, `moves` the room samples the save moved into their direct samples'
// groups, and `facts` what the file holds of each sample's audio. First the
// facts are taken (takeStoredFacts, with `saved` as the copy); then, in this
// order, each a step Undo takes back:
// 1. the moves whose room and direct sample still sit where `saved` had them;
// 2. a prune of the groups the file left out (empty in `saved` once the moves
//    are made) that are still empty and unchanged: never a group added,
//    renamed or redefined since, nor one with a split beside it moved since;
// 3. the mark: with no edit since the copy, the document is saved; otherwise
//    it is saved only up to the copy, so the later edits stay unsaved. Either
//    way every sample the file holds counts as saved (anchored).
// Nothing happens when `saved` is no copy of `doc` (its change count is
// ahead). Returns whether the document is clean afterwards.
//
// Before the prune the document takes the layout the file holds
// (takeWrittenLayout) from `writtenBands`, the band list as written, whose
// entries are the copy's groups the file kept, in order; null when it is
// not known.
bool settleSavedCopy(EditDocument& doc, const EditDocument& saved, std::span<const RoomGroupMove> moves,
                     std::span<const StoredSampleFacts> facts = {},
                     const std::vector<fmt::BandDef>* writtenBands = nullptr);

// The layout a save just wrote becomes the layout "as loaded": the bands
// `writtenIds` (the document's band ids the file kept, in grid order) with
// the entries `written` (the band list as written, one entry each), and the
// splits and level positions a reopen reads from them. Each of those bands
// still in the document takes its entry as its source entry. When the list
// does not map onto the ids, the layout as loaded is cleared: the next save
// writes every range where the grid shows it. Outside the undo history.
void takeWrittenLayout(EditDocument& doc, std::span<const int32_t> writtenIds, std::span<const fmt::BandDef> written);

// While the bands and splits are those of the file on disk, the document
// takes the file's level positions (the same splits, as a reopen reads
// them).
void keepWrittenPositions(EditDocument& doc);

// The stored facts of every sample row of a model as written.
std::vector<StoredSampleFacts> storedFactsOf(const fmt::Zem6Model& model);

// Each live sample named in `facts` takes them, so that what the window shows
// is what a reopen of the file shows. Outside the undo history: they are
// facts of the file, not edits, and neither change nor dirty the document.
// With `copy` (the copy the file was written from), a sample whose audio
// changed since the copy keeps its own audio facts (the file holds other
// audio) and takes only the file's room links.
void takeStoredFacts(EditDocument& doc, std::span<const StoredSampleFacts> facts,
                     const EditDocument* copy = nullptr);

// After a save written from the live document itself: it takes the stored
// facts of every sample and the instrument name the file holds (a save
// stores the file's base name), as a reopen reads them. Outside the undo
// history, as the facts above.
void takeWrittenFile(EditDocument& doc, const fmt::Zem6Model& written);

} // namespace vt6::ui::zemedit::logic
