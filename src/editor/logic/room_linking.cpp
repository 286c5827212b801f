/*
 * Matches room-microphone samples to the direct sample of the same hit by comparing name stems,
 * and writes each link in both directions in the model. buildLayerSlotMap turns layer ids into
 * channel slots, buildDirectSampleIndex groups Direct samples by articulation and stem, and
 * findUniqueDirectMatch accepts a stem only when exactly one Direct sample carries it.
 * linkRoomSamples is the editor's incremental pass, run only when samples changed layer compared
 * with a source model. linkForPlayback rebuilds every link for a playback model, strips the stored
 * link extension first, and reports the room samples it moved into their direct's dynamic group.
 * The index holds pointers into model.samples, so the sample list must keep its size from building
 * the index to the last lookup.
 */
#include "editor/logic/room_linking.hpp"

#include <algorithm>

namespace vt6::ui::zemedit::logic {

using fmt::SmplEntry;
using fmt::Zem6Model;

namespace {

// Slot given to a layer with no stored slot; being above 3, it maps to -1 in buildLayerSlotMap and
// never equals Direct or a Room slot.
constexpr int32_t kUnassignedSlot = 6;

bool isSeparator(char c) noexcept { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// A position at or past the end counts as a boundary, so a word that ends the text is whole.
bool boundaryAt(std::string_view text, size_t position) noexcept {
    return position >= text.size() || isSeparator(text[position]);
}

// The remaining length is checked first, so a position near the end never makes substr compare
// beyond the text.
bool wordAt(std::string_view text, size_t position, std::string_view word) noexcept {
    return position <= text.size() && text.size() - position >= word.size() &&
           text.substr(position, word.size()) == word;
}

// Returns the position just past the word, which nameStem then uses to skip the label.
std::optional<size_t> wholeWordAt(std::string_view text, size_t position, std::string_view word) {
    if (wordAt(text, position, word) && boundaryAt(text, position + word.size())) return position + word.size();
    return std::nullopt;
}

// Accepts "room", an optional run of space, underscore or hyphen, then one of a, b, c, 1, 2, 3
// standing alone: in "room_a hard" the result is 6, just past the "a". Without such a letter,
// "room" counts only at the text end or before a dot (result 4), or before a separator run.
std::optional<size_t> roomLabelAt(std::string_view text, size_t position) {
    if (!wordAt(text, position, "room")) return std::nullopt;
    const size_t end = position + 4;
    size_t next = end;
    // A "." is a separator but never joins "room" to its letter.
    while (next < text.size() && (text[next] == ' ' || text[next] == '_' || text[next] == '-')) ++next;
    // The letter must be followed by a boundary: in "room abc" the "a" is followed by "b", so this
    // branch fails and the label falls back to the cases below.
    if (next < text.size() && std::string_view("abc123").find(text[next]) != std::string_view::npos &&
        boundaryAt(text, next + 1)) {
        return next + 1;
    }
    // Reached only when no slot letter follows; a dot right after "room" ends the label there,
    // leaving the dot in the text.
    if (end == text.size() || text[end] == '.') return end;
    // Leave the last separator after the label so the next word stays apart.
    if (next > end) return next - 1;
    // A letter right after "room", as in "roomy", makes no label.
    return std::nullopt;
}

// Precondition: sample points into model.samples; the pointer difference is its index there.
size_t sampleIndexOf(const Zem6Model& model, const SmplEntry* sample) {
    return static_cast<size_t>(sample - model.samples.data());
}

} // namespace

// Slots 0 to 3 keep their value and every other stored slot, the unassigned default included,
// becomes -1; a repeated layer id is overwritten, so the later definition decides.
LayerSlotMap buildLayerSlotMap(const Zem6Model& model) {
    LayerSlotMap map;
    for (const fmt::LayerDef& layer : model.metadata.layers) {
        const uint64_t slot = layer.slot.value_or(kUnassignedSlot);
        map[layer.id] = slot <= 3 ? static_cast<int32_t>(slot) : -1;
    }
    return map;
}

int32_t layerSlotOf(const LayerSlotMap& layers, const SmplEntry& sample) {
    // A sample without a layer is looked up as layer 1; a layer missing from the map yields 0, so
    // the sample is treated as Direct.
    const auto found = layers.find(sample.layer.value_or(1));
    return found == layers.end() ? 0 : found->second;
}

// Null both for an unknown uid and for a sample on another slot, so callers use it to check that a
// stored link still points at a sample on the expected channel.
const SmplEntry* RoomLinkIndex::findSample(const LayerSlotMap& layers, uint64_t uid, int wantedSlot) const {
    const auto found = byUid.find(uid);
    if (found == byUid.end() || layerSlotOf(layers, *found->second) != wantedSlot) return nullptr;
    return found->second;
}

RoomLinkIndex buildDirectSampleIndex(const Zem6Model& model, const LayerSlotMap& layers) {
    RoomLinkIndex index;
    // byUid covers samples of every slot; a repeated uid keeps the later sample's pointer.
    for (const SmplEntry& sample : model.samples) index.byUid[sample.uid] = &sample;
    // Only Direct samples enter byStem, in model order, keyed by articulation (1 when unset) and
    // stem.
    for (const SmplEntry& sample : model.samples) {
        if (layerSlotOf(layers, sample) != 0) continue;
        index.byStem[{sample.articulation.value_or(1), nameStem(fmt::nameOrEmpty(sample.name))}].push_back(&sample);
    }
    return index;
}

const SmplEntry* findUniqueDirectMatch(const RoomLinkIndex& index, const SmplEntry& roomSample) {
    const auto found =
        index.byStem.find({roomSample.articulation.value_or(1), nameStem(fmt::nameOrEmpty(roomSample.name))});
    // A stem shared by two Direct samples of one articulation is ambiguous and matches nothing.
    if (found == index.byStem.end() || found->second.size() != 1) return nullptr;
    return found->second.front();
}

std::optional<size_t> matchMicLabel(std::string_view lowered, size_t position) {
    // A position past the end is rejected before any word is compared.
    if (position > lowered.size()) return std::nullopt;
    if (auto end = wholeWordAt(lowered, position, "direct")) return end;
    if (auto end = wholeWordAt(lowered, position, "close")) return end;
    if (auto end = roomLabelAt(lowered, position)) return end;
    if (auto end = wholeWordAt(lowered, position, "oh")) return end;
    if (auto end = wholeWordAt(lowered, position, "overheads")) return end;
    return wholeWordAt(lowered, position, "overhead");
}

std::string nameStem(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }

