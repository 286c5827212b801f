// The main window driven as a user drives it: the keys come from the display
// server's own keyboard (XTest), a window manager activates the windows, every
// core is busy, and nothing in the test moves the focus or wakes the
// program's connection between the keys. Each case runs in many fresh
// windows, since the window system's timing differs from one to the next.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/audio_fixtures.hpp"
#include "app/fake_audio.hpp"
#include "app/main_component.hpp"
#include "app/main_component_access.hpp"
#include "app/new_zem_dialog.hpp"
#include "app/settings.hpp"
#include "widgets/gui_support.hpp"

// Last: the framework's headers take some of these names away again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace vt6::maker {
namespace {

// openbox on the display for the test's time, unless a window manager
// already runs there.
class WindowManager {
public:
    explicit WindowManager(Display* display) : display_(display) {
        if (running()) return;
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ != 0 && !running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~WindowManager() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // A window manager names itself on the root window.
    bool running() const {
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW,
                                              &type, &format, &items, &after, &data) == Success &&
                           type == XA_WINDOW && items == 1;
        if (data != nullptr) XFree(data);
        return found;
    }

private:
    Display* display_;
    pid_t pid_ = 0;
};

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

// A key as the keyboard presses it: the server sends it to the window that
// has the X focus.
void strike(Display* display, KeySym symbol, KeySym modifier = NoSymbol) {
    if (modifier != NoSymbol) XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), False, 0);
    if (modifier != NoSymbol) XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), False, 0);
    XFlush(display);
}

juce::String focusedName() {
    auto* c = juce::Component::getCurrentlyFocusedComponent();
    return c == nullptr ? juce::String("nothing") : c->getName() + " " + c->getTitle();
}

// The newest showing box, or the modal dialog.
juce::Component* shownWindow(juce::Component& besides, const char* title) {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        auto* c = desktop.getComponent(i);
        if (c != &besides && c->isShowing() && c->getName() == title) return c;
    }
    return nullptr;
}

juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

// The X focus is on the window, as the test's own connection sees it (the
// program's connection is left alone).
bool hasXFocus(Display* display, juce::Component& window) {
    auto* peer = window.getPeer();
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return peer != nullptr && focus == static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
}

// A window that has come up has the keys once the window manager activated
// it; the user waits for that before typing.
bool waitForKeys(Display* display, juce::Component& window) {
    return test::pumpUntil([&] { return hasXFocus(display, window) && (focused() == &window ||
                                                                      window.isParentOf(focused())); }, 5000);
}

// Tab, as the user presses it, until the keyboard is where `there` says.
bool tabTo(Display* display, const std::function<bool()>& there) {
    for (int i = 0; i < 20 && !there(); ++i) {
        auto* before = focused();
        strike(display, XK_Tab);
        test::pumpUntil([&] { return focused() != before; }, 2000);
    }
    return there();
}

struct RealKeysTest : ::testing::Test {
    std::unique_ptr<test::ScopedFakeAudio> fake = std::make_unique<test::ScopedFakeAudio>();
    Display* display = XOpenDisplay(nullptr);
    std::unique_ptr<WindowManager> windowManager;

