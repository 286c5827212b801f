// OPEN, SAVE AS, IMPORT SAMPLES and IMPORT FOLDER with the system's file
// dialog: a stand-in zenity or kdialog on the search path answers, as the
// real one prints them, with the paths the test picked. Each file picked is
// opened, written or imported whole, whatever its name holds, and no file of
// the home or working folder comes in its place. The program's own chooser
// is tested in other programs, whose search path has no stand-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/audio_fixtures.hpp"
#include "app/fake_audio.hpp"
#include "app/file_choosers.hpp"
#include "app/main_component.hpp"
#include "app/main_component_access.hpp"
#include "app/system_dialog.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "editor/ui/user_messages.hpp"
#include "format/reader.hpp"
#include "support/other_change.hpp"
#include "support/scoped_user.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fuse.hpp"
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
// given ("|" when none). With no path picked it answers nothing and ends as
// Cancel does, with 1; otherwise it ends with $ZEM_EXIT, 0 when unset, or
// sends itself $ZEM_SIGNAL once it has answered. Its name and arguments go
// to $ZEM_PICKED.args. As wrapper scripts do, it can leave a child holding
// its output open for $ZEM_LINGER seconds, and stay up itself (in a child
// of its own) for $ZEM_HOLD seconds before it answers; the numbers of these
// children go to $ZEM_PICKED.children. With $ZEM_ASKING set it asks a
// question of its own first, as kdialog's save dialog does before it
// answers with a file that is there: it makes $ZEM_PICKED.asking and waits
// until $ZEM_PICKED.answered is there.
constexpr const char* kStandIn = R"sh(#!/bin/bash
printf '%s\0' "$(basename "$0")" "$@" > "$ZEM_PICKED.args"
if [ -n "$ZEM_ASKING" ]; then
  : > "$ZEM_PICKED.asking"
  while [ ! -e "$ZEM_PICKED.answered" ]; do sleep 0.02; done
fi
if [ -n "$ZEM_LINGER" ]; then sleep "$ZEM_LINGER" & echo $! >> "$ZEM_PICKED.children"; fi
if [ -n "$ZEM_HOLD" ]; then sleep "$ZEM_HOLD" & echo $! >> "$ZEM_PICKED.children"; wait $!; fi
[ -s "$ZEM_PICKED" ] || exit 1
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
if [ -n "$ZEM_SIGNAL" ]; then kill -"$ZEM_SIGNAL" $$; fi
exit "${ZEM_EXIT:-0}"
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
    int boxAnswer = 0;           // the button every box is answered with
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
            if (done) done(boxAnswer);
        });
    }
    void TearDown() override {
        endStandInChildren();
        ui::widgets::setMessageBoxPresenter({});
        workingBefore.setAsCurrentWorkingDirectory();
    }
    void pick(const std::vector<std::string>& paths) {
        std::ofstream out(pickedList, std::ios::binary | std::ios::trunc);
        for (const auto& p : paths) out << p << '\0';
    }
    // The children stand-ins left holding their output, ended.
    void endStandInChildren() {
        {
            std::ifstream children(pickedList + ".children");
            for (pid_t child; children >> child;) ::kill(child, SIGKILL);
        }
        std::filesystem::remove(pickedList + ".children");
    }
    // The numbers of the children stand-ins ran, in the order they started.
    std::vector<pid_t> standInChildrenListed() const {
        std::ifstream children(pickedList + ".children");
        std::vector<pid_t> pids;
        for (pid_t child; children >> child;) pids.push_back(child);
        return pids;
    }
    size_t standInChildren() const {
        std::ifstream children(pickedList + ".children");
        size_t count = 0;
        for (pid_t child; children >> child;) count += ::kill(child, 0) == 0 ? 1 : 0;
        return count;
    }
    void hit(const std::string& path) { ASSERT_TRUE(test::writeAudioFile(fileAt(path), test::hitAudio(4410), 44100.0)); }
    void saveAsWhileKdialogAsks(const test::FolderOfKind& folder, bool onTheServer,
                                const std::vector<test::OtherChange>& changes);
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


