// Every file chooser of the program driven by the keyboard alone, as a user
// with no system dialog (no zenity or kdialog) meets them: the framework's
// own chooser window, keys from the display server (XTest) and a window
// manager activating the windows. The user waits for the chooser, types a
// full path and presses Return once, as in every desktop's dialog; what was
// typed is what the program acts on.

#include "app/real_keys.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <typeinfo>
#include <utility>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "app/file_choosers.hpp"
#include "editor/ui/user_messages.hpp"
#include "format/reader.hpp"
#include "platform/make_directory.hpp"
#include "support/other_change.hpp"
#include "support/scoped_user.hpp"
#include "support/temp_dir.hpp"
#include "widgets/box_text.hpp"

namespace vt6::maker {
namespace {

using namespace realkeys;

// The framework's own chooser window, when one shows.
juce::FileChooserDialogBox* shownChooser() {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i));
            box != nullptr && box->isShowing())
            return box;
    return nullptr;
}

template <typename T>
T* findInside(juce::Component& root) {
    for (auto* child : root.getChildren()) {
        if (auto* found = dynamic_cast<T*>(child)) return found;
        if (auto* found = findInside<T>(*child)) return found;
    }
    return nullptr;
}

// The user types once the chooser shows with the caret in its name box,
// wherever the window manager put the keyboard meanwhile.
bool caretInNameBox() {
    return test::pumpUntil([] {
        auto* chooser = shownChooser();
        auto* browser = chooser != nullptr ? findInside<juce::FileBrowserComponent>(*chooser) : nullptr;
        auto* name = browser != nullptr ? findInside<juce::TextEditor>(*browser) : nullptr;
        return name != nullptr && name->hasKeyboardFocus(false);
    }, 20000);
}

// Ctrl+Shift+key.
void strikeWithCtrlShift(Display* display, KeySym symbol) {
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    XTestFakeKeyEvent(display, ctrl, True, 0);
    strike(display, symbol, XK_Shift_L);
    XTestFakeKeyEvent(display, ctrl, False, 0);
    XFlush(display);
}

juce::File fileAt(const std::string& path) { return juce::File(juce::String::fromUTF8(path.c_str())); }

// The folder the process works in, for the test's time: a chooser without a
// start file begins there.
struct WorkingFolder {
    const juce::File before = juce::File::getCurrentWorkingDirectory();
    explicit WorkingFolder(const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
    ~WorkingFolder() { before.setAsCurrentWorkingDirectory(); }
};

// HOME points at a folder of the test's own, so that a save that goes to the
// proposed place lands there, not in the user's folder.
struct Home {
    const std::string before = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    explicit Home(const std::string& folder) { setenv("HOME", folder.c_str(), 1); }
    ~Home() { setenv("HOME", before.c_str(), 1); }
};

std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) found.push_back(entry.path().string());
    return found;
}

// The paths the open zem holds imports of.
std::set<std::string> importedPaths(MainComponentTestAccess& access) {
    std::set<std::string> paths;
    for (const auto& [key, uid] : access.importedKeys()) paths.insert(key.substr(0, key.find('|')));
    return paths;
}

struct ChooserKeysTest : RealKeysTest {
    test::TempDir dir;
    // Where the import choosers start: a folder holding one WAV of its own,
    // which none of the cases chooses.
    const std::string start = dir.path("start");
    const std::string kit = dir.path("kit");
    const std::string elsewhere = dir.path("elsewhere");
    const std::string home = dir.path("home");
    std::vector<juce::String> boxes;  // every message box shown, title and text
    juce::StringArray lastBoxPaths;   // the paths the last of them names, as its maker gave them
    // Where set, the questions before replacing show the program's own box,
    // for the keys to answer, and are kept here instead.
    bool realReplaceQuestions = false;
    std::vector<juce::String> replaceQuestions;

    void SetUp() override {
        RealKeysTest::SetUp();
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "zenity or kdialog is installed: the framework shows the system's chooser instead";
        setFileChooserPresenter({});
        ui::widgets::setMessageBoxPathsPresenter([this](const juce::MessageBoxOptions& o, const juce::StringArray& paths,
                                                        std::function<void(int)> done) {
            if (realReplaceQuestions && o.getTitle() == "Replace zem") {
                replaceQuestions.push_back(o.getMessage());
                ui::widgets::showReplaceQuestionBox(o, paths, std::move(done));
                return;
            }
            boxes.push_back(o.getTitle() + ": " + o.getMessage());
            lastBoxPaths = paths;
            if (done) done(0);
        });
        for (const auto& folder : {start, kit, elsewhere, home}) ASSERT_TRUE(fileAt(folder).createDirectory());
        ASSERT_TRUE(test::writeAudioFile(fileAt(start).getChildFile("decoy.wav"), test::hitAudio(4410), 44100.0));
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            ASSERT_TRUE(test::writeAudioFile(fileAt(kit).getChildFile(name), test::hitAudio(4410), 44100.0));
    }
    void TearDown() override {
        ui::widgets::setMessageBoxPresenter({});
        RealKeysTest::TearDown();
    }
};

// A window with a new zem, or with a zem saved at `zem` and opened from
// there.
struct Window {
    Fresh f;
    explicit Window(Fresh::Zem kind, const std::string& zem = {}) : f(kind) {
        if (zem.empty()) return;
        f.main.write(fileAt(zem), {});
        if (!test::pumpUntil([&] { return !f.main.isBusy() && fileAt(zem).existsAsFile(); }, 20000)) return;
        f.main.openFile(fileAt(zem));
        test::pumpUntil([&] { return !f.main.isBusy() && f.access.status() == fileAt(zem).getFileName(); }, 20000);
    }
};

// Whatever a case leaves up goes, and the save it started ends, before the
// window does.
struct ClosingAfterTheCase {
    Window& w;
    ~ClosingAfterTheCase() {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
    }
};

// A folder every user may write in, holding a library the program made
// (`made`, its bytes), for saves by the test's users.
void makeSharedPlace(test::TempDir& dir, const std::string& place, const std::string& lib, fmt::Bytes& made) {
    ASSERT_EQ(::chmod(dir.root().c_str(), 0755), 0);
    ASSERT_TRUE(fileAt(place).createDirectory());
    ASSERT_EQ(::chmod(place.c_str(), 0777), 0);
    Window w(Fresh::withSample, lib);
    ASSERT_TRUE(fileAt(lib).existsAsFile());
    made = test::TempDir::contents(lib);
}

// Whether the box titled `title` comes up and has the keyboard.
bool keysReach(Window& w, const char* title) {
    return test::pumpUntil([&] {
        auto* box = w.f.shown(title);
        return box != nullptr && (focused() == box || box->isParentOf(focused()));
    }, 20000);
}

// IMPORT FOLDER and IMPORT SAMPLES pressed as a user does: Tab to the
// button, then Return.
void pressImportFolder(Display* display, Window& w) {
    ASSERT_TRUE(tabTo(display, [&] { return focused() == &w.f.access.importFolder(); })) << focusedName();
    strike(display, XK_Return);
}

void pressImportSamples(Display* display, Window& w) {
    auto* button = buttonNamed(w.f.overlay(), "IMPORT SAMPLES");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(tabTo(display, [&] { return focused() == button; })) << focusedName();
    strike(display, XK_Return);
}

// Text to type, then Return (after Tab where `tab` is set); typed once the
// window of that title (the chooser, when none is named) has the keys.
struct Step {
    Step(const char* typed) : text(typed) {}
    Step(std::string typed, const char* in = nullptr, bool tabFirst = false)
        : text(std::move(typed)), window(in), tab(tabFirst) {}
    std::string text;
    const char* window = nullptr;
    bool tab = false;
};

// Replace on the question before replacing, as the keyboard reaches it:
// Tab from Cancel, then Return.
const Step tabToReplace("", "Replace zem", true);

TEST_F(ChooserKeysTest, EveryChooserActsOnTheFullPathTyped) {
    const std::string original = dir.path("elsewhere/original.zem");
    { Window made(Fresh::withSample, original); }
    ASSERT_TRUE(fileAt(original).existsAsFile());
    struct Case {
        const char* what;
        // The zem at `original` is open, else a new one, with a sample or,
        // where its unsaved changes would be asked about, none.
        enum { opened, withSample, empty } zem;
        // Brings up the chooser with the keys a user presses.
        std::function<void(Window&)> open;
        // Each is typed into the chooser, then Return.
        std::vector<Step> typed;
        // What the program did, once it did something.
        std::function<bool(Window&)> done;
        std::function<void(Window&)> expect;
        bool chooserStays = false;
    };
    const auto ctrlO = [&](Window&) { strike(display, XK_o, XK_Control_L); };
    const auto ctrlS = [&](Window&) { strike(display, XK_s, XK_Control_L); };
    const auto ctrlShiftS = [&](Window&) { strikeWithCtrlShift(display, XK_s); };
    const auto importFolder = [&](Window& w) { pressImportFolder(display, w); };
    const auto importSamples = [&](Window& w) { pressImportSamples(display, w); };
    const auto saved = [](const std::string& path) {
        return [path](Window& w) { return !w.f.main.isBusy() && w.f.access.current() == fileAt(path); };
    };
    const auto imported = [](Window& w) { return !w.f.main.isBusy() && w.f.access.status().contains("imported"); };
    const auto importedExactly = [](std::set<std::string> paths) {
        return [paths](Window& w) { EXPECT_EQ(importedPaths(w.f.access), paths) << w.f.access.status(); };
    };
    const auto nothingIn = [](std::string folder) {
        return [folder](Window&) { EXPECT_TRUE(filesUnder(folder).empty()) << filesUnder(folder).front(); };
    };
    const std::string copy = dir.path("kit/copy.zem");
    const std::string taken = dir.path("taken/taken.zem");
    ASSERT_TRUE(fileAt(taken).getParentDirectory().createDirectory());
    ASSERT_TRUE(fileAt(taken).replaceWithText("taken"));
    const std::string typedNew = dir.path("elsewhere/new.zem");
    // The next version's name beside the open zem: a dot in it is no
    // extension to replace.
    const std::string nextVersion = dir.path("elsewhere/original.2.zem");
    const std::string plain = dir.path("taken/plain");
    ASSERT_TRUE(fileAt(plain).replaceWithText("plain"));
    const auto opened = [](Window& w) { return !w.f.main.isBusy() && w.f.access.status() == "original.zem"; };
    const auto onlyBox = [&](juce::String box) {
        return [&, box](Window& w) {
            EXPECT_EQ(boxes, std::vector<juce::String>{box});
            EXPECT_TRUE(importedPaths(w.f.access).empty());
            boxes.clear();
        };
    };
    const auto aBox = [&](Window&) { return !boxes.empty(); };
    const Case cases[] = {
        {"OPEN ZEM: a zem's full path, Return", Case::empty, ctrlO, {original}, opened,
         [&](Window& w) { EXPECT_EQ(w.f.access.current(), fileAt(original)); }},
        {"OPEN ZEM: a zem's path from the folder shown, Return", Case::empty, ctrlO, {"../elsewhere/original.zem"},
         opened, [&](Window& w) { EXPECT_EQ(w.f.access.current(), fileAt(original)); }},
        {"SAVE AS on an opened zem: a new full path, Return", Case::opened, ctrlShiftS, {copy}, saved(copy),
         [&](Window&) { EXPECT_TRUE(fileAt(copy).existsAsFile()); }},
        // The question before replacing is about the file typed, and
        // Replace replaces that one.
        {"SAVE AS on an opened zem: an existing file's full path, Return, Tab, Return", Case::opened, ctrlShiftS,
         {taken, tabToReplace}, saved(taken),
         [&](Window&) { EXPECT_NE(fileAt(taken).loadFileAsString(), "taken"); }},
        {"SAVE AS on an opened zem: the next version's name, Return", Case::opened, ctrlShiftS, {"original.2"},
         saved(nextVersion), [&](Window&) { EXPECT_TRUE(fileAt(nextVersion).existsAsFile()); }},
        // What the name with ".zem" replaces is what is asked about.
        {"SAVE AS on an opened zem: a name whose zem exists, Return, Tab, Return", Case::opened, ctrlShiftS,
         {dir.path("taken/taken"), tabToReplace}, saved(taken),
         [&](Window&) { EXPECT_NE(fileAt(taken).loadFileAsString(), "taken"); }},
        {"SAVE AS on an opened zem: a name taken only without .zem, Return", Case::opened, ctrlShiftS, {plain},
         saved(plain + ".zem"), [&](Window&) { EXPECT_EQ(fileAt(plain).loadFileAsString(), "plain"); }},
        {"SAVE AS on an opened zem: a folder that is not there, Return", Case::opened, ctrlShiftS,
         {dir.path("nowhere/kit.zem")}, aBox,
         onlyBox("Cannot save zem: " + juce::String(saveFolderMissingText(dir.path("nowhere")))), true},
        {"Ctrl+S on a new zem: a full path, Return", Case::withSample, ctrlS, {typedNew}, saved(typedNew),
         nothingIn(home)},
        {"Ctrl+S on a new zem: a folder's full path, Return, Return", Case::withSample, ctrlS, {kit, ""},
         [&](Window& w) { return !w.f.main.isBusy() && w.f.access.current().getParentDirectory() == fileAt(kit); },
         [&](Window& w) {
             EXPECT_TRUE(w.f.access.current().existsAsFile()) << w.f.access.current().getFullPathName();
             EXPECT_TRUE(filesUnder(home).empty());
         }},
        {"Ctrl+S on a new zem: a folder's full path with /, Return, Return", Case::withSample, ctrlS, {kit + "/", ""},
         [&](Window& w) { return !w.f.main.isBusy() && w.f.access.current().getParentDirectory() == fileAt(kit); },
         [&](Window& w) { EXPECT_TRUE(w.f.access.current().existsAsFile()) << w.f.access.current().getFullPathName(); }},
        {"IMPORT FOLDER: a folder's full path, Return", Case::withSample, importFolder, {kit}, imported,
         importedExactly({kit + "/a.wav", kit + "/b.wav", kit + "/c.wav"})},
        // A name to open that nothing is at is said so, and the chooser
        // stays, as when importing.
        {"OPEN ZEM: a path where no file is, Return", Case::empty, ctrlO, {kit + "/nothere.zem"}, aBox,
         onlyBox("Open zem: There is no file at " + kit + "/nothere.zem."), true},
        {"OPEN ZEM on an opened zem: a name where no file is, Return", Case::opened, ctrlO, {"nothere.zem"}, aBox,
         onlyBox("Open zem: There is no file at " + elsewhere + "/nothere.zem."), true},
        {"IMPORT SAMPLES: a file's full path, Return", Case::withSample, importSamples, {kit + "/b.wav"}, imported,
         importedExactly({kit + "/b.wav"})},
        {"IMPORT SAMPLES: a file's path from the home folder, Return", Case::withSample,
         [&](Window& w) {
             ASSERT_TRUE(test::writeAudioFile(fileAt(home).getChildFile("h.wav"), test::hitAudio(4410), 44100.0));
             importSamples(w);
         },
         {"~/h.wav"}, imported, importedExactly({home + "/h.wav"})},
        {"IMPORT SAMPLES: a folder's full path, Return, a file's name, Return", Case::withSample, importSamples, {kit, "c.wav"},
         imported, importedExactly({kit + "/c.wav"})},
        // The form the chooser writes for two picked files, typed.
        {"IMPORT SAMPLES: a folder's full path, Return, two names, Return", Case::withSample, importSamples,
         {kit, "a.wav, c.wav"}, imported, importedExactly({kit + "/a.wav", kit + "/c.wav"})},
        {"IMPORT SAMPLES: a path where no file is, Return", Case::withSample, importSamples, {kit + "/nosuch.wav"}, aBox,
         onlyBox("Import samples: There is no file at " + kit + "/nosuch.wav."), true},
        {"IMPORT SAMPLES: a folder's full path, Return, a file's name and one where no file is, Return",
         Case::withSample, importSamples, {kit, "a.wav, nosuch.wav"}, aBox,
         onlyBox("Import samples: There is no file at " + kit + "/nosuch.wav."), true},
        // A list ending in "/" names the item that is wrong, not the list
        // as one folder's path.
        {"IMPORT SAMPLES: a folder's full path, Return, a file's name and a folder that is not there, Return",
         Case::withSample, importSamples, {kit, "a.wav, drums/"}, aBox,
         onlyBox("Import samples: There is no folder at " + kit + "/drums."), true},
        {"IMPORT SAMPLES: a folder's full path, Return, a file's name and a folder's full path, Return",
         Case::withSample, importSamples, {kit, "a.wav, " + elsewhere + "/"}, aBox,
         onlyBox("Import samples: " + elsewhere + " is a folder, not a file."), true},
        {"IMPORT SAMPLES: a folder's full path, Return, names where neither a file nor a folder is, Return",
         Case::withSample, importSamples, {kit, "nosuch.wav, a.wav, drums/"}, aBox,
         onlyBox("Import samples: There is no file at " + kit + "/nosuch.wav. There is no folder at " + kit +
                 "/drums."), true},
        {"IMPORT FOLDER: a path where no folder is, Return", Case::withSample, importFolder, {kit + "/none"}, aBox,
         onlyBox("Import sample folder: There is no folder at " + kit + "/none."), true},
    };
    // The window manager may activate the main window again after the
    // chooser came up (late, under load): the keys then reach the main
    // window, which the chooser blocks, and the framework hands them to the
    // chooser's window rather than to its name box.
    realReplaceQuestions = true;
    for (const bool lateActivation : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (lateActivation ? ", the main window activated late" : ""));
        WorkingFolder working(fileAt(start));
        Home ownHome(home);
        boxes.clear();
        Window w(c.zem == Case::empty ? Fresh::empty : Fresh::withSample,
                 c.zem == Case::opened ? original : std::string());
        if (c.zem == Case::opened) {
            ASSERT_EQ(w.f.access.current(), fileAt(original));
        }
        const fmt::Bytes before = test::TempDir::contents(original);
        ASSERT_TRUE(w.f.ready(display));
        w.f.main.setStatus({});
        c.open(w);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        EXPECT_TRUE(caretInNameBox()) << focusedName();
        if (lateActivation) {
            auto* peer = w.f.window.getPeer();
            ASSERT_NE(peer, nullptr);
            XSetInputFocus(display, static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle())),
                           RevertToParent, CurrentTime);
            XFlush(display);
            ASSERT_TRUE(test::pumpUntil([&] { return hasXFocus(display, w.f.window); }, 20000));
            test::pumpFor(100);
        }
        for (const auto& step : c.typed) {
            if (step.window != nullptr) {
                ASSERT_TRUE(keysReach(w, step.window)) << step.window << "; the keyboard is on " << focusedName();
            }
            type(display, step.text);
            if (step.tab) strike(display, XK_Tab);
            strike(display, XK_Return);
            test::pumpFor(300);
        }
        const bool done =
            test::pumpUntil([&] { return (c.chooserStays || shownChooser() == nullptr) && c.done(w); }, 10000);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
        EXPECT_TRUE(done) << "the chooser is " << (shownChooser() != nullptr ? "still up" : "gone")
                          << "; the keyboard is on " << focusedName() << "; current file "
                          << w.f.access.current().getFullPathName() << "; status " << w.f.access.status();
        c.expect(w);
        // The zem that was open is as it was, byte for byte.
        EXPECT_TRUE(test::TempDir::contents(original) == before) << "the zem at the start changed";
        EXPECT_EQ(boxes, std::vector<juce::String>{});
        // Nothing was written beside the open zem or where the choosers start.
        for (const auto& written : filesUnder(elsewhere))
            EXPECT_TRUE(written == original || written == typedNew || written == nextVersion) << written;
        EXPECT_EQ(filesUnder(start), std::vector<std::string>{start + "/decoy.wav"});
        EXPECT_EQ(fileAt(plain).loadFileAsString(), "plain");
        for (const auto& made : {copy, typedNew, nextVersion, plain + ".zem"}) juce::File(fileAt(made)).deleteFile();
        ASSERT_TRUE(fileAt(taken).replaceWithText("taken"));
        for (const auto& written : filesUnder(kit))
            if (!juce::String(written).endsWith(".wav")) juce::File(fileAt(written)).deleteFile();
        for (const auto& written : filesUnder(home)) juce::File(fileAt(written)).deleteFile();
    }
}

