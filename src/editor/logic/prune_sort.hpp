#pragma once
// The two document-wide edits: removing empty groups after a save, and
// moving samples into their automatic groups.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "editor/logic/band_commands.hpp"
#include "editor/logic/history.hpp"

namespace vt6::ui::zemedit::logic {

struct EditBand;
struct EditDef;

// Which empty groups a prune may delete; an unset test lets every one go.
struct PruneScope {
    std::function<bool(const EditBand&)> band;
    std::function<bool(bool ofLayers, const EditDef&)> def;
};

// Decides what to delete at its first apply, against the document at that
// moment, and from then on replays exactly those parts.
struct PruneEmptyGroupsCmd final : ZemCmd {
    std::vector<ZemCmdPtr> parts;  // band and definition deletions, in first-apply order
    // The groups left keep the titles they showed before the prune, judged
    // once over all its deletions: one at a time, a group passing a place
    // whose made-up title its name reads like would take that title.
    std::vector<BandRetitle> retitled;
    uint8_t built = 0;
    PruneScope scope;  // read by the first apply only

    bool apply(EditDocument& doc) override;
    bool revert(EditDocument& doc) override;
    uint64_t cost() const override;
    const char* name() const override { return "Remove empty groups"; }
};

// Executes one prune limited to `scope` when it would delete something;
// false, and nothing executed, otherwise.
bool pruneEmptyGroupsWithin(EditDocument& doc, PruneScope scope);

} // namespace vt6::ui::zemedit::logic