// What the stand-in dialog was started with, its name first.
std::vector<std::string> dialogArgs(const std::string& pickedList) {
    std::ifstream in(pickedList + ".args", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

bool has(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

std::string workingFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

enum class Dialog { open, saveAs, folder, samples };

// OPEN, SAVE AS, IMPORT FOLDER and IMPORT SAMPLES through zenity and
// kdialog: the file or folder picked is the one acted on, whatever white
// space, "~" or line end its name holds, beside the file its trimmed or
// looked-up name would be; and the working folder stays where it was. The
// framework's runner trimmed "kit.zem " to "kit.zem" and made the start's
// folder the working folder.
TEST_F(SystemDialogTest, EveryDialogActsOnTheFilePickedWhole) {
    const std::string kits = dir.path("kits");
    ASSERT_TRUE(std::filesystem::create_directory(kits));
    const std::string base = test::writeKit(kits + "/base.zem", 3, 2);
    for (const auto& name : {"kit.zem", "kit.zem ", " kit.zem", "~kit.zem", "kit.zem\n"})
        test::writeKit(kits + "/" + name, 3, 2);
    // The working folder's look-alikes, for a name read from there.
    for (const auto& name : {"~kit.zem", "~new.zem"}) ASSERT_TRUE(fileAt(work + "/" + name).replaceWithText("old"));
    for (const auto& folder : {kit + "/hits", kit + "/hits ", kit + "/ hits", kit + "/~hits", kit + "/hits\n", work + "/~hits"}) {
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        hit(folder + "/a.wav");
    }
    for (const auto& path : {kit + "/a.wav", kit + "/ a.wav", kit + "/~a.wav", work + "/~a.wav"}) hit(path);

    struct Case {
        const char* what;
        Dialog dialog;
        std::vector<std::string> picked;
        std::set<std::string> actedOn;  // opened, written or imported
    };
    const Case cases[] = {
        {"OPEN: a trailing space", Dialog::open, {kits + "/kit.zem "}, {kits + "/kit.zem "}},
        {"OPEN: a leading space", Dialog::open, {kits + "/ kit.zem"}, {kits + "/ kit.zem"}},
        {"OPEN: a leading ~", Dialog::open, {kits + "/~kit.zem"}, {kits + "/~kit.zem"}},
        {"OPEN: a line end closing the name", Dialog::open, {kits + "/kit.zem\n"}, {kits + "/kit.zem\n"}},
        {"SAVE AS: a trailing space", Dialog::saveAs, {kits + "/new "}, {kits + "/new .zem"}},
        {"SAVE AS: a leading space", Dialog::saveAs, {kits + "/ new"}, {kits + "/ new.zem"}},
        {"SAVE AS: a leading ~", Dialog::saveAs, {kits + "/~new"}, {kits + "/~new.zem"}},
        {"SAVE AS: a line end closing the name", Dialog::saveAs, {kits + "/new\n"}, {kits + "/new\n.zem"}},
        {"IMPORT FOLDER: a trailing space", Dialog::folder, {kit + "/hits "}, {kit + "/hits /a.wav"}},
        {"IMPORT FOLDER: a leading space", Dialog::folder, {kit + "/ hits"}, {kit + "/ hits/a.wav"}},
        {"IMPORT FOLDER: a leading ~", Dialog::folder, {kit + "/~hits"}, {kit + "/~hits/a.wav"}},
        {"IMPORT FOLDER: a line end closing the name", Dialog::folder, {kit + "/hits\n"}, {kit + "/hits\n/a.wav"}},
        {"IMPORT SAMPLES: a trailing space in a folder's name", Dialog::samples,
         {kit + "/hits /a.wav", kit + "/hits/a.wav"}, {kit + "/hits /a.wav", kit + "/hits/a.wav"}},
        {"IMPORT SAMPLES: a leading space", Dialog::samples, {kit + "/ a.wav", kit + "/a.wav"},
         {kit + "/ a.wav", kit + "/a.wav"}},
        {"IMPORT SAMPLES: a leading ~", Dialog::samples, {kit + "/~a.wav"}, {kit + "/~a.wav"}},
        {"IMPORT SAMPLES: a line end closing a folder's name", Dialog::samples, {kit + "/hits\n/a.wav"},
         {kit + "/hits\n/a.wav"}},
    };
    const std::map<Dialog, std::pair<const char*, const char*>> modes = {
        {Dialog::open, {"--file-selection", "--getopenfilename"}},
        {Dialog::saveAs, {"--save", "--getsavefilename"}},
        {Dialog::folder, {"--directory", "--getexistingdirectory"}},
        {Dialog::samples, {"--multiple", "--multiple"}},
    };
    for (const bool kde : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kde ? "kdialog, " : "zenity, ") + c.what);
            ASSERT_TRUE(fileAt(work).setAsCurrentWorkingDirectory());
            Env session("KDE_FULL_SESSION", kde ? "true" : "false");
            pick(c.picked);
            std::filesystem::remove(pickedList + ".args");
            boxes.clear();
            MainComponent main;
            MainComponentTestAccess access(main);
            main.settings().trimSilence = false;
            std::set<std::string> actedOn;
            switch (c.dialog) {
                case Dialog::open:
                    access.button("OPEN ZEM").onClick();
                    EXPECT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() != juce::File(); }, 20000));
                    actedOn.insert(access.current().getFullPathName().toStdString());
                    break;
                case Dialog::saveAs: {
                    main.openFile(fileAt(base));
                    ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(base); }, 20000));
                    main.save(true, {});
                    EXPECT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() != fileAt(base); }, 20000));
                    actedOn.insert(access.current().getFullPathName().toStdString());
                    for (const auto& written : c.actedOn) {
                        EXPECT_TRUE(fmt::openZem6File(written, fmt::ReadPolicy{}).ok());
                        std::filesystem::remove(written);
                    }
                    break;
                }
                case Dialog::folder:
                case Dialog::samples: {
                    access.mountNew();
                    auto* importSamples = findButton(*main.overlay(), "IMPORT SAMPLES");
                    ASSERT_NE(importSamples, nullptr);
                    (c.dialog == Dialog::folder ? static_cast<juce::Button&>(access.importFolder()) : *importSamples)
                        .triggerClick();
                    EXPECT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.status().contains("imported"); },
                                                20000))
                        << access.status();
                    for (const auto& [key, uid] : access.importedKeys())
                        actedOn.insert(key.substr(0, key.rfind('|', key.rfind('|') - 1)));
                    break;
                }
            }
            EXPECT_EQ(actedOn, c.actedOn);
            EXPECT_EQ(boxes, std::vector<juce::String>{});
            const auto args = dialogArgs(pickedList);
            ASSERT_FALSE(args.empty());
            EXPECT_EQ(args[0], kde ? "kdialog" : "zenity");
            EXPECT_TRUE(has(args, kde ? modes.at(c.dialog).second : modes.at(c.dialog).first));
            EXPECT_EQ(has(args, "--multiple"), c.dialog == Dialog::samples);
            EXPECT_EQ(workingFolder(), work);
        }
    // The look-alikes are as they were.
    for (const auto& name : {"~kit.zem", "~new.zem"})
        EXPECT_EQ(fileAt(work + "/" + name).loadFileAsString(), "old") << name;
}

