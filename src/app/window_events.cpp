// The display headers of the framework's window system, for its connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The framework's own entry to its reader of a descriptor.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "app/window_events.hpp"

#include <atomic>

namespace vt6::maker {

namespace {

::Display* display = nullptr;
int (*previousAfterRequest)(::Display*) = nullptr;
std::atomic<bool> handlingPosted{false};

void handleQueued() {
    handlingPosted = false;
    // Not once the window system has closed the connection (shutting down).
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || windowSystem->getDisplay() != display) return;
    // The framework's own reader of the connection, as when the socket has
    // data: it handles every queued event in order.
    if (display != nullptr && XQLength(display) > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(display));
}

// Runs after every request on the connection: only a field is read here.
int afterRequest(::Display* d) {
    if (XQLength(d) > 0 && !handlingPosted.exchange(true)) juce::MessageManager::callAsync(handleQueued);
    return previousAfterRequest != nullptr ? previousAfterRequest(d) : 0;
}

}  // namespace

void handleQueuedWindowEventsPromptly() {
    if (display != nullptr) return;
    auto* windowSystem = juce::XWindowSystem::getInstance();
    display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr) return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    previousAfterRequest = XSetAfterFunction(display, afterRequest);
}

}  // namespace vt6::maker
