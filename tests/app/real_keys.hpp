#pragma once
// The main window driven as a user drives it: keys from the display server's
// own keyboard (XTest), with a window manager (openbox) activating the
// windows. Shared by the real-key tests.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/audio_fixtures.hpp"
#include "app/fake_audio.hpp"
#include "app/main_component.hpp"
#include "app/main_component_access.hpp"
#include "app/settings.hpp"
#include "widgets/gui_support.hpp"

// Last: the framework's headers take some of these names away again.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vt6::maker::realkeys {

// `holds`, polled while the program reads none of its own events (the test
// holds its message loop, or the program is inside a step of its own):
// true once it holds, within `within`.
inline bool whileTheProgramReadsNothing(const std::function<bool()>& holds,
                                        std::chrono::milliseconds within = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// openbox on the display for the object's time, unless a window manager
// already runs there.
class WindowManager {
public:
    explicit WindowManager(Display* display) : display_(display) {
        if (running()) return;
        // One that is leaving holds the root until the server has closed its
        // connection, which comes after the process has ended: started
        // meanwhile, openbox finds the root taken and gives up.
        if (!waitFor([this] { return !holdsRoot(); })) return;
        const char* argv[] = {"openbox", nullptr};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // It ends with the test, also when the test dies: left running, it
            // would manage the windows of the GUI tests that follow.
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                dup2(devNull, 1);
                dup2(devNull, 2);
            }
            execvp("openbox", const_cast<char**>(argv));
            _exit(127);
        }
        if (pid_ < 0) pid_ = 0;
        waitFor([this] {
            if (pid_ != 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = 0;  // it gave up
            return pid_ == 0 || running();
        });
        // Holding the root and named, it may still be starting: a window
        // shown then was looked at and never framed or mapped, and the test
        // waited for it in vain. Ready once it has framed and shown one.
        if (pid_ != 0) framesAWindow();
    }
    ~WindowManager() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        // The next test's window manager starts on a root nobody holds.
        waitFor([this] { return !holdsRoot(); });
    }
    // The window manager the test started; 0 where one ran already.
    pid_t pid() const { return pid_; }
    // How the window manager the test started ended; empty while it runs.
    std::string ended() {
        if (pid_ != 0 && end_.empty()) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                end_ = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                           : "exited with " + std::to_string(WEXITSTATUS(status));
        }
        return end_;
    }
    // A window manager holds the root window (it alone may redirect what
    // other windows ask for there) and names itself there by a window of its
    // own that exists: the name stays on the root after a window manager that
    // ended without taking it away (killed, or its leaving not yet handled
    // by the server), and a test that took it for one ran with none.
    bool running() const { return holdsRoot() && supportingWindowExists(); }

private:
    bool holdsRoot() const {
        XWindowAttributes root{};
        return XGetWindowAttributes(display_, DefaultRootWindow(display_), &root) != 0 &&
               (root.all_event_masks & SubstructureRedirectMask) != 0;
    }
    // The window a property of `on` names, None where it names none.
    ::Window supportingWindowNamedOn(::Window on) const {
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window named = None;
        // A window that is gone is an error reply, not a failure of the test.
        const auto before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XGetWindowProperty(display_, on, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
                Success &&
            type == XA_WINDOW && format == 32 && items == 1)
            named = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
        XSetErrorHandler(before);
        if (data != nullptr) XFree(data);
        return named;
    }
    // The window named on the root names itself: a window manager sets both.
    // The server gives a new client the numbers of one that has gone, so a
    // window of that number may exist and be anybody's.
    bool supportingWindowExists() const {
        const ::Window named = supportingWindowNamedOn(DefaultRootWindow(display_));
        return named != None && supportingWindowNamedOn(named) == named;
    }
    bool framesAWindow() const {
        const ::Window root = DefaultRootWindow(display_);
        const ::Window probe = XCreateSimpleWindow(display_, root, 0, 0, 8, 8, 0, 0, 0);
        XMapWindow(display_, probe);
        XSync(display_, False);
        const bool framed = waitFor([&] {
            ::Window top = None, parent = None, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, probe, &top, &parent, &children, &count) == 0) return false;
            if (children != nullptr) XFree(children);
            XWindowAttributes attributes{};
            return parent != root && XGetWindowAttributes(display_, probe, &attributes) != 0 &&
                   attributes.map_state == IsViewable;
        });
        XDestroyWindow(display_, probe);
        XSync(display_, False);
        return framed;
    }
    // The display server's state, polled until it holds (10 s at most).
    static bool waitFor(const std::function<bool()>& holds) {
        return whileTheProgramReadsNothing(holds, std::chrono::seconds(10));
    }

    Display* display_;
    pid_t pid_ = 0;
    std::string end_;
};

