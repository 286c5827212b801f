// The real main window on the virtual display: what the window manager is
// told, and where keys go before the user has clicked anything.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/audio_fixtures.hpp"
#include "app/fake_audio.hpp"
#include "app/file_choosers.hpp"
#include "app/main_component.hpp"
#include "app/main_component_access.hpp"
#include "editor/ui/peer_mouse.hpp"
#include "editor/ui/sample_editor.hpp"
#include "editor/ui/sample_editor_access.hpp"
#include "editor/ui/user_messages.hpp"
#include "editor/ui/zem_chip.hpp"
#include "widgets/theme.hpp"
#include "widgets/message_boxes.hpp"
#include "widgets/gui_support.hpp"
#include "platform/write_file.hpp"
#include "support/temp_dir.hpp"

namespace vt6::maker::keys {
// Here, before the X headers take the name KeyPress for an event type.
inline void press(juce::ComponentPeer& peer, int code, juce::ModifierKeys mods = {}) {
    peer.handleKeyPress(juce::KeyPress(code, mods, 0));
}
inline const int kDelete = juce::KeyPress::deleteKey;
inline const int kReturn = juce::KeyPress::returnKey;
inline const int kEscape = juce::KeyPress::escapeKey;
inline const int kTab = juce::KeyPress::tabKey;
}  // namespace vt6::maker::keys

// Last: the framework's headers take some of these names away again.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vt6::test {
void warpPointer(juce::Point<int> screen);
}

namespace vt6::maker {
namespace {

// A connection of the test's own, as any other client would see the window.
struct XConnection {
    Display* display = XOpenDisplay(nullptr);
    ~XConnection() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

::Window nativeHandle(juce::Component& window) {
    auto* peer = window.getPeer();
    return peer == nullptr ? 0 : static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
}

struct SizeHints {
    long flags = 0;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

SizeHints readSizeHints(Display* display, ::Window window) {
    SizeHints out;
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    if (hints != nullptr && XGetWMNormalHints(display, window, hints, &supplied) != 0)
        out = {hints->flags, hints->min_width, hints->min_height, hints->max_width, hints->max_height};
    if (hints != nullptr) XFree(hints);
    return out;
}

bool hasSizeLimits(const SizeHints& h) {
    return (h.flags & PMinSize) != 0 && (h.flags & PMaxSize) != 0 && h.minWidth == 1180 && h.minHeight == 600 &&
           h.maxWidth == 3840 && h.maxHeight == 2160;
}

// Delivers a key stroke to the window the way the X server does, so that it
// takes the framework's whole route from the event to a component. The
// framework follows Ctrl and Shift by their own key events, as they come.
void sendKeyStroke(Display* display, ::Window window, KeySym symbol, bool ctrl, bool shift) {
    XKeyEvent key{};
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.subwindow = None;
    key.time = CurrentTime;
    key.same_screen = True;
    const auto send = [&](int type, KeySym sym) {
        key.type = type;
        key.keycode = XKeysymToKeycode(display, sym);
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&key));
    };
    if (ctrl) send(KeyPress, XK_Control_L);
    key.state = ctrl ? ControlMask : 0;
    if (shift) send(KeyPress, XK_Shift_L);
    key.state |= shift ? ShiftMask : 0;
    send(KeyPress, symbol);
    send(KeyRelease, symbol);
    if (shift) send(KeyRelease, XK_Shift_L);
    key.state &= ~static_cast<unsigned int>(ShiftMask);
    if (ctrl) send(KeyRelease, XK_Control_L);
    XFlush(display);
}

// The framework reads its connection whenever it waits for a reply, and
// events that arrive meanwhile then wait in its queue until the connection
// next has data. A real keyboard session is full of such data; a test sends
// an empty message now and then, which the framework ignores.
void nudge(Display* display, ::Window window) {
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.display = display;
    message.window = window;
    message.message_type = XInternAtom(display, "ZEM_TEST_NUDGE", False);
    message.format = 32;
    XSendEvent(display, window, False, NoEventMask, reinterpret_cast<XEvent*>(&message));
    XFlush(display);
}

// Pumps until the condition holds, nudging the framework's connection.
bool pumpNudging(Display* display, ::Window window, const std::function<bool()>& condition, int timeoutMs) {
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() > end) return false;
        nudge(display, window);
        test::pumpUntil(condition, 50);
    }
    return true;
}

// Counts its own paints; it sits on top of the content, so a count that grew
// means the window behind it was painted in the same pass.
struct PaintProbe : juce::Component {
    int paints = 0;
    PaintProbe() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics&) override { ++paints; }
};

struct MainWindowTest : ::testing::Test {
    std::unique_ptr<test::ScopedFakeAudio> fake = std::make_unique<test::ScopedFakeAudio>();
    XConnection x;

    void SetUp() override {
        ASSERT_NE(x.display, nullptr);
        settingsFileLocation().deleteFile();
        ui::widgets::setMessageBoxPresenter([](const juce::MessageBoxOptions&, std::function<void(int)> done) {
            if (done) done(0);
        });
        // Ctrl+O shows the open chooser: answered as cancelled, so no dialog
        // takes the keys that follow.
        setFileChooserPresenter([](const FileChooserRequest&, std::function<void(const juce::File&)> done) {
            done(juce::File());
        });
    }
    void TearDown() override {
        ui::widgets::setMessageBoxPresenter({});
        setFileChooserPresenter({});
    }
};

TEST_F(MainWindowTest, SizeLimitsReachTheWindowManagerFromTheStart) {
    Application::Window window;
    const auto handle = nativeHandle(window);
    ASSERT_NE(handle, 0u);
    // Already before the window is first painted and placed again.
    EXPECT_TRUE(hasSizeLimits(readSizeHints(x.display, handle)));

    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    PaintProbe probe;
    main->addAndMakeVisible(probe);
    probe.setBounds(0, 0, 10, 10);

    // The first paint rebuilds the back buffer, which places the window anew.
    ASSERT_TRUE(test::pumpUntil([&] { return probe.paints > 0; }));
    // The window is placed again after the paint; then it must stay placed.
    test::pumpUntil([&] { return hasSizeLimits(readSizeHints(x.display, handle)); }, 20000);
    test::pumpFor(100);
    EXPECT_TRUE(hasSizeLimits(readSizeHints(x.display, handle)));

    // After some seconds without painting the framework drops its back
    // buffer; the next paint builds and places it again.
    test::pumpFor(3300);
    const int before = probe.paints;
    probe.repaint();
    ASSERT_TRUE(test::pumpUntil([&] { return probe.paints > before; }));
    test::pumpUntil([&] { return hasSizeLimits(readSizeHints(x.display, handle)); }, 20000);
    test::pumpFor(100);
    const auto hints = readSizeHints(x.display, handle);
    EXPECT_TRUE(hasSizeLimits(hints)) << "flags " << hints.flags << ", min " << hints.minWidth << " x "
                                      << hints.minHeight << ", max " << hints.maxWidth << " x " << hints.maxHeight;
    main->removeChildComponent(&probe);
}

