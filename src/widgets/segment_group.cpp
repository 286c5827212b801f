/*
 * Implements a row of exclusive segments and a compact drop-down chip. segmentBounds is the one
 * source of geometry: painting, hit-testing, tooltips and name tips all go through segmentAt. That
 * geometry lays segments out either evenly across the width or at natural widths, which are
 * squeezed when the row overflows. A click reaches setSelectedIndex, which fires onChange only on
 * a real change; flash levels, per-segment disablement and the selectedColours hook only change
 * colours. V6DropChip follows the theme through a listener it registers in its constructor and
 * removes in its destructor.
 */
#include "widgets/segment_group.hpp"

#include "widgets/wide_plus.hpp"

#include <algorithm>
#include <cmath>

namespace vt6::ui::widgets {

namespace {

// Counts characters rather than bytes, so a one-character label in a multibyte script still gets
// the narrow padding and is not squeezed.
int codePoints(const juce::String& s) { return s.length(); }

}  // namespace

V6SegmentGroup::V6SegmentGroup(const juce::StringArray& labels, const juce::String& name)
    : juce::Component(name), labels_(labels) {
    count_ = labels_.size();
    // Starts on the first segment, or -1 with no segments. disabled_ is not sized here: it grows
    // only in setSegmentEnabled.
    selected_ = count_ > 0 ? 0 : -1;
    flashLevels_.assign(static_cast<size_t>(count_), 0.0f);
    setTitle(name);
}

V6SegmentGroup::~V6SegmentGroup() = default;

void V6SegmentGroup::setLabels(const juce::StringArray& labels, int index) {
    labels_ = labels;
    count_ = labels_.size();
    // The index is clamped: with 3 labels, 5 selects 2 and -1 selects 0. Icons are dropped because
    // they belonged to the old labels, while surviving flash levels keep their values and new ones
    // start at 0.
    selected_ = count_ == 0 ? -1 : std::clamp(index, 0, count_ - 1);
    icons_.clear();
    flashLevels_.resize(static_cast<size_t>(count_), 0.0f);
    repaint();
}

void V6SegmentGroup::setSelectedIndex(int index, bool notify) {
    // Invalid indices and the current one are ignored, so onChange fires only on an actual change;
    // pass notify=false for programmatic selection.
    if (count_ == 0 || index < 0 || index >= count_ || index == selected_) return;
    selected_ = index;
    repaint();
    if (notify && onChange) onChange(index);
}

void V6SegmentGroup::setSegmentEnabled(int index, bool enabled) {
    // Grows lazily to the segment count; indices past the vector's end are ignored.
    if (disabled_.size() < static_cast<size_t>(count_)) disabled_.resize(static_cast<size_t>(count_), false);
    if (index >= 0 && static_cast<size_t>(index) < disabled_.size()) {
        disabled_[static_cast<size_t>(index)] = !enabled;
        repaint();
    }
}

bool V6SegmentGroup::isSegmentEnabled(int index) const {
    // Any index the vector does not cover, including a negative one, counts as enabled.
    return index < 0 || static_cast<size_t>(index) >= disabled_.size() || !disabled_[static_cast<size_t>(index)];
}

void V6SegmentGroup::setIcons(std::vector<juce::Path> icons) {
    icons_ = std::move(icons);
    repaint();
}

void V6SegmentGroup::setStyle(int style) {
    style_ = style;
    repaint();
}

void V6SegmentGroup::setNaturalLayout(bool natural) {
    naturalLayout_ = natural;
    repaint();
}

void V6SegmentGroup::setSegmentTooltip(int index, const juce::String& tooltip) {
    if (index < 0) return;
    while (tooltips_.size() <= index) tooltips_.add({});
    tooltips_.set(index, tooltip);
}

void V6SegmentGroup::setSegmentNameTip(int index, const juce::String& nameTip) {
    if (index < 0) return;
    while (nameTips_.size() <= index) nameTips_.add({});
    nameTips_.set(index, nameTip);
}

void V6SegmentGroup::setFlashLevel(int index, float level) {
    if (index < 0 || static_cast<size_t>(index) >= flashLevels_.size()) return;
    // Skips the repaint when an animation sets the same level again.
    if (flashLevels_[static_cast<size_t>(index)] == level) return;
    flashLevels_[static_cast<size_t>(index)] = level;
    repaint();
}

float V6SegmentGroup::flashLevel(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= flashLevels_.size()) return 0.0f;
    return flashLevels_[static_cast<size_t>(index)];
}

bool V6SegmentGroup::isIconSegment(int index) const {
    // A segment is an icon only when icons_ reaches it and its path is non-empty; segments past a
    // shorter icon vector stay text.
    return index >= 0 && static_cast<size_t>(index) < icons_.size() && !icons_[static_cast<size_t>(index)].isEmpty();
}