// One window manager for the whole test program, started by the first test
// that asks, as a user's session has one. A second openbox started by the
// program after the first had ended never mapped the program's new windows
// (it sat idle, the windows unmapped at the size they were made with): the
// next test's window never got the keyboard.
inline WindowManager& programsWindowManager() {
    // Its own connection: a test's closes with the test.
    static Display* const display = XOpenDisplay(nullptr);
    static WindowManager manager(display);
    return manager;
}

// Every core busy for the test's time, as beside a build.
struct CoreLoad {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    CoreLoad() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back([this] {
                volatile unsigned spin = 0;
                while (!stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 100000; ++k) spin = spin + 1;
            });
    }
    ~CoreLoad() {
        stop = true;
        for (auto& t : threads) t.join();
    }
};

// How long a hand holds a key down.
constexpr unsigned long kHandHoldMs = 60;

// A key as the keyboard presses it: the server sends it to the window that
// has the X focus.
inline void strike(Display* display, KeySym symbol, KeySym modifier = NoSymbol) {
    if (modifier != NoSymbol) XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), False, 0);
    if (modifier != NoSymbol) XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), False, 0);
    XFlush(display);
}

// Types text as the keyboard does, one key a character, with Shift where the
// character sits on the key's shifted level (Latin-1 key symbols are their
// characters).
inline void type(Display* display, const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (const unsigned char ch : text) {
        const KeySym symbol = ch;
        const KeyCode code = XKeysymToKeycode(display, symbol);
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    }
    XFlush(display);
}

// A key held as a hand holds it: down, and up kHandHoldMs later by the
// display server's clock, whatever the program is doing meanwhile. (A
// Return that the button with the keyboard and another button's shortcut
// both answer goes to whichever acts first.) Held until a busy program had
// read it, as long as that took, the key repeated, as the server repeats a
// key held past its delay: Tab came twice and went back to Cancel, and
// Return answered one box after another.
inline void pressAndLetGo(Display* display, KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, kHandHoldMs);
    XFlush(display);
    test::pumpFor(kHandHoldMs);
}

// The pointer moved to `screen`, and the program given a moment to hear it
// arrive before a press there.
inline void pointerTo(Display* display, juce::Point<int> screen) {
    XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
    XSync(display, False);
    test::pumpFor(60);
}

// The pointer moved to `screen`, then the left button pressed and let go
// `clicks` times. A multiple click's presses and releases are sent at once,
// for the display server to handle in one go, where a hand spaces them:
// - the framework makes a double click only of two presses less than 400 ms
//   apart, the second let go within 300 ms, by the times the server stamps
//   as it handles each; a wait the server was asked to make between them
//   was stretched by as long as a busy machine then kept it from the CPU;
// - the window manager holds each press on a window until it has seen it
//   (it raises the window): when a busy window manager let the first press
//   go after the second press came but before its release, the program was
//   sent the first press and the last release only, one single click; the
//   two between went to the window manager.
// A single click is held as a hand holds it. Returns once the server has
// sent them all.
inline void clickAt(Display* display, juce::Point<int> screen, int clicks) {
    pointerTo(display, screen);
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, clicks > 1 ? 0 : 30);
    }
    XSync(display, False);
}

