/*
 * Builds the program's look from the theme: it maps theme colours onto the V4 dark colour scheme
 * and onto individual component colour ids, and redraws scrollbars, radio toggles, text editors,
 * combo boxes, boxed labels, popup menus, tooltips and alert boxes as rounded, theme-coloured
 * shapes. The look registers with the theme on construction and reapplies every colour in
 * themeChanged, so existing components pick up a new theme through their colour lookups. Most
 * drawing overrides hand the ordinary case to LookAndFeel_V4 and take over only for the program's
 * own widgets or styles. Combo box menus are placed inside the top-level window, and
 * preparePopupMenuWindow, drawPopupMenuBackgroundWithOptions and drawResizableFrame together keep
 * the rounded corners of those menus free of stray fill.
 */
#include "widgets/look_and_feel.hpp"

#include <algorithm>
#include <cmath>

#include "widgets/buttons.hpp"
#include "widgets/paint.hpp"
#include "widgets/segment_group.hpp"
#include "widgets/slider.hpp"
#include "widgets/window_stack.hpp"

namespace vt6::ui::widgets {

namespace {

// Walks from the component up through every parent, so a control whose own flag is enabled still
// counts as disabled inside a disabled panel; it returns false only after reaching a component
// with no parent.
bool disabledInHierarchy(const juce::Component& component) {
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled()) return true;
    return false;
}

}  // namespace

// Half the height caps the theme radius, so short boxes become pills. With a theme radius of 8, a
// height of 10 gives 5 and a height of 30 gives 8.
float cornerRadiusFor(float height) {
    return std::min(height / 2.0f, static_cast<float>(Theme::instance().cornerRadius));
}

// Starts from the dark scheme, so any UI colour missing from the table keeps its dark default.
// Each listed slot is read from the current theme on every call.
juce::LookAndFeel_V4::ColourScheme themeColourScheme() {
    using Ui = juce::LookAndFeel_V4::ColourScheme::UIColour;
    juce::LookAndFeel_V4::ColourScheme scheme = juce::LookAndFeel_V4::getDarkColourScheme();
    const std::pair<Ui, ThemeColour> roles[] = {
        {Ui::windowBackground, ThemeColour::windowBackground},
        {Ui::widgetBackground, ThemeColour::fieldBackground},
        {Ui::menuBackground, ThemeColour::popupBackground},
        {Ui::outline, ThemeColour::border},
        {Ui::defaultText, ThemeColour::textPrimary},
        {Ui::defaultFill, ThemeColour::accent},
        {Ui::highlightedText, ThemeColour::textPrimary},
        {Ui::highlightedFill, ThemeColour::surfaceRaised},
        {Ui::menuText, ThemeColour::textSecondary},
    };
    for (const auto& [ui, role] : roles) scheme.setUIColour(ui, themeColour(role));
    return scheme;
}

V6LookAndFeel::V6LookAndFeel() {
    // Colours are applied before the look subscribes, so a freshly built look is already themed
    // without waiting for a notification.
    themeChanged();
    Theme::instance().addListener(this);
}

V6LookAndFeel::~V6LookAndFeel() { Theme::instance().removeListener(this); }