// SAVE AS onto a file that is there asks one question before replacing it,
// whichever dialog was shown: zenity is not asked to confirm, so the program
// asks, naming the file the save replaces (with its ".zem") by its full
// path, as the program's own chooser does: "~kit.zem" picked in one folder
// is not the working folder's "~kit.zem"; kdialog's save dialog asks itself
// and cannot be told not to, so the program asks nothing more. Cancel writes
// nothing.
TEST_F(SystemDialogTest, ASaveAsOntoAFileThereAsksOneQuestion) {
    const std::string kits = dir.path("kits");
    ASSERT_TRUE(std::filesystem::create_directory(kits));
    const std::string base = test::writeKit(kits + "/base.zem", 3, 2);
    struct Case {
        const char* what;
        bool kde;
        std::string picked;
        int answer;  // to the program's question: 1 Replace, 0 Cancel
        std::vector<juce::String> asked;
        std::string written;  // empty: nothing
    };
    const std::string old = kits + "/old.zem", spaced = kits + "/old.zem ", bare = kits + "/old";
    const auto asked = [](const std::string& path) {
        return "Replace zem: " + juce::String::fromUTF8(path.c_str()) + " already exists. Replace it?";
    };
    const juce::String askedOld = asked(old), askedKit = asked(kits + "/kit.zem"), askedTilde = asked(kits + "/~kit.zem");
    const std::vector<std::string> there = {old,           spaced,           kits + "/kit", kits + "/kit.zem", kits + "/~kit",
                                            kits + "/~kit.zem", work + "/~kit.zem"};
    const Case cases[] = {
        {"zenity, Replace", false, old, 1, {askedOld}, old},
        {"zenity, Cancel", false, old, 0, {askedOld}, ""},
        {"zenity, the name without \".zem\"", false, bare, 1, {askedOld}, old},
        // "old.zem " is no zem's name: the save goes beside both, asking nothing.
        {"zenity, a trailing space beside the name without", false, spaced, 1, {}, spaced + ".zem"},
        {"kdialog, asked by the dialog", true, old, 0, {}, old},
        {"kdialog, a trailing space beside the name without", true, spaced, 0, {}, spaced + ".zem"},
        // The dialog asked about "kit", a file there; the save replaces "kit.zem".
        {"zenity, a file there without \".zem\" beside the kit with it", false, kits + "/kit", 1, {askedKit},
         kits + "/kit.zem"},
        {"kdialog, a file there without \".zem\" beside the kit with it", true, kits + "/kit", 1, {askedKit},
         kits + "/kit.zem"},
        // The working folder holds a "~kit.zem" too.
        {"zenity, \"~kit.zem\" in another folder", false, kits + "/~kit.zem", 0, {askedTilde}, ""},
        {"zenity, \"~kit\" in another folder", false, kits + "/~kit", 1, {askedTilde}, kits + "/~kit.zem"},
        {"kdialog, \"~kit\" in another folder", true, kits + "/~kit", 0, {askedTilde}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& path : there) ASSERT_TRUE(fileAt(path).replaceWithText("old"));
        ASSERT_TRUE(fileAt(work).setAsCurrentWorkingDirectory());
        Env session("KDE_FULL_SESSION", c.kde ? "true" : "false");
        pick({c.picked});
        std::filesystem::remove(pickedList + ".args");
        boxes.clear();
        boxAnswer = c.answer;
        MainComponent main;
        MainComponentTestAccess access(main);
        main.openFile(fileAt(base));
        ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(base); }, 20000));
        main.save(true, {});
        if (c.written.empty()) {
            EXPECT_TRUE(test::pumpUntil([&] { return !boxes.empty(); }, 20000));
            test::pumpFor(200);
        } else {
            EXPECT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() != fileAt(base); }, 20000));
        }
        EXPECT_EQ(boxes, c.asked);
        EXPECT_FALSE(has(dialogArgs(pickedList), "--confirm-overwrite"));
        for (const auto& path : there) {
            if (path != c.written) {
                EXPECT_EQ(fileAt(path).loadFileAsString(), "old") << path;
            }
        }
        if (c.written.empty()) {
            EXPECT_EQ(access.current(), fileAt(base));
        } else {
            EXPECT_EQ(access.current(), fileAt(c.written));
            EXPECT_TRUE(fmt::openZem6File(c.written, fmt::ReadPolicy{}).ok()) << c.written;
            if (std::find(there.begin(), there.end(), c.written) == there.end()) std::filesystem::remove(c.written);
        }
        EXPECT_EQ(workingFolder(), work);
    }
}

