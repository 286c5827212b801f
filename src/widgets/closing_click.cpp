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

// Invisible, on top of everything in its window, over the spot of a closing
// press. It owns itself: it goes when its time is up, or with the framework
// at shutdown.
class ClickGuard final : public juce::Component, private juce::Timer, private juce::DeletedAtShutdown {
public:
    ClickGuard(juce::Component& window, juce::Point<int> spot, juce::Time until) : until_(until) {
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
        restart();
    }

    void mouseDown(const juce::MouseEvent& e) override { until_ = std::max(until_, e.eventTime + doubleClickTime()); }
    void mouseUp(const juce::MouseEvent&) override { restart(); }

private:
    void restart() {
        const auto left = (until_ - juce::Time::getCurrentTime()).inMilliseconds();
        startTimer(static_cast<int>(std::clamp<int64_t>(left, 1, 10000)));
    }

    void timerCallback() override {
        // A press it took is swallowed to its end.
        if (isMouseButtonDown() || juce::Time::getCurrentTime() < until_) {
            restart();
            return;
        }
        stopTimer();
        delete this;
    }

    juce::Time until_;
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
    const juce::Time until = source.getLastMouseDownTime() + doubleClickTime();
    if (juce::Time::getCurrentTime() >= until) return;
    const auto spot = source.getLastMouseDownPosition().roundToInt();
    if (!control.isShowing() || !control.getScreenBounds().contains(spot)) return;
    guardSpot(spot, until);
}

void swallowRestOfClickAfter(juce::Time shownAt) {
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time pressed = source.getLastMouseDownTime();
    // The press that opened the view (or one before it) was not made on it.
    if (pressed <= shownAt) return;
    const juce::Time until = pressed + doubleClickTime();
    if (juce::Time::getCurrentTime() >= until) return;
    guardSpot(source.getLastMouseDownPosition().roundToInt(), until);
}

}  // namespace vt6::ui::widgets