// A folder's path, Return, a name, Return, typed faster than a busy program
// reads the keys (here the program reads none until all are typed): Return
// acts on what the line held when it was struck, so the folder is entered
// and the name is taken there, once. Acted on later, both Returns took the
// folder's path with the name run on ("kitc.wav"), twice.
TEST_F(ChooserKeysTest, KeysTypedAfterReturnBeforeTheProgramReadsThemAreTakenInTheFolderEntered) {
    const std::string original = elsewhere + "/original.zem";
    { Window made(Fresh::withSample, original); }
    ASSERT_TRUE(fileAt(original).existsAsFile());
    const std::string saved = kit + "/fast.zem";
    struct Case {
        const char* what;
        Fresh::Zem zem;
        std::function<void(Window&)> open;
        std::string folder, name;
        std::function<bool(Window&)> done;
    };
    const Case cases[] = {
        {"IMPORT SAMPLES", Fresh::withSample, [&](Window& w) { pressImportSamples(display, w); }, kit, "c.wav",
         [&](Window& w) {
             return !w.f.main.isBusy() && importedPaths(w.f.access) == std::set<std::string>{kit + "/c.wav"};
         }},
        {"SAVE AS", Fresh::withSample, [&](Window&) { strikeWithCtrlShift(display, XK_s); }, kit, "fast",
         [&](Window& w) { return !w.f.main.isBusy() && w.f.access.current() == fileAt(saved); }},
        {"OPEN ZEM", Fresh::empty, [&](Window&) { strike(display, XK_o, XK_Control_L); }, elsewhere, "original.zem",
         [&](Window& w) { return !w.f.main.isBusy() && w.f.access.current() == fileAt(original); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkingFolder working(fileAt(start));
        Home ownHome(home);
        boxes.clear();
        Window w(c.zem);
        ClosingAfterTheCase closing{w};
        ASSERT_TRUE(w.f.ready(display));
        c.open(w);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        ASSERT_TRUE(test::pumpUntil([] { return caretInNameBox(); }, 10000)) << focusedName();
        type(display, c.folder);
        strike(display, XK_Return);
        type(display, c.name);
        strike(display, XK_Return);
        XSync(display, False);
        EXPECT_TRUE(test::pumpUntil([&] { return shownChooser() == nullptr && c.done(w); }, 20000))
            << "the chooser is " << (shownChooser() != nullptr ? "still up" : "gone") << "; current file "
            << w.f.access.current().getFullPathName() << "; status " << w.f.access.status();
        EXPECT_EQ(boxes, std::vector<juce::String>{});
        EXPECT_FALSE(fileAt(dir.path("kitfast.zem")).exists()) << "saved under the folder's path with the name run on";
        for (const auto& made : {saved, dir.path("kitfast.zem")}) juce::File(fileAt(made)).deleteFile();
    }
}

// A name typed is a name in the folder the chooser shows, whatever its first
// character: "~kit" is no user's home folder, nor a file in the folder the
// program was started in. The program runs in a folder holding a "~kit.zem"
// and a "~hit.wav" of its own, which no case may read, replace or write
// beside; the question before replacing names the file by its full path.
TEST_F(ChooserKeysTest, ANameStartingWithTildeIsInTheFolderShown) {
    const std::string work = dir.path("work");
    const std::string drums = work + "/drums";
    const std::string original = drums + "/original.zem";
    ASSERT_TRUE(fileAt(drums).createDirectory());
    { Window made(Fresh::withSample, original); }
    ASSERT_TRUE(fileAt(original).existsAsFile());
    const std::string listedKit = drums + "/~kit.zem";
    const std::string listedHit = drums + "/~hit.wav";
    ASSERT_TRUE(test::writeAudioFile(fileAt(listedHit), test::hitAudio(4410), 44100.0));
    // The working folder's own: a kit and a hit the user never saw.
    ASSERT_TRUE(fileAt(work + "/~kit.zem").replaceWithText("the working folder's kit"));
    ASSERT_TRUE(test::writeAudioFile(fileAt(work + "/~hit.wav"), test::hitAudio(2205), 44100.0));
    const fmt::Bytes decoyHit = test::TempDir::contents(work + "/~hit.wav");
    struct Case {
        const char* what;
        std::function<void(Window&)> open;
        std::vector<Step> typed;
        std::function<bool(Window&)> done;
        std::function<void(Window&)> expect;
    };
    const auto ctrlO = [&](Window&) { strike(display, XK_o, XK_Control_L); };
    const auto ctrlShiftS = [&](Window&) { strikeWithCtrlShift(display, XK_s); };
    const auto importSamples = [&](Window& w) { pressImportSamples(display, w); };
    const auto current = [](const std::string& path) {
        return [path](Window& w) { return !w.f.main.isBusy() && w.f.access.current() == fileAt(path); };
    };
    fmt::Bytes listedBefore;
    realReplaceQuestions = true;
    const Case cases[] = {
        {"SAVE AS: ~kit where the folder shown lists ~kit.zem, Return, Tab, Return", ctrlShiftS,
         {"~kit", tabToReplace}, current(listedKit),
         [&](Window&) {
             EXPECT_FALSE(test::TempDir::contents(listedKit) == listedBefore) << "the listed kit was not replaced";
             EXPECT_EQ(replaceQuestions,
                       std::vector<juce::String>{juce::String(listedKit) + " already exists. Replace it?"});
         }},
        {"SAVE AS: ~draft, Return", ctrlShiftS, {"~draft"}, current(drums + "/~draft.zem"),
         [&](Window&) { EXPECT_TRUE(fileAt(drums + "/~draft.zem").existsAsFile()); }},
        {"OPEN ZEM: ~kit.zem, Return", ctrlO, {"~kit.zem"}, current(listedKit),
         [&](Window&) { EXPECT_TRUE(test::TempDir::contents(listedKit) == listedBefore); }},
        {"IMPORT SAMPLES: the folder's full path, Return, ~hit.wav, Return", importSamples, {drums, "~hit.wav"},
         [](Window& w) { return !w.f.main.isBusy() && w.f.access.status().contains("imported"); },
         [&](Window& w) { EXPECT_EQ(importedPaths(w.f.access), std::set<std::string>{listedHit}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkingFolder working(fileAt(work));
        Home ownHome(home);
        boxes.clear();
        replaceQuestions.clear();
        std::filesystem::remove(listedKit);
        std::filesystem::copy_file(original, listedKit);
        listedBefore = test::TempDir::contents(listedKit);
        Window w(Fresh::withSample, original);
        ASSERT_EQ(w.f.access.current(), fileAt(original));
        ASSERT_TRUE(w.f.ready(display));
        w.f.main.setStatus({});
        c.open(w);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        ASSERT_TRUE(caretInNameBox()) << focusedName();
        for (const auto& step : c.typed) {
            if (step.window != nullptr) {
                ASSERT_TRUE(keysReach(w, step.window)) << step.window << "; the keyboard is on " << focusedName();
            }
            type(display, step.text);
            if (step.tab) strike(display, XK_Tab);
            strike(display, XK_Return);
            test::pumpFor(300);
        }
        const bool done = test::pumpUntil([&] { return shownChooser() == nullptr && c.done(w); }, 20000);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
        EXPECT_TRUE(done) << "the chooser is " << (shownChooser() != nullptr ? "still up" : "gone") << "; current file "
                          << w.f.access.current().getFullPathName() << "; status " << w.f.access.status();
        c.expect(w);
        EXPECT_EQ(boxes, std::vector<juce::String>{});
        // The working folder holds its own two files, as they were.
        EXPECT_EQ(fileAt(work + "/~kit.zem").loadFileAsString(), juce::String("the working folder's kit"));
        EXPECT_TRUE(test::TempDir::contents(work + "/~hit.wav") == decoyHit);
        std::set<std::string> inWork;
        for (const auto& entry : std::filesystem::directory_iterator(work)) inWork.insert(entry.path().string());
        EXPECT_EQ(inWork, (std::set<std::string>{work + "/~kit.zem", work + "/~hit.wav", drums}));
        std::filesystem::remove(drums + "/~draft.zem");
    }
}

// A path typed with "/" at its end, or naming a folder that is there, is a
// folder in every chooser: one that is there is entered (the folder chooser
// takes it), one that is not is named as missing, and the chooser stays.
// Nothing is written and nothing asks to replace a file, also on Return
// again: beside a typed "drums/" the kit drums.zem stays as it was.
TEST_F(ChooserKeysTest, ATypedFolderIsAFolderInEveryChooser) {
    const std::string original = dir.path("elsewhere/original.zem");
    { Window made(Fresh::withSample, original); }
    ASSERT_TRUE(fileAt(original).existsAsFile());
    // Another kit named like the folder typed, and a folder where neither is.
    const std::string other = dir.path("other");
    const std::string drums = other + "/drums.zem";
    const std::string bare = dir.path("bare");
    for (const auto& folder : {other, bare}) ASSERT_TRUE(fileAt(folder).createDirectory());
    std::filesystem::copy_file(original, drums);
    const fmt::Bytes drumsBefore = test::TempDir::contents(drums);
    const auto missingForSave = [](const std::string& folder) {
        return "Cannot save zem: " + juce::String(saveFolderMissingText(folder));
    };
    const auto missing = [](const char* chooser, const std::string& folder) {
        return juce::String(chooser) + ": There is no folder at " + juce::String(folder) + ".";
    };
    struct Case {
        const char* what;
        std::function<void(Window&)> open;
        std::string typed;  // then Return; Return again where nothing was entered
        // The folder the chooser shows afterwards, when it is entered ...
        std::string entered;
        // ... else the box each Return brings, or none when the folder chooser took the folder.
        juce::String box;
    };
    const auto ctrlO = [&](Window&) { strike(display, XK_o, XK_Control_L); };
    const auto ctrlShiftS = [&](Window&) { strikeWithCtrlShift(display, XK_s); };
    const auto importFolder = [&](Window& w) { pressImportFolder(display, w); };
    const auto importSamples = [&](Window& w) { pressImportSamples(display, w); };
    const Case cases[] = {
        {"SAVE AS: a folder that is not there beside its kit, with /", ctrlShiftS, other + "/drums/", {},
         missingForSave(other + "/drums")},
        {"SAVE AS: a folder that is not there, with /", ctrlShiftS, bare + "/drums/", {},
         missingForSave(bare + "/drums")},
        {"SAVE AS: a folder that is not there from the folder shown, with /", ctrlShiftS, "../other/drums/", {},
         missingForSave(other + "/drums")},
        {"SAVE AS: a folder, with /", ctrlShiftS, kit + "/", kit, {}},
        {"SAVE AS: a folder, without /", ctrlShiftS, kit, kit, {}},
        {"SAVE AS: a folder from the folder shown, with /", ctrlShiftS, "../other/", other, {}},
        {"OPEN ZEM: a folder, with /", ctrlO, kit + "/", kit, {}},
        {"OPEN ZEM: a folder that is not there beside its kit, with /", ctrlO, other + "/drums/", {},
         missing("Open zem", other + "/drums")},
        {"IMPORT SAMPLES: a folder, with /", importSamples, kit + "/", kit, {}},
        {"IMPORT SAMPLES: a folder that is not there, with /", importSamples, kit + "/none/", {},
         missing("Import samples", kit + "/none")},
        {"IMPORT FOLDER: a folder, with /", importFolder, kit + "/", {}, {}},
        {"IMPORT FOLDER: a folder that is not there, with /", importFolder, kit + "/none/", {},
         missing("Import sample folder", kit + "/none")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkingFolder working(fileAt(start));
        Home ownHome(home);
        boxes.clear();
        Window w(Fresh::withSample, original);
        ASSERT_EQ(w.f.access.current(), fileAt(original));
        const fmt::Bytes before = test::TempDir::contents(original);
        ASSERT_TRUE(w.f.ready(display));
        w.f.main.setStatus({});
        c.open(w);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        ASSERT_TRUE(caretInNameBox()) << focusedName();
        auto* browser = findInside<juce::FileBrowserComponent>(*shownChooser());
        ASSERT_NE(browser, nullptr);
        // Whether the question before replacing a file ever came up.
        bool askedToReplace = false;
        const auto watch = [&](int ms) {
            test::pumpUntil([&] {
                askedToReplace = askedToReplace || w.f.shown("Replace zem") != nullptr;
                return false;
            }, ms);
        };
        const bool takesFolder = c.entered.empty() && c.box.isEmpty();
        const int returns = c.entered.empty() && !takesFolder ? 2 : 1;
        type(display, c.typed);
        for (int i = 0; i < returns; ++i) {
            strike(display, XK_Return);
            watch(600);
        }
        if (takesFolder) {
            EXPECT_TRUE(test::pumpUntil([&] { return shownChooser() == nullptr && !w.f.main.isBusy() &&
                                                     w.f.access.status().contains("imported"); }, 20000))
                << w.f.access.status();
            EXPECT_EQ(importedPaths(w.f.access), (std::set<std::string>{kit + "/a.wav", kit + "/b.wav", kit + "/c.wav"}));
        } else {
            EXPECT_NE(shownChooser(), nullptr) << "the chooser closed";
            if (!c.entered.empty()) {
                EXPECT_TRUE(test::pumpUntil([&] { return browser->getRoot() == fileAt(c.entered); }, 20000))
                    << browser->getRoot().getFullPathName();
                // A save keeps its proposed name in the folder entered.
                const juce::String name = browser->isSaveMode() ? "original.zem" : "";
                EXPECT_EQ(findInside<juce::TextEditor>(*browser)->getText(), name);
            }
            const std::vector<juce::String> each = c.box.isEmpty() ? std::vector<juce::String>{}
                                                                   : std::vector<juce::String>{c.box, c.box};
            EXPECT_EQ(boxes, each);
            // Nor does a click choose the folder path as a file.
            if (auto* chooser = shownChooser(); chooser != nullptr && c.box.isNotEmpty()) {
                auto* action = buttonNamed(*chooser, browser->isSaveMode() ? "Save" : "Open");
                ASSERT_NE(action, nullptr);
                EXPECT_FALSE(action->isEnabled());
            }
        }
        EXPECT_FALSE(askedToReplace);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
        EXPECT_EQ(w.f.access.current(), fileAt(original));
        EXPECT_TRUE(test::TempDir::contents(original) == before) << "the open zem changed";
        EXPECT_TRUE(test::TempDir::contents(drums) == drumsBefore) << "the kit beside the folder typed changed";
        EXPECT_EQ(filesUnder(other), std::vector<std::string>{drums});
        EXPECT_TRUE(filesUnder(bare).empty()) << filesUnder(bare).front();
        for (const auto& absent : {other + "/drums", bare + "/drums", kit + ".zem", kit + "/original.zem"})
            EXPECT_FALSE(test::TempDir::exists(absent)) << absent;
        for (const auto& written : filesUnder(elsewhere)) EXPECT_EQ(written, original);
        // Each case from the same start.
        std::filesystem::remove_all(bare);
        std::filesystem::create_directory(bare);
        std::filesystem::remove_all(other + "/drums");
        std::filesystem::remove(drums);
        std::filesystem::copy_file(original, drums);
    }
}

// A backslash typed is a character of the name, as on every road on this
// system: the name is saved in the folder shown with ".zem" added, and the
// status line names it. The folder "drums" and the kit "drums.zem" beside
// the name stay as they were.
TEST_F(ChooserKeysTest, ABackslashTypedIsPartOfTheNameSaved) {
    const std::string other = dir.path("other");
    const std::string original = other + "/original.zem";
    const std::string drums = other + "/drums.zem";
    ASSERT_TRUE(fileAt(other + "/drums").createDirectory());
    { Window made(Fresh::withSample, original); }
    std::filesystem::copy_file(original, drums);
    const fmt::Bytes drumsBefore = test::TempDir::contents(drums);
    struct Case {
        std::string typed;  // then Return
        const char* saved;  // in `other`
    };
    const Case cases[] = {
        {"drums\\", "drums\\.zem"},
        {"kit\\v2", "kit\\v2.zem"},
        {other + "/drums\\", "drums\\.zem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        boxes.clear();
        Window w(Fresh::withSample, original);
        ASSERT_EQ(w.f.access.current(), fileAt(original));
        ASSERT_TRUE(w.f.ready(display));
        strikeWithCtrlShift(display, XK_s);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        ASSERT_TRUE(caretInNameBox()) << focusedName();
        type(display, c.typed);
        strike(display, XK_Return);
        const std::string saved = other + "/" + c.saved;
        const bool done = test::pumpUntil(
            [&] { return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(saved); },
            20000);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
        EXPECT_TRUE(done) << "the chooser is " << (shownChooser() != nullptr ? "still up" : "gone") << "; current file "
                          << w.f.access.current().getFullPathName() << "; status " << w.f.access.status();
        EXPECT_EQ(w.f.access.status(), juce::String::fromUTF8(savedText(c.saved, {}).c_str()));
        EXPECT_EQ(boxes, std::vector<juce::String>{});
        EXPECT_TRUE(test::TempDir::contents(drums) == drumsBefore) << "the kit drums.zem changed";
        EXPECT_TRUE(std::filesystem::is_empty(other + "/drums"));
        std::set<std::string> written;
        for (const auto& file : filesUnder(other)) written.insert(file);
        EXPECT_EQ(written, (std::set<std::string>{original, drums, saved}));
        std::filesystem::remove(saved);
    }
}

// The chooser closes and the zem is saved at `saved`; whatever is left up
// goes.
void expectSavedAt(Window& w, const std::string& saved) {
    const bool done = test::pumpUntil(
        [&] { return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(saved); },
        20000);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
    EXPECT_TRUE(done) << "current file " << w.f.access.current().getFullPathName();
    EXPECT_TRUE(fileAt(saved).existsAsFile());
}

// SAVE AS of the zem saved at `original`, as the user opens it, up with the
// caret in its name box.
void openSaveAs(Display* display, Window& w) {
    ASSERT_TRUE(w.f.ready(display));
    strikeWithCtrlShift(display, XK_s);
    ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
    ASSERT_TRUE(caretInNameBox()) << focusedName();
}

// New Folder clicked in the chooser shown; the box that asks for the name.
juce::Component* clickNewFolder(Display* display, Window& w) {
    auto* newFolder = buttonNamed(*shownChooser(), "New Folder");
    if (newFolder == nullptr) return nullptr;
    // Aimed where the user sees it: the chooser on the screen as laid out.
    if (!clickOn(display, *newFolder)) return nullptr;
    if (!test::pumpUntil([&] {
            auto* box = w.f.shown("New Folder");
            return box != nullptr && findInside<juce::TextEditor>(*box) != nullptr;
        }, 20000))
        return nullptr;
    return w.f.shown("New Folder");
}

// New Folder in SAVE AS, pressed as a first save meets it: the box's line
// has the keyboard as the box opens, Return makes the folder typed and
// enters it, and the chooser is ready for the file's name there: Return
// again saves the zem in the new folder.
TEST_F(ChooserKeysTest, NewFolderTakesTheNameTypedAndEntersIt) {
    const std::string original = dir.path("elsewhere/original.zem");
    const std::string kits = dir.path("elsewhere/kits");
    Window w(Fresh::withSample, original);
    ASSERT_EQ(w.f.access.current(), fileAt(original));
    const fmt::Bytes before = test::TempDir::contents(original);
    ASSERT_NO_FATAL_FAILURE(openSaveAs(display, w));
    auto* browser = findInside<juce::FileBrowserComponent>(*shownChooser());
    ASSERT_NE(browser, nullptr);
    auto* box = clickNewFolder(display, w);
    ASSERT_NE(box, nullptr) << focusedName();
    auto* line = findInside<juce::TextEditor>(*box);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 20000)) << focusedName();
    type(display, "kits");
    EXPECT_TRUE(test::pumpUntil([&] { return line->getText() == "kits"; }, 20000)) << line->getText();
    strike(display, XK_Return);
    EXPECT_TRUE(test::pumpUntil([&] { return w.f.shown("New Folder") == nullptr; }, 20000));
    EXPECT_TRUE(test::pumpUntil([&] { return fileAt(kits).isDirectory() && browser->getRoot() == fileAt(kits); }, 20000))
        << browser->getRoot().getFullPathName();
    EXPECT_EQ(findInside<juce::TextEditor>(*browser)->getText(), "original.zem");
    EXPECT_TRUE(caretInNameBox()) << focusedName();
    EXPECT_EQ(boxes, std::vector<juce::String>{});
    strike(display, XK_Return);
    const std::string saved = kits + "/original.zem";
    expectSavedAt(w, saved);
    EXPECT_TRUE(test::TempDir::contents(original) == before) << "the open zem changed";
    EXPECT_EQ(boxes, std::vector<juce::String>{});
}

// New Folder's name, Return (or a click on Create Folder), the file's name,
// Return, typed faster than a busy program reads the keys (here it reads
// none until all are typed): the folder is made under the name typed before
// Return and entered, and the zem saved there under the name typed after
// it. With the box's Return read late, the name typed after it went into
// the New Folder line before the box read it, and the second Return saved
// under the proposed name; after the click, read as late, entering the
// folder put the proposed name back over the name typed on. The click's
// press is read before it is let go (keys typed on right after it can
// reach the program before the press).
TEST_F(ChooserKeysTest, KeysTypedAfterNewFoldersReturnGoIntoTheFolderMade) {
    struct Case {
        const char* what;
        const char* folder;
        std::function<bool(juce::Component& box)> create;
    };
    const Case cases[] = {
        {"Return", "kits", [&](juce::Component&) {
             strike(display, XK_Return);
             return true;
         }},
        {"a click on Create Folder", "drums", [&](juce::Component& box) {
             auto* button = buttonNamed(box, "Create Folder");
             return button != nullptr && clickHeardBeforeLetGo(display, *button);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original = dir.path("elsewhere/original.zem");
        const std::string folder = dir.path("elsewhere/") + c.folder;
        Window w(Fresh::withSample, original);
        ASSERT_EQ(w.f.access.current(), fileAt(original));
        ASSERT_NO_FATAL_FAILURE(openSaveAs(display, w));
        auto* box = clickNewFolder(display, w);
        ASSERT_NE(box, nullptr) << focusedName();
        auto* line = findInside<juce::TextEditor>(*box);
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 20000)) << focusedName();
        type(display, c.folder);
        ASSERT_TRUE(c.create(*box)) << "Create Folder was never on the screen";
        type(display, "fast");
        strike(display, XK_Return);
        XSync(display, False);
        const std::string saved = folder + "/fast.zem";
        expectSavedAt(w, saved);
        EXPECT_FALSE(fileAt(folder + "fast").exists()) << "a folder made under both names";
        EXPECT_EQ(boxes, std::vector<juce::String>{});
    }
}

// The window manager gives the keyboard to `window`, as it may to any
// window while the box is up. True once the window has had the X focus.
// Asked and read back with no other client's request between them (the
// server held for the two): a window that has the focus already gets no
// FocusIn from the request, and the program or the window manager may pass
// the focus on at once (the chooser, asked for before the window manager
// had shown the New Folder box, kept the focus until the window manager
// gave it to the box: its FocusIn was waited for in vain). A window the
// window manager has not shown yet cannot take the focus: it is asked
// again until it can.
bool activate(Display* display, juce::Component& window) {
    const bool there = test::pumpUntil([&] {
        const ::Window w = xWindowOf(window);
        if (w == None) return false;
        XGrabServer(display);
        XSetInputFocus(display, w, RevertToParent, CurrentTime);
        const bool answered = hasXFocus(display, window);
        XUngrabServer(display);
        XSync(display, False);
        return answered;
    }, 20000);
    test::pumpFor(100);
    return there;
}


// Whatever window the keys reach while the New Folder box is up, what the
// user types is the folder's name, and Return makes the folder and enters
// it: typed as the box comes up, or once the window manager has activated
// it (the framework then hands the keyboard to the box's first control);
// with the main window or the chooser activated meanwhile, whose keys the
// framework hands to the box itself; with the box activated again after one
// of them. Each is met twice: when the window manager activates the box is
// a matter of timing. Once with that order made: the window manager held
// from the press on New Folder, so that it shows the box only after the
// chooser was activated.
TEST_F(ChooserKeysTest, KeysReachTheNewFolderLineWhereverTheWindowManagerPutsThem) {
    const std::string original = dir.path("elsewhere/original.zem");
    struct Case {
        const char* what;
        // false: the situation could not be made
        std::function<bool(Window& w, juce::Component& chooser, juce::Component& box)> meanwhile;
        // The window manager held from the press on New Folder until
        // `meanwhile` lets it go.
        bool boxShownLate = false;
    };
    std::optional<WindowManagerHeld> held;
    const Case cases[] = {
        {"typed as the box comes up", [](Window&, juce::Component&, juce::Component&) { return true; }},
        {"typed once the box has the keys",
         [&](Window&, juce::Component&, juce::Component& box) {
             auto* line = findInside<juce::TextEditor>(box);
             return waitForKeys(display, box) && test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 20000);
         }},
        {"the main window activated",
         [&](Window& w, juce::Component&, juce::Component&) { return activate(display, w.f.window); }},
        {"the chooser activated",
         [&](Window&, juce::Component& chooser, juce::Component&) { return activate(display, chooser); }},
        {"the main window activated, then the box again",
         [&](Window& w, juce::Component&, juce::Component& box) {
             return activate(display, w.f.window) && activate(display, box);
         }},
        {"the chooser activated, then the box again",
         [&](Window&, juce::Component& chooser, juce::Component& box) {
             return activate(display, chooser) && activate(display, box);
         }},
        {"the chooser activated before the window manager has shown the box, then the box again",
         [&](Window&, juce::Component& chooser, juce::Component& box) {
             const bool toChooser = activate(display, chooser);
             held.reset();
             return toChooser && activate(display, box);
         },
         true},
    };
    int made = 0;
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round + 1));
            // Where a window manager ran before the test, it is not the
            // test's to hold.
            if (c.boxShownLate && windowManager->pid() == 0) continue;
            // Each in windows of its own: what the framework remembers of
            // earlier activations changes where the keys go.
            Window w(Fresh::withSample, original);
            ASSERT_EQ(w.f.access.current(), fileAt(original));
            openSaveAs(display, w);
            auto* chooser = shownChooser();
            auto* browser = findInside<juce::FileBrowserComponent>(*chooser);
            ASSERT_NE(browser, nullptr);
            // Held as the program hears the press: the release that makes
            // the box reaches the program without the window manager.
            struct HoldOnPress final : juce::MouseListener {
                std::function<void()> hold;
                void mouseDown(const juce::MouseEvent&) override {
                    if (hold) std::exchange(hold, nullptr)();
                }
            } holdOnPress;
            auto* newFolder = buttonNamed(*chooser, "New Folder");
            ASSERT_NE(newFolder, nullptr);
            if (c.boxShownLate) holdOnPress.hold = [&] { held.emplace(display, windowManager->pid()); };
            newFolder->addMouseListener(&holdOnPress, false);
            auto* box = clickNewFolder(display, w);
            newFolder->removeMouseListener(&holdOnPress);
            ASSERT_NE(box, nullptr) << focusedName();
            if (c.boxShownLate) {
                ASSERT_TRUE(held.has_value()) << "the press on New Folder never reached the program";
            }
            ASSERT_TRUE(c.meanwhile(w, *chooser, *box)) << focusedName();
            held.reset();
            const std::string name = "kits" + std::to_string(++made);
            type(display, name);
            strike(display, XK_Return);
            const std::string folder = elsewhere + "/" + name;
            EXPECT_TRUE(test::pumpUntil(
                [&] { return fileAt(folder).isDirectory() && browser->getRoot() == fileAt(folder); }, 20000))
                << "the chooser shows " << browser->getRoot().getFullPathName() << "; the keyboard is on "
                << focusedName();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            test::pumpUntil([&] { return !w.f.main.isBusy() && shownChooser() == nullptr; }, 20000);
        }
    EXPECT_EQ(boxes, std::vector<juce::String>{});
}

// Makes every folder New Folder asks for fail with `error`, for its time.
struct FolderRefusal {
    explicit FolderRefusal(int error) { platform::setMakeDirectoryErrorForTesting(error); }
    ~FolderRefusal() { platform::setMakeDirectoryErrorForTesting(0); }
};

// New Folder says why it made no folder, the name quoted, in lines that fit
// the box: a name a file has, a name longer than the system takes, "." and
// "..", a name with "/", a folder this user may not make folders in and one
// on a read-only disk (as the system refuses them to a user who is not
// root). The chooser stays in its folder, and nothing is made. The
// framework's own box shows such a text within itself, in lines, and
// Return closes it, back to the chooser.
TEST_F(ChooserKeysTest, NewFolderSaysWhyItMadeNoFolder) {
    const std::string original = dir.path("elsewhere/original.zem");
    Window w(Fresh::withSample, original);
    ASSERT_TRUE(fileAt(elsewhere + "/taken").replaceWithText("taken"));
    openSaveAs(display, w);
    auto* browser = findInside<juce::FileBrowserComponent>(*shownChooser());
    ASSERT_NE(browser, nullptr);
    const std::string longName(300, 'a');
    const std::string notMade = " could not be made in " + elsewhere;
    struct Case {
        const char* what;
        std::string typed;
        int refusal;  // the system's reason, for what root may do anyway
        std::string said;
    };
    const Case cases[] = {
        {"a file has the name", "taken", 0,
         "The folder \"taken\"" + notMade + ": a file of that name is there already. Choose another name."},
        {"a 300-byte name", longName, 0,
         "The folder \"" + longName + "\"" + notMade + ": the name is too long (300 bytes). Choose a shorter name."},
        {"\".\"", ".", 0, "A folder cannot be named \".\"."},
        {"\"..\"", "..", 0, "A folder cannot be named \"..\"."},
        {"a name with \"/\"", "a/b", 0, "A folder cannot be named \"a/b\". Choose a name without \"/\"."},
        {"a folder this user may not make folders in", "kits", EACCES,
         "The folder \"kits\"" + notMade + ": you may not make folders there."},
        {"a folder on a read-only disk", "kits", EROFS, "The folder \"kits\"" + notMade + ": that folder is read-only."},
    };
    const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(screen, nullptr);
    const juce::Font font = juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont();
    // The box is at most 0.7 of the screen wide; its text stands beside an
    // 80-pixel icon, 10 pixels in from each edge.
    const float room = static_cast<float>(screen->userArea.getWidth()) * 0.7f - 100.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        FolderRefusal refusal(c.refusal);
        ASSERT_TRUE(caretInNameBox()) << focusedName();
        auto* box = clickNewFolder(display, w);
        ASSERT_NE(box, nullptr) << focusedName();
        auto* line = findInside<juce::TextEditor>(*box);
        ASSERT_TRUE(test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 20000)) << focusedName();
        type(display, c.typed);
        ASSERT_TRUE(test::pumpUntil([&] { return line->getText() == juce::String(c.typed); }, 20000));
        strike(display, XK_Return);
        ASSERT_TRUE(test::pumpUntil([&] { return !boxes.empty(); }, 20000)) << focusedName();
        ASSERT_EQ(boxes.size(), 1u);
        const juce::String prefix = "New Folder: ";
        ASSERT_TRUE(boxes[0].startsWith(prefix)) << boxes[0];
        const juce::String said = boxes[0].substring(prefix.length());
        EXPECT_EQ(said.removeCharacters("\n"), juce::String(c.said));
        // In the lines the box lays it out in (every box breaks its text
        // so), none wider than the box.
        juce::StringArray lines;
        // Laid out with the folder's path its maker names, as the box shortens it.
        EXPECT_EQ(lastBoxPaths, juce::StringArray(juce::String(elsewhere)));
        lines.addTokens(ui::widgets::boxMessage(boxes[0].upToFirstOccurrenceOf(": ", false, false), said, true, nullptr,
                                                juce::LookAndFeel::getDefaultLookAndFeel(), lastBoxPaths),
                        "\n", "");
        for (const auto& l : lines) EXPECT_LE(font.getStringWidthFloat(l), room) << l;
        EXPECT_EQ(browser->getRoot(), fileAt(elsewhere));
        const auto files = filesUnder(elsewhere);
        EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
                  (std::set<std::string>{elsewhere + "/original.zem", elsewhere + "/taken"}));
        std::vector<std::string> folders;
        for (const auto& entry : std::filesystem::directory_iterator(elsewhere))
            if (entry.is_directory()) folders.push_back(entry.path().string());
        EXPECT_EQ(folders, std::vector<std::string>{});
        ASSERT_NE(shownChooser(), nullptr);
    }

    // The framework's own box, as the program shows it and the user sees
    // it; its text as it tells it to a screen reader.
    ui::widgets::setMessageBoxPresenter({});
    ASSERT_TRUE(caretInNameBox()) << focusedName();
    auto* box = clickNewFolder(display, w);
    ASSERT_NE(box, nullptr) << focusedName();
    auto* line = findInside<juce::TextEditor>(*box);
    ASSERT_TRUE(test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 20000)) << focusedName();
    type(display, longName);
    strike(display, XK_Return);
    // Deleted once answered: the wait below must not read it after that.
    juce::Component::SafePointer<juce::AlertWindow> told;
    ASSERT_TRUE(test::pumpUntil([&] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
                alert != nullptr && alert->isShowing() && alert->getName() == "New Folder" &&
                findInside<juce::TextEditor>(*alert) == nullptr)
                told = alert;
        return told != nullptr;
    }, 20000));
    // Measured as the user sees it: the framework counts the box as
    // showing before its window is on the screen.
    ASSERT_TRUE(test::pumpUntil([&] { return onScreenAsLaidOut(display, *told); }, 20000))
        << "the box never showed as laid out; it is at " << told->getScreenBounds().toString();
    const juce::String shownText = told->getDescription().fromFirstOccurrenceOf(told->getName() + ". ", false, false);
    const juce::Rectangle<int> bounds = told->getScreenBounds();
    EXPECT_TRUE(screen->userArea.contains(bounds)) << bounds.toString() << " on " << screen->userArea.toString();
    juce::StringArray lines;
    ASSERT_TRUE(shownText.contains("could not be made")) << shownText;
    lines.addTokens(shownText, "\n", "");
    EXPECT_GT(lines.size(), 2);
    for (const auto& l : lines)
        EXPECT_LE(font.getStringWidthFloat(l) + 80.0f + 20.0f, static_cast<float>(bounds.getWidth())) << l;
    // Below the title and a blank line, above the buttons.
    EXPECT_LE(30.0f + static_cast<float>(lines.size() + 3) * font.getHeight(),
              static_cast<float>(bounds.getHeight() - 60));
    EXPECT_TRUE(waitForKeys(display, *told)) << focusedName();
    strike(display, XK_Return);
    EXPECT_TRUE(test::pumpUntil([&] { return told == nullptr || !told->isShowing(); }, 20000));
    EXPECT_TRUE(caretInNameBox()) << focusedName();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
}