// SAVE AS through the system dialog onto a kit that is there: the question
// before replacing records the file it asks about when it asks. Another
// user's program appending to it or rewriting it while the question is up
// is kept: Replace then refuses with the changed-on-disk text instead of
// saving over it, and the next SAVE AS asks about the file as it now is.
TEST_F(SystemDialogTest, AChangeMadeWhileTheReplaceQuestionIsUpIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string kits = dir.path("kits");
    ASSERT_TRUE(std::filesystem::create_directory(kits));
    const std::string base = test::writeKit(kits + "/base.zem", 3, 2);
    const std::string other = kits + "/other.zem";
    // Another user reaches the kits.
    for (const auto& folder : {dir.root().string(), kits}) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const test::OtherChange change : {test::OtherChange::appended, test::OtherChange::rewrittenSameSize}) {
        SCOPED_TRACE(static_cast<int>(change));
        ASSERT_FALSE(test::writeKit(other, 3, 2, "Other").empty());
        ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
        Env session("KDE_FULL_SESSION", "false");
        pick({other});
        MainComponent main;
        MainComponentTestAccess access(main);
        main.openFile(fileAt(base));
        ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(base); }, 20000));
        std::vector<juce::String> asked;
        ui::widgets::setMessageBoxPresenter([&](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            asked.push_back(o.getTitle() + ": " + o.getMessage());
            // While "already exists. Replace it?" is up, another user's
            // program changes the file; then Replace.
            if (o.getMessage().contains("already exists")) {
                EXPECT_TRUE(test::makeOtherChangeAs(4321, 8765, other, change,
                                                    {"another user's rewrite", "another user's bytes", ""}));
            }
            if (done) done(1);
        });
        main.save(true, {});
        ASSERT_TRUE(test::pumpUntil([&] { return asked.size() >= 2 && !main.isBusy(); }, 20000));
        test::pumpFor(100);
        const auto theirs = test::TempDir::contents(other);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0], "Replace zem: " + juce::String(other) + " already exists. Replace it?");
        EXPECT_EQ(asked[1], "Cannot save zem: " + juce::String::fromUTF8(changedOnDiskText("other.zem", ChangeFound::changed,
                                                                                          ChangeFoundWhen::whileAsked, true)
                                                                            .c_str()));
        // Their change is there, and the window still has the zem it opened.
        EXPECT_EQ(access.current(), fileAt(base));
        const std::string tail = "another user's bytes";
        if (change == test::OtherChange::appended) {
            ASSERT_GE(theirs.size(), tail.size());
            EXPECT_EQ(std::string(theirs.end() - static_cast<long>(tail.size()), theirs.end()), tail);
        }
        // Asked again about the file as it is now, Replace saves over it.
        asked.clear();
        ui::widgets::setMessageBoxPresenter([&](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            asked.push_back(o.getTitle() + ": " + o.getMessage());
            if (done) done(1);
        });
        main.save(true, {});
        ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(other); }, 20000));
        EXPECT_EQ(asked, std::vector<juce::String>{"Replace zem: " + juce::String(other) + " already exists. Replace it?"});
        EXPECT_TRUE(fmt::openZem6File(other, fmt::ReadPolicy{}).ok());
    }
}

// SAVE AS through kdialog onto a kit that is there: kdialog asks its own
// question before it answers, which the program cannot see or record.
// Another user's program appending to the kit, rewriting it or renaming its
// own file over it while that question is up is asked about again, by the
// program's own question, once kdialog has answered: Cancel keeps their
// change, Replace saves over the kit as it now is. A kit nobody touched is
// asked about once only, by kdialog.
TEST_F(SystemDialogTest, AChangeMadeWhileKdialogsOwnQuestionIsUpIsAskedAboutAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string kits = dir.path("kits");
    ASSERT_TRUE(std::filesystem::create_directory(kits));
    const std::string base = test::writeKit(kits + "/base.zem", 3, 2);
    const std::string other = kits + "/other.zem";
    // Another user reaches the kits, and may put a file of their own in place.
    ASSERT_EQ(::chmod(dir.root().string().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(kits.c_str(), 0777), 0);
    Env session("KDE_FULL_SESSION", "true");
    Env asking("ZEM_ASKING", "1");
    using test::OtherChange;
    struct Case {
        OtherChange change;
        int answer;  // to the program's question: 1 Replace, 0 Cancel
        bool asked;
    };
    const Case cases[] = {
        {OtherChange::none, 0, false},
        {OtherChange::appended, 0, true},
        {OtherChange::rewrittenSameSize, 0, true},
        {OtherChange::replacedByRename, 0, true},
        {OtherChange::appended, 1, true},
        {OtherChange::replacedByRename, 1, true},
    };
    const juce::String question = "Replace zem: " + juce::String(other) + " already exists. Replace it?";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.change)) + (c.answer == 1 ? ", Replace" : ", Cancel"));
        ASSERT_FALSE(test::writeKit(other, 3, 2, "Other").empty());
        ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
        // Made before the dialog is started, in an earlier tick of the file clock.
        test::waitPastLastChange(other);
        for (const char* mark : {".asking", ".answered"}) std::filesystem::remove(pickedList + mark);
        pick({other});
        boxes.clear();
        boxAnswer = c.answer;
        MainComponent main;
        MainComponentTestAccess access(main);
        main.openFile(fileAt(base));
        ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(base); }, 20000));
        main.save(true, {});
        ASSERT_TRUE(test::pumpUntil([&] { return std::filesystem::exists(pickedList + ".asking"); }, 20000));
        // While kdialog's question is up.
        ASSERT_TRUE(test::makeOtherChangeAs(4321, 8765, other, c.change,
                                            {"another user's rewrite", "another user's bytes", "another user's kit"}));
        const auto theirs = test::TempDir::contents(other);
        std::ofstream(pickedList + ".answered") << "yes";
        if (c.answer == 1 || !c.asked) {
            ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(other); }, 20000))
                << (boxes.empty() ? juce::String() : boxes.back());
        } else {
            // Asked, or saved over their change without a word.
            ASSERT_TRUE(test::pumpUntil(
                [&] { return !boxes.empty() || (!main.isBusy() && access.current() != fileAt(base)); }, 20000));
            test::pumpFor(200);
        }
        EXPECT_EQ(boxes, c.asked ? std::vector<juce::String>{question} : std::vector<juce::String>{});
        if (c.answer == 1 || !c.asked) {
            EXPECT_TRUE(fmt::openZem6File(other, fmt::ReadPolicy{}).ok());
            EXPECT_NE(test::TempDir::contents(other), theirs);
        } else {
            // Their change is there, and the window still has the zem it opened.
            EXPECT_FALSE(main.isBusy());
            EXPECT_EQ(test::TempDir::contents(other), theirs);
            EXPECT_EQ(access.current(), fileAt(base));
        }
    }
}

