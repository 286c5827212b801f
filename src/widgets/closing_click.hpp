#pragma once
// A click that closes a view ends there: what lay beneath the view never
// gets the rest of that mouse gesture. The second press of a double-click
// lands where the first did, which once the view has gone is on whatever it
// covered (another button, a chip, the window behind a dialog), and the
// framework even counts it there as the second click of a double-click.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt6::ui::widgets {

// For a control whose click closes the view it sits in, from its click
// handler. When the click was the mouse's (its press on `control`, within
// the double-click time), each window of the program showing at the spot of
// that press covers the spot with an invisible guard. A guard swallows every
// press there, with the rest of its gesture, and goes once the double-click
// time has passed since the last press it took (or the closing one). A
// click made with the keyboard places nothing.
void swallowRestOfClick(juce::Component& control);

// The same, for a view that is gone by the time it reports its click (a
// popup menu's window is deleted before its result arrives): guards the
// spot of the mouse's last press when that press came after `shownAt`, the
// moment the view came up, and so was made on it. An item chosen with the
// keyboard, or by dragging from the press that opened the view, places
// nothing.
void swallowRestOfClickAfter(juce::Time shownAt);

}  // namespace vt6::ui::widgets