// The centre of `c` where the display server shows it: its window where the
// window manager put it, which the program hears of only later (a click
// aimed by the program's idea of it missed the box the window manager had
// just moved).
inline juce::Point<int> shownCentre(Display* display, juce::Component& c) {
    auto* top = c.getTopLevelComponent();
    auto* peer = top->getPeer();
    if (peer == nullptr) return c.getScreenBounds().getCentre();
    ::Window child = None;
    int x = 0, y = 0;
    XTranslateCoordinates(display, static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle())),
                          DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return juce::Point<int>(x, y) + top->getLocalPoint(&c, c.getLocalBounds().getCentre());
}

inline juce::String focusedName() {
    auto* c = juce::Component::getCurrentlyFocusedComponent();
    return c == nullptr ? juce::String("nothing") : c->getName() + " " + c->getTitle();
}

// The newest showing box, or the modal dialog.
inline juce::Component* shownWindow(juce::Component& besides, const char* title) {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        auto* c = desktop.getComponent(i);
        if (c != &besides && c->isShowing() && c->getName() == title) return c;
    }
    return nullptr;
}

inline juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

// The window manager stopped for the object's time, as a busy machine holds
// it: what the program asks of it waits, and it does it once let go. Stopped
// while the test holds the display server, so never inside a hold of the
// server of its own (openbox holds it while it takes a window on): stopped
// there, it kept every client's requests waiting, the program's too, and the
// test, waiting on one of them, never let it go.
class WindowManagerHeld {
public:
    WindowManagerHeld(Display* display, pid_t pid) : pid_(pid) {
        XGrabServer(display);
        XSync(display, False);
        ::kill(pid_, SIGSTOP);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stopped() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        XUngrabServer(display);
        XSync(display, False);
    }
    ~WindowManagerHeld() { ::kill(pid_, SIGCONT); }
    WindowManagerHeld(const WindowManagerHeld&) = delete;
    WindowManagerHeld& operator=(const WindowManagerHeld&) = delete;

private:
    bool stopped() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string field;
        // pid, (name), state
        for (int i = 0; i < 3 && (stat >> field); ++i) {
        }
        return field == "T" || field == "t";
    }
    const pid_t pid_;
};

// The display server's window of `c`'s top-level window.
inline ::Window xWindowOf(juce::Component& c) {
    auto* peer = c.getPeer();
    return peer != nullptr ? static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle())) : None;
}

// The window of `c` is on the screen as the program laid it out: the
// display server shows it, at the place and size the program has for it.
// The framework counts a window as showing as soon as it asks for it, and
// a box asks for its size once per line of its layout: the window manager
// grants each request and maps the window later, and the program takes the
// server's size back each time it hears of one. Under load it heard of an
// early one (a box's text without its buttons, 48 pixels short) once the
// window manager had granted no more: a look at the box then measured a
// size nobody sees (the window is not on the screen until the last one).
inline bool onScreenAsLaidOut(Display* display, juce::Component& c) {
    auto* top = c.getTopLevelComponent();
    const ::Window window = xWindowOf(*top);
    XWindowAttributes attributes{};
    if (window == None || XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable)
        return false;
    int x = 0, y = 0;
    ::Window child = None;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return false;
    return top->isShowing() &&
           top->getScreenBounds() == juce::Rectangle<int>(x, y, attributes.width, attributes.height);
}

// The window on top at `screen` as the display server stacks them: the
// deepest one there, or `stop` once the walk down reaches it.
inline ::Window windowOnTopAt(Display* display, juce::Point<int> screen, ::Window stop) {
    const ::Window root = DefaultRootWindow(display);
    ::Window at = root;
    for (int depth = 0; depth < 16 && at != stop; ++depth) {
        int x = 0, y = 0;
        ::Window child = None;
        if (!XTranslateCoordinates(display, root, at, screen.x, screen.y, &x, &y, &child) || child == None) break;
        at = child;
    }
    return at;
}

