// Keys typed on after a Return faster than a busy program reads them (here
// the program reads none until all are typed), as the display server's
// keyboard (XTest) sends them under a window manager: what the Return
// confirms is what was typed before it, and the keys after it go where the
// user is next, not into the line the Return closed.

#include "app/new_zem_dialog.hpp"
#include "app/new_zem_dialog_support.hpp"
#include "editor/ui/band_column.hpp"
#include "app/overlay_save_access.hpp"
#include "editor/ui/zem_edit_overlay.hpp"
#include "support/temp_dir.hpp"
#include "widgets/slider.hpp"

// Last: its X headers take some of the framework's names away.
#include "app/real_keys.hpp"

namespace vt6::maker {
namespace {

using namespace realkeys;

// The New ZEM dialog, opened with Ctrl+N from IMPORT REPORT: a value typed
// in one of its fields, Return, and "5", Return typed on at once. The zem is
// made with the value typed before Return, and the keys after it reach
// IMPORT REPORT, which had the keyboard before the dialog: Return there
// opens the import report. Read when the framework's posted Return came,
// the field took the "5" (a zem named "Kick5", 35 groups) and the Return
// after it was lost in the dialog.
TEST_F(RealKeysTest, KeysTypedAfterNewZemsReturnGoToTheWindowItBlocked) {
    struct Case {
        const char* what;
        const char* field;  // Tab goes there first
        std::vector<std::string> typed;  // each followed by Return
        std::string name;
        size_t groups;
        std::string firstArticulation;
    };
    const Case cases[] = {
        {"the name", "ZEM name", {"Kick"}, "Kick", 4, "CENTER"},
        {"a count", "Dynamic groups", {"3"}, "Untitled", 3, "CENTER"},
        {"the articulation names", "Articulation names", {"Rim"}, "Untitled", 4, "Rim"},
        // Return does not confirm a name of spaces, whatever the CREATE
        // button shows yet; the name typed on after it is confirmed.
        {"a name of spaces, then a name", "ZEM name", {"  ", "Kick"}, "Kick", 4, "CENTER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh f(Fresh::empty);
        ASSERT_TRUE(f.ready(display));
        auto* report = &f.access.importReport();
        ASSERT_TRUE(tabTo(display, [&] { return focused() == report; })) << focusedName();
        strike(display, XK_n, XK_Control_L);
        ASSERT_TRUE(f.waitShown("New ZEM")) << focusedName();
        auto* dialog = dynamic_cast<NewZemDialog*>(f.shown("New ZEM"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitForKeys(display, *dialog));
        ASSERT_TRUE(test::pumpUntil([&] { return dialog->content().nameFieldHasFocus(); }, 20000));
        auto* field = &test::findChild<juce::TextEditor>(dialog->content(), c.field);
        ASSERT_TRUE(tabTo(display, [&] { return focused() == field; })) << focusedName();
        for (const auto& text : c.typed) {
            type(display, text);
            strike(display, XK_Return);
        }
        type(display, "5");
        strike(display, XK_Return);
        XSync(display, False);
        const bool opened = f.waitShown("Import report");
        EXPECT_TRUE(opened) << "the keys after Return did not reach IMPORT REPORT; the keyboard is on "
                            << focusedName() << "; the dialog is " << (f.shown("New ZEM") ? "up" : "gone");
        ASSERT_TRUE(f.waitGone("New ZEM"));
        const auto& doc = f.overlay().document();
        EXPECT_EQ(f.access.asOpened().metadata.name, std::optional<std::string>(c.name));
        EXPECT_EQ(doc.bands.size(), c.groups);
        ASSERT_FALSE(doc.articulations.empty());
        EXPECT_EQ(doc.articulations.front().name, c.firstArticulation);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        f.waitGone("Import report");
    }
}

// The editor's own Save zem box (where its host gives it no save of its
// own), opened while IMPORT REPORT has the keyboard: a name typed, Save by
// Return or by a click, and "5", Return typed on at once. The zem is saved
// under the name typed before Save, and the keys after it reach IMPORT
// REPORT: Return there opens the import report. Read when the framework's
// callback came, the name took the "5" (both Return and the click leave the
// keyboard in the name line) and the zem was saved as "Kick5.zem". The
// click's press is read before it is let go: where the display server
// passed the keys typed past it on first, the program rightly took the "5"
// as typed before the click.
TEST_F(RealKeysTest, KeysTypedAfterSaveZemsSaveGoToTheWindowItBlocked) {
    struct Case {
        const char* what;
        std::function<bool(juce::Component& box)> save;
    };
    const Case cases[] = {
        {"Return", [&](juce::Component&) {
             strike(display, XK_Return);
             return true;
         }},
        {"a click on Save", [&](juce::Component& box) {
             auto* button = buttonNamed(box, "Save");
             return button != nullptr && clickHeardBeforeLetGo(display, *button);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        Fresh f(Fresh::withSample);
        ASSERT_TRUE(f.ready(display));
        auto* report = &f.access.importReport();
        ASSERT_TRUE(tabTo(display, [&] { return focused() == report; })) << focusedName();
        f.overlay().deps.onSave = nullptr;
        f.overlay().deps.chooseSaveLocation = nullptr;
        f.overlay().deps.libraryFolder = dir.path("library");
        ui::zemedit::ZemEditOverlayFallbacksAccess(f.overlay()).save();
        ASSERT_TRUE(f.waitShown("Save zem")) << focusedName();
        auto* box = f.shown("Save zem");
        ASSERT_TRUE(waitForKeys(display, *box));
        auto* line = findShowing<juce::TextEditor>(*box);
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 20000)) << focusedName();
        ASSERT_TRUE(test::pumpUntil([&] { return onScreenAsLaidOut(display, *box); }, 20000));
        type(display, "Kick");
        ASSERT_TRUE(c.save(*box)) << "Save was never on the screen";
        type(display, "5");
        strike(display, XK_Return);
        XSync(display, False);
        const std::string saved = dir.path("library/Kick.zem");
        EXPECT_TRUE(test::pumpUntil([&] { return juce::File(saved).existsAsFile() && !f.main.isBusy(); }, 20000))
            << "not saved as Kick.zem; in the library: "
            << juce::File(dir.path("library")).findChildFiles(juce::File::findFiles, false).size() << " files";
        EXPECT_FALSE(juce::File(dir.path("library/Kick5.zem")).exists()) << "saved under the name with the keys run on";
        EXPECT_TRUE(f.waitShown("Import report"))
            << "the keys after Save did not reach IMPORT REPORT; the keyboard is on " << focusedName()
            << "; the box is " << (f.shown("Save zem") ? "up" : "gone");
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        f.waitGone("Import report");
        f.waitGone("Save zem");
    }
}

// The showing button under `root` whose tooltip is `tip`.
juce::Button* buttonWithTooltip(juce::Component& root, const juce::String& tip) {
    for (auto* child : root.getChildren()) {
        if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->isShowing() && b->getTooltip() == tip)
            return b;
        if (auto* found = buttonWithTooltip(*child, tip)) return found;
    }
    return nullptr;
}

// A room channel's default level typed in its slider's value box (the
// level panel's slider, right-click, "Type a value…"), and a dynamic group's
// name in its rename box (a double-click on the group's title): the value
// or name, Return, and "5" typed on at once. What Return commits is what was
// typed before it. Committed when the framework's posted Return came, the
// box had taken the "5": the level was 45 for 4, the group "Soft5".
TEST_F(RealKeysTest, KeysTypedAfterReturnInAValueOrRenameBoxAreNotCommitted) {
    struct Case {
        const char* what;
        // Opens the box with the mouse, as the user does; the box, or null.
        std::function<juce::TextEditor*(Fresh&)> open;
        std::string typed;
        // Whether the box has closed with `typed` committed.
        std::function<bool(Fresh&)> committed;
        std::function<std::string(Fresh&)> shown;
    };
    juce::Component::SafePointer<ui::widgets::V6HSlider> levelSlider;
    juce::Component::SafePointer<ui::zemedit::BandColumn> column;
    const Case cases[] = {
        {"a level's value box",
         [&](Fresh& f) -> juce::TextEditor* {
             auto* levels = buttonWithTooltip(f.overlay(), "Room channel default levels");
             if (levels == nullptr || !levels->isEnabled() || !clickOn(display, *levels)) return nullptr;
             if (!test::pumpUntil([&] { return findShowing<ui::widgets::V6HSlider>(f.overlay()) != nullptr; }, 20000))
                 return nullptr;
             levelSlider = findShowing<ui::widgets::V6HSlider>(f.overlay());
             const auto at = shownCentre(display, *levelSlider);
             XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
             XTestFakeButtonEvent(display, 3, True, CurrentTime);
             XTestFakeButtonEvent(display, 3, False, CurrentTime);
             XSync(display, False);
             const auto menuUp = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };
             if (!test::pumpUntil(menuUp, 20000)) return nullptr;
             // The menu takes the keys: its first item, "Type a value…".
             strike(display, XK_Down);
             strike(display, XK_Return);
             if (!test::pumpUntil([&] { return levelSlider != nullptr && levelSlider->valueEntry().isOpen(); }, 20000))
                 return nullptr;
             return levelSlider->valueEntry().box();
         },
         "4",
         [&](Fresh&) {
             return levelSlider != nullptr && !levelSlider->valueEntry().isOpen() && levelSlider->getValue() == 4.0;
         },
         [&](Fresh&) {
             return levelSlider == nullptr ? std::string("no slider")
                                           : juce::String(levelSlider->getValue()).toStdString();
         }},
        {"a group's rename box",
         [&](Fresh& f) -> juce::TextEditor* {
             column = findShowing<ui::zemedit::BandColumn>(f.overlay());
             if (column == nullptr) return nullptr;
             // What the column heard, and whether its box ever showed: said
             // when the box is not up.
             struct Heard final : juce::MouseListener, juce::ComponentListener {
                 void mouseDown(const juce::MouseEvent& e) override {
                     // Two presses make a double click only where the
                     // framework puts both at one spot of the screen.
                     auto* top = e.eventComponent->getTopLevelComponent();
                     said << " press " << e.getNumberOfClicks() << " at " << e.getPosition().toString()
                          << " (screen " << e.getScreenPosition().toString() << ", window at "
                          << top->getScreenBounds().toString() << "), " << e.eventTime.toMilliseconds() % 100000
                          << " ms;";
                 }
                 void componentVisibilityChanged(juce::Component& c) override {
                     said << (c.isVisible() ? " box shown;" : " box hidden;");
                 }
                 std::ostringstream said;
             } heard;
             column->addMouseListener(&heard, true);
             column->renameEditor.addComponentListener(&heard);
             const bool clicked = clickOn(display, *column, 2, juce::Point<int>(30, 6));
             const bool up = clicked && test::pumpUntil([&] {
                 return column != nullptr && column->renameEditor.isShowing();
             }, 20000);
             if (column != nullptr) {
                 column->removeMouseListener(&heard);
                 column->renameEditor.removeComponentListener(&heard);
             }
             if (!up) ADD_FAILURE() << "no rename box after a double click; the column heard:" << heard.said.str();
             return up ? &column->renameEditor : nullptr;
         },
         "Soft",
         [&](Fresh& f) {
             return column != nullptr && !column->renameEditor.isVisible() &&
                    f.overlay().document().bands[static_cast<size_t>(column->bandIndex)].name == "Soft";
         },
         [&](Fresh& f) {
             return column == nullptr ? std::string("no column")
                                      : f.overlay().document().bands[static_cast<size_t>(column->bandIndex)].name;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh f(Fresh::withSample);
        ASSERT_TRUE(f.ready(display));
        auto* box = c.open(f);
        ASSERT_NE(box, nullptr) << "the box did not open; the keyboard is on " << focusedName();
        ASSERT_TRUE(test::pumpUntil([&] { return box->hasKeyboardFocus(false); }, 20000)) << focusedName();
        // Once the program has handled what opening the box posted, as it
        // has by the time the user sees the box.
        ASSERT_TRUE(test::pumpPosted());
        ASSERT_TRUE(box->hasKeyboardFocus(false)) << focusedName();
        type(display, c.typed);
        strike(display, XK_Return);
        type(display, "5");
        XSync(display, False);
        EXPECT_TRUE(test::pumpUntil([&] { return c.committed(f); }, 20000)) << "committed: " << c.shown(f);
        ASSERT_TRUE(test::pumpPosted());
        EXPECT_TRUE(c.committed(f)) << "committed: " << c.shown(f);
    }
}

}  // namespace
}  // namespace vt6::maker
