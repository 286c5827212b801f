// The road through the real main component: a killed save's whole
// temporary, opened in a window that was already running and saved there,
// stays while the window saves it and while other instances start.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/fake_audio.hpp"
#include "app/main_component.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "platform/leftovers.hpp"
#include "support/temp_dir.hpp"
#include "widgets/gui_support.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::maker {
namespace {

// A killed instance's traces: its id names no process any more; TMPDIR points
// at a folder of the test's own while this lives, and its lock can name the
// folder it saved into.
struct GoneOwner {
    test::TempDir files;
    test::TempDir temporary;
    std::string previousTmp;
    std::string tag;
    pid_t pid = -1;

    GoneOwner() {
        if (const char* tmp = std::getenv("TMPDIR")) previousTmp = tmp;
        setenv("TMPDIR", temporary.root().c_str(), 1);
        pid = fork();
        if (pid == 0) _exit(0);
        if (pid > 0) waitpid(pid, nullptr, 0);
        char id[9];
        std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(pid));
        tag = id;
    }
    ~GoneOwner() {
        if (previousTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", previousTmp.c_str(), 1);
    }
    std::string lock() const { return temporary.path("zem-rivir-" + tag + ".lock"); }
    void leaveLock() const { std::ofstream(lock()) << std::filesystem::canonical(files.root()).string() << "\n"; }
    // Its save's temporary: the only copy of that save's edits.
    std::string saveTemporary() const { return files.path("lib_temp" + tag + "89abcdef.zem"); }
};

// A window (the real main component, fake audio) with `path` opened; its
// message boxes are kept, and answered with their first button.
struct Window {
    test::ScopedFakeAudio fake;
    std::vector<juce::String> boxes;
    std::unique_ptr<MainComponent> main;

    explicit Window(const std::string& path) {
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            boxes.push_back(o.getTitle() + ": " + o.getMessage());
            if (done) done(0);
        });
        main = std::make_unique<MainComponent>();
        main->openFile(juce::File(juce::String::fromUTF8(path.c_str())));
        test::pumpUntil([&] { return !main->isBusy(); }, 20000);
    }
    ~Window() { close(); }
    bool opened() const { return main != nullptr && !main->isBusy() && main->overlay() != nullptr; }
    // Saves to `target`; whether the save ended in time.
    bool save(const std::string& target) {
        main->write(juce::File(juce::String::fromUTF8(target.c_str())), {});
        return test::pumpUntil([&] { return !main->isBusy(); }, 20000);
    }
    void close() {
        if (main == nullptr) return;
        main.reset();
        test::pumpFor(20);
        ui::widgets::setMessageBoxPresenter({});
    }
};

TEST(OpenFileSweep, AKilledSavesTemporaryOpenedAndSavedInAWindowStays) {
    GoneOwner owner;
    ASSERT_GT(owner.pid, 0);
    const std::string lock = owner.lock();
    const std::string path = test::writeKit(owner.saveTemporary());

    Window window(path);
    ASSERT_TRUE(window.opened());
    // Another instance starts: the gone owner's lock goes, the file the
    // window has open stays.
    owner.leaveLock();
    platform::sweepLeftoversAtStart();
    EXPECT_TRUE(std::filesystem::exists(path)) << "removed by another instance's start";
    EXPECT_FALSE(std::filesystem::exists(lock));
    for (const char* band : {"Softer", "Soft again"}) {
        SCOPED_TRACE(band);
        ASSERT_TRUE(window.main->overlay()->document().renameBand(0, band));
        owner.leaveLock();
        ASSERT_TRUE(window.save(path));
        EXPECT_TRUE(window.boxes.empty()) << window.boxes.front();
        EXPECT_TRUE(std::filesystem::exists(path)) << "removed by the sweep after its own save";
        // The save put a new file there, which the window has open too.
        platform::sweepLeftoversAtStart();
        EXPECT_TRUE(std::filesystem::exists(path)) << "removed by another instance's start after the save";
    }
}

// A file of a gone owner's shape that a window opened and saved, or saved
// under that name, stays after the window has closed and the program starts
// again, while the owner's lock named its folder.
TEST(OpenFileSweep, AFileAWindowOpenedOrSavedStaysAfterARestart) {
    for (const bool saveAs : {false, true}) {
        SCOPED_TRACE(saveAs ? "saved as a temporary's name" : "a killed save's temporary opened and saved");
        GoneOwner owner;
        ASSERT_GT(owner.pid, 0);
        owner.leaveLock();
        const std::string kept = owner.saveTemporary();
        const std::string opened = test::writeKit(saveAs ? owner.files.path("lib.zem") : kept);

        Window window(opened);
        ASSERT_TRUE(window.opened());
        ASSERT_TRUE(window.main->overlay()->document().renameBand(0, "Kept"));
        ASSERT_TRUE(window.save(kept));
        EXPECT_TRUE(window.boxes.empty()) << window.boxes.front();
        window.close();
        platform::sweepLeftoversAtStart();  // the program starts again
        EXPECT_TRUE(std::filesystem::exists(kept)) << "removed by a later start";
    }
}

} // namespace
} // namespace vt6::maker