// The chooser's list reads a large folder for a while; a path typed before
// it has finished is still the one Return acts on, and SAVE AS leaves the
// open zem alone.
TEST_F(ChooserKeysTest, APathTypedWhileTheListStillReadsItsFolderStands) {
    const std::filesystem::path crowded = dir.root() / "crowded";
    std::filesystem::create_directory(crowded);
    constexpr int kFiles = 800;
    for (int i = 0; i < kFiles; ++i) std::ofstream(crowded / ("take " + std::to_string(i) + ".zem"));
    const std::string original = (crowded / "original.zem").string();
    const std::string copy = dir.path("kit/copy.zem");
    Window w(Fresh::withSample, original);
    ASSERT_EQ(w.f.access.current(), fileAt(original));
    const fmt::Bytes before = test::TempDir::contents(original);
    ASSERT_TRUE(w.f.ready(display));
    strikeWithCtrlShift(display, XK_s);
    ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000));
    auto* chooser = shownChooser();
    auto* browser = findInside<juce::FileBrowserComponent>(*chooser);
    ASSERT_NE(browser, nullptr);
    auto* list = dynamic_cast<juce::ListBox*>(browser->getDisplayComponent());
    auto* name = findInside<juce::TextEditor>(*browser);
    ASSERT_TRUE(list != nullptr && name != nullptr);
    ASSERT_TRUE(caretInNameBox()) << focusedName();
    // The list takes some tenths of a second over this folder: the path is
    // typed long before it has finished.
    type(display, copy);
    ASSERT_TRUE(test::pumpUntil([&] { return list->getModel()->getNumRows() == kFiles + 1; }, 20000));
    test::pumpFor(200);
    EXPECT_EQ(name->getText(), juce::String(copy));
    strike(display, XK_Return);
    const bool done = test::pumpUntil(
        [&] { return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(copy); }, 20000);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
    EXPECT_TRUE(done) << "current file " << w.f.access.current().getFullPathName();
    EXPECT_TRUE(fileAt(copy).existsAsFile());
    EXPECT_TRUE(test::TempDir::contents(original) == before) << "the open zem changed";
    EXPECT_EQ(boxes, std::vector<juce::String>{});
}

