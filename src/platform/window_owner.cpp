/*
 * Sets or clears a window's WM_TRANSIENT_FOR owner through Xlib, flushing the request at once.
 */
#include "platform/window_owner.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vt6::platform {

void setWindowOwner(void* display, unsigned long window, unsigned long owner) {
    auto* x = static_cast<Display*>(display);
    // No display, no window, or a window owning itself sends nothing.
    if (x == nullptr || window == 0 || window == owner) return;
    if (owner != 0)
        XSetTransientForHint(x, window, owner);
    else
        XDeleteProperty(x, window, XInternAtom(x, "WM_TRANSIENT_FOR", False));
    XFlush(x);
}

}  // namespace vt6::platform
