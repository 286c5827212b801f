/*
 * Applies and reverts the undo commands for dynamic groups (bands), and builds those commands in
 * the EditDocument methods that edit bands. Each method checks its input, records the state before
 * and after (splits, level positions, names, moved samples) in a command and hands it to execute.
 * apply and revert mostly write the recorded values back. doc.bands and doc.bandOrder are parallel
 * lists, changed together at the same index, and band ids rather than indexes find a band again.
 * Structural changes raise four document counters while other edits raise only changeCounter, and
 * the title helpers keep shown titles when lower groups are deleted.
 */
#include "editor/logic/band_commands.hpp"

#include <algorithm>

#include "editor/logic/band_layout.hpp"

namespace vt6::ui::zemedit::logic {

namespace {

// Gives the id's index in bandOrder, or -1. Commands find a band this way because its index may
// have changed since they were recorded.
int32_t positionInOrder(const EditDocument& doc, int32_t bandId) {
    const auto found = std::find(doc.bandOrder.begin(), doc.bandOrder.end(), bandId);
    return found == doc.bandOrder.end() ? -1 : static_cast<int32_t>(found - doc.bandOrder.begin());
}

// Bands or definitions were added or removed: columns, placement and the
// hit analysis all start over.
void raiseLayoutCounters(EditDocument& doc) {
    ++doc.layoutRevision;
    ++doc.changeCounter;
    ++doc.generation;
    ++doc.structureRevision;
}

void insertBand(EditDocument& doc, size_t index, EditBand band) {
    // A recorded index past the end appends. bandOrder is written first, while band.id can still
    // be read before the move.
    index = std::min(index, doc.bands.size());
    doc.bandOrder.insert(doc.bandOrder.begin() + static_cast<std::ptrdiff_t>(index), band.id);
    doc.bands.insert(doc.bands.begin() + static_cast<std::ptrdiff_t>(index), std::move(band));
}

void eraseBand(EditDocument& doc, size_t index) {
    // Has no bounds check: callers pass an index from positionInOrder, which is also valid for
    // bands as long as the two lists stay parallel.
    doc.bandOrder.erase(doc.bandOrder.begin() + static_cast<std::ptrdiff_t>(index));
    doc.bands.erase(doc.bands.begin() + static_cast<std::ptrdiff_t>(index));
}

// The positions of a new split list. The splits stay as proposed, also
// where no positions reproduce them by the midpoint rule: a split the user
// did not touch never moves.
void fillLayout(const std::vector<int32_t>& splits, std::vector<double>& positions) {
    positions = layoutKeepingSplits(splits).positions;
}

std::vector<int32_t> orderWithout(const std::vector<int32_t>& order, int32_t bandId) {
    std::vector<int32_t> out = order;
    // Removes every occurrence of the id.
    std::erase(out, bandId);
    return out;
}

} // namespace

bool SetBoundsCmd::apply(EditDocument& doc) {
    // The command carries both splits and positions, so undo restores the exact positions rather
    // than recomputing them.
    doc.setBandLayout(toSplits, toPositions);
    ++doc.changeCounter;
    return true;
}

bool SetBoundsCmd::revert(EditDocument& doc) {
    doc.setBandLayout(fromSplits, fromPositions);
    ++doc.changeCounter;
    return true;
}

bool RenameBandCmd::write(EditDocument& doc, const std::string& value, uint8_t generated) const {
    // The band is found by id, so a rename still lands after the band changed place; returns false
    // when the band is gone.
    EditBand* band = doc.bandById(bandId);
    if (band == nullptr) return false;
    band->name = value;
    // apply passes 0 because a typed name is the user's own; revert restores the old flag.
    band->generatedName = generated;
    doc.touchBand(bandId);
    ++doc.changeCounter;
    doc.bandsEdited = 1;
    return true;
}

bool SetDrumTypeCmd::apply(EditDocument& doc) {
    doc.drumType = toType;
    ++doc.changeCounter;
    return true;
}

bool SetDrumTypeCmd::revert(EditDocument& doc) {
    doc.drumType = fromType;
    ++doc.changeCounter;
    return true;
}

bool AddBandCmd::apply(EditDocument& doc) {
    EditBand band;
    band.id = bandId;
    band.name = bandName;
    band.levelPosition = 0.0;
    // A negative recorded index is clamped to 0.
    insertBand(doc, static_cast<size_t>(std::max(index, 0)), std::move(band));
    doc.setBandLayout(toSplits, toPositions);
    raiseLayoutCounters(doc);
    return true;
}

bool AddBandCmd::revert(EditDocument& doc) {
    const int32_t at = positionInOrder(doc, bandId);
    if (at < 0) return false;
    eraseBand(doc, static_cast<size_t>(at));
    doc.setBandLayout(fromSplits, fromPositions);
    raiseLayoutCounters(doc);
    return true;
}

bool DeleteBandCmd::apply(EditDocument& doc) {
    (void)embeddedMove.apply(doc);
    const int32_t at = positionInOrder(doc, bandId);
    if (at < 0) return false;
    // Cleared so that a redo after an undo records the retitles afresh.
    retitled.clear();
    // Titles are taken before the erase and compared after it. An unnamed band at index 2 shows
    // "Dynamic 3"; once index 0 is deleted it sits at index 1 and would show "Dynamic 2", so it is
    // named "Dynamic 3".
    const std::vector<std::pair<int32_t, std::string>> titles = shownBandTitles(doc);
    eraseBand(doc, static_cast<size_t>(at));
    if (keepTitles != 0) keepShownTitles(doc, titles, retitled);
    doc.setBandLayout(toSplits, toPositions);
    raiseLayoutCounters(doc);
    return true;
}

bool DeleteBandCmd::revert(EditDocument& doc) {
    EditBand band;
    band.id = bandId;
    band.name = bandName;
    band.levelPosition = levelPosition;
    band.sourceEntry = sourceEntry;
    band.generatedName = generatedName;
    // The band comes back before its samples are moved back to it, and the old titles are then
    // restored by id.
    insertBand(doc, static_cast<size_t>(std::max(index, 0)), std::move(band));
    (void)embeddedMove.revert(doc);
    restoreTitles(doc, retitled);
    doc.setBandLayout(fromSplits, fromPositions);
    raiseLayoutCounters(doc);
    return true;
}

std::unique_ptr<AddBandCmd> makeAddBandCmd() { return std::make_unique<AddBandCmd>(); }

std::unique_ptr<DeleteBandCmd> makeDeleteBandCmd() { return std::make_unique<DeleteBandCmd>(); }

std::vector<std::pair<int32_t, std::string>> shownBandTitles(const EditDocument& doc) {
    std::vector<std::pair<int32_t, std::string>> out;
    out.reserve(doc.bands.size());
    for (size_t i = 0; i < doc.bands.size(); ++i) out.emplace_back(doc.bands[i].id, bandTitle(doc.bands[i], i));
    return out;
}

void keepShownTitles(EditDocument& doc, const std::vector<std::pair<int32_t, std::string>>& before,
                     std::vector<BandRetitle>& retitled) {
    for (size_t i = 0; i < doc.bands.size(); ++i) {
        EditBand& band = doc.bands[i];
        const auto then = std::find_if(before.begin(), before.end(), [&](const auto& t) { return t.first == band.id; });
        // A name equal to the title it showed may still show another one here
        // (a made-up "Band 2" above its place): stored as the user's own, it
        // shows as it is.
        if (then == before.end() || bandTitle(band, i) == then->second) continue;
        // The old name and flag are kept for restoreTitles. The new name counts as the user's own,
        // so it no longer follows the band's place.
        retitled.push_back(BandRetitle{band.id, band.name, band.generatedName});
        band.name = then->second;
        band.generatedName = 0;
    }
}

void restoreTitles(EditDocument& doc, const std::vector<BandRetitle>& retitled) {
    for (const BandRetitle& r : retitled) {
        if (EditBand* band = doc.bandById(r.bandId)) {
            band->name = r.fromName;
            band->generatedName = r.fromGenerated;
        }
    }
}

uint64_t retitleCost(const std::vector<BandRetitle>& retitled) {
    uint64_t total = 0;
    // Adds a fixed 48 per entry plus the length of the old name, as part of DeleteBandCmd::cost.
    for (const BandRetitle& r : retitled) total += 48 + r.fromName.size();
    return total;
}

bool titleFollowsPlace(const std::string& name, uint8_t generatedName, size_t index) {
    // A generated "Band 3" at index 2 follows its place; at index 1 it does not and shows as "Band
    // 3".
    return name.empty() || (generatedName != 0 && name == "Band " + std::to_string(index + 1));
}

std::string bandTitle(const std::string& name, uint8_t generatedName, size_t index) {
    return titleFollowsPlace(name, generatedName, index) ? "Dynamic " + std::to_string(index + 1) : name;
}

std::string bandTitle(const EditBand& band, size_t index) { return bandTitle(band.name, band.generatedName, index); }

std::vector<double> positionsFor(const EditDocument& doc, const std::vector<int32_t>& order,
                                 const std::vector<int32_t>& splits, std::vector<double> computed) {
    // Loaded positions are used only when the order, the splits and the count of positions all
    // match.
    if (order == doc.loadedBandOrder && splits == doc.loadedSplits && doc.loadedPositions.size() == order.size())
        return doc.loadedPositions;
    return computed;
}

// --- Edit operations -----------------------------------------------------------

namespace {

bool validSplitsFor(const std::vector<int32_t>& splits, size_t bandCount) {
    // n bands need n - 1 splits, strictly rising within 1 to 126: 3 bands can take {40, 90}. No
    // bands allow no splits.
    if (bandCount == 0 ? !splits.empty() : splits.size() != bandCount - 1) return false;
    for (size_t i = 0; i < splits.size(); ++i) {
        if (splits[i] < 1 || splits[i] > 126) return false;
        if (i > 0 && splits[i] <= splits[i - 1]) return false;
    }
    return true;
}

} // namespace

bool EditDocument::commitBounds() {
    // A negative dragBoundary means no drag is in progress.
    if (dragBoundary < 0) return false;
    std::vector<int32_t> splits = dragSplits;
    // The drag ends here even when its splits are rejected below.
    dragBoundary = -1;
    // Splits that do not fit the bands would index past the positions later.
    if (!validSplitsFor(splits, bands.size())) return false;
    // An unchanged layout records no command.
    if (splits == velocitySplits) return false;
    auto cmd = std::make_unique<SetBoundsCmd>();
    cmd->fromSplits = velocitySplits;
    cmd->fromPositions = levelPositions;
    cmd->toSplits = std::move(splits);
    fillLayout(cmd->toSplits, cmd->toPositions);
    // Dragging back to the file's splits restores the file's stored positions instead of computed
    // ones.
    cmd->toPositions = positionsFor(*this, bandOrder, cmd->toSplits, std::move(cmd->toPositions));
    return execute(std::move(cmd));
}

bool EditDocument::renameBand(int32_t bandIndex, const std::string& newName) {
    if (bandIndex < 0 || static_cast<size_t>(bandIndex) >= bands.size()) return false;
    // Spaces and tabs are trimmed and a leading ASCII lowercase letter is raised, so "  soft "
    // becomes "Soft"; an all-blank name is refused.
    const size_t first = newName.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = newName.find_last_not_of(" \t");
    std::string cleaned = newName.substr(first, last - first + 1);
    if (cleaned[0] >= 'a' && cleaned[0] <= 'z') cleaned[0] = static_cast<char>(cleaned[0] - 'a' + 'A');
    const EditBand& band = bands[static_cast<size_t>(bandIndex)];
    // Compared with the stored name, not the shown title, so typing the shown title of an unnamed
    // band still records a rename.
    if (cleaned == band.name) return false;
    auto cmd = std::make_unique<RenameBandCmd>();
    cmd->bandId = band.id;
    cmd->fromName = band.name;
    cmd->fromGenerated = band.generatedName;
    cmd->toName = std::move(cleaned);
    return execute(std::move(cmd));
}

bool EditDocument::setDrumType(uint8_t code) {
    if (code == drumType) return false;
    auto cmd = std::make_unique<SetDrumTypeCmd>();
    cmd->fromType = drumType;
    cmd->toType = code;
    return execute(std::move(cmd));
}

bool EditDocument::addBand() {
    // The first band needs no split; its one level position is 0.5.
    if (bands.empty()) {
        auto cmd = makeAddBandCmd();
        cmd->index = 0;
        cmd->bandId = nextBandId++;
        cmd->toPositions = {0.5};
        return execute(std::move(cmd));
    }
    // widestBand gives the index of the widest band and its width; a band narrower than 12 is not
    // split.
    const auto [g, width] = widestBand(velocitySplits);
    if (width < 12) return false;
    const size_t gi = static_cast<size_t>(g);
    // lo and hi bound band g, with 0 below the first band and 127 above the last.
    const int32_t lo = gi == 0 ? 0 : velocitySplits[gi - 1];
    const int32_t hi = gi < velocitySplits.size() ? velocitySplits[gi] : 127;
    // (lo + hi) / 2 rounded half away from zero; both are non-negative.
    const int32_t split = (lo + hi + 1) / 2;
    if (split < 0) return false;
    auto cmd = makeAddBandCmd();
    cmd->index = g + 1;
    cmd->bandId = nextBandId++;
    cmd->fromSplits = velocitySplits;
    cmd->fromPositions = levelPositions;
    cmd->toSplits = velocitySplits;
    cmd->toSplits.insert(cmd->toSplits.begin() + static_cast<std::ptrdiff_t>(gi), split);
    fillLayout(cmd->toSplits, cmd->toPositions);
    return execute(std::move(cmd));
}

bool EditDocument::deleteBand(int32_t bandIndex) {
    // A sole band cannot be deleted, since its samples need a band to go to.
    if (bands.size() < 2 || bandIndex < 0 || static_cast<size_t>(bandIndex) >= bands.size()) return false;
    const size_t a = static_cast<size_t>(bandIndex);
    // Samples go to the band below, or to band 1 when band 0 is deleted.
    const size_t receiver = a == 0 ? 1 : a - 1;
    const EditBand& band = bands[a];
    auto cmd = makeDeleteBandCmd();
    cmd->index = bandIndex;
    cmd->bandId = band.id;
    cmd->targetBandId = bandOrder[receiver];
    cmd->bandName = band.name;
    cmd->levelPosition = band.levelPosition;
    cmd->sourceEntry = band.sourceEntry;
    cmd->generatedName = band.generatedName;

    std::vector<int32_t> indices;
    // Each live sample of the band gets a move with a fresh position key. The moves are only
    // recorded here and take effect when the command applies.
    band.groups.collect(PageFilter{}, 0, band.groups.totalLive(), indices);
    cmd->embeddedMove.moves.reserve(indices.size());
    for (int32_t index : indices) {
        const EditSample& record = samples[static_cast<size_t>(index)];
        cmd->embeddedMove.moves.push_back(
            SampleMove{record.uid, band.id, record.positionKey, cmd->targetBandId, nextPositionKey++, 0, 0, 0});
    }

    cmd->fromSplits = velocitySplits;
    cmd->toSplits = velocitySplits;
    // The split below the band goes, or the lowest split for band 0: splits {40, 90} lose 90 when
    // band 2 is deleted and 40 when band 0 is.
    const size_t dropped = a == 0 ? 0 : a - 1;
    if (dropped < cmd->toSplits.size()) cmd->toSplits.erase(cmd->toSplits.begin() + static_cast<std::ptrdiff_t>(dropped));
    cmd->fromPositions = levelPositions;
    fillLayout(cmd->toSplits, cmd->toPositions);
    cmd->toPositions = positionsFor(*this, orderWithout(bandOrder, band.id), cmd->toSplits, std::move(cmd->toPositions));
    return execute(std::move(cmd));
}

} // namespace vt6::ui::zemedit::logic
