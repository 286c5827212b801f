// IMPORT SAMPLES and IMPORT FOLDER with the system's file dialog: a stand-in
// zenity or kdialog on the search path answers, as the real one prints them,
// with the paths the test picked. Each file picked is imported whole,
// whatever its name holds, and no file of the home or working folder comes
// in its place. The program's own chooser is tested in other programs, whose
// search path has no stand-in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/audio_fixtures.hpp"
#include "app/fake_audio.hpp"
#include "app/file_choosers.hpp"
#include "app/main_component.hpp"
#include "app/main_component_access.hpp"
#include "support/temp_dir.hpp"
#include "widgets/gui_support.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::maker {
namespace {

juce::File fileAt(const std::string& path) { return juce::File(juce::String::fromUTF8(path.c_str())); }

// A button under root by its text, shown or not (the window is not on screen).
juce::Button* findButton(juce::Component& root, const juce::String& text) {
    for (auto* child : root.getChildren()) {
        if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == text) return b;
        if (auto* found = findButton(*child, text)) return found;
    }
    return nullptr;
}

// Answers with the NUL-separated paths in $ZEM_PICKED, joined as the real
// program joins them: kdialog a line each, zenity with the separator it was
// given ("|" when none).
constexpr const char* kStandIn = R"sh(#!/bin/bash
sep='|'
for a in "$@"; do
  case "$a" in --separator=*) sep="${a#--separator=}";; esac
done
[ "$(basename "$0")" = kdialog ] && sep=$'\n'
first=1
while IFS= read -r -d '' p; do
  [ $first = 1 ] || printf '%s' "$sep"
  printf '%s' "$p"
  first=0
done < "$ZEM_PICKED"
printf '\n'
)sh";

struct Env {
    const char* name;
    std::string before;
    bool had;
    Env(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
        if (had) before = std::getenv(n);
        setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (had)
            setenv(name, before.c_str(), 1);
        else
            unsetenv(name);
    }
};

struct SystemDialogTest : ::testing::Test {
    test::TempDir dir;
    const std::string bin = dir.path("bin"), kit = dir.path("kit"), home = dir.path("home"), work = dir.path("work");
    const std::string pickedList = dir.path("picked");
    std::unique_ptr<Env> path, ownHome, picked;
    const juce::File workingBefore = juce::File::getCurrentWorkingDirectory();
    std::vector<juce::String> boxes;
    test::ScopedFakeAudio fake;  // no sound device is opened

    void SetUp() override {
        for (const auto& folder : {bin, kit, home, work}) ASSERT_TRUE(std::filesystem::create_directory(folder));
        for (const char* program : {"zenity", "kdialog"}) {
            const std::string script = bin + "/" + program;
            std::ofstream(script) << kStandIn;
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        path = std::make_unique<Env>("PATH", bin + ":" + std::getenv("PATH"));
        ownHome = std::make_unique<Env>("HOME", home);
        picked = std::make_unique<Env>("ZEM_PICKED", pickedList);
        fileAt(work).setAsCurrentWorkingDirectory();
        ASSERT_TRUE(juce::FileChooser::isPlatformDialogAvailable());
        setFileChooserPresenter({});
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            boxes.push_back(o.getTitle() + ": " + o.getMessage());
            if (done) done(0);
        });
    }
    void TearDown() override {
        ui::widgets::setMessageBoxPresenter({});
        workingBefore.setAsCurrentWorkingDirectory();
    }
    void pick(const std::vector<std::string>& paths) {
        std::ofstream out(pickedList, std::ios::binary | std::ios::trunc);
        for (const auto& p : paths) out << p << '\0';
    }
    void hit(const std::string& path) { ASSERT_TRUE(test::writeAudioFile(fileAt(path), test::hitAudio(4410), 44100.0)); }
};

