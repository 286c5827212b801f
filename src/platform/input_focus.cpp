#include "platform/input_focus.hpp"

#include <X11/Xlib.h>

#include <algorithm>

namespace vt6::platform {

namespace {

// `w` or a window above it, up to the root, is one of `windows`.
bool insideOneOf(Display* x, ::Window w, const std::vector<unsigned long>& windows) {
    for (int depth = 0; w != None && depth < 32; ++depth) {
        if (std::find(windows.begin(), windows.end(), w) != windows.end()) return true;
        ::Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x, w, &root, &parent, &children, &count) == 0) return false;
        if (children != nullptr) XFree(children);
        if (parent == root) return false;
        w = parent;
    }
    return false;
}

// `w` is one of `windows`, inside one, or round one: the window manager's
// frame, where the focus falls when the window in it goes.
bool ofOneOf(Display* x, ::Window w, const std::vector<unsigned long>& windows) {
    if (insideOneOf(x, w, windows)) return true;
    for (const auto window : windows)
        if (insideOneOf(x, window, {w})) return true;
    return false;
}

}  // namespace

bool giveKeyboardFrom(const std::vector<unsigned long>& from, unsigned long window) {
    if (window == 0) return false;
    // A connection of its own: the request is handled, in the server's
    // order, before this returns, ahead of whatever the program does next.
    auto* x = XOpenDisplay(nullptr);
    if (x == nullptr) return false;
    bool given = false;
    XWindowAttributes attributes{};
    ::Window focus = None;
    int revert = 0;
    // A window gone meanwhile is an error for the process-wide handler, and
    // a failed look here.
    if (XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable &&
        XGetInputFocus(x, &focus, &revert) != 0) {
        const bool nowhere = focus == None || focus == PointerRoot || focus == DefaultRootWindow(x);
        if (nowhere || (!insideOneOf(x, focus, {window}) && ofOneOf(x, focus, from))) {
            XSetInputFocus(x, window, RevertToParent, CurrentTime);
            given = true;
        }
    }
    XSync(x, False);
    XCloseDisplay(x);
    return given;
}

}  // namespace vt6::platform