void V6LookAndFeel::themeChanged() {
    // The scheme first: it resets every framework colour, and the roles
    // below refine it for the components the program shows.
    setColourScheme(themeColourScheme());
    // Per-component ids that the scheme alone does not reach. They are set after the scheme so
    // they override it.
    const std::pair<int, ThemeColour> roles[] = {
        {juce::AlertWindow::backgroundColourId, ThemeColour::panelBackground},
        {juce::AlertWindow::textColourId, ThemeColour::textPrimary},
        {juce::AlertWindow::outlineColourId, ThemeColour::border},
        {juce::TextButton::buttonColourId, ThemeColour::surfaceRaised},
        {juce::TextButton::buttonOnColourId, ThemeColour::accent},
        {juce::TextButton::textColourOffId, ThemeColour::textSecondary},
        {juce::TextButton::textColourOnId, ThemeColour::textOnAccent},
        {juce::ComboBox::backgroundColourId, ThemeColour::fieldBackground},
        {juce::ComboBox::outlineColourId, ThemeColour::border},
        {juce::ComboBox::focusedOutlineColourId, ThemeColour::borderHover},
        {juce::ComboBox::buttonColourId, ThemeColour::surfaceRaised},
        {juce::ComboBox::textColourId, ThemeColour::textPrimary},
        {juce::ComboBox::arrowColourId, ThemeColour::textSecondary},
        {juce::ToggleButton::textColourId, ThemeColour::textSecondary},
        {juce::ToggleButton::tickColourId, ThemeColour::accent},
        {juce::ToggleButton::tickDisabledColourId, ThemeColour::borderHover},
        {juce::TextEditor::focusedOutlineColourId, ThemeColour::borderHover},
    };
    for (const auto& [id, role] : roles) setColour(id, themeColour(role));
    // Tooltip and popup menu colours are set here one by one rather than from the table. The
    // effect is the same: each is read from the current theme on every theme change.
    setColour(juce::TooltipWindow::backgroundColourId, themeColour(ThemeColour::popupBackground));
    setColour(juce::TooltipWindow::textColourId, themeColour(ThemeColour::textSecondary));
    setColour(juce::TooltipWindow::outlineColourId, themeColour(ThemeColour::border));
    setColour(juce::PopupMenu::backgroundColourId, themeColour(ThemeColour::popupBackground));
    setColour(juce::PopupMenu::textColourId, themeColour(ThemeColour::textSecondary));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, themeColour(ThemeColour::surfaceRaised));
    setColour(juce::PopupMenu::highlightedTextColourId, themeColour(ThemeColour::textPrimary));
}

// The track is never painted and the hover and drag flags are ignored, so only the thumb shows.
// Its thickness is at most 6 px, centred across the bar. For example, a vertical bar 12 px wide
// gives a 6 px thumb offset 3 px from x, while one 4 px wide gives a 4 px thumb filling it.
void V6LookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                  bool vertical, int thumbStart, int thumbSize, bool, bool) {
    juce::Rectangle<float> thumb;
    const float t = static_cast<float>(std::min(vertical ? width : height, 6));
    if (vertical) {
        thumb = {static_cast<float>(x) + (static_cast<float>(width) - t) / 2.0f, static_cast<float>(thumbStart), t,
                 static_cast<float>(thumbSize)};
    } else {
        thumb = {static_cast<float>(thumbStart), static_cast<float>(y) + (static_cast<float>(height) - t) / 2.0f,
                 static_cast<float>(thumbSize), t};
    }
    g.setColour(themeColour(ThemeColour::borderHover).withAlpha(static_cast<juce::uint8>(0x99)));
    // A corner radius of half the thickness rounds the thumb's ends fully.
    g.fillRoundedRectangle(thumb, t / 2.0f);
}

void V6LookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) {
    // Only buttons in a radio group get the ring-and-dot look. Group id 0 keeps the V4 tick box.
    if (button.getRadioGroupId() == 0) {
        LookAndFeel_V4::drawToggleButton(g, button, highlighted, down);
        return;
    }
    const float h = static_cast<float>(button.getHeight());
    const float w = static_cast<float>(button.getWidth());
    // The dot size d is 75% of the height, capped at 15, and the ring diameter e is 10% larger. At
    // h = 20 this gives d = 15, e = 16.5 and y0 = 1.75, and the filled dot is 8.25 across, inset
    // 4.125 from the ring's box.
    const float d = std::min(0.75f * h, 15.0f);
    const float e = 1.1f * d;
    const float y0 = (h - e) / 2.0f;
    const auto accent = themeColour(ThemeColour::accent);
    g.setColour(accent);
    g.drawEllipse(4.0f, y0, e, e, 1.5f);
    if (button.getToggleState()) g.fillEllipse(4.0f + e / 4.0f, y0 + e / 4.0f, e / 2.0f, e / 2.0f);

    auto font = makeFont(kTypeValue);
    // The clamp keeps the font height positive even for a button of zero height.
    font.setHeight(std::clamp(d, 0.1f, 10000.0f));
    g.setFont(font);
    auto text = themeColour(ThemeColour::textSecondary);
    if (disabledInHierarchy(button)) text = text.withMultipliedAlpha(0.5f);
    g.setColour(text);
    const int ew = juce::roundToInt(e);
    // Text starts 10 px past the ring's rounded diameter and its width is clamped at zero, so a
    // button narrower than the ring draws no text rather than passing a negative width. It may
    // wrap to up to 10 lines.
    g.drawFittedText(button.getButtonText(), ew + 10, 0, std::max(static_cast<int>(w) - ew - 12, 0),
                     static_cast<int>(h), juce::Justification::centredLeft, 10);
}

