#pragma once
// Hands the keyboard (the X input focus) from a window of the program's own
// that is about to go to the window that gets it back, before the first one
// goes. A window that goes while it has the keyboard leaves it to its
// window manager's frame or to nothing; a window manager that sees that
// puts the keyboard on a window of its own and only then on a window it
// picks, each time with a time later than the program's own request, which
// it outranks: keys struck meanwhile went to the window manager's window
// and were lost.

#include <vector>

namespace vt6::platform {

// Gives `window` (an X window id of the display the program shows on,
// $DISPLAY, shown there) the keyboard when it is now on one of `from`, on
// the window manager's frame round one, or on no window, with the display server's current time, which no earlier
// request outranks; keyboard on another program's window stays there.
// Returns whether it did so. Without a display, or with `window` not shown,
// it does nothing.
bool giveKeyboardFrom(const std::vector<unsigned long>& from, unsigned long window);

}  // namespace vt6::platform