// SAVE AS through kdialog onto a kit in `folder`, kdialog asking its own
// question: each change in `changes` is made while that question is up,
// in the folder the server serves where `onTheServer`, else through the
// mount, just after the mount looked at the kit. A change is asked about
// again, and Cancel keeps it; a kit nobody touched is asked about by
// kdialog only, and saved over.
void SystemDialogTest::saveAsWhileKdialogAsks(const test::FolderOfKind& folder, bool onTheServer,
                                              const std::vector<test::OtherChange>& changes) {
    const std::string base = test::writeKit(dir.path("base.zem"), 3, 2);
    const std::string other = folder.path("other.zem");
    const std::string changed = onTheServer ? folder.sourcePath("other.zem") : other;
    Env session("KDE_FULL_SESSION", "true");
    Env asking("ZEM_ASKING", "1");
    using test::OtherChange;
    const juce::String question = "Replace zem: " + juce::String(other) + " already exists. Replace it?";
    for (const OtherChange change : changes) {
        SCOPED_TRACE(static_cast<int>(change));
        const bool asked = change != OtherChange::none;
        ASSERT_FALSE(test::writeKit(other, 3, 2, "Other").empty());
        // Made before the dialog is started, in an earlier second even of a
        // server that keeps times in whole seconds.
        test::waitPastLastChange(other);
        struct stat written {};
        ASSERT_EQ(::stat(other.c_str(), &written), 0);
        while (std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) < written.st_mtim.tv_sec + 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const char* mark : {".asking", ".answered"}) std::filesystem::remove(pickedList + mark);
        pick({other});
        boxes.clear();
        boxAnswer = 0;
        MainComponent main;
        MainComponentTestAccess access(main);
        main.openFile(fileAt(base));
        ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(base); }, 20000));
        main.save(true, {});
        ASSERT_TRUE(test::pumpUntil([&] { return std::filesystem::exists(pickedList + ".asking"); }, 20000));
        // While kdialog's question is up, just after the mount looked at
        // the kit (sshfs keeps what it saw).
        struct stat seen {};
        ASSERT_EQ(::stat(other.c_str(), &seen), 0);
        test::makeOtherChange(changed, change, {"another user's rewrite", "another user's bytes", "another user's kit"});
        // Read where it was made: a read through the mount would refresh
        // what the mount keeps.
        const auto theirs = test::TempDir::contents(changed);
        std::ofstream(pickedList + ".answered") << "yes";
        if (!asked) {
            ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(other); }, 20000))
                << (boxes.empty() ? juce::String() : boxes.back());
        } else {
            // Asked, or saved over their change without a word.
            ASSERT_TRUE(test::pumpUntil(
                [&] { return !boxes.empty() || (!main.isBusy() && access.current() != fileAt(base)); }, 20000));
            test::pumpFor(200);
        }
        EXPECT_EQ(boxes, asked ? std::vector<juce::String>{question} : std::vector<juce::String>{});
        if (asked) {
            EXPECT_EQ(test::TempDir::contents(changed), theirs);
            EXPECT_EQ(access.current(), fileAt(base));
        } else {
            EXPECT_TRUE(fmt::openZem6File(other, fmt::ReadPolicy{}).ok());
        }
    }
}

// The same on a server whose clock is 5 s behind this machine's: a change
// made while kdialog asks carries a time earlier than this machine's clock
// at the dialog's start, and is still asked about again, judged by the
// server's own clock. A kit nobody touched is asked about by kdialog only.
TEST_F(SystemDialogTest, AChangeWhileKdialogAsksIsAskedAboutAgainOnAServerWhoseClockIsBehind) {
    test::FolderOfKind folder(dir.root().string(), test::FolderKind::fuseClockBehind);
    if (!folder.ok()) {
        if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: " << folder.why();
        FAIL() << folder.why();
    }
    using test::OtherChange;
    saveAsWhileKdialogAsks(folder, false,
                           {OtherChange::none, OtherChange::appended, OtherChange::rewrittenSameSize,
                            OtherChange::replacedByRename});
}

// The same on a real sshfs, another user changing the kit on the server
// (in the folder it serves) while kdialog asks: sshfs answers a look by
// name from what it kept of the kit, seconds old, and the program's record
// and look see past it. (A same-size rewrite here puts a time far in the
// past: sshfs keeps no change time of its own, and such a rewrite is not a
// change since the dialog started by its times.)
TEST_F(SystemDialogTest, AChangeOnTheServerWhileKdialogAsksIsAskedAboutAgainOnSshfs) {
    test::FolderOfKind folder(dir.root().string(), test::FolderKind::sshfs);
    if (!folder.ok()) {
        if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: " << folder.why();
        FAIL() << folder.why();
    }
    using test::OtherChange;
    saveAsWhileKdialogAsks(folder, true, {OtherChange::none, OtherChange::appended, OtherChange::replacedByRename});
}