TEST_F(MainWindowTest, ShortcutsWorkRightAfterStartWithoutAClick) {
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    std::vector<ShellAction> seen;
    main->setActionObserver([&](ShellAction action) { seen.push_back(action); });

    ASSERT_TRUE(test::pumpUntil([&] { return window.isShowing() && main->hasKeyboardFocus(false); }))
        << "focused: "
        << (juce::Component::getCurrentlyFocusedComponent() == nullptr
                ? juce::String("nothing")
                : juce::Component::getCurrentlyFocusedComponent()->getName());

    const auto handle = nativeHandle(window);
    struct Case {
        const char* what;
        KeySym key;
        bool ctrl, shift;
        std::vector<ShellAction> reached;
    };
    const Case cases[] = {
        {"Ctrl+O", XK_o, true, false, {ShellAction::open}},
        {"Ctrl+Shift+S", XK_s, true, true, {ShellAction::saveAs}},
        {"O alone", XK_o, false, false, {}},
        // Last: it opens the modal new-file dialog, which takes the keys.
        {"Ctrl+N", XK_n, true, false, {ShellAction::newFile}},
    };
    for (const auto& k : cases) {
        seen.clear();
        sendKeyStroke(x.display, handle, k.key, k.ctrl, k.shift);
        if (k.reached.empty()) {
            // Nothing must arrive: give the event its time, then look.
            pumpNudging(x.display, handle, [&] { return !seen.empty(); }, 300);
        } else {
            pumpNudging(x.display, handle, [&] { return seen.size() >= k.reached.size(); }, 3000);
        }
        EXPECT_EQ(seen, k.reached) << k.what;
    }
    if (auto* dialog = juce::Component::getCurrentlyModalComponent()) dialog->exitModalState(0);
    test::pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });

    // The window itself taking the focus again (as when it is activated with
    // nothing inside focused) hands it on to the content.
    window.grabKeyboardFocus();
    test::pumpUntil([&] { return main->hasKeyboardFocus(false); }, 1000);
    EXPECT_TRUE(main->hasKeyboardFocus(false));
}

// The first showing component inside `root` whose tooltip is `tip`.
juce::Component* withTooltip(juce::Component& root, const juce::String& tip) {
    for (auto* child : root.getChildren()) {
        if (auto* client = dynamic_cast<juce::TooltipClient*>(child);
            client != nullptr && child->isShowing() && client->getTooltip() == tip)
            return child;
        if (auto* found = withTooltip(*child, tip)) return found;
    }
    return nullptr;
}

// The one tooltip window of the main window (no framework window polls).
juce::Component* shownTooltip(juce::Component& main) {
    for (auto* child : main.getChildren())
        if (dynamic_cast<ui::widgets::V6TooltipWindow*>(child) != nullptr && child->isVisible()) return child;
    return nullptr;
}

TEST_F(MainWindowTest, HoveringAControlShowsItsTooltipInTheWindow) {
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    MainComponentTestAccess(*main).mountNew();
    ASSERT_TRUE(test::pumpUntil([&] { return window.isShowing(); }));
    auto* zoomIn = withTooltip(*main, "Zoom in");
    ASSERT_NE(zoomIn, nullptr);

    // The real pointer, moved by the display server onto the button.
    test::warpPointer(zoomIn->getScreenBounds().getCentre());
    // The tip comes after the pointer rests for its delay, as the program's
    // timer reads it: on a busy machine well after that delay.
    ASSERT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] { return shownTooltip(*main) != nullptr; }, 20000));
    auto* tip = shownTooltip(*main);
    EXPECT_EQ(static_cast<ui::widgets::V6TooltipWindow*>(tip)->shownText(), "Zoom in");
    EXPECT_FALSE(static_cast<ui::widgets::V6TooltipWindow*>(tip)->isArmed());
    EXPECT_TRUE(main->getLocalBounds().contains(tip->getBounds()));
    const auto shot = main->createComponentSnapshot(tip->getBounds());
    EXPECT_TRUE(test::nearColour(shot.getPixelAt(4, shot.getHeight() / 2),
                                 ui::themeColour(ui::ThemeColour::popupBackground), 8));

    // Off the window: the tip goes and nothing waits.
    test::warpPointer(main->getScreenBounds().getBottomRight() + juce::Point<int>(40, 40));
    pumpNudging(x.display, nativeHandle(window), [&] { return shownTooltip(*main) == nullptr; }, 2000);
    EXPECT_EQ(shownTooltip(*main), nullptr);
}

std::set<juce::Component*> desktopWindows() {
    std::set<juce::Component*> all;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) all.insert(desktop.getComponent(i));
    return all;
}

// A showing window on the desktop that was not there before (a menu), or
// with no list, the newest showing message box.
juce::Component* otherDesktopWindow(juce::Component& besides, const std::set<juce::Component*>* before = nullptr) {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        auto* c = desktop.getComponent(i);
        if (c == &besides || !c->isShowing()) continue;
        if (before != nullptr ? before->count(c) == 0 : dynamic_cast<juce::AlertWindow*>(c) != nullptr) return c;
    }
    return nullptr;
}

// A click through a window's peer at a point inside one of its components.
void clickOn(juce::Component& c) {
    auto& top = *c.getTopLevelComponent();
    test::PeerMouse mouse{top};
    mouse.gesture(top.getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat());
}

TEST_F(MainWindowTest, KeysReachTheSampleEditorFromTheChipMenuAndTheEditorAfterItsQuestion) {
    // The real menu and the real question, as windows of their own.
    ui::widgets::setMessageBoxPresenter({});
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    MainComponentTestAccess(*main).mountNew();
    auto* overlay = main->overlay();
    std::vector<float> audio(4410);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.2f * static_cast<float>(i % 40) / 40.0f - 0.1f;
    ASSERT_NE(overlay->viewModel.addSampleFromPcm("Snare", std::move(audio), 1, 44100, 0.1, 0, 0, 0,
                                                  fmt::HitLevel{}, false),
              0u);
    overlay->refreshAfterCommand();
    const auto handle = nativeHandle(window);
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return window.isShowing() && main->getPeer()->isFocused(); },
                            3000));
    auto* chip = findShowing<ui::zemedit::ZemChip>(*main);
    ASSERT_NE(chip, nullptr);
    // Let the display settle the new window's focus first: a menu closes
    // itself when the application loses the focus while it is open.
    pumpNudging(x.display, handle, [] { return false; }, 500);
    main->getPeer()->grabFocus();
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return main->getPeer()->isFocused(); }, 3000));

    // Right-click the chip, then choose "Edit sample…" in the menu window.
    test::PeerMouse mouse{window};
    const auto windowsBefore = desktopWindows();
    mouse.gesture(window.getLocalPoint(chip, chip->getLocalBounds().getCentre()).toFloat(), {}, true);
    // The first item of the menu window that opened.
    const auto firstItem = [&]() -> juce::Component* {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;) {
            auto* c = desktop.getComponent(i);
            if (c == &window || !c->isShowing() || windowsBefore.count(c) != 0) continue;
            juce::Component* first = nullptr;
            for (auto* item : c->getChildren())
                if (item->isVisible() && item->getHeight() > 4 && (first == nullptr || item->getY() < first->getY()))
                    first = item;
            if (first != nullptr) return first;
        }
        return nullptr;
    };
    ASSERT_TRUE(test::pumpUntil([&] { return firstItem() != nullptr; }));
    test::pumpFor(400);
    auto* first = firstItem();
    ASSERT_NE(first, nullptr);
    clickOn(*first);
    ASSERT_TRUE(test::pumpUntil([&] { return ui::zemedit::SampleEditorOverlayAccess::editor(*overlay) != nullptr; }));
    auto* editor = ui::zemedit::SampleEditorOverlayAccess::editor(*overlay);
    // Whatever the window system hands back once the menu is gone.
    pumpNudging(x.display, handle, [] { return false; }, 400);

    // "=" zooms in.
    const double before = editor->viewLength;
    sendKeyStroke(x.display, handle, XK_equal, false, false);
    EXPECT_TRUE(pumpNudging(x.display, handle, [&] { return editor->viewLength < before; }, 2000))
        << "focused: " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                                ? juce::Component::getCurrentlyFocusedComponent()->getName()
                                : juce::String("nothing"));

    // An edit to apply: the trim start a sample in.
    sendKeyStroke(x.display, handle, XK_Right, false, false);
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return editor->undoManager.canUndo(); }, 2000));
    // Ctrl+S is the program's save, which asks to finish the edit first; the
    // view stays where it was (plain S zooms to the trim).
    const double shown = editor->viewLength;
    sendKeyStroke(x.display, handle, XK_s, true, false);
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return dynamic_cast<juce::AlertWindow*>(otherDesktopWindow(window)) != nullptr; },
                            3000));
    auto* told = dynamic_cast<juce::AlertWindow*>(otherDesktopWindow(window));
    EXPECT_EQ(told->getName(), "Sample editor");
    EXPECT_EQ(editor->viewLength, shown);
    for (auto* child : told->getChildren())
        if (auto* b = dynamic_cast<juce::Button*>(child)) {
            clickOn(*b);
            break;
        }
    ASSERT_TRUE(test::pumpUntil([&] { return otherDesktopWindow(window) == nullptr; }));
    pumpNudging(x.display, handle, [] { return false; }, 400);

    // Escape asks to apply or discard; Apply, then Ctrl+Z undoes the applied
    // trim without a click.
    sendKeyStroke(x.display, handle, XK_Escape, false, false);
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return dynamic_cast<juce::AlertWindow*>(otherDesktopWindow(window)) != nullptr; },
                            3000));
    auto* box = dynamic_cast<juce::AlertWindow*>(otherDesktopWindow(window));
    ASSERT_NE(box, nullptr);
    juce::Button* apply = nullptr;
    for (auto* child : box->getChildren())
        if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == "Apply") apply = b;
    ASSERT_NE(apply, nullptr);
    clickOn(*apply);
    ASSERT_TRUE(test::pumpUntil([&] { return overlay->sampleEditor == nullptr; }));
    ASSERT_TRUE(overlay->undoManager().canUndo());
    pumpNudging(x.display, handle, [] { return false; }, 400);
    sendKeyStroke(x.display, handle, XK_z, true, false);
    EXPECT_TRUE(pumpNudging(x.display, handle, [&] { return overlay->undoManager().canRedo(); }, 2000))
        << "focused: " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                                ? juce::Component::getCurrentlyFocusedComponent()->getName()
                                : juce::String("nothing"));
}


