/*
 * Checks V6LookAndFeel by asking it for colours, fonts, popup options and bounds, and by rendering
 * real framework components drawn with it into images and reading pixels back. Several tests draw
 * the same component with a stock LookAndFeel_V4 and compare, so layout and drawing match the
 * framework's while the colours come from the theme. The menu and focus tests put components on
 * the desktop and pump the message loop until a window or focus appears. Components that are given
 * the look and feel are set back to null before the test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "widgets/gui_support.hpp"
#include "widgets/look_and_feel.hpp"
#include "widgets/paint.hpp"

namespace vt6::ui::widgets {
namespace {

// The listener count is read at entry and compared relative to it, because other objects may
// already be listening to the shared Theme.
TEST(LookAndFeel, ThemeColoursAndListenerLifetime) {
    const auto before = Theme::instance().listeners().size();
    {
        // Constructing the look and feel adds exactly one Theme listener. Leaving the block
        // destroys it, and the check after the block expects the count to be back where it
        // started.
        V6LookAndFeel laf;
        EXPECT_EQ(Theme::instance().listeners().size(), before + 1);
        // Each pair is a framework colour id and the theme role whose colour findColour must
        // return for it. On a failure the id is printed in hex to show which row broke.
        const std::pair<int, ThemeColour> cases[] = {
            {juce::TooltipWindow::backgroundColourId, ThemeColour::popupBackground},
            {juce::TooltipWindow::textColourId, ThemeColour::textSecondary},
            {juce::TooltipWindow::outlineColourId, ThemeColour::border},
            {juce::PopupMenu::backgroundColourId, ThemeColour::popupBackground},
            {juce::PopupMenu::textColourId, ThemeColour::textSecondary},
            {juce::PopupMenu::highlightedBackgroundColourId, ThemeColour::surfaceRaised},
            {juce::PopupMenu::highlightedTextColourId, ThemeColour::textPrimary},
            // Drawn by the framework's V4 code, in the palette.
            {juce::AlertWindow::backgroundColourId, ThemeColour::panelBackground},
            {juce::AlertWindow::textColourId, ThemeColour::textPrimary},
            {juce::AlertWindow::outlineColourId, ThemeColour::border},
            {juce::TextButton::buttonColourId, ThemeColour::surfaceRaised},
            {juce::TextButton::textColourOffId, ThemeColour::textSecondary},
            {juce::TextButton::buttonOnColourId, ThemeColour::accent},
            {juce::TextButton::textColourOnId, ThemeColour::textOnAccent},
            {juce::ComboBox::backgroundColourId, ThemeColour::fieldBackground},
            {juce::ComboBox::outlineColourId, ThemeColour::border},
            {juce::ComboBox::focusedOutlineColourId, ThemeColour::borderHover},
            {juce::ComboBox::textColourId, ThemeColour::textPrimary},
            {juce::ComboBox::arrowColourId, ThemeColour::textSecondary},
            {juce::ToggleButton::textColourId, ThemeColour::textSecondary},
            {juce::ToggleButton::tickColourId, ThemeColour::accent},
            {juce::ToggleButton::tickDisabledColourId, ThemeColour::borderHover},
            {juce::TextEditor::focusedOutlineColourId, ThemeColour::borderHover},
            // Everything else through the scheme.
            {juce::ResizableWindow::backgroundColourId, ThemeColour::windowBackground},
            {juce::ListBox::backgroundColourId, ThemeColour::fieldBackground},
            {juce::ListBox::textColourId, ThemeColour::textPrimary},
            {juce::TextEditor::backgroundColourId, ThemeColour::fieldBackground},
            {juce::TextEditor::outlineColourId, ThemeColour::border},
            {juce::Label::textColourId, ThemeColour::textPrimary},
            {juce::CaretComponent::caretColourId, ThemeColour::accent},
        };
        for (const auto& [id, role] : cases) EXPECT_EQ(laf.findColour(id), themeColour(role)) << std::hex << id;
        // The popup menu font has a fixed height of 15, whatever the theme.
        EXPECT_EQ(laf.getPopupMenuFont().getHeight(), 15.0f);
    }
    EXPECT_EQ(Theme::instance().listeners().size(), before);
}

TEST(LookAndFeel, ComboPopupColumnsAndParent) {
    V6LookAndFeel laf;
    // 17 and 18 items sit on either side of the step from one column to two, and 36 items gives
    // three. The GE and LT pair pins the minimum column count to exactly the expected value.
    const std::pair<int, int> cases[] = {{17, 1}, {18, 2}, {36, 3}};
    for (const auto& [items, columns] : cases) {
        // The window and box are made fresh in each round, so the item count starts at zero and
        // the parent check sees this round's window.
        juce::Component window;
        juce::ComboBox box;
        window.addAndMakeVisible(box);
        for (int i = 1; i <= items; ++i) box.addItem(juce::String(i), i);
        juce::Label label;
        const auto options = laf.getOptionsForComboBoxPopupMenu(box, label);
        EXPECT_GE(options.getMinimumNumColumns(), columns) << items;
        EXPECT_LT(options.getMinimumNumColumns(), columns + 1) << items;
        // The popup is parented to the component that holds the box.
        EXPECT_EQ(options.getParentComponent(), &window) << items;
    }
    juce::ComboBox alone;  // top of its own hierarchy: the framework's parent stays
    juce::Label label;
    EXPECT_EQ(laf.getOptionsForComboBoxPopupMenu(alone, label).getParentComponent(), nullptr);
}

// The tooltip's size comes from the body font: the text width rounded up plus 14, by the font
// height rounded up plus 8. Which side of the pointer the tip opens on depends on the screen
// corner the pointer is nearest.
TEST(LookAndFeel, TooltipOpensAwayFromTheNearestCorner) {
    V6LookAndFeel laf;
    const juce::Rectangle<int> screen(0, 0, 1000, 800);
    const auto text = juce::String("Open a zem file");
    const auto font = makeFont(kTypeBody);
    const int w = static_cast<int>(std::ceil(font.getStringWidthFloat(text))) + 14;
    const int th = static_cast<int>(std::ceil(font.getHeight()));

    const auto topLeft = laf.getTooltipBounds(text, {100, 100}, screen);
    // The pointer at (100, 100) is nearest the top-left corner, so the tip opens below and to the
    // right, at x = 100 + 24 and y = 100 + 6.
    EXPECT_EQ(topLeft, juce::Rectangle<int>(124, 106, w, th + 8));

    const auto bottomRight = laf.getTooltipBounds(text, {990, 795}, screen);
    // Near the bottom-right corner the tip opens up and to the left. Its right edge is 12 px left
    // of the pointer. Its top is 795 - (th + 8) - 6, so its bottom is 6 px above the pointer.
    EXPECT_EQ(bottomRight.getRight(), 990 - 12);
    EXPECT_EQ(bottomRight.getY(), 795 - th - 14);
    EXPECT_TRUE(screen.contains(bottomRight));

    // 400 repeats give 2000 characters, far wider than the 1000 px screen, yet the bounds are
    // still kept on the screen.
    const auto longText = juce::String::repeatedString("wide ", 400);
    EXPECT_TRUE(screen.contains(laf.getTooltipBounds(longText, {990, 795}, screen)));
}

// A ticked toggle drawn with the look and feel must match, pixel for pixel, the stock V4 drawing
// given the same colours. It must also show the palette colours and no stock white. A radio toggle
// is drawn by the look and feel's own code instead.
TEST(LookAndFeel, PlainTogglesKeepTheV4DrawingInThemeColoursAndRadiosAreOurs) {
    V6LookAndFeel laf;
    juce::ToggleButton toggle("Auto-trim");
    toggle.setSize(200, 24);
    toggle.setToggleState(true, juce::dontSendNotification);
    // The tick is set before the look and feel is attached, so the first render already shows the
    // ticked state.
    toggle.setLookAndFeel(&laf);
    const auto ours = test::render(toggle);

    // The same drawing as the framework's V4 given the same colours.
    juce::LookAndFeel_V4 v4(themeColourScheme());
    // The V4 is built from the theme's colour scheme, so its other colours already agree. Only the
    // three toggle ids are copied from the look and feel under test.
    for (int id : {juce::ToggleButton::textColourId, juce::ToggleButton::tickColourId,
                   juce::ToggleButton::tickDisabledColourId})
        v4.setColour(id, laf.findColour(id));
    toggle.setLookAndFeel(&v4);
    const auto expected = test::render(toggle);
    // ASSERT stops at the first differing pixel instead of reporting up to 4800 failures over the
    // 200 x 24 image.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(ours.getPixelAt(x, y), expected.getPixelAt(x, y)) << x << "," << y;

    // In the palette: the tick in the accent, the box outline and the text
    // in theirs; none of the framework's stock white.
    const auto box = ours.getClippedImage({0, 0, 24, 24});
    // The left 24 x 24 square holds the tick box. The text is looked for from x = 28 onwards.
    EXPECT_TRUE(test::anyPixel(box, [](juce::Colour p) { return p == themeColour(ThemeColour::accent); }));
    EXPECT_TRUE(test::anyPixel(box, [](juce::Colour p) { return p == themeColour(ThemeColour::borderHover); }));
    EXPECT_TRUE(test::anyPixel(ours.getClippedImage({28, 0, 172, 24}),
                               [](juce::Colour p) { return p == themeColour(ThemeColour::textSecondary); }));
    EXPECT_FALSE(test::anyPixel(ours, [](juce::Colour p) { return p == juce::Colours::white; }));

    toggle.setLookAndFeel(&laf);
    // Joining a radio group switches the look and feel to its own round drawing.
    toggle.setRadioGroupId(1);
    const auto radio = test::render(toggle);
    // The on dot: d = 15, e = 16.5, centred at 4 + e/2 across and 12 down.
    EXPECT_TRUE(test::nearColour(radio.getPixelAt(12, 12), themeColour(ThemeColour::accent)));
    // The pointer is cleared before the look and feel goes out of scope.
    toggle.setLookAndFeel(nullptr);
}

// A selected combo box shows the border on its top row, the field background inside, and the
// primary text colour somewhere in its left 80 px.
TEST(LookAndFeel, ComboBoxWearsThePalette) {
    V6LookAndFeel laf;
    juce::ComboBox box;
    box.setLookAndFeel(&laf);
    box.addItem("-60 dB", 1);
    box.setSelectedId(1, juce::dontSendNotification);
    box.setSize(120, 28);
    const auto image = test::render(box);
    EXPECT_EQ(image.getPixelAt(60, 0), themeColour(ThemeColour::border));
    EXPECT_EQ(image.getPixelAt(95, 4), themeColour(ThemeColour::fieldBackground));
    EXPECT_TRUE(test::anyPixel(image.getClippedImage({0, 0, 80, 28}),
                               [](juce::Colour p) { return p == themeColour(ThemeColour::textPrimary); }));
    box.setLookAndFeel(nullptr);
}

// For one and for three buttons, the alert made by the look and feel is compared with a stock V4
// alert of the same content and owner. Both must have the same size and the same button bounds.
// The buttons must use the raised surface colour, and the body the panel background.
TEST(LookAndFeel, AlertWindowsAreDrawnByTheLookThatMadeThem) {
    V6LookAndFeel laf;
    juce::LookAndFeel_V4 v4;
    juce::Component owner;
    owner.setLookAndFeel(&laf);
    const std::pair<int, juce::StringArray> cases[] = {{1, {"OK"}}, {3, {"Save", "Discard", "Cancel"}}};
    for (const auto& [count, texts] : cases) {
        // Indexing past the end of a StringArray yields an empty string, so the one-button case
        // passes empty second and third button texts.
        std::unique_ptr<juce::AlertWindow> ours(laf.createAlertWindow(
            "Import report", "No files imported yet.", texts[0], texts[1], texts[2],
            juce::MessageBoxIconType::InfoIcon, count, &owner));
        std::unique_ptr<juce::AlertWindow> stock(v4.createAlertWindow(
            "Import report", "No files imported yet.", texts[0], texts[1], texts[2],
            juce::MessageBoxIconType::InfoIcon, count, &owner));
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(&ours->getLookAndFeel(), &laf) << count;
        EXPECT_EQ(ours->getNumButtons(), count);
        // Laid out as the framework lays out its own: same size, buttons in
        // the same places.
        EXPECT_EQ(ours->getBounds().getWidth(), stock->getBounds().getWidth()) << count;
        EXPECT_EQ(ours->getBounds().getHeight(), stock->getBounds().getHeight()) << count;
        // Collects the TextButton children in child order, so the two windows' buttons are paired
        // by position.
        const auto buttonsOf = [](juce::AlertWindow& w) {
            std::vector<juce::TextButton*> out;
            for (auto* child : w.getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*>(child)) out.push_back(b);
            return out;
        };
        const auto a = buttonsOf(*ours), b = buttonsOf(*stock);
        // ASSERT rather than EXPECT, so the loop below never indexes past the end of either
        // vector.
        ASSERT_EQ(a.size(), static_cast<size_t>(count));
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i]->getBounds(), b[i]->getBounds()) << count << " " << i;
            EXPECT_EQ(a[i]->findColour(juce::TextButton::buttonColourId), themeColour(ThemeColour::surfaceRaised));
        }
        const auto image = test::render(*ours);
        // A point 6 px in from the right edge and 12 px down must be plain panel background.
        EXPECT_EQ(image.getPixelAt(image.getWidth() - 6, 12), themeColour(ThemeColour::panelBackground)) << count;
    }
    owner.setLookAndFeel(nullptr);
}

// A box over a window at the screen's edge or corner is wholly on the
// screen: grown for its margins about its centre, it reached 13 pixels past
// the edge, its icon and the start of its lines cut off.
TEST(LookAndFeel, AnAlertOverAWindowAtTheScreensEdgeIsWhollyOnTheScreen) {
    // The owner is a 40 x 40 square on each corner of the primary display's user area, and once on
    // the middle of its top edge. The alert made for it must lie wholly inside that area.
    V6LookAndFeel laf;
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const juce::Point<int> corners[] = {area.getTopLeft(), area.getTopRight(), area.getBottomLeft(),
                                        area.getBottomRight(), {area.getCentreX(), area.getY()}};
    for (const auto corner : corners) {
        juce::Component owner;
        owner.setLookAndFeel(&laf);
        // Centring on a corner puts three quarters of the square off the area. constrainedWithin
        // moves it back, so at the top-left corner (x, y) the owner ends at (x, y, 40, 40), flush
        // with both edges.
        owner.setBounds(juce::Rectangle<int>(40, 40).withCentre(corner).constrainedWithin(area));
        std::unique_ptr<juce::AlertWindow> box(laf.createAlertWindow(
            "New Folder", "The folder could not be made.", "OK", {}, {}, juce::MessageBoxIconType::WarningIcon, 1,
            &owner));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(area.contains(box->getBounds())) << box->getBounds().toString() << " on " << area.toString();
        // The box is destroyed before its owner's look and feel is cleared, in every round.
        box.reset();
        owner.setLookAndFeel(nullptr);
    }
}

// For each icon type, the 11 x 11 square from (3, 3) must be within 2 of the box background, so no
// icon is clipped at the corner. Somewhere in the left 80 x 70 strip from y = 20 a pixel must
// differ from it by more than 8.
TEST(LookAndFeel, AlertIconsAreDrawnWholeInsideTheBox) {
    V6LookAndFeel laf;
    juce::Component owner;
    owner.setLookAndFeel(&laf);
    for (const auto type : {juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon,
                            juce::MessageBoxIconType::QuestionIcon}) {
        std::unique_ptr<juce::AlertWindow> box(laf.createAlertWindow("Cannot edit this sample", "The audio is gone.",
                                                                     "OK", {}, {}, type, 1, &owner));
        ASSERT_NE(box, nullptr);
        const auto image = test::render(*box);
        // The background is read from the box, so the check follows whatever colour the look and
        // feel gave it.
        const auto background = box->findColour(juce::AlertWindow::backgroundColourId);
        // The corner is the box's own background: no icon cut by the edge.
        for (int y = 3; y < 14; ++y)
            for (int x = 3; x < 14; ++x)
                EXPECT_TRUE(test::nearColour(image.getPixelAt(x, y), background, 2))
                    << static_cast<int>(type) << " at " << x << "," << y;
        // The icon is drawn in the column left of the text.
        EXPECT_TRUE(test::anyPixel(image.getClippedImage({0, 20, 80, 70}),
                                   [&](juce::Colour c) { return !test::nearColour(c, background, 8); }))
            << static_cast<int>(type);
    }
    owner.setLookAndFeel(nullptr);
}

// Returns the first desktop component that is not in the earlier snapshot, or null if there is
// none. It finds a window that opened after the snapshot was taken.
juce::Component* newDesktopComponent(const std::vector<juce::Component*>& before) {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (std::find(before.begin(), before.end(), desktop.getComponent(i)) == before.end())
            return desktop.getComponent(i);
    return nullptr;
}

// Takes a snapshot of the components now on the desktop, for newDesktopComponent to compare
// against.
std::vector<juce::Component*> desktopComponents() {
    std::vector<juce::Component*> out;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) out.push_back(desktop.getComponent(i));
    return out;
}

// A window-sized component painted in one colour, as a window behind a menu.
struct Backdrop : juce::Component {
    // The corner checks compare pixels against this field.
    juce::Colour colour = juce::Colours::orange;
    void paint(juce::Graphics& g) override { g.fillAll(colour); }
};

// A combo popup shown from a box inside a desktop window appears as a child of that window. It is
// not opaque, so its corners show the window's colour, while its top middle shows the popup
// background.
TEST(LookAndFeel, MenuInsideAWindowShowsTheWindowInItsCorners) {
    V6LookAndFeel laf;
    Backdrop window;
    window.setLookAndFeel(&laf);
    window.setBounds(100, 100, 400, 400);
    // Putting the window on the desktop gives it a peer. The pump below then looks for the menu
    // among the window's children.
    window.addToDesktop(0);
    window.setVisible(true);
    juce::ComboBox box;
    window.addAndMakeVisible(box);
    box.setBounds(20, 20, 120, 28);
    for (int i = 1; i <= 9; ++i) box.addItem("Item " + juce::String(i), i);

    box.showPopup();
    juce::Component* menu = nullptr;
    // Any visible child other than the box is taken to be the menu. pumpUntil's result is ignored,
    // so a timeout is reported by the ASSERT that follows.
    test::pumpUntil([&] {
        for (auto* child : window.getChildren())
            if (child != &box && child->isVisible()) menu = child;
        return menu != nullptr;
    });
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->isOpaque());
    const auto area = menu->getBounds();
    // The snapshot includes the children, so wherever the menu leaves a pixel undrawn, the
    // window's orange shows through.
    const auto image = window.createComponentSnapshot(area, true, 1.0f);
    for (const auto corner : {juce::Point<int>(0, 0), juce::Point<int>(area.getWidth() - 1, 0),
                              juce::Point<int>(0, area.getHeight() - 1),
                              juce::Point<int>(area.getWidth() - 1, area.getHeight() - 1)})
        EXPECT_EQ(image.getPixelAt(corner.x, corner.y), window.colour) << corner.toString();
    EXPECT_EQ(image.getPixelAt(area.getWidth() / 2, 2), themeColour(ThemeColour::popupBackground));

    // Waits up to 1 s for the box to be the only child left, before the window leaves the desktop.
    juce::PopupMenu::dismissAllActiveMenus();
    test::pumpUntil([&] { return window.getNumChildComponents() == 1; }, 1000);
    window.removeFromDesktop();
    window.setLookAndFeel(nullptr);
}

// A menu shown by itself opens in its own desktop window, found as the one desktop component that
// was not there before.
TEST(LookAndFeel, MenuInItsOwnWindowHasNoWhiteCorners) {
    V6LookAndFeel laf;
    const auto before = desktopComponents();
    juce::PopupMenu menu;
    menu.setLookAndFeel(&laf);
    for (int i = 1; i <= 4; ++i) menu.addItem(i, "Item " + juce::String(i));
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({200, 200, 1, 1}));
    juce::Component* window = nullptr;
    test::pumpUntil([&] { return (window = newDesktopComponent(before)) != nullptr; });
    ASSERT_NE(window, nullptr);
    // Without a compositor the menu window cannot be see-through; its
    // corners then take the main window's colour, never white.
    const auto expected = juce::Desktop::canUseSemiTransparentWindows()
                              ? juce::Colours::transparentBlack
                              : themeColour(ThemeColour::windowBackground);
    // It is painted into a transparent image, so any corner the menu leaves undrawn stays
    // transparent black.
    const auto image = test::draw(window->getWidth(), window->getHeight(),
                                  [&](juce::Graphics& g) { window->paintEntireComponent(g, false); });
    EXPECT_EQ(image.getPixelAt(0, 0), expected);
    EXPECT_EQ(image.getPixelAt(window->getWidth() - 1, window->getHeight() - 1), expected);
    EXPECT_EQ(image.getPixelAt(window->getWidth() / 2, 2), themeColour(ThemeColour::popupBackground));

    juce::PopupMenu::dismissAllActiveMenus();
    // Waits for the menu window to close, so that later desktop snapshots do not contain it.
    test::pumpUntil([&] { return newDesktopComponent(before) == nullptr; }, 1000);
}

// A read-only editor that holds focus still draws its outline in the plain outline colour (red),
// not the focused one (green), and only 1 px wide.
TEST(LookAndFeel, ReadOnlyEditorGetsTheThinOutline) {
    V6LookAndFeel laf;
    juce::TextEditor editor;
    editor.setLookAndFeel(&laf);
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::red);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::green);
    editor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::black);
    editor.setSize(100, 30);
    // The editor is put in a window so that it is showing and grabKeyboardFocus can give it focus.
    // The focus is then awaited for up to 1 s.
    editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    editor.setVisible(true);
    editor.setReadOnly(true);
    editor.grabKeyboardFocus();
    test::pumpUntil([&] { return editor.hasKeyboardFocus(true); }, 1000);

    const auto image = test::draw(100, 30, [&](juce::Graphics& g) { laf.drawTextEditorOutline(g, 100, 30, editor); });
    EXPECT_EQ(image.getPixelAt(50, 0), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(50, 1).getAlpha(), 0);  // 1 px, not 2
    editor.removeFromDesktop();
    editor.setLookAndFeel(nullptr);
}

// A label with an outline colour is drawn as a box: the outline on its top row and the background
// colour inside. Disabled, it is faded.
TEST(LookAndFeel, LabelWithOutlineIsABoxAndDisabledIsFaded) {
    V6LookAndFeel laf;
    juce::Component parent;
    juce::Label label;
    parent.addAndMakeVisible(label);
    parent.setSize(100, 24);
    label.setBounds(0, 0, 100, 24);
    label.setLookAndFeel(&laf);
    label.setColour(juce::Label::outlineColourId, juce::Colours::red);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::blue);
    auto image = test::draw(100, 24, [&](juce::Graphics& g) { laf.drawLabel(g, label); });
    EXPECT_EQ(image.getPixelAt(50, 0), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(50, 12), juce::Colours::blue);

    // The label's enabled state follows its parent, so disabling the parent is enough to fade it.
    // 255 x 0.35 is 89.25, which is where the 89 comes from.
    parent.setEnabled(false);
    image = test::draw(100, 24, [&](juce::Graphics& g) { laf.drawLabel(g, label); });
    EXPECT_NEAR(image.getPixelAt(50, 12).getAlpha(), 89, 2);  // 0.35 of full
    label.setLookAndFeel(nullptr);
}

}  // namespace
}  // namespace vt6::ui::widgets