// SAVE AS through zenity onto a kit the user may not write asks one
// question, the save's own, which says why and what replacing changes; not
// the program's plain question about replacing as well.
TEST_F(SystemDialogTest, ASaveAsOntoAKitTheUserMayNotWriteAsksOnlyTheSavesQuestion) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string kits = dir.path("kits");
    ASSERT_TRUE(std::filesystem::create_directory(kits));
    const std::string base = test::writeKit(kits + "/base.zem", 3, 2);
    const std::string other = test::writeKit(kits + "/other.zem", 3, 2, "Other");
    ASSERT_EQ(::chown(other.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    ASSERT_EQ(::chown(kits.c_str(), 0, 8765), 0);
    ASSERT_EQ(::chmod(kits.c_str(), 02775), 0);
    // The stand-in and its lists, for the user the program runs as.
    for (const auto& path : {dir.root().string(), bin, bin + "/zenity", bin + "/kdialog"})
        ASSERT_EQ(::chmod(path.c_str(), 0777), 0) << path;
    const auto before = test::TempDir::contents(other);
    Env session("KDE_FULL_SESSION", "false");
    pick({other});
    MainComponent main;
    MainComponentTestAccess access(main);
    main.openFile(fileAt(base));
    ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(base); }, 20000));
    {
        const test::ScopedUser user(4322, {8766, 8765});
        ASSERT_TRUE(user.ok());
        boxAnswer = 0;  // Cancel
        main.save(true, {});
        ASSERT_TRUE(test::pumpUntil([&] { return !boxes.empty(); }, 20000));
        test::pumpFor(200);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Replace zem: " + juce::String::fromUTF8(other.c_str()) + " belongs to 4321"))
        << boxes[0];
    EXPECT_EQ(test::TempDir::contents(other), before);
    EXPECT_EQ(access.current(), fileAt(base));
}

// SAVE AS through zenity onto another user's kit, one this user may write,
// in a folder where only a file's owner may replace it (its sticky bit): no
// save could replace it, so it is refused at once with the folder's rule,
// before any "already exists" question, and it is as it was.
TEST_F(SystemDialogTest, ASaveAsOntoAFileOnlyItsOwnerMayReplaceIsRefusedBeforeAnyQuestion) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string kits = dir.path("kits"), shared = dir.path("shared");
    for (const auto& folder : {kits, shared}) ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string base = test::writeKit(kits + "/base.zem", 3, 2);
    const std::string other = test::writeKit(shared + "/other.zem", 3, 2, "Other");
    ASSERT_EQ(::chown(other.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The stand-in and its lists, for the user the program runs as.
    for (const auto& path : {dir.root().string(), bin, bin + "/zenity", bin + "/kdialog"})
        ASSERT_EQ(::chmod(path.c_str(), 0777), 0) << path;
    const auto before = test::TempDir::contents(other);
    Env session("KDE_FULL_SESSION", "false");
    pick({other});
    MainComponent main;
    MainComponentTestAccess access(main);
    main.openFile(fileAt(base));
    ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(base); }, 20000));
    {
        const test::ScopedUser user(4322, {8766, 8765});
        ASSERT_TRUE(user.ok());
        boxAnswer = 1;  // Replace, were it asked
        main.save(true, {});
        ASSERT_TRUE(test::pumpUntil([&] { return !boxes.empty() && !main.isBusy(); }, 20000));
        test::pumpFor(200);
    }
    EXPECT_EQ(boxes, std::vector<juce::String>{
                         "Cannot save zem: " + juce::String::fromUTF8(saveErrorText(kSaveOwnerOnlyFolder).c_str())});
    EXPECT_EQ(test::TempDir::contents(other), before);
    EXPECT_EQ(access.current(), fileAt(base));
}

// kdialog answers several files one a line, and a name may hold a line end:
// "<kit>/a.wav" and "<kit>/b.wav" picked answer as the one file
// "<kit>/a.wav\n<kit>/b.wav" would. Where both readings name files that are
// there, the lines are taken apart, as nearly every pick means them, and
// the import report says which files were taken.
TEST_F(SystemDialogTest, AnAnswerThatReadsTwoWaysSaysWhichFilesWereImported) {
    const std::string a = kit + "/a.wav", b = kit + "/b.wav", joined = a + "\n" + b;
    hit(a);
    hit(b);
    ASSERT_TRUE(std::filesystem::create_directories(fileAt(joined).getParentDirectory().getFullPathName().toStdString()));
    hit(joined);
    Env session("KDE_FULL_SESSION", "true");
    pick({a, b});
    MainComponent main;
    MainComponentTestAccess access(main);
    main.settings().trimSilence = false;
    access.mountNew();
    auto* importSamples = findButton(*main.overlay(), "IMPORT SAMPLES");
    ASSERT_NE(importSamples, nullptr);
    importSamples->triggerClick();
    ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.status().contains("imported"); }, 20000));
    std::set<std::string> imported;
    for (const auto& [key, uid] : access.importedKeys()) imported.insert(key.substr(0, key.rfind('|', key.rfind('|') - 1)));
    EXPECT_EQ(imported, (std::set<std::string>{a, b}));
    EXPECT_EQ(access.status(), "2 samples imported - see IMPORT REPORT");
    const juce::String said = juce::String::fromUTF8(dialogAnswerInDoubtText({a, b}).c_str());
    EXPECT_TRUE(access.report().contains(said)) << access.report();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Import report: ") && boxes[0].contains(said)) << boxes[0];
}