// The framework's own chooser window on the desktop, when one shows.
juce::FileChooserDialogBox* shownChooser() {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)); box != nullptr && box->isShowing())
            return box;
    return nullptr;
}

::Window xFocus(Display* display) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

// Without a window manager nobody hands the keyboard back when a chooser
// window closes: the X focus would stay on the root window and every key
// would be lost until a click. Each chooser gives it back, and the window
// repaints as a whole, so that no pixels of the chooser stay behind.
TEST_F(MainWindowTest, AfterEveryFileChooserTheKeysAndAFreshPictureComeBack) {
    setFileChooserPresenter({});
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    MainComponentTestAccess access(*main);
    access.mountNew();
    // A zem without samples is refused before SAVE AS shows its chooser;
    // one without unsaved changes opens another without a question.
    ASSERT_NE(main->overlay()->viewModel.addSampleFromPcm("Snare", std::vector<float>(2000, 0.25f), 1, 44100, 0.1, 0,
                                                           0, 0, fmt::HitLevel::unmeasured(), false),
              0u);
    main->overlay()->document().markSaved();
    main->overlay()->refreshAfterCommand();
    const auto handle = nativeHandle(window);
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return window.isShowing() && main->getPeer()->isFocused(); },
                            3000));
    // Far from the centred chooser: only a repaint of the whole window reaches it.
    PaintProbe probe;
    main->addAndMakeVisible(probe);
    probe.setBounds(2, main->getHeight() - 12, 10, 10);

    struct Case {
        const char* what;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"OPEN ZEM (Ctrl+O)", [&] { sendKeyStroke(x.display, handle, XK_o, true, false); }},
        {"SAVE AS (Ctrl+Shift+S)", [&] { sendKeyStroke(x.display, handle, XK_s, true, true); }},
        {"IMPORT FOLDER", [&] { access.importFolder().triggerClick(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        main->overlay()->grabKeyboardFocus();
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return xFocus(x.display) == handle; }, 3000));
        c.open();
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return shownChooser() != nullptr; }, 3000));
        auto* chooser = shownChooser();
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return xFocus(x.display) != handle; }, 3000))
            << "the chooser never took the keyboard";
        auto* cancel = buttonNamed(*chooser, "Cancel");
        ASSERT_NE(cancel, nullptr);
        test::pumpFor(100);
        const int paintsBefore = probe.paints;
        clickOn(*cancel);
        ASSERT_TRUE(test::pumpUntil([&] { return shownChooser() == nullptr; }));
        EXPECT_TRUE(pumpNudging(x.display, handle, [&] { return xFocus(x.display) == handle; }, 2000))
            << "X focus on " << xFocus(x.display) << ", the window is " << handle;
        EXPECT_TRUE(pumpNudging(x.display, handle, [&] { return main->overlay()->hasKeyboardFocus(true); }, 2000))
            << "focused: " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                                    ? juce::Component::getCurrentlyFocusedComponent()->getName()
                                    : juce::String("nothing"));
        EXPECT_TRUE(pumpNudging(x.display, handle, [&] { return probe.paints > paintsBefore; }, 2000))
            << "the window did not repaint what the chooser left";
    }
    main->removeChildComponent(&probe);
}


juce::String focusedName() {
    auto* c = juce::Component::getCurrentlyFocusedComponent();
    return c == nullptr ? juce::String("nothing") : c->getName() + " " + c->getTitle();
}

// A key through the window's peer, as the keyboard delivers it.
void press(Application::Window& window, int code, juce::ModifierKeys mods = {}) {
    keys::press(*window.getPeer(), code, mods);
    test::pumpFor(10);
}

// A new zem with one sample in the window, which has the keyboard.
ui::zemedit::ZemEditOverlay* mountWithSample(Application::Window& window, MainComponent& main, Display* display) {
    MainComponentTestAccess(main).mountNew();
    auto* overlay = main.overlay();
    if (overlay->viewModel.addSampleFromPcm("Snare", test::hitAudio(4410)[0], 1, 44100, 0.1, 0, 0, 0,
                                            fmt::HitLevel{}, false) == 0)
        return nullptr;
    overlay->refreshAfterCommand();
    const auto handle = nativeHandle(window);
    if (!pumpNudging(display, handle, [&] { return window.isShowing() && main.getPeer()->isFocused(); }, 3000))
        return nullptr;
    // The window's activation, which can come in more than one step, is
    // over before the test moves the keyboard.
    pumpNudging(display, handle, [] { return false; }, 300);
    return overlay;
}