// Whether the press of a click at `screen` reaches the window of `c`: its
// window is the one there on top, as the display server stacks them (what
// the user sees there is what a click there hits).
inline bool onTopAt(Display* display, juce::Component& c, juce::Point<int> screen) {
    const ::Window window = xWindowOf(*c.getTopLevelComponent());
    return window != None && windowOnTopAt(display, screen, window) == window;
}

// A click at `screen` that `c`'s window gets, as the user sees it there: the
// pointer moved there, and the button pressed only while that window is on
// top at the spot. The look and the press are made while the test holds the
// display server, so that nothing the window manager does in between moves
// another window over the spot. A dialog seen settled where the program had
// put it was moved later by a request the window manager read only then (the
// framework asks again for a new window's place as it first paints it, and a
// busy program had by then read back the place the window was made at, the
// screen's corner): it came over the spot before the press, and the click hit
// the dialog. False, and no click, where `c`'s window is not on top there.
inline bool clickWhereOnTop(Display* display, juce::Component& c, juce::Point<int> screen) {
    pointerTo(display, screen);
    XGrabServer(display);
    const bool onTop = onTopAt(display, c, screen);
    if (onTop) XTestFakeButtonEvent(display, 1, True, 0);
    XUngrabServer(display);
    XSync(display, False);
    if (!onTop) return false;
    XTestFakeButtonEvent(display, 1, False, 30);
    XSync(display, False);
    return true;
}

// Whether `c`, or a component inside it, heard a press while this lives.
struct PressHeard final : juce::MouseListener {
    explicit PressHeard(juce::Component& on) : target(&on) { on.addMouseListener(this, true); }
    ~PressHeard() override {
        if (target != nullptr) target->removeMouseListener(this);
    }
    void mouseDown(const juce::MouseEvent&) override { heard = true; }
    juce::Component::SafePointer<juce::Component> target;
    bool heard = false;
};

// The spot on the screen of `local` in `c` (its centre unless given), as
// the display server shows it.
inline juce::Point<int> aimSpot(Display* display, juce::Component& c, std::optional<juce::Point<int>> local) {
    juce::Point<int> spot = shownCentre(display, c);
    if (local) spot += *local - c.getLocalBounds().getCentre();
    return spot;
}

// Where a user aims at `c`, at `local` in it (its centre unless given), as
// things are now: none while its window is not on the screen as laid out or
// not on top at the spot.
inline std::optional<juce::Point<int>> aimNow(Display* display, juce::Component& c,
                                              std::optional<juce::Point<int>> local = std::nullopt) {
    if (!onScreenAsLaidOut(display, c)) return std::nullopt;
    const juce::Point<int> spot = aimSpot(display, c, local);
    if (!onTopAt(display, c, spot)) return std::nullopt;
    return spot;
}

// Why a user cannot aim at `c` now: where the display server shows its
// window and where the program has it, and which window is on top at the
// spot.
inline std::string whyNoAim(Display* display, juce::Component& c, std::optional<juce::Point<int>> local) {
    std::ostringstream why;
    auto* top = c.getTopLevelComponent();
    const ::Window window = xWindowOf(*top);
    why << "the program has its window at " << top->getScreenBounds().toString() << (top->isShowing() ? "" : ", not showing");
    XWindowAttributes attributes{};
    if (window == None || XGetWindowAttributes(display, window, &attributes) == 0) {
        why << "; the display server has no window for it";
        return why.str();
    }
    int x = 0, y = 0;
    ::Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    why << "; the display server shows " << juce::Rectangle<int>(x, y, attributes.width, attributes.height).toString()
        << (attributes.map_state == IsViewable ? "" : ", not mapped");
    const juce::Point<int> spot = aimSpot(display, c, local);
    const ::Window at = windowOnTopAt(display, spot, window);
    why << "; on top at " << spot.toString() << ": " << (at == window ? "it" : "window " + std::to_string(at));
    return why.str();
}

