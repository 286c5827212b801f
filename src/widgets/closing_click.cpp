#include "widgets/closing_click.hpp"

#include <algorithm>
#include <cstdint>

namespace vt6::ui::widgets {

namespace {

// The framework counts a press as the next click of a multiple click when it
// is less than this many pixels away from the first, along each axis.
constexpr int kClickTolerance = 8;

juce::RelativeTime doubleClickTime() {
    return juce::RelativeTime::milliseconds(juce::MouseEvent::getDoubleClickTimeout());
}

// How late a busy program may handle a closing press and still guard its
// spot: a press older than this did not close the view.
const juce::RelativeTime kLateHandling = juce::RelativeTime::seconds(10);

// Until when a press made at `pressed` is guarded: the double-click time from
// the press, or from now where the program handles it later. A busy machine
// hands the program a press late, with the second press of the double-click
// already on its way behind it: timed from the press alone, the guard went
// (or never came) before that second press arrived, and it reached what the
// view had covered. The invalid time where the press is too old.
juce::Time guardedUntil(juce::Time pressed) {
    const juce::Time now = juce::Time::getCurrentTime();
    if (now - pressed > kLateHandling) return {};
    return std::max(pressed, now) + doubleClickTime();
}

// Invisible, on top of everything in its window, over the spot of a closing
// press. It owns itself: it goes once its time is up and the program has read
// what came after it, or with the framework at shutdown.
//
// A press is part of the gesture by its own time, not by when the program
// reads it: the window manager holds a press on its window until it has seen
// it, and a busy window manager handed on the second press of a
// double-click long after the program had read the closing release (the
// menu's window was gone by the time the display server took that press, so
// it landed on the window beneath). Timed by the program's clock alone, the
// guard had gone, and the press reached what the view had covered. So the
// guard stays until the program has read a mouse event of a later time: the
// display server sends the pointer's events in their order, and holds those
// behind a held press with it. Where none comes, it goes after
// kLateHandling.
class ClickGuard final : public juce::Component, private juce::Timer, private juce::DeletedAtShutdown {
public:
    ClickGuard(juce::Component& window, juce::Point<int> spot, juce::Time until) : until_(until), later_(*this) {
        setName("Closing click guard");
        setAccessible(false);
        setWantsKeyboardFocus(false);
        setMouseClickGrabsKeyboardFocus(false);
        setInterceptsMouseClicks(true, false);
        setAlwaysOnTop(true);
        const auto local = window.getLocalPoint(nullptr, spot);
        setBounds(local.x - kClickTolerance, local.y - kClickTolerance, 2 * kClickTolerance + 1,
                  2 * kClickTolerance + 1);
        // The window's own child, also where the window would rather have
        // everything in its content component: nothing may sit above it.
        window.juce::Component::addAndMakeVisible(this);
        toFront(false);
        juce::Desktop::getInstance().addGlobalMouseListener(&later_);
        restart();
    }
    ~ClickGuard() override { juce::Desktop::getInstance().removeGlobalMouseListener(&later_); }

    void mouseDown(const juce::MouseEvent& e) override {
        if (e.eventTime <= until_) until_ = std::max(until_, e.eventTime + doubleClickTime());
    }
    void mouseUp(const juce::MouseEvent&) override { restart(); }

private:
    // Any mouse event the program reads, wherever it goes.
    struct LaterEvents final : juce::MouseListener {
        explicit LaterEvents(ClickGuard& g) : guard(g) {}
        void mouseMove(const juce::MouseEvent& e) override { seen(e); }
        void mouseDown(const juce::MouseEvent& e) override { seen(e); }
        void mouseDrag(const juce::MouseEvent& e) override { seen(e); }
        void mouseUp(const juce::MouseEvent& e) override { seen(e); }
        void seen(const juce::MouseEvent& e) {
            if (e.eventTime <= guard.until_ || guard.readOn_) return;
            guard.readOn_ = true;
            guard.restart();
        }
        ClickGuard& guard;
    };

    void restart() {
        const auto now = juce::Time::getCurrentTime();
        const auto goesAt = readOn_ ? until_ : until_ + kLateHandling;
        startTimer(static_cast<int>(std::clamp<int64_t>((goesAt - now).inMilliseconds(), 1, 20000)));
    }

    void timerCallback() override {
        const auto now = juce::Time::getCurrentTime();
        // A press it took is swallowed to its end.
        if (isMouseButtonDown() || now < until_ || (!readOn_ && now < until_ + kLateHandling)) {
            restart();
            return;
        }
        stopTimer();
        delete this;
    }

    juce::Time until_;
    bool readOn_ = false;  // the program has read a mouse event of a later time
    LaterEvents later_;
};

// Covers `spot` in each program window showing there, until `until`.
void guardSpot(juce::Point<int> spot, juce::Time until) {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        auto* window = desktop.getComponent(i);
        if (window != nullptr && window->isShowing() && window->getScreenBounds().contains(spot))
            new ClickGuard(*window, spot, until);
    }
}

}  // namespace

void swallowRestOfClick(juce::Component& control) {
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time until = guardedUntil(source.getLastMouseDownTime());
    if (until == juce::Time()) return;
    const auto spot = source.getLastMouseDownPosition().roundToInt();
    if (!control.isShowing() || !control.getScreenBounds().contains(spot)) return;
    guardSpot(spot, until);
}

void swallowRestOfClickAfter(juce::Time shownAt) {
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time pressed = source.getLastMouseDownTime();
    // The press that opened the view (or one before it) was not made on it.
    if (pressed <= shownAt) return;
    const juce::Time until = guardedUntil(pressed);
    if (until == juce::Time()) return;
    guardSpot(source.getLastMouseDownPosition().roundToInt(), until);
}

}  // namespace vt6::ui::widgets