// The keys of the window and of the editor that do not depend on the focused
// control act from every header button too, as they do from the editor's.
TEST_F(MainWindowTest, TheWindowKeysActWithTheKeyboardOnEveryHeaderButton) {
    std::vector<juce::String> asked;
    ui::widgets::setMessageBoxPresenter([&](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
        asked.push_back(o.getTitle());
        if (done) done(0);
    });
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    auto* overlay = mountWithSample(window, *main, x.display);
    ASSERT_NE(overlay, nullptr);
    std::vector<ShellAction> seen;
    main->setActionObserver([&](ShellAction action) { seen.push_back(action); });
    auto& doc = overlay->document();
    // A history with a step to undo and one to redo.
    for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
        ASSERT_TRUE(doc.renameBand(0, name));
        overlay->refreshAfterCommand();
    }
    overlay->undoManager().undo();
    ASSERT_EQ(doc.bands[0].name, "Bravo");
    const uint64_t uid = doc.samples.front().uid;

    MainComponentTestAccess access(*main);
    const char* header[] = {"OPEN ZEM", "IMPORT FOLDER", "SAVE AS", "Undo", "Redo", "SETTINGS", "IMPORT REPORT"};
    for (const char* name : header) {
        SCOPED_TRACE(name);
        auto& button = access.button(name);
        button.grabKeyboardFocus();
        ASSERT_TRUE(test::pumpUntil([&] { return button.hasKeyboardFocus(false); })) << focusedName();

        press(window, 'Z', juce::ModifierKeys::ctrlModifier);
        EXPECT_EQ(doc.bands[0].name, "Alpha") << "Ctrl+Z";
        press(window, 'Z', juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier));
        EXPECT_EQ(doc.bands[0].name, "Bravo") << "Ctrl+Shift+Z";

        doc.selection = {uid};
        asked.clear();
        press(window, keys::kDelete);
        EXPECT_EQ(asked, std::vector<juce::String>{"Delete sample"}) << "Delete";
        doc.selection.clear();

        seen.clear();
        press(window, 'S', juce::ModifierKeys::ctrlModifier);
        EXPECT_EQ(seen, std::vector<ShellAction>{ShellAction::save}) << "Ctrl+S";
    }
    main->setActionObserver({});
}

// A zem that goes while the open dialog shows it, with the framework's own
// dialog and every message box recorded.
struct GoneZem {
    test::TempDir dir;
    const juce::File gone{juce::String::fromUTF8(dir.path("gone.zem").c_str())};
    std::vector<std::pair<juce::String, juce::String>> boxes;
    GoneZem() {
        setFileChooserPresenter({});
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            boxes.emplace_back(o.getTitle(), o.getMessage());
            if (done) done(0);
        });
    }
    void expectOnlyTheGoneBox() const {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Cannot open zem");
        EXPECT_EQ(boxes[0].second,
                  juce::String::fromUTF8(openSourceGoneText(gone.getFullPathName().toStdString()).c_str()));
    }
};

// The framework's own open dialog answers a typed file that went before
// Open was clicked as if the user had cancelled: the open would say nothing.
// It is opened all the same, and the box says the file is gone.
TEST_F(MainWindowTest, AZemRemovedWhileTheOpenChooserShowsIsNamedAsGone) {
    GoneZem c;
    ASSERT_TRUE(c.gone.replaceWithText("zem"));
    const juce::File& gone = c.gone;
    auto& boxes = c.boxes;
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    MainComponentTestAccess access(*main);
    access.mountNew();
    const auto handle = nativeHandle(window);
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return window.isShowing(); }, 3000));

    access.button("OPEN ZEM").onClick();
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return shownChooser() != nullptr; }, 10000));
    auto* chooser = shownChooser();
    auto* browser = findShowing<juce::FileBrowserComponent>(*chooser);
    ASSERT_NE(browser, nullptr);
    // Typed into the name box, as a user does: nothing is picked in the list.
    auto* name = findShowing<juce::TextEditor>(*browser);
    ASSERT_NE(name, nullptr);
    name->setText(gone.getFullPathName(), true);
    auto* open = buttonNamed(*chooser, "Open");
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return open->isEnabled(); }));
    ASSERT_TRUE(gone.deleteFile());
    clickOn(*open);
    ASSERT_TRUE(test::pumpUntil([&] { return shownChooser() == nullptr; }));
    ASSERT_TRUE(test::pumpUntil([&] { return !main->isBusy() && !boxes.empty(); }, 20000));
    c.expectOnlyTheGoneBox();
}

// Types printable ASCII into the window as a keyboard does, one stroke a
// character (Latin-1 key symbols are their characters).
void typeText(Display* display, ::Window window, const std::string& text) {
    for (const char ch : text) {
        const bool shift = std::isupper(static_cast<unsigned char>(ch)) != 0 ||
                           std::strchr("~!@#$%^&*()_+{}|:\"<>?", ch) != nullptr;
        sendKeyStroke(display, window, static_cast<KeySym>(static_cast<unsigned char>(ch)), false, shift);
    }
}

// The same by the keyboard alone: the path is typed into the name box, which
// has the keyboard from the start; the file goes; Return. The framework's box
// only presses Open for a file that exists, so that Return did nothing at
// all. Escape in the name box cancels, as it does with the keyboard on the
// dialog.
TEST_F(MainWindowTest, ReturnOnAZemRemovedWhileTheOpenChooserShowsNamesItAsGone) {
    GoneZem c;
    ASSERT_TRUE(c.gone.replaceWithText("zem"));
    const juce::File& gone = c.gone;
    auto& boxes = c.boxes;
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    MainComponentTestAccess(*main).mountNew();
    const auto handle = nativeHandle(window);
    ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return window.isShowing() && main->getPeer()->isFocused(); },
                            3000));
    juce::FileChooserDialogBox* chooser = nullptr;
    ::Window chooserHandle = 0;
    juce::FileBrowserComponent* browser = nullptr;
    juce::TextEditor* name = nullptr;
    const auto showChooser = [&] {
        main->overlay()->grabKeyboardFocus();
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return xFocus(x.display) == handle; }, 20000));
        sendKeyStroke(x.display, handle, XK_o, true, false);
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return shownChooser() != nullptr; }, 10000));
        chooser = shownChooser();
        chooserHandle = nativeHandle(*chooser);
        ASSERT_TRUE(pumpNudging(x.display, chooserHandle, [&] { return xFocus(x.display) == chooserHandle; }, 20000));
        browser = findShowing<juce::FileBrowserComponent>(*chooser);
        ASSERT_NE(browser, nullptr);
        name = findShowing<juce::TextEditor>(*browser);
        ASSERT_NE(name, nullptr);
        // The name box has the keyboard from the start: a path is typed at once.
        ASSERT_TRUE(pumpNudging(x.display, chooserHandle, [&] { return name->hasKeyboardFocus(false); }, 20000))
            << focusedName();
    };

    // Escape with the keyboard in the name box still cancels.
    showChooser();
    typeText(x.display, chooserHandle, "gone");
    sendKeyStroke(x.display, chooserHandle, XK_Escape, false, false);
    const bool cancelled = pumpNudging(x.display, chooserHandle, [&] { return shownChooser() == nullptr; }, 20000);
    if (!cancelled) chooser->exitModalState(0);
    ASSERT_TRUE(cancelled) << "Escape did not cancel";
    test::pumpFor(100);
    EXPECT_FALSE(main->isBusy());
    EXPECT_TRUE(boxes.empty());

    showChooser();
    typeText(x.display, chooserHandle, gone.getFullPathName().toStdString());
    ASSERT_TRUE(pumpNudging(x.display, chooserHandle, [&] { return name->getText() == gone.getFullPathName(); }, 20000))
        << name->getText();
    // The box tells the chooser of a change with a message of its own, sent
    // after the key: the file goes once the chooser has heard of the whole
    // path, as it would before a user's hand left the keys (under load it
    // went first, and the chooser rightly said no file was there).
    bool heard = false;
    juce::MessageManager::callAsync([&] { heard = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return heard; }, 20000));
    ASSERT_TRUE(gone.deleteFile());
    sendKeyStroke(x.display, chooserHandle, XK_Return, false, false);

    const bool closed = pumpNudging(x.display, chooserHandle, [&] { return shownChooser() == nullptr; }, 20000);
    if (!closed) chooser->exitModalState(0);
    ASSERT_TRUE(closed) << "Return on the gone file did nothing";
    ASSERT_TRUE(test::pumpUntil([&] { return !main->isBusy() && !boxes.empty(); }, 20000));
    c.expectOnlyTheGoneBox();
}

