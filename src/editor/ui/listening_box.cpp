/*
 * Draws a themed box with a "Listening…" heading, the current progress message and a centred
 * cancel button. Pressing the button swallows the rest of its click and then calls onCancel. The
 * width is fixed in the constructor from the message's width then, at least 340 px, and the height
 * at 122 px.
 */
#include "editor/ui/listening_box.hpp"

#include <algorithm>
#include <cmath>

#include "widgets/closing_click.hpp"
#include "widgets/paint.hpp"
#include "widgets/theme.hpp"

namespace vt6::ui::zemedit {

ListeningBox::ListeningBox() {
    setName("Listening");
    cancelButton.onClick = [this] {
        // Cancelling closes the box.
        widgets::swallowRestOfClick(cancelButton);
        if (onCancel) onCancel();
    };
    addAndMakeVisible(cancelButton);
    // Sized once for the opening text; later progress lines are shorter.
    const int w = static_cast<int>(std::ceil(makeFont(kTypeValue).getStringWidthFloat(message)));
    // Example: a 400 px message gives a box 432 px wide, with 16 px on each side; a 200 px message
    // still gets 340.
    setSize(std::max(340, w + 32), 122);
}

void ListeningBox::paint(juce::Graphics& g) {
    widgets::paintThemedBox(g, getLocalBounds().toFloat(), static_cast<float>(Theme::instance().spacing),
                            ThemeColour::surfaceRaised);
    g.setColour(themeColour(ThemeColour::textPrimary));
    g.setFont(makeFont(kTypeHeading));
    g.drawText(juce::String::fromUTF8("Listening\xe2\x80\xa6"), 0, 16, getWidth(), 24, juce::Justification::centred,
               false);
    g.setColour(themeColour(ThemeColour::textSecondary));
    g.setFont(makeFont(kTypeValue));
    // Text wider than the 32 px-inset area is not shrunk to fit.
    g.drawText(message, 16, 44, std::max(0, getWidth() - 32), 20, juce::Justification::centred, false);
}

void ListeningBox::resized() {
    const int c = cancelButton.getIdealWidth();
    // The button is centred at its ideal width, 38 px from the bottom and 30 px tall.
    cancelButton.setBounds((getWidth() - c) / 2, getHeight() - 38, c, 30);
}

}  // namespace vt6::ui::zemedit
