/*
 * Declares a look-and-feel that builds on the framework's V4 look and redraws its standard
 * controls, popup menus, combo boxes, labels, tooltips and alert boxes in the program's own style.
 * Any drawing it does not override falls back to LookAndFeel_V4. It also listens to the theme, so
 * a theme change reaches it through themeChanged.
 */
#pragma once
// Restyles the framework's standard components to match the program's own
// widgets; everything not overridden keeps the V4 drawing, in the theme's
// colours.

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/theme.hpp"

namespace vt6::ui::widgets {

// Both bases matter: LookAndFeel_V4 supplies every drawing method not declared here, and
// Theme::Listener supplies the themeChanged hook.
class V6LookAndFeel : public juce::LookAndFeel_V4, public Theme::Listener {
public:
    V6LookAndFeel();
    ~V6LookAndFeel() override;

    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool vertical,
                       int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                              bool down) override;
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height,
                                            const juce::PopupMenu::Options&) override;
    // The framework calls this on each menu's window before showing it, so window-level settings
    // go here rather than in the drawing calls.
    void preparePopupMenuWindow(juce::Component& menuWindow) override;
    void drawResizableFrame(juce::Graphics&, int width, int height, const juce::BorderSize<int>&) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    // The framework shows a combo box's list with the options returned here, so they decide where
    // that list appears and how it is sized.
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    // The framework's slider layout insets its track by this radius, so changing it moves both the
    // track and the thumb.
    int getSliderThumbRadius(juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds(const juce::String& text, juce::Point<int> pointer,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    // The window returned is newly made and the caller owns it.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;

    // This is the Theme::Listener callback, the only path by which a theme change reaches this
    // look.
    void themeChanged() override;
};

// The framework's V4 colour scheme filled from the current theme, so that
// components we do not draw ourselves still wear the theme's palette.
juce::LookAndFeel_V4::ColourScheme themeColourScheme();

// Corner radius of a box of height h: fully round up to the theme's limit.
float cornerRadiusFor(float height);

}  // namespace vt6::ui::widgets
