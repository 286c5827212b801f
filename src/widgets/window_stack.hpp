#pragma once
// The program's windows that take the keys from another one (a box, a file
// chooser) belong to the window they block, as the window manager sees it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vt6::ui::widgets {

// `window`, on the desktop and about to block the window it is shown over,
// belongs to that window: the top box or chooser up, else the active window
// of the program's own. The window manager then keeps it above that window
// and raises it with it: a box whose keys act is never behind the window
// whose keys it takes, even where the window manager turns down the
// program's own requests to raise it (a click on the window behind, its
// close button, raises that window, and the request to raise the box again
// came too late or not at all).
void stackOverWhatItBlocks(juce::Component& window);

// `window`, placed about the window it is shown over and then grown, moved
// back wholly onto the screen that holds it: grown about its centre for its
// margins, a box over a window at the screen's edge reached past it, its
// icon and the start of its lines cut off.
void keepOnItsScreen(juce::Component& window);

// Makes `window` (on the desktop: a box, a dialog, a chooser) modal until it
// is answered (its own exitModalState, its close button, or its deletion),
// then calls `onResult` with the framework's result and, where
// `deleteWhenAnswered` says so, deletes the window. The window manager
// hides such a window with the window it belongs to (the window minimised,
// another desktop shown): the framework counts a hidden window as closed and
// ended its modal state with result 0, as soon as it next looked at the
// window's place (a repaint after it had let the window's image go, a
// configure the window manager sent). The question went as if cancelled
// while its window was kept for the user, or the chooser below it took the
// keys and saved under another name with the question unanswered. Here the
// window stays modal, in its place among the windows above and below it,
// however often it is hidden and shown again.
void enterModalStateUntilAnswered(juce::Component& window, std::function<void(int)> onResult,
                                  bool deleteWhenAnswered = true, bool takeKeyboard = true);

}  // namespace vt6::ui::widgets
