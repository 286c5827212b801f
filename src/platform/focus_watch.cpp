#include "platform/focus_watch.hpp"

#include <X11/Xlib.h>

namespace vt6::platform {

FocusWatch::FocusWatch(const std::vector<unsigned long>& windows) {
    auto* x = XOpenDisplay(nullptr);
    if (x == nullptr) return;
    display_ = x;
    // Event masks are kept per connection: the program's own connection
    // keeps what it selected on these windows. A window gone meanwhile is a
    // BadWindow error for the process-wide error handler, and no events.
    for (const auto window : windows)
        if (window != 0) XSelectInput(x, window, FocusChangeMask);
    XFlush(x);
}

FocusWatch::~FocusWatch() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

int FocusWatch::fd() const { return display_ != nullptr ? ConnectionNumber(static_cast<Display*>(display_)) : -1; }

bool FocusWatch::focusCameIn() {
    auto* x = static_cast<Display*>(display_);
    if (x == nullptr) return false;
    bool in = false;
    // XPending reads what the socket holds into the queue; the loop empties it.
    while (XPending(x) > 0) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type == FocusIn) in = true;
    }
    return in;
}

}  // namespace vt6::platform