// The name box of IMPORT SAMPLES takes typing, and picking several files in
// the list still chooses them all: Return imports the files picked.
TEST_F(ChooserKeysTest, FilesPickedInTheImportSamplesListAreImported) {
    WorkingFolder working(fileAt(start));
    Window w(Fresh::withSample);
    ASSERT_TRUE(w.f.ready(display));
    pressImportSamples(display, w);
    ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000));
    auto* chooser = shownChooser();
    ASSERT_TRUE(caretInNameBox()) << focusedName();
    auto* browser = findInside<juce::FileBrowserComponent>(*chooser);
    ASSERT_NE(browser, nullptr);
    type(display, kit);
    strike(display, XK_Return);
    ASSERT_TRUE(test::pumpUntil([&] { return browser->getRoot() == fileAt(kit); }, 20000))
        << browser->getRoot().getFullPathName();
    auto* list = dynamic_cast<juce::ListBox*>(browser->getDisplayComponent());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return list->getModel()->getNumRows() == 3; }, 20000));
    auto* name = findInside<juce::TextEditor>(*browser);
    ASSERT_NE(name, nullptr);
    // a.wav and b.wav, once the list shows the rows it has read.
    ASSERT_TRUE(test::pumpUntil([&] {
        list->selectRangeOfRows(0, 1);
        return name->getText() == "a.wav, b.wav";
    }, 20000)) << name->getText();
    // The list reads its folder again now and then (when the program comes
    // to the front), which can take the highlight off the picked files and
    // leaves the names in the box.
    list->deselectAllRows();
    ASSERT_EQ(name->getText(), "a.wav, b.wav");
    strike(display, XK_Return);
    const bool done = test::pumpUntil(
        [&] { return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.status().contains("imported"); },
        20000);
    const bool chooserUp = shownChooser() != nullptr;
    const juce::String typed = chooserUp ? name->getText() : juce::String();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
    ASSERT_TRUE(done) << "the keyboard is on " << focusedName() << "; the chooser is "
                      << (chooserUp ? "up, its name box holding " + typed : juce::String("gone")) << "; status "
                      << w.f.access.status();
    EXPECT_EQ(importedPaths(w.f.access), (std::set<std::string>{kit + "/a.wav", kit + "/b.wav"}));
    EXPECT_EQ(boxes, std::vector<juce::String>{});
}

// The list of the chooser shown, once there is one.
juce::FileListComponent* shownList() {
    auto* chooser = shownChooser();
    auto* browser = chooser != nullptr ? findInside<juce::FileBrowserComponent>(*chooser) : nullptr;
    return browser != nullptr ? dynamic_cast<juce::FileListComponent*>(browser->getDisplayComponent()) : nullptr;
}

// The row where the shown list lists `name` of `folder` (a full path), once
// it has read that folder; -1 when it never does.
int rowListing(const std::string& folder, const std::string& name) {
    int row = -1;
    test::pumpUntil([&] {
        auto* list = shownList();
        if (list == nullptr) return false;
        const auto& contents = list->directoryContentsList;
        if (contents.isStillLoading() || contents.getDirectory() != fileAt(folder)) return false;
        for (int i = 0; i < contents.getNumFiles(); ++i) {
            juce::DirectoryContentsList::FileInfo info;
            if (contents.getFileInfo(i, info) && info.filename == juce::String::fromUTF8(name.c_str())) row = i;
        }
        return row >= 0;
    }, 20000);
    return row;
}

// A click (or a double click) on a row of the shown list, scrolled into
// view, once the chooser's window is on the screen as laid out and on top
// there; false (and no click) when that never comes.
bool clickRow(Display* display, int row, int clicks) {
    auto* list = shownList();
    if (list == nullptr) return false;
    list->scrollToEnsureRowIsOnscreen(row);
    return clickOn(display, *list, clicks, list->getRowPosition(row, true).getCentre());
}

