// A click that closes a view, made with the display server's own mouse
// (XTest) in the real window under a window manager: the second press of a
// double-click lands where the first did, on what the closed view covered,
// and must do nothing there.

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <chrono>
#include <vector>

#include "editor/ui/kit_fixture.hpp"
#include "editor/ui/sample_editor.hpp"
#include "editor/ui/zem_chip.hpp"
#include "format/writer.hpp"
#include "support/temp_dir.hpp"

// Last: it brings the display server's headers, whose macros clash with
// the framework's names.
#include "app/real_keys.hpp"

namespace vt6::maker {
namespace {

using namespace realkeys;

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every press the program gets, with the component it went to.
struct PressLog : juce::MouseListener {
    PressLog() { juce::Desktop::getInstance().addGlobalMouseListener(this); }
    ~PressLog() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
    void mouseDown(const juce::MouseEvent& e) override {
        targets.push_back(e.originalComponent != nullptr ? e.originalComponent->getName() : juce::String("none"));
        components.push_back(e.originalComponent);
        auto* window = e.originalComponent != nullptr ? e.originalComponent->getTopLevelComponent() : nullptr;
        windows.push_back(window);
        windowModal.push_back(window != nullptr && window->isCurrentlyModal(false));
    }
    std::vector<juce::String> targets;
    // Compared only: they may be gone.
    std::vector<const juce::Component*> components;
    // The window each press went to, and whether that window still took
    // the program's clicks then (an open menu or box).
    std::vector<const juce::Component*> windows;
    std::vector<bool> windowModal;
};

juce::Component* buttonIn(juce::Component* root, const juce::String& textOrTooltip) {
    if (root == nullptr) return nullptr;
    for (auto* child : root->getChildren()) {
        if (auto* b = dynamic_cast<juce::Button*>(child);
            b != nullptr && b->isShowing() && (b->getButtonText() == textOrTooltip || b->getTooltip() == textOrTooltip))
            return b;
        if (auto* found = buttonIn(child, textOrTooltip)) return found;
    }
    return nullptr;
}

// The menu window that came up after it was made.
struct MenuWatch {
    MenuWatch() {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i) before.insert(desktop.getComponent(i));
    }
    juce::Component* shown() const {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent(i); c->isShowing() && before.count(c) == 0) return c;
        return nullptr;
    }
    std::set<juce::Component*> before;
};

// A menu's item, by its text as the menu tells assistive technology.
juce::Component* menuItem(juce::Component* root, const juce::String& text) {
    if (root == nullptr) return nullptr;
    for (auto* child : root->getChildren()) {
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
            return child;
        if (auto* found = menuItem(child, text)) return found;
    }
    return nullptr;
}

using ClosingClickTest = RealKeysTest;

// How the program is when the double-click comes: free, or busy (a long
// paint, an import's step) for longer than the double-click time, so that it
// reads both presses only once they are both long past.
constexpr struct {
    const char* what;
    bool busy;
} kWhen[] = {{"the program free", false}, {"the program busy", true}};

// The double-click, then the program held as busy as `busy` says.
void doubleClickWhile(Display* display, juce::Point<int> spot, bool busy) {
    clickAt(display, spot, 2);
    if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(3 * juce::MouseEvent::getDoubleClickTimeout()));
}

