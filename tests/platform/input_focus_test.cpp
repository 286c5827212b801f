// The keyboard handed from a window that is going to the one that gets it
// back, as the display server sees it: windows of a test connection of its
// own, the X focus put where each case starts.

#include "platform/input_focus.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <functional>

namespace vt6::platform {
namespace {

struct InputFocusTest : ::testing::Test {
    Display* x = XOpenDisplay(nullptr);
    ::Window frame = None, going = None, child = None, back = None, others = None, hidden = None;

    ::Window make(::Window parent, bool shown) {
        XSetWindowAttributes attributes{};
        // Left alone by any window manager on the display.
        attributes.override_redirect = True;
        const ::Window w = XCreateWindow(x, parent, 0, 0, 40, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect, &attributes);
        if (shown) XMapWindow(x, w);
        return w;
    }
    void SetUp() override {
        ASSERT_NE(x, nullptr) << "no display";
        frame = make(DefaultRootWindow(x), true);  // a window manager's, round `going`
        going = make(frame, true);
        child = make(going, true);
        back = make(DefaultRootWindow(x), true);
        others = make(DefaultRootWindow(x), true);  // another program's
        hidden = make(DefaultRootWindow(x), false);
        XSync(x, False);
    }
    void TearDown() override {
        if (x == nullptr) return;
        for (const ::Window w : {frame, back, others, hidden})
            if (w != None) XDestroyWindow(x, w);
        XCloseDisplay(x);
    }
    ::Window focus() {
        ::Window w = None;
        int revert = 0;
        XGetInputFocus(x, &w, &revert);
        return w;
    }
};

TEST_F(InputFocusTest, TheKeyboardComesBackFromTheProgramsOwnWindowsOrFromNowhereOnly) {
    struct Case {
        const char* what;
        ::Window InputFocusTest::*startsOn;  // null: None
        bool pointerRoot;
        ::Window InputFocusTest::*to;
        bool given;
        ::Window InputFocusTest::*endsOn;
    };
    using T = InputFocusTest;
    const Case cases[] = {
        {"on the window going", &T::going, false, &T::back, true, &T::back},
        {"on a window inside the one going", &T::child, false, &T::back, true, &T::back},
        {"on the frame round the window going", &T::frame, false, &T::back, true, &T::back},
        {"on no window", nullptr, false, &T::back, true, &T::back},
        {"on the window under the pointer", nullptr, true, &T::back, true, &T::back},
        {"on another program's window", &T::others, false, &T::back, false, &T::others},
        {"on the window it goes to already", &T::back, false, &T::back, false, &T::back},
        {"to a window not shown", &T::going, false, &T::hidden, false, &T::going},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ::Window start = c.pointerRoot ? PointerRoot : c.startsOn != nullptr ? this->*c.startsOn : None;
        XSetInputFocus(x, start, RevertToNone, CurrentTime);
        XSync(x, False);
        ASSERT_EQ(focus(), start);
        EXPECT_EQ(giveKeyboardFrom({going}, this->*c.to), c.given);
        EXPECT_EQ(focus(), this->*c.endsOn);
    }
}

}  // namespace
}  // namespace vt6::platform
