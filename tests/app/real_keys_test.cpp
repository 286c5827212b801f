// The main window driven as a user drives it: the keys come from the display
// server's own keyboard (XTest), a window manager activates the windows, every
// core is busy, and nothing in the test moves the focus or wakes the
// program's connection between the keys. Each case runs in many fresh
// windows, since the window system's timing differs from one to the next.

#include "app/real_keys.hpp"

#include "app/new_zem_dialog.hpp"
#include "app/window_events.hpp"
#include "editor/ui/replace_question.hpp"
#include "editor/ui/user_messages.hpp"
#include "widgets/message_boxes.hpp"
#include "widgets/theme.hpp"
#include "support/scoped_user.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <fstream>
#include <optional>

namespace vt6::maker {
namespace {

using namespace realkeys;

// A key pressed and let go on the question before replacing, as a hand
// does; NoSymbol: a click on its Replace button.
void answerReplaceQuestion(Display* display, juce::Component& box, KeySym key) {
    if (key != NoSymbol) {
        pressAndLetGo(display, key);
        return;
    }
    juce::Button* replace = buttonNamed(box, "Replace");
    ASSERT_NE(replace, nullptr);
    ASSERT_TRUE(clickOn(display, *replace)) << "the question never came on the screen";
}

// A key pressed and let go with a modifier held around it, as a hand does.
void pressWith(Display* display, KeySym modifier, KeySym key) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, 0);
    XFlush(display);
    pressAndLetGo(display, key);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), False, 0);
    XFlush(display);
}

// The button as its window draws it shows the ring that marks the
// keyboard's place: a line of the theme's accent colour inside its edge.
bool drawnWithRing(juce::Component* button) {
    if (button == nullptr) return false;
    auto* top = button->getTopLevelComponent();
    const auto image =
        top->createComponentSnapshot(top->getLocalArea(button, button->getLocalBounds()), true, 1.0f);
    const auto accent = ui::themeColour(ui::ThemeColour::accent);
    const auto near = [&](juce::Colour c) {
        return std::abs(c.getRed() - accent.getRed()) + std::abs(c.getGreen() - accent.getGreen()) +
                   std::abs(c.getBlue() - accent.getBlue()) < 40;
    };
    // Down the middle of its left edge, and along the middle of its top.
    int marked = 0;
    for (int x = 0; x < 4; ++x) marked += near(image.getPixelAt(x, image.getHeight() / 2)) ? 1 : 0;
    for (int y = 0; y < 4; ++y) marked += near(image.getPixelAt(image.getWidth() / 2, y)) ? 1 : 0;
    return marked >= 2;
}

// Where the keyboard is in a box with Cancel and others: on `place`, which
// is the only one drawn with the ring, and the box's window has the keys
// (`boxWindowHasThem`; else the window system may leave them with the window
// behind, whose keys the program sends to the box). Looked at in the box as
// it is on the screen: a look while the program still had a size of the
// box's window from before its buttons drew none of them.
::testing::AssertionResult keyboardShownOn(Display* display, juce::Component& box, juce::Component* place,
                                           bool boxWindowHasThem = true) {
    const bool there = test::pumpUntil([&] {
        return (!boxWindowHasThem || hasXFocus(display, box)) && focused() == place &&
               onScreenAsLaidOut(display, box);
    }, 10000);
    for (auto* child : box.getChildren())
        if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && drawnWithRing(b) != (b == place))
            return ::testing::AssertionFailure() << b->getButtonText() << (b == place ? " lacks" : " shows")
                                                 << " the ring; the keyboard is on " << focusedName() << "; the box "
                                                 << (onScreenAsLaidOut(display, box) ? "is" : "is not")
                                                 << " on the screen as laid out, at "
                                                 << box.getScreenBounds().toString() << ", the button at "
                                                 << b->getBoundsInParent().toString();
    if (!there)
        return ::testing::AssertionFailure() << "the keyboard is on " << focusedName() << "; the box "
                                             << (onScreenAsLaidOut(display, box) ? "is" : "is not")
                                             << " on the screen as laid out";
    return ::testing::AssertionSuccess();
}

// A zem saved at `path` and opened from there, with an edit not saved.
bool openWithEdit(Fresh& f, const std::string& path) {
    f.main.write(juce::File(path), {});
    if (!test::pumpUntil([&] { return !f.main.isBusy() && juce::File(path).existsAsFile(); }, 20000)) return false;
    f.main.openFile(juce::File(path));
    if (!test::pumpUntil([&] { return !f.main.isBusy() && f.access.current() == juce::File(path); }, 20000))
        return false;
    if (!f.overlay().document().renameBand(0, "Softer")) return false;
    f.overlay().refreshAfterCommand();
    return f.overlay().document().dirty();
}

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
    // Once the window manager has given the window the keys back: the
    // framework hands them on only once it hears of that, which a loaded
    // machine tells late.
    const auto theNewEditorHasIt = [](Fresh& f) {
        return test::pumpUntil([&] {
            auto* overlay = f.main.overlay();
            return overlay != nullptr && focused() != nullptr && focused() == overlay->keyboardTarget();
        }, 20000);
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

// The program's requests for the keyboard for `window` through the framework
// carry a time older than the last activation, so the display server lets
// them pass, as it does when the window manager's own request, made later,
// outranks them.
void frameworkRequestsTooOld(Display* display, juce::Component& window) {
    const long stale = 1;
    XChangeProperty(display, xWindowOf(window), XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&stale), 1);
    XSync(display, False);
}

