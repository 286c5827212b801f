#pragma once
// What a document takes after a save that was written from a copy of it:
// the file's state, without touching any edit made after the copy.

#include <span>

#include "editor/logic/room_linking.hpp"

namespace vt6::ui::zemedit::logic {

class EditDocument;

// `saved` is the copy of `doc` (EditDocument::snapshot) the file was written
// from, and `moves` the room samples the save moved into their direct
// samples' groups. In this order, each a step Undo takes back:
// 1. the moves whose room and direct sample still sit where `saved` had them;
// 2. a prune of the groups the file left out (empty in `saved` once the moves
//    are made) that are still empty and unchanged: never a group added,
//    renamed or redefined since;
// 3. the mark: with no edit since the copy, the document is saved; otherwise
//    it is saved only up to the copy, so the later edits stay unsaved. Either
//    way every sample the file holds counts as saved (anchored).
// Nothing happens when `saved` is no copy of `doc` (its change count is
// ahead). Returns whether the document is clean afterwards.
bool settleSavedCopy(EditDocument& doc, const EditDocument& saved, std::span<const RoomGroupMove> moves);

} // namespace vt6::ui::zemedit::logic
