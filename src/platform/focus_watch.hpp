#pragma once
// Tells when windows of the program's own get the keyboard (the X focus),
// by the display server's own events on a connection of its own: the
// program's event loop wakes on that connection only when one of them
// gains or loses the focus, and sleeps otherwise.

#include <vector>

namespace vt6::platform {

class FocusWatch {
public:
    // Watches `windows` (X window ids) of the display the program shows on
    // ($DISPLAY). Without a display, fd() is -1 and nothing comes.
    explicit FocusWatch(const std::vector<unsigned long>& windows);
    ~FocusWatch();
    FocusWatch(const FocusWatch&) = delete;
    FocusWatch& operator=(const FocusWatch&) = delete;

    // The descriptor that becomes readable when the display server has
    // events for the watch; -1 when there is no connection.
    int fd() const;

    // Reads every event waiting on the watch's connection: true when one
    // told that a watched window gained the focus. Leaves nothing to read,
    // so a loop that polls fd() sleeps until the next event.
    bool focusCameIn();

private:
    void* display_ = nullptr;
};

}  // namespace vt6::platform