// A job disables the controls while it runs, which takes the keyboard from
// them; when it ends, the control that had it has it again (the editor when
// that control is gone or takes no keys any more, as the replaced editor or
// Undo after an open), and Ctrl+Z undoes at once.
TEST_F(MainWindowTest, AfterEveryJobTheControlThatHadTheKeyboardHasItAgain) {
    test::TempDir dir;
    const juce::File folder(juce::String::fromUTF8(dir.path("audio").c_str()));
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(test::writeAudioFile(folder.getChildFile("hit.wav"), test::hitAudio(4410), 44100.0));
    const juce::File zem(juce::String::fromUTF8(dir.path("kit.zem").c_str()));
    setFileChooserPresenter([&](const FileChooserRequest& r, std::function<void(const juce::File&)> done) {
        done(r.title == "Import sample folder" ? folder : zem);
    });
    // "Unsaved changes" before an open: Discard.
    ui::widgets::setMessageBoxPresenter([](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
        if (done) done(o.getTitle() == "Unsaved changes" ? 2 : 0);
    });
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    ASSERT_NE(mountWithSample(window, *main, x.display), nullptr);
    MainComponentTestAccess access(*main);
    const auto editorSave = [&]() -> juce::Component* { return buttonNamed(*main->overlay(), "SAVE"); };

    struct Case {
        const char* what;
        std::function<juce::Component*()> control;  // has the keyboard when the job starts
        int key;
        juce::ModifierKeys mods;
        bool toEditor;  // the control is gone after the job, or takes no keys
    };
    const juce::ModifierKeys ctrl = juce::ModifierKeys::ctrlModifier;
    const Case cases[] = {
        {"Ctrl+S from the grid (the first save asks for the file)", [&] { return main->overlay(); }, 'S', ctrl, false},
        {"Ctrl+S from the grid", [&] { return main->overlay(); }, 'S', ctrl, false},
        {"the editor's SAVE by Return", editorSave, keys::kReturn, {}, false},
        {"Ctrl+S from SAVE AS", [&] { return &access.button("SAVE AS"); }, 'S', ctrl, false},
        {"IMPORT FOLDER by Return", [&] { return &access.button("IMPORT FOLDER"); }, keys::kReturn, {},
         false},
        {"Ctrl+S from Undo", [&] { return &access.undo(); }, 'S', ctrl, false},
        {"OPEN ZEM by Return", [&] { return &access.button("OPEN ZEM"); }, keys::kReturn, {}, false},
        // The new editor has no history, so Undo is disabled.
        {"Ctrl+O from Undo", [&] { return &access.undo(); }, 'O', ctrl, true},
        {"Ctrl+O from the grid", [&] { return main->overlay(); }, 'O', ctrl, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* overlay = main->overlay();
        // An edit to take back after the job.
        ASSERT_TRUE(overlay->document().renameBand(0, "Edit " + std::to_string(++round)));
        overlay->refreshAfterCommand();
        auto* control = c.control();
        ASSERT_NE(control, nullptr);
        // Undo follows its history when the change is told, a moment later.
        ASSERT_TRUE(test::pumpUntil([&] { return control->isEnabled(); }));
        control->grabKeyboardFocus();
        ASSERT_TRUE(test::pumpUntil([&] { return control->hasKeyboardFocus(false); })) << focusedName();

        main->setStatus({});
        press(window, c.key, c.mods);
        // Every job ends by saying what it did.
        ASSERT_TRUE(test::pumpUntil([&] { return !main->isBusy() && access.status().isNotEmpty(); }, 20000));
        ASSERT_FALSE(access.status().startsWith("Cannot")) << access.status();
        // The keyboard may be handed on by a posted call: wait for it, then
        // a while more, in which it must stay.
        test::pumpUntil([&] {
            return juce::Component::getCurrentlyFocusedComponent() ==
                   (c.toEditor ? static_cast<juce::Component*>(main->overlay()) : control);
        }, 20000);
        test::pumpFor(50);
        auto* expected = c.toEditor ? static_cast<juce::Component*>(main->overlay()) : control;
        EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), expected)
            << focusedName() << "; status " << access.status();

        // After an open (its status is the file's name) the new editor has
        // no history yet: an edit in it, with the keyboard left where the
        // open put it, is the step to take back.
        auto* now = main->overlay();
        if (access.status() == zem.getFileName()) {
            ASSERT_FALSE(now->undoManager().canUndo());
            ASSERT_TRUE(now->document().renameBand(0, "After open " + std::to_string(round)));
            now->refreshAfterCommand();
        }
        // Ctrl+Z takes back the last step: the save's or import's own, or
        // the rename.
        auto& undo = now->undoManager();
        ASSERT_FALSE(undo.canRedo());
        press(window, 'Z', ctrl);
        EXPECT_TRUE(undo.canRedo())
            << "Ctrl+Z did not undo; focused: " << focusedName();
    }
}

// The save's last step waits here until the test lets it go, so the window
// can be left while the job is surely running.
std::atomic<bool> gRenameReached{false};
std::atomic<bool> gRenameGoes{false};
int heldRename(const char* from, const char* to) {
    gRenameReached = true;
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (!gRenameGoes && juce::Time::getMillisecondCounter() < end) juce::Thread::sleep(2);
    return std::rename(from, to);
}

// The user leaves the window while a save runs: its end takes nothing from
// the other program, and when the user comes back the control that had the
// keyboard has it again, not the editor behind it.
TEST_F(MainWindowTest, WhenTheWindowIsBackAfterAJobTheControlThatHadTheKeyboardHasIt) {
    test::TempDir dir;
    const juce::File zem(juce::String::fromUTF8(dir.path("kit.zem").c_str()));
    setFileChooserPresenter([&](const FileChooserRequest&, std::function<void(const juce::File&)> done) { done(zem); });
    Application::Window window;
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    ASSERT_NE(mountWithSample(window, *main, x.display), nullptr);
    MainComponentTestAccess access(*main);
    // The first save asks for the file; the next one writes it in place.
    press(window, 'S', juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE(test::pumpUntil([&] { return !main->isBusy() && access.status().startsWith("Saved"); }, 20000))
        << access.status();

    juce::DocumentWindow other("Another program", juce::Colours::grey, 0);
    other.setBounds(600, 400, 200, 120);
    gRenameReached = false;
    gRenameGoes = false;
    struct Restore {
        ~Restore() { platform::setRenameCallForTesting(nullptr); gRenameGoes = true; }
    } restore;
    auto& control = access.button("SAVE AS");
    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Edit"));
    main->overlay()->refreshAfterCommand();
    control.grabKeyboardFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return control.hasKeyboardFocus(false); })) << focusedName();

    platform::setRenameCallForTesting(heldRename);
    press(window, 'S', juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE(test::pumpUntil([&] { return gRenameReached.load(); }, 20000));
    other.setVisible(true);
    other.toFront(true);
    ASSERT_TRUE(pumpNudging(x.display, nativeHandle(other), [&] {
        return other.getPeer() != nullptr && other.getPeer()->isFocused() && !main->getPeer()->isFocused();
    }, 5000));
    gRenameGoes = true;
    ASSERT_TRUE(test::pumpUntil([&] { return !main->isBusy() && access.status().startsWith("Saved"); }, 20000))
        << access.status();
    platform::setRenameCallForTesting(nullptr);
    test::pumpFor(100);
    EXPECT_TRUE(other.getPeer()->isFocused()) << "the job's end took the keyboard from the other window";

    window.toFront(true);
    ASSERT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] { return main->getPeer()->isFocused(); }, 5000));
    // The window's activation can land more than once, a moment apart.
    const auto onControl = [&] { return juce::Component::getCurrentlyFocusedComponent() == &control; };
    EXPECT_TRUE(test::pumpUntil(onControl, 3000)) << focusedName();
    test::pumpFor(200);
    EXPECT_TRUE(test::pumpUntil(onControl, 3000)) << focusedName();
    // And Ctrl+Z takes back the edit from there.
    press(window, 'Z', juce::ModifierKeys::ctrlModifier);
    EXPECT_TRUE(main->overlay()->undoManager().canRedo());
}