// The same, once it comes: none when it never does, and why then.
inline std::optional<juce::Point<int>> aimAt(Display* display, juce::Component& c,
                                             std::optional<juce::Point<int>> local = std::nullopt) {
    juce::Component::SafePointer<juce::Component> safe(&c);
    std::optional<juce::Point<int>> spot;
    test::pumpUntil([&] { return safe == nullptr || (spot = aimNow(display, c, local)).has_value(); }, 20000);
    if (safe != nullptr && !spot) std::cerr << "never aimed at " << c.getName() << ": " << whyNoAim(display, c, local) << "\n";
    return safe == nullptr ? std::nullopt : spot;
}

// A click on `c` as a user makes it: once its window is on the screen as
// laid out and on top at the spot, at `local` in `c` (its centre unless
// given) there. False (and no click) when that never comes.
//
// A window can still be moved after it is shown as laid out (the window
// manager's placement and the program's own can take turns): a click the
// display server handled after such a move went elsewhere. Where `c`'s
// window is no longer at the spot once the server has handled the click,
// and `c` heard no press, the user aims again.
inline bool clickOn(Display* display, juce::Component& c, int clicks = 1,
                    std::optional<juce::Point<int>> local = std::nullopt) {
    juce::Component::SafePointer<juce::Component> safe(&c);
    for (int aim = 0; aim < 3; ++aim) {
        const std::optional<juce::Point<int>> spot = aimAt(display, c, local);
        if (!spot) return false;
        PressHeard press(c);
        clickAt(display, *spot, clicks);
        // XSync in clickAt: the server has sent the press where it found a window.
        if (safe == nullptr || press.heard || aimNow(display, c, local) == spot)
            return true;
        if (test::pumpUntil([&] { return safe == nullptr || press.heard; }, 20000)) return true;
        std::cerr << "no press heard on " << c.getName() << " clicked at " << spot->toString() << "; "
                  << whyNoAim(display, c, local) << "\n";
    }
    return false;
}

// A click on `c` whose press the program has read before the button is let
// go: the hand that sees the button go down, then lets go and types on at
// once. Keys typed right after a quick click, on a busy machine, reached the
// program before its press did (the display server passed them on first, in
// an order the user never made). The program reads nothing after the press
// is let go until the caller reads on.
inline bool clickHeardBeforeLetGo(Display* display, juce::Component& c) {
    const std::optional<juce::Point<int>> spot = aimAt(display, c);
    if (!spot) return false;
    PressHeard press(c);
    pointerTo(display, *spot);
    XTestFakeButtonEvent(display, 1, True, 0);
    XSync(display, False);
    const bool heard = test::pumpUntil([&] { return press.heard; }, 20000);
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
    return heard;
}

// A spot of `window` where a user clicks it beside the boxes over it: on
// the screen, on top there, covered by none of `boxes`, on no control. The
// window manager places a box where it likes (over the window's middle, or in
// a corner at the screen's edge), so the spot is looked for on a grid. None
// while the window is not on the screen as laid out.
inline std::optional<juce::Point<int>> aBareSpotOf(Display* display, juce::Component& window,
                                                   const std::vector<juce::Rectangle<int>>& boxes) {
    if (!onScreenAsLaidOut(display, window)) return std::nullopt;
    const auto shown = window.getScreenBounds();
    for (int row = 1; row < 8; ++row)
        for (int column = 1; column < 8; ++column) {
            const juce::Point<int> spot(shown.getX() + shown.getWidth() * column / 8,
                                        shown.getY() + shown.getHeight() * row / 8);
            if (std::any_of(boxes.begin(), boxes.end(), [&](const auto& box) { return box.contains(spot); }))
                continue;
            auto* under = window.getComponentAt(window.getLocalPoint(nullptr, spot));
            if (under == nullptr || dynamic_cast<juce::Button*>(under) != nullptr ||
                dynamic_cast<juce::TextEditor*>(under) != nullptr || dynamic_cast<juce::Slider*>(under) != nullptr ||
                dynamic_cast<juce::ComboBox*>(under) != nullptr)
                continue;
            if (onTopAt(display, window, spot)) return spot;
        }
    return std::nullopt;
}

// The X focus is on the window, as the test's own connection sees it (the
// program's connection is left alone).
inline bool hasXFocus(Display* display, juce::Component& window) {
    auto* peer = window.getPeer();
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return peer != nullptr && focus == static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
}