// An opened zem with a group renamed (so SAVE writes at once), then a view
// opened over it and closed by a double-click on its control: the first
// click closes the view, and the second lands where the first did, on what
// the view covered (SAVE, under the sample editor's DONE). It goes nowhere:
// nothing is saved, opened, asked or changed.
TEST_F(ClosingClickTest, TheSecondClickOfADoubleClickThatClosesAViewDoesNothing) {
    test::TempDir dir;
    struct Case {
        const char* what;
        // Opens the view (with real clicks where the user clicks) and returns
        // the control that closes it.
        std::function<juce::Component*(Fresh&)> open;
        std::function<bool(Fresh&)> gone;
    };
    const auto sampleEditorOpen = [](Fresh& f) {
        return findShowing<ui::zemedit::SampleEditor>(f.overlay()) != nullptr;
    };
    // The sample editor, opened by a double-click on a chip. A starved
    // display server can stamp the two presses further apart than a
    // double-click's time; the program then rightly hears two single clicks,
    // and the user, seeing nothing open, double-clicks again. Only then is it
    // done again: a double-click heard as one that opens nothing still fails.
    struct PressesHeard : juce::MouseListener {
        int presses = 0;
        int lastClicks = 0;
        void mouseDown(const juce::MouseEvent& e) override {
            ++presses;
            lastClicks = e.getNumberOfClicks();
        }
    };
    const auto openSampleEditor = [&](Fresh& f, const char* control) -> juce::Component* {
        for (int tries = 0; tries < 3; ++tries) {
            juce::Component::SafePointer<juce::Component> chip(findShowing<ui::zemedit::ZemChip>(f.overlay()));
            if (chip == nullptr) return nullptr;
            PressesHeard heard;
            chip->addMouseListener(&heard, true);
            const bool clicked = clickOn(display, *chip, 2, juce::Point<int>(12, chip->getHeight() / 2));
            const auto heardAsSingles = [&] { return heard.presses >= 2 && heard.lastClicks < 2; };
            test::pumpUntil([&] { return sampleEditorOpen(f) || heardAsSingles(); }, 20000);
            if (chip != nullptr) chip->removeMouseListener(&heard);
            if (sampleEditorOpen(f)) return buttonIn(findShowing<ui::zemedit::SampleEditor>(f.overlay()), control);
            if (!clicked || !heardAsSingles()) return nullptr;
        }
        return nullptr;
    };
    const auto windowGone = [](const char* title) {
        return [title](Fresh& f) { return f.shown(title) == nullptr; };
    };
    const Case cases[] = {
        {"sample editor, DONE",
         [&](Fresh& f) -> juce::Component* {
             auto* done = openSampleEditor(f, "DONE");
             auto* save = buttonNamed(f.overlay(), "SAVE");
             // The case the user met: SAVE lies under DONE.
             if (done == nullptr || save == nullptr || !save->getScreenBounds().contains(done->getScreenBounds().getCentre()))
                 return nullptr;
             return done;
         },
         [&](Fresh& f) { return !sampleEditorOpen(f); }},
        {"sample editor, close icon", [&](Fresh& f) { return openSampleEditor(f, "Close"); },
         [&](Fresh& f) { return !sampleEditorOpen(f); }},
        {"a message box, OK",
         [&](Fresh& f) {
             f.main.showMessage("Note", "Nothing happened.");
             return f.waitShown("Note") ? buttonIn(f.shown("Note"), "OK") : nullptr;
         },
         windowGone("Note")},
        {"settings, DONE",
         [&](Fresh& f) {
             f.main.showSettings();
             return f.waitShown("ZEM Rivir - Settings") ? buttonIn(f.shown("ZEM Rivir - Settings"), "DONE") : nullptr;
         },
         windowGone("ZEM Rivir - Settings")},
        {"unsaved changes question, Cancel",
         [&](Fresh& f) {
             clickAt(display, buttonNamed(f.overlay(), "NEW ZEM")->getScreenBounds().getCentre(), 1);
             return f.waitShown("Unsaved changes") ? buttonIn(f.shown("Unsaved changes"), "Cancel") : nullptr;
         },
         windowGone("Unsaved changes")},
    };
    for (const Case& c : cases)
    for (const auto& when : kWhen) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(when.what);
        const std::string path = dir.path("ct.zem");
        {
            test::SampleFileBuilder builder;
            const auto model = test::kitModel(builder, 6, 3, "ct");
            ASSERT_TRUE(fmt::writeZem6File(path, model, builder.payloads()).ok());
        }
        const std::string before = bytesOf(path);

        Fresh f(Fresh::none);
        ASSERT_TRUE(f.ready(display));
        f.main.openFile(juce::File(juce::String::fromUTF8(path.c_str())));
        ASSERT_TRUE(test::pumpUntil([&] { return f.access.current().getFullPathName().toStdString() == path; }, 20000));
        auto& o = f.overlay();
        ASSERT_TRUE(o.document().renameBand(0, "Renamed"));
        o.refreshAfterCommand();
        // Nothing else pending in the window: the hit analysis of the file ran.
        test::pumpFor(400);

        auto* closer = c.open(f);
        ASSERT_NE(closer, nullptr);
        test::pumpFor(600);  // past any double-click that opened it
        // Where the user sees it: on the screen as laid out, on top there.
        juce::Point<int> spot;
        ASSERT_TRUE(test::pumpUntil([&] {
            spot = closer->getScreenBounds().getCentre();
            return onScreenAsLaidOut(display, *closer) && onTopAt(display, *closer, spot);
        }, 20000)) << "the closer never came on the screen";
        const auto status = f.access.status();

        PressLog presses;
        doubleClickWhile(display, spot, when.busy);
        ASSERT_TRUE(test::pumpUntil([&] { return c.gone(f); }, 20000));
        EXPECT_FALSE(test::pumpUntil([&] { return f.access.status().contains("Saved"); }, 1500))
            << f.access.status();
        // On a busy machine the display server can still hand the second
        // press to the closed window, whose events no longer reach the
        // program: then it went nowhere, as it should. A box answers its
        // click once its window has gone on: a second press the program reads
        // before that reaches the control that answered it, whose answer is
        // given (the checks below show it did nothing). Any other press the
        // program got after the closing one went to the guard.
        ASSERT_FALSE(presses.targets.empty());
        EXPECT_LE(presses.targets.size(), 2u);
        for (size_t i = 1; i < presses.targets.size(); ++i) {
            if (presses.components[i] != closer) {
                EXPECT_EQ(presses.targets[i], "Closing click guard")
                    << "the second press reached " << presses.targets[i];
            }
        }
        EXPECT_EQ(f.access.status(), status);
        EXPECT_TRUE(bytesOf(path) == before) << "the file was written";
        EXPECT_TRUE(f.main.overlay() == &o) << "the editor was replaced";
        EXPECT_EQ(o.document().bands.at(0).name, "Renamed");
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "a box or dialog came up";
        EXPECT_EQ(f.shown("New ZEM"), nullptr);
        // What a failing case left up goes before the next one.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpFor(100);
    }
}

