/*
 * Tests for V6HSlider, the touch surface around it, its right-click value menu, the typed-value
 * entry box, and the look and feel's sizing and painting. Stage puts a real window on the display
 * and sends mouse and key events into its peer. CountedSlider counts drag starts and ends, which
 * stand for the undo gestures an owner would record. MenuRecorder swaps the menu presenter so the
 * tests can read a menu's items and answer it. Most tests loop over a table of cases under
 * SCOPED_TRACE, and each case builds its own stage and sliders unless a comment says otherwise.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "widgets/gui_support.hpp"
#include "widgets/look_and_feel.hpp"
#include "widgets/menus.hpp"
#include "widgets/slider.hpp"

namespace vt6::ui::widgets {
namespace {

using test::pumpFor;
using test::pumpUntil;

// A slider that counts the gestures an owner would record as undo steps.
struct CountedSlider {
    // A range of -24 to 24 with a 0.5 interval makes one arrow step 0.5. The double-click return
    // value of 0.0 becomes the "Reset to default" target and the default shown in the value menu.
    explicit CountedSlider(const juce::String& name) : slider(name) {
        slider.setRange(-24.0, 24.0, 0.5);
        slider.setValue(0.0, juce::dontSendNotification);
        slider.setDoubleClickReturnValue(true, 0.0);
        // The lambdas capture this, so a CountedSlider must stay at one address while its slider
        // can still fire callbacks.
        slider.onDragStart = [this] { ++starts; };
        slider.onDragEnd = [this] { ++ends; };
    }
    V6HSlider slider;
    int starts = 0;
    int ends = 0;
};

// A top-level component on the virtual display holding the sliders; mouse
// and keys go in through its window peer, as the display would send them.
class Stage : public juce::Component {
public:
    // Once the constructor returns, the window is on the display, showing, and holds the display's
    // focus, or it has waited up to a second for that focus.
    Stage() {
        setSize(400, 300);
        // Not a focus taker itself: the display's focus-in can come late,
        // and a window that wants the keyboard would then take it from the
        // box or slider a test has just focused.
        setWantsKeyboardFocus(false);
        // A drop-shadowed top-level window gives the stage its own peer, which send and key use to
        // inject events.
        addToDesktop(juce::ComponentPeer::windowHasDropShadow);
        setVisible(true);
        pumpUntil([this] { return isShowing(); });
        // Settle the window's own focus first, so that a late focus change of
        // the display does not end a test's typing.
        getPeer()->grabFocus();
        pumpUntil([this] { return getPeer()->isFocused(); }, 1000);
        pumpFor(20);
    }
    // The window is taken off the display here, so each case that builds a Stage gets a fresh
    // window.
    ~Stage() override { removeFromDesktop(); }

    // The event goes through the peer with an explicit timestamp, so hit-testing, capture and
    // double-click timing run the same way they do for real input.
    void send(juce::Point<float> p, juce::ModifierKeys mods) {
        clock_ += 1000;  // far apart, so that no two presses make a double-click
        getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                    juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, clock_);
        // pumpFor(5) lets posted messages run before the next event, so a press sees the state
        // left by the move before it.
        pumpFor(5);
    }
    // A move with no buttons comes first, so the component under the point gets the pointer before
    // the press. With a release at the same point this makes one click and no drag.
    void click(juce::Point<float> p, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier) {
        send(p, {});
        send(p, button);
        send(p, {});
    }
    // A button-free move, a press, one step at the midpoint, the end point, then a release. The
    // midpoint makes the framework see real motion and not a jump.
    void drag(juce::Point<float> from, juce::Point<float> to,
              juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier) {
        send(from, {});
        send(from, button);
        send((from + to) / 2.0f, button);
        send(to, button);
        send(to, {});
    }
    // Returns whether some component on the peer's focus path handled the key.
    bool key(const juce::KeyPress& k) { return getPeer()->handleKeyPress(k); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

private:
    juce::int64 clock_ = juce::Time::currentTimeMillis();
};

// Records menus instead of showing them.
struct MenuRecorder {
    // While a MenuRecorder exists, the value menus that the sliders request are recorded instead
    // of shown. Only the most recent menu is kept.
    MenuRecorder() {
        setMenuPresenter([this](const juce::PopupMenu& menu, const juce::PopupMenu::Options&,
                                std::function<void(int)> onResult) {
            items.clear();
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                items.push_back({it.getItem().itemID, it.getItem().text, it.getItem().isEnabled});
            // Keeps the result callback so a test can answer the menu later, possibly after
            // deleting the slider that opened it.
            answer = std::move(onResult);
        });
    }
    // The presenter is set back to an empty function, so later tests do not write into a destroyed
    // recorder.
    ~MenuRecorder() { setMenuPresenter({}); }
    struct Item {
        int id;
        juce::String text;
        bool enabled;
    };
    std::vector<Item> items;
    std::function<void(int)> answer;
};

// The surface is created by the slider but joins the slider's parent only when the slider has one.
// It tracks the slider's bounds and visibility, and it leaves with the slider.
TEST(SliderTouchTarget, FollowsTheSliderAndWaitsForAParent) {
    CountedSlider s("Gain");
    auto& surface = s.slider.touchTarget().surface();
    // Built without a parent: the surface is detached and hidden.
    EXPECT_EQ(surface.getParentComponent(), nullptr);
    EXPECT_FALSE(surface.isVisible());

    juce::Component parent, other;
    s.slider.setBounds(20, 30, 100, 20);
    parent.addAndMakeVisible(s.slider);
    EXPECT_EQ(surface.getParentComponent(), &parent);
    // The surface is the slider's bounds grown by 5 px on each side: (20,30,100,20) becomes
    // (15,25,110,30).
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(15, 25, 110, 30));
    EXPECT_TRUE(surface.isVisible());

    s.slider.setBounds(40, 50, 60, 24);
    // The same 5 px margin after a move and resize: (40,50,60,24) becomes (35,45,70,34).
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(35, 45, 70, 34));
    s.slider.setVisible(false);
    EXPECT_FALSE(surface.isVisible());
    s.slider.setVisible(true);
    EXPECT_TRUE(surface.isVisible());

    // When the slider is re-parented, the surface moves along. The old parent is left with no
    // children, which shows the surface was moved and not copied.
    other.addAndMakeVisible(s.slider);
    EXPECT_EQ(surface.getParentComponent(), &other);
    EXPECT_EQ(parent.getNumChildComponents(), 0);

    other.removeChildComponent(&s.slider);
    EXPECT_EQ(surface.getParentComponent(), nullptr);
    EXPECT_FALSE(surface.isVisible());
}

// Each point is clicked on a fresh stage. A drag start on a slider means the surface took the
// press. A button's onClick means the press reached the button and not the overlapping surface.
TEST(SliderTouchTarget, GivesAPointToTheNearerSliderAndNeverTakesAButtons) {
    // a at y 20..40, b at y 46..66: their surfaces overlap from 41 to 45.
    struct Case {
        const char* name;
        juce::Point<float> point;
        int expectedA, expectedB, expectedButton;
        bool hideB = false;
        bool disableA = false;
    };
    // Sliders cover y 20..39 and 46..65, so their 5 px surfaces reach 15..44 and 41..70. The
    // button spans x 320..359 and y 10..18, inside a's upper margin.
    const Case cases[] = {
        {"2 px below a", {200, 42}, 1, 0, 0},
        {"2 px above b", {200, 44}, 0, 1, 0},
        {"equally near: the earlier surface", {200, 43}, 1, 0, 0},
        {"3 px left of a", {17, 30}, 1, 0, 0},
        {"on a itself", {200, 30}, 1, 0, 0},
        {"a button over a's surface", {330, 17}, 0, 0, 1},
        {"b hidden: its surface takes nothing", {200, 69}, 0, 0, 0, true},
        {"a disabled: its surface takes nothing, b is too far", {200, 16}, 0, 0, 0, false, true},
        {"a disabled: the overlap goes to b", {200, 43}, 0, 1, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        CountedSlider a("A"), b("B");
        juce::TextButton button("Go");
        int clicks = 0;
        button.onClick = [&] { ++clicks; };
        a.slider.setBounds(20, 20, 360, 20);
        b.slider.setBounds(20, 46, 360, 20);
        // The button sits over a's surface margin, so the case at (330,17) checks that a surface
        // never covers a button in the same parent.
        button.setBounds(320, 10, 40, 9);
        stage.addAndMakeVisible(a.slider);
        stage.addAndMakeVisible(b.slider);
        stage.addAndMakeVisible(button);
        if (c.hideB) b.slider.setVisible(false);
        if (c.disableA) a.slider.setEnabled(false);

        // A click without movement still starts and ends a drag gesture on the slider that takes
        // it, so starts counts where the press went.
        stage.click(c.point);
        EXPECT_EQ(a.starts, c.expectedA);
        EXPECT_EQ(b.starts, c.expectedB);
        EXPECT_EQ(clicks, c.expectedButton);
    }
}

TEST(SliderTouchTarget, ForwardsDragsInTheSlidersCoordinates) {
    Stage stage;
    CountedSlider s("Gain");
    // The surface spans (45,95) to (355,125). Both ends of the drag lie on it and outside the
    // slider itself.
    s.slider.setBounds(50, 100, 300, 20);
    stage.addAndMakeVisible(s.slider);
    // From just left of the slider to past its right end, on the surface.
    stage.drag({46, 96}, {352, 123});
    // The drag ends at x 352, past the slider's right edge at 350, so the value is clamped to the
    // range maximum of 24.
    EXPECT_DOUBLE_EQ(s.slider.getValue(), 24.0);
    EXPECT_EQ(s.starts, 1);
    EXPECT_EQ(s.ends, 1);
}

// Plain arrows move the value by one interval (0.5) inside exactly one start/end pair. Arrows with
// modifiers and other keys such as Home are not handled and leave the value and gesture counts
// untouched.
TEST(V6HSlider, ArrowKeysWithoutModifiersAreOneGestureEach) {
    struct Case {
        const char* name;
        juce::KeyPress key;
        bool handled;
        double value;
        int gestures;
    };
    const Case cases[] = {
        {"Left", juce::KeyPress(juce::KeyPress::leftKey), true, -0.5, 1},
        {"Right", juce::KeyPress(juce::KeyPress::rightKey), true, 0.5, 1},
        {"Up", juce::KeyPress(juce::KeyPress::upKey), true, 0.5, 1},
        {"Down", juce::KeyPress(juce::KeyPress::downKey), true, -0.5, 1},
        {"Shift+Left", juce::KeyPress(juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0), false, 0.0, 0},
        {"Ctrl+Right", juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::ctrlModifier, 0), false, 0.0, 0},
        {"Alt+Right", juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::altModifier, 0), false, 0.0, 0},
        {"Home", juce::KeyPress(juce::KeyPress::homeKey), false, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountedSlider s("Gain");
        // keyPressed is called directly, without a window, so only the slider's own key handling
        // is tested.
        EXPECT_EQ(s.slider.keyPressed(c.key), c.handled);
        EXPECT_DOUBLE_EQ(s.slider.getValue(), c.value);
        EXPECT_EQ(s.starts, c.gestures);
        EXPECT_EQ(s.ends, c.gestures);
    }
}

TEST(V6HSlider, ArrowKeyThroughTheWindowReachesTheFocusedSlider) {
    Stage stage;
    CountedSlider s("Gain");
    s.slider.setBounds(50, 100, 300, 20);
    s.slider.setWantsKeyboardFocus(true);
    stage.addAndMakeVisible(s.slider);
    s.slider.grabKeyboardFocus();
    // Focus depends on the display, so the test is skipped, not failed, if the slider has not
    // gained focus within a second.
    if (!pumpUntil([&] { return s.slider.hasKeyboardFocus(false); }, 1000)) GTEST_SKIP() << "no keyboard focus";
    EXPECT_TRUE(stage.key(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_DOUBLE_EQ(s.slider.getValue(), 0.5);
    EXPECT_EQ(s.starts, 1);
}

// A left drag, then a right drag over the same slider: the right button must open the value menu
// and not move the value or start a second gesture.
TEST(V6HSlider, RightClickOpensTheValueMenuAndNeverDrags) {
    Stage stage;
    MenuRecorder menus;
    CountedSlider s("Gain");
    // The unit and formatter shape the menu's reset text. The formatter turns the 0.0 default into
    // "0.0 dB".
    s.slider.unit = "dB";
    s.slider.formatter = [](double v) { return juce::String(v, 1) + " dB"; };
    s.slider.setBounds(50, 100, 300, 20);
    stage.addAndMakeVisible(s.slider);

    // A left drag first, so the framework holds the state of a drag...
    stage.drag({200, 110}, {275, 110});
    // The value after the left drag is taken as the baseline, so any change the right drag causes
    // would show.
    const double afterDrag = s.slider.getValue();
    EXPECT_EQ(s.starts, 1);
    // ...which a right-button drag must not continue.
    stage.drag({200, 110}, {60, 110}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_DOUBLE_EQ(s.slider.getValue(), afterDrag);
    EXPECT_EQ(s.starts, 1);

    // The recorded menu is the one opened by the right-button press. It has exactly two items,
    // both enabled on an enabled slider.
    ASSERT_EQ(menus.items.size(), 2u);
    EXPECT_EQ(menus.items[0].id, kTypeValueItem);
    EXPECT_EQ(menus.items[0].text, juce::String::fromUTF8("Type a value\xe2\x80\xa6"));
    EXPECT_TRUE(menus.items[0].enabled);
    EXPECT_EQ(menus.items[1].id, kResetValueItem);
    EXPECT_EQ(menus.items[1].text, "Reset to default (0.0 dB)");
    EXPECT_TRUE(menus.items[1].enabled);
}

// makeSliderValueMenu is called on a plain juce::Slider. Type-a-value follows the slider's enabled
// state. Reset needs the slider enabled and a double-click return value, and its text names the
// default only when the default text is not empty.
TEST(SliderValueMenu, ItemsFollowTheSlidersState) {
    struct Case {
        const char* name;
        bool enabled, doubleClickReset;
        const char* defaultText;
        const char* resetText;
        bool typeEnabled, resetEnabled;
    };
    const Case cases[] = {
        {"enabled with a default", true, true, "0", "Reset to default (0)", true, true},
        {"no default text", true, true, "", "Reset to default", true, true},
        {"double-click reset off", true, false, "", "Reset to default", true, false},
        {"disabled", false, true, "0", "Reset to default (0)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::Slider slider;
        slider.setDoubleClickReturnValue(c.doubleClickReset, 0.0);
        slider.setEnabled(c.enabled);
        const auto menu = makeSliderValueMenu(slider, c.defaultText);
        juce::PopupMenu::MenuItemIterator it(menu);
        ASSERT_TRUE(it.next());
        EXPECT_EQ(it.getItem().isEnabled, c.typeEnabled);
        ASSERT_TRUE(it.next());
        EXPECT_EQ(it.getItem().text, c.resetText);
        EXPECT_EQ(it.getItem().isEnabled, c.resetEnabled);
        EXPECT_FALSE(it.next());
    }
}

// The menu answer arrives after the menu has closed. Type-a-value opens the entry without changing
// the value. Reset sets the double-click value of -3 as one gesture. An answer of 0 is a dismissal
// and does nothing.
TEST(SliderValueMenu, AnswersActOnALiveSliderOnly) {
    struct Case {
        const char* name;
        int answer;
        bool deleteFirst;
        bool entryOpen;
        double value;
        int gestures;
    };
    const Case cases[] = {
        {"type a value", kTypeValueItem, false, true, 7.0, 0},
        {"reset", kResetValueItem, false, false, -3.0, 1},
        {"dismissed", 0, false, false, 7.0, 0},
        {"slider gone: type", kTypeValueItem, true, false, 0.0, 0},
        {"slider gone: reset", kResetValueItem, true, false, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        MenuRecorder menus;
        auto s = std::make_unique<CountedSlider>("Gain");
        s->slider.setDoubleClickReturnValue(true, -3.0);
        s->slider.setValue(7.0, juce::dontSendNotification);
        s->slider.setBounds(50, 100, 300, 20);
        stage.addAndMakeVisible(s->slider);
        stage.click({200, 110}, juce::ModifierKeys::rightButtonModifier);
        ASSERT_TRUE(menus.answer);
        // Deleting the slider before answering checks that the kept callback does not reach a
        // destroyed slider.
        if (c.deleteFirst) s.reset();
        menus.answer(c.answer);
        // After a deletion there is nothing left to inspect. The case passes as long as the answer
        // call returned.
        if (s == nullptr) continue;  // nothing to look at, and nothing crashed
        EXPECT_EQ(s->slider.valueEntry().isOpen(), c.entryOpen);
        EXPECT_DOUBLE_EQ(s->slider.getValue(), c.value);
        EXPECT_EQ(s->starts, c.gestures);
        EXPECT_EQ(s->ends, c.gestures);
    }
}

// The box is 72x22 and centred on the slider, then pushed back inside the 400x300 window. Middle:
// centre (120,110) gives (84,99). Right edge: the centred x of 344 would end at 416, so it becomes
// 400-72=328. Bottom left: x -16 becomes 0, and y 284 would end at 306, so it becomes 300-22=278.
TEST(ValueEntry, OpensA72PxBoxOverASmallSliderInsideTheWindow) {
    struct Case {
        const char* name;
        juce::Rectangle<int> slider;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        {"middle", {100, 100, 40, 20}, {84, 99, 72, 22}},
        {"right edge", {360, 100, 40, 20}, {328, 99, 72, 22}},
        {"bottom left", {0, 290, 40, 10}, {0, 278, 72, 22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        juce::Component holder;
        holder.setBounds(stage.getLocalBounds());
        stage.addAndMakeVisible(holder);
        V6HSlider slider("Gain");
        slider.setRange(-24.0, 24.0);
        slider.setBounds(c.slider);
        holder.addAndMakeVisible(slider);
        slider.valueEntry().open(slider, "0", "", "dB", {});
        auto* box = slider.valueEntry().box();
        ASSERT_NE(box, nullptr);
        // The slider sits inside holder, yet the box is added to the top-level stage, so no
        // intermediate component can clip it.
        EXPECT_EQ(box->getParentComponent(), &stage);
        EXPECT_EQ(box->getBounds(), c.expected);
        EXPECT_TRUE(stage.getLocalBounds().contains(box->getBounds()));
        // The box must be the last child, so it paints above everything else in the stage.
        EXPECT_EQ(stage.getIndexOfChildComponent(box), stage.getNumChildComponents() - 1);
        EXPECT_EQ(box->getTitle(), "Gain: type a value");
        EXPECT_EQ(box->getName(), "Gain: type a value");
        // The tooltip gives the slider's range and the unit passed to open.
        EXPECT_EQ(box->getTooltip(), juce::String::fromUTF8("-24 \xe2\x80\x93 24 dB"));
        EXPECT_EQ(box->getText(), "0");
        // The opening text starts fully selected, so typing replaces it.
        EXPECT_EQ(box->getHighlightedText(), "0");
    }
}

// Each tuple is the title passed to open, the slider's title, and the expected box title. An empty
// title falls back to the slider's title, and an empty slider title falls back to "Value".
TEST(ValueEntry, TitleFallsBackToTheSliderThenValue) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Pan", "Gain", "Pan: type a value"},
        {"", "Gain", "Gain: type a value"},
        {"", "", "Value: type a value"},
    };
    for (const auto& [title, sliderTitle, expected] : cases) {
        Stage stage;
        juce::Slider slider;
        slider.setTitle(sliderTitle);
        slider.setBounds(10, 10, 100, 20);
        stage.addAndMakeVisible(slider);
        ValueEntry entry;
        entry.open(slider, "1", title, "", {});
        ASSERT_TRUE(entry.isOpen());
        EXPECT_EQ(entry.box()->getTitle(), expected);
    }
}

// In a DocumentWindow the box goes into the content component and not into the window itself. It
// is clamped to the content's 300x200 area.
TEST(ValueEntry, InAResizableWindowTheBoxGoesIntoTheContent) {
    juce::DocumentWindow window("Levels", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setUsingNativeTitleBar(false);
    window.setResizable(true, false);
    auto* content = new juce::Component();
    content->setSize(300, 200);
    window.setContentOwned(content, true);
    V6HSlider slider("Gain");
    slider.setRange(0.0, 100.0);
    // Centred on this slider, the box would be at (249,179) and end at (321,201). Clamping to the
    // content gives (228,178).
    slider.setBounds(270, 180, 30, 20);
    content->addAndMakeVisible(slider);
    window.setVisible(true);
    window.addToDesktop();
    pumpUntil([&] { return window.isShowing(); });

    slider.valueEntry().open(slider, "5", "", "%", {});
    auto* box = slider.valueEntry().box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getParentComponent(), content);
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(228, 178, 72, 22));
    slider.valueEntry().close();
    // close takes the box out of the content again.
    EXPECT_EQ(content->getIndexOfChildComponent(box), -1);
}

// open refuses a slider that is disabled, here through its parent, and a slider whose range is
// empty, here 2 to 2.
TEST(ValueEntry, DoesNotOpenOnADisabledOrEmptySlider) {
    Stage stage;
    juce::Component holder;
    holder.setBounds(stage.getLocalBounds());
    stage.addAndMakeVisible(holder);
    juce::Slider slider;
    slider.setBounds(10, 10, 100, 20);
    holder.addAndMakeVisible(slider);
    ValueEntry entry;

    // Disabling holder disables the slider through its parent, so open is tested against the
    // effective enabled state.
    holder.setEnabled(false);
    slider.setRange(0.0, 1.0);
    entry.open(slider, "1", "", "", {});
    EXPECT_FALSE(entry.isOpen());
    holder.setEnabled(true);
    slider.setRange(2.0, 2.0);
    entry.open(slider, "2", "", "", {});
    EXPECT_FALSE(entry.isOpen());
}

// The typed text is committed only when it parses and differs from the opening text, and the
// commit is one start/end gesture. Return on invalid or empty text leaves the box open. Escape
// closes without a commit. Focus loss commits valid text and drops invalid text.
TEST(ValueEntry, CommitsTypedTextAsOneGesture) {
    enum class Ending { returnKey, escapeKey, focusLost };
    struct Case {
        const char* name;
        const char* typed;
        Ending ending;
        bool open;
        double value;
        int gestures;
        bool snapToWhole = false;
    };
    // The expected numbers: 100 and inf clamp to 24, -inf clamps to -24, and the snap function
    // rounds 3.4 to 3.
    const Case cases[] = {
        {"unchanged text and Return", "1.5 dB", Ending::returnKey, false, 1.5, 0},
        {"a number", "12", Ending::returnKey, false, 12.0, 1},
        {"typographic minus and comma", "  \xe2\x88\x92" "3,5 dB ", Ending::returnKey, false, -3.5, 1},
        {"above the range", "100", Ending::returnKey, false, 24.0, 1},
        {"infinity", "inf", Ending::returnKey, false, 24.0, 1},
        {"minus infinity", "-inf", Ending::returnKey, false, -24.0, 1},
        {"snapped", "3.4", Ending::returnKey, false, 3.0, 1, true},
        {"invalid text and Return stays open", "abc", Ending::returnKey, true, 1.5, 0},
        {"empty text and Return stays open", "", Ending::returnKey, true, 1.5, 0},
        {"valid text and Escape", "7", Ending::escapeKey, false, 1.5, 0},
        {"valid text and focus lost", "7", Ending::focusLost, false, 7.0, 1},
        {"invalid text and focus lost", "c5", Ending::focusLost, false, 1.5, 0},
    };
    // One window for every case: windows coming and going move the display's
    // focus at moments of their own.
    Stage stage;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The button is a focus taker outside the box. Giving it focus makes the box lose focus in
        // the focus-lost cases.
        juce::TextButton elsewhere("Elsewhere");
        elsewhere.setWantsKeyboardFocus(true);
        elsewhere.setBounds(10, 250, 100, 30);
        stage.addAndMakeVisible(elsewhere);
        CountedSlider s("Gain");
        s.slider.setValue(1.5, juce::dontSendNotification);
        // The same snap function is passed to open, so the typed value is rounded before it is
        // set.
        if (c.snapToWhole) s.slider.snap = [](double v) { return std::round(v); };
        s.slider.setBounds(50, 100, 300, 20);
        stage.addAndMakeVisible(s.slider);
        s.slider.valueEntry().open(s.slider, "1.5 dB", "", "dB", s.slider.snap);
        auto* box = s.slider.valueEntry().box();
        ASSERT_NE(box, nullptr);
        // Typing needs the box to hold focus. Without it within a second, the test is skipped as
        // display-dependent.
        if (!pumpUntil([&] { return box->hasKeyboardFocus(true); }, 1000)) GTEST_SKIP() << "no keyboard focus";
        // Passing true sends the change notification, as real typing would.
        box->setText(juce::String::fromUTF8(c.typed), true);
        switch (c.ending) {
            case Ending::returnKey: stage.key(juce::KeyPress(juce::KeyPress::returnKey)); break;
            case Ending::escapeKey: stage.key(juce::KeyPress(juce::KeyPress::escapeKey)); break;
            case Ending::focusLost: elsewhere.grabKeyboardFocus(); break;
        }
        // What the ending does may come through posted messages: wait for it,
        // then a while more for anything it should not do.
        pumpUntil([&] {
            return s.slider.valueEntry().isOpen() == c.open && s.slider.getValue() == c.value && s.starts == c.gestures &&
                   s.ends == c.gestures && (c.open || stage.getIndexOfChildComponent(box) == -1);
        }, 20000);
        // The extra 50 ms catch any late second commit or reopening after the expected state was
        // first seen.
        pumpFor(50);
        EXPECT_EQ(s.slider.valueEntry().isOpen(), c.open);
        EXPECT_DOUBLE_EQ(s.slider.getValue(), c.value);
        EXPECT_EQ(s.starts, c.gestures);
        EXPECT_EQ(s.ends, c.gestures);
        if (!c.open) {
            EXPECT_EQ(stage.getIndexOfChildComponent(box), -1);
        }
    }
}

// Destroying the slider with the box open must also remove the box, which had been added to the
// stage. Afterwards the stage has no children.
TEST(ValueEntry, ASliderDeletedWithItsBoxOpenLeavesNothingBehind) {
    Stage stage;
    auto s = std::make_unique<CountedSlider>("Gain");
    s->slider.setBounds(50, 100, 300, 20);
    stage.addAndMakeVisible(s->slider);
    s->slider.valueEntry().open(s->slider, "0", "", "", {});
    ASSERT_TRUE(s->slider.valueEntry().isOpen());
    s.reset();
    pumpFor(50);  // a late focus loss of the box must find nothing to act on
    EXPECT_EQ(stage.getNumChildComponents(), 0);
}

TEST(V6HSlider, FineAdjustFollowsAltWhileThePointerIsInside) {
    struct Case {
        const char* name;
        bool enabled;
        bool inside;
        int calls;
        bool indicator;
    };
    // onFineAdjust runs on both the Alt press and the Alt release when fine adjust is enabled,
    // whether or not the pointer is inside. The indicator shows only while Alt is held with the
    // pointer over the slider.
    const Case cases[] = {
        {"enabled, inside", true, true, 1, true},
        {"enabled, outside", true, false, 1, false},
        {"not enabled", false, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        V6HSlider slider("Gain");
        slider.fineAdjustEnabled = c.enabled;
        int calls = 0;
        slider.onFineAdjust = [&] { ++calls; };
        slider.setBounds(50, 100, 300, 20);
        stage.addAndMakeVisible(slider);
        // A button-free move to (200,110) puts the pointer over the slider. Without it, the
        // pointer is outside.
        if (c.inside) stage.send({200, 110}, {});
        slider.modifierKeysChanged(juce::ModifierKeys(juce::ModifierKeys::altModifier));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(slider.fineIndicatorShowing(), c.indicator);
        slider.modifierKeysChanged(juce::ModifierKeys());
        // The release makes the second call, so the count is doubled for enabled cases and stays 0
        // otherwise.
        EXPECT_EQ(calls, 2 * c.calls);
        EXPECT_FALSE(slider.fineIndicatorShowing());
    }
}

// The name given at construction is also used as the accessible title. The accessibility handler
// reports the slider role and has a value interface.
TEST(V6HSlider, NameIsItsAccessibleTitleAndRoleIsSlider) {
    Stage stage;
    V6HSlider slider("Room A default level");
    stage.addAndMakeVisible(slider);
    EXPECT_EQ(slider.getName(), "Room A default level");
    EXPECT_EQ(slider.getTitle(), "Room A default level");
    auto* handler = slider.getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::slider);
    EXPECT_NE(handler->getValueInterface(), nullptr);
}

// V6HSlider gets radius 7 at a height of 40. A plain juce::Slider gets 12 at a height of 40 and 5
// at a height of 10.
TEST(V6LookAndFeel, SliderThumbRadius) {
    V6LookAndFeel lnf;
    V6HSlider ours;
    juce::Slider tall, flat;
    ours.setSize(200, 40);
    tall.setSize(200, 40);
    flat.setSize(200, 10);
    EXPECT_EQ(lnf.getSliderThumbRadius(ours), 7);
    EXPECT_EQ(lnf.getSliderThumbRadius(tall), 12);
    EXPECT_EQ(lnf.getSliderThumbRadius(flat), 5);
}

// Painting: where the thumb lands and which fill shows.
TEST(V6HSlider, PaintsTrackFillAndThumb) {
    // Colours are taken from the theme, so the tests follow the palette.
    const auto thumb = themeColour(ThemeColour::sliderThumb);
    const auto accent = themeColour(ThemeColour::accent);
    struct Case {
        const char* name;
        int width;
        int fillMode;
        double value;
        int thumbX;
        bool accentAtQuarter;  // accent shows a quarter of the way along the track
    };
    // The thumb centre travels from x 7 to width-7: 7 at the minimum, 193 at the maximum, and 100
    // at the centre of a 200 px slider. Fill modes 0, 1 and 2 are gradient, bipolar and solid, as
    // the case names say.
    const Case cases[] = {
        {"10 px wide: the thumb clamps to 7", 10, 0, 24.0, 7, false},
        {"gradient at the minimum draws no fill", 200, 0, -24.0, 7, false},
        {"gradient at the maximum", 200, 0, 24.0, 193, true},
        {"bipolar at the centre", 200, 1, 0.0, 100, false},
        {"bipolar below the centre fills towards it", 200, 1, -24.0, 7, true},
        {"solid uses no accent", 200, 2, 24.0, 193, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        V6HSlider slider;
        slider.setRange(-24.0, 24.0);
        slider.setValue(c.value, juce::dontSendNotification);
        slider.fillMode = c.fillMode;
        slider.setSize(c.width, 20);
        const auto image = test::render(slider);
        EXPECT_TRUE(test::nearColour(image.getPixelAt(c.thumbX, 10), thumb, 8));
        // The quarter point of the track between the 7 px insets: for width 200, 7 + 186/4 = 53.
        const int quarter = 7 + (c.width - 14) / 4;
        const auto pixel = image.getPixelAt(quarter, 10);
        // A pixel counts as accent when it has some blue, is opaque enough for an 8-step colour
        // match, and has a hue within 0.05 of the accent's hue.
        const bool accentish = pixel.getBlue() > 40 && test::nearColour(pixel.withAlpha(accent.getAlpha()), pixel) &&
                               std::abs(pixel.getHue() - accent.getHue()) < 0.05f;
        // At width 10 the quarter point falls on the thumb, so only the thumb position is checked.
        if (c.width > 14) {
            EXPECT_EQ(accentish, c.accentAtQuarter) << pixel.toDisplayString(true);
        }
    }
}

// paint is called directly on a slider disabled through its parent. The thumb pixel at the centre
// must carry the thumb alpha scaled by kDisabledOpacity, within 3 steps.
TEST(V6HSlider, DisabledFacePaintsInsideTheTransparencyLayer) {
    juce::Component parent;
    V6HSlider slider;
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5, juce::dontSendNotification);
    slider.setBounds(0, 0, 200, 20);
    parent.addAndMakeVisible(slider);
    parent.setEnabled(false);
    juce::Image image(juce::Image::ARGB, 200, 20, true);
    juce::Graphics g(image);
    // Calling paint directly, not through the component's paint path, shows that the slider
    // applies the transparency itself.
    slider.paint(g);
    const auto centre = image.getPixelAt(100, 10);
    const int expected = juce::roundToInt(themeColour(ThemeColour::sliderThumb).getAlpha() * kDisabledOpacity);
    EXPECT_NEAR(centre.getAlpha(), expected, 3);
}

}  // namespace
}  // namespace vt6::ui::widgets
