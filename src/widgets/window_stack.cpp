// The one place that hands the framework's windows to the window system
// layer: it needs the framework's own X connection, whose requests make the
// windows, so that the window manager learns whom a window belongs to before
// the window is shown.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "widgets/window_stack.hpp"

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

}  // namespace vt6::ui::widgets
