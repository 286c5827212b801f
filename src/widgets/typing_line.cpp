/*
 * Records the selection and caret before the framework's focus handling, and restores them only
 * when focus arrives directly rather than by Tab or click.
 */
#include "widgets/typing_line.hpp"

namespace vt6::ui::widgets {

void TypingLine::focusGained(FocusChangeType cause) {
    const auto selected = getHighlightedRegion();
    const int caret = getCaretPosition();
    juce::TextEditor::focusGained(cause);
    if (cause != focusChangedDirectly) return;
    if (selected.isEmpty())
        setCaretPosition(caret);
    else
        setHighlightedRegion(selected);
}

}  // namespace vt6::ui::widgets
