// SAVE AS through the system's file dialog (a stand-in zenity on the search
// path answers, as the real one prints it), driven with keys from the
// display server and a window manager, as a user meets it. A program of its
// own: the framework looks for a system dialog once, and the other key
// tests show its own chooser.

#include "app/real_keys.hpp"

#include <filesystem>
#include <fstream>

#include "app/file_choosers.hpp"
#include "support/temp_dir.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::maker {
namespace {

using namespace realkeys;

juce::File fileAt(const std::string& path) { return juce::File(juce::String::fromUTF8(path.c_str())); }

// Answers with the path in $ZEM_PICKED, as zenity prints a file picked.
constexpr const char* kStandIn = R"sh(#!/bin/sh
cat "$ZEM_PICKED"
printf '\n'
)sh";

struct ScopedEnv {
    const char* name;
    std::string before;
    bool had;
    ScopedEnv(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
        if (had) before = std::getenv(n);
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had)
            setenv(name, before.c_str(), 1);
        else
            unsetenv(name);
    }
};

struct SystemDialogKeysTest : RealKeysTest {
    test::TempDir dir;
    const std::string bin = dir.path("bin"), home = dir.path("home"), picked = dir.path("picked");
    std::unique_ptr<ScopedEnv> path, ownHome, pickedEnv, session;
    std::vector<juce::String> boxes;             // every other box, answered with Cancel
    std::vector<juce::String> replaceQuestions;  // shown as the program shows them

    void SetUp() override {
        RealKeysTest::SetUp();
        for (const auto& folder : {bin, home}) ASSERT_TRUE(std::filesystem::create_directory(folder));
        std::ofstream(bin + "/zenity") << kStandIn;
        std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
        path = std::make_unique<ScopedEnv>("PATH", bin + ":" + std::getenv("PATH"));
        ownHome = std::make_unique<ScopedEnv>("HOME", home);
        pickedEnv = std::make_unique<ScopedEnv>("ZEM_PICKED", picked);
        session = std::make_unique<ScopedEnv>("KDE_FULL_SESSION", "false");
        ASSERT_TRUE(juce::FileChooser::isPlatformDialogAvailable());
        setFileChooserPresenter({});
        ui::widgets::setMessageBoxPathsPresenter([this](const juce::MessageBoxOptions& o, const juce::StringArray& paths,
                                                        std::function<void(int)> done) {
            if (o.getTitle() == "Replace zem") {
                replaceQuestions.push_back(o.getMessage());
                ui::widgets::showReplaceQuestionBox(o, paths, std::move(done));
                return;
            }
            boxes.push_back(o.getTitle() + ": " + o.getMessage());
            if (done) done(0);
        });
    }
    void TearDown() override {
        ui::widgets::setMessageBoxPresenter({});
        RealKeysTest::TearDown();
    }
};

// The question over the main window.
juce::Component* shownQuestion() {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)); box != nullptr && box->isShowing())
            return box;
    return nullptr;
}

// The dialog answers with a zem that is there: "already exists. Replace it?"
// is up over the main window when it is minimised and brought back. The
// question comes back on top with the keyboard, and keys typed into the main
// window meanwhile do nothing there; Escape then keeps the zem. The question
// went with the window's minimising, its window left behind.
TEST_F(SystemDialogKeysTest, TheQuestionAfterTheDialogComesBackOnTopWithTheWindowMinimisedAndBroughtBack) {
    const std::string lib = dir.path("lib.zem"), other = dir.path("other.zem");
    {
        Fresh made(Fresh::withSample);
        made.main.write(fileAt(other), {});
        ASSERT_TRUE(test::pumpUntil([&] { return !made.main.isBusy() && fileAt(other).existsAsFile(); }, 20000));
    }
    const auto before = test::TempDir::contents(other);
    std::ofstream(picked) << other;
    Fresh f(Fresh::withSample);
    f.main.write(fileAt(lib), {});
    ASSERT_TRUE(test::pumpUntil([&] { return !f.main.isBusy() && f.access.current() == fileAt(lib); }, 20000));
    ASSERT_TRUE(f.ready(display));
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    XTestFakeKeyEvent(display, ctrl, True, 0);
    strike(display, XK_s, XK_Shift_L);
    XTestFakeKeyEvent(display, ctrl, False, 0);
    XSync(display, False);
    ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() != nullptr; }, 20000)) << focusedName();
    const juce::Component::SafePointer<juce::Component> question(shownQuestion());
    ASSERT_TRUE(waitForKeys(display, *question)) << focusedName();
    const juce::Component::SafePointer<juce::Component> main(&f.window);

    minimisedAndBroughtBack(display, f.window, question, main);
    if (HasFatalFailure()) return;

    // The main window given the keys, as a click on it does.
    XSetInputFocus(display, xWindowOf(f.window), RevertToParent, CurrentTime);
    XSync(display, False);
    type(display, "zz");
    strike(display, XK_s, XK_Control_L);
    ASSERT_TRUE(keysRead(display)) << "the program never read the keys";
    ASSERT_NE(question.getComponent(), nullptr) << "the keys answered the question";
    EXPECT_TRUE(waitForKeys(display, *question)) << "the keyboard stays on " << focusedName();
    pressAndLetGo(display, XK_Escape);
    EXPECT_TRUE(test::pumpUntil([&] { return question == nullptr; }, 20000));
    test::pumpUntil([&] { return !f.main.isBusy(); }, 20000);
    EXPECT_TRUE(test::TempDir::contents(other) == before) << "replaced";
    EXPECT_EQ(f.access.current(), fileAt(lib));
    ASSERT_EQ(replaceQuestions.size(), 1u);
    EXPECT_TRUE(replaceQuestions[0].startsWith(juce::String(other) + " already exists.")) << replaceQuestions[0];
    EXPECT_EQ(boxes, std::vector<juce::String>{});
}

}  // namespace
}  // namespace vt6::maker