bool V6SegmentGroup::isSqueezable(int index) const {
    // Icon and one-character segments keep their natural width when the row is squeezed.
    return !isIconSegment(index) && codePoints(labels_[index]) >= 2;
}

juce::Font V6SegmentGroup::getLabelFont() const {
    // The compact style uses the micro font forced to 7 px high.
    if (style_ != kCompactStyle) return makeFont(kTypeButton);
    auto font = makeFont(kTypeMicro);
    font.setHeight(7.0f);
    return font;
}

int V6SegmentGroup::segmentNaturalWidth(int index) const {
    // Icons have a fixed width (22 compact, 28 otherwise). Text is its measured width rounded up
    // plus padding: a 30.2-wide two-letter label gives 31 + 22 = 53.
    if (isIconSegment(index)) return style_ == kCompactStyle ? 22 : 28;
    const auto& label = labels_[index];
    const int text = static_cast<int>(std::ceil(labelWidth(getLabelFont(), label)));
    return text + (codePoints(label) < 2 ? 8 : 22);
}

int V6SegmentGroup::getIdealWidth() const {
    int sum = 0;
    for (int i = 0; i < count_; ++i) sum += segmentNaturalWidth(i);
    return sum;
}

int V6SegmentGroup::squeezePerSide() const {
    const int w = getWidth();
    // Squeezing happens only in natural layout and once the component has a width.
    if (!naturalLayout_ || w <= 0) return 0;
    int total = 0, squeezable = 0;
    for (int i = 0; i < count_; ++i) {
        total += segmentNaturalWidth(i);
        if (isSqueezable(i)) ++squeezable;
    }
    if (total <= w || squeezable == 0) return 0;
    const int over = total - w;
    // The overflow is split over both sides of each squeezable segment, rounding up, and capped at
    // 7 per side. Example: total 200, width 180, 3 squeezable: over = 20, (20+5)/6 = 4, so each
    // loses 8 and the row becomes 176. Past the cap the row still overflows.
    return std::min(7, (over + 2 * squeezable - 1) / (2 * squeezable));
}

int V6SegmentGroup::segmentWidth(int index, int squeeze) const {
    const int natural = segmentNaturalWidth(index);
    // The squeeze comes off both sides, hence twice.
    return squeeze > 0 && isSqueezable(index) ? natural - 2 * squeeze : natural;
}

juce::Rectangle<int> V6SegmentGroup::segmentBounds(int index) const {
    const int h = getHeight();
    if (index < 0 || index >= count_) return {};
    if (naturalLayout_) {
        // Each call recomputes the squeeze and sums the preceding widths, so a full pass over the
        // segments is quadratic in their count.
        const int squeeze = squeezePerSide();
        int x = 0;
        for (int i = 0; i < index; ++i) x += segmentWidth(i, squeeze);
        return {x, 0, segmentWidth(index, squeeze), h};
    }
    const int gap = style_ == kCompactStyle ? 3 : 0;
    const int gaps = count_ < 2 ? 0 : (count_ - 1) * gap;
    const int divisor = count_ < 2 ? 1 : count_;
    // Even layout: compact rows leave 3 px between segments. Example: width 100, 3 compact
    // segments: (100-6)/3 = 31, at x = 0, 34, 68, and the last ends at 99 because integer division
    // drops the remainder. A single segment takes the full width.
    const int width = (getWidth() - gaps) / divisor;
    return {index * (width + gap), 0, width, h};
}

// In natural layout this can be narrower or wider than the component.
int V6SegmentGroup::rowWidth() const { return count_ == 0 ? 0 : segmentBounds(count_ - 1).getRight(); }

int V6SegmentGroup::segmentAt(juce::Point<int> point) const {
    for (int i = 0; i < count_; ++i) {
        const auto r = segmentBounds(i);
        // Points in the gaps between compact segments, or outside the height, hit nothing.
        if (point.x >= r.getX() && point.x < r.getRight() && point.y >= 0 && point.y < r.getHeight()) return i;
    }
    return -1;
}

juce::Colour V6SegmentGroup::segmentTextColour(int index, int hovered) const {
    juce::Colour text;
    // The order matters: a flash at 0.5 or more overrides the selection and hover colours, and
    // disablement dims last, so it applies over the flash colour too.
    if (index == selected_) {
        text = themeColour(ThemeColour::textOnAccent);
        if (selectedColours)
            if (auto chosen = selectedColours(index)) text = chosen->second;
    } else {
        text = themeColour(index == hovered ? ThemeColour::textPrimary : ThemeColour::textMuted);
    }
    if (flashLevel(index) >= 0.5f) text = juce::Colour(kFlashTextArgb);
    if (!isSegmentEnabled(index)) text = withAlphaProduct(text, kDisabledOpacity);
    return text;
}