// An entry of the list is the folder shown's entry of that name, by its full
// path, on every road a user takes from the list: a click and Return, a
// double click, the arrow keys, Shift+End, several picked with Ctrl, a
// folder entered by a double click and a file picked inside it, and Open or
// Save pressed after a pick. The program works in a folder that holds
// look-alikes of some entries ("~hit.wav", folders "~hits" and "~kits" with
// a file of the name the shown ones hold), which no road may read or write,
// and none of others ("~kit.zem", "~drums"), which must still be picked.
// The entries' names are "~" or start with "~", " " or "-", or hold a "\";
// beside "hit.wav" lies a "hit.wav " the list does not show. Each road is
// judged by what the program read or wrote: which files' audio was imported
// (each file holds a length of its own), which zem was opened, where the
// save landed; and nothing was said.
TEST_F(ChooserKeysTest, AnEntryPickedInTheListIsTheShownFoldersOwn) {
    const std::string work = dir.path("work");
    const std::string shown = work + "/shown";
    const std::string made = dir.path("elsewhere/made.zem");
    { Window w(Fresh::withSample, made); }
    ASSERT_TRUE(fileAt(made).existsAsFile());
    // Each audio file's length, by which its import is known.
    const std::map<std::string, int> frames = {
        {shown + "/~hit.wav", 1101},          {shown + "/ hit.wav", 1202},
        {shown + "/hit.wav", 1303},           {shown + "/hit.wav ", 1404},
        {shown + "/-hit.wav", 1505},          {shown + "/a\\hit.wav", 1606},
        {shown + "/~hits/inner.wav", 1707},   {shown + "/~drums/inner.wav", 1808},
        {shown + "/~/inner.wav", 2111},
        {work + "/~hit.wav", 1909},           {work + "/~hits/inner.wav", 2010},
    };
    // The working folder's own, as they must stay.
    std::map<std::string, fmt::Bytes> workOwn;
    const auto makeTree = [&] {
        std::filesystem::remove_all(work);
        for (const auto& folder : {shown + "/~hits", shown + "/~drums", shown + "/~", shown + "/~kits", work + "/~hits", work + "/~kits"})
            std::filesystem::create_directories(folder);
        // Written under a plain name first: the writer goes by the name's
        // extension, which "hit.wav " lacks.
        const std::string plain = dir.path("plain.wav");
        for (const auto& [path, n] : frames) {
            ASSERT_TRUE(test::writeAudioFile(fileAt(plain), test::hitAudio(n), 44100.0));
            std::filesystem::rename(plain, path);
        }
        for (const auto& zem : {"/~kit.zem", "/ kit.zem", "/-kit.zem", "/~kits/inner.zem"})
            std::filesystem::copy_file(made, shown + zem);
        ASSERT_TRUE(fileAt(work + "/~kits/inner.zem").replaceWithText("the working folder's inner kit"));
        workOwn.clear();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
            if (entry.path().string().rfind(shown, 0) != 0)
                workOwn[entry.path().string()] =
                    entry.is_regular_file() ? test::TempDir::contents(entry.path().string()) : fmt::Bytes{};
    };

    // What the user does in the chooser, one step after another. A name is
    // the entry's path from the folder shown ("~hits/inner.wav": inner.wav
    // in the list of the folder ~hits).
    struct Act {
        enum Kind {
            click,        // the entry clicked
            ctrlClick,    // the entry clicked with Ctrl held
            doubleClick,  // the entry double-clicked
            arrowTo,      // from the entry picked, Down until the entry is
            shiftEnd,     // Shift+End in the list
            enter,        // Return on the keyboard
            press,        // the button of that text clicked
            overwrite,    // Return on the question before replacing
        } kind;
        std::string arg = {};
    };
    using A = Act;
    struct Case {
        const char* what;
        // Brings up the chooser with the keys a user presses, and shows the
        // folder `shown` in it.
        std::function<void(Window&)> open;
        std::vector<Act> acts;
        // What the program must have read or written: the files imported,
        // else the zem opened or saved.
        std::set<std::string> imported;
        std::string current;
    };
    const auto enterShown = [&] {
        ASSERT_TRUE(caretInNameBox()) << focusedName();
        type(display, shown);
        strike(display, XK_Return);
        ASSERT_TRUE(test::pumpUntil([&] {
            auto* list = shownList();
            return list != nullptr && list->directoryContentsList.getDirectory() == fileAt(shown);
        }, 20000));
    };
    const auto importSamples = [&](Window& w) {
        pressImportSamples(display, w);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        enterShown();
    };
    // The folder chooser takes a folder typed: the user double-clicks it in
    // the working folder, where it starts.
    const auto importFolder = [&](Window& w) {
        pressImportFolder(display, w);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        ASSERT_TRUE(caretInNameBox()) << focusedName();
        const int row = rowListing(work, "shown");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(clickRow(display, row, 2)) << "the chooser never came on the screen";
        ASSERT_GE(rowListing(shown, "~hits"), 0);
    };
    // OPEN and SAVE AS start in the open zem's folder, the one shown.
    const auto startInShown = [&] {
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        ASSERT_TRUE(caretInNameBox()) << focusedName();
        ASSERT_GE(rowListing(shown, "~kit.zem"), 0);
    };
    const auto openZem = [&](Window&) {
        strike(display, XK_o, XK_Control_L);
        startInShown();
    };
    const auto saveAs = [&](Window&) {
        strikeWithCtrlShift(display, XK_s);
        startInShown();
    };
    const auto in = [&](std::initializer_list<const char*> names) {
        std::set<std::string> paths;
        for (const char* name : names) paths.insert(shown + "/" + name);
        return paths;
    };
    const Case cases[] = {
        {"IMPORT SAMPLES: ~hit.wav clicked, Return", importSamples, {{A::click, "~hit.wav"}, {A::enter}},
         in({"~hit.wav"}), {}},
        {"IMPORT SAMPLES: ~hit.wav double-clicked", importSamples, {{A::doubleClick, "~hit.wav"}}, in({"~hit.wav"}), {}},
        {"IMPORT SAMPLES: -hit.wav clicked, Down to ~hit.wav, Return", importSamples,
         {{A::click, "-hit.wav"}, {A::arrowTo, "~hit.wav"}, {A::enter}}, in({"~hit.wav"}), {}},
        // The list ends in " hit.wav": Return acts on the last entry picked.
        {"IMPORT SAMPLES: ~hit.wav clicked, Shift+End, Return", importSamples,
         {{A::click, "~hit.wav"}, {A::shiftEnd}, {A::enter}}, in({"~hit.wav", "a\\hit.wav", "hit.wav", " hit.wav"}), {}},
        {"IMPORT SAMPLES: ~hit.wav, then -hit.wav and a\\hit.wav with Ctrl, Open", importSamples,
         {{A::click, "~hit.wav"}, {A::ctrlClick, "-hit.wav"}, {A::ctrlClick, "a\\hit.wav"}, {A::press, "Open"}},
         in({"~hit.wav", "-hit.wav", "a\\hit.wav"}), {}},
        {"IMPORT SAMPLES: ~hit.wav clicked, Open", importSamples, {{A::click, "~hit.wav"}, {A::press, "Open"}},
         in({"~hit.wav"}), {}},
        {"IMPORT SAMPLES: the folder ~hits double-clicked, inner.wav double-clicked", importSamples,
         {{A::doubleClick, "~hits"}, {A::doubleClick, "~hits/inner.wav"}}, in({"~hits/inner.wav"}), {}},
        {"IMPORT SAMPLES: the folder ~hits double-clicked, inner.wav clicked, Return", importSamples,
         {{A::doubleClick, "~hits"}, {A::click, "~hits/inner.wav"}, {A::enter}}, in({"~hits/inner.wav"}), {}},
        {"IMPORT FOLDER: the folder ~drums clicked, Open", importFolder, {{A::click, "~drums"}, {A::press, "Open"}},
         in({"~drums/inner.wav"}), {}},
        // "~" alone, typed, is the home folder; picked in the list, it is the
        // folder of that name.
        {"IMPORT FOLDER: the folder ~ clicked, Open", importFolder, {{A::click, "~"}, {A::press, "Open"}},
         in({"~/inner.wav"}), {}},
        {"IMPORT FOLDER: the folder ~hits double-clicked, Open", importFolder,
         {{A::doubleClick, "~hits"}, {A::press, "Open"}}, in({"~hits/inner.wav"}), {}},
        {"OPEN: ~kit.zem clicked, Return", openZem, {{A::click, "~kit.zem"}, {A::enter}}, {}, shown + "/~kit.zem"},
        {"OPEN: ~kit.zem double-clicked", openZem, {{A::doubleClick, "~kit.zem"}}, {}, shown + "/~kit.zem"},
        {"OPEN: \" kit.zem\" clicked, Down to ~kit.zem, Return", openZem,
         {{A::click, " kit.zem"}, {A::arrowTo, "~kit.zem"}, {A::enter}}, {}, shown + "/~kit.zem"},
        {"OPEN: ~kit.zem clicked, Open", openZem, {{A::click, "~kit.zem"}, {A::press, "Open"}}, {},
         shown + "/~kit.zem"},
        {"OPEN: the folder ~kits double-clicked, inner.zem double-clicked", openZem,
         {{A::doubleClick, "~kits"}, {A::doubleClick, "~kits/inner.zem"}}, {}, shown + "/~kits/inner.zem"},
        {"SAVE AS: ~kit.zem clicked, Return, Overwrite", saveAs, {{A::click, "~kit.zem"}, {A::enter}, {A::overwrite}},
         {}, shown + "/~kit.zem"},
        {"SAVE AS: ~kit.zem double-clicked, Overwrite", saveAs, {{A::doubleClick, "~kit.zem"}, {A::overwrite}}, {},
         shown + "/~kit.zem"},
        {"SAVE AS: ~kit.zem clicked, Save, Overwrite", saveAs,
         {{A::click, "~kit.zem"}, {A::press, "Save"}, {A::overwrite}}, {}, shown + "/~kit.zem"},
        {"SAVE AS: the folder ~kits double-clicked, Save", saveAs, {{A::doubleClick, "~kits"}, {A::press, "Save"}}, {},
         shown + "/~kits/original.zem"},
    };
    // Where an entry is listed: its folder and its name.
    const auto split = [&](const std::string& name) {
        const size_t slash = name.rfind('/');
        return slash == std::string::npos ? std::pair{shown, name}
                                          : std::pair{shown + "/" + name.substr(0, slash), name.substr(slash + 1)};
    };
    // Brings up the chooser and does in it what the case says; a step that
    // cannot be taken ends the case, not the table.
    const auto play = [&](const Case& c, Window& w) {
        c.open(w);
        if (shownList() == nullptr) {
            ADD_FAILURE() << "no chooser came up";
            return;
        }
        for (const auto& act : c.acts) {
            auto* list = shownList();
            ASSERT_NE(list, nullptr) << "the chooser closed before " << act.arg;
            if (act.kind == A::click || act.kind == A::ctrlClick || act.kind == A::doubleClick ||
                act.kind == A::arrowTo) {
                const auto [folder, name] = split(act.arg);
                const int row = rowListing(folder, name);
                ASSERT_GE(row, 0) << "no " << act.arg << " listed; the list shows "
                                  << list->directoryContentsList.getDirectory().getFullPathName();
                if (act.kind == A::arrowTo) {
                    for (int i = 0; i < 20 && list->getLastRowSelected() != row; ++i) {
                        const int before = list->getLastRowSelected();
                        strike(display, before < row ? XK_Down : XK_Up);
                        test::pumpUntil([&] { return list->getLastRowSelected() != before; }, 2000);
                    }
                    ASSERT_EQ(list->getLastRowSelected(), row);
                    continue;
                }
                const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
                if (act.kind == A::ctrlClick) XTestFakeKeyEvent(display, ctrl, True, 0);
                ASSERT_TRUE(clickRow(display, row, act.kind == A::doubleClick ? 2 : 1)) << "the chooser never came on the screen";
                if (act.kind == A::ctrlClick) XTestFakeKeyEvent(display, ctrl, False, 0);
                XSync(display, False);
                // The click is taken once the list has picked the row (a
                // double click may also have closed the chooser, or
                // entered a folder).
                test::pumpUntil([&] { return shownList() != list || list->isRowSelected(row); }, 20000);
                test::pumpFor(150);
            } else if (act.kind == A::shiftEnd) {
                strike(display, XK_End, XK_Shift_L);
                test::pumpUntil([&] { return list->isRowSelected(list->getModel()->getNumRows() - 1); }, 2000);
            } else if (act.kind == A::enter) {
                strike(display, XK_Return);
                test::pumpFor(300);
            } else if (act.kind == A::press) {
                auto* button = buttonNamed(*shownChooser(), act.arg.c_str());
                ASSERT_NE(button, nullptr) << act.arg;
                ASSERT_TRUE(button->isEnabled()) << act.arg << " is disabled; the name box holds "
                                                 << findInside<juce::TextEditor>(*shownChooser())->getText();
                ASSERT_TRUE(clickOn(display, *button)) << act.arg << " never came on the screen";
                test::pumpFor(300);
            } else if (act.kind == A::overwrite) {
                // The question names the entry's own path; Replace is Tab
                // from Cancel, then Return.
                ASSERT_TRUE(keysReach(w, "Replace zem")) << "the keyboard is on " << focusedName();
                EXPECT_EQ(replaceQuestions,
                          std::vector<juce::String>{juce::String(c.current) + " already exists. Replace it?"});
                strike(display, XK_Tab);
                strike(display, XK_Return);
                test::pumpFor(300);
            }
        }
    };
    realReplaceQuestions = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeTree();
        WorkingFolder working(fileAt(work));
        Home ownHome(home);
        boxes.clear();
        replaceQuestions.clear();
        Window w(Fresh::withSample, shown + "/original.zem");
        ASSERT_EQ(w.f.access.current(), fileAt(shown + "/original.zem"));
        ASSERT_TRUE(w.f.ready(display));
        w.f.main.setStatus({});
        play(c, w);
        const bool importing = !c.imported.empty();
        const bool done = test::pumpUntil([&] {
            return shownChooser() == nullptr && !w.f.main.isBusy() &&
                   (!boxes.empty() || (importing ? w.f.access.status().contains("imported")
                                                 : w.f.access.current() == fileAt(c.current)));
        }, 20000);
        const bool chooserUp = shownChooser() != nullptr;
        const juce::String typed =
            chooserUp ? findInside<juce::TextEditor>(*shownChooser())->getText() : juce::String();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
        EXPECT_TRUE(done) << "the chooser is " << (chooserUp ? "up, its name box holding " + typed : "gone")
                          << "; current file " << w.f.access.current().getFullPathName() << "; status "
                          << w.f.access.status();
        EXPECT_EQ(boxes, std::vector<juce::String>{});
        if (importing) {
            EXPECT_EQ(importedPaths(w.f.access), c.imported);
            // The audio imported is those files' own.
            std::multiset<uint64_t> expected, got;
            for (const auto& path : c.imported) expected.insert(static_cast<uint64_t>(frames.at(path)));
            const auto& doc = w.f.overlay().document();
            for (const auto& [key, uid] : w.f.access.importedKeys())
                if (const auto at = doc.uidIndex.find(uid); at != doc.uidIndex.end())
                    got.insert(doc.samples[static_cast<size_t>(at->second)].frames);
            EXPECT_EQ(got, expected);
        } else {
            // The zem opened, or the one the save wrote.
            EXPECT_EQ(w.f.access.current(), fileAt(c.current));
            EXPECT_TRUE(fileAt(c.current).existsAsFile());
        }
        // The working folder's own files are as they were, and nothing came
        // beside them.
        std::map<std::string, fmt::Bytes> workNow;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
            if (entry.path().string().rfind(shown, 0) != 0)
                workNow[entry.path().string()] =
                    entry.is_regular_file() ? test::TempDir::contents(entry.path().string()) : fmt::Bytes{};
        EXPECT_TRUE(workNow == workOwn) << "the working folder changed";
    }
}

// The list's folder read again, the reading held at its start until let go:
// the framework reads the folder shown again each time the program comes
// back to the front, and the list holds no entries until the reading is
// done, which a busy machine can make last. The reading thread's turn is
// taken first, then the reading asked, as the framework asks it.
// A reading the framework began itself (the program came back to the front
// as the chooser opened) may be under way, or just ended, as the hold comes;
// its news, heard during the hold, empties the rows, so the clicks below
// would go where no row is shown any more. So the hold is taken once the
// folder is read to its end and laid out, every message already posted is
// then delivered (in the order posted), and the hold is kept only if every
// row is still laid out; the caller holds anew otherwise.
struct HeldReading : juce::TimeSliceClient {
    juce::TimeSliceThread& thread;
    juce::WaitableEvent go;
    std::atomic<bool> holding{false};
    bool kept = false;  // every row of the folder as read to its end still laid out
    juce::Component::SafePointer<juce::Component> owner;  // the browser, whose thread it is
    HeldReading(juce::FileBrowserComponent& browser, juce::FileListComponent& list)
        : thread(list.directoryContentsList.getTimeSliceThread()), owner(&browser) {
        const auto& contents = list.directoryContentsList;
        const auto laidOut = [&list] {
            return list.getViewport()->getViewedComponent()->getHeight() / std::max(1, list.getRowHeight());
        };
        int whole = -1;
        if (!test::pumpUntil([&] {
                if (contents.isStillLoading()) return false;
                whole = contents.getNumFiles();
                return laidOut() == whole;
            }, 20000))
            return;
        thread.addTimeSliceClient(this);
        if (!test::pumpUntil([this] { return holding.load(); }, 20000)) return;
        // What the list was told before the hold, heard.
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([delivered] { *delivered = true; });
        if (!test::pumpUntil([&] { return delivered->load(); }, 20000)) return;
        kept = laidOut() == whole;
        if (kept) browser.refresh();
    }
    ~HeldReading() override { letGo(); }
    // Once; a chooser closed has ended its thread, and the hold with it.
    void letGo() {
        if (let) return;
        let = true;
        go.signal();
        if (owner != nullptr) thread.removeTimeSliceClient(this);
    }
    bool let = false;
    int useTimeSlice() override {
        holding = true;
        // Let go also when the thread is to end: the chooser closing waits
        // for it.
        while (!go.wait(100) && !thread.threadShouldExit()) {}
        return -1;
    }
};