// One file or folder is the whole answer but the line end closing it; Cancel
// answers nothing, and an answer that is no full path names no file. Of
// several, only files another reading would replace are in doubt.
TEST_F(SystemDialogTest, OneAnswerIsOnePathAndDoubtsAreNamed) {
    const std::string a = kit + "/a", b = kit + "/b.wav";
    for (const auto& path : {a, b, a + "\n" + b, kit + "/c.wav"}) {
        ASSERT_TRUE(fileAt(path).getParentDirectory().createDirectory());
        ASSERT_TRUE(fileAt(path).replaceWithText("x"));
    }
    struct One {
        std::string answer, file;
    };
    const One ones[] = {
        {kit + "/hits \n", kit + "/hits "},
        {kit + "/x\n\n", kit + "/x\n"},
        {a + "\n" + b + "\n", a + "\n" + b},
        {kit + "/\tx", kit + "/\tx"},
        {"\n", ""},
        {"", ""},
        {"~/kit.zem\n", ""},
        {" /kit.zem\n", ""},
    };
    for (const auto& c : ones) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(fileFromDialogAnswer(c.answer).getFullPathName().toStdString(), c.file);
    }
    struct Several {
        std::string answer;
        std::vector<std::string> files, doubtful;
    };
    const Several several[] = {
        {a + "\n" + b + "\n" + kit + "/c.wav\n", {a, b, kit + "/c.wav"}, {a, b}},
        {kit + "/c.wav\n" + b + "\n", {kit + "/c.wav", b}, {}},
        {a + "\n" + b + "\n", {a, b}, {a, b}},
    };
    const auto paths = [](const juce::Array<juce::File>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.getFullPathName().toStdString());
        return out;
    };
    for (const auto& c : several) {
        SCOPED_TRACE(c.answer);
        const ChosenFiles chosen = readDialogAnswer(c.answer, "\n");
        EXPECT_EQ(paths(chosen.files), c.files);
        EXPECT_EQ(paths(chosen.doubtful), c.doubtful);
    }
}

// Cancel (no answer, status 1) chooses nothing, and neither does an answer
// from a dialog that ended with any status but 0, or that a signal ended
// after it printed a path: nothing is opened, written or imported, no
// question is asked, and the working folder stays.
TEST_F(SystemDialogTest, ADialogThatDidNotEndWithZeroChoosesNothing) {
    const std::string kits = dir.path("kits");
    ASSERT_TRUE(std::filesystem::create_directory(kits));
    const std::string base = test::writeKit(kits + "/base.zem", 3, 2);
    const std::string other = test::writeKit(kits + "/other.zem", 3, 2);
    ASSERT_TRUE(std::filesystem::create_directory(kit + "/hits"));
    hit(kit + "/hits/a.wav");
    const std::map<Dialog, std::string> answers = {{Dialog::open, other},
                                                   {Dialog::saveAs, kits + "/new"},
                                                   {Dialog::folder, kit + "/hits"},
                                                   {Dialog::samples, kit + "/hits/a.wav"}};
    const std::pair<const char*, const char*> ends[] = {{"ZEM_EXIT", "1"}, {"ZEM_SIGNAL", "TERM"}};
    for (const auto& [how, value] : ends)
        for (const bool kde : {false, true})
            for (const auto& [dialog, answer] : answers)
                for (const bool answered : {false, true}) {
                    // Unanswered, the stand-in ends as Cancel does before any signal.
                    if (std::string(how) == "ZEM_SIGNAL" && !answered) continue;
                    Env end(how, value);
                    SCOPED_TRACE(std::string(how) + "=" + value + (kde ? ", kdialog, " : ", zenity, ") + answer +
                                 (answered ? ", answered" : ""));
                    ASSERT_TRUE(fileAt(work).setAsCurrentWorkingDirectory());
                    Env session("KDE_FULL_SESSION", kde ? "true" : "false");
                    pick(answered ? std::vector<std::string>{answer} : std::vector<std::string>{});
                    std::filesystem::remove(pickedList + ".args");
                    std::filesystem::remove(kits + "/new.zem");
                    boxes.clear();
                    MainComponent main;
                    MainComponentTestAccess access(main);
                    if (dialog == Dialog::open) {
                        access.button("OPEN ZEM").onClick();
                    } else if (dialog == Dialog::saveAs) {
                        main.openFile(fileAt(base));
                        ASSERT_TRUE(test::pumpUntil([&] { return !main.isBusy() && access.current() == fileAt(base); }, 20000));
                        main.save(true, {});
                    } else {
                        access.mountNew();
                        auto* importSamples = findButton(*main.overlay(), "IMPORT SAMPLES");
                        ASSERT_NE(importSamples, nullptr);
                        (dialog == Dialog::folder ? static_cast<juce::Button&>(access.importFolder()) : *importSamples)
                            .triggerClick();
                    }
                    ASSERT_TRUE(test::pumpUntil([&] { return !dialogArgs(pickedList).empty(); }, 20000));
                    // The answer is taken on the message thread once the dialog has ended.
                    test::pumpFor(500);
                    EXPECT_FALSE(main.isBusy());
                    EXPECT_EQ(access.current(), dialog == Dialog::saveAs ? fileAt(base) : juce::File());
                    EXPECT_FALSE(fileAt(kits + "/new.zem").exists());
                    EXPECT_TRUE(access.importedKeys().empty());
                    EXPECT_EQ(boxes, std::vector<juce::String>{});
                    EXPECT_EQ(workingFolder(), work);
                }
}

