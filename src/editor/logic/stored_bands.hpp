#pragma once
// How a stored band list reads into the band grid: the entries in the grid's
// order, one level position per band and the splits shown. Loading a file
// and taking the layout a save just wrote read it alike, so the document
// after a save judges its edits against what a reopen of the file shows.

#include <cstdint>
#include <span>
#include <vector>

#include "format/mtad.hpp"

namespace vt6::ui::zemedit::logic {

struct StoredBandLayout {
    // One entry per distinct id (the later of two equal ids), ascending by id.
    std::vector<const fmt::BandDef*> byId;
    // The same entries softest first, as the grid shows them.
    std::vector<const fmt::BandDef*> atPosition;
    std::vector<double> positions;  // one per entry of atPosition
    std::vector<int32_t> splits;    // atPosition.size() - 1; empty for fewer than two bands
};

// The pointers point into `entries`.
StoredBandLayout readStoredBands(std::span<const fmt::BandDef> entries);

// The entry's level position as a band centre: a value off the 0..1 scale
// reads as absent, so none is stored then (nor for a non-finite one).
void setStoredCentre(fmt::BandDef& entry, double position);

} // namespace vt6::ui::zemedit::logic
