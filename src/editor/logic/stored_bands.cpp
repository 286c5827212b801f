#include "editor/logic/stored_bands.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "editor/logic/band_layout.hpp"
#include "format/cbor.hpp"
#include "format/fields.hpp"
#include "format/sample_ext.hpp"

namespace vt6::ui::zemedit::logic {

namespace {

// True when the band's first key-5 value is one finite float off the 0..1
// scale. Exact layouts put centres there (two bands split at 60 sit at
// -0.027 and 0.972); the shared centre reader counts them as absent.
bool centreOffScale(const fmt::BandDef& band) {
    const fmt::ExtensionPair* pair = fmt::findExtension(band.extensions, fmt::kBandCenterExtKey);
    if (pair == nullptr) return false;
    fmt::CborReader reader(pair->bytes);
    const fmt::Result<double> centre = reader.readFloat();
    if (!centre.ok() || !reader.finish().ok()) return false;
    return std::isfinite(*centre) && (*centre < 0.0 || *centre > 1.0);
}

// The entries (given in id order) in the velocity order of their stored
// ranges: by their edges when every entry has one and they lie the right way round,
// else by their centres when every entry has a finite one, else as given.
// Equal ranges keep id order.
std::vector<const fmt::BandDef*> inVelocityOrder(std::vector<const fmt::BandDef*> entries) {
    auto rawCentre = [](const fmt::BandDef& band) -> std::optional<double> {
        const fmt::ExtensionPair* pair = fmt::findExtension(band.extensions, fmt::kBandCenterExtKey);
        if (pair == nullptr) return std::nullopt;
        fmt::CborReader reader(pair->bytes);
        const fmt::Result<double> centre = reader.readFloat();
        if (!centre.ok() || !reader.finish().ok() || !std::isfinite(*centre)) return std::nullopt;
        return *centre;
    };
    // An absent edge means the end of the scale (0 below, 1 above), as the
    // plug-in reads it; an entry without either edge says nothing.
    auto low = [](const fmt::BandDef* e) { return e->low.value_or(0.0); };
    auto high = [](const fmt::BandDef* e) { return e->high.value_or(1.0); };
    const bool byEdges = std::all_of(entries.begin(), entries.end(), [&](const fmt::BandDef* e) {
        return (e->low || e->high) && low(e) <= high(e);  // false for NaN too
    });
    if (byEdges) {
        std::stable_sort(entries.begin(), entries.end(), [&](const fmt::BandDef* a, const fmt::BandDef* b) {
            return low(a) != low(b) ? low(a) < low(b) : high(a) < high(b);
        });
        return entries;
    }
    std::vector<std::pair<double, const fmt::BandDef*>> keyed;
    keyed.reserve(entries.size());
    for (const fmt::BandDef* e : entries) {
        const std::optional<double> centre = rawCentre(*e);
        if (!centre) return entries;
        keyed.emplace_back(*centre, e);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].second;
    return entries;
}

// The splits the stored edges play by, when every position has an entry and
// each inner edge is one finite value stored alike on both sides, on the
// 1..126 steps of the velocity scale and rising. Legacy files bound their
// outer bands with infinities; only inner edges are read.
std::optional<std::vector<int32_t>> splitsFromEdges(std::span<const fmt::BandDef* const> atPosition) {
    std::vector<int32_t> splits;
    for (size_t i = 0; i + 1 < atPosition.size(); ++i) {
        const fmt::BandDef* below = atPosition[i];
        const fmt::BandDef* above = atPosition[i + 1];
        if (below == nullptr || above == nullptr || !below->high || !above->low) return std::nullopt;
        const double edge = *below->high;
        if (!std::isfinite(edge) || edge != *above->low) return std::nullopt;
        const double step = std::round(edge * 127.0);
        if (!(step >= 1.0 && step <= 126.0)) return std::nullopt;
        const auto split = static_cast<int32_t>(step);
        if (!splits.empty() && split <= splits.back()) return std::nullopt;
        splits.push_back(split);
    }
    return splits;
}

} // namespace

StoredBandLayout readStoredBands(std::span<const fmt::BandDef> entries) {
    StoredBandLayout out;
    // One band per distinct id; the later of two equal ids wins. The grid
    // shows them softest first, in the velocity order of their stored
    // ranges: a converted legacy kit numbers its dynamics loudest first.
    std::map<uint64_t, const fmt::BandDef*> byId;
    for (const fmt::BandDef& entry : entries) byId[entry.id] = &entry;
    const size_t n = byId.size();
    out.byId.reserve(n);
    for (const auto& [id, entry] : byId) out.byId.push_back(entry);
    out.atPosition = inVelocityOrder(out.byId);
    out.positions.reserve(n);
    // Edges of -inf and +inf would give a NaN midpoint: only a finite
    // centre within the scale counts, else the even share.
    for (size_t i = 0; i < n; ++i) out.positions.push_back(fmt::bandCenterOrFallback(*out.atPosition[i], i, n));
    out.splits = levelPositionsToVelocitySplits(out.positions);
    // The stored edges are what the file plays by: when they give splits,
    // those are the splits shown, whatever the centres say. Other tools omit
    // centres (the edges' midpoints seldom give the edges back), a layout no
    // positions reproduce keeps its centres inside its bands, and a centre
    // off the scale reads as absent (its positions come back from the
    // conversion). Positions that give the edges' splits stay as loaded.
    if (n >= 2) {
        if (const std::optional<std::vector<int32_t>> splits = splitsFromEdges(out.atPosition)) {
            if (*splits != out.splits || std::any_of(out.atPosition.begin(), out.atPosition.end(),
                                                      [](const fmt::BandDef* e) { return centreOffScale(*e); })) {
                const BandLayout layout = layoutKeepingSplits(*splits);
                for (size_t i = 0; i < n && i < layout.positions.size(); ++i) out.positions[i] = layout.positions[i];
                out.splits = *splits;
            }
        }
    }
    return out;
}

void setStoredCentre(fmt::BandDef& entry, double position) {
    fmt::removeBandCenterExt(entry.extensions);
    if (!std::isfinite(position) || position < 0.0 || position > 1.0) return;
    entry.extensions.push_back(fmt::makeCborFloatValue(position));
    fmt::sortExtensions(entry.extensions);
}

} // namespace vt6::ui::zemedit::logic