// The chooser's first reading of `folder` ended before its list listens:
// the list is built (its scroll bars sized by the default look, as the
// framework builds it after starting the reading) only once the browser's
// reading thread has read the folder to its end and gone to sleep. The
// framework then tells no one of that reading, and the rows show it from
// the list's first painting. Armed while it lives.
struct ReadBeforeListening : juce::LookAndFeel_V4 {
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    bool opened = false;  // the reading began: the folder was opened
    bool closed = false;  // and read to its end
    bool held = false;    // the list was built after the reading's end
    const std::set<std::string> before = threads();  // the program's threads as this was armed
    explicit ReadBeforeListening(const std::string& folder) {
        inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
        juce::LookAndFeel::setDefaultLookAndFeel(this);
    }
    ~ReadBeforeListening() override {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        close(watch);
    }
    int getDefaultScrollbarWidth() override {
        // The folder is opened as the reading is started, before the list
        // is built; the box's own scroll bars come before that.
        // Polled without pumping: the program is building the chooser.
        if (!held && (drain(), opened))
            held = whileTheProgramReadsNothing([this] { return drain(), closed; }) &&
                   whileTheProgramReadsNothing([this] { return readerAsleep(); });
        return juce::LookAndFeel_V4::getDefaultScrollbarWidth();
    }
    // Reads what the folder itself (not a file in it) went through.
    void drain() {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len == 0) {
                opened = opened || (event->mask & IN_OPEN) != 0;
                closed = closed || (opened && (event->mask & IN_CLOSE_NOWRITE) != 0);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // The threads begun since this was armed (the browser's reading
    // thread) all asleep: past telling of the reading.
    static std::set<std::string> threads() {
        std::set<std::string> all;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            all.insert(task.path().filename().string());
        return all;
    }
    bool readerAsleep() const {
        bool any = false;
        for (const auto& task : threads()) {
            if (before.count(task) != 0) continue;
            std::ifstream stat("/proc/self/task/" + task + "/stat");
            const std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = all.rfind(')');
            if (close == std::string::npos || close + 2 >= all.size() || all[close + 2] != 'S') return false;
            any = true;
        }
        return any;
    }
};

// A click or a double click on an entry the list shows acts on that entry
// while the list reads its folder again, whether the entry was picked before
// the reading began or the click picks it: a folder double-clicked is
// entered, a zem opened, a folder clicked and Open pressed imported. The
// list let go of its entries for the reading: the double click reached the
// browser as no entry and chose the folder shown (IMPORT FOLDER imported the
// working folder), or as an entry gone and was dropped. Also where the
// chooser's first reading ended before its list listened, which a busy
// machine brings about: that reading was told of to no one, the entries
// its rows showed were never kept, and the double click did nothing.
TEST_F(ChooserKeysTest, AnEntryClickedWhileTheListReadsItsFolderAgainIsActedOn) {
    const std::string work = dir.path("work");
    const std::string made = dir.path("elsewhere/made.zem");
    { Window w(Fresh::withSample, made); }
    ASSERT_TRUE(fileAt(made).existsAsFile());
    struct Case {
        const char* what;
        bool openZem;       // OPEN in the open zem's folder, else IMPORT FOLDER in the working one
        const char* entry;  // the entry the user acts on
        bool pickedBefore;  // clicked before the reading began
        bool thenOpen;      // clicked, then Open pressed; else double-clicked
        const char* after;  // the folder then shown, else the zem then open, else the file imported
        bool readBeforeListening = false;  // the chooser's first reading ended before its list listened
    };
    const Case cases[] = {
        {"IMPORT FOLDER: the folder shown double-clicked", false, "shown", false, false, "shown"},
        {"IMPORT FOLDER: the folder shown clicked, then double-clicked", false, "shown", true, false, "shown"},
        {"IMPORT FOLDER: the folder shown clicked, Open", false, "shown", false, true, "shown/inner.wav"},
        {"OPEN: ~kit.zem double-clicked", true, "~kit.zem", false, false, "~kit.zem"},
        {"OPEN: ~kit.zem clicked, then double-clicked", true, "~kit.zem", true, false, "~kit.zem"},
        {"IMPORT FOLDER, read before the list listened: the folder shown double-clicked", false, "shown", false, false,
         "shown", true},
        {"OPEN, read before the list listened: ~kit.zem clicked, then double-clicked", true, "~kit.zem", true, false,
         "~kit.zem", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work + "/shown");
        std::filesystem::create_directories(work + "/~hits");
        ASSERT_TRUE(test::writeAudioFile(fileAt(work + "/shown/inner.wav"), test::hitAudio(1101), 44100.0));
        std::filesystem::copy_file(made, work + "/~kit.zem");
        std::filesystem::copy_file(made, work + "/a kit.zem");
        WorkingFolder working(fileAt(work));
        boxes.clear();
        Window w(Fresh::withSample, work + "/original.zem");
        ClosingAfterTheCase closing{w};
        ASSERT_EQ(w.f.access.current(), fileAt(work + "/original.zem"));
        ASSERT_TRUE(w.f.ready(display));
        w.f.main.setStatus({});
        std::optional<ReadBeforeListening> early;
        if (c.readBeforeListening) early.emplace(work);
        if (c.openZem)
            strike(display, XK_o, XK_Control_L);
        else
            pressImportFolder(display, w);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        if (early) {
            ASSERT_TRUE(early->held) << "the chooser's list was built before its folder was read";
            early.reset();
        }
        ASSERT_TRUE(caretInNameBox()) << focusedName();
        const int row = rowListing(work, c.entry);
        ASSERT_GE(row, 0);
        auto* list = shownList();
        auto* browser = findInside<juce::FileBrowserComponent>(*shownChooser());
        ASSERT_NE(browser, nullptr);
        auto* name = findInside<juce::TextEditor>(*browser);
        const auto clickTaken = [&] {
            return test::pumpUntil([&] { return list->isRowSelected(row) && name->getText() == c.entry; }, 20000);
        };
        if (c.pickedBefore) {
            // Away from where the double click comes, so that the two are
            // not one triple click.
            const auto at = list->getRowPosition(row, true);
            ASSERT_TRUE(clickOn(display, *list, 1, at.getCentre().withX(at.getX() + at.getWidth() / 6)))
                << "the chooser never came on the screen";
            ASSERT_TRUE(clickTaken()) << "the click was not taken; the name box holds " << name->getText();
        }
        // The reading is let go once the chooser has heard the user's last
        // click (the double click, or the click on Open), whatever it did
        // with it.
        struct Heard : juce::MouseListener {
            HeldReading* reading = nullptr;
            bool doubleClick = false;
            bool heard = false;
            int ups = 0;
            juce::FileListComponent* list = nullptr;
            juce::String landed;
            void mouseUp(const juce::MouseEvent&) override {
                if (!doubleClick && ++ups == 2) letGo();
            }
            void mouseDoubleClick(const juce::MouseEvent& e) override {
                // Where it landed, for a case that then does nothing.
                if (list != nullptr) {
                    const auto at = e.getEventRelativeTo(list).getPosition();
                    landed << "a double click on a " << typeid(*e.eventComponent).name() << " at row "
                           << list->getRowContainingPosition(at.x, at.y) << " of " << static_cast<juce::ListBox*>(list)->getModel()->getNumRows()
                           << ", row " << list->getSelectedRow() << " picked, the list "
                           << (list->directoryContentsList.isStillLoading() ? "reading" : "read") << " ("
                           << list->directoryContentsList.getNumFiles() << " entries); ";
                }
                if (doubleClick) letGo();
            }
            void letGo() {
                heard = true;
                if (reading != nullptr) reading->letGo();
            }
        } heard;
        heard.doubleClick = !c.thenOpen;
        heard.list = list;
        // A double click on a zem, or Open, closes the chooser.
        const juce::Component::SafePointer<juce::Component> chooser(shownChooser());
        chooser->addMouseListener(&heard, true);
        {
            std::optional<HeldReading> reading;
            for (int tries = 0; tries < 5; ++tries) {
                reading.emplace(*browser, *list);
                if (!reading->holding || reading->kept) break;
                reading.reset();  // the framework's own reading let end, and held anew
            }
            heard.reading = &*reading;
            ASSERT_TRUE(reading->holding.load()) << "the list's reading never started";
            ASSERT_TRUE(reading->kept) << "the list never kept its rows while its reading was held";
            ASSERT_TRUE((row + 1) * list->getRowHeight() <= list->getViewport()->getViewedComponent()->getHeight())
                << "the row is not shown";
            ASSERT_TRUE(list->directoryContentsList.isStillLoading());
            bool clicked = clickRow(display, row, c.thenOpen ? 1 : 2);
            bool taken = true;
            juce::String named;
            if (clicked && c.thenOpen) {
                taken = clickTaken();
                named = name->getText();
                auto* open = buttonNamed(*chooser, "Open");
                clicked = taken && open != nullptr && clickOn(display, *open);
            }
            const bool arrived = clicked && test::pumpUntil([&] { return heard.heard; }, 20000);
            if (chooser != nullptr) chooser->removeMouseListener(&heard);
            heard.reading = nullptr;
            ASSERT_TRUE(taken) << "the click was not taken; the name box holds " << named;
            ASSERT_TRUE(clicked) << "the chooser never came on the screen";
            ASSERT_TRUE(arrived) << "the click never reached the chooser";
        }
        const std::string after = work + "/" + c.after;
        const bool done = test::pumpUntil([&] {
            if (c.thenOpen)
                return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.status().contains("imported");
            if (c.openZem) return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(after);
            auto* shown = shownList();
            return shown != nullptr && shown->directoryContentsList.getDirectory() == fileAt(after);
        }, 20000);
        auto* shown = shownList();
        EXPECT_TRUE(done) << "the chooser "
                          << (shown == nullptr ? juce::String("is gone")
                                               : "shows " + shown->directoryContentsList.getDirectory().getFullPathName())
                          << "; current file " << w.f.access.current().getFullPathName() << "; status "
                          << w.f.access.status() << "; " << heard.landed;
        if (c.thenOpen) {
            EXPECT_EQ(importedPaths(w.f.access), std::set<std::string>{after});
        }
        EXPECT_EQ(boxes, std::vector<juce::String>{});
    }
}

// The list's reading held once it has read part of `folder` in two turns or
// more and told of each (its rows are laid out anew on each telling): the
// reading thread's turn taken as the list's second turn with entries ends,
// or a later one, while it is still reading. Armed as the folder is entered.
struct HeldPartway : juce::TimeSliceClient, juce::ChangeListener {
    juce::FileListComponent& list;
    const juce::File folder;
    juce::WaitableEvent go;
    std::atomic<bool> holding{false};
    std::atomic<int> lastSeen{0}, grown{0};
    juce::StringArray firstTold;  // the entries at the first telling heard
    int told = 0;
    HeldPartway(juce::FileListComponent& l, const juce::File& f) : list(l), folder(f) {
        list.directoryContentsList.addChangeListener(this);
        list.directoryContentsList.getTimeSliceThread().addTimeSliceClient(this);
    }
    ~HeldPartway() override {
        go.signal();
        list.directoryContentsList.getTimeSliceThread().removeTimeSliceClient(this);
        list.directoryContentsList.removeChangeListener(this);
    }
    std::atomic<bool> armed{false};  // set as the folder is entered: the list's folder is not the thread's to read
    int useTimeSlice() override {
        auto& contents = list.directoryContentsList;
        if (holding || !armed || !contents.isStillLoading()) return holding ? -1 : 5;
        // Turns alternate: each growth seen here is one turn of the list's.
        if (const int n = contents.getNumFiles(); n > lastSeen) {
            lastSeen = n;
            if (++grown < 2) return 0;
            holding = true;
            while (!go.wait(100) && !list.directoryContentsList.getTimeSliceThread().threadShouldExit()) {}
            return -1;
        }
        return 0;
    }
    void changeListenerCallback(juce::ChangeBroadcaster*) override {
        const auto& contents = list.directoryContentsList;
        if (contents.getDirectory() != folder || told++ > 0) return;
        for (int i = 0; i < contents.getNumFiles(); ++i) firstTold.add(contents.getFile(i).getFileName());
    }
};

// A folder entered whose reading the list has told of in parts, and which it
// starts to read again before the last part (as the framework does when the
// program comes back to the front): a folder double-clicked in a row laid
// out from a later part than the first is entered, that one and no other.
// The list had kept its entries only from the first part and entered the
// folder the first part had in that row. A third press follows the double
// click at once, as a hurried hand's does: it lands while the folder
// entered is read, on the row laid out again from a list that holds
// nothing yet, and is heard as one more double click; nothing is chosen.
// That row handed on no file, and the folder chooser took it for a choice
// and imported the folder entered.
TEST_F(ChooserKeysTest, AFolderShownFromAPartOfTheListsReadingIsEnteredWhileItReadsAgain) {
    const std::string work = dir.path("work");
    const std::string big = work + "/big";
    for (int i = 0; i < 600; ++i) std::filesystem::create_directories(big + "/d" + std::to_string(1000 + i));
    WorkingFolder working(fileAt(work));
    boxes.clear();
    Window w(Fresh::withSample, work + "/original.zem");
    ClosingAfterTheCase closing{w};
    ASSERT_TRUE(w.f.ready(display));
    w.f.main.setStatus({});
    pressImportFolder(display, w);
    ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
    auto* list = shownList();
    auto* browser = findInside<juce::FileBrowserComponent>(*shownChooser());
    ASSERT_NE(browser, nullptr);
    // Double clicks at spots apart, so that no two make one run of clicks.
    const auto doubleClickRow = [&](int row, int sixths) {
        list->scrollToEnsureRowIsOnscreen(row);
        const auto at = list->getRowPosition(row, true);
        return clickOn(display, *list, 2, at.getCentre().withX(at.getX() + at.getWidth() * sixths / 6));
    };
    // Tried again where the list told of its first two parts at once (they
    // are then one laying out), or read all in one go.
    for (int attempt = 0;; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        const int bigRow = rowListing(work, "big");
        ASSERT_GE(bigRow, 0);
        std::optional<HeldPartway> held(std::in_place, *list, fileAt(big));
        held->armed = true;
        ASSERT_TRUE(doubleClickRow(bigRow, 1));
        const bool holding = test::pumpUntil([&] { return held->holding.load(); }, 20000);
        // Every telling posted before the hold heard.
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([delivered] { *delivered = true; });
        ASSERT_TRUE(test::pumpUntil([&] { return delivered->load(); }, 20000));
        juce::StringArray rows;
        for (int i = 0; i < list->directoryContentsList.getNumFiles(); ++i)
            rows.add(list->directoryContentsList.getFile(i).getFileName());
        int row = -1;
        for (int i = 0; holding && i < rows.size() && row < 0; ++i)
            if (!held->firstTold.contains(rows[i])) row = i;
        if (!holding || row < 0) {
            ASSERT_LT(attempt, 9) << "the list never read the folder in parts told apart";
            held.reset();
            ASSERT_TRUE(test::pumpUntil([&] { return !list->directoryContentsList.isStillLoading(); }, 20000));
            browser->setRoot(fileAt(work));
            continue;
        }
        const int firstTold = held->firstTold.size();
        // The new reading waits behind the hold.
        browser->refresh();
        ASSERT_EQ(list->directoryContentsList.getNumFiles(), 0);
        const std::string entry = rows[row].toStdString();
        // A double click, and a third press; a click the chooser took for a
        // choice closes it.
        const juce::Component::SafePointer<juce::Component> listAlive(list);
        list->scrollToEnsureRowIsOnscreen(row);
        const auto at = list->getRowPosition(row, true);
        ASSERT_TRUE(clickOn(display, *list, 3, at.getCentre().withX(at.getX() + at.getWidth() / 2)));
        const bool entered = test::pumpUntil([&] {
            return listAlive == nullptr || list->directoryContentsList.getDirectory() == fileAt(big + "/" + entry);
        }, 20000);
        ASSERT_NE(listAlive, nullptr) << "the chooser closed; status " << w.f.access.status();
        EXPECT_TRUE(entered) << "the chooser shows " << list->directoryContentsList.getDirectory().getFullPathName()
                             << ", not " << entry << " (row " << row << " of " << rows.size() << ", "
                             << firstTold << " first told)";
        held.reset();
        break;
    }
    EXPECT_FALSE(w.f.access.status().contains("imported")) << w.f.access.status();
    EXPECT_EQ(boxes, std::vector<juce::String>{});
}

// New Folder's box dismissed without a folder, by Escape or by its Cancel
// button: the keyboard is back in the name box, so what the user types next
// names the save and Return saves it there. Left on the New Folder button
// clicked, the typing went nowhere and Return opened the box again.
TEST_F(ChooserKeysTest, NewFolderDismissedGivesTheKeysBackToTheNameBox) {
    const std::string original = dir.path("elsewhere/original.zem");
    struct Case {
        const char* what;
        std::function<void(juce::Component& box)> dismiss;
    };
    const Case cases[] = {
        {"Escape", [&](juce::Component&) { strike(display, XK_Escape); }},
        {"Cancel clicked",
         [&](juce::Component& box) {
             auto* cancel = buttonNamed(box, "Cancel");
             ASSERT_NE(cancel, nullptr);
             ASSERT_TRUE(clickOn(display, *cancel)) << "the box never came on the screen";
         }},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        Window w(Fresh::withSample, original);
        ASSERT_EQ(w.f.access.current(), fileAt(original));
        openSaveAs(display, w);
        auto* chooser = shownChooser();
        ASSERT_NE(chooser, nullptr) << focusedName();
        auto* box = clickNewFolder(display, w);
        ASSERT_NE(box, nullptr) << focusedName();
        auto* line = findInside<juce::TextEditor>(*box);
        ASSERT_TRUE(test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 20000)) << focusedName();
        c.dismiss(*box);
        ASSERT_TRUE(w.f.waitGone("New Folder")) << focusedName();
        // The user types once the window manager has given the chooser the
        // keys again (as openbox does once the box has gone).
        ASSERT_TRUE(activate(display, *chooser)) << focusedName();
        ASSERT_TRUE(waitForKeys(display, *chooser)) << focusedName();
        test::pumpFor(200);
        const std::string name = "after" + std::to_string(++made);
        type(display, name);
        strike(display, XK_Return);
        const std::string saved = elsewhere + "/" + name + ".zem";
        bool boxAgain = false;
        const bool done = test::pumpUntil([&] {
            boxAgain = boxAgain || w.f.shown("New Folder") != nullptr;
            return boxAgain || (shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(saved));
        }, 10000);
        const bool chooserUp = shownChooser() != nullptr;
        const juce::String typed =
            chooserUp ? findInside<juce::TextEditor>(*shownChooser())->getText() : juce::String();
        const juce::String keys = focusedName();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return !w.f.main.isBusy() && shownChooser() == nullptr; }, 20000);
        EXPECT_FALSE(boxAgain) << "Return opened New Folder's box again";
        EXPECT_TRUE(done && !boxAgain) << "the chooser is " << (chooserUp ? "up, its name box holding " + typed : "gone")
                                       << "; the keyboard was on " << keys << "; current file "
                                       << w.f.access.current().getFullPathName();
        EXPECT_TRUE(fileAt(saved).existsAsFile());
        EXPECT_EQ(boxes, std::vector<juce::String>{});
    }
}

// SAVE AS onto a zem the user may not write, typed in the chooser and
// Return pressed: one question, the one that says why and what replacing
// it changes, not the chooser's overwrite question as well; Cancel leaves
// the zem as it was.
TEST_F(ChooserKeysTest, SaveAsOntoAZemTheUserMayNotWriteAsksOneQuestion) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string mine = dir.path("kit/mine.zem");
    const std::string theirs = dir.path("kit/theirs.zem");
    ASSERT_EQ(::chmod(dir.root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(fileAt(kit).getFullPathName().toRawUTF8(), 0777), 0);
    Window w(Fresh::withSample, mine);
    ASSERT_TRUE(fileAt(mine).copyFileTo(fileAt(theirs)));
    ASSERT_EQ(::chown(theirs.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0666), 0);
    const auto before = test::TempDir::contents(theirs);
    ASSERT_TRUE(w.f.ready(display));
    const test::ScopedUser kitUser(4322, {8766, 8765});
    ASSERT_TRUE(kitUser.ok());
    boxes.clear();
    strikeWithCtrlShift(display, XK_s);
    ASSERT_TRUE(caretInNameBox());
    type(display, theirs);
    strike(display, XK_Return);
    ASSERT_TRUE(test::pumpUntil([&] { return !boxes.empty(); }, 20000));
    test::pumpFor(100);
    ASSERT_EQ(boxes.size(), 1u) << "the chooser asked too";
    EXPECT_TRUE(boxes[0].startsWith("Replace zem: " + juce::String(theirs) + " belongs to 4321")) << boxes[0];
    test::pumpFor(100);
    EXPECT_EQ(test::TempDir::contents(theirs), before);
    EXPECT_EQ(shownChooser(), nullptr);
}

// The question shown over the windows: a box of the program's, or the
// framework's.
juce::AlertWindow* shownQuestion() {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)); box != nullptr && box->isShowing())
            return box;
    return nullptr;
}

// SAVE AS through the program's own chooser onto a library that is there,
// its path typed or the library double-clicked in the chooser's list: the
// question "already exists. Replace it?" records the file it asks about when
// it asks. Another user's program appending to it while the question is up
// is kept: Tab, Return refuses, saying the change came while the question
// was up, instead of saving over it under "Saved". The step the refusal
// names, taken as told with the keys, asks about that library again and
// saves it there; the library the user opened stays as it was.
TEST_F(ChooserKeysTest, AChangeMadeWhileTheReplaceQuestionIsUpIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string place = dir.path("place");
    const std::string lib = place + "/lib.zem";
    const std::string other = place + "/other.zem";
    fmt::Bytes made;
    ASSERT_NO_FATAL_FAILURE(makeSharedPlace(dir, place, lib, made));
    realReplaceQuestions = true;
    for (const bool picked : {false, true}) {
        SCOPED_TRACE(picked ? "double-clicked in the list" : "typed");
        boxes.clear();
        replaceQuestions.clear();
        dir.write("place/other.zem", made);
        ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
        Home ownHome(home);
        Window w(Fresh::withSample);
        const ClosingAfterTheCase closing{w};
        w.f.main.openFile(fileAt(lib));
        ASSERT_TRUE(
            test::pumpUntil([&] { return !w.f.main.isBusy() && w.f.access.current() == fileAt(lib); }, 20000));
        ASSERT_TRUE(w.f.overlay().document().renameBand(0, "Softer"));
        w.f.overlay().refreshAfterCommand();
        ASSERT_TRUE(w.f.ready(display));
        strikeWithCtrlShift(display, XK_s);
        ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
        if (picked) {
            const int row = rowListing(place, "other.zem");
            ASSERT_GE(row, 0) << "other.zem is not listed";
            ASSERT_TRUE(clickRow(display, row, 2)) << "the chooser never came on the screen";
        } else {
            ASSERT_TRUE(caretInNameBox()) << focusedName();
            type(display, other);
            strike(display, XK_Return);
        }
        ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() != nullptr; }, 20000)) << focusedName();
        ASSERT_TRUE(waitForKeys(display, *shownQuestion())) << focusedName();
        const std::string theirs = "another user's bytes";
        ASSERT_TRUE(test::makeOtherChangeAs(4321, 8765, other, test::OtherChange::appended, {"", theirs, ""}));
        pressAndLetGo(display, XK_Tab);
        pressAndLetGo(display, XK_Return);
        ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() == nullptr; }, 20000));
        ASSERT_TRUE(test::pumpUntil([&] { return !w.f.main.isBusy() && !boxes.empty(); }, 20000));
        fmt::Bytes expected = made;
        expected.insert(expected.end(), theirs.begin(), theirs.end());
        EXPECT_TRUE(test::TempDir::contents(other) == expected) << "their change was replaced";
        ASSERT_EQ(replaceQuestions.size(), 1u);
        EXPECT_TRUE(replaceQuestions[0].startsWith(juce::String(other) + " already exists.")) << replaceQuestions[0];
        EXPECT_EQ(boxes, std::vector<juce::String>{
                             "Cannot save zem: " +
                             juce::String::fromUTF8(changedOnDiskText("other.zem", ChangeFound::changed,
                                                                      ChangeFoundWhen::whileAsked, true)
                                                        .c_str())});
        EXPECT_EQ(w.f.access.current(), fileAt(lib));
        EXPECT_NE(w.f.access.status(), "Saved other.zem");

        // The step the refusal names, done as told.
        ASSERT_EQ(boxes.size(), 1u);
        const juce::String told = boxes[0];
        boxes.clear();
        replaceQuestions.clear();
        ASSERT_TRUE(w.f.ready(display));
        if (told.contains("Use SAVE AS")) {
            strikeWithCtrlShift(display, XK_s);
            ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
            ASSERT_TRUE(caretInNameBox()) << focusedName();
            type(display, other);
            strike(display, XK_Return);
            ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() != nullptr; }, 20000)) << focusedName();
            ASSERT_TRUE(waitForKeys(display, *shownQuestion())) << focusedName();
            pressAndLetGo(display, XK_Tab);
            pressAndLetGo(display, XK_Return);
        } else {
            ASSERT_TRUE(told.contains("Save again")) << told;
            strike(display, XK_s, XK_Control_L);
        }
        ASSERT_TRUE(test::pumpUntil(
            [&] { return !w.f.main.isBusy() && w.f.access.status().startsWith("Saved"); }, 20000))
            << w.f.access.status();
        EXPECT_EQ(w.f.access.status(), "Saved other.zem");
        EXPECT_TRUE(test::TempDir::contents(lib) == made) << "the library the user opened was replaced";
        ASSERT_EQ(replaceQuestions.size(), 1u);
        EXPECT_TRUE(replaceQuestions[0].startsWith(juce::String(other) + " already exists.")) << replaceQuestions[0];
        EXPECT_TRUE(fmt::openZem6File(other, fmt::ReadPolicy{}).ok());
        EXPECT_TRUE(boxes.empty()) << boxes[0];
    }
}