TEST_F(SystemDialogTest, EveryFilePickedIsImportedWhole) {
    // Where a split answer would lead: the home folder (where the
    // framework's runner started zenity) and the working folder.
    for (const auto& decoy : {home + "/42.wav", home + "/b.wav", home + "/bell.wav", work + "/break.wav"}) hit(decoy);
    for (const auto& real : {kit + "/snare 10:42.wav", kit + "/a:b.wav", kit + "/b.wav", kit + "/ride|bell.wav",
                             kit + "/line\nbreak.wav"})
        hit(real);
    // Files named as the start of a picked name, up to "|" or the line end.
    for (const auto& start : {kit + "/ride", kit + "/line"}) ASSERT_TRUE(fileAt(start).replaceWithText("not audio"));
    ASSERT_TRUE(std::filesystem::create_directory(kit + "/toms"));
    hit(kit + "/toms/lo:tom.wav");
    struct Case {
        const char* what;
        bool kde;  // a KDE session: kdialog
        bool folder;
        std::vector<std::string> picked;
        std::vector<std::string> names;  // the samples, in the order imported
        std::set<std::string> imported;
    };
    const Case cases[] = {
        {"zenity: one file with \":\"", false, false, {kit + "/snare 10:42.wav"}, {"snare 10:42"},
         {kit + "/snare 10:42.wav"}},
        {"zenity: \":\" beside a file named as its end, and \"|\"", false, false,
         {kit + "/a:b.wav", kit + "/b.wav", kit + "/ride|bell.wav"}, {"a:b", "b", "ride|bell"},
         {kit + "/a:b.wav", kit + "/b.wav", kit + "/ride|bell.wav"}},
        {"kdialog: a line end in a name, beside a file named as its start", true, false,
         {kit + "/line\nbreak.wav", kit + "/a:b.wav"}, {"a:b", "line\nbreak"},
         {kit + "/line\nbreak.wav", kit + "/a:b.wav"}},
        {"zenity: a folder", false, true, {kit + "/toms"}, {"lo:tom"}, {kit + "/toms/lo:tom.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env session("KDE_FULL_SESSION", c.kde ? "true" : "false");
        pick(c.picked);
        boxes.clear();
        MainComponent main;
        MainComponentTestAccess access(main);
        main.settings().trimSilence = false;
        access.mountNew();
        auto* importSamples = findButton(*main.overlay(), "IMPORT SAMPLES");
        ASSERT_NE(importSamples, nullptr);
        (c.folder ? static_cast<juce::Button&>(access.importFolder()) : *importSamples).triggerClick();
        const bool done = test::pumpUntil([&] { return !main.isBusy() && access.status().contains("imported"); }, 20000);
        EXPECT_TRUE(done) << access.status();
        std::set<std::string> imported;
        // The key is the path, then "|layer|articulation".
        for (const auto& [key, uid] : access.importedKeys())
            imported.insert(key.substr(0, key.rfind('|', key.rfind('|') - 1)));
        EXPECT_EQ(imported, c.imported);
        std::vector<std::string> names;
        for (const auto& sample : main.overlay()->document().samples) names.push_back(sample.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(access.status(), juce::String(c.names.size()) + (c.names.size() == 1 ? " sample" : " samples") +
                                       " imported");
        EXPECT_EQ(boxes, std::vector<juce::String>{});
        // The dialog leaves the program's working folder where it was.
        if (!c.folder) {
            EXPECT_EQ(juce::File::getCurrentWorkingDirectory().getFullPathName(), juce::String(work));
        }
    }
}

// The answer taken apart: zenity's "//" is only ever between two full paths;
// kdialog's lines are joined again where that names a file that is there,
// and a line that is no full path goes on the one before it.
TEST_F(SystemDialogTest, AnAnswerIsTakenApartIntoWholePaths) {
    ASSERT_TRUE(fileAt(kit + "/a\n/b.wav").getParentDirectory().createDirectory());
    hit(kit + "/a\n/b.wav");
    struct Case {
        std::string answer, separator;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {kit + "/x:y.wav/" + kit + "/b|c.wav\n", "/", {kit + "/x:y.wav", kit + "/b|c.wav"}},
        {"/a.wav//b.wav\n", "/", {"/a.wav", "/b.wav"}},
        {kit + "/trailing \n", "/", {kit + "/trailing "}},
        {kit + "/a\n/b.wav\n" + kit + "/gone\nname.wav\n", "\n", {kit + "/a\n/b.wav", kit + "/gone\nname.wav"}},
        {"\n", "/", {}},
        {"", "\n", {}},
        // Two files gone meanwhile stay two.
        {kit + "/gone 1.wav\n" + kit + "/gone 2.wav\n", "\n", {kit + "/gone 1.wav", kit + "/gone 2.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::vector<std::string> files;
        for (const auto& f : filesFromDialogAnswer(c.answer, c.separator)) files.push_back(f.getFullPathName().toStdString());
        EXPECT_EQ(files, c.files);
    }
}

}  // namespace
}  // namespace vt6::maker
