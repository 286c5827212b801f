// The one place that hands the framework's windows to the window system
// layer: it needs the framework's own X connection, whose requests make the
// windows, so that the window manager learns whom a window belongs to before
// the window is shown.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "widgets/window_stack.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/window_owner.hpp"

namespace vt6::ui::widgets {

namespace {

bool isOwnWindow(juce::Component* c, juce::Component& besides) {
    if (c == nullptr || c == &besides || !c->isShowing()) return false;
    auto* peer = c->getPeer();
    return peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0;
}

juce::Component* blockedBy(juce::Component& window) {
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* c = modal.getModalComponent(i); c != nullptr) {
            auto* top = c->getTopLevelComponent();
            if (top != &window && isOwnWindow(top, window)) return top;
        }
    if (auto* active = juce::TopLevelWindow::getActiveTopLevelWindow(); isOwnWindow(active, window)) return active;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent(i);
            dynamic_cast<juce::TopLevelWindow*>(c) != nullptr && isOwnWindow(c, window))
            return c;
    return nullptr;
}

::Window nativeWindow(juce::Component& c) {
    auto* peer = c.getPeer();
    return peer != nullptr ? static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle())) : 0;
}

}  // namespace

void stackOverWhatItBlocks(juce::Component& window) {
    auto* owner = blockedBy(window);
    const ::Window self = nativeWindow(window);
    if (owner == nullptr || self == 0) return;
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowing == nullptr || windowing->getDisplay() == nullptr) return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    platform::setWindowOwner(windowing->getDisplay(), self, nativeWindow(*owner));
}

void keepOnItsScreen(juce::Component& window) {
    const auto bounds = window.getBounds();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds))
        window.setBounds(bounds.constrainedWithin(display->userArea));
}


namespace {

// A window kept modal until it is answered.
struct Kept final : juce::ComponentListener {
    juce::Component::SafePointer<juce::Component> window;
    std::function<void(int)> onResult;
    bool deleteWhenAnswered = true;
    uint64_t order = 0;    // a window entered later is above one entered before
    bool showing = false;  // as the framework's watch of the modal state last read it
    bool dropped = false;  // that watch ended the modal state on reading the window hidden

    ~Kept() override {
        if (auto* w = window.getComponent()) w->removeComponentListener(this);
    }

    // Added after the framework's watch of the modal state, so told of each
    // change first: the watch ends the modal state where it reads a window
    // it last read showing as hidden now.
    void componentVisibilityChanged(juce::Component& c) override;
};

std::vector<std::shared_ptr<Kept>>& keptWindows() {
    static std::vector<std::shared_ptr<Kept>> kept;
    return kept;
}

std::vector<std::shared_ptr<Kept>>& droppedWindows() {
    static std::vector<std::shared_ptr<Kept>> dropped;
    return dropped;
}

void finished(const std::shared_ptr<Kept>& kept, int result);

void enterKept(const std::shared_ptr<Kept>& kept, bool takeKeyboard) {
    auto& window = *kept->window.getComponent();
    window.removeComponentListener(kept.get());
    window.enterModalState(takeKeyboard, juce::ModalCallbackFunction::create([kept](int result) { finished(kept, result); }),
                           false);
    window.addComponentListener(kept.get());
    kept->showing = window.isShowing();
}

// The windows hidden together are read as hidden one at a time, each as the
// framework next looks at its place, and each came back on top of the
// others: a chooser read later than its question came back above it and
// took the keys. Each window kept that is hidden too is read now, so that
// they all come back together, in their order.
void readTheOthersHidden(juce::Component& first) {
    const auto kept = keptWindows();
    for (const auto& k : kept)
        if (auto* w = k->window.getComponent(); w != nullptr && w != &first && !k->dropped && w->isVisible())
            if (auto* peer = w->getPeer(); peer != nullptr && peer->isMinimised()) peer->handleMovedOrResized();
}

void Kept::componentVisibilityChanged(juce::Component& c) {
    const bool now = c.isShowing();
    const bool hidden = showing && !now;
    showing = now;
    if (!hidden || dropped || !c.isVisible() || !c.isCurrentlyModal(false)) return;
    dropped = true;
    readTheOthersHidden(c);
}

// Once the framework has told every window it dropped: each modal again,
// the lowest first.
void reenterDropped() {
    auto dropped = std::move(droppedWindows());
    droppedWindows().clear();
    std::sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
    for (const auto& kept : dropped) {
        if (kept->window.getComponent() != nullptr)
            enterKept(kept, false);
        else
            finished(kept, 0);
    }
}

void finished(const std::shared_ptr<Kept>& kept, int result) {
    if (kept->dropped && kept->window.getComponent() != nullptr) {
        kept->dropped = false;
        auto& dropped = droppedWindows();
        if (dropped.empty()) juce::MessageManager::callAsync(reenterDropped);
        dropped.push_back(kept);
        return;
    }
    auto& all = keptWindows();
    all.erase(std::remove(all.begin(), all.end(), kept), all.end());
    if (auto* w = kept->window.getComponent()) w->removeComponentListener(kept.get());
    // As the framework does: the answer first, then the window goes.
    if (kept->onResult) kept->onResult(result);
    if (kept->deleteWhenAnswered) delete kept->window.getComponent();
}

}  // namespace

void enterModalStateUntilAnswered(juce::Component& window, std::function<void(int)> onResult, bool deleteWhenAnswered,
                                  bool takeKeyboard) {
    static uint64_t entered = 0;
    auto kept = std::make_shared<Kept>();
    kept->window = &window;
    kept->onResult = std::move(onResult);
    kept->deleteWhenAnswered = deleteWhenAnswered;
    kept->order = ++entered;
    keptWindows().push_back(kept);
    enterKept(kept, takeKeyboard);
}

}  // namespace vt6::ui::widgets