// Every core busy for as long as it lives (at most two minutes): on an idle
// machine the window system's events come in the order a race needs to hide.
struct CoreLoad {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    CoreLoad() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back([this, end] {
                volatile unsigned spin = 0;
                while (!stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end)
                    for (int k = 0; k < 100000; ++k) spin = spin + 1;
            });
    }
    ~CoreLoad() {
        stop = true;
        for (auto& t : threads) t.join();
    }
};

// Another program maps a window over the screen, takes the X focus and draws,
// then goes away again.
void anotherProgramDraws(Display* display) {
    const int screen = DefaultScreen(display);
    const ::Window other = XCreateSimpleWindow(display, RootWindow(display, screen), 300, 200, 400, 300, 0,
                                               BlackPixel(display, screen), WhitePixel(display, screen));
    XSelectInput(display, other, ExposureMask);
    XMapRaised(display, other);
    XSync(display, False);
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XFillRectangle(display, other, DefaultGC(display, screen), 20, 20, 200, 100);
    XSync(display, False);
    test::pumpFor(150);
    XDestroyWindow(display, other);
    XSync(display, False);
    test::pumpFor(50);
}

// The header buttons whose focus ring is on the screen: the window's own
// pixels, as the X server holds them, not a fresh picture.
std::vector<juce::String> ringsOnScreen(Display* display, Application::Window& window, MainComponent& main) {
    std::vector<juce::String> ringed;
    const auto accent = ui::themeColour(ui::ThemeColour::accent);
    for (const char* name : {"OPEN ZEM", "IMPORT FOLDER", "SAVE AS", "Undo", "Redo", "SETTINGS", "IMPORT REPORT"}) {
        auto& b = MainComponentTestAccess(main).button(name);
        const auto r = window.getLocalArea(&b, b.getLocalBounds());
        if (r.isEmpty()) continue;
        XImage* image = XGetImage(display, nativeHandle(window), r.getX(), r.getY(), static_cast<unsigned>(r.getWidth()),
                                  static_cast<unsigned>(r.getHeight()), AllPlanes, ZPixmap);
        if (image == nullptr) continue;
        int n = 0;
        for (int y = 0; y < r.getHeight(); ++y)
            for (int x = 0; x < r.getWidth(); ++x) {
                const auto p = XGetPixel(image, x, y);
                const auto c = juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xff),
                                            static_cast<juce::uint8>((p >> 8) & 0xff), static_cast<juce::uint8>(p & 0xff));
                if (test::nearColour(c, accent, 40)) ++n;
            }
        XDestroyImage(image);
        if (n > 20) ringed.push_back(name);
    }
    return ringed;
}

juce::AlertWindow* shownBox(Application::Window& window) {
    return dynamic_cast<juce::AlertWindow*>(otherDesktopWindow(window));
}

void pressIn(juce::Component& top, int code, juce::ModifierKeys mods = {}) {
    keys::press(*top.getPeer(), code, mods);
    test::pumpFor(10);
}

// The framework remembers, per window, the control that had the keyboard when
// the window last lost it the ordinary way; a window that lost it to a box
// first keeps an older one. Here that is SETTINGS, as after the Settings
// window was open once.
void rememberSettingsAsTheWindowsControl(Application::Window& window, MainComponent& main) {
    auto& settings = MainComponentTestAccess(main).button("SETTINGS");
    settings.grabKeyboardFocus();
    test::pumpUntil([&] { return settings.hasKeyboardFocus(false); }, 1000);
    window.getPeer()->handleFocusLoss();
    test::pumpFor(20);
}