    void SetUp() override {
        ASSERT_NE(display, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the display has no XTest";
        windowManager = std::make_unique<WindowManager>(display);
        ASSERT_TRUE(windowManager->running()) << "no window manager: scripts/setup.sh installs openbox";
        settingsFileLocation().deleteFile();
    }
    void TearDown() override {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpFor(50);
        windowManager.reset();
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
    bool waitShown(const char* title, int ms = 5000) {
        return test::pumpUntil([&] { return shown(title) != nullptr; }, ms);
    }
    bool waitGone(const char* title) { return test::pumpUntil([&] { return shown(title) == nullptr; }, 5000); }
    bool onImportReport() { return focused() == &access.importReport(); }
    bool onGrid() { return focused() == &overlay() && overlay().showsGridFocus(); }
};

// Return with the keyboard on IMPORT REPORT opens its box (closed again).
bool returnOpensTheImportReport(Display* display, Fresh& f) {
    strike(display, XK_Return);
    const bool opened = f.waitShown("Import report", 2000);
    if (opened && waitForKeys(display, *f.shown("Import report"))) {
        strike(display, XK_Escape);
        f.waitGone("Import report");
    }
    return opened;
}

// The next key after a box closed goes where the ring is. The Settings
// window, opened and closed first, leaves the framework remembering a
// control of its own for the window, which the window manager's activation
// then brings back.
TEST_F(RealKeysTest, AfterABoxTheNextKeyGoesWhereTheRingIs) {
    CoreLoad load;
    struct Case {
        const char* what;
        bool settingsFirst;
        Fresh::Zem zem;
        const char* box;
        KeySym opens;
        // Puts the keyboard on the control, with real keys.
        std::function<bool(Fresh&)> reach;
        // The next key after the box closed; true when it acted there.
        std::function<bool(Fresh&)> nextKeyActsThere;
    };
    const auto reachImportReport = [&](Fresh& f) { return tabTo(display, [&] { return f.onImportReport(); }); };
    const auto returnOpensImportReport = [&](Fresh& f) { return returnOpensTheImportReport(display, f); };
    const auto tabGoesIntoTheEditor = [&](Fresh& f) {
        auto* before = focused();
        strike(display, XK_Tab);
        test::pumpUntil([&] { return focused() != before; }, 2000);
        auto* now = focused();
        return now != nullptr && f.overlay().isParentOf(now);
    };
    const auto reachGrid = [&](Fresh& f) {
        if (!tabTo(display, [&] { return f.onGrid(); })) return false;
        f.overlay().document().selection = {f.overlay().document().samples.front().uid};
        return true;
    };
    const Case cases[] = {
        {"IMPORT REPORT, Return, Escape, Return", false, Fresh::withSample, "Import report", XK_Return, reachImportReport,
         returnOpensImportReport},
        {"IMPORT REPORT, Return, Escape, Tab", false, Fresh::withSample, "Import report", XK_Return, reachImportReport,
         tabGoesIntoTheEditor},
        {"Settings window, IMPORT REPORT, Return, Escape, Return", true, Fresh::withSample, "Import report", XK_Return,
         reachImportReport, returnOpensImportReport},
        {"Settings window, the grid, Delete, Escape, Tab", true, Fresh::withSample, "Delete sample", XK_Delete, reachGrid,
         tabGoesIntoTheEditor},
    };
    constexpr int kWindows = 6;
    for (const auto& c : cases)
        for (int round = 0; round < kWindows; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(round + 1));
            Fresh f(c.zem);
            ASSERT_TRUE(f.ready(display));
            if (c.settingsFirst) {
                strike(display, XK_comma, XK_Control_L);
                ASSERT_TRUE(test::pumpUntil([&] { return f.access.settingsWindow() != nullptr &&
                                                         f.access.settingsWindow()->isShowing(); }, 5000));
                ASSERT_TRUE(waitForKeys(display, *f.access.settingsWindow()));
                strike(display, XK_Escape);
                ASSERT_TRUE(test::pumpUntil([&] { return !f.access.settingsWindow()->isShowing(); }, 5000));
            }
            ASSERT_TRUE(c.reach(f)) << focusedName();
            strike(display, c.opens);
            ASSERT_TRUE(f.waitShown(c.box)) << focusedName();
            ASSERT_TRUE(waitForKeys(display, *f.shown(c.box)));
            strike(display, XK_Escape);
            ASSERT_TRUE(f.waitGone(c.box)) << "Escape did not reach the box";
            // The next key at once, as the window manager's activation may
            // still be on its way, or after a pause in which nothing else
            // happens.
            if (round % 2 == 1) test::pumpFor(250);
            EXPECT_TRUE(c.nextKeyActsThere(f)) << "the key went to " << focusedName();
        }
}

// The New ZEM dialog hands the keyboard back as every box does: after
// Escape, CANCEL or CREATE the control that had it has it again; when CREATE
// took that control away (NEW ZEM shows only without a zem), the new editor
// has it.
TEST_F(RealKeysTest, AfterTheNewZemDialogTheControlThatHadTheKeyboardHasItAgain) {
    CoreLoad load;
    const auto dialogOf = [](Fresh& f) { return dynamic_cast<NewZemDialog*>(f.shown("New ZEM")); };
    struct Case {
        const char* what;
        Fresh::Zem zem;
        juce::Component* (*control)(Fresh&);
        KeySym opens, opensWith;
        std::function<void(NewZemDialog&)> close;
        std::function<bool(Fresh&)> nextKeyActsThere;
    };
    const auto importReport = [](Fresh& f) -> juce::Component* { return &f.access.importReport(); };
    const auto newZem = [](Fresh& f) -> juce::Component* { return &f.access.button("NEW ZEM"); };
    const auto escape = [&](NewZemDialog&) { strike(display, XK_Escape); };
    const auto cancel = [&](NewZemDialog& d) {
        auto* button = buttonNamed(d, "CANCEL");
        if (tabTo(display, [&] { return focused() == button; })) strike(display, XK_Return);
    };
    const auto create = [&](NewZemDialog&) { strike(display, XK_Return); };
    const auto returnOpensImportReport = [&](Fresh& f) { return returnOpensTheImportReport(display, f); };
    const auto theNewEditorHasIt = [](Fresh& f) {
        auto* overlay = f.main.overlay();
        return overlay != nullptr && focused() != nullptr && focused() == overlay->keyboardTarget();
    };
    const Case cases[] = {
        {"IMPORT REPORT, Ctrl+N, Escape", Fresh::empty, importReport, XK_n, XK_Control_L, escape,
         returnOpensImportReport},
        {"IMPORT REPORT, Ctrl+N, CANCEL", Fresh::empty, importReport, XK_n, XK_Control_L, cancel,
         returnOpensImportReport},
        {"IMPORT REPORT, Ctrl+N, CREATE", Fresh::empty, importReport, XK_n, XK_Control_L, create,
         returnOpensImportReport},
        {"NEW ZEM, Return, CREATE", Fresh::none, newZem, XK_Return, NoSymbol, create, theNewEditorHasIt},
    };
    constexpr int kWindows = 3;
    for (const auto& c : cases)
        for (int round = 0; round < kWindows; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(round + 1));
            Fresh f(c.zem);
            ASSERT_TRUE(f.ready(display));
            auto* control = c.control(f);
            ASSERT_TRUE(tabTo(display, [&] { return focused() == control; })) << focusedName();
            strike(display, c.opens, c.opensWith);
            ASSERT_TRUE(f.waitShown("New ZEM")) << focusedName();
            auto* dialog = dialogOf(f);
            ASSERT_TRUE(waitForKeys(display, *dialog));
            ASSERT_TRUE(test::pumpUntil([&] { return dialog->content().nameFieldHasFocus(); }, 5000));
            c.close(*dialog);
            ASSERT_TRUE(f.waitGone("New ZEM")) << "the dialog did not close";
            if (round % 2 == 1) test::pumpFor(250);
            EXPECT_TRUE(c.nextKeyActsThere(f)) << "the keyboard is on " << focusedName();
        }
}

}  // namespace
}  // namespace vt6::maker
