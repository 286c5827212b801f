/*
 * Tests MainComponent on its own: header layout at full and narrow sizes, which buttons are
 * enabled in each state, how shortcuts and header buttons reach the action observer, the animation
 * clock, the import report box, the audio status, painting, and whether a save's status text fits.
 * The fixture swaps message boxes for a recorder that answers at once and file choosers for a
 * presenter that answers as cancelled. The component is built only by make(), after those
 * presenters are in place. Private state is read and set through MainComponentTestAccess.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/fake_audio.hpp"
#include "app/file_choosers.hpp"
#include "app/main_component.hpp"
#include "widgets/message_boxes.hpp"
#include "widgets/gui_support.hpp"
#include "app/main_component_access.hpp"
#include "editor/ui/user_messages.hpp"

namespace vt6::maker {

namespace {

// One message box as the presenter received it: its title, message, button texts and the component
// it was tied to.
struct RecordedBox {
    juce::String title, message;
    juce::StringArray buttons;
    juce::Component* associated = nullptr;
};

struct MainComponentTest : ::testing::Test {
    std::vector<RecordedBox> boxes;
    // Declared before main, so the fake audio is built before the component and destroyed after
    // it. AudioStatusAndDeviceSetting resets main before replacing it.
    std::unique_ptr<test::ScopedFakeAudio> fake = std::make_unique<test::ScopedFakeAudio>();
    std::unique_ptr<MainComponent> main;

    void SetUp() override {
        // Each test starts from default settings; AudioStatusAndDeviceSetting relies on no stored
        // device state at first.
        settingsFileLocation().deleteFile();
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            RecordedBox box{o.getTitle(), o.getMessage(), {}, o.getAssociatedComponent()};
            for (int i = 0; i < o.getNumButtons(); ++i) box.buttons.add(o.getButtonText(i));
            boxes.push_back(box);
            // Answering with 0 at once lets any flow that waits on a box carry on without a dialog
            // showing.
            if (done) done(0);
        });
        // Choosers are answered as cancelled: no dialog opens.
        setFileChooserPresenter([](const FileChooserRequest&, std::function<void(const juce::File&)> done) {
            done(juce::File());
        });
    }
    void TearDown() override {
        // NEW ZEM and Ctrl+N leave the modal new-file dialog open.
        test::pumpUntil([] {
            // Closes whatever dialog is modal on each pass, until none is left.
            if (auto* dialog = juce::Component::getCurrentlyModalComponent()) dialog->exitModalState(0);
            return juce::Component::getCurrentlyModalComponent() == nullptr;
        });
        // Destroyed while the recording presenters are still installed; they are cleared only
        // afterwards.
        main.reset();
        ui::widgets::setMessageBoxPresenter({});
        setFileChooserPresenter({});
    }
    MainComponent& make() {
        main = std::make_unique<MainComponent>();
        return *main;
    }
};

// The header slice a text button is expected to take: its text width in the button font, rounded
// up, plus 34. The button sits 3 px inside each side, so it is slice - 6 wide.
int sliceFor(const juce::String& text) {
    return static_cast<int>(std::ceil(ui::makeFont(ui::kTypeButton).getStringWidthFloat(text))) + 34;
}

TEST_F(MainComponentTest, HeaderLayoutAtFullSize) {
    auto& c = make();
    MainComponentTestAccess a(c);
    ASSERT_EQ(c.getWidth(), 1280);
    ASSERT_EQ(c.getHeight(), 780);

    // The 14 px margin plus the 175 px title, where the first slice starts.
    int x = 14 + 175;
    const auto expectSlice = [&](const juce::String& name, int slice) {
        // Each button is inset 3 px in its slice, at y 8 and 30 high; x then moves on by the whole
        // slice.
        EXPECT_EQ(a.button(name).getBounds(), juce::Rectangle<int>(x + 3, 8, slice - 6, 30)) << name;
        x += slice;
    };
    expectSlice("OPEN ZEM", sliceFor("OPEN ZEM"));
    expectSlice("IMPORT FOLDER", sliceFor("IMPORT FOLDER"));
    expectSlice("SAVE AS", sliceFor("SAVE AS"));
    // Undo and Redo take a fixed 36 px slice, which leaves a 30 px button.
    expectSlice("Undo", 36);
    expectSlice("Redo", 36);
    expectSlice("SETTINGS", sliceFor("SETTINGS"));
    expectSlice("IMPORT REPORT", sliceFor("IMPORT REPORT"));
    EXPECT_EQ(a.button("Undo").getWidth(), 30);  // a 30 x 30 square

    // CANCEL ends at 1174 + 92 = 1266, which is 14 px from the right edge. The status label fills
    // 14..1174 beside it, and both end at 774, 6 px above the bottom.
    EXPECT_EQ(a.button("CANCEL").getBounds(), juce::Rectangle<int>(1174, 744, 92, 30));
    EXPECT_EQ(a.statusLabel().getBounds(), juce::Rectangle<int>(14, 744, 1160, 30));
    // Centred across (1280 - 160) / 2 = 560, with its top at half the height, 390.
    EXPECT_EQ(a.button("NEW ZEM").getBounds(), juce::Rectangle<int>(560, 390, 160, 38));

    a.mountNew();
    // The editor covers y 49 to 738, which leaves 6 px above the status row at 744.
    EXPECT_EQ(a.overlay()->getBounds(), juce::Rectangle<int>(0, 49, 1280, 689));
}

TEST_F(MainComponentTest, NarrowWindowShrinksTheHeaderFromTheRight) {
    auto& c = make();
    MainComponentTestAccess a(c);
    c.setSize(400, 300);
    // The row is 372 wide; 175 go to the title, 197 remain.
    const int open = sliceFor("OPEN ZEM");
    ASSERT_LT(open, 197);
    // x is 14 + 175 + 3 = 192.
    EXPECT_EQ(a.button("OPEN ZEM").getBounds(), juce::Rectangle<int>(192, 8, open - 6, 30));
    const int rest = 197 - open;
    // IMPORT FOLDER gets what OPEN ZEM leaves; after its 6 px inset the width is clamped at 0,
    // never negative.
    EXPECT_EQ(a.button("IMPORT FOLDER").getBounds(), juce::Rectangle<int>(189 + open + 3, 8, std::max(0, rest - 6), 30));
    for (const char* later : {"SAVE AS", "Undo", "Redo", "SETTINGS", "IMPORT REPORT"})
        EXPECT_EQ(a.button(later).getWidth(), 0) << later;

    // At 20 x 20 the widths clamp at zero and the heights shrink to what is left.
    c.setSize(20, 20);  // tiny: nothing goes negative
    EXPECT_EQ(a.button("OPEN ZEM").getWidth(), 0);
    EXPECT_EQ(a.button("OPEN ZEM").getHeight(), 4);
    EXPECT_EQ(a.button("CANCEL").getBounds(), juce::Rectangle<int>(14, 6, 0, 8));
}

TEST_F(MainComponentTest, ButtonStates) {
    auto& c = make();
    MainComponentTestAccess a(c);
    const auto enabled = [&](const char* name) { return a.button(name).isEnabled(); };
    const auto visible = [&](const char* name) { return a.button(name).isVisible(); };

    // No file open.
    EXPECT_TRUE(enabled("OPEN ZEM") && enabled("SETTINGS") && enabled("IMPORT REPORT") && enabled("NEW ZEM"));
    EXPECT_FALSE(enabled("IMPORT FOLDER") || enabled("SAVE AS") || enabled("Undo") || enabled("Redo"));
    EXPECT_TRUE(visible("NEW ZEM"));
    EXPECT_FALSE(visible("CANCEL"));

    // A mounted editor with one undoable step.
    juce::UndoManager undo;
    // A no-op step that always succeeds, so perform puts one undoable step in the history and undo
    // succeeds.
    struct Step : juce::UndoableAction {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    undo.beginNewTransaction();
    undo.perform(new Step());
    a.mountNew();
    // Set after mountNew, so the buttons follow this local manager with its one step.
    c.setUndoManager(&undo);
    EXPECT_TRUE(enabled("IMPORT FOLDER") && enabled("SAVE AS") && enabled("Undo"));
    EXPECT_FALSE(enabled("Redo"));
    EXPECT_FALSE(visible("NEW ZEM"));

    a.button("Undo").triggerClick();
    // The click's undo can land later; once it has, updateButtons re-reads the enabled states.
    test::pumpUntil([&] { return undo.canRedo(); });
    c.updateButtons();
    EXPECT_TRUE(enabled("Redo"));
    EXPECT_FALSE(enabled("Undo"));

    // An open or save job: everything off, no CANCEL, the editor takes no input.
    a.setBusy(true, false);
    for (const char* name : {"OPEN ZEM", "IMPORT FOLDER", "SAVE AS", "Undo", "Redo", "SETTINGS", "IMPORT REPORT"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_FALSE(visible("CANCEL"));
    EXPECT_FALSE(a.overlay()->isEnabled());

    // An import: CANCEL shows, the status counts files on the 100 ms refresh.
    a.setBusy(true, true);
    a.setFilesDone(7);
    EXPECT_TRUE(visible("CANCEL"));
    // The 1000 ms limit allows several 100 ms refreshes before giving up.
    test::pumpUntil([&] { return a.statusLabel().getText() == "Importing 7 files..."; }, 1000);
    EXPECT_EQ(a.statusLabel().getText(), "Importing 7 files...");
    a.button("CANCEL").triggerClick();
    test::pumpUntil([&] { return a.cancelRequested(); });
    EXPECT_TRUE(a.cancelRequested());

    a.setBusy(false, false);
    EXPECT_TRUE(a.overlay()->isEnabled());
    // Cleared before the local manager goes out of scope, so the component keeps no pointer to it.
    c.setUndoManager(nullptr);
}

TEST_F(MainComponentTest, ShortcutsReachTheirOperations) {
    auto& c = make();
    MainComponentTestAccess a(c);
    std::vector<ShellAction> seen;
    c.setActionObserver([&](ShellAction action) { seen.push_back(action); });
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    struct Case {
        const char* what;
        juce::KeyPress key;
        bool busy;
        // taken is what keyPressed must return; reached is the list of actions the observer must
        // see.
        bool taken;
        std::vector<ShellAction> reached;
    };
    const Case cases[] = {
        {"Ctrl+O", juce::KeyPress('o', ctrl, 0), false, true, {ShellAction::open}},
        {"Ctrl+Shift+O", juce::KeyPress('O', ctrl | shift, 0), false, true, {ShellAction::open}},
        {"Ctrl+N", juce::KeyPress('n', ctrl, 0), false, true, {ShellAction::newFile}},
        {"Ctrl+S without a file still reaches save", juce::KeyPress('s', ctrl, 0), false, true, {ShellAction::save}},
        {"Ctrl+Shift+S", juce::KeyPress('S', ctrl | shift, 0), false, true, {ShellAction::saveAs}},
        {"O without Ctrl is passed on", juce::KeyPress('o', 0, 0), false, false, {}},
        {"N with Alt only is passed on", juce::KeyPress('n', juce::ModifierKeys::altModifier, 0), false, false, {}},
        {"comma without Ctrl is passed on", juce::KeyPress(',', 0, 0), false, false, {}},
        {"Ctrl+Q is not ours", juce::KeyPress('q', ctrl, 0), false, false, {}},
        {"Ctrl+O while busy", juce::KeyPress('o', ctrl, 0), true, false, {}},
        {"Ctrl+N while busy", juce::KeyPress('n', ctrl, 0), true, false, {}},
        {"Ctrl+S while busy", juce::KeyPress('s', ctrl, 0), true, false, {}},
        {"Ctrl+comma while busy", juce::KeyPress(',', ctrl, 0), true, false, {}},
    };
    for (const auto& k : cases) {
        seen.clear();
        a.setBusy(k.busy, false);
        EXPECT_EQ(c.keyPressed(k.key), k.taken) << k.what;
        EXPECT_EQ(seen, k.reached) << k.what;
        // No key in the table opens the Settings window, including Ctrl+comma while busy.
        EXPECT_EQ(a.settingsWindow(), nullptr) << k.what;
    }
    a.setBusy(false, false);

    // The header buttons lead to the same operations.
    const std::pair<const char*, ShellAction> buttons[] = {
        {"OPEN ZEM", ShellAction::open}, {"NEW ZEM", ShellAction::newFile}, {"SETTINGS", ShellAction::settings}};
    for (const auto& [name, action] : buttons) {
        // Ctrl+N and NEW ZEM leave the modal new-file dialog up, and a
        // window under a dialog takes no clicks: it is answered first.
        test::pumpUntil([] {
            if (auto* dialog = juce::Component::getCurrentlyModalComponent()) dialog->exitModalState(0);
            return juce::Component::getCurrentlyModalComponent() == nullptr;
        });
        seen.clear();
        a.button(name).triggerClick();
        // A button's action can arrive after the click returns, so the test waits until the
        // observer has seen one.
        test::pumpUntil([&] { return !seen.empty(); });
        EXPECT_EQ(seen, std::vector<ShellAction>{action}) << name;
    }
    // The SETTINGS click opened the window; closing it here means the Ctrl+comma check starts with
    // it hidden.
    a.settingsWindow()->closeButtonPressed();

    seen.clear();
    EXPECT_TRUE(c.keyPressed(juce::KeyPress(',', ctrl, 0)));
    EXPECT_EQ(seen, std::vector<ShellAction>{ShellAction::settings});
    ASSERT_NE(a.settingsWindow(), nullptr);
    EXPECT_TRUE(a.settingsWindow()->isVisible());
    EXPECT_EQ(a.settingsWindow()->getName(), "ZEM Rivir - Settings");
    EXPECT_EQ(&a.settingsWindow()->getLookAndFeel(), &c.getLookAndFeel());

    // Closing only hides; the next open shows the same window.
    auto* window = a.settingsWindow();
    window->closeButtonPressed();
    EXPECT_FALSE(window->isVisible());
    a.button("SETTINGS").triggerClick();
    test::pumpUntil([&] { return window->isVisible(); });
    EXPECT_EQ(a.settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainComponentTest, AnimationClockSleepsUntilSomethingAnimates) {
    auto& c = make();
    auto& clock = c.animationClock();
    EXPECT_TRUE(clock.isStarted());
    // Started, but the timer only runs while a client is registered.
    EXPECT_FALSE(clock.isTimerRunning());  // an idle window wakes nobody
    struct Animation : ui::widgets::V6VizService::Client {
        void tick(double) override {}
        bool isActive() override { return true; }
    } animation;
    clock.addClient(&animation);
    EXPECT_TRUE(clock.isTimerRunning());
    // 33 ms, about 30 ticks a second.
    EXPECT_EQ(clock.getTimerInterval(), 33);
    clock.removeClient(&animation);
    // Removing the last client stops the timer again.
    EXPECT_FALSE(clock.isTimerRunning());
}

TEST_F(MainComponentTest, ImportReportAndMessages) {
    auto& c = make();
    MainComponentTestAccess a(c);
    a.button("IMPORT REPORT").triggerClick();
    test::pumpUntil([&] { return !boxes.empty(); });
    // Exactly one box: the recorder answers it at once, so nothing is shown twice.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Import report");
    EXPECT_EQ(boxes[0].message, "No files imported yet.");
    EXPECT_EQ(boxes[0].buttons, juce::StringArray("OK"));
    // Tied to the main component, which is where it would be placed.
    EXPECT_EQ(boxes[0].associated, &c);

    a.setBusy(true, false);  // quitting does nothing while a job runs
    c.requestQuit();
    // A quit request while busy sends no stop message; busy is cleared afterwards.
    EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    a.setBusy(false, false);
}

TEST_F(MainComponentTest, TheFrameworksAlertWindowWearsTheTheme) {
    auto& c = make();
    MainComponentTestAccess a(c);
    // With the presenter cleared, the framework's AlertWindow shows and is found by scanning the
    // desktop's components.
    ui::widgets::setMessageBoxPresenter({});  // the framework's own box, as the program shows it
    a.button("IMPORT REPORT").triggerClick();
    juce::AlertWindow* box = nullptr;
    test::pumpUntil([&] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i))) box = w;
        return box != nullptr;
    });
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(&box->getLookAndFeel(), &c.getLookAndFeel());
    const auto image = test::render(*box);
    // A pixel 6 px in from the right edge and 12 px down must be the panel background.
    EXPECT_EQ(image.getPixelAt(image.getWidth() - 6, 12), ui::themeColour(ui::ThemeColour::panelBackground));
    box->exitModalState(0);
    // Waits until no AlertWindow is left on the desktop, so the next test starts without one.
    test::pumpUntil([&] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)) != nullptr) return false;
        return true;
    });
}

TEST_F(MainComponentTest, AudioStatusAndDeviceSetting) {
    {
        auto& c = make();
        MainComponentTestAccess a(c);
        EXPECT_EQ(a.statusLabel().getText(), "");
        EXPECT_EQ(a.statusLabel().findColour(juce::Label::textColourId), ui::themeColour(ui::ThemeColour::textSecondary));
        // The user picks the device again: the change listener stores it.
        auto& devices = c.audition().deviceManager();
        // Changing the buffer size fires the component's change listener. Each poll builds a fresh
        // SettingsStore to read what has been stored.
        test::chooseOtherBufferSize(devices);
        test::pumpUntil([&] { return SettingsStore().audioDeviceState() != nullptr; }, 1000);
        EXPECT_NE(SettingsStore().audioDeviceState(), nullptr);
        main.reset();
    }
    // The stored device state must not carry into the second part, which uses fake audio built
    // with true.
    settingsFileLocation().deleteFile();
    fake = std::make_unique<test::ScopedFakeAudio>(true);
    auto& c = make();
    MainComponentTestAccess a(c);
    EXPECT_EQ(a.statusLabel().getText(), "Audio output unavailable - open SETTINGS > Audio");
}

TEST_F(MainComponentTest, PaintsTitlesInTheTheme) {
    auto& c = make();
    const auto image = test::render(c);
    EXPECT_EQ(image.getPixelAt(640, 200), ui::themeColour(ui::ThemeColour::windowBackground));
    // Somewhere in the title area a pixel lies within 8 of the accent colour.
    EXPECT_TRUE(test::anyPixel(image.getClippedImage({18, 8, 165, 28}), [](juce::Colour p) {
        return test::nearColour(p, ui::themeColour(ui::ThemeColour::accent), 8);
    }));
    // A band from y 302 to 358 around the centre, where pure white title pixels show only before
    // an editor is mounted.
    const auto title = image.getClippedImage({0, 780 / 2 - 88, 1280, 56});
    EXPECT_TRUE(test::anyPixel(title, [](juce::Colour p) { return p == juce::Colours::white; }));

    MainComponentTestAccess(c).mountNew();
    const auto mounted = test::render(c);
    EXPECT_FALSE(test::anyPixel(mounted.getClippedImage({0, 780 / 2 - 88, 1280, 56}),
                                [](juce::Colour p) { return p == juce::Colours::white; }));
}


// The longest account a save gives, on the status line of a window at its
// default size: every word shows, none cut off by an ellipsis, and the
// editor gives the lines room. Judged as the label draws its text.
TEST_F(MainComponentTest, TheStatusShowsASavesWholeAccountAtTheDefaultSize) {
    auto& m = make();
    MainComponentTestAccess access(m);
    access.mountNew();
    // Every owner and group field is set, and there are three attributes that were not kept, so
    // savedText gives its longest account.
    platform::OwnerChange change;
    change.formerOwner = "kitowner";
    change.newOwner = "kituser";
    change.ownerAccess = 6;
    change.ownerAfter = 4;
    change.formerGroup = "kitowner";
    change.newGroup = "kituser";
    change.groupAccess = 6;
    change.groupAfter = 0;
    change.keptError = EOPNOTSUPP;
    const std::vector<platform::AttributeNotKept> notKept{
        {platform::kAccessListAttribute, EOPNOTSUPP}, {"user.comment", EOPNOTSUPP}, {"user.xdg.origin.url", EOPNOTSUPP}};
    const std::string name = "Vintage Ludwig Supraphonic Snare Kit.zem";  // 40 characters
    const juce::String longest = juce::String::fromUTF8(savedText(name, notKept, change).c_str());
    for (const juce::String& text : {longest, juce::String("Saved kit.zem")}) {
        SCOPED_TRACE(text.toStdString());
        access.showJobResult(text);
        juce::Label& label = access.statusLabel();
        ASSERT_EQ(label.getText(), text);
        ASSERT_EQ(m.getWidth(), 1280);
        ASSERT_EQ(m.getHeight(), 780);
        auto& lf = label.getLookAndFeel();
        const juce::Font font = lf.getLabelFont(label);
        const auto area = lf.getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        // The lines the label can hold: area height over font height, at least 1. For example, a
        // 45 px area with a 15 px font gives 3.
        const int lines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
        juce::GlyphArrangement drawn;
        // Lays the text out as the label draws it, with the same justification, line count and
        // minimum horizontal scale. Text that does not fit gets cut or squeezed here.
        drawn.addFittedText(font, text, 0.0f, 0.0f, static_cast<float>(area.getWidth()),
                            static_cast<float>(area.getHeight()), label.getJustificationType(), lines,
                            label.getMinimumHorizontalScale());
        // Only non-whitespace characters are compared, since line breaks take spaces away. Any
        // character an ellipsis replaced makes the two strings differ.
        juce::String shown, wanted;
        for (int i = 0; i < drawn.getNumGlyphs(); ++i)
            if (!drawn.getGlyph(i).isWhitespace()) shown += drawn.getGlyph(i).getCharacter();
        for (const auto c : text)
            if (!juce::CharacterFunctions::isWhitespace(c)) wanted += c;
        EXPECT_EQ(shown, wanted) << "lines " << lines;
        // Not squeezed either: every glyph at the font's own width.
        const auto box = drawn.getBoundingBox(0, -1, true);
        EXPECT_LE(box.getRight(), static_cast<float>(area.getWidth()) + 0.5f);
        EXPECT_LE(box.getBottom(), static_cast<float>(area.getHeight()) + 0.5f);
        EXPECT_LE(access.overlay()->getBottom(), label.getY()) << "the editor leaves the status its lines";
        // The label never rises into the header above y 49, where the editor starts.
        EXPECT_GE(label.getY(), 49);
    }
    // The loop ends on the short text, so the label's 30 px height shows it shrinks back after the
    // long account.
    EXPECT_EQ(access.statusLabel().getHeight(), 30) << "a short text keeps one row";
}

}  // namespace
}  // namespace vt6::maker