// The framework's button (the boxes' buttons) with the program's ring where
// the keyboard is: the V4 look only tints it, which the theme's grey face
// does not show.
void V6LookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                         bool highlighted, bool down) {
    LookAndFeel_V4::drawButtonBackground(g, button, background, highlighted, down);
    paintFocusRing(g, button, 6.0f);
}

void V6LookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) {
    // Uses the editor's own background colour, so per-editor overrides of that id still apply.
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                           cornerRadiusFor(static_cast<float>(height)));
}

void V6LookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) {
    // Disabled editors, or editors inside a disabled parent, get no outline at all.
    if (disabledInHierarchy(editor)) return;
    // A read-only editor keeps the thin normal outline even while it holds focus.
    const bool focused = editor.hasKeyboardFocus(true) && !editor.isReadOnly();
    const float t = focused ? 2.0f : 1.0f;
    g.setColour(editor.findColour(focused ? juce::TextEditor::focusedOutlineColourId
                                          : juce::TextEditor::outlineColourId));
    // The stroke is inset by half its thickness so the whole 1 or 2 px line stays inside the
    // editor's bounds.
    g.drawRoundedRectangle(t / 2.0f, t / 2.0f, std::max(static_cast<float>(width) - t, 0.0f),
                           std::max(static_cast<float>(height) - t, 0.0f),
                           cornerRadiusFor(static_cast<float>(height)), t);
}

void V6LookAndFeel::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                       const juce::PopupMenu::Options& options) {
    // A menu in a desktop window of its own stays opaque where the display
    // cannot blend windows; the framework fills it white first. Its corners
    // then take the colour of the window it most often opens over rather than
    // showing white around the rounded box.
    if (options.getParentComponent() == nullptr && !juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll(themeColour(ThemeColour::windowBackground));
    // Popup menus share the themed box with its fixed 10 px corner, which is the same shape
    // tooltips use.
    paintThemedBox(g, {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)}, 10.0f,
                   ThemeColour::popupBackground);
}

void V6LookAndFeel::preparePopupMenuWindow(juce::Component& menuWindow) {
    // The framework makes a menu opaque whenever its background colour is, and
    // then leaves the corners outside the rounded box unpainted. Inside a
    // window, or where the display can blend windows, let what is behind show.
    if (!menuWindow.isOnDesktop() || juce::Desktop::canUseSemiTransparentWindows()) menuWindow.setOpaque(false);
}

void V6LookAndFeel::drawResizableFrame(juce::Graphics&, int, int, const juce::BorderSize<int>&) {
    // The framework draws this square frame over menus shown inside a window,
    // where it would darken the corners outside their rounded outline. The
    // program's resizable windows use the system's frame, so nothing else
    // draws one.
}

void V6LookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                      bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                      const juce::String& text, const juce::String& shortcutKeyText,
                                      const juce::Drawable* icon, const juce::Colour* textColour) {
    // The font is set before the V4 drawing, and getPopupMenuFont returns the same style, so item
    // sizing and item drawing agree.
    g.setFont(makeFont(kTypeMenu));
    LookAndFeel_V4::drawPopupMenuItem(g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                      shortcutKeyText, icon, textColour);
}

juce::Font V6LookAndFeel::getPopupMenuFont() { return makeFont(kTypeMenu); }

