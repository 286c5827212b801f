// The "New ZEM" dialog on its own, shown modally on the virtual display:
// layout, texts, counts and their clamping, the name rule and its answers.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/new_zem_dialog.hpp"
#include "app/new_zem_dialog_support.hpp"
#include "widgets/gui_support.hpp"

namespace vt6::maker {
namespace {

using test::findChild;
using test::labelWithText;
using test::pumpUntil;
using ui::ThemeColour;
using ui::themeColour;

struct NewZemDialogTest : ::testing::Test {
    juce::Component::SafePointer<NewZemDialog> dialog;
    // Shared with the modal callback, which may run after a test ends.
    std::shared_ptr<std::optional<int>> result = std::make_shared<std::optional<int>>();
    std::optional<int>& answer = *result;

    void SetUp() override {
        auto* d = new NewZemDialog();
        dialog = d;
        d->centreWithSize(d->getWidth(), d->getHeight());
        d->enterModalState(true, juce::ModalCallbackFunction::create([r = result](int value) { *r = value; }), false);
        d->focusNameField();
        // A user types only once the window is up and its first messages
        // are handled.
        settle();
    }
    void TearDown() override {
        if (dialog != nullptr) dialog->exitModalState(0);
        test::pumpFor(20);
        delete dialog.getComponent();
    }
    NewZemDialog::Content& content() { return dialog->content(); }
    juce::TextEditor& field(const juce::String& name) { return findChild<juce::TextEditor>(content(), name); }
    juce::Button& button(const juce::String& name) { return findChild<juce::Button>(content(), name); }
    NewZemDialog::Count& count(const juce::String& fieldName) {
        return *dynamic_cast<NewZemDialog::Count*>(field(fieldName).getParentComponent());
    }
    // Waits for the posted text-change, return and escape notifications, and
    // for what their handlers post in turn.
    void settle() {
        test::pumpFor(30);
        test::pumpPosted();
        test::pumpPosted();
    }
};

TEST_F(NewZemDialogTest, WindowAndLayout) {
    EXPECT_EQ(dialog->getName(), "New ZEM");
    EXPECT_TRUE(dialog->isUsingNativeTitleBar());
    EXPECT_FALSE(dialog->isResizable());
    EXPECT_TRUE(dialog->isCurrentlyModal());
    EXPECT_EQ(content().getWidth(), 620);
    EXPECT_EQ(content().getHeight(), 520);

    struct Case {
        juce::Component* c;
        juce::Rectangle<int> bounds;
    };
    auto& c = content();
    const Case cases[] = {
        {&labelWithText(c, "New ZEM"), {32, 24, 556, 34}},
        {&labelWithText(c, "Set up your instrument, then import its samples."), {32, 58, 556, 26}},
        {&labelWithText(c, "ZEM NAME"), {32, 106, 556, 18}},
        {&field("ZEM name"), {32, 132, 556, 44}},
        {&count("Dynamic groups"), {32, 200, 177, 112}},
        {&count("Room channels"), {221, 200, 177, 112}},
        {&count("Articulations"), {410, 200, 178, 112}},
        {&labelWithText(c, "ARTICULATION NAMES"), {32, 336, 490, 18}},
        {&labelWithText(c, "Optional"), {522, 336, 66, 18}},
        {&field("Articulation names"), {32, 362, 556, 44}},
        {&labelWithText(c, "Separate names with commas. You can rename them later."), {32, 412, 556, 20}},
        {&button("CANCEL"), {336, 458, 98, 38}},
        {&button("CREATE ZEM"), {446, 458, 142, 38}},
        // Inside a count 177 px wide.
        {&labelWithText(count("Dynamic groups"), "DYNAMIC GROUPS"), {14, 12, 149, 18}},
        {&labelWithText(count("Dynamic groups"), "1 - 127 groups"), {14, 30, 149, 20}},
        {&button("Decrease Dynamic groups"), {14, 60, 34, 40}},
        {&field("Dynamic groups"), {53, 60, 71, 40}},
        {&button("Increase Dynamic groups"), {129, 60, 34, 40}},
    };
    for (const auto& k : cases) EXPECT_EQ(k.c->getBounds(), k.bounds) << k.c->getName() << " " << k.c->getTitle();
}

TEST_F(NewZemDialogTest, TextsFontsAndColours) {
    struct Case {
        juce::Component* parent;
        juce::String text;
        float size;
        bool bold;
        ThemeColour colour;
    };
    auto& c = content();
    const Case cases[] = {
        {&c, "New ZEM", 26, true, ThemeColour::textPrimary},
        {&c, "Set up your instrument, then import its samples.", 14, false, ThemeColour::textSecondary},
        {&c, "ZEM NAME", 11, true, ThemeColour::textSecondary},
        {&c, "ARTICULATION NAMES", 11, true, ThemeColour::textSecondary},
        {&c, "Optional", 12, false, ThemeColour::textMuted},
        {&c, "Separate names with commas. You can rename them later.", 12, false, ThemeColour::textMuted},
        {&count("Dynamic groups"), "DYNAMIC GROUPS", 11, true, ThemeColour::textSecondary},
        {&count("Dynamic groups"), "1 - 127 groups", 12, false, ThemeColour::textMuted},
        {&count("Room channels"), "ROOM CHANNELS", 11, true, ThemeColour::textSecondary},
        {&count("Room channels"), "0 - 3, plus Direct", 12, false, ThemeColour::textMuted},
        {&count("Articulations"), "ARTICULATIONS", 11, true, ThemeColour::textSecondary},
        {&count("Articulations"), "1 - 128 articulations", 12, false, ThemeColour::textMuted},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto& label = labelWithText(*k.parent, k.text);
        EXPECT_FLOAT_EQ(label.getFont().getHeight(), k.size);
        EXPECT_EQ(label.getFont().isBold(), k.bold);
        EXPECT_EQ(label.findColour(juce::Label::textColourId), themeColour(k.colour));
        EXPECT_TRUE(label.getBorderSize().isEmpty());
        // Whole on one line, never cut short.
        EXPECT_LE(label.getFont().getStringWidthFloat(k.text), static_cast<float>(label.getWidth()));
    }

    for (const char* name : {"ZEM name", "Articulation names", "Dynamic groups", "Room channels", "Articulations"}) {
        SCOPED_TRACE(name);
        auto& f = field(name);
        EXPECT_EQ(f.getTitle(), name);
        EXPECT_FALSE(f.isMultiLine());
        EXPECT_FLOAT_EQ(f.getFont().getHeight(), 16.0f);
        EXPECT_EQ(f.findColour(juce::TextEditor::textColourId), themeColour(ThemeColour::textPrimary));
        EXPECT_EQ(f.findColour(juce::TextEditor::highlightColourId), themeColour(ThemeColour::accentWash));
        EXPECT_EQ(f.findColour(juce::CaretComponent::caretColourId), themeColour(ThemeColour::accent));
    }
    EXPECT_EQ(field("ZEM name").getLeftIndent(), 14);
    EXPECT_EQ(field("Dynamic groups").getLeftIndent(), 0);
    EXPECT_EQ(field("Dynamic groups").getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(field("Articulation names").getTextToShowWhenEmpty(), "Center, Rimshot, Sidestick");

    struct ButtonCase {
        juce::String name;
        int style;
        float size;
    };
    const ButtonCase buttons[] = {{"CANCEL", 0, 12}, {"CREATE ZEM", 2, 12}, {"Increase Articulations", 0, 20},
                                  {"Decrease Room channels", 0, 20}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        auto& v = dynamic_cast<ui::widgets::V6Button&>(button(b.name));
        EXPECT_EQ(v.style(), b.style);
        EXPECT_FLOAT_EQ(v.getFont().getHeight(), b.size);
        EXPECT_EQ(v.getTitle(), b.name);
    }
    EXPECT_FALSE(button("Increase Articulations").getWantsKeyboardFocus());
}

TEST_F(NewZemDialogTest, PaintsSeparatorCountsAndFocusedField) {
    const auto image = test::render(content());
    // The separator: one row at y 438 from x 32 to 587.
    EXPECT_TRUE(test::nearColour(image.getPixelAt(300, 438), themeColour(ThemeColour::border)));
    EXPECT_TRUE(test::nearColour(image.getPixelAt(32, 438), themeColour(ThemeColour::border)));
    EXPECT_TRUE(test::nearColour(image.getPixelAt(300, 437), themeColour(ThemeColour::windowBackground)));
    EXPECT_TRUE(test::nearColour(image.getPixelAt(300, 439), themeColour(ThemeColour::windowBackground)));
    EXPECT_TRUE(test::nearColour(image.getPixelAt(20, 438), themeColour(ThemeColour::windowBackground)));
    // A count's box: panel inside, border on its edge.
    EXPECT_TRUE(test::nearColour(image.getPixelAt(32 + 90, 200 + 55), themeColour(ThemeColour::panelBackground)));
    EXPECT_TRUE(test::nearColour(image.getPixelAt(32 + 90, 200), themeColour(ThemeColour::border)));
    // Fields: their background inside; the focused name field's outline in
    // the accent, the others' in the border colour.
    ASSERT_TRUE(pumpUntil([&] { return field("ZEM name").hasKeyboardFocus(true); }));
    const auto focused = test::render(content());
    EXPECT_TRUE(test::nearColour(focused.getPixelAt(32, 154), themeColour(ThemeColour::accent)));
    EXPECT_TRUE(test::nearColour(focused.getPixelAt(32, 384), themeColour(ThemeColour::border)));
    EXPECT_TRUE(test::nearColour(focused.getPixelAt(560, 384), themeColour(ThemeColour::fieldBackground)));
}

TEST_F(NewZemDialogTest, DefaultsAndFocus) {
    const auto choices = content().readChoices();
    EXPECT_EQ(choices.name, "Untitled");
    EXPECT_EQ(choices.dynamicGroups, 4);
    EXPECT_EQ(choices.roomChannels, 0);
    EXPECT_EQ(choices.articulations, 1);
    EXPECT_TRUE(choices.instrumentName.empty());
    EXPECT_TRUE(choices.thirdText.empty());
    EXPECT_TRUE(button("CREATE ZEM").isEnabled());
    EXPECT_EQ(content().articulationNamesText(), "");

    // The name field takes the focus with its whole text selected, so typing
    // replaces "Untitled".
    ASSERT_TRUE(pumpUntil([&] { return field("ZEM name").hasKeyboardFocus(true); }));
    EXPECT_EQ(field("ZEM name").getHighlightedText(), "Untitled");
    test::typeInto(field("ZEM name"), "Kit");
    EXPECT_EQ(content().readChoices().name, "Kit");
}

TEST_F(NewZemDialogTest, CountsClampTypedValues) {
    struct Case {
        const char* count;
        const char* typed;
        int value;             // read on CREATE
        const char* afterBlur; // the text once the field loses focus
    };
    const Case cases[] = {
        {"Dynamic groups", "200", 127, "127"},
        {"Dynamic groups", "", 1, "1"},
        {"Dynamic groups", "0", 1, "1"},
        {"Dynamic groups", "12", 12, "12"},
        {"Dynamic groups", "007", 7, "7"},
        {"Room channels", "9", 3, "3"},
        {"Room channels", "", 0, "0"},
        {"Articulations", "999", 128, "128"},
        {"Articulations", "128", 128, "128"},
        {"Articulations", "", 1, "1"},
        // Only three digits are taken; letters are refused.
        {"Articulations", "12x345", 123, "123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " <- '" + c.typed + "'");
        auto& f = field(c.count);
        f.grabKeyboardFocus();
        ASSERT_TRUE(pumpUntil([&] { return f.hasKeyboardFocus(false); }));
        f.selectAll();
        f.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
        test::typeInto(f, c.typed);
        EXPECT_EQ(count(c.count).value(), c.value);
        field("ZEM name").grabKeyboardFocus();
        ASSERT_TRUE(pumpUntil([&] { return f.getText() == c.afterBlur; })) << f.getText();
    }
    const auto choices = content().readChoices();
    EXPECT_EQ(choices.dynamicGroups, 7);
    EXPECT_EQ(choices.roomChannels, 0);
    EXPECT_EQ(choices.articulations, 123);
}

TEST_F(NewZemDialogTest, StepperButtonsStopAtTheLimits) {
    struct Case {
        const char* count;
        int minimum, maximum;
    };
    const Case cases[] = {{"Dynamic groups", 1, 127}, {"Room channels", 0, 3}, {"Articulations", 1, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        auto& k = count(c.count);
        auto& minus = k.decrease();
        auto& plus = k.increase();
        k.setValue(c.minimum);
        EXPECT_FALSE(minus.isEnabled());
        EXPECT_TRUE(plus.isEnabled());
        plus.triggerClick();
        settle();
        EXPECT_EQ(k.value(), c.minimum + 1);
        EXPECT_TRUE(minus.isEnabled());
        minus.triggerClick();
        settle();
        EXPECT_EQ(k.value(), c.minimum);
        EXPECT_FALSE(minus.isEnabled());

        k.setValue(c.maximum + 50);
        EXPECT_EQ(k.field().getText(), juce::String(c.maximum));
        EXPECT_FALSE(plus.isEnabled());
        EXPECT_TRUE(minus.isEnabled());
        minus.triggerClick();
        settle();
        EXPECT_EQ(k.value(), c.maximum - 1);
        EXPECT_TRUE(plus.isEnabled());

        // Typing follows the same rule once the text changes.
        k.field().setText(juce::String(c.maximum), true);
        ASSERT_TRUE(pumpUntil([&] { return !plus.isEnabled(); }));
        k.field().setText("", true);
        ASSERT_TRUE(pumpUntil([&] { return !minus.isEnabled() && plus.isEnabled(); }));
    }
}

// A timer of the test's own beside the button's repeat timer. The
// framework counts every timer down on one clock, by the time between its
// wake-ups, and calls those due in the order they fall due: one that falls
// due sooner is called first, however late a busy machine calls them both
// (the first repeat came 99 ms after the press by the test's clock when
// the framework's timer thread had slept through the press). What the
// count shows when it is called says what the button did before it.
struct CountAt final : juce::Timer {
    explicit CountAt(NewZemDialog::Count& k) : count(k) {}
    void timerCallback() override {
        stopTimer();
        seen = count.value();
    }
    NewZemDialog::Count& count;
    std::optional<int> seen;
};

// The framework's timers kept due for the test's time, so that a program
// held meanwhile leaves their thread waiting on it, as on a busy machine.
struct Ticking final : juce::Timer {
    Ticking() { startTimer(1); }
    ~Ticking() override { stopTimer(); }
    void timerCallback() override {}
};

// Held, plus counts on, first after a pause, then faster; the release
// counts once more. Each step is judged against a timer of the test's own
// on the framework's clock, not against the test's time, which a starved
// machine stretches: no step within 300 ms of the press, the second within
// 300 ms of the first. On a program held just before the press, as a busy
// machine holds it, too.
TEST_F(NewZemDialogTest, HoldingPlusRepeats) {
    struct Case {
        const char* what;
        int heldMs;  // the program's thread held just before the press
    };
    const Case cases[] = {{"on a machine that keeps up", 0}, {"the program held just before the press", 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& k = count("Articulations");
        k.setValue(1);
        auto& plus = k.increase();
        auto* peer = dialog->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto at = peer->getComponent().getLocalPoint(&plus, plus.getLocalBounds().getCentre()).toFloat();
        test::warpPointer(plus.localPointToGlobal(plus.getLocalBounds().getCentre()));
        settle();
        ASSERT_EQ(k.value(), 1);

        std::optional<Ticking> ticking;
        if (c.heldMs > 0) {
            ticking.emplace();
            test::pumpFor(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.heldMs));
        }
        // Started before the press: a wake-up of the framework's timer
        // thread between the two only brings this one sooner.
        CountAt early(k);
        early.startTimer(300);
        test::injectMouse(*peer, at, juce::ModifierKeys::leftButtonModifier);
        ticking.reset();
        ASSERT_TRUE(pumpUntil([&] { return k.value() >= 2; }, 20000)) << "held, it never counted on";
        // Started after the first step, whose repeat timer was started
        // before it.
        CountAt next(k);
        next.startTimer(300);
        // Held until it has counted four steps (each of them read before
        // the release, which the same thread handles).
        ASSERT_TRUE(pumpUntil([&] { return k.value() >= 5; }, 20000)) << "held, it counted to " << k.value();
        const int counted = k.value();
        test::injectMouse(*peer, at, juce::ModifierKeys());
        settle();
        ASSERT_TRUE(pumpUntil([&] { return early.seen.has_value() && next.seen.has_value(); }, 20000));
        EXPECT_EQ(*early.seen, 1) << "a step within 300 ms of the press";
        EXPECT_GE(*next.seen, 3) << "no second step within 300 ms of the first";
        // Releasing the button counts once more.
        EXPECT_EQ(k.value(), counted + 1);
    }
}

TEST_F(NewZemDialogTest, NameOfSpacesCannotBeConfirmed) {
    auto& name = field("ZEM name");
    ASSERT_TRUE(pumpUntil([&] { return name.hasKeyboardFocus(true); }));
    test::typeInto(name, "   ");
    settle();
    EXPECT_FALSE(button("CREATE ZEM").isEnabled());
    name.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    field("Dynamic groups").keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    settle();
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(dialog->isCurrentlyModal());

    test::typeInto(name, " x ");
    settle();
    EXPECT_TRUE(button("CREATE ZEM").isEnabled());
    EXPECT_EQ(content().readChoices().name, "x");
}

enum class Way { createButton, cancelButton, returnInName, returnInNames, returnInCount, escapeInField, escapeKey,
                 closeButton };

struct AnswerCase {
    const char* what;
    Way way;
    int answer;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.what; }

struct NewZemDialogAnswer : NewZemDialogTest, ::testing::WithParamInterface<AnswerCase> {};

TEST_P(NewZemDialogAnswer, EndsTheModalState) {
    const auto& c = GetParam();
    switch (c.way) {
        case Way::createButton: button("CREATE ZEM").triggerClick(); break;
        case Way::cancelButton: button("CANCEL").triggerClick(); break;
        case Way::returnInName: field("ZEM name").keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); break;
        case Way::returnInNames:
            field("Articulation names").keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
            break;
        case Way::returnInCount: field("Room channels").keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); break;
        case Way::escapeInField:
            field("Articulations").keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
            break;
        case Way::escapeKey:
            // A key that reaches the window itself, with no field focused.
            static_cast<juce::Component*>(dialog.getComponent())->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
            break;
        case Way::closeButton: dialog->closeButtonPressed(); break;
    }
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.answer);
    EXPECT_FALSE(dialog->isCurrentlyModal());
}

INSTANTIATE_TEST_SUITE_P(Ways, NewZemDialogAnswer,
                         ::testing::Values(AnswerCase{"create", Way::createButton, 1},
                                           AnswerCase{"cancel", Way::cancelButton, 0},
                                           AnswerCase{"returnInName", Way::returnInName, 1},
                                           AnswerCase{"returnInNames", Way::returnInNames, 1},
                                           AnswerCase{"returnInCount", Way::returnInCount, 1},
                                           AnswerCase{"escapeInField", Way::escapeInField, 0},
                                           AnswerCase{"escapeKey", Way::escapeKey, 0},
                                           AnswerCase{"closeButton", Way::closeButton, 0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vt6::maker