    // First pass: a label at the very start, or one right after a separator, is replaced by a
    // single space. For "kick_room-a_hard" the "_room-a" becomes one space and the result is "kick
    // _hard"; a label inside a word such as "backroom" stays.
    std::string removed;
    removed.reserve(lowered.size());
    size_t i = 0;
    while (i < lowered.size()) {
        std::optional<size_t> label;
        if (i == 0) label = matchMicLabel(lowered, 0);
        // The label is looked for one character past the separator, so the separator and the label
        // together become one space.
        if (!label && isSeparator(lowered[i])) label = matchMicLabel(lowered, i + 1);
        if (label) {
            removed.push_back(' ');
            // A label always ends past where it was looked for, so this moves on.
            i = std::max(*label, i + 1);
        } else {
            removed.push_back(lowered[i]);
            ++i;
        }
    }

    // Second pass: runs of separators collapse to one space, none is added while out is empty, and
    // a trailing one is popped below, so "kick _hard" becomes "kick hard".
    std::string out;
    out.reserve(removed.size());
    for (char c : removed) {
        if (isSeparator(c)) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            // A leading run is dropped here already.
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

SourceLayerSlots::SourceLayerSlots(const Zem6Model& source) {
    std::unordered_map<uint64_t, uint64_t> layerSlots;
    layerSlots.reserve(source.metadata.layers.size());
    // The slot is kept as stored, not narrowed to -1, and emplace keeps the first entry for a
    // repeated id.
    for (const fmt::LayerDef& layer : source.metadata.layers) layerSlots.emplace(layer.id, layer.slot.value_or(kUnassignedSlot));
    sampleSlots_.reserve(source.samples.size());
    for (const SmplEntry& sample : source.samples) {
        // A sample without a layer, or with a layer the source does not define, gets the
        // unassigned slot and so differs from every slot 0 to 3.
        uint64_t slot = kUnassignedSlot;
        if (sample.layer) {
            const auto found = layerSlots.find(*sample.layer);
            if (found != layerSlots.end()) slot = found->second;
        }
        sampleSlots_.emplace(sample.uid, slot);
    }
}

bool SourceLayerSlots::isOtherLayer(const SmplEntry& sample, int slot) const {
    const auto found = sampleSlots_.find(sample.uid);
    // A uid the source lacks, or a negative slot, always counts as another layer.
    if (found == sampleSlots_.end() || slot < 0) return true;
    return found->second != static_cast<uint64_t>(slot);
}

std::vector<std::string> linkRoomSamples(Zem6Model& model, const LayerSlotMap& layers,
                                         const IsOtherLayer& isOtherLayer) {
    std::vector<std::string> unlinked;

    // Only a room sample that moved, or a direct sample that did while some
    // room sample stayed, can need a new link.
    bool directChanged = false;
    bool roomChanged = false;
    bool roomUnchanged = false;
    // This scan only classifies samples: a changed Direct sample, a changed room sample, and an
    // unchanged room sample; samples on slot -1 are ignored.
    for (const SmplEntry& sample : model.samples) {
        const int32_t slot = layerSlotOf(layers, sample);
        if (slot == 0) {
            if (isOtherLayer(sample, 0)) directChanged = true;
        } else if (slot >= 1 && slot <= 3) {
            (isOtherLayer(sample, slot) ? roomChanged : roomUnchanged) = true;
        }
    }
    // With no changed room sample, a changed Direct sample matters only when some unchanged room
    // sample could now join it; otherwise nothing is touched and the list is empty.
    if (!roomChanged && !(roomUnchanged && directChanged)) return unlinked;

    const RoomLinkIndex index = buildDirectSampleIndex(model, layers);
    auto liveOnSlot = [&](uint64_t uid, int32_t slot) {
        // Uid 0 marks an empty place in a triple, never a live link.
        return uid != 0 && index.findSample(layers, uid, slot) != nullptr;
    };

    // The stored triples of Direct samples, edited in place below and written back only for Direct
    // samples that gained a link.
    std::unordered_map<uint64_t, std::array<uint64_t, 3>> triples;  // by direct uid
    std::vector<uint8_t> linked(model.samples.size(), 0);
    for (const SmplEntry& sample : model.samples) {
        if (layerSlotOf(layers, sample) != 0) continue;
        const std::optional<std::array<uint64_t, 3>> triple = fmt::readExtUintTriple(sample);
        if (!triple) continue;
        triples[sample.uid] = *triple;
        // A room sample already named in a triple, on the matching slot k+1, is marked linked and
        // is never relinked, which keeps valid links as they are.
        for (int32_t k = 0; k < 3; ++k) {
            const uint64_t uid = (*triple)[static_cast<size_t>(k)];
            if (const SmplEntry* room = uid != 0 ? index.findSample(layers, uid, k + 1) : nullptr) {
                linked[sampleIndexOf(model, room)] = 1;
            }
        }
    }

    std::vector<size_t> rewrite;  // direct samples to write, in order of first use
    std::vector<uint8_t> noted(model.samples.size(), 0);
    for (size_t i = 0; i < model.samples.size(); ++i) {
        SmplEntry& room = model.samples[i];
        const int32_t slot = layerSlotOf(layers, room);
        // Skips anything that is not a room sample, and room samples already held by some triple.
        if (slot < 1 || slot > 3 || linked[i] != 0) continue;

        const SmplEntry* direct = findUniqueDirectMatch(index, room);
        const bool changed = isOtherLayer(room, slot);
        // An unchanged room sample only joins a direct sample that is itself
        // new on Direct.
        if (!changed && (direct == nullptr || !isOtherLayer(*direct, 0))) continue;
        if (direct == nullptr) {
            unlinked.push_back(fmt::nameOrRoomSample(room.name));
            continue;
        }
        // operator[] gives an all-zero triple to a Direct sample that had none, so its first room
        // link starts a fresh triple.
        std::array<uint64_t, 3>& triple = triples[direct->uid];
        uint64_t& place = triple[static_cast<size_t>(slot - 1)];
        // A place holding a live room sample on this slot is never overwritten; only a room sample
        // that itself changed reports this as unlinked.
        if (liveOnSlot(place, slot)) {
            if (changed) unlinked.push_back(fmt::nameOrRoomSample(room.name));
            continue;
        }
        // Both directions are set together: the triple names the room sample and the room sample
        // names its direct.
        place = room.uid;
        room.room_owner_uid = direct->uid;
        linked[i] = 1;
        const size_t directIndex = sampleIndexOf(model, direct);
        // noted keeps each Direct sample once in rewrite, however many room samples it gains.
        if (noted[directIndex] == 0) {
            noted[directIndex] = 1;
            rewrite.push_back(directIndex);
        }
    }

    // Only Direct samples that gained a link have their triple rewritten; the others keep their
    // stored extension untouched.
    for (size_t directIndex : rewrite) {
        SmplEntry& direct = model.samples[directIndex];
        direct.setRoomLink(triples[direct.uid]);
    }
    return unlinked;
}

std::vector<std::string> linkPluginRoomSamples(Zem6Model& model, const Zem6Model& source) {
    // Slots come from the composed model's own layers, while the changed test compares each sample
    // with its layer slot in source.
    const LayerSlotMap layers = buildLayerSlotMap(model);
    const SourceLayerSlots sourceSlots(source);
    return linkRoomSamples(model, layers,
                           [&sourceSlots](const SmplEntry& sample, int slot) { return sourceSlots.isOtherLayer(sample, slot); });
}

namespace {

constexpr std::string_view kHandPlacedOpening = "Manually placed room sample ";

std::string handPlacedNote(const SmplEntry& row) {
    // The note starts with kHandPlacedOpening, which is what isPlacementNote tests for.
    return std::string(kHandPlacedOpening) + fmt::nameOrRoomSample(row.name) +
           " must share its direct sample's dynamic group before saving.";
}

} // namespace

// True only for a note starting with that exact opening; substr clamps, so a shorter note simply
// fails.
bool isPlacementNote(std::string_view note) { return note.substr(0, kHandPlacedOpening.size()) == kHandPlacedOpening; }

std::vector<RoomGroupMove> linkForPlayback(Zem6Model& model, const std::function<bool(uint64_t uid)>& handPlaced,
                                           std::vector<std::string>& notes) {
    const LayerSlotMap layers = buildLayerSlotMap(model);
    const RoomLinkIndex index = buildDirectSampleIndex(model, layers);
    std::map<uint64_t, std::array<uint64_t, 3>> links;    // direct uid -> its Room A, B, C uids
    std::map<uint64_t, std::vector<uint64_t>> directsOf;  // room uid -> its directs
    // Records one link in both maps; a later link on the same direct and slot replaces the room
    // uid in links, and directsOf lists each direct once per room.
    auto link = [&](uint64_t direct, int slot, uint64_t room) {
        links[direct][static_cast<size_t>(slot - 1)] = room;
        auto& list = directsOf[room];
        if (std::find(list.begin(), list.end(), direct) == list.end()) list.push_back(direct);
    };

    // First pass keeps each Direct sample's stored links whose room uid is live on the matching
    // slot.
    for (const SmplEntry& row : model.samples) {
        if (layerSlotOf(layers, row) != 0) continue;
        const auto triple = fmt::readExtUintTriple(row);
        if (!triple) continue;
        for (int k = 1; k <= 3; ++k) {
            const uint64_t room = (*triple)[static_cast<size_t>(k - 1)];
            if (room != 0 && index.findSample(layers, room, k) != nullptr) link(row.uid, k, room);
        }
    }
    // Second pass adds links named by room samples, when the owner is a live Direct sample and
    // that slot of the owner is free or already holds this room sample.
    for (const SmplEntry& row : model.samples) {
        const int slot = layerSlotOf(layers, row);
        if (slot < 1 || slot > 3 || !row.room_owner_uid) continue;
        const uint64_t direct = *row.room_owner_uid;
        if (index.findSample(layers, direct, 0) == nullptr) continue;
        const uint64_t taken = links[direct][static_cast<size_t>(slot - 1)];
        if (taken == 0 || taken == row.uid) link(direct, slot, row.uid);
    }
    // The stored link extension is dropped from every sample; the rebuilt links are written back
    // at the end, to Direct samples only.
    for (SmplEntry& row : model.samples) row.removeExtension(kRoomLinksExtKey);

    auto bandOf = [&](uint64_t uid) -> std::optional<uint64_t> {
        const auto found = index.byUid.find(uid);
        return found == index.byUid.end() ? std::nullopt : found->second->band;
    };
    auto locked = [&](uint64_t uid) { return handPlaced && handPlaced(uid); };
    std::vector<RoomGroupMove> moves;
    for (SmplEntry& row : model.samples) {
        const int slot = layerSlotOf(layers, row);
        if (slot < 1 || slot > 3) continue;
        // A room sample with no link yet is matched by name; it stays unlinked, with a note, when
        // there is no unique match, that match's slot is taken, or it was placed by hand in
        // another group than the match.
        if (directsOf.find(row.uid) == directsOf.end()) {
            row.room_owner_uid.reset();
            const SmplEntry* direct = findUniqueDirectMatch(index, row);
            if (direct == nullptr || links[direct->uid][static_cast<size_t>(slot - 1)] != 0) {
                notes.push_back("No unique direct match for " + fmt::nameOrRoomSample(row.name));
                continue;
            }
            if (locked(row.uid) && row.band && direct->band && *row.band != *direct->band) {
                notes.push_back(handPlacedNote(row));
                continue;
            }
            link(direct->uid, slot, row.uid);
        }
        // From here the room sample has at least one direct, so directs.front() exists.
        const std::vector<uint64_t>& directs = directsOf[row.uid];
        const std::optional<uint64_t> first = bandOf(directs.front());
        // The room sample moves only when all its directs share one group; directs spread over
        // groups leave it where it is.
        const bool agree = std::all_of(directs.begin(), directs.end(), [&](uint64_t d) { return bandOf(d) == first; });
        if (agree && row.band != first) {
            if (locked(row.uid)) {
                notes.push_back(handPlacedNote(row));
            } else {
                row.band = first;
                moves.push_back(RoomGroupMove{row.uid, directs.front()});
            }
        }
        // The owner is kept when it is one of the directs, and otherwise set to the first one.
        if (!row.room_owner_uid ||
            std::find(directs.begin(), directs.end(), *row.room_owner_uid) == directs.end()) {
            row.room_owner_uid = directs.front();
        }
    }
    // Written last, so each Direct sample receives its complete triple.
    for (SmplEntry& row : model.samples) {
        const auto found = links.find(row.uid);
        if (found != links.end() && layerSlotOf(layers, row) == 0) row.setRoomLink(found->second);
    }
    return moves;
}

} // namespace vt6::ui::zemedit::logic
