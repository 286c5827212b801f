/*
 * Builds and draws one band's column in a scrolled grid of bands, and hands every click in it to
 * Callbacks. populate takes the visible slice (top and bottom in column coordinates) and a chip
 * budget shared with other columns, which it lowers by the chips it places. It picks one or two
 * sub-columns, decides which rows get chips, and places the "+N more" and "Back to first" lines.
 * It then asks the band's groups for the samples in those slots and binds pooled chips to them.
 * paint and mouseDown both read the areas and count populate recorded, so what is drawn and what
 * is clickable follow the last populate call.
 */
#include "editor/ui/band_column.hpp"

#include <algorithm>
#include <cmath>

#include "widgets/message_boxes.hpp"
#include "widgets/paint.hpp"
#include "widgets/theme.hpp"

namespace vt6::ui::zemedit {

namespace {

// A NaN or a non-positive alpha gives 0, because !(a > 0) is also true for NaN. Values of 1 or
// more give 255, and anything between is rounded, so 0.5 gives lround(127.5) = 128.
uint8_t alphaByte(float a) {
    if (!(a > 0.0f)) return 0;
    if (a >= 1.0f) return 255;
    return static_cast<uint8_t>(std::lround(a * 255.0f));
}

// A negative page layer or articulation matches every sample; otherwise the sample's index must
// equal it.
bool onPage(const logic::EditDocument& doc, const logic::EditSample& s) {
    return (doc.pageLayer < 0 || doc.pageLayer == s.layerIndex) &&
           (doc.pageArticulation < 0 || doc.pageArticulation == s.articulationIndex);
}

}  // namespace

BandColumn::BandColumn() {
    setName("Dynamics band");
    setTitle("Dynamics band");
    renameEditor.setName({});
    renameEditor.setPasswordCharacter(0);
    // The box is 12 px high: a font and insets that fit inside it.
    renameEditor.setFont(makeFont(kTypeChip));
    renameEditor.setIndents(3, 0);
    renameEditor.setBorder(juce::BorderSize<int>(0));
    addChildComponent(renameEditor);
    // Return, focus loss and the posted Return below can each call commitRename for one edit; its
    // visibility check lets only the first of them rename.
    renameEditor.onReturnKey = [this] { commitRename(); };
    renameEditor.onFocusLost = [this] { commitRename(); };
    renameEditor.onEscapeKey = [this] { cancelRename(); };
    // The box's own Return is told through a message it posts, read after
    // every key already typed: the keys typed on after Return went into the
    // name first ("Soft5" for "Soft").
    renameReturn_ = widgets::returnActsAtOnce(renameEditor, [this] { commitRename(); });
}

// The three lambdas capture this; clearing them keeps any event the box raises while it is torn
// down from reaching this column.
BandColumn::~BandColumn() {
    renameEditor.onReturnKey = nullptr;
    renameEditor.onFocusLost = nullptr;
    renameEditor.onEscapeKey = nullptr;
}

// Positions 0..n-1 fill sub-column 0 top to bottom and then sub-column 1, so position p sits at
// sub-column p / rows and row p % rows.
void BandColumn::populate(const logic::EditDocument& doc, int band, int top, int bottom, int visibleHeight,
                          int& budget) {
    bandIndex = band;
    document = &doc;
    // An out-of-range band gives n = 0: no samples are looked up, and the band is never indexed
    // below.
    const bool bandValid = band >= 0 && static_cast<size_t>(band) < doc.bands.size();
    const int n = bandValid ? doc.bandSampleCount(band) : 0;
    sampleCount = n;

    bool anySolo = false;
    // A soloed sample counts only while its uid is still in uidIndex.
    for (const auto& s : doc.samples)
        if (s.soloed != 0 && doc.uidIndex.count(s.uid) != 0) {
            anySolo = true;
            break;
        }

    // Example: visibleHeight 300 fits (300 - 14) / 26 = 11 rows. With n = 15 that gives two
    // sub-columns of max(11, 8) = 11 rows, holding 11 and 4 samples. With n = 30 the rows become
    // 15 and the column scrolls. With n <= 11 there is one sub-column of n rows, and at least one
    // row even when n is 0.
    const int rowsFit = std::max((visibleHeight - kTitleHeight) / kRowPitch, 1);
    if (rowsFit < n) {
        subColumns = 2;
        rows = std::max(rowsFit, (n + 1) / 2);
    } else {
        subColumns = 1;
        rows = std::max(n, 1);
    }

    int first = 0, count = 0;
    // bottom <= 0 leaves count at 0, so no chip row is shown. A first row at or past rows, or not
    // before last, also gives no rows and resets first to 0.
    if (bottom > 0) {
        first = std::max((top - kTitleHeight) / kRowPitch, 0);
        const int last = std::max((bottom + 11) / kRowPitch, 0);
        if (first < rows && first < last)
            count = std::min(last, rows) - first;
        else
            first = 0;
    }

    // Samples in rows [from, rows) of every sub-column.
    const auto samplesFrom = [&](int from) {
        // Example: n = 15, rows = 11, from = 5. Sub-column 0 gives min(11, 15) - 5 = 6. Sub-column
        // 1 gives 15 - 16, clamped to 0, because its four samples lie in rows 0 to 3. The total is
        // 6.
        int total = 0;
        for (int s = 0; s < subColumns; ++s)
            total += std::max(std::min((s + 1) * rows, n) - (s * rows + std::max(from, 0)), 0);
        return total;
    };
    // The rows whose chip lies wholly in view: only there is a line readable.
    const int fullFirst = top <= kTitleHeight ? 0 : (top - kTitleHeight + kRowPitch - 1) / kRowPitch;
    // Rounds down, so the chip must end by bottom. For bottom = 300, 264 / 26 = 10: row 10 spans
    // 274 to 296, and row 11 would end at 322.
    const int fullLast = bottom >= kTitleHeight + kChipHeight ? (bottom - kTitleHeight - kChipHeight) / kRowPitch : -1;
    int chipFirst = first, chipEnd = first + count;
    moreRow = -1;
    backRow = -1;
    // "+N more" takes the last wholly visible row, in place of that row's chips, whenever samples
    // remain below it.
    if (bottom > 0 && fullLast >= 0 && samplesFrom(fullLast + 1) > 0) {
        moreRow = fullLast;
        chipEnd = std::min(chipEnd, moreRow);
    }
    // "Back to first" only where it leaves a row of chips above "+N more".
    if (n > 0 && fullFirst > 0 && (moreRow < 0 ? fullFirst <= fullLast : moreRow - fullFirst >= 2)) {
        backRow = fullFirst;
        chipFirst = std::max(chipFirst, backRow + 1);
    }

    // Row by row, so that a short budget still shows whole rows; the chips
    // the budget leaves out are counted by "+N more" in the first row
    // without chips.
    slots.clear();
    // A row that would overrun the budget is dropped whole, and its row becomes moreRow, replacing
    // any row chosen above.
    for (int r = chipFirst; r < chipEnd; ++r) {
        const size_t before = slots.size();
        for (int s = 0; s < subColumns; ++s) {
            const int p = s * rows + r;
            if (p < n) slots.push_back(p);
        }
        // A negative budget counts as 0, so no row fits.
        if (static_cast<int>(slots.size()) > std::max(budget, 0)) {
            slots.resize(before);
            moreRow = r;
            break;
        }
    }
    // Rows are pushed with both sub-columns interleaved. Sorting puts each sub-column's positions
    // in a consecutive run, in the same order that sampleIndices is built below, so slots[k] and
    // sampleIndices[k] describe the same chip.
    std::sort(slots.begin(), slots.end());
    // This can drive budget negative only through a caller passing it in negative; the columns
    // that follow then place no chips.
    budget -= static_cast<int>(slots.size());

    // The count includes the samples of the row the line itself stands in.
    moreCount = moreRow >= 0 ? samplesFrom(moreRow) : 0;
    const int lineWidth = std::max(getWidth() - 6, 0);
    // Both lines span the column less 3 px on each side, at their row's chip position and height.
    moreArea = moreRow >= 0 ? juce::Rectangle<int>(3, kTitleHeight + moreRow * kRowPitch, lineWidth, kChipHeight)
                            : juce::Rectangle<int>();
    backArea = backRow >= 0 ? juce::Rectangle<int>(3, kTitleHeight + backRow * kRowPitch, lineWidth, kChipHeight)
                            : juce::Rectangle<int>();
    // With row k at the top of the view, 4 px below its edge, row k - 1 is
    // out of sight: the rows before "+N more" are what the user has seen.
    const int topRow = std::max(moreRow - 1, fullFirst + 1);
    // Example: moreRow 10 with fullFirst 0 gives topRow 9 and a target of 14 + 234 - 4 = 244. The
    // fullFirst + 1 floor keeps the target below the current first row, so pressing the line
    // always scrolls forward.
    moreTarget = kTitleHeight + topRow * kRowPitch - 4;

    sampleIndices.clear();
    std::vector<int32_t> part;
    // Each sub-column's chips hold a consecutive run of positions: the first, p0, and their count,
    // k. These go to the band's groups under the page filter, and the results are appended
    // sub-column by sub-column.
    for (int s = 0; s < subColumns && bandValid; ++s) {
        int p0 = -1, k = 0;
        for (int p : slots)
            if (p >= s * rows && p < (s + 1) * rows) {
                if (p0 < 0) p0 = p;
                ++k;
            }
        if (k == 0) continue;
        doc.bands[static_cast<size_t>(band)].groups.collect(doc.pageFilter(), p0, k, part);
        sampleIndices.insert(sampleIndices.end(), part.begin(), part.end());
    }

    // The chip pool only grows. Each chip is wired once, when it is created; chips beyond the
    // bound ones are hidden below.
    while (chips.size() < sampleIndices.size()) {
        chips.push_back(std::make_unique<ZemChip>());
        wireChip(*chips.back());
        addAndMakeVisible(*chips.back());
    }

    const int w = getWidth();
    const int cell = std::max((w - 6) / subColumns, 1);
    const uint32_t now = juce::Time::getMillisecondCounter();
    // Auto-placement suggestions are read only while the index revision matches the structure
    // revision; otherwise no chip is marked as suggested.
    const bool placementCurrent = doc.indexedRevision == doc.structureRevision;

    for (size_t k = 0; k < chips.size(); ++k) {
        auto& chip = *chips[k];
        // A chip without a slot, or whose sample index lies outside doc.samples, is hidden rather
        // than bound.
        const bool bound = k < sampleIndices.size() && k < slots.size() && sampleIndices[k] >= 0 &&
                           static_cast<size_t>(sampleIndices[k]) < doc.samples.size();
        if (!bound) {
            chip.setVisible(false);
            continue;
        }
        const auto& sample = doc.samples[static_cast<size_t>(sampleIndices[k])];
        const int p = slots[k];
        // With everything selected, each sample on the current page counts as selected; otherwise
        // its uid must be in the selection.
        const bool selected = doc.allSelected != 0 ? onPage(doc, sample) : doc.selection.count(sample.uid) != 0;
        bool suggested = false;
        if (placementCurrent) {
            // A chip is suggested only when its placement has changed and names a band other than
            // this one.
            const auto placed = doc.autoPlacement.find(sample.uid);
            suggested = placed != doc.autoPlacement.end() && placed->second.changed != 0 &&
                        placed->second.band != band;
        }
        chip.setSample(sample, doc.sampleLabel(sample, p), selected, suggested, band, anySolo);
        // Without a tracker the level is 0. The chip repaints only when the level differs from its
        // last one.
        const float level =
            flashTracker != nullptr ? std::clamp(flashTracker->level(chip.flashSlot, now), 0.0f, 1.0f) : 0.0f;
        if (level != chip.flashLevel) {
            chip.flashLevel = level;
            chip.repaint();
        }
        // Example: w = 200 with two sub-columns gives cell = 97 and chips 93 wide, and sub-column
        // 1 starts at x = 100. A single column at w = 400 gives cell = 394, a width capped at 176,
        // and x = 3 + 109 = 112, centred.
        const int w0 = subColumns == 2 ? cell - 4 : cell;
        const int cw = std::min(std::max(w0, 1), kMaxChipWidth);
        const int x = (p / rows) * cell + 3 + (std::max(w0, 1) - cw) / 2;
        const int y = (p % rows) * kRowPitch + kTitleHeight;
        chip.setBounds(x, y, cw, kChipHeight);
        chip.setVisible(true);
    }
    repaint();
}

void BandColumn::paint(juce::Graphics& g) {
    const int w = getWidth(), h = getHeight();
    // The wash deepens with the band index: band 0 gives alpha 0.028 (byte 7), and band 10 gives
    // 0.248 (byte 63).
    const float a = static_cast<float>(bandIndex) * 0.022f + 0.028f;
    g.setColour(Theme::instance().categoryColour(colourCategory).withAlpha(alphaByte(a)));
    g.fillRect(0, 0, w, h);
    if (dropTarget) {
        g.setColour(themeColour(ThemeColour::accentWash));
        g.fillRect(0, 0, w, h);
    }
    // For columns at least 22 px wide, m is 10 and the 8 px dot starts at x = 7.
    const int m = std::min(std::max(w - 12, 0), 10);
    g.setColour(bandColour(bandIndex));
    g.fillRoundedRectangle(static_cast<float>((m - 8) / 2 + 6), 3.0f, 8.0f, 8.0f,
                           std::min(4.0f, static_cast<float>(Theme::instance().smallRadius)));
    g.setColour(themeColour(ThemeColour::textMuted));
    // The cross sits in the rightmost min(w, 16) px of the top 14 px, the same area mouseDown
    // tests for delete.
    const int crossW = std::min(w, 16);
    g.fillPath(widgets::makeIcon(1,
                                 juce::Rectangle<float>(static_cast<float>(w - crossW), 0.0f,
                                                        static_cast<float>(crossW), 14.0f),
                                 makeFont(kTypeValue).getHeight()));
    g.setColour(themeColour(ThemeColour::textSecondary));
    g.setFont(makeFont(kTypeLabelBold));
    if (moreCount > 0 && !moreArea.isEmpty())
        g.drawText("+" + juce::String(moreCount) + " more", moreArea, juce::Justification::centred, true);
    if (!backArea.isEmpty()) g.drawText("Back to first", backArea, juce::Justification::centred, true);
}

void BandColumn::mouseDown(const juce::MouseEvent& e) {
    // The checks run in order. Right-click opens the menu anywhere. Then come the paging lines.
    // Then any click below the title row goes to the background. Only title-row clicks reach the
    // delete cross.
    if (e.mods.isRightButtonDown()) {
        if (callbacks.onBandMenu) callbacks.onBandMenu(bandIndex, e.getScreenPosition());
        return;
    }
    if (moreCount > 0 && moreArea.contains(e.getPosition())) {
        if (callbacks.onScrollTo) callbacks.onScrollTo(bandIndex, moreTarget);
        return;
    }
    if (backArea.contains(e.getPosition())) {
        if (callbacks.onScrollTo) callbacks.onScrollTo(bandIndex, 0);
        return;
    }
    // y equal to kTitleHeight still counts as the title row; the delete test below accepts only y
    // up to 13.
    if (e.y > kTitleHeight) {
        if (callbacks.onBackgroundClick) callbacks.onBackgroundClick();
        return;
    }
    const int w = getWidth();
    if (e.x >= w - std::min(w, 16) && e.x < w && e.y >= 0 && e.y <= 13)
        if (callbacks.onBandDelete) callbacks.onBandDelete(bandIndex);
}

void BandColumn::mouseDoubleClick(const juce::MouseEvent& e) {
    // Only a double-click in the title row opens the rename box.
    if (e.y > kTitleHeight) return;
    renameEditor.setBounds(4, 1, 110, 12);
    renameEditor.setText(juce::String::fromUTF8(shownNameOrName().c_str()), juce::dontSendNotification);
    renameEditor.applyFontToAllText(makeFont(kTypeChip));
    renameEditor.setVisible(true);
    renameEditor.grabKeyboardFocus();
    // Typing replaces the old name, as in any rename field.
    renameEditor.selectAll();
}

void BandColumn::commitRename() {
    // The visibility check makes the later of the several commit routes do nothing.
    if (!renameEditor.isVisible()) return;
    renameEditor.setVisible(false);
    auto text = renameEditor.getText().toStdString();
    // A default name shown as the interface says it stays the name it is.
    if (text == shownNameOrName()) text = name;
    // An unchanged default name comes back as the stored name, which may be empty.
    if (callbacks.onBandRename) callbacks.onBandRename(bandIndex, text);
}

void BandColumn::cancelRename() {
    // Hidden first: the focus loss that follows then commits nothing.
    renameEditor.setVisible(false);
}

void BandColumn::wireChip(ZemChip& chip) {
    // Each lambda reads callbacks when the chip fires, so callbacks assigned after a chip is wired
    // still take effect.
    chip.onClick = [this](uint64_t uid, const juce::ModifierKeys& mods) {
        if (callbacks.onChipClick) callbacks.onChipClick(uid, mods);
    };
    chip.onAudition = [this](uint64_t uid) {
        if (callbacks.onChipAudition) callbacks.onChipAudition(uid);
    };
    chip.onMute = [this](uint64_t uid, bool muted) {
        if (callbacks.onChipMute) callbacks.onChipMute(uid, muted);
    };
    chip.onDrag = [this](uint64_t uid, juce::Point<int> screen) {
        if (callbacks.onChipDrag) callbacks.onChipDrag(uid, screen);
    };
    chip.onMenu = [this](uint64_t uid, juce::Point<int> screen) {
        if (callbacks.onChipMenu) callbacks.onChipMenu(uid, screen);
    };
    chip.onDrop = [this](uint64_t uid, bool dropped) {
        if (callbacks.onChipDrop) callbacks.onChipDrop(uid, dropped);
    };
    chip.onEdit = [this](uint64_t uid) {
        if (callbacks.onChipEdit) callbacks.onChipEdit(uid);
    };
}

void BandColumn::requestMenuAtCentre() {
    // The menu opens at the column's centre, converted to screen coordinates, as a right-click
    // would supply.
    if (callbacks.onBandMenu) callbacks.onBandMenu(bandIndex, localPointToGlobal(juce::Point<int>(getWidth() / 2, getHeight() / 2)));
}

std::unique_ptr<juce::AccessibilityHandler> BandColumn::createAccessibilityHandler() {
    juce::AccessibilityActions actions;
    // The showMenu and press actions both open the band menu.
    actions.addAction(juce::AccessibilityActionType::showMenu, [this] { requestMenuAtCentre(); });
    actions.addAction(juce::AccessibilityActionType::press, [this] { requestMenuAtCentre(); });
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group, std::move(actions));
}

}  // namespace vt6::ui::zemedit