// The key struck at once after the New ZEM dialog, a box or the Settings
// window closed acts in the main window, where the keyboard was before: the
// window manager is held from the key that closes it until the next key was
// struck, and the framework's own requests for the keyboard are too old.
// Those windows went while they had the keyboard, which fell to the window
// manager's frame: the key went there and was lost.
TEST_F(RealKeysTest, TheKeyStruckAsADialogClosesActsInTheWindowItBlocked) {
    const pid_t windowManagerPid = windowManager->pid();
    if (windowManagerPid == 0) GTEST_SKIP() << "the window manager is not the test's own to hold";
    struct Case {
        const char* what;
        Fresh::Zem zem;
        juce::Component* (*control)(Fresh&);
        KeySym opens, opensWith;
        const char* title;  // of the window that comes up
        KeySym closes;
        const char* tabTo;  // the button Tab moves to before `closes`; none
        // The key struck next, and whether it acted where it should.
        KeySym next;
        std::function<bool(Fresh&)> acted;
    };
    const auto importReport = [](Fresh& f) -> juce::Component* { return &f.access.importReport(); };
    const auto newZem = [](Fresh& f) -> juce::Component* { return &f.access.button("NEW ZEM"); };
    const auto importReportOpened = [](Fresh& f) {
        const bool opened = f.waitShown("Import report");
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        f.waitGone("Import report");
        return opened;
    };
    // Tab took the keyboard from the new editor to the window's first control.
    const auto tabReachedOpen = [](Fresh& f) {
        return test::pumpUntil([&] { return focused() == &f.access.button("OPEN ZEM"); }, 20000);
    };
    const Case cases[] = {
        {"IMPORT REPORT, Ctrl+N, CREATE, Return", Fresh::empty, importReport, XK_n, XK_Control_L, "New ZEM",
         XK_Return, nullptr, XK_Return, importReportOpened},
        {"IMPORT REPORT, Ctrl+N, Escape, Return", Fresh::empty, importReport, XK_n, XK_Control_L, "New ZEM",
         XK_Escape, nullptr, XK_Return, importReportOpened},
        {"IMPORT REPORT, Ctrl+N, CANCEL, Return", Fresh::empty, importReport, XK_n, XK_Control_L, "New ZEM",
         XK_Return, "CANCEL", XK_Return, importReportOpened},
        {"NEW ZEM, Return, CREATE, Tab", Fresh::none, newZem, XK_Return, NoSymbol, "New ZEM", XK_Return, nullptr,
         XK_Tab, tabReachedOpen},
        {"IMPORT REPORT, Return, Escape, Return", Fresh::empty, importReport, XK_Return, NoSymbol, "Import report",
         XK_Escape, nullptr, XK_Return, importReportOpened},
        {"IMPORT REPORT, the Settings window, Escape, Return", Fresh::empty, importReport, XK_comma, XK_Control_L,
         "ZEM Rivir - Settings", XK_Escape, nullptr, XK_Return, importReportOpened},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh f(c.zem);
        ASSERT_TRUE(f.ready(display));
        auto* control = c.control(f);
        ASSERT_TRUE(tabTo(display, [&] { return focused() == control; })) << focusedName();
        strike(display, c.opens, c.opensWith);
        ASSERT_TRUE(f.waitShown(c.title)) << focusedName();
        auto* window = f.shown(c.title);
        ASSERT_TRUE(waitForKeys(display, *window));
        if (auto* dialog = dynamic_cast<NewZemDialog*>(window)) {
            ASSERT_TRUE(test::pumpUntil([&] { return dialog->content().nameFieldHasFocus(); }, 20000));
        }
        if (c.tabTo != nullptr) {
            auto* button = buttonNamed(*window, c.tabTo);
            ASSERT_TRUE(tabTo(display, [&] { return focused() == button; })) << focusedName();
        }
        frameworkRequestsTooOld(display, f.window);
        {
            const WindowManagerHeld held(display, windowManagerPid);
            strike(display, c.closes);
            ASSERT_TRUE(f.waitGone(c.title)) << "it did not close";
            strike(display, c.next);
            XSync(display, False);
        }
        EXPECT_TRUE(c.acted(f)) << "the key did not act; the keyboard is on " << focusedName();
    }
}

