// A click that closes a view, made with the display server's own mouse
// (XTest) in the real window under a window manager: the second press of a
// double-click lands where the first did, on what the closed view covered,
// and must do nothing there.

#include <fstream>
#include <iterator>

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

// A showing component of type T under `root`, the first in child order.
template <class T>
T* findShowing(juce::Component& root) {
    for (auto* child : root.getChildren()) {
        if (auto* found = dynamic_cast<T*>(child); found != nullptr && found->isShowing()) return found;
        if (auto* found = findShowing<T>(*child)) return found;
    }
    return nullptr;
}

// The pointer moved to `screen`, then the left button pressed and let go
// `clicks` times, as a hand does it: the program sees each click before the
// next one comes.
void clickAt(Display* display, juce::Point<int> screen, int clicks) {
    XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
    XSync(display, False);
    test::pumpFor(60);
    for (int i = 0; i < clicks; ++i) {
        if (i > 0) test::pumpFor(110);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        test::pumpFor(30);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
}

using ClosingClickTest = RealKeysTest;

// Opened zem, a group renamed, a chip double-clicked into the sample editor,
// then its DONE or its close icon double-clicked: the first click closes the
// editor, and the second lands on the zem editor's header beneath, on SAVE
// under DONE. Nothing is saved and nothing else happens.
TEST_F(ClosingClickTest, TheSecondClickOfADoubleClickThatClosesTheSampleEditorDoesNothing) {
    test::TempDir dir;
    struct Case {
        const char* what;
        const char* button;  // the sample editor's control, by its name
    };
    const Case cases[] = {
        {"DONE", "DONE"},
        {"close icon", "Close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path(std::string("kit_") + c.what + ".zem");
        {
            test::SampleFileBuilder builder;
            const auto model = test::kitModel(builder, 6, 3, "ct");
            ASSERT_TRUE(fmt::writeZem6File(path, model, builder.payloads()).ok());
        }
        const std::string before = bytesOf(path);

        Fresh f(Fresh::none);
        ASSERT_TRUE(f.ready(display));
        f.main.openFile(juce::File(juce::String::fromUTF8(path.c_str())));
        ASSERT_TRUE(test::pumpUntil([&] { return f.access.current().getFullPathName().toStdString() == path; }, 10000));
        auto& o = f.overlay();
        ASSERT_TRUE(o.document().renameBand(0, "Renamed"));
        o.refreshAfterCommand();
        // Nothing else pending in the window: the hit analysis of the file ran.
        test::pumpFor(400);

        auto* chip = findShowing<ui::zemedit::ZemChip>(o);
        ASSERT_NE(chip, nullptr);
        clickAt(display, chip->getScreenBounds().getCentre().withX(chip->getScreenX() + 12), 2);
        ASSERT_TRUE(test::pumpUntil([&] { return findShowing<ui::zemedit::SampleEditor>(o) != nullptr; }, 10000))
            << "the chip's double-click opened no sample editor";
        auto* editor = findShowing<ui::zemedit::SampleEditor>(o);
        test::pumpFor(600);  // past the chip's double-click

        juce::Component* closer = nullptr;
        for (auto* b : editor->getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(b);
                button != nullptr && (button->getButtonText() == c.button || button->getTooltip() == c.button))
                closer = button;
        ASSERT_NE(closer, nullptr);
        const auto spot = closer->getScreenBounds().getCentre();
        auto* save = buttonNamed(o, "SAVE");
        ASSERT_NE(save, nullptr);
        if (std::string(c.what) == "DONE") {
            ASSERT_TRUE(save->getScreenBounds().contains(spot)) << "SAVE is not beneath DONE";
        }
        const auto status = f.access.status();

        clickAt(display, spot, 2);
        ASSERT_TRUE(test::pumpUntil([&] { return findShowing<ui::zemedit::SampleEditor>(o) == nullptr; }, 5000));
        EXPECT_FALSE(test::pumpUntil([&] { return f.access.status().contains("Saved"); }, 2000))
            << f.access.status();
        EXPECT_EQ(f.access.status(), status);
        EXPECT_TRUE(bytesOf(path) == before) << "the file was written";
        EXPECT_TRUE(f.main.overlay() != nullptr && f.main.overlay() == &o) << "the editor was replaced or closed";
        EXPECT_EQ(o.document().bands.at(0).name, "Renamed");
        EXPECT_TRUE(juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
            << "a box or dialog came up";
        // A later click there is the user's own again.
        test::pumpFor(500);
        EXPECT_TRUE(save->isEnabled());
    }
}

}  // namespace
}  // namespace vt6::maker