// A window that has come up has the keys once the window manager activated
// it; the user waits for that before typing.
inline bool waitForKeys(Display* display, juce::Component& window) {
    return test::pumpUntil([&] { return hasXFocus(display, window) && (focused() == &window ||
                                                                      window.isParentOf(focused())); }, 20000);
}

// Tab, as the user presses it, until the keyboard is where `there` says.
inline bool tabTo(Display* display, const std::function<bool()>& there) {
    for (int i = 0; i < 20 && !there(); ++i) {
        auto* before = focused();
        strike(display, XK_Tab);
        test::pumpUntil([&] { return focused() != before; }, 2000);
    }
    return there();
}

// The window the window manager put `w` in, as a child of the root window.
inline ::Window frameOf(Display* display, ::Window w) {
    for (;;) {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (w == None || !XQueryTree(display, w, &root, &parent, &children, &count)) return None;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == None) return w;
        w = parent;
    }
}

// `upper`'s window is shown above `lower`'s, as the display server stacks
// them (the window manager's frames round them).
inline bool shownAbove(Display* display, juce::Component& upper, juce::Component& lower) {
    const ::Window a = frameOf(display, xWindowOf(upper)), b = frameOf(display, xWindowOf(lower));
    ::Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (a == None || b == None || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    long at = -1, below = -1;  // bottom first
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == a) at = i;
        if (children[i] == b) below = i;
    }
    if (children != nullptr) XFree(children);
    return at >= 0 && below >= 0 && at > below;
}

// A request to the window manager about `window`, as a pager or a panel
// sends it.
inline void askWindowManager(Display* display, ::Window window, const char* what, long first, long second) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, what, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    e.xclient.data.l[1] = second;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
    XSync(display, False);
}

// A click on the window's close button as the window manager acts on it:
// the window activated and raised, then asked to close. Returns once the
// program has read the request: a Shift pressed behind it has reached the
// program.
inline bool closeAsItsButtonDoes(Display* display, juce::Component& window) {
    const ::Window w = xWindowOf(window);
    XSelectInput(display, w, FocusChangeMask);
    askWindowManager(display, w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    // The click's focus, whatever the window manager makes of the request.
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    XSync(display, False);
    XEvent event;
    const bool activated =
        test::pumpUntil([&] { return XCheckTypedWindowEvent(display, w, FocusIn, &event) == True; }, 20000);
    XSelectInput(display, w, NoEventMask);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &close);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, 0);
    XSync(display, False);
    const bool read = test::pumpUntil([] { return juce::ModifierKeys::currentModifiers.isShiftDown(); }, 20000);
    XTestFakeKeyEvent(display, shift, False, 0);
    XSync(display, False);
    test::pumpUntil([] { return !juce::ModifierKeys::currentModifiers.isShiftDown(); }, 20000);
    return activated && read;
}

// The window manager's state of `window` (WM_STATE): 1 normal, 3 hidden
// (minimised, or with the window it belongs to), -1 where it has none (the
// window manager does not manage it).
inline long managedState(Display* display, ::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom state = XInternAtom(display, "WM_STATE", False);
    long value = -1;
    const auto before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (XGetWindowProperty(display, window, state, 0, 2, False, state, &type, &format, &items, &after, &data) ==
            Success &&
        type == state && format == 32 && items >= 1)
        value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XSetErrorHandler(before);
    if (data != nullptr) XFree(data);
    return value;
}

// Returns once the program has read the keys struck before: a Shift
// pressed behind them has reached it.
inline bool keysRead(Display* display) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, 0);
    XSync(display, False);
    const bool read = test::pumpUntil([] { return juce::ModifierKeys::currentModifiers.isShiftDown(); }, 20000);
    XTestFakeKeyEvent(display, shift, False, 0);
    XSync(display, False);
    return test::pumpUntil([] { return !juce::ModifierKeys::currentModifiers.isShiftDown(); }, 20000) && read;
}

