#pragma once
// The text of a message box in lines that the box shows whole. The
// framework's box breaks its text only at white space, so a long path ran
// out of the box and the file's name at its end was cut off.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt6::ui::widgets {

// The widest line of text a message box shows whole on a screen
// `screenWidth` wide: the box is at most 0.7 of the screen wide, its text
// beside the icon's column and within its margins, with some room for the
// font's rounding.
float boxTextWidth(int screenWidth, bool withIcon);

// `text` with a line end wherever a line in `font` would be wider than
// `width`: after the spaces before a word that does not fit, else inside a
// word, after its last "/" on the line (a path breaks between its folders,
// and the file's name stays whole where it fits on a line), else after the
// last character that fits. Line ends already in the text stay. Only line
// ends are added: the text is whole again without them.
juce::String inLines(const juce::String& text, const juce::Font& font, float width);

// `text` in lines that a message box with an icon, in the default look's
// message font, shows whole on a screen `screenWidth` wide.
juce::String inLinesForBox(const juce::String& text, int screenWidth);

// `message` in lines that a box near `associated` (else near the active
// window), drawn in `look`, shows whole on that screen. Every box of the
// program lays its message out through here.
juce::String boxMessage(const juce::String& message, bool withIcon, const juce::Component* associated,
                        juce::LookAndFeel& look);

}  // namespace vt6::ui::widgets
