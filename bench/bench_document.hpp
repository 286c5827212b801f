#pragma once
// The benches' large document: 5,000 samples over 8 room channels (Direct,
// Room A to C, further direct channels), 4 articulations and 8 dynamic
// groups, each sample in the group its level belongs to, indexed.

#include <memory>
#include <string>

#include "editor/logic/edit_document.hpp"
#include "format/hit_level.hpp"

namespace bench_document {

using vt6::fmt::HitLevel;
using namespace vt6::ui::zemedit::logic;

constexpr int kSamples = 5000;
constexpr int kLayers = 8;
constexpr int kArticulations = 4;
constexpr int kBands = 8;
constexpr int kDeletedBand = 3;  // holds 600 samples

inline HitLevel level(double db) {
    HitLevel h;
    h.measured = true;
    h.finite = true;
    h.level_db = db;
    return h;
}

// Layer 0 is Direct, layers 1 to 3 Room A to C, the rest further direct
// channels. Every direct sample of layer 0 names the room samples that
// follow it.
inline std::unique_ptr<EditDocument> buildDocument() {
    auto doc = std::make_unique<EditDocument>();
    for (int i = 0; i < kLayers; ++i) {
        EditDef def;
        def.key = static_cast<uint64_t>(i) + 1;
        def.name = "Channel " + std::to_string(i);
        def.sourceIndex = i;
        def.isRoom = (i >= 1 && i <= 3) ? 1 : 0;
        def.fileSlot = static_cast<uint64_t>(i <= 3 ? i : 6);
        doc->layers.push_back(def);
    }
    for (int i = 0; i < kArticulations; ++i) {
        EditDef def;
        def.key = static_cast<uint64_t>(i) + 1;
        def.name = "Articulation " + std::to_string(i);
        def.sourceIndex = i;
        doc->articulations.push_back(def);
    }
    for (int i = 0; i < kBands; ++i) {
        EditBand band;
        band.id = doc->nextBandId++;
        band.name = "Group " + std::to_string(i);
        band.levelPosition = (i + 0.5) / kBands;
        doc->bandOrder.push_back(band.id);
        doc->bands.push_back(std::move(band));
        if (i > 0) doc->velocitySplits.push_back(127 * i / kBands);
    }
    doc->syncLevelPositions();
    doc->samples.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const int layer = i % kLayers;
        const int hit = i / kLayers;
        EditSample s;
        s.uid = doc->nextUid++;
        s.layerIndex = layer;
        s.articulationIndex = hit % kArticulations;
        s.hitLevel = level(-60.0 + (hit % 97) * 0.5);
        if (layer == 0) {
            for (int r = 0; r < 3; ++r) {
                if (i + r + 1 < kSamples) s.roomLinks[static_cast<size_t>(r)] = s.uid + static_cast<uint64_t>(r) + 1;
            }
        }
        s.recordIndex = static_cast<int32_t>(doc->samples.size());
        doc->samples.push_back(s);
        doc->uidIndex[s.uid] = s.recordIndex;
        const int band = (hit % 97) * kBands / 97;
        doc->placeSample(doc->samples.back(), doc->bandOrder[static_cast<size_t>(band)], doc->nextPositionKey);
        ++doc->liveSampleCount;
    }
    doc->rebuildIndexes();
    return doc;
}

} // namespace bench_document
