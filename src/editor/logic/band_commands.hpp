#pragma once
// Undo commands that change the dynamic groups (bands): their splits and
// level positions, names and number, and the drum type. Every command that
// changes the layout carries both forms, before and after, so they always
// agree.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/logic/edit_document.hpp"
#include "editor/logic/history.hpp"
#include "editor/logic/sample_commands.hpp"

namespace vt6::ui::zemedit::logic {

// The title a group shows at `index`: its name, or "Dynamic N" (the name a
// new zem gives its groups) for one without a name or with only the name
// "Band N" made up for its place on loading (`generatedName`). A name the
// user typed or the file stored shows as it is, wherever the group goes.
std::string bandTitle(const std::string& name, uint8_t generatedName, size_t index);
std::string bandTitle(const EditBand& band, size_t index);

// True when the group's title comes from its place rather than its name.
bool titleFollowsPlace(const std::string& name, uint8_t generatedName, size_t index);

// A group given the title it showed as its name, so that it keeps showing it
// after groups below it went; what it was called before, for the revert.
struct BandRetitle {
    int32_t bandId = 0;
    std::string fromName;
    uint8_t fromGenerated = 0;
};

// Each band's title by band id, as the grid shows it now.
std::vector<std::pair<int32_t, std::string>> shownBandTitles(const EditDocument& doc);

// Every band whose title differs from the one it showed in `before` takes
// that title as its name; the changes are recorded in `retitled`.
void keepShownTitles(EditDocument& doc, const std::vector<std::pair<int32_t, std::string>>& before,
                     std::vector<BandRetitle>& retitled);
void restoreTitles(EditDocument& doc, const std::vector<BandRetitle>& retitled);
uint64_t retitleCost(const std::vector<BandRetitle>& retitled);

// The level positions for bands `order` at `splits`: those of the file on
// disk when the bands and splits are the file's again (a drag taken back, a
// group added and deleted again), so that its stored levels stay; else
// `computed`.
std::vector<double> positionsFor(const EditDocument& doc, const std::vector<int32_t>& order,
                                 const std::vector<int32_t>& splits, std::vector<double> computed);

struct SetBoundsCmd final : ZemCmd {
    std::vector<int32_t> fromSplits;
    std::vector<int32_t> toSplits;
    std::vector<double> fromPositions;
    std::vector<double> toPositions;

    bool apply(EditDocument& doc) override;
    bool revert(EditDocument& doc) override;
    uint64_t cost() const override {
        return 104 + 4 * (fromSplits.size() + toSplits.size()) + 8 * (fromPositions.size() + toPositions.size());
    }
    const char* name() const override { return "Move dynamics boundary"; }
};

struct RenameBandCmd final : ZemCmd {
    int32_t bandId = 0;
    std::string fromName;
    std::string toName;
    uint8_t fromGenerated = 0;  // the band's generatedName before the rename

    bool apply(EditDocument& doc) override { return write(doc, toName, 0); }
    bool revert(EditDocument& doc) override { return write(doc, fromName, fromGenerated); }
    uint64_t cost() const override { return 80 + fromName.size() + toName.size(); }
    const char* name() const override { return "Rename dynamic"; }

private:
    bool write(EditDocument& doc, const std::string& value, uint8_t generated) const;
};

struct SetDrumTypeCmd final : ZemCmd {
    uint8_t fromType = 5;
    uint8_t toType = 5;

    bool apply(EditDocument& doc) override;
    bool revert(EditDocument& doc) override;
    uint64_t cost() const override { return 16; }
    const char* name() const override { return "Set drum type"; }
};

struct AddBandCmd final : ZemCmd {
    int32_t index = 0;  // of the new band in bands and bandOrder
    int32_t bandId = 0;
    std::string bandName = "New";
    std::vector<int32_t> fromSplits;
    std::vector<int32_t> toSplits;
    std::vector<double> fromPositions;
    std::vector<double> toPositions;

    bool apply(EditDocument& doc) override;
    bool revert(EditDocument& doc) override;
    uint64_t cost() const override {
        return 144 + bandName.size() + 4 * (fromSplits.size() + toSplits.size()) +
               8 * (fromPositions.size() + toPositions.size());
    }
    const char* name() const override { return "Add dynamic"; }
};

struct DeleteBandCmd final : ZemCmd {
    int32_t index = 0;  // of the deleted band
    int32_t bandId = 0;
    int32_t targetBandId = 0;  // receives the samples
    std::string bandName;
    double levelPosition = 0.0;
    std::optional<fmt::BandDef> sourceEntry;
    uint8_t generatedName = 0;
    MoveSamplesCmd embeddedMove{{}};
    // Groups above the deleted one whose title came from their place take
    // that title as their name, so that they keep showing it; a prune that
    // deletes several groups does that once for all of them instead.
    uint8_t keepTitles = 1;
    std::vector<BandRetitle> retitled;
    std::vector<int32_t> fromSplits;
    std::vector<int32_t> toSplits;
    std::vector<double> fromPositions;
    std::vector<double> toPositions;

    bool apply(EditDocument& doc) override;
    bool revert(EditDocument& doc) override;
    uint64_t cost() const override {
        return 304 + bandName.size() + embeddedMove.cost() + 4 * (fromSplits.size() + toSplits.size()) +
               8 * (fromPositions.size() + toPositions.size()) + retitleCost(retitled);
    }
    const char* name() const override { return "Delete dynamic"; }
};

std::unique_ptr<AddBandCmd> makeAddBandCmd();
std::unique_ptr<DeleteBandCmd> makeDeleteBandCmd();

} // namespace vt6::ui::zemedit::logic