void V6SegmentGroup::paintSegments(juce::Graphics& g, const WidgetPaintState& state) {
    // A disabled group is drawn whole inside one translucent layer, closed at the end of the
    // method.
    if (state.disabled) g.beginTransparencyLayer(kDisabledOpacity);
    const int w = getWidth(), h = getHeight();
    const float hf = static_cast<float>(h);
    const bool compact = style_ == kCompactStyle;
    // Hover is read from the pointer's position now, not from hoveredSegment_, and is suppressed
    // while disabled.
    const int hovered = state.hovered && !state.disabled ? segmentAt(getMouseXYRelative()) : -1;
    const float pill = static_cast<float>(Theme::instance().pillRadius);

    // The track stops at the component's edge, and in natural layout it also stops at the last
    // segment when the row is narrower.
    const int trackWidth = std::max(0, std::min(w, rowWidth()));
    // An empty row has a track of width 0, which shows nothing (not even its outline).
    if (!compact && trackWidth > 0)
        paintThemedBox(g, {0.0f, 0.0f, static_cast<float>(trackWidth), hf}, std::min(hf / 2.0f, pill),
                       ThemeColour::fieldBackground);

    for (int i = 0; i < count_; ++i) {
        const auto slot = segmentBounds(i);
        const float sx = static_cast<float>(slot.getX()), sw = static_cast<float>(slot.getWidth());
        // Non-compact faces sit 2 px inside their slot, within the track; compact faces fill the
        // slot.
        const juce::Rectangle<float> face =
            compact ? slot.toFloat() : juce::Rectangle<float>(sx + 2.0f, 2.0f, std::max(sw - 4.0f, 0.0f),
                                                              std::max(hf - 4.0f, 0.0f));
        // Half the height gives pill ends.
        const float rr = std::min(face.getHeight() / 2.0f, 99.0f);

        if (i == selected_) {
            auto fill = themeColour(ThemeColour::accent);
            if (selectedColours)
                if (auto chosen = selectedColours(i)) fill = chosen->first;
            if (!compact) {
                // The halo is clipped to the track's inner outline so it stays within the track's
                // border; the saved state drops that clip before the face is filled.
                juce::Graphics::ScopedSaveState saved(g);
                juce::Path inner;
                inner.addRoundedRectangle(1.0f, 1.0f, std::max(static_cast<float>(trackWidth) - 2.0f, 0.0f),
                                          std::max(hf - 2.0f, 0.0f), std::min((hf - 2.0f) / 2.0f, 99.0f));
                g.reduceClipRegion(inner);
                paintHaloRing(g, face, rr, fill, 4.0f, 0.25f);
            } else {
                paintHaloRing(g, face, rr, fill, 4.0f, 0.25f);
            }
            g.setColour(fill);
            g.fillRoundedRectangle(face, rr);
        } else if (compact) {
            g.setColour(themeColour(ThemeColour::borderSubtle));
            g.drawRoundedRectangle(face.reduced(0.5f), rr, 1.0f);
        }

        const float flash = flashLevel(i);
        if (flash > 0.0f) {
            // The flash brightens the face with white at an alpha equal to the level.
            g.setColour(withAlphaProduct(juce::Colours::white, flash));
            g.fillRoundedRectangle(face, rr);
        }

        const auto text = segmentTextColour(i, hovered);
        g.setColour(text);
        if (isIconSegment(i)) {
            // The icon fits a centred square of 4/7 of the smaller of the height and slot width,
            // with its proportions kept.
            const float k = 4.0f / 7.0f * std::min(hf, sw);
            const juce::Rectangle<float> square(sx + (sw - k) / 2.0f, (hf - k) / 2.0f, k, k);
            const auto& icon = icons_[static_cast<size_t>(i)];
            g.fillPath(icon, icon.getTransformToScaleToFit(square, true));
        } else {
            drawLabel(g, labels_[i], getLabelFont(), slot);
        }

        // A 1 px divider, inset 4 px top and bottom, separates neighbouring segments, except on
        // either side of the selected one.
        if (!compact && i > 0 && i != selected_ && i - 1 != selected_) {
            g.setColour(themeColour(ThemeColour::borderSubtle));
            g.fillRect(juce::Rectangle<float>(sx, 4.0f, 1.0f, std::max(hf - 8.0f, 0.0f)));
        }
    }
    if (state.disabled) g.endTransparencyLayer();
}

// Entering is handled as a move, so the lit segment updates at once.
void V6SegmentGroup::mouseEnter(const juce::MouseEvent& e) { mouseMove(e); }

void V6SegmentGroup::mouseMove(const juce::MouseEvent& e) {
    const int under = segmentAt(e.getPosition());
    // hoveredSegment_ only decides when to repaint; the lit segment is worked out again at paint
    // time.
    if (under == hoveredSegment_) return;
    hoveredSegment_ = under;
    repaint();
}

