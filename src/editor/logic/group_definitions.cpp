/*
 * Checks a model's group definitions against the ids its sample rows use, then builds a cleaned
 * copy. Rows are first counted per band, articulation and layer id. checkDefinitions then rejects
 * the model unless each list has unique nonzero ids that cover every used id. dropUnused removes
 * definitions that no row uses, and numberInIdOrder renumbers the remaining bands so that rows and
 * summary histograms can be rewritten with the new ids.
 */
#include "editor/logic/group_definitions.hpp"

#include <algorithm>
#include <unordered_set>

namespace vt6::ui::zemedit::logic {

using fmt::Zem6Model;

namespace {

using Counts = std::map<uint64_t, uint64_t>;

template <class Def>
bool checkDefinitions(const std::vector<Def>& definitions, const Counts& used) {
    std::unordered_set<uint64_t> seen;
    seen.reserve(definitions.size());
    for (const Def& def : definitions) {
        // A zero id or a repeated id fails at once; after the loop, seen holds every defined id
        // for the coverage test below.
        if (def.id == 0 || !seen.insert(def.id).second) return false;
    }
    return std::all_of(used.begin(), used.end(), [&seen](const auto& use) { return seen.contains(use.first); });
}

template <class Def>
uint64_t firstIdOr1(const std::vector<Def>& definitions) {
    // This is the first listed definition, not the smallest id: for a list with ids {4, 2}, an
    // absent key counts as 4.
    return definitions.empty() ? 1 : definitions.front().id;
}

template <class Def>
uint64_t dropUnused(std::vector<Def>& definitions, const Counts& used) {
    // Returns how many definitions were erased; the kept ones stay in their order.
    return std::erase_if(definitions, [&used](const Def& def) { return !used.contains(def.id); });
}

std::vector<fmt::HistogramEntry> histogram(const Counts& counts) {
    std::vector<fmt::HistogramEntry> out;
    out.reserve(counts.size());
    for (const auto& [id, count] : counts) out.push_back(fmt::HistogramEntry{id, count});
    return out;
}

// Sorts the bands by id and numbers them 1..n; old id -> new.
std::map<uint64_t, uint64_t> numberInIdOrder(std::vector<fmt::BandDef>& bands) {
    // Example: ids {7, 3, 9} sort to 3, 7, 9 and become 1, 2, 3, so the map holds 3->1, 7->2,
    // 9->3.
    std::sort(bands.begin(), bands.end(), [](const fmt::BandDef& a, const fmt::BandDef& b) { return a.id < b.id; });
    std::map<uint64_t, uint64_t> renumbered;
    uint64_t next = 1;
    for (fmt::BandDef& band : bands) {
        renumbered[band.id] = next;
        band.id = next++;
    }
    return renumbered;
}

} // namespace

std::vector<fmt::BandDef> indexedBandList(const Zem6Model& model) {
    Counts bands;
    // No check is made here, so the result matches what indexGroupDefinitions writes only for
    // models it accepts.
    for (const fmt::SmplEntry& row : model.samples) ++bands[row.band.value_or(1)];
    std::vector<fmt::BandDef> list = model.metadata.dynamics;
    dropUnused(list, bands);
    numberInIdOrder(list);
    return list;
}

bool checkGroupDefinitions(const std::vector<fmt::BandDef>& definitions, const Counts& used) {
    return checkDefinitions(definitions, used);
}
bool checkGroupDefinitions(const std::vector<fmt::ArticulationDef>& definitions, const Counts& used) {
    return checkDefinitions(definitions, used);
}
bool checkGroupDefinitions(const std::vector<fmt::LayerDef>& definitions, const Counts& used) {
    return checkDefinitions(definitions, used);
}

fmt::Result<IndexedModel> indexGroupDefinitions(const Zem6Model& model) {
    const fmt::ModelMetadata& md = model.metadata;
    const uint64_t defaultArticulation = firstIdOr1(md.articulations);
    const uint64_t defaultLayer = firstIdOr1(md.layers);
    Counts bands;
    Counts articulations;
    Counts layers;
    for (const fmt::SmplEntry& row : model.samples) {
        ++bands[row.band.value_or(1)];
        ++articulations[row.articulation.value_or(defaultArticulation)];
        ++layers[row.layer.value_or(defaultLayer)];
    }
    if (!checkGroupDefinitions(md.dynamics, bands) || !checkGroupDefinitions(md.articulations, articulations) ||
        !checkGroupDefinitions(md.layers, layers)) {
        return fmt::fail(fmt::ErrorCode::ModelInvalid, kGroupDefinitionMismatch);
    }

    // The copy is the one changed; the counts stay keyed by original ids, which articulations and
    // layers keep.
    IndexedModel out{model, {}, 0, 0, 0};
    fmt::ModelMetadata& copy = out.model.metadata;
    out.removedBands = dropUnused(copy.dynamics, bands);
    out.removedArticulations = dropUnused(copy.articulations, articulations);
    out.removedLayers = dropUnused(copy.layers, layers);

    out.bandIdMap = numberInIdOrder(copy.dynamics);

    // Every used band id has a definition (checked above), so the map holds it.
    Counts renumbered;
    for (fmt::SmplEntry& row : out.model.samples) {
        const uint64_t moved = out.bandIdMap.at(row.band.value_or(1));
        // An absent band counts as 1. Ids are nonzero, so a used band 1 is the smallest kept id
        // and maps to 1, which leaves absent keys absent.
        if (row.band || moved != 1) row.band = moved;
        ++renumbered[moved];
    }

    // Histograms are rewritten only when the model has a summary; band counts use the new ids.
    if (out.model.summary.present) {
        out.model.summary.band_histogram = histogram(renumbered);
        out.model.summary.articulation_histogram = histogram(articulations);
        out.model.summary.layer_histogram = histogram(layers);
    }
    return out;
}

} // namespace vt6::ui::zemedit::logic
