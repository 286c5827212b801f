#pragma once
// What the window manager is told about a window that blocks another one (a
// box, a file chooser): that it belongs to that window. A window manager
// keeps such a window above the one it belongs to, and raises it with it,
// whichever of the two the user or the window manager itself brings to the
// front; a request to raise it alone, which a window manager may turn down,
// is then not needed.

namespace vt6::platform {

// `window` belongs to `owner` (0: to none), both windows of the X display
// `display` (an Xlib Display*, the connection that made `window`, so that the
// window manager learns of it before the window is shown). The caller holds
// that connection's lock where other threads use it.
void setWindowOwner(void* display, unsigned long window, unsigned long owner);

}  // namespace vt6::platform