// The button-state and button-area arguments are ignored, so the box looks the same while pressed.
// The arrow is centred in a square as wide as the height at the right end.
void V6LookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                 juce::ComboBox& box) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    paintRoundedBox(g, {0.0f, 0.0f, w, h}, cornerRadiusFor(h), box.findColour(juce::ComboBox::backgroundColourId),
                    box.findColour(juce::ComboBox::outlineColourId));
    // For example, at w = 120 and h = 24 the arrow's centre is at x 108, and it is 6 px wide,
    // spanning y 10.5 to 14.
    const float ax = w - h / 2.0f;
    juce::Path arrow;
    arrow.addTriangle(ax - 3.0f, h / 2.0f - 1.5f, ax + 3.0f, h / 2.0f - 1.5f, ax, h / 2.0f + 2.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

juce::Font V6LookAndFeel::getComboBoxFont(juce::ComboBox& box) {
    // Drop chips use the chip type style. Any other box gets a default font sized to 85% of its
    // height, capped at 16: a height of 24 gives 16, and a height of 14 gives 11.9.
    if (dynamic_cast<V6DropChip*>(&box) != nullptr) return makeFont(kTypeChip);
    return juce::Font(std::min(0.85f * static_cast<float>(box.getHeight()), 16.0f));
}

juce::PopupMenu::Options V6LookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label) {
    // Adds one column per full 18 items: 17 items give one column, 18 give two, and 40 give three.
    auto options = LookAndFeel_V4::getOptionsForComboBoxPopupMenu(box, label)
                       .withMinimumNumColumns(box.getNumItems() / 18 + 1);
    // Open inside the window rather than as a separate desktop window.
    if (auto* top = box.getTopLevelComponent(); top != &box) {
        // A resizable window refuses children of its own; its content takes them.
        if (auto* window = dynamic_cast<juce::ResizableWindow*>(top); window != nullptr)
            if (auto* content = window->getContentComponent(); content != nullptr) top = content;
        options = options.withParentComponent(top);
    }
    return options;
}

void V6LookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label) {
    const auto outline = label.findColour(juce::Label::outlineColourId);
    // A label with a transparent outline is an ordinary V4 label. Only labels given an outline
    // colour are drawn as rounded boxes.
    if (outline.isTransparent()) {
        LookAndFeel_V4::drawLabel(g, label);
        return;
    }
    const bool disabled = disabledInHierarchy(label);
    // A single transparency layer dims the box and its text together by kDisabledOpacity, instead
    // of fading each colour separately.
    if (disabled) g.beginTransparencyLayer(kDisabledOpacity);
    const auto bounds = label.getLocalBounds().toFloat();
    paintRoundedBox(g, bounds, cornerRadiusFor(bounds.getHeight()),
                    label.findColour(juce::Label::backgroundColourId), outline);
    // While the label is being edited, its text editor shows the text, so drawing it here as well
    // would double it.
    if (!label.isBeingEdited()) {
        const auto font = getLabelFont(label);
        g.setColour(label.findColour(juce::Label::textColourId));
        g.setFont(font);
        const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        // The line count is how many font heights fit in the text area, with a minimum of one. A
        // 40 px area with a 14 px font allows 2 lines.
        const int lines = std::max(1, static_cast<int>(static_cast<float>(textArea.getHeight()) / font.getHeight()));
        g.drawFittedText(label.getText(), textArea, label.getJustificationType(), lines,
                         label.getMinimumHorizontalScale());
    }
    if (disabled) g.endTransparencyLayer();
}

int V6LookAndFeel::getSliderThumbRadius(juce::Slider& slider) {
    // The program's own slider paints a fixed thumb; the framework's drag
    // maths must use the same size.
    if (dynamic_cast<V6HSlider*>(&slider) != nullptr) return static_cast<int>(V6HSlider::kThumbRadius);
    // All other sliders keep the framework's thumb radius.
    return LookAndFeel_V4::getSliderThumbRadius(slider);
}

juce::Rectangle<int> V6LookAndFeel::getTooltipBounds(const juce::String& text, juce::Point<int> p,
                                                     juce::Rectangle<int> area) {
    const auto font = makeFont(kTypeBody);
    const int tw = static_cast<int>(std::ceil(font.getStringWidthFloat(text)));
    const int th = static_cast<int>(std::ceil(font.getHeight()));
    // The box pads the text by 7 px on each side and 4 px above and below, which matches the
    // insets used by drawTooltip.
    const int w = tw + 14, h = th + 8;
    // The tip goes left of the pointer when the pointer is right of the area's centre, otherwise
    // 24 px to its right; it goes above when the pointer is below the centre. With the pointer at
    // x 900, a centre of 640 and a width of 100, x is 788. constrainedWithin then pulls the box
    // back inside the area.
    const int x = p.x > area.getCentreX() ? p.x - w - 12 : p.x + 24;
    const int y = p.y > area.getCentreY() ? p.y - th - 14 : p.y + 6;
    return juce::Rectangle<int>(x, y, w, h).constrainedWithin(area);
}