// The question before a save replaces a file the user may not write has
// Cancel for its default: Return and Escape from the keyboard both cancel;
// only the Replace button replaces.
TEST_F(RealKeysTest, TheQuestionBeforeReplacingAFileTheUserMayNotWriteCancelsOnReturn) {
    struct Case {
        const char* what;
        KeySym key;  // NoSymbol: a click on Replace
        bool replaced;
        // The window manager gives the keyboard to the main window and then
        // to the box with nothing inside it focused, as when it activates
        // the box only after the box came up: the framework then hands the
        // keyboard to the box's first control in focus order.
        bool activatedAgain = false;
    };
    const Case cases[] = {
        {"Return", XK_Return, false},
        {"Escape", XK_Escape, false},
        {"a click on Replace", NoSymbol, true},
        {"Return, the box activated with nothing focused", XK_Return, false, true},
        {"Escape, the box activated with nothing focused", XK_Escape, false, true},
    };
    const auto activate = [&](juce::Component& window) {
        XSetInputFocus(display, static_cast<::Window>(reinterpret_cast<uintptr_t>(window.getPeer()->getNativeHandle())),
                       RevertToParent, CurrentTime);
        XFlush(display);
        const bool there = test::pumpUntil([&] { return hasXFocus(display, window); }, 5000);
        test::pumpFor(100);
        return there;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh f(Fresh::withSample);
        ASSERT_TRUE(f.ready(display));
        bool replaced = false;
        ui::widgets::askToReplaceZem(ui::zemedit::replaceZemQuestion("kit.zem belongs to kitowner. Replace it anyway?"),
                                     &f.main, [&] { replaced = true; });
        ASSERT_TRUE(f.waitShown("Replace zem"));
        auto* box = f.shown("Replace zem");
        ASSERT_TRUE(waitForKeys(display, *box));
        if (c.activatedAgain) {
            juce::Component::unfocusAllComponents();
            ASSERT_TRUE(activate(f.window));
            ASSERT_TRUE(activate(*box));
            ASSERT_TRUE(waitForKeys(display, *box));
        }
        ASSERT_NO_FATAL_FAILURE(answerReplaceQuestion(display, *box, c.key));
        ASSERT_TRUE(f.waitGone("Replace zem")) << c.what << " did not close the box";
        test::pumpFor(50);
        EXPECT_EQ(replaced, c.replaced);
    }
}

// Ctrl+S on a library the user may not write, as the user does it: the
// question comes up over the window, and Return, pressed at once or once
// the window manager has given the box the keyboard, cancels; the library
// is as it was and the edits are still unsaved. (The box handed the
// keyboard to Replace when its window was activated, so Return replaced
// the library.) A click on Replace replaces it.
TEST_F(RealKeysTest, CtrlSOnALibraryTheUserMayNotWriteIsReplacedOnlyByAClick) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* what;
        KeySym key;  // NoSymbol: a click on Replace
        bool waitForTheBox;  // the key once the box has the keyboard
        bool replaced;
    };
    const Case cases[] = {
        {"Return at once", XK_Return, false, false},
        {"Return once the box has the keys", XK_Return, true, false},
        {"Escape at once", XK_Escape, false, false},
        {"a click on Replace", NoSymbol, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ASSERT_EQ(::chmod(dir.root().c_str(), 02777), 0);
        const std::string lib = dir.path("lib.zem");
        Fresh f(Fresh::withSample);
        f.main.write(juce::File(lib), {});
        ASSERT_TRUE(test::pumpUntil([&] { return !f.main.isBusy() && juce::File(lib).existsAsFile(); }, 20000));
        ASSERT_EQ(::chown(lib.c_str(), 4321, 8765), 0);
        ASSERT_EQ(::chmod(lib.c_str(), 0644), 0);
        const auto before = test::TempDir::contents(lib);
        {
            // Opened by the user, so that the working copy is theirs.
            const test::ScopedUser kitUser(4322, {8766, 8765});
            ASSERT_TRUE(kitUser.ok());
            f.main.openFile(juce::File(lib));
            ASSERT_TRUE(test::pumpUntil([&] { return !f.main.isBusy() && f.access.status() == "lib.zem"; }, 20000));
            ASSERT_TRUE(f.overlay().document().renameBand(0, "Softer"));
            f.overlay().refreshAfterCommand();
            ASSERT_TRUE(f.overlay().document().dirty());
            ASSERT_TRUE(f.ready(display));
            strike(display, XK_s, XK_Control_L);
            ASSERT_TRUE(f.waitShown("Replace zem"));
            auto* box = f.shown("Replace zem");
            if (c.waitForTheBox) {
                ASSERT_TRUE(waitForKeys(display, *box));
            }
            ASSERT_NO_FATAL_FAILURE(answerReplaceQuestion(display, *box, c.key));
            ASSERT_TRUE(f.waitGone("Replace zem")) << c.what << " did not close the box";
            ASSERT_TRUE(test::pumpUntil([&] { return !f.main.isBusy(); }, 20000));
            test::pumpFor(100);
        }
        struct stat st {};
        ASSERT_EQ(::stat(lib.c_str(), &st), 0);
        if (c.replaced) {
            EXPECT_NE(test::TempDir::contents(lib), before)
                << f.access.status() << (f.shown("Cannot save zem") != nullptr ? " cannot-save box" : "");
            EXPECT_EQ(st.st_uid, 4322u);
            EXPECT_FALSE(f.overlay().document().dirty());
        } else {
            EXPECT_EQ(test::TempDir::contents(lib), before);
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_TRUE(f.overlay().document().dirty());
        }
    }
}