// A dialog whose child keeps its output open after the dialog itself has
// ended (wrapper scripts leave such children) holds nothing: the file is
// opened once the dialog has ended, long before the child lets go, and
// neither OPEN again nor closing the window waits for the child, nor for a
// dialog still up. The children sleep far longer than any wait here, so a
// program that waited for them shows as a wait of that length, not as a
// matter of a few milliseconds.
TEST_F(SystemDialogTest, ADialogsChildrenHoldNeitherTheAnswerNorTheWindow) {
    const std::string kits = dir.path("kits");
    ASSERT_TRUE(std::filesystem::create_directory(kits));
    const std::string other = test::writeKit(kits + "/other.zem", 3, 2);
    constexpr int kChildSeconds = 60;
    constexpr int kFarBelowMs = kChildSeconds * 1000 / 4;
    constexpr double kFarBelow = kFarBelowMs / 1000.0;
    Env linger("ZEM_LINGER", std::to_string(kChildSeconds));
    using Clock = std::chrono::steady_clock;
    const auto secondsFor = [](const std::function<void()>& act) {
        const auto start = Clock::now();
        act();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    pick({other});
    for (const bool kde : {false, true}) {
        SCOPED_TRACE(kde ? "kdialog" : "zenity");
        Env session("KDE_FULL_SESSION", kde ? "true" : "false");
        {
            auto main = std::make_unique<MainComponent>();
            MainComponentTestAccess access(*main);
            access.button("OPEN ZEM").onClick();
            EXPECT_TRUE(test::pumpUntil([&] { return !main->isBusy() && access.current() == fileAt(other); },
                                        kFarBelowMs));
            EXPECT_EQ(standInChildren(), 1u);
            // OPEN again while the first dialog's child still holds its output.
            std::filesystem::remove(pickedList + ".args");
            EXPECT_LT(secondsFor([&] { access.button("OPEN ZEM").onClick(); }), kFarBelow);
            EXPECT_TRUE(test::pumpUntil([&] { return !dialogArgs(pickedList).empty(); }, kFarBelowMs));
            // Closing the window with two such children about.
            EXPECT_LT(secondsFor([&] { main.reset(); }), kFarBelow);
        }
        endStandInChildren();
        {
            // The dialog is still up (waiting on a child of its own) when the window closes.
            Env hold("ZEM_HOLD", std::to_string(kChildSeconds));
            auto main = std::make_unique<MainComponent>();
            MainComponentTestAccess access(*main);
            access.button("OPEN ZEM").onClick();
            EXPECT_TRUE(test::pumpUntil([&] { return standInChildren() == 2u; }, kFarBelowMs));
            EXPECT_LT(secondsFor([&] { main.reset(); }), kFarBelow);
        }
        endStandInChildren();
    }
}

// Whether `pid` is a running `sleep` (not a zombie, nor a number given to
// another program since, nor a child that has not run sleep yet).
bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return stat.substr(open + 1, close - open - 1) == "sleep" && state != 'Z' && state != 'X';
}

// Closing a dialog ends what it runs: a wrapper script that runs the real
// dialog as its child (the stand-in's child here) was killed alone, and its
// dialog stayed up, orphaned, after OPEN again and after the window closed,
// its answer going nowhere. A child a dialog left up after it answered goes
// when the next dialog replaces it, or with the window.
TEST_F(SystemDialogTest, ClosingADialogEndsWhatItRuns) {
    const std::string kits = dir.path("kits");
    ASSERT_TRUE(std::filesystem::create_directory(kits));
    const std::string other = test::writeKit(kits + "/other.zem", 3, 2);
    constexpr int kChildSeconds = 60;
    constexpr int kBoundMs = kChildSeconds * 1000 / 4;
    // Until `pid` no longer runs, within a bound far below the child's own end.
    const auto ends = [](pid_t pid) { return test::pumpUntil([pid] { return !sleeping(pid); }, kBoundMs); };
    pick({other});
    struct Case {
        const char* what;
        const char* env;  // ZEM_HOLD: the dialog waits on its child; ZEM_LINGER: it answers, the child stays
        bool closeWindow;  // close the window, else OPEN again
    };
    const Case cases[] = {
        {"a dialog up, OPEN again", "ZEM_HOLD", false},
        {"a dialog up, the window closed", "ZEM_HOLD", true},
        {"a child left up, OPEN again", "ZEM_LINGER", false},
        {"a child left up, the window closed", "ZEM_LINGER", true},
    };
    for (const bool kde : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kde ? "kdialog: " : "zenity: ") + c.what);
            Env session("KDE_FULL_SESSION", kde ? "true" : "false");
            Env child(c.env, std::to_string(kChildSeconds));
            std::filesystem::remove(pickedList + ".args");
            auto main = std::make_unique<MainComponent>();
            MainComponentTestAccess access(*main);
            access.button("OPEN ZEM").onClick();
            // Listed before it runs sleep.
            ASSERT_TRUE(test::pumpUntil(
                [&] { return standInChildrenListed().size() == 1u && sleeping(standInChildrenListed()[0]); },
                kBoundMs));
            const pid_t first = standInChildrenListed()[0];
            if (std::string(c.env) == "ZEM_LINGER") {
                // The dialog answered and ended; its child is still up.
                ASSERT_TRUE(test::pumpUntil([&] { return !main->isBusy() && access.current() == fileAt(other); },
                                            kBoundMs));
                EXPECT_TRUE(sleeping(first));
            }
            if (c.closeWindow) {
                main.reset();
                EXPECT_TRUE(ends(first)) << "the dialog's child is still up after the window closed";
            } else {
                std::filesystem::remove(pickedList + ".args");
                access.button("OPEN ZEM").onClick();
                EXPECT_TRUE(ends(first)) << "the first dialog's child is still up after OPEN again";
                // The second dialog's child goes with the window.
                ASSERT_TRUE(test::pumpUntil(
                    [&] { return standInChildrenListed().size() == 2u && sleeping(standInChildrenListed()[1]); },
                    kBoundMs));
                const pid_t second = standInChildrenListed()[1];
                main.reset();
                EXPECT_TRUE(ends(second)) << "the second dialog's child is still up after the window closed";
            }
            main.reset();
            endStandInChildren();
        }
}

}  // namespace
}  // namespace vt6::maker