// `main` minimised while `question` is up over `blocked` (a chooser, or
// `main` itself), as its title bar's button or a task bar does, and brought
// back (xdotool windowminimize, then windowactivate). The window manager
// hides the question and the chooser with the main window; the framework
// reads a hidden window as such whenever it next looks at its place (a
// repaint after it let the window's image go, a configure the window
// manager sends), which is made to happen here for each, one at a time, the
// question first. The question comes back with them, on top, with the keys.
inline void minimisedAndBroughtBack(Display* display, juce::Component& main,
                                    const juce::Component::SafePointer<juce::Component>& question,
                                    const juce::Component::SafePointer<juce::Component>& blocked) {
    ASSERT_TRUE(question != nullptr && blocked != nullptr);
    const ::Window mainWindow = xWindowOf(main);
    std::vector<juce::Component::SafePointer<juce::Component>> windows{question, blocked};
    if (blocked != &main) windows.emplace_back(&main);
    const int modalBefore = juce::ModalComponentManager::getInstance()->getNumModalComponents();
    askWindowManager(display, mainWindow, "WM_CHANGE_STATE", 3, 0);
    const auto allHidden = [&] {
        return std::all_of(windows.begin(), windows.end(),
                           [&](const auto& c) { return c != nullptr && managedState(display, xWindowOf(*c)) == 3; });
    };
    test::pumpUntil([&] { return question == nullptr || blocked == nullptr || allHidden(); }, 20000);
    ASSERT_NE(question.getComponent(), nullptr) << "the question went as its window was hidden";
    ASSERT_NE(blocked.getComponent(), nullptr) << "the window it blocks went as it was hidden";
    ASSERT_TRUE(allHidden()) << "the window manager did not hide the question with the window";
    for (const auto& c : windows) {
        if (auto* peer = c != nullptr ? c->getPeer() : nullptr) peer->handleMovedOrResized();
        test::pumpUntil([&] {
            return question == nullptr || blocked == nullptr ||
                   juce::ModalComponentManager::getInstance()->getNumModalComponents() == modalBefore;
        }, 20000);
    }
    askWindowManager(display, mainWindow, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    EXPECT_TRUE(test::pumpUntil([&] {
        return question != nullptr && blocked != nullptr && managedState(display, xWindowOf(*question)) == 1 &&
               shownAbove(display, *question, main) && shownAbove(display, *question, *blocked) &&
               hasXFocus(display, *question) && question->isParentOf(focused());
    }, 20000)) << "the question is not back on top with the keys: "
                << (question == nullptr ? std::string("gone")
                                        : "its state " + std::to_string(managedState(display, xWindowOf(*question))) +
                                              ", above the window " + std::to_string(shownAbove(display, *question, main)) +
                                              ", the keys " + std::to_string(hasXFocus(display, *question)))
                << "; the keyboard on " << focusedName();
    ASSERT_NE(question.getComponent(), nullptr) << "the question went as its window was hidden";
    ASSERT_NE(blocked.getComponent(), nullptr) << "the window it blocks went as it was hidden";
}

// How many windows titled `title` show.
inline int countShown(juce::Component& besides, const char* title) {
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != &besides && c->isShowing() && c->getName() == title) ++n;
    return n;
}