// After a box, a question or the Settings window closes, the control that had
// the keyboard has it, whatever the window system does in between: another
// program draws and takes the X focus while the box is up, or the window's
// activation comes late and hands the keyboard to the control the framework
// remembered. Only that control shows a ring, and the next key acts on it.
TEST_F(MainWindowTest, AfterEveryBoxTheControlThatHadTheKeyboardHasItAgain) {
    ui::widgets::setMessageBoxPresenter({});
    CoreLoad load;
    struct Ctx {
        Application::Window& window;
        MainComponent& main;
        ui::zemedit::ZemEditOverlay& overlay;
        MainComponentTestAccess access;
        juce::Button& button(const char* name) { return access.button(name); }
    };
    const auto boxTitled = [](Ctx& c, const char* title) {
        auto* box = shownBox(c.window);
        return box != nullptr && box->getName() == title;
    };
    const auto settingsShown = [](Ctx& c) {
        return c.access.settingsWindow() != nullptr && c.access.settingsWindow()->isShowing();
    };
    struct Box {
        const char* what;
        std::function<juce::Component*(Ctx&)> control;
        std::function<void(Ctx&)> open;
        std::function<bool(Ctx&)> isOpen;
        std::function<void(Ctx&)> close;
        // The next key acts on the control: true when it did.
        std::function<bool(Ctx&)> nextKeyActsThere;
    };
    const auto escapeBox = [](Ctx& c) { pressIn(*shownBox(c.window), keys::kEscape); };
    const auto importReport = [](Ctx& c) -> juce::Component* { return &c.button("IMPORT REPORT"); };
    const auto returnOpensImportReport = [&](Ctx& c) {
        press(c.window, keys::kReturn);
        const bool opened = test::pumpUntil([&] { return boxTitled(c, "Import report"); }, 10000);
        const bool settings = settingsShown(c);
        if (opened) escapeBox(c);
        return opened && !settings;
    };
    const Box boxes[] = {
        {"IMPORT REPORT, Return, Escape", importReport, [](Ctx& c) { press(c.window, keys::kReturn); },
         [&](Ctx& c) { return boxTitled(c, "Import report"); }, escapeBox, returnOpensImportReport},
        {"Delete on the grid, \"Delete sample\", Escape",
         [](Ctx& c) -> juce::Component* {
             // Tab brings the keyboard to the grid, with its ring.
             for (int i = 0; i < 40 && !(c.overlay.hasKeyboardFocus(false) && c.overlay.showsGridFocus()); ++i)
                 press(c.window, keys::kTab);
             c.overlay.document().selection = {c.overlay.document().samples.front().uid};
             return &c.overlay;
         },
         [](Ctx& c) { press(c.window, keys::kDelete); }, [&](Ctx& c) { return boxTitled(c, "Delete sample"); },
         escapeBox,
         [](Ctx& c) {
             // The ring is back, and Tab goes on from the grid into the editor.
             const bool ring = c.overlay.showsGridFocus();
             press(c.window, keys::kTab);
             auto* now = juce::Component::getCurrentlyFocusedComponent();
             return ring && now != nullptr && c.overlay.isParentOf(now);
         }},
        {"OPEN ZEM with changes, \"Unsaved changes\", Cancel", [](Ctx& c) -> juce::Component* { return &c.button("OPEN ZEM"); },
         [](Ctx& c) { press(c.window, keys::kReturn); }, [&](Ctx& c) { return boxTitled(c, "Unsaved changes"); },
         [](Ctx& c) { clickOn(*buttonNamed(*shownBox(c.window), "Cancel")); },
         [&](Ctx& c) {
             press(c.window, keys::kReturn);
             const bool asked = test::pumpUntil([&] { return boxTitled(c, "Unsaved changes"); }, 10000);
             if (asked) clickOn(*buttonNamed(*shownBox(c.window), "Cancel"));
             return asked;
         }},
        // Closed by its title bar's close button: a window activated while it
        // is up takes the keys meant for it.
        {"Ctrl+, from IMPORT REPORT, the Settings window, its close button", importReport,
         [](Ctx& c) { press(c.window, ',', juce::ModifierKeys::ctrlModifier); }, settingsShown,
         [](Ctx& c) { c.access.settingsWindow()->closeButtonPressed(); }, returnOpensImportReport},
    };
    struct Disturbance {
        const char* what;
        std::function<void(Ctx&)> whileOpen;
        std::function<void(Ctx&)> afterClose;
    };
    const Disturbance disturbances[] = {
        {"the window is activated late", [](Ctx&) {},
         [](Ctx& c) {
             test::pumpFor(30);
             c.window.getPeer()->handleFocusGain();
         }},
        {"another program draws while the box is up", [&](Ctx&) { anotherProgramDraws(x.display); },
         [](Ctx&) {}},
        {"the window is activated while the box is up and again after it",
         [](Ctx& c) { c.window.getPeer()->handleFocusGain(); },
         [](Ctx& c) { c.window.getPeer()->handleFocusGain(); }},
    };

    for (const auto& box : boxes)
        for (const auto& disturbance : disturbances) {
            SCOPED_TRACE(std::string(box.what) + "; " + disturbance.what);
            Application::Window window;
            auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
            ASSERT_NE(main, nullptr);
            auto* overlay = mountWithSample(window, *main, x.display);
            ASSERT_NE(overlay, nullptr);
            ASSERT_TRUE(overlay->document().renameBand(0, "Changed"));
            overlay->refreshAfterCommand();
            Ctx c{window, *main, *overlay, MainComponentTestAccess(*main)};
            // The Settings window has been open once.
            auto& settings = c.button("SETTINGS");
            settings.grabKeyboardFocus();
            press(window, keys::kReturn);
            ASSERT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] { return settingsShown(c); }, 10000));
            pressIn(*c.access.settingsWindow(), keys::kEscape);
            ASSERT_TRUE(test::pumpUntil([&] { return !settingsShown(c); }));
            pumpNudging(x.display, nativeHandle(window), [] { return false; }, 200);
            rememberSettingsAsTheWindowsControl(window, *main);

            auto* control = box.control(c);
            if (control != overlay) control->grabKeyboardFocus();
            ASSERT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] {
                return juce::Component::getCurrentlyFocusedComponent() == control && main->getPeer()->isFocused();
            }, 3000)) << focusedName();
            box.open(c);
            ASSERT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] { return box.isOpen(c); }, 10000));
            disturbance.whileOpen(c);
            test::pumpFor(50);
            box.close(c);
            ASSERT_TRUE(test::pumpUntil([&] { return !box.isOpen(c) && shownBox(window) == nullptr; }, 10000));
            disturbance.afterClose(c);

            // Where the keyboard rests once the window system is done.
            const auto onControl = [&] { return juce::Component::getCurrentlyFocusedComponent() == control; };
            EXPECT_TRUE(pumpNudging(x.display, nativeHandle(window), onControl, 3000)) << focusedName();
            pumpNudging(x.display, nativeHandle(window), [] { return false; }, 300);
            EXPECT_TRUE(onControl()) << focusedName();
            const std::vector<juce::String> ring =
                control == overlay ? std::vector<juce::String>{} : std::vector<juce::String>{control->getName()};
            EXPECT_TRUE(pumpNudging(x.display, nativeHandle(window),
                                    [&] { return ringsOnScreen(x.display, window, *main) == ring; }, 3000))
                << "rings on " << juce::StringArray(ringsOnScreen(x.display, window, *main).data(),
                                                      static_cast<int>(ringsOnScreen(x.display, window, *main).size()))
                                      .joinIntoString(", ");
            EXPECT_TRUE(box.nextKeyActsThere(c)) << focusedName();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            test::pumpUntil([&] { return shownBox(window) == nullptr; }, 1000);
            overlay->document().selection.clear();
        }
}


// The window's activation after a box can be read together with the next
// key, and then lands just before it: on the control the framework
// remembered for the window (SETTINGS), or on the window itself when it
// remembered none that still shows. The key still goes to the control with
// the ring. Delivered as the window system delivers a key: its key-down
// state first, then the key, with no message handled in between.
TEST_F(MainWindowTest, AKeyRightBehindTheWindowsActivationGoesToTheControlWithTheRing) {
    ui::widgets::setMessageBoxPresenter({});
    struct Case {
        const char* what;
        // Leaves the framework remembering a control for the window.
        std::function<void(Application::Window&, MainComponent&)> remember;
    };
    const Case cases[] = {
        {"SETTINGS remembered", rememberSettingsAsTheWindowsControl},
        {"nothing that still shows remembered",
         [](Application::Window& window, MainComponent& main) {
             juce::Component gone;
             gone.setWantsKeyboardFocus(true);
             main.addAndMakeVisible(gone);
             gone.setBounds(0, 0, 4, 4);
             gone.grabKeyboardFocus();
             test::pumpUntil([&] { return gone.hasKeyboardFocus(false); }, 1000);
             window.getPeer()->handleFocusLoss();
             main.removeChildComponent(&gone);
             test::pumpFor(20);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Application::Window window;
        auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
        ASSERT_NE(main, nullptr);
        ASSERT_NE(mountWithSample(window, *main, x.display), nullptr);
        MainComponentTestAccess access(*main);
        auto& report = access.importReport();
        c.remember(window, *main);
        report.grabKeyboardFocus();
        ASSERT_TRUE(test::pumpUntil([&] { return report.hasKeyboardFocus(false); })) << focusedName();

        press(window, keys::kReturn);
        ASSERT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] { return shownBox(window) != nullptr; }, 10000));
        pressIn(*shownBox(window), keys::kEscape);
        ASSERT_TRUE(test::pumpUntil([&] { return shownBox(window) == nullptr && report.hasKeyboardFocus(false); }))
            << focusedName();

        auto* peer = window.getPeer();
        peer->handleFocusGain();
        peer->handleKeyUpOrDown(true);
        keys::press(*peer, keys::kReturn);
        peer->handleKeyUpOrDown(false);
        EXPECT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] { return shownBox(window) != nullptr; }, 3000))
            << "the key went to " << focusedName();
        EXPECT_FALSE(access.settingsWindow() != nullptr && access.settingsWindow()->isShowing());
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return shownBox(window) == nullptr; }, 1000);
    }
}