// The window closed with alt+F4, Return on "Unsaved changes" (Save), and
// then the question before replacing the file another program changed
// meanwhile: its keys are the keys of every other road. The window manager
// takes F4 under a keyboard grab of its own, and the Alt let go during that
// grab never reaches the program: the framework counts Alt as held until
// the next key event of Alt or of the pointer, and the box took the next Tab
// for Alt+Tab, so Tab moved nothing and Tab, Return cancelled. Here the test
// holds the grab and asks the window to close as the window manager does,
// so Alt is left held every time; the pointer stays off the windows, whose
// crossing would tell the program which keys are down.
TEST_F(RealKeysTest, AfterAltF4TheQuestionBeforeReplacingTakesTheSameKeys) {
    struct Case {
        const char* what;
        KeySym modifier;  // held around the Tab; NoSymbol: none
        bool tab;
        KeySym answer;
        bool replaced;
    };
    const Case cases[] = {
        {"Tab, Return", NoSymbol, true, XK_Return, true},
        {"Shift+Tab, Return", XK_Shift_L, true, XK_Return, true},
        {"Return", NoSymbol, false, XK_Return, false},
        {"Escape", NoSymbol, false, XK_Escape, false},
    };
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L), f4 = XKeysymToKeycode(display, XK_F4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string lib = dir.path("lib.zem");
        Fresh f(Fresh::withSample);
        int quits = 0;
        f.main.setQuitAction([&] { ++quits; });
        ASSERT_TRUE(openWithEdit(f, lib));
        std::ofstream(lib, std::ios::binary | std::ios::app) << "another program's bytes";
        const auto before = test::TempDir::contents(lib);
        XTestFakeMotionEvent(display, -1, DisplayWidth(display, DefaultScreen(display)) - 1,
                             DisplayHeight(display, DefaultScreen(display)) - 1, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(f.ready(display));
        ASSERT_FALSE(f.window.getScreenBounds().contains(DisplayWidth(display, DefaultScreen(display)) - 1,
                                                         DisplayHeight(display, DefaultScreen(display)) - 1))
            << "the window covers the whole screen: no place for the pointer off it";
        // Alt goes down in the window; F4 and Alt's release go to the grab.
        XTestFakeKeyEvent(display, alt, True, 0);
        XSync(display, False);
        ASSERT_TRUE(test::pumpUntil([] { return juce::ModifierKeys::currentModifiers.isAltDown(); }, 20000))
            << "the program never saw Alt go down";
        ASSERT_EQ(XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        XTestFakeKeyEvent(display, f4, True, 0);
        XTestFakeKeyEvent(display, f4, False, kHandHoldMs);
        XTestFakeKeyEvent(display, alt, False, kHandHoldMs);
        XSync(display, False);
        XUngrabKeyboard(display, CurrentTime);
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = xWindowOf(f.window);
        close.xclient.message_type = protocols;
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(deleteWindow);
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, xWindowOf(f.window), False, NoEventMask, &close);
        XSync(display, False);
        ASSERT_TRUE(f.waitShown("Unsaved changes")) << "the window was not asked to close";
        ASSERT_TRUE(waitForKeys(display, *f.shown("Unsaved changes")));
        pressAndLetGo(display, XK_Return);
        ASSERT_TRUE(f.waitShown("Replace zem")) << focusedName();
        auto* box = f.shown("Replace zem");
        ASSERT_TRUE(waitForKeys(display, *box));
        auto* replace = buttonNamed(*box, "Replace");
        auto* cancel = buttonNamed(*box, "Cancel");
        EXPECT_TRUE(keyboardShownOn(display, *box, cancel));
        if (c.tab) {
            if (c.modifier != NoSymbol)
                pressWith(display, c.modifier, XK_Tab);
            else
                pressAndLetGo(display, XK_Tab);
            EXPECT_TRUE(keyboardShownOn(display, *box, replace)) << "Tab did not move the keyboard";
        }
        pressAndLetGo(display, c.answer);
        ASSERT_TRUE(f.waitGone("Replace zem"));
        ASSERT_TRUE(test::pumpUntil([&] { return !f.main.isBusy(); }, 20000));
        test::pumpFor(100);
        if (c.replaced) {
            EXPECT_NE(test::TempDir::contents(lib), before) << "not replaced; " << f.access.status();
            EXPECT_EQ(quits, 1);
        } else {
            EXPECT_EQ(test::TempDir::contents(lib), before) << "replaced";
            EXPECT_EQ(quits, 0);
            EXPECT_TRUE(f.overlay().document().dirty());
        }
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpFor(50);
    }
}