// The menu item a right-click on a chip brings up: a double-click on it
// chooses it once, and the second press, which lands where the menu was, on
// what it covered in the window, goes nowhere.
//
// The menu takes a release as choosing only if the button is not down again
// by then, as the display server tells it when the release is read. A program
// that reads the first release only after the second press (a busy machine)
// chooses on the second release; the second press then reaches the menu,
// still open, which is the user's double-click on it, not what it covers.
TEST_F(ClosingClickTest, TheSecondClickOfADoubleClickOnAMenuItemDoesNothing) {
    test::TempDir dir;
    enum class Reading { free, busy, firstReleaseLate };
    const struct {
        const char* what;
        Reading reading;
    } kReadings[] = {{"the program free", Reading::free},
                     {"the program busy", Reading::busy},
                     {"the program reading the first release after the second press", Reading::firstReleaseLate}};
    for (const auto& when : kReadings) {
        SCOPED_TRACE(when.what);
        const std::string path = dir.path("menu.zem");
        {
            test::SampleFileBuilder builder;
            const auto model = test::kitModel(builder, 6, 3, "mc");
            ASSERT_TRUE(fmt::writeZem6File(path, model, builder.payloads()).ok());
        }
        Fresh f(Fresh::none);
        ASSERT_TRUE(f.ready(display));
        f.main.openFile(juce::File(juce::String::fromUTF8(path.c_str())));
        ASSERT_TRUE(test::pumpUntil([&] { return f.access.current().getFullPathName().toStdString() == path; }, 20000));
        auto& o = f.overlay();
        test::pumpFor(400);

        auto* chip = findShowing<ui::zemedit::ZemChip>(o);
        ASSERT_NE(chip, nullptr);
        const uint64_t uid = chip->uid;
        ASSERT_EQ(o.document().sampleByUid(uid)->muted, 0);
        const MenuWatch menus;

        // The right button, as the user opens the chip's menu.
        const auto at = chip->getScreenBounds().getCentre().withX(chip->getScreenX() + 12);
        XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
        XSync(display, False);
        test::pumpFor(60);
        XTestFakeButtonEvent(display, 3, True, CurrentTime);
        XSync(display, False);
        test::pumpFor(30);
        XTestFakeButtonEvent(display, 3, False, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(test::pumpUntil([&] { return menus.shown() != nullptr; }, 20000));
        test::pumpFor(600);  // past the press that opened it

        auto* item = menuItem(menus.shown(), "Mute");
        ASSERT_NE(item, nullptr);
        juce::Point<int> spot;
        ASSERT_TRUE(test::pumpUntil([&] {
            spot = item->getScreenBounds().getCentre();
            return onScreenAsLaidOut(display, *item) && onTopAt(display, *item, spot);
        }, 20000)) << "the menu never came on the screen";
        // The case to guard: the item lies over the window, on something that
        // takes a press.
        auto* beneath = f.window.getComponentAt(f.window.getLocalPoint(nullptr, spot));
        ASSERT_NE(beneath, nullptr);
        ASSERT_NE(beneath, &f.window);
        const auto selection = o.document().selection;

        const juce::Component* menuWindow = menus.shown();
        PressLog presses;
        if (when.reading == Reading::firstReleaseLate) {
            XTestFakeMotionEvent(display, -1, spot.x, spot.y, CurrentTime);
            XSync(display, False);
            test::pumpFor(60);
            // Both presses and the first release made before the program reads
            // any of them; the second release once it has read the second press.
            XTestFakeButtonEvent(display, 1, True, 0);
            XTestFakeButtonEvent(display, 1, False, 30);
            XTestFakeButtonEvent(display, 1, True, 110);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(test::pumpUntil([&] { return presses.targets.size() >= 2; }, 20000));
            XTestFakeButtonEvent(display, 1, False, 30);
            XSync(display, False);
        } else {
            doubleClickWhile(display, spot, when.reading == Reading::busy);
        }
        ASSERT_TRUE(test::pumpUntil([&] { return menus.shown() == nullptr; }, 20000));
        // As above: a second press the display server still sends to the closed
        // menu goes nowhere; one the program reads while the menu is still open
        // (nothing chosen yet) is the menu's; any other goes to the guard, also
        // on the menu's window, whose item was chosen.
        test::pumpUntil([&] { return presses.targets.size() >= 2; }, 3000);
        test::pumpFor(600);
        ASSERT_FALSE(presses.targets.empty());
        EXPECT_LE(presses.targets.size(), 2u);
        for (size_t i = 1; i < presses.targets.size(); ++i) {
            if (presses.windows[i] != menuWindow || !presses.windowModal[i]) {
                EXPECT_EQ(presses.targets[i], "Closing click guard")
                    << "the second press reached " << presses.targets[i] << " (beneath: " << beneath->getName() << ")";
            }
        }
        ASSERT_NE(o.document().sampleByUid(uid), nullptr);
        EXPECT_EQ(o.document().sampleByUid(uid)->muted, 1) << "the item was not chosen once";
        EXPECT_TRUE(o.document().selection == selection) << "the selection changed";
        EXPECT_EQ(findShowing<ui::zemedit::SampleEditor>(o), nullptr);
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "a box or dialog came up";
        EXPECT_EQ(menus.shown(), nullptr) << "a menu came up again";
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpFor(100);
    }
}


// The same double-click on the menu item, its second press held by the window
// manager: the menu's window went as the first click chose the item, so the
// display server took the second press on the window beneath, whose presses
// the window manager holds until it has seen them. A busy window manager hands
// it on late, past the double-click time by the program's clock; the press,
// made within that time, goes nowhere. The guard had gone by the program's
// clock, and the press reached what the menu had covered.
TEST_F(ClosingClickTest, TheSecondPressOfADoubleClickOnAMenuItemHandedOnLateDoesNothing) {
    const pid_t windowManagerPid = windowManager->pid();
    if (windowManagerPid == 0) GTEST_SKIP() << "the window manager is not the test's own to hold";
    test::TempDir dir;
    const std::string path = dir.path("menu.zem");
    {
        test::SampleFileBuilder builder;
        const auto model = test::kitModel(builder, 6, 3, "mc");
        ASSERT_TRUE(fmt::writeZem6File(path, model, builder.payloads()).ok());
    }
    Fresh f(Fresh::none);
    ASSERT_TRUE(f.ready(display));
    f.main.openFile(juce::File(juce::String::fromUTF8(path.c_str())));
    ASSERT_TRUE(test::pumpUntil([&] { return f.access.current().getFullPathName().toStdString() == path; }, 20000));
    auto& o = f.overlay();
    auto* chip = findShowing<ui::zemedit::ZemChip>(o);
    ASSERT_NE(chip, nullptr);
    const uint64_t uid = chip->uid;
    const MenuWatch menus;
    const auto at = chip->getScreenBounds().getCentre().withX(chip->getScreenX() + 12);
    XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
    XSync(display, False);
    test::pumpFor(60);
    XTestFakeButtonEvent(display, 3, True, CurrentTime);
    XSync(display, False);
    test::pumpFor(30);
    XTestFakeButtonEvent(display, 3, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(test::pumpUntil([&] { return menus.shown() != nullptr; }, 20000));
    test::pumpFor(600);  // past the press that opened it
    auto* item = menuItem(menus.shown(), "Mute");
    ASSERT_NE(item, nullptr);
    juce::Point<int> spot;
    ASSERT_TRUE(test::pumpUntil([&] {
        spot = item->getScreenBounds().getCentre();
        return onScreenAsLaidOut(display, *item) && onTopAt(display, *item, spot);
    }, 20000)) << "the menu never came on the screen";
    const auto selection = o.document().selection;
    PressLog presses;
    // The first click chooses the item; the menu's window goes.
    XTestFakeMotionEvent(display, -1, spot.x, spot.y, CurrentTime);
    XSync(display, False);
    test::pumpFor(60);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
    ASSERT_TRUE(test::pumpUntil([&] { return menus.shown() == nullptr && onTopAt(display, f.window, spot); }, 20000));
    const auto closedAt = juce::Time::getCurrentTime();
    {
        // The second press, on the window beneath, held by the window manager
        // past the double-click time by the program's clock.
        const WindowManagerHeld held(display, windowManagerPid);
        XTestFakeButtonEvent(display, 1, True, 0);
        XSync(display, False);
        const auto late = closedAt + juce::RelativeTime::milliseconds(3 * juce::MouseEvent::getDoubleClickTimeout());
        test::pumpUntil([&] { return juce::Time::getCurrentTime() > late; }, 20000);
        ASSERT_EQ(presses.targets.size(), 1u) << "the window manager did not hold the second press";
    }
    ASSERT_TRUE(test::pumpUntil([&] { return presses.targets.size() >= 2; }, 20000)) << "the second press never came";
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
    test::pumpUntil([] { return !juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }, 20000);
    EXPECT_EQ(presses.targets[1], "Closing click guard") << "the second press reached " << presses.targets[1];
    ASSERT_NE(o.document().sampleByUid(uid), nullptr);
    EXPECT_EQ(o.document().sampleByUid(uid)->muted, 1) << "the item was not chosen once";
    EXPECT_TRUE(o.document().selection == selection) << "the selection changed";
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "a box or dialog came up";
    EXPECT_EQ(menus.shown(), nullptr) << "a menu came up again";
}

}  // namespace
}  // namespace vt6::maker
