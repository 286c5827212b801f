#pragma once
// The framework reads the display connection only when its socket has data.
// Events that Xlib reads while it waits for the answer to a request (a focus
// query, the sync after painting) stay in Xlib's queue until more input
// arrives, and are then handled just before that input: a key pressed while
// the window painted waited for the next key, and the window's activation
// after a box closed, read late, took the keyboard from the control right
// before the key that followed it.

namespace vt6::maker {

// From now on, events left in the queue after a request are handled as soon
// as the message loop is free. Once per process; the display must be open.
void handleQueuedWindowEventsPromptly();

}  // namespace vt6::maker