// The import that IMPORT FOLDER started ends with the keyboard on IMPORT
// FOLDER, after the Import report was open before and whatever the window
// system does while the chooser is up or the job runs: only its ring shows
// and Return opens the chooser again.
TEST_F(MainWindowTest, AfterAnImportStartedFromImportFolderItHasTheKeyboard) {
    ui::widgets::setMessageBoxPresenter({});
    setFileChooserPresenter({});
    CoreLoad load;
    test::TempDir dir;
    const juce::File folder(juce::String::fromUTF8(dir.path("audio").c_str()));
    ASSERT_TRUE(folder.createDirectory());
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        ASSERT_TRUE(test::writeAudioFile(folder.getChildFile(name), test::hitAudio(4410), 44100.0));

    struct Disturbance {
        const char* what;
        std::function<void(Application::Window&)> whileChoosing;
        std::function<void(Application::Window&)> afterChoosing;  // the job runs
        std::function<void(Application::Window&)> afterJob;
    };
    const auto none = [](Application::Window&) {};
    const auto activate = [](Application::Window& w) { w.getPeer()->handleFocusGain(); };
    const Disturbance disturbances[] = {
        {"the window is activated while the job runs", none, activate, none},
        {"the window is activated after the job", none, none, activate},
        {"another program draws while the chooser is up", [&](Application::Window&) { anotherProgramDraws(x.display); },
         none, activate},
    };
    for (const auto& disturbance : disturbances) {
        SCOPED_TRACE(disturbance.what);
        Application::Window window;
        auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
        ASSERT_NE(main, nullptr);
        ASSERT_NE(mountWithSample(window, *main, x.display), nullptr);
        MainComponentTestAccess access(*main);
        const auto handle = nativeHandle(window);
        auto& report = access.button("IMPORT REPORT");
        auto& importFolder = access.button("IMPORT FOLDER");

        // Tab to IMPORT REPORT, Return, Escape; Shift+Tab to IMPORT FOLDER.
        report.grabKeyboardFocus();
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return report.hasKeyboardFocus(false); }, 3000));
        press(window, keys::kReturn);
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return shownBox(window) != nullptr; }, 10000));
        pressIn(*shownBox(window), keys::kEscape);
        ASSERT_TRUE(test::pumpUntil([&] { return shownBox(window) == nullptr; }));
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return report.hasKeyboardFocus(false); }, 3000))
            << focusedName();
        // The window is left and activated again meanwhile: the framework
        // remembers IMPORT REPORT for it.
        window.getPeer()->handleFocusLoss();
        window.getPeer()->handleFocusGain();
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return report.hasKeyboardFocus(false); }, 3000));
        for (int i = 0; i < 8 && !importFolder.hasKeyboardFocus(false); ++i)
            press(window, keys::kTab, juce::ModifierKeys::shiftModifier);
        ASSERT_TRUE(importFolder.hasKeyboardFocus(false)) << focusedName();

        // Return, and the folder chosen in the chooser.
        press(window, keys::kReturn);
        ASSERT_TRUE(pumpNudging(x.display, handle, [&] { return shownChooser() != nullptr; }, 10000));
        auto* chooser = shownChooser();
        auto* browser = findShowing<juce::FileBrowserComponent>(*chooser);
        ASSERT_NE(browser, nullptr);
        browser->setRoot(folder);
        browser->setFileName({});
        disturbance.whileChoosing(window);
        auto* open = buttonNamed(*chooser, "Open");
        ASSERT_NE(open, nullptr);
        main->setStatus({});
        // Open is enabled once the chooser has heard of the folder and name
        // set above (the name box tells of its change later): a busy program
        // had not yet, and the click went to a disabled Open.
        ASSERT_TRUE(test::pumpUntil([&] { return open->isEnabled(); }, 20000));
        clickOn(*open);
        ASSERT_TRUE(test::pumpUntil([&] { return shownChooser() == nullptr; }));
        disturbance.afterChoosing(window);
        ASSERT_TRUE(test::pumpUntil([&] { return !main->isBusy() && access.status().contains("imported"); }, 20000))
            << access.status();
        ASSERT_EQ(access.status(), "3 samples imported");
        disturbance.afterJob(window);

        const auto onImportFolder = [&] { return juce::Component::getCurrentlyFocusedComponent() == &importFolder; };
        EXPECT_TRUE(pumpNudging(x.display, handle, onImportFolder, 3000)) << focusedName();
        pumpNudging(x.display, handle, [] { return false; }, 300);
        EXPECT_TRUE(onImportFolder()) << focusedName();
        EXPECT_TRUE(pumpNudging(x.display, handle, [&] {
            return ringsOnScreen(x.display, window, *main) == std::vector<juce::String>{"IMPORT FOLDER"};
        }, 3000)) << "rings: " << ringsOnScreen(x.display, window, *main).size();
        press(window, keys::kReturn);
        EXPECT_TRUE(pumpNudging(x.display, handle, [&] { return shownChooser() != nullptr; }, 10000))
            << "Return did not open the chooser; a box: " << (shownBox(window) != nullptr);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return shownChooser() == nullptr && shownBox(window) == nullptr; }, 2000);
    }
}

// Undo and Redo disable themselves on the last step of the history: the
// keyboard goes on to the next stop that takes keys (the other one, which
// that step enabled, or the next header button), as Tab would have taken it,
// with its ring, and Tab goes on from there.
TEST_F(MainWindowTest, UndoOrRedoDisabledUnderTheKeyboardHandsItOn) {
    struct Case {
        const char* what;
        const char* control;
        int key;
        juce::ModifierKeys mods;
        const char* next;
        const char* afterTab;
    };
    const juce::ModifierKeys ctrl = juce::ModifierKeys::ctrlModifier;
    const juce::ModifierKeys ctrlShift(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
    const Case cases[] = {
        {"Ctrl+Z on Undo", "Undo", 'Z', ctrl, "Redo", "SETTINGS"},
        {"Return on Undo", "Undo", keys::kReturn, {}, "Redo", "SETTINGS"},
        {"Ctrl+Shift+Z on Redo", "Redo", 'Z', ctrlShift, "SETTINGS", "IMPORT REPORT"},
        {"Return on Redo", "Redo", keys::kReturn, {}, "SETTINGS", "IMPORT REPORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Application::Window window;
        auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
        ASSERT_NE(main, nullptr);
        auto* overlay = mountWithSample(window, *main, x.display);
        ASSERT_NE(overlay, nullptr);
        MainComponentTestAccess access(*main);
        // One step in the history; for Redo, taken back already.
        overlay->undoManager().clearUndoHistory();
        ASSERT_TRUE(overlay->document().renameBand(0, "Alpha"));
        overlay->refreshAfterCommand();
        if (juce::String(c.control) == "Redo") overlay->undoManager().undo();
        auto& control = access.button(c.control);
        ASSERT_TRUE(test::pumpUntil([&] { return control.isEnabled(); }));
        // The new window's own activation is over.
        pumpNudging(x.display, nativeHandle(window), [] { return false; }, 300);
        control.grabKeyboardFocus();
        ASSERT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] { return control.hasKeyboardFocus(false); }, 3000));

        press(window, c.key, c.mods);
        ASSERT_TRUE(test::pumpUntil([&] { return !control.isEnabled(); })) << "the step was not taken";
        auto& next = access.button(c.next);
        EXPECT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] { return next.hasKeyboardFocus(false); }, 3000))
            << focusedName();
        EXPECT_TRUE(pumpNudging(x.display, nativeHandle(window), [&] {
            return ringsOnScreen(x.display, window, *main) == std::vector<juce::String>{c.next};
        }, 3000));
        pumpNudging(x.display, nativeHandle(window), [] { return false; }, 300);
        EXPECT_TRUE(next.hasKeyboardFocus(false)) << focusedName();
        press(window, keys::kTab);
        EXPECT_TRUE(access.button(c.afterTab).hasKeyboardFocus(false)) << focusedName();
    }
}

}  // namespace
}  // namespace vt6::maker