void V6LookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) {
    // The box shape and fill match popup menus, and the text insets match the padding in
    // getTooltipBounds.
    paintThemedBox(g, {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)}, 10.0f,
                   ThemeColour::popupBackground);
    g.setColour(themeColour(ThemeColour::textSecondary));
    g.setFont(makeFont(kTypeBody));
    g.drawFittedText(text, 7, 4, std::max(width - 14, 0), std::max(height - 8, 0), juce::Justification::centredLeft,
                     8);
}

// The V4 box, but with its icon whole inside the column left of the text
// (the V4 drawing pushes it out across the box's top-left corner).
void V6LookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                 juce::TextLayout& textLayout) {
    // The text position comes from the icon column below rather than from the supplied area.
    juce::ignoreUnused(textArea);
    constexpr float cornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), cornerSize, 2.0f);
    // The fill is clipped 1 px inside the edge so it leaves the outer part of the 2 px outline
    // visible.
    const auto bounds = alert.getLocalBounds().reduced(1);
    g.reduceClipRegion(bounds);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), cornerSize);

    // The 52 px icon is centred in an 80 px column, 14 px in from the left, and 30 px from the
    // top. The text is indented only when an icon was drawn.
    constexpr int iconColumn = 80;
    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon) {
        constexpr int iconSize = 52;
        const juce::Rectangle<float> iconRect(static_cast<float>(bounds.getX() + (iconColumn - iconSize) / 2), 30.0f,
                                              static_cast<float>(iconSize), static_cast<float>(iconSize));
        juce::Path icon;
        char character = '!';
        juce::Colour colour(0x66ff2a00);
        // A warning gets a rounded triangle. Any other icon type gets a circle, marked 'i' for
        // info and '?' for everything else.
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon) {
            icon.addTriangle(iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(), iconRect.getBottom(),
                             iconRect.getX(), iconRect.getBottom());
            icon = icon.createPathWithRoundedCorners(5.0f);
        } else {
            colour = juce::Colour(0xff00b0b9).withAlpha(0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse(iconRect);
        }
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText(juce::Font(iconRect.getHeight() * 0.9f, juce::Font::bold),
                             juce::String::charToString(static_cast<juce::juce_wchar>(character)), iconRect.getX(),
                             iconRect.getY(), iconRect.getWidth(), iconRect.getHeight(), juce::Justification::centred,
                             false);
        // The character's outline is added to the same path as the shape.
        glyphs.createPath(icon);
        // Even-odd filling turns the character into a hole cut through the shape, rather than
        // painting it over the shape.
        icon.setUsingNonZeroWinding(false);
        g.setColour(colour);
        g.fillPath(icon);
        iconSpaceUsed = iconColumn;
    }
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    // The text begins after the icon column at y 30. Its height leaves room for the button row
    // plus 20 px.
    const juce::Rectangle<int> textBounds(bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                          bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw(g, textBounds.toFloat());
}

juce::AlertWindow* V6LookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                    const juce::String& button1, const juce::String& button2,
                                                    const juce::String& button3, juce::MessageBoxIconType iconType,
                                                    int numButtons, juce::Component* associatedComponent) {
    // Box creation comes straight from LookAndFeel_V2, and this look then adjusts the result.
    auto* window = LookAndFeel_V2::createAlertWindow(title, message, button1, button2, button3, iconType,
                                                     numButtons, associatedComponent);
    if (window == nullptr) return nullptr;
    // The box is a desktop window of its own: without this it would be drawn
    // by the framework's default look, not by the one that created it. The
    // window holds the look weakly, so a box that outlives it falls back
    // safely. Setting it lays the box out again; the V4 margins follow.
    window->setLookAndFeel(this);
    // The box grows by 50 px in each direction around its centre before being passed to
    // keepOnItsScreen.
    constexpr int margin = 50;
    window->setBounds(
        window->getBounds().withSizeKeepingCentre(window->getWidth() + margin, window->getHeight() + margin));
    keepOnItsScreen(*window);
    // Each text button moves 25 px right, half the added width, and 40 px down to sit inside the
    // enlarged box.
    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            button->setBounds(button->getBounds() + juce::Point<int>(margin / 2, 40));
    return window;
}

}  // namespace vt6::ui::widgets