// The window manager activates the window behind the question, which the
// question blocks: the window's activation hands the program's keyboard to
// the control it last had there. The question takes it back to its place,
// on Cancel or where Tab left it, the ring shows it there, and Return
// answers there, whichever window the display server gives the keys to.
TEST_F(RealKeysTest, TheQuestionTakesTheKeyboardBackFromTheWindowBehind) {
    for (const bool tabFirst : {false, true}) {
        SCOPED_TRACE(tabFirst ? "Tab, then the window behind activated" : "the window behind activated");
        Fresh f(Fresh::withSample);
        ASSERT_TRUE(f.ready(display));
        bool replaced = false;
        ui::widgets::askToReplaceZem(ui::zemedit::replaceZemQuestion(alreadyExistsQuestionText("kit.zem")), &f.main, [&] { replaced = true; });
        ASSERT_TRUE(f.waitShown("Replace zem"));
        auto* box = f.shown("Replace zem");
        ASSERT_TRUE(waitForKeys(display, *box));
        auto* place = buttonNamed(*box, tabFirst ? "Replace" : "Cancel");
        if (tabFirst) {
            pressAndLetGo(display, XK_Tab);
            ASSERT_TRUE(keyboardShownOn(display, *box, place));
        }
        XSetInputFocus(display, xWindowOf(f.window), RevertToParent, CurrentTime);
        XSync(display, False);
        // The program has heard of the activation.
        ASSERT_TRUE(test::pumpUntil([&] { return f.window.getPeer()->isFocused() || hasXFocus(display, *box); }, 20000));
        test::pumpFor(300);
        EXPECT_TRUE(keyboardShownOn(display, *box, place, false));
        pressAndLetGo(display, XK_Return);
        ASSERT_TRUE(f.waitGone("Replace zem"));
        test::pumpFor(50);
        EXPECT_EQ(replaced, tabFirst);
    }
}

// A second box up over the question (another question, or a message the
// program shows meanwhile) has the keyboard, also after the window behind
// both or the question's own window was activated: the question waits below
// with its own place kept and no ring, and its keys are its own again once
// that box has gone. (The framework's message box keeps no place of its
// own: there the keys reach it through the window that has them.)
TEST_F(RealKeysTest, ABoxOverTheQuestionHasTheKeysUntilItGoes) {
    for (const bool message : {false, true}) {
        SCOPED_TRACE(message ? "a message over it" : "another question over it");
        Fresh f(Fresh::withSample);
        ASSERT_TRUE(f.ready(display));
        bool replaced = false;
        ui::widgets::askToReplaceZem(ui::zemedit::replaceZemQuestion(alreadyExistsQuestionText("kit.zem")), &f.main, [&] { replaced = true; });
        ASSERT_TRUE(f.waitShown("Replace zem"));
        auto* question = f.shown("Replace zem");
        ASSERT_TRUE(waitForKeys(display, *question));
        int otherResult = -1;
        const auto options = juce::MessageBoxOptions()
                                 .withTitle("Other box")
                                 .withMessage("Meanwhile?")
                                 .withAssociatedComponent(&f.main);
        if (message)
            ui::widgets::showMessageBoxAsync(options.withButton("OK"), [&](int result) { otherResult = result; });
        else
            ui::widgets::askBeforeGivingUp(options.withButton("Do it").withButton("Cancel"),
                                           [&](int result) { otherResult = result; });
        ASSERT_TRUE(f.waitShown("Other box"));
        auto* other = f.shown("Other box");
        ASSERT_TRUE(waitForKeys(display, *other));
        auto* questionCancel = buttonNamed(*question, "Cancel");
        for (auto* window : {static_cast<juce::Component*>(&f.window), static_cast<juce::Component*>(question)}) {
            SCOPED_TRACE(window == question ? "the question's window activated" : "the main window activated");
            XSetInputFocus(display, xWindowOf(*window), RevertToParent, CurrentTime);
            XSync(display, False);
            ASSERT_TRUE(test::pumpUntil(
                [&] { return window->getPeer()->isFocused() || hasXFocus(display, *other); }, 20000));
            test::pumpFor(300);
            if (!message) {
                EXPECT_TRUE(keyboardShownOn(display, *other, buttonNamed(*other, "Cancel"), false));
            }
            // The program has heard of the activation and acted on it.
            EXPECT_TRUE(test::pumpUntil([&] { return focused() != questionCancel && !drawnWithRing(questionCancel); },
                                        10000))
                << "the question below has the keyboard and shows the ring";
        }
        // The keys answer the box on top, not the question below it.
        if (!message) pressAndLetGo(display, XK_Tab);
        pressAndLetGo(display, XK_Return);
        ASSERT_TRUE(f.waitGone("Other box"));
        EXPECT_EQ(otherResult, message ? 0 : 1);  // a one-button box answers 0
        EXPECT_FALSE(replaced);
        ASSERT_NE(f.shown("Replace zem"), nullptr) << "the question went with the box over it";
        EXPECT_TRUE(keyboardShownOn(display, *question, questionCancel, false));
        pressAndLetGo(display, XK_Return);
        ASSERT_TRUE(f.waitGone("Replace zem"));
        test::pumpFor(50);
        EXPECT_FALSE(replaced);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpFor(50);
    }
}