// Says on the error stream when a press soon after another, at the same
// spot, counts as a single click, or when the second press of a double
// click is let go too late for one: the framework makes a double click only
// of two presses it puts within 8 pixels on the screen, in one window, 400 ms
// apart at most, the second let go within 300 ms. Each press as the
// framework had it, and where the display server has its window then.
struct SplitDoubleClickWatch final : juce::MouseListener {
    explicit SplitDoubleClickWatch(Display* d) : display(d) { juce::Desktop::getInstance().addGlobalMouseListener(this); }
    ~SplitDoubleClickWatch() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
    void mouseDown(const juce::MouseEvent& e) override {
        auto* top = e.eventComponent->getTopLevelComponent();
        std::ostringstream said;
        said << "screen " << e.getScreenPosition().toString() << " in " << top->getName() << " at "
             << top->getScreenBounds().toString();
        if (display != nullptr) {
            const ::Window window = xWindowOf(*top);
            int x = 0, y = 0;
            ::Window child = None;
            if (window != None && XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
                said << " (the display server has it at " << x << ", " << y << ")";
        }
        const auto time = e.eventTime.toMilliseconds();
        // A window shown anew (a new peer) starts its clicks afresh.
        auto* peer = e.eventComponent->getPeer();
        const juce::uint32 peerId = peer != nullptr ? peer->getUniqueID() : 0;
        const bool sameSpot = last && last->peer == peerId &&
                              (e.getScreenPosition().getDistanceFrom(last->screen) < 8 ||
                               (e.eventComponent == last->component.getComponent() &&
                                e.getPosition().getDistanceFrom(last->local) < 8));
        if (e.getNumberOfClicks() == 1 && sameSpot && time - last->time < 400)
            std::cerr << "a press " << time - last->time << " ms after another counted as a single click: the one before at "
                      << last->said << "; this one at " << said.str() << "\n";
        last = Press{time, e.getScreenPosition(), e.getPosition(), e.eventComponent, peerId, e.getNumberOfClicks(), said.str()};
    }
    void mouseUp(const juce::MouseEvent& e) override {
        if (last && last->clicks >= 2 && e.getNumberOfClicks() == 1)
            std::cerr << "the press of a double click at " << last->said << " let go "
                      << (e.eventTime - e.mouseDownTime).inMilliseconds() << " ms after it: a long press, no double click\n";
    }
    struct Press {
        juce::int64 time;
        juce::Point<int> screen;
        juce::Point<int> local;
        juce::Component::SafePointer<juce::Component> component;
        juce::uint32 peer;
        int clicks;
        std::string said;
    };
    Display* display;
    std::optional<Press> last;
};

struct RealKeysTest : ::testing::Test {
    std::unique_ptr<test::ScopedFakeAudio> fake = std::make_unique<test::ScopedFakeAudio>();
    Display* display = XOpenDisplay(nullptr);
    WindowManager* windowManager = nullptr;
    SplitDoubleClickWatch splitDoubleClicks{display};

    void SetUp() override {
        ASSERT_NE(display, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the display has no XTest";
        windowManager = &programsWindowManager();
        ASSERT_EQ(windowManager->ended(), "") << "the window manager has ended";
        ASSERT_TRUE(windowManager->running()) << "no window manager: scripts/setup.sh installs openbox";
        settingsFileLocation().deleteFile();
    }
    void TearDown() override {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpFor(50);
        if (display != nullptr) XCloseDisplay(display);
    }
};

// One fresh main window with a new zem in it, which the window manager has
// activated.
struct Fresh {
    Application::Window window;
    MainComponent& main;
    MainComponentTestAccess access;
    enum Zem { none, empty, withSample };
    explicit Fresh(Zem zem) : main(*dynamic_cast<MainComponent*>(window.getContentComponent())), access(main) {
        if (zem != none) access.mountNew();
        if (zem == withSample) {
            main.overlay()->viewModel.addSampleFromPcm("Snare", test::hitAudio(4410)[0], 1, 44100, 0.1, 0, 0, 0,
                                                       fmt::HitLevel{}, false);
            main.overlay()->refreshAfterCommand();
        }
    }
    bool ready(Display* display) { return waitForKeys(display, window); }
    ui::zemedit::ZemEditOverlay& overlay() { return *main.overlay(); }
    juce::Component* shown(const char* title) { return shownWindow(window, title); }
    bool waitShown(const char* title, int ms = 20000) {
        return test::pumpUntil([&] { return shown(title) != nullptr; }, ms);
    }
    bool waitGone(const char* title) { return test::pumpUntil([&] { return shown(title) == nullptr; }, 20000); }
    bool onImportReport() { return focused() == &access.importReport(); }
    bool onGrid() { return focused() == &overlay() && overlay().showsGridFocus(); }
};

}  // namespace vt6::maker::realkeys