// Every question before a save replaces a file, on both roads to it (Ctrl+S,
// and SAVE AS through the program's own chooser): the file changed on disk
// since it was opened (another program appended to it), a file that already
// exists, a file the user may not write. Return and Escape cancel, pressed
// as the box comes up or once it has the keyboard, and also after the window
// manager activated the window behind the box (as it does after a chooser
// closed, when the keyboard lands on a control of that window); Replace is a
// click, or Tab and then Return, every time. The file on disk tells: it is
// byte for byte as it was unless Replace was chosen.
TEST_F(ChooserKeysTest, EveryQuestionBeforeReplacingCancelsOnReturnAndReplacesOnTabReturn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    enum class Question { changedOnDisk, alreadyExists, mayNotWrite };
    enum class Road { ctrlS, saveAs };
    enum class Answer { returnAtOnce, returnKey, escape, tabReturn, quickTabReturn, click, lateReturn, lateTabReturn };
    struct Key {
        const char* what;
        Answer answer;
        bool replaced;
    };
    const Key keys[] = {
        {"Return at once", Answer::returnAtOnce, false},
        {"Return once the box has the keys", Answer::returnKey, false},
        {"Escape once the box has the keys", Answer::escape, false},
        {"Tab, Return once the box has the keys", Answer::tabReturn, true},
        // Both keys down and up before the program reads the first.
        {"Tab, Return struck at once once the box has the keys", Answer::quickTabReturn, true},
        {"a click on Replace", Answer::click, true},
        // The keyboard is back on Cancel first, or the keys come while the
        // window behind still has them.
        {"Return after the window behind was activated", Answer::lateReturn, false},
        {"Tab, Return as the window behind is activated", Answer::lateTabReturn, true},
    };
    const std::string place = dir.path("place");
    ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
    const std::string lib = place + "/lib.zem";
    const std::string other = place + "/other.zem";
    fmt::Bytes made;
    ASSERT_NO_FATAL_FAILURE(makeSharedPlace(dir, place, lib, made));
    realReplaceQuestions = true;

    const auto run = [&](Question question, Road road, const Key& key) {
        Home ownHome(home);
        boxes.clear();
        replaceQuestions.clear();
        std::filesystem::remove(lib);
        std::filesystem::remove(other);
        dir.write("place/lib.zem", made);
        dir.write("place/other.zem", made);
        const std::string target = question == Question::alreadyExists ? other : lib;
        if (question == Question::mayNotWrite) {
            ASSERT_EQ(::chown(lib.c_str(), 4321, 8765), 0);
            ASSERT_EQ(::chmod(lib.c_str(), 0644), 0);
        }
        Window w(Fresh::withSample);
        std::optional<test::ScopedUser> user;
        if (question == Question::mayNotWrite) {
            // The user opens it, so that the working copy is theirs.
            user.emplace(4322, std::vector<gid_t>{8766, 8765});
            ASSERT_TRUE(user->ok());
        }
        const ClosingAfterTheCase closing{w};
        // Ctrl+S on a new zem asks where to save it; every other case has
        // the library open with an edit.
        const bool newZem = question == Question::alreadyExists && road == Road::ctrlS;
        if (!newZem) {
            w.f.main.openFile(fileAt(lib));
            ASSERT_TRUE(
                test::pumpUntil([&] { return !w.f.main.isBusy() && w.f.access.current() == fileAt(lib); }, 20000));
            ASSERT_TRUE(w.f.overlay().document().renameBand(0, "Softer"));
            w.f.overlay().refreshAfterCommand();
        }
        if (question == Question::changedOnDisk)
            std::ofstream(lib, std::ios::binary | std::ios::app) << "another program's bytes";
        const fmt::Bytes before = test::TempDir::contents(target);
        ASSERT_TRUE(w.f.ready(display));
        if (road == Road::ctrlS)
            strike(display, XK_s, XK_Control_L);
        else
            strikeWithCtrlShift(display, XK_s);
        if (road == Road::saveAs || newZem) {
            ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
            ASSERT_TRUE(caretInNameBox()) << focusedName();
            // The chooser proposes the open library; the other file is typed.
            if (question == Question::alreadyExists) type(display, other);
            strike(display, XK_Return);
        }
        ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() != nullptr; }, 20000)) << focusedName();
        auto* box = shownQuestion();
        if (key.answer != Answer::returnAtOnce) {
            ASSERT_TRUE(waitForKeys(display, *box)) << focusedName();
        }
        if (key.answer == Answer::lateReturn) {
            ASSERT_TRUE(activate(display, w.f.window)) << focusedName();
            auto* cancel = buttonNamed(*box, "Cancel");
            EXPECT_TRUE(test::pumpUntil([&] { return hasXFocus(display, *box) && focused() == cancel; }, 20000))
                << "the keyboard is on " << focusedName();
        }
        if (key.answer == Answer::lateTabReturn) {
            XSetInputFocus(display, xWindowOf(w.f.window), RevertToParent, CurrentTime);
            XSync(display, False);
        }
        switch (key.answer) {
            case Answer::returnAtOnce:
            case Answer::returnKey:
            case Answer::lateReturn:
                pressAndLetGo(display, XK_Return);
                break;
            case Answer::escape:
                pressAndLetGo(display, XK_Escape);
                break;
            case Answer::tabReturn:
            case Answer::lateTabReturn:
                pressAndLetGo(display, XK_Tab);
                pressAndLetGo(display, XK_Return);
                break;
            case Answer::quickTabReturn:
                strike(display, XK_Tab);
                strike(display, XK_Return);
                break;
            case Answer::click: {
                // Where the user sees it: a click aimed by the program's
                // idea of the box before the box was on the screen as laid
                // out hit what was there.
                juce::Button* replace = buttonNamed(*box, "Replace");
                ASSERT_NE(replace, nullptr);
                ASSERT_TRUE(clickOn(display, *replace)) << "the box never showed, on top, as laid out";
                break;
            }
        }
        ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() == nullptr; }, 20000))
            << "the answer did not close the box, or another question followed";
        if (key.replaced) {
            EXPECT_TRUE(test::pumpUntil([&] { return !w.f.main.isBusy() && shownChooser() == nullptr &&
                                                     w.f.access.current() == fileAt(target); }, 20000))
                << w.f.access.status();
        } else {
            test::pumpFor(300);
        }
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
        if (key.replaced)
            EXPECT_FALSE(test::TempDir::contents(target) == before) << "not replaced";
        else
            EXPECT_TRUE(test::TempDir::contents(target) == before) << "replaced";
        if (question == Question::alreadyExists) {
            EXPECT_TRUE(test::TempDir::contents(lib) == made) << "the open library changed";
        }
        // One question, the one that says what replacing the file means.
        const juce::String asked = question == Question::changedOnDisk && road == Road::ctrlS
                                       ? "lib.zem changed on disk since it was opened."
                                   : question == Question::mayNotWrite ? juce::String(target) + " belongs to 4321"
                                                                       : juce::String(target) + " already exists.";
        ASSERT_EQ(replaceQuestions.size(), 1u);
        EXPECT_TRUE(replaceQuestions[0].startsWith(asked)) << replaceQuestions[0];
        EXPECT_EQ(boxes, std::vector<juce::String>{});
    };

    for (const Question question : {Question::changedOnDisk, Question::alreadyExists, Question::mayNotWrite})
        for (const Road road : {Road::ctrlS, Road::saveAs})
            for (const Key& key : keys) {
                // After a chooser closed no window has the keys until the
                // window manager activates one: the user waits for the box.
                if (question == Question::mayNotWrite && road == Road::saveAs && key.answer == Answer::returnAtOnce)
                    continue;
                SCOPED_TRACE(std::string(question == Question::changedOnDisk   ? "changed on disk"
                                         : question == Question::alreadyExists ? "already exists"
                                                                               : "may not write") +
                             ", " + (road == Road::ctrlS ? "Ctrl+S" : "SAVE AS") + ", " + key.what);
                run(question, road, key);
            }
}

// The window manager activates a window while the user is typing a path into
// the chooser (late, under load): the chooser's own window, or the main
// window it blocks. The framework selected all of the name box each time it
// got the keyboard back, and the next key replaced what had been typed: the
// start of the path was lost and another file was opened or saved.
TEST_F(ChooserKeysTest, APathTypedWhileAWindowIsActivatedIsKeptWhole) {
    const std::string original = dir.path("elsewhere/original.zem");
    { Window made(Fresh::withSample, original); }
    ASSERT_TRUE(fileAt(original).existsAsFile());
    const std::string copy = dir.path("kit/copy.zem");
    struct Case {
        const char* what;
        bool saveAs;  // else OPEN ZEM on a new zem
        const std::string& typed;
    };
    const Case cases[] = {{"OPEN ZEM", false, original}, {"SAVE AS", true, copy}};
    for (const bool chooserWindow : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (chooserWindow ? ", the chooser's window activated midway"
                                                              : ", the main window activated midway"));
            WorkingFolder working(fileAt(start));
            Home ownHome(home);
            boxes.clear();
            Window w(c.saveAs ? Fresh::withSample : Fresh::empty, c.saveAs ? original : std::string());
            const ClosingAfterTheCase closing{w};
            ASSERT_TRUE(w.f.ready(display));
            w.f.main.setStatus({});
            if (c.saveAs)
                strikeWithCtrlShift(display, XK_s);
            else
                strike(display, XK_o, XK_Control_L);
            ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
            ASSERT_TRUE(caretInNameBox()) << focusedName();
            auto* chooser = shownChooser();
            ASSERT_TRUE(waitForKeys(display, *chooser)) << focusedName();
            const size_t half = c.typed.size() / 2;
            type(display, c.typed.substr(0, half));
            test::pumpFor(200);
            // The window loses the keys to another and gets them back, as
            // when the window manager hands them round.
            if (chooserWindow) {
                ASSERT_TRUE(activate(display, w.f.window)) << focusedName();
                ASSERT_TRUE(activate(display, *chooser)) << focusedName();
            } else {
                ASSERT_TRUE(activate(display, w.f.window)) << focusedName();
            }
            type(display, c.typed.substr(half));
            strike(display, XK_Return);
            const bool done = test::pumpUntil([&] {
                return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(c.typed);
            }, 20000);
            EXPECT_TRUE(done) << "the chooser is " << (shownChooser() != nullptr ? "still up" : "gone")
                              << "; current file " << w.f.access.current().getFullPathName() << "; boxes "
                              << boxes.size() << (boxes.empty() ? juce::String() : ": " + boxes.front());
            juce::File(fileAt(copy)).deleteFile();
        }
}

// A hand typing at its own pace, whatever the program is doing: the keys
// come from a thread of their own on a connection of their own, one every
// `paceMs`; after `activateAfter` of them the window manager is asked to
// activate `activate`, as a click on that window or its late activation
// does, and typing goes on.
class Typist {
public:
    Typist(std::string text, int paceMs, size_t activateAfter, ::Window activate)
        : thread_([this, text = std::move(text), paceMs, activateAfter, activate] {
              Display* display = XOpenDisplay(nullptr);
              if (display == nullptr) {
                  done_ = true;
                  return;
              }
              for (size_t i = 0; i < text.size(); ++i) {
                  if (i == activateAfter) {
                      XEvent e{};
                      e.xclient.type = ClientMessage;
                      e.xclient.window = activate;
                      e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
                      e.xclient.format = 32;
                      e.xclient.data.l[0] = 2;  // as a pager or xdotool asks
                      e.xclient.data.l[1] = CurrentTime;
                      XSendEvent(display, DefaultRootWindow(display), False,
                                 SubstructureNotifyMask | SubstructureRedirectMask, &e);
                      XFlush(display);
                  }
                  type(display, text.substr(i, 1));
                  std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
              }
              XCloseDisplay(display);
              done_ = true;
          }) {}
    ~Typist() { thread_.join(); }
    bool done() const { return done_; }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The line of the window with the keys: the New Folder box's, else the
// chooser's name box.
juce::TextEditor* typingLine(Window& w) {
    if (auto* box = w.f.shown("New Folder")) return findInside<juce::TextEditor>(*box);
    auto* chooser = shownChooser();
    auto* browser = chooser != nullptr ? findInside<juce::FileBrowserComponent>(*chooser) : nullptr;
    return browser != nullptr ? findInside<juce::TextEditor>(*browser) : nullptr;
}

// Every chooser's name line, and New Folder's, typed into with no click
// first, at a quick typist's pace and at a person's; the window manager
// activates the main window midway, as its late activation or a click on the
// main window does. Every key typed is in the line, in order: the keys that
// came while the main window was being activated were lost on a busy
// machine (the line took back the text it held when it lost the keyboard),
// and SAVE AS saved under a name nobody typed.
// One pace a test, so that a result names its pace.
class ChooserKeysPaceTest : public ChooserKeysTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChooserKeysPaceTest, EveryKeyTypedWhileTheMainWindowIsActivatedReachesTheLine) {
    const std::string original = dir.path("elsewhere/original.zem");
    { Window made(Fresh::withSample, original); }
    ASSERT_TRUE(fileAt(original).existsAsFile());
    const std::string copy = dir.path("kit/typed_whole_copy_of_the_kit.zem");
    struct Case {
        const char* what;
        // The zem at `original` open, else a new one with a sample or, where
        // its unsaved changes would be asked about, none.
        enum { opened, withSample, empty } zem;
        std::function<void(Window&)> open;
        std::string typed;
    };
    const Case cases[] = {
        {"SAVE AS", Case::opened, [&](Window&) { strikeWithCtrlShift(display, XK_s); }, copy},
        {"OPEN ZEM", Case::empty, [&](Window&) { strike(display, XK_o, XK_Control_L); }, original},
        {"IMPORT SAMPLES", Case::withSample, [&](Window& w) { pressImportSamples(display, w); }, kit + "/b.wav"},
        {"IMPORT FOLDER", Case::withSample, [&](Window& w) { pressImportFolder(display, w); }, kit + "/"},
        {"New Folder", Case::opened,
         [&](Window& w) {
             strikeWithCtrlShift(display, XK_s);
             ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
             ASSERT_TRUE(caretInNameBox()) << focusedName();
             ASSERT_NE(clickNewFolder(display, w), nullptr) << focusedName();
         },
         "a_folder_named_by_keys_typed_whole"},
    };
    {
        const int pace = GetParam();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", a key every " + std::to_string(pace) + " ms");
            WorkingFolder working(fileAt(start));
            Home ownHome(home);
            boxes.clear();
            Window w(c.zem == Case::empty ? Fresh::empty : Fresh::withSample,
                     c.zem == Case::opened ? original : std::string());
            const ClosingAfterTheCase closing{w};
            ASSERT_TRUE(w.f.ready(display));
            c.open(w);
            ASSERT_TRUE(test::pumpUntil([&] {
                auto* line = typingLine(w);
                return line != nullptr && line->hasKeyboardFocus(false);
            }, 20000)) << focusedName();
            auto* line = typingLine(w);
            {
                Typist typist(c.typed, pace, std::min<size_t>(28, c.typed.size() / 2), xWindowOf(w.f.window));
                test::pumpUntil([&] { return typist.done(); }, 120000);
                // Keys the program has not read yet are still on their way.
                EXPECT_TRUE(test::pumpUntil([&] { return line->getText() == juce::String(c.typed); }, 20000))
                    << "typed " << c.typed << "\nthe line holds " << line->getText();
            }
            if (std::string(c.what) == "SAVE AS") {
                // Return where the keys go now: the name typed is what is saved.
                strike(display, XK_Return);
                EXPECT_TRUE(test::pumpUntil([&] {
                    return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(copy);
                }, 20000)) << "current file " << w.f.access.current().getFullPathName();
                EXPECT_EQ(boxes, std::vector<juce::String>{});
                juce::File(fileAt(copy)).deleteFile();
            }
        }
    }
}