// RESET, and the question it asks about the unsaved edits: "Unsaved
// changes", Save, Discard, Cancel. Save would write the edits over the file
// RESET goes back to, Discard drops them: Return, the keypad's Enter and
// Escape cancel, and the ring is on Cancel; Tab goes on to Save, Shift+Tab
// back to Discard. (Return saved the edits over the file.) The file's bytes
// tell.
TEST_F(RealKeysTest, ResetsQuestionCancelsOnReturn) {
    struct Case {
        const char* what;
        KeySym modifier;  // held around the Tab
        bool tab;
        KeySym answer;
        bool saved, reset;
    };
    const Case cases[] = {
        {"Return", NoSymbol, false, XK_Return, false, false},
        {"keypad Enter", NoSymbol, false, XK_KP_Enter, false, false},
        {"Escape", NoSymbol, false, XK_Escape, false, false},
        {"Tab, Return", NoSymbol, true, XK_Return, true, true},
        {"Shift+Tab, Return", XK_Shift_L, true, XK_Return, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string lib = dir.path("lib.zem");
        Fresh f(Fresh::withSample);
        ASSERT_TRUE(openWithEdit(f, lib));
        const auto before = test::TempDir::contents(lib);
        ASSERT_TRUE(f.ready(display));
        auto* reset = buttonNamed(f.overlay(), "RESET");
        ASSERT_NE(reset, nullptr);
        ASSERT_TRUE(clickOn(display, *reset)) << "the window never came on the screen";
        ASSERT_TRUE(f.waitShown("Unsaved changes")) << focusedName();
        auto* box = f.shown("Unsaved changes");
        ASSERT_TRUE(waitForKeys(display, *box));
        EXPECT_TRUE(keyboardShownOn(display, *box, buttonNamed(*box, "Cancel")));
        if (c.tab) {
            if (c.modifier != NoSymbol)
                pressWith(display, c.modifier, XK_Tab);
            else
                pressAndLetGo(display, XK_Tab);
            EXPECT_TRUE(keyboardShownOn(display, *box, buttonNamed(*box, c.saved ? "Save" : "Discard")));
        }
        pressAndLetGo(display, c.answer);
        ASSERT_TRUE(f.waitGone("Unsaved changes"));
        ASSERT_TRUE(test::pumpUntil([&] { return !f.main.isBusy(); }, 20000));
        test::pumpFor(200);
        if (c.saved)
            EXPECT_NE(test::TempDir::contents(lib), before) << "not saved; " << f.access.status();
        else
            EXPECT_EQ(test::TempDir::contents(lib), before) << "the edits were saved over the file";
        EXPECT_EQ(f.overlay().document().dirty(), !c.reset);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpFor(50);
    }
}

// Ctrl+S on a file another program changed: "changed on disk" is up. The
// window's close button is clicked: the window manager activates the
// window, raising it over the question, then asks it to close. One question
// about the file at a time: the question comes back above the window with
// the keys, and nothing more is asked over it. ("Unsaved changes" came over
// it, and its Save asked "changed on disk" again, over the first.)
TEST_F(RealKeysTest, ClosingTheWindowUnderTheQuestionBringsItBackAndAsksNoSecond) {
    test::TempDir dir;
    const std::string lib = dir.path("lib.zem");
    Fresh f(Fresh::withSample);
    int quits = 0;
    f.main.setQuitAction([&] { ++quits; });
    ASSERT_TRUE(openWithEdit(f, lib));
    std::ofstream(lib, std::ios::binary | std::ios::app) << "another program's bytes";
    const auto before = test::TempDir::contents(lib);
    ASSERT_TRUE(f.ready(display));
    strike(display, XK_s, XK_Control_L);
    ASSERT_TRUE(f.waitShown("Replace zem")) << focusedName();
    auto* question = f.shown("Replace zem");
    ASSERT_TRUE(waitForKeys(display, *question));
    ASSERT_TRUE(closeAsItsButtonDoes(display, f.window)) << "the window was not activated or asked to close";
    if (f.shown("Unsaved changes") != nullptr) {
        // Where a box comes, the user answers Save, as the user did.
        ASSERT_TRUE(waitForKeys(display, *f.shown("Unsaved changes")));
        pressAndLetGo(display, XK_Return);
        ASSERT_TRUE(f.waitGone("Unsaved changes"));
    }
    EXPECT_EQ(countShown(f.window, "Replace zem"), 1) << "a second question about the same file";
    EXPECT_TRUE(test::pumpUntil([&] {
        return f.shown("Replace zem") == question && shownAbove(display, *question, f.window) &&
               hasXFocus(display, *question);
    }, 20000)) << "the question is not shown above the window with the keys";
    pressAndLetGo(display, XK_Escape);
    ASSERT_TRUE(f.waitGone("Replace zem"));
    ASSERT_TRUE(test::pumpUntil([&] { return !f.main.isBusy(); }, 20000));
    EXPECT_EQ(test::TempDir::contents(lib), before) << "replaced";
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(f.overlay().document().dirty());
}

// A box's window is given the size of the box as laid out, and no other on
// its way to the screen: the box asks the window manager for no size of a
// layout half done (its text without its buttons). The framework takes each
// size the window manager grants for the box's own; under load it heard of
// such an early one once no more was granted, and the box stayed so, its
// buttons cut off: a click on them was lost, a look found no ring. The
// window manager is held while the box comes up, as a busy machine holds
// it, so that every size it then grants is seen: a message, and a question
// before replacing.
TEST_F(RealKeysTest, ABoxWindowIsGivenTheSizeOfItsLayoutAndNoOther) {
    const pid_t manager = windowManager->pid();
    if (manager == 0) GTEST_SKIP() << "the display's window manager is not the test's own";
    struct Case {
        const char* what;
        const char* title;
        std::function<void(Fresh&)> show;
    };
    const juce::String text = "A text of a few lines, so that the box is laid out in more than one step: the "
                              "text first, then its buttons. " + juce::String::repeatedString("More words. ", 20);
    const Case cases[] = {
        {"a message", "Told",
         [&](Fresh& f) {
             ui::widgets::showMessageBoxAsync(juce::MessageBoxOptions()
                                                  .withIconType(juce::MessageBoxIconType::WarningIcon)
                                                  .withTitle("Told")
                                                  .withMessage(text)
                                                  .withButton("OK")
                                                  .withAssociatedComponent(&f.main));
         }},
        {"a question before replacing", "Replace zem",
         [&](Fresh& f) { ui::widgets::askToReplaceZem(
                 ui::zemedit::replaceZemQuestion(alreadyExistsQuestionText("/a/folder/kit.zem"), {"/a/folder/kit.zem"}),
                 &f.main, [] {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh f(Fresh::withSample);
        ASSERT_TRUE(f.ready(display));
        std::optional<WindowManagerHeld> held(std::in_place, display, manager);
        c.show(f);
        auto* box = f.shown(c.title);
        ASSERT_NE(box, nullptr);
        // Nothing granted yet: the size the box's layout gave it.
        const juce::Rectangle<int> laidOut = box->getBounds();
        const ::Window window = xWindowOf(*box);
        XSelectInput(display, window, StructureNotifyMask);
        XSync(display, False);
        held.reset();
        std::vector<juce::Rectangle<int>> granted;
        bool mapped = false;
        ASSERT_TRUE(test::pumpUntil([&] {
            while (XPending(display) > 0) {
                XEvent event{};
                XNextEvent(display, &event);
                if (event.type == ConfigureNotify && event.xconfigure.window == window)
                    granted.emplace_back(0, 0, event.xconfigure.width, event.xconfigure.height);
                if (event.type == MapNotify && event.xmap.window == window) mapped = true;
            }
            return mapped && onScreenAsLaidOut(display, *box);
        }, 20000)) << "the box is at " << box->getBounds().toString() << ", laid out at " << laidOut.toString();
        XSelectInput(display, window, NoEventMask);
        for (const auto& size : granted)
            EXPECT_EQ(size.getWidth() * 10000 + size.getHeight(), laidOut.getWidth() * 10000 + laidOut.getHeight())
                << "the window was given " << size.getWidth() << "x" << size.getHeight() << " on its way, laid out at "
                << laidOut.getWidth() << "x" << laidOut.getHeight();
        EXPECT_EQ(box->getBounds().getWidth(), laidOut.getWidth());
        EXPECT_EQ(box->getBounds().getHeight(), laidOut.getHeight());
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpFor(50);
    }
}

// A plain window of the desktop, for the window manager to activate; it
// counts the keys it hears.
struct PlainWindow : juce::DocumentWindow {
    explicit PlainWindow(const char* name) : juce::DocumentWindow(name, juce::Colours::grey, 0) {
        setUsingNativeTitleBar(true);
        setWantsKeyboardFocus(true);
        setSize(320, 200);
        setVisible(true);
    }
// X's headers name an event KeyPress.
#pragma push_macro("KeyPress")
#undef KeyPress
    bool keyPressed(const juce::KeyPress&) override {
        ++keysHeard;
        return true;
    }
#pragma pop_macro("KeyPress")
    int keysHeard = 0;
};

// Whether the display server shows the window of `c` (mapped, in a mapped
// frame).
bool viewable(Display* display, juce::Component& c) {
    const ::Window window = xWindowOf(*c.getTopLevelComponent());
    XWindowAttributes attributes{};
    return window != None && XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Test after test in one program, the window manager activates the window
// it is asked to, and that window gets the keyboard. Each test started
// openbox and ended it; the name the one before left on the root was taken
// for a window manager, and the next test ran with none: its windows were
// never activated, and it failed or passed for nothing. (Keys typed while
// a window was activated passed at one pace and failed at the other only
// by which ran first.)
TEST(WindowManagerTest, EachTestInTheProgramHasOneThatActivatesItsWindows) {
    // These plain windows read their events as the program's own do (its
    // main window sets that up before it shows): a test run alone makes no
    // window of the program's first.
    handleQueuedWindowEventsPromptly();
    for (const char* test : {"the first test", "the next test"}) {
        SCOPED_TRACE(test);
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        {
            WindowManager& windowManager = programsWindowManager();
            EXPECT_NE(windowManager.pid(), 0) << "a window manager taken for running where none ran";
            PlainWindow first("first"), second("second");
            for (PlainWindow* window : {&first, &second}) {
                // Mapped by the window manager, as the display server tells:
                // what is checked here is the activation, not the place the
                // framework has for the window.
                ASSERT_TRUE(test::pumpUntil([&] { return viewable(display, *window); }, 20000))
                    << window->getName() << " never came on the screen" << [&] {
                           XWindowAttributes a{};
                           const ::Window w = xWindowOf(*window);
                           XGetWindowAttributes(display, w, &a);
                           int x = 0, y = 0;
                           ::Window child = None;
                           XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
                           return " map " + std::to_string(a.map_state) + " x " + std::to_string(x) + " y " +
                                  std::to_string(y) + " " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                                  " juce " + window->getScreenBounds().toString().toStdString() + " showing " +
                                  std::to_string(window->isShowing()) + " wm " +
                                  std::to_string(programsWindowManager().running()) + " ended '" +
                                  programsWindowManager().ended() + "'";
                       }();
                // Asked again while unanswered: a window manager just started
                // may let a request pass before it handles them, as a user's
                // second click goes on where the first was missed. With none
                // running, no request is ever answered.
                // The keyboard is the window's when the X focus is on it and
                // the framework's focus is inside it, or is nowhere: the
                // framework then hands the window's keys to the window
                // itself. It can end so when the X focus moves on and back
                // while it takes the window's focus (a window manager that
                // focuses each window as it maps it), and it stays so until
                // a click: a key struck then must reach the window.
                const bool keys = test::pumpUntil(
                    [&] {
                        askWindowManager(display, xWindowOf(*window), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
                        return test::pumpUntil(
                            [&] {
                                if (!hasXFocus(display, *window)) return false;
                                if (focused() == window || window->isParentOf(focused())) return true;
                                if (focused() != nullptr) return false;
                                const int before = window->keysHeard;
                                pressAndLetGo(display, XK_F12);
                                return test::pumpUntil([&] { return window->keysHeard > before; }, 1000);
                            },
                            1000);
                    },
                    20000);
                EXPECT_TRUE(keys) << window->getName() << " never got the keyboard" << [&] {
                    ::Window focus = None;
                    int revert = 0;
                    XGetInputFocus(display, &focus, &revert);
                    auto* now = focused();
                    return std::string("; the X focus ") + (hasXFocus(display, *window) ? "on it" : "elsewhere") +
                           " (" + std::to_string(focus) + " vs first " + std::to_string(xWindowOf(first)) +
                           ", second " + std::to_string(xWindowOf(second)) + "); the framework's focus " +
                           (now == nullptr ? std::string("none") : now->getName().toStdString()) + "; peer focused " +
                           std::to_string(window->getPeer() != nullptr && window->getPeer()->isFocused());
                }();
            }
        }
        XCloseDisplay(display);
    }
}

}  // namespace
}  // namespace vt6::maker
