#pragma once
// A line of text the user types in.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt6::ui::widgets {

// Selects all of its text as the user tabs or clicks to it, so that typing
// replaces it, as the framework's lines do; but when the keyboard comes back
// to it with its window (the window manager activating the window again) or
// the program hands it the keyboard, what is selected and the caret stay as
// they were. The framework selected all then too, and the next key replaced
// what the user had typed before the window manager activated the window.
class TypingLine : public juce::TextEditor {
public:
    using juce::TextEditor::TextEditor;

    void focusGained(FocusChangeType cause) override;
};

}  // namespace vt6::ui::widgets