// A quick typist's pace and a person's.
INSTANTIATE_TEST_SUITE_P(Paces, ChooserKeysPaceTest, ::testing::Values(25, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "AKeyEvery" + std::to_string(info.param) + "ms";
                         });

// The window manager gives `window` the X focus, as `road` asks it to:
// true once it did (the window manager acted on the request). A road that
// only asks is asked again while unanswered, as a pager's user clicks
// again: a loaded window manager may let a request pass.
bool focusedByWindowManager(Display* display, juce::Component& window, const std::function<bool()>& road,
                            bool askAgain = false) {
    const ::Window w = xWindowOf(window);
    XSelectInput(display, w, FocusChangeMask);
    XSync(display, False);
    XEvent event;
    const auto focusIn = [&] { return XCheckTypedWindowEvent(display, w, FocusIn, &event) == True; };
    bool asked = road();
    bool focused = false;
    for (int round = 0; asked && !focused && round < 20; ++round) {
        focused = test::pumpUntil(focusIn, askAgain ? 1000 : 20000);
        if (!askAgain) break;
        if (!focused) asked = road();
    }
    XSelectInput(display, w, NoEventMask);
    XSync(display, False);
    return focused;
}

// SAVE AS through the program's own chooser onto a library that is there:
// "already exists. Replace it?" is up over the chooser. The window behind
// both is brought to the front on each road a user or the window manager
// takes: the question, whose keys act, is shown above the window and the
// chooser with the keys. It sat hidden behind the window while Tab, Return
// replaced the library unseen.
TEST_F(ChooserKeysTest, TheQuestionOverTheChooserStaysAboveTheWindowBroughtToTheFront) {
    const std::string lib = dir.path("elsewhere/lib.zem");
    const std::string other = dir.path("elsewhere/other.zem");
    { Window made(Fresh::withSample, other); }
    ASSERT_TRUE(fileAt(other).existsAsFile());
    const fmt::Bytes before = test::TempDir::contents(other);
    realReplaceQuestions = true;
    Home ownHome(home);
    struct Road {
        const char* what;
        std::function<bool(Window&)> take;  // true once the window manager acted
    };
    std::string why;  // what the last road saw, when it did not act
    const Road roads[] = {
        // Activated, raised and then asked to close; a box asking about
        // unsaved changes, where one comes, is sent away.
        {"a click on the window's close button",
         [&](Window& w) {
             if (!closeAsItsButtonDoes(display, w.f.window)) return false;
             if (auto* unsaved = w.f.shown("Unsaved changes")) {
                 if (!waitForKeys(display, *unsaved)) return false;
                 pressAndLetGo(display, XK_Escape);
                 return w.f.waitGone("Unsaved changes");
             }
             return true;
         }},
        // As a task bar, a pager or Alt+Tab asks the window manager.
        {"the window activated by the window manager",
         [&](Window& w) {
             return focusedByWindowManager(display, w.f.window, [&] {
                 askWindowManager(display, xWindowOf(w.f.window), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
                 return true;
             }, true);
         }},
        // Beside the chooser, on no control.
        {"a click on the window beside the chooser",
         [&](Window& w) {
             return focusedByWindowManager(display, w.f.window, [&] {
                 // Where the window manager has placed both windows: under
                 // load the chooser's place was read before it was moved
                 // there, and the spot fell outside the window.
                 // Pressed only while the window is on top at the spot: a
                 // window's late move can bring the chooser over it.
                 return test::pumpUntil([&] {
                     auto* chooser = shownChooser();
                     if (chooser == nullptr || !onScreenAsLaidOut(display, *chooser) ||
                         !onScreenAsLaidOut(display, w.f.window)) {
                         why = "not on the screen as laid out";
                         return false;
                     }
                     const auto on = chooser->getScreenBounds();
                     const auto question = shownQuestion() ? shownQuestion()->getScreenBounds()
                                                           : juce::Rectangle<int>();
                     why = "window " + w.f.window.getScreenBounds().toString().toStdString() + " chooser " +
                           on.toString().toStdString() + " question " + question.toString().toStdString();
                     const auto spot = aBareSpotOf(display, w.f.window, {on, question});
                     if (!spot || !clickWhereOnTop(display, w.f.window, *spot)) return false;
                     why = "no focus came";
                     return true;
                 }, 20000);
             });
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        why.clear();
        replaceQuestions.clear();
        Window w(Fresh::withSample, lib);
        const ClosingAfterTheCase closing{w};
        int quits = 0;
        w.f.main.setQuitAction([&] { ++quits; });
        ASSERT_TRUE(w.f.overlay().document().renameBand(0, "Softer"));
        w.f.overlay().refreshAfterCommand();
        openSaveAs(display, w);
        type(display, other);
        strike(display, XK_Return);
        ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() != nullptr; }, 20000)) << focusedName();
        auto* question = shownQuestion();
        ASSERT_TRUE(waitForKeys(display, *question)) << focusedName();
        ASSERT_TRUE(road.take(w)) << "the window manager did not act: " << why;
        ASSERT_EQ(shownQuestion(), question);
        EXPECT_TRUE(test::pumpUntil([&] {
            return shownAbove(display, *question, w.f.window) && shownAbove(display, *question, *shownChooser()) &&
                   hasXFocus(display, *question);
        }, 20000)) << "the question is not shown above the window with the keys: above the window "
                    << shownAbove(display, *question, w.f.window) << ", above the chooser "
                    << shownAbove(display, *question, *shownChooser()) << ", the keys "
                    << hasXFocus(display, *question);
        pressAndLetGo(display, XK_Escape);
        ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() == nullptr; }, 20000));
        EXPECT_TRUE(test::TempDir::contents(other) == before) << "replaced";
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(replaceQuestions.size(), 1u);
    }
}

// The program's own requests for the keyboard for `window` carry a time
// older than the last activation, so the display server lets them pass:
// the window has the keys again only when the window manager gives them.
void keysOnlyThroughTheWindowManager(Display* display, juce::Component& window) {
    const long stale = 1;
    XChangeProperty(display, xWindowOf(window), XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&stale), 1);
    XSync(display, False);
}


// Each box the chooser shows after a click on one of its buttons, answered
// as a user does, while the window manager is late: it activates the
// chooser again only after the box has gone and the program has handed the
// keyboard back (the program's own request for it lost). What the user
// types then names the save, and Return saves it there, with no box again.
// The keyboard went back to the button clicked: typing went nowhere, and
// Return opened New Folder's box again, or asked about replacing again.
TEST_F(ChooserKeysTest, AfterTheChoosersBoxTheKeysAreInTheNameBoxWhenTheChooserIsActivatedLate) {
    const pid_t windowManagerPid = windowManager->pid();
    if (windowManagerPid == 0) GTEST_SKIP() << "the window manager is not the test's own to hold";
    const std::string original = dir.path("elsewhere/original.zem");
    const std::string other = dir.path("elsewhere/other.zem");
    { Window made(Fresh::withSample, other); }
    ASSERT_TRUE(fileAt(other).existsAsFile());
    const fmt::Bytes otherBefore = test::TempDir::contents(other);
    // Every box as the program shows it.
    ui::widgets::setMessageBoxPresenter({});
    // Each brings the box up from the chooser shown: the box, once it has
    // the keys.
    const auto newFolderBox = [&](Window& w) -> juce::Component* {
        auto* box = clickNewFolder(display, w);
        auto* line = box != nullptr ? findInside<juce::TextEditor>(*box) : nullptr;
        if (line == nullptr || !test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 20000)) return nullptr;
        return box;
    };
    // Late as well while New Folder's box goes and the refusal comes.
    const auto refusalOfNewFolder = [&](Window& w) -> juce::Component* {
        auto* chooser = shownChooser();
        auto* box = newFolderBox(w);
        if (box == nullptr) return nullptr;
        type(display, ".");
        auto* line = findInside<juce::TextEditor>(*box);
        if (!test::pumpUntil([&] { return line->getText() == "."; }, 20000)) return nullptr;
        keysOnlyThroughTheWindowManager(display, *chooser);
        {
            const juce::Component::SafePointer<juce::Component> asked(box);
            const WindowManagerHeld held(display, windowManagerPid);
            strike(display, XK_Return);
            if (!test::pumpUntil([&] { return asked == nullptr; }, 20000)) return nullptr;
        }
        juce::AlertWindow* refusal = nullptr;
        if (!test::pumpUntil([&] {
                refusal = shownQuestion();
                return refusal != nullptr && findInside<juce::TextEditor>(*refusal) == nullptr;
            }, 20000))
            return nullptr;
        EXPECT_TRUE(refusal->getDescription().contains("cannot be named")) << refusal->getDescription();
        return waitForKeys(display, *refusal) ? refusal : nullptr;
    };
    const auto replaceQuestionOfSave = [&](Window&) -> juce::Component* {
        auto* chooser = shownChooser();
        auto* name = findInside<juce::TextEditor>(*findInside<juce::FileBrowserComponent>(*chooser));
        auto* save = buttonNamed(*chooser, "Save");
        type(display, other);
        if (!test::pumpUntil([&] { return name->getText() == juce::String(other) && save->isEnabled(); }, 20000) ||
            !clickOn(display, *save) || !test::pumpUntil([] { return shownQuestion() != nullptr; }, 20000))
            return nullptr;
        auto* question = shownQuestion();
        return waitForKeys(display, *question) ? question : nullptr;
    };
    struct Case {
        const char* what;
        std::function<juce::Component*(Window&)> bringUp;
        const char* click;  // the box's button clicked, else `key` pressed
        KeySym key;
    };
    const Case cases[] = {
        {"New Folder, Escape", newFolderBox, nullptr, XK_Escape},
        {"New Folder, its Cancel clicked", newFolderBox, "Cancel", NoSymbol},
        {"New Folder, a name it refuses, the refusal's Return", refusalOfNewFolder, nullptr, XK_Return},
        {"New Folder, a name it refuses, the refusal's OK clicked", refusalOfNewFolder, "OK", NoSymbol},
        {"Save onto a zem there, Escape on the question", replaceQuestionOfSave, nullptr, XK_Escape},
        {"Save onto a zem there, the question's Cancel clicked", replaceQuestionOfSave, "Cancel", NoSymbol},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w(Fresh::withSample, original);
        const ClosingAfterTheCase closing{w};
        ASSERT_EQ(w.f.access.current(), fileAt(original));
        openSaveAs(display, w);
        auto* chooser = shownChooser();
        ASSERT_NE(chooser, nullptr);
        auto* box = c.bringUp(w);
        ASSERT_NE(box, nullptr) << focusedName();
        keysOnlyThroughTheWindowManager(display, *chooser);
        {
            std::optional<WindowManagerHeld> held;
            if (c.click != nullptr) {
                // Pressed while the window manager runs (it passes a press
                // on), let go once held: the click answers the box.
                auto* button = buttonNamed(*box, c.click);
                ASSERT_NE(button, nullptr) << c.click;
                ASSERT_TRUE(test::pumpUntil([&] {
                    return onScreenAsLaidOut(display, *button) &&
                           onTopAt(display, *button, shownCentre(display, *button));
                }, 20000)) << "the box never came on the screen";
                const juce::Point<int> spot = shownCentre(display, *button);
                XTestFakeMotionEvent(display, -1, spot.x, spot.y, CurrentTime);
                XTestFakeButtonEvent(display, 1, True, 0);
                XSync(display, False);
                ASSERT_TRUE(test::pumpUntil([&] { return button->isDown(); }, 20000)) << "the press never came";
                held.emplace(display, windowManagerPid);
                XTestFakeButtonEvent(display, 1, False, 0);
                XSync(display, False);
            } else {
                held.emplace(display, windowManagerPid);
                strike(display, c.key);
            }
            ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() == nullptr; }, 20000)) << focusedName();
        }
        ASSERT_TRUE(activate(display, *chooser)) << focusedName();
        ASSERT_TRUE(waitForKeys(display, *chooser)) << focusedName();
        const std::string name = "after" + std::to_string(++made);
        type(display, name);
        strike(display, XK_Return);
        const std::string saved = elsewhere + "/" + name + ".zem";
        juce::String boxAgain;
        const bool done = test::pumpUntil([&] {
            if (auto* up = shownQuestion()) boxAgain = up->getName();
            return boxAgain.isNotEmpty() ||
                   (shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(saved));
        }, 20000);
        EXPECT_TRUE(done && boxAgain.isEmpty())
            << "a box again: \"" << boxAgain << "\"; the chooser is "
            << (shownChooser() != nullptr
                    ? "up, its name box holding " + findInside<juce::TextEditor>(*shownChooser())->getText()
                    : juce::String("gone"))
            << "; the keyboard is on " << focusedName();
        EXPECT_TRUE(fileAt(saved).existsAsFile());
        EXPECT_TRUE(test::TempDir::contents(other) == otherBefore) << "other.zem replaced";
    }
}


// A question before replacing is up over the window it blocks (the chooser
// of SAVE AS, or the main window itself on Ctrl+S's road) when the main
// window is minimised and brought back: the question comes back on top with
// the keyboard, and it alone answers: keys typed into the window it blocks
// do nothing there. The question went, its window left behind unmanaged,
// and the chooser took the keys: Tab, Return opened New Folder, and a name
// typed saved with the question unanswered; Ctrl+S's road said nothing.
TEST_F(ChooserKeysTest, AQuestionComesBackOnTopWithTheWindowMinimisedAndBroughtBack) {
    const std::string lib = dir.path("elsewhere/lib.zem");
    const std::string other = dir.path("elsewhere/other.zem");
    { Window made(Fresh::withSample, other); }
    ASSERT_TRUE(fileAt(other).existsAsFile());
    realReplaceQuestions = true;
    Home ownHome(home);
    enum class Road { saveAsOntoAnother, ctrlSOnAChangedFile };
    const auto run = [&](Road road) {
        replaceQuestions.clear();
        boxes.clear();
        Window w(Fresh::withSample, lib);
        const ClosingAfterTheCase closing{w};
        ASSERT_TRUE(w.f.overlay().document().renameBand(0, "Softer"));
        w.f.overlay().refreshAfterCommand();
        const std::string target = road == Road::saveAsOntoAnother ? other : lib;
        if (road == Road::ctrlSOnAChangedFile)
            std::ofstream(lib, std::ios::binary | std::ios::app) << "another program's bytes";
        const fmt::Bytes before = test::TempDir::contents(target);
        juce::TextEditor* nameBox = nullptr;
        if (road == Road::saveAsOntoAnother) {
            openSaveAs(display, w);
            nameBox = findInside<juce::TextEditor>(*findInside<juce::FileBrowserComponent>(*shownChooser()));
            type(display, other);
            strike(display, XK_Return);
        } else {
            ASSERT_TRUE(w.f.ready(display));
            strike(display, XK_s, XK_Control_L);
        }
        ASSERT_TRUE(test::pumpUntil([] { return shownQuestion() != nullptr; }, 20000)) << focusedName();
        const juce::Component::SafePointer<juce::Component> question(shownQuestion());
        ASSERT_TRUE(waitForKeys(display, *question)) << focusedName();
        juce::Component::SafePointer<juce::Component> blocked(&w.f.window);
        if (road == Road::saveAsOntoAnother) blocked = shownChooser();
        const juce::String typedBefore = nameBox != nullptr ? nameBox->getText() : juce::String();

        minimisedAndBroughtBack(display, w.f.window, question, blocked);
        if (HasFatalFailure()) return;

        // Keys typed into the window it blocks do nothing there.
        ASSERT_TRUE(activate(display, *blocked)) << focusedName();
        type(display, "zz");
        strike(display, XK_s, XK_Control_L);
        ASSERT_TRUE(keysRead(display)) << "the program never read the keys";
        EXPECT_EQ(w.f.shown("New Folder"), nullptr);
        if (nameBox != nullptr) {
            EXPECT_EQ(nameBox->getText(), typedBefore);
        }
        ASSERT_NE(question.getComponent(), nullptr) << "the keys answered the question";
        EXPECT_TRUE(waitForKeys(display, *question)) << "the keyboard stays on " << focusedName();
        pressAndLetGo(display, XK_Escape);
        EXPECT_TRUE(test::pumpUntil([&] { return question == nullptr; }, 20000));
        test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
        EXPECT_TRUE(test::TempDir::contents(target) == before) << "replaced";
        EXPECT_EQ(replaceQuestions.size(), 1u);
        EXPECT_EQ(boxes, std::vector<juce::String>{});
    };
    for (const Road road : {Road::saveAsOntoAnother, Road::ctrlSOnAChangedFile}) {
        SCOPED_TRACE(road == Road::saveAsOntoAnother ? "SAVE AS onto another zem" : "Ctrl+S on a zem changed on disk");
        run(road);
    }
}

}  // namespace
}  // namespace vt6::maker
