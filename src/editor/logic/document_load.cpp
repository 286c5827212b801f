// Filling a document from its source model, or with the default structure
// of a new library. A malformed model still gives a usable document: missing
// names and tables get defaults, ids that match nothing fall to the first
// definition, out-of-range band numbers are clamped.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>

#include "analysis/drum_type.hpp"
#include "editor/logic/band_layout.hpp"
#include "editor/logic/data_source.hpp"
#include "editor/logic/edit_document.hpp"
#include "editor/logic/stored_bands.hpp"
#include "format/cbor.hpp"
#include "format/fields.hpp"
#include "format/sample_ext.hpp"

namespace vt6::ui::zemedit::logic {

namespace {

// Position of the first definition whose key equals the id; no id, or a key no definition has,
// gives 0. Keys {1, 7, 7} with id 7 give 1. load puts a fallback definition into each empty table
// first, so 0 names an entry.
int32_t firstIndexWithKey(const std::vector<EditDef>& defs, const std::optional<uint64_t>& id) {
    if (!id) return 0;
    for (size_t i = 0; i < defs.size(); ++i) {
        if (defs[i].key == *id) return static_cast<int32_t>(i);
    }
    return 0;
}

EditDef directLayer() {
    EditDef def;
    def.key = 1;
    def.name = "Direct";
    def.sourceIndex = -1;
    def.assignedSlot = 0;
    return def;
}

EditDef centerArticulation() {
    EditDef def;
    def.key = 1;
    def.name = "CENTER";
    def.sourceIndex = -1;
    return def;
}

} // namespace

StoredSampleFacts storedFactsOf(const fmt::SmplEntry& row) {
    StoredSampleFacts facts;
    facts.uid = row.uid;
    facts.sampleRate = row.sample_rate.value_or(44100);
    facts.bits = row.bits.value_or(16);
    facts.channels = row.channels.value_or(1);
    // A row without an RMS shows its peak.
    facts.key13Value = row.rms ? *row.rms : row.peak.value_or(0.0);
    // When readExtUintTriple gives nothing, all three links are 0.
    facts.roomLinks = fmt::readExtUintTriple(row).value_or(std::array<uint64_t, 3>{});
    return facts;
}

void setStoredFacts(EditSample& record, const StoredSampleFacts& facts, bool audio) {
    record.roomLinks = facts.roomLinks;
    // Without audio only the room links change; rate, bits, channels and the level value stay as
    // the record had them.
    if (!audio) return;
    record.sampleRate = facts.sampleRate;
    record.bits = facts.bits;
    record.channels = facts.channels;
    record.key13Value = facts.key13Value;
}

bool EditDocument::load(const ZemEditDataSource& source) {
    // reset runs first, so a second load starts empty, except that band ids keep counting from
    // nextBandId.
    reset();
    const fmt::Zem6Model& model = source.model();
    const fmt::ModelMetadata& meta = model.metadata;

    name = meta.name.value_or(std::string());
    drumType = fmt::parseDrumType(meta.drum_type ? std::string_view(*meta.drum_type) : std::string_view());

    for (size_t i = 0; i < meta.layers.size(); ++i) {
        const fmt::LayerDef& entry = meta.layers[i];
        EditDef def;
        def.key = entry.id;
        def.name = entry.name ? *entry.name : "Layer " + std::to_string(entry.id);
        def.sourceIndex = static_cast<int32_t>(i);
        // Only slots 1 to 3 are room channels; slot 0, slot 4 or no slot gives a plain layer.
        def.isRoom = entry.slot && *entry.slot >= 1 && *entry.slot <= 3 ? 1 : 0;
        def.fileSlot = entry.slot;
        def.fileLevel = entry.level;
        layers.push_back(std::move(def));
    }
    if (layers.empty()) layers.push_back(directLayer());

    for (size_t i = 0; i < meta.articulations.size(); ++i) {
        const fmt::ArticulationDef& entry = meta.articulations[i];
        EditDef def;
        def.key = entry.id;
        def.name = entry.name ? *entry.name : "Art " + std::to_string(entry.id);
        def.sourceIndex = static_cast<int32_t>(i);
        articulations.push_back(std::move(def));
    }
    if (articulations.empty()) articulations.push_back(centerArticulation());

    // The bands as the grid shows them, softest first; rows still name their
    // band by id.
    const StoredBandLayout stored = readStoredBands(meta.dynamics);
    const std::vector<const fmt::BandDef*>& byIdOrder = stored.byId;
    const std::vector<const fmt::BandDef*>& atPosition = stored.atPosition;
    const size_t n = atPosition.size();
    std::unordered_map<uint64_t, size_t> positionOfId;
    // Maps a file band id to its display position; a repeated id keeps its first position, since
    // emplace does not overwrite.
    for (size_t i = 0; i < n; ++i) positionOfId.emplace(atPosition[i]->id, i);
    for (size_t i = 0; i < n; ++i) {
        const fmt::BandDef& entry = *atPosition[i];
        EditBand band;
        // The editor's band ids are fresh, not the file's. The file's id stays in sourceEntry, and
        // rows reach their band through positionOfId and bandOrder.
        band.id = nextBandId++;
        band.sourceEntry = entry;
        band.generatedName = entry.name ? 0 : 1;
        band.name = entry.name ? *entry.name : "Band " + std::to_string(i + 1);
        band.levelPosition = stored.positions[i];
        bandOrder.push_back(band.id);
        bands.push_back(std::move(band));
        loadedEntries.push_back(entry);
    }
    // A file without bands gets one band "Full" in the middle of the scale, and its splits come
    // from that position, not from the file.
    if (n == 0) {
        EditBand band;
        band.id = nextBandId++;
        band.name = "Full";
        band.levelPosition = 0.5;
        bandOrder.push_back(band.id);
        bands.push_back(std::move(band));
    }
    syncLevelPositions();
    velocitySplits = n == 0 ? levelPositionsToVelocitySplits(levelPositions) : stored.splits;

    // These copies make layoutAsLoaded true until a band or split changes.
    loadedBandOrder = bandOrder;
    loadedSplits = velocitySplits;
    loadedPositions = levelPositions;

    samples.reserve(model.samples.size());
    uidIndex.reserve(model.samples.size());
    const uint64_t bandTotal = bands.size();
    for (size_t r = 0; r < model.samples.size(); ++r) {
        const fmt::SmplEntry& row = model.samples[r];
        EditSample record;
        record.uid = row.uid;
        record.name = row.name.value_or(std::string());
        record.layerIndex = firstIndexWithKey(layers, row.layer);
        record.articulationIndex = firstIndexWithKey(articulations, row.articulation);
        record.hitLevel = fmt::readHitLevelExt(row);
        if (row.plain_hash) {
            record.plainHash = *row.plain_hash;
            record.plainHashPresent = 1;
        }
        record.sortLock = fmt::readSortLockExt(row) ? 1 : 0;
        // Loaded samples start anchored; markSaved anchors the rest.
        record.anchored = 1;
        record.key14Value = row.opaque_float_14.value_or(0.0);
        record.key15Value = row.opaque_float_15.value_or(0.0);
        record.muted = row.muted.value_or(false) ? 1 : 0;
        record.soloed = row.soloed.value_or(false) ? 1 : 0;
        setStoredFacts(record, storedFactsOf(row));
        record.frames = row.frames.value_or(0);
        record.regionStart = row.playback_start.value_or(0);
        // A missing playback end falls to the frame count, so the region spans the whole sample.
        record.regionEnd = row.playback_end.value_or(record.frames);
        record.regionEdited = 0;
        record.recordIndex = static_cast<int32_t>(r);
        // The band whose id the row names; a number that names none is
        // clamped as a position, as the stored 64-bit value (narrowing first
        // would turn 2^32 + 1 into band 1).
        // The clamp counts in id order, as the file numbered its bands.
        const uint64_t named = row.band.value_or(1);
        auto byName = positionOfId.find(named);
        if (byName == positionOfId.end() && n > 0) {
            // Clamped to 1..n and read in id order. With band ids 10, 20 and 30, a row naming 2
            // lands in band 20, one naming 99 in band 30 and one naming 0 in band 10. A row
            // without a band names 1, which is tried as an id first.
            const size_t rank = static_cast<size_t>(std::clamp<uint64_t>(named, 1, bandTotal) - 1);
            byName = positionOfId.find(byIdOrder[rank]->id);
        }
        // With no bands in the file the lookup fails and the row goes to position 0, the "Full"
        // band.
        const int32_t bandId = bandOrder[byName != positionOfId.end() ? byName->second : 0];

        maxUid = std::max(maxUid, record.uid);
        samples.push_back(std::move(record));
        EditSample& stored = samples.back();
        // A repeated uid keeps its row (record and row indices stay aligned)
        // but only its first row is live: one uid, one sample.
        if (!uidIndex.emplace(stored.uid, static_cast<int32_t>(r)).second) continue;
        // placeSample lifts nextPositionKey past the key it is given, so placed rows get keys 1,
        // 2, 3 in row order.
        placeSample(stored, bandId, nextPositionKey);
        ++liveSampleCount;
    }
    // One past the highest uid, unless the file's next uid is higher: uids up to 9 with next_uid 5
    // give 10. A highest uid of 2^64 - 1 is not stepped past, so the sum cannot wrap to 0; nextUid
    // becomes 2^64 - 1 and uidsExhausted reports true.
    nextUid = std::max(meta.next_uid, maxUid == std::numeric_limits<uint64_t>::max() ? maxUid : maxUid + 1);

    ++layoutRevision;
    ++changeCounter;
    ++generation;
    ++structureRevision;
    // The saved counter equals the change counter, so the loaded document is not dirty.
    savedChangeCounter = changeCounter;
    return true;
}

void EditDocument::initDefault() {
    reset();
    name = "Untitled";
    layers.push_back(directLayer());
    articulations.push_back(centerArticulation());
    for (const char* bandName : {"Ghost", "Soft", "Medium", "Hard"}) {
        EditBand band;
        band.id = nextBandId++;
        band.name = bandName;
        // Each position is overwritten below from the layout of the default splits.
        band.levelPosition = 0.0;
        bandOrder.push_back(band.id);
        bands.push_back(std::move(band));
    }
    syncLevelPositions();
    velocitySplits = {34, 68, 100};
    nextUid = 1;
    ++layoutRevision;
    ++changeCounter;
    ++generation;
    ++structureRevision;
    savedChangeCounter = changeCounter;

    // Positions for four bands come from splits 34, 68 and 100. The layout's splits replace the
    // defaults only when it returns some, and syncLevelPositions runs again so that levelPositions
    // follows the new positions.
    const BandLayout layout = splitsToLevelPositions(velocitySplits);
    for (size_t i = 0; i < bands.size() && i < layout.positions.size(); ++i) bands[i].levelPosition = layout.positions[i];
    if (!layout.splits.empty()) velocitySplits = layout.splits;
    syncLevelPositions();
}

} // namespace vt6::ui::zemedit::logic