void V6SegmentGroup::mouseExit(const juce::MouseEvent&) {
    hoveredSegment_ = -1;
    repaint();
}

void V6SegmentGroup::mouseDown(const juce::MouseEvent& e) {
    // A click does nothing while this group or any ancestor is disabled.
    for (auto* c = static_cast<juce::Component*>(this); c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled()) return;
    const int index = segmentAt(e.getPosition());
    // Clicks in gaps or on disabled segments are ignored.
    if (index < 0 || !isSegmentEnabled(index)) return;
    setSelectedIndex(index, true);
}

void V6SegmentGroup::paint(juce::Graphics& g) { paintSegments(g, paintStateOf(*this, false)); }

void V6SegmentGroup::enablementChanged() { repaint(); }

juce::String V6SegmentGroup::getTooltip() {
    const int index = segmentAt(getMouseXYRelative());
    if (index >= 0 && index < tooltips_.size() && tooltips_[index].isNotEmpty()) return tooltips_[index];
    return SettableTooltipClient::getTooltip();
}

juce::String V6SegmentGroup::getNameTip(juce::Point<int> point) {
    const int index = segmentAt(point);
    // Points outside segments, or segments without an entry, give an empty name tip.
    if (index >= 0 && index < nameTips_.size()) return nameTips_[index];
    return {};
}

std::unique_ptr<juce::AccessibilityHandler> V6SegmentGroup::createAccessibilityHandler() {
    return makeAccessibilityHandler(*this, juce::AccessibilityRole::group);
}

V6DropChip::V6DropChip(const juce::String& name) : juce::ComboBox(name) {
    // Colours are set before listening, so the chip is themed from the start.
    themeChanged();
    Theme::instance().addListener(this);
}

V6DropChip::~V6DropChip() { Theme::instance().removeListener(this); }

void V6DropChip::themeChanged() {
    // The combo box colour ids cover the parts the framework still draws, such as the label's
    // text.
    setColour(juce::ComboBox::textColourId, themeColour(ThemeColour::textPrimary));
    setColour(juce::ComboBox::backgroundColourId, themeColour(ThemeColour::fieldBackground));
    setColour(juce::ComboBox::outlineColourId, themeColour(ThemeColour::border));
    setColour(juce::ComboBox::arrowColourId, themeColour(ThemeColour::textMuted));
    repaint();
}

void V6DropChip::paint(juce::Graphics& g) {
    auto state = paintStateOf(*this, false);
    // Counts the pointer over child components such as the label as hovering too.
    state.hovered = isMouseOver(true);
    paintChip(g, state);
}

void V6DropChip::mouseEnter(const juce::MouseEvent& e) {
    juce::ComboBox::mouseEnter(e);
    repaint();
}

void V6DropChip::mouseExit(const juce::MouseEvent& e) {
    juce::ComboBox::mouseExit(e);
    repaint();
}

juce::Path V6DropChip::chevronPath(float w, float h) {
    // Example for h = 20: xr = w - 6, c = 7, d = 1.925, so the V runs from (xr-7, 8.075) down to
    // (xr-3.5, 11.925) and up to (xr, 8.075).
    const float xr = w - std::max(0.3f * h, 6.0f);
    const float c = std::min(0.38f * h, 7.0f);
    const float d = 0.275f * c;
    juce::Path v;
    v.startNewSubPath(xr - c, h / 2.0f - d);
    v.lineTo(xr - c / 2.0f, h / 2.0f + d);
    v.lineTo(xr, h / 2.0f - d);
    return v;
}

void V6DropChip::paintChip(juce::Graphics& g, const WidgetPaintState& state) {
    if (state.disabled) g.beginTransparencyLayer(kDisabledOpacity);
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // The corner radius is half the height, but at most 10.
    const float r = std::min(h / 2.0f, 10.0f);
    g.setColour(themeColour(ThemeColour::fieldBackground));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, r);
    g.setColour(themeColour(state.hovered && !state.disabled ? ThemeColour::borderHover : ThemeColour::border));
    // The 0.5 inset centres the 1 px stroke on pixels.
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), r, 1.0f);
    g.setColour(themeColour(ThemeColour::textMuted));
    g.strokePath(chevronPath(w, h),
                 juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // The ring of the control that holds the keyboard, as the buttons draw it.
    if (hasKeyboardFocus(true)) {
        g.setColour(themeColour(ThemeColour::accent));
        g.drawRoundedRectangle(1.0f, 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f),
                               std::max(r - 1.0f, 0.0f), 2.0f);
    }
    if (state.disabled) g.endTransparencyLayer();
}

}  // namespace vt6::ui::widgets
