// Every file chooser of the program driven by the keyboard alone, as a user
// with no system dialog (no zenity or kdialog) meets them: the framework's
// own chooser window, keys from the display server (XTest) and a window
// manager activating the windows. The user waits for the chooser, types a
// full path and presses Return once, as in every desktop's dialog; what was
// typed is what the program acts on.

#include "app/real_keys.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/file_choosers.hpp"
#include "editor/ui/user_messages.hpp"
#include "support/scoped_user.hpp"
#include "support/temp_dir.hpp"

#include <X11/XKBlib.h>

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
    }, 5000);
}

// Types text as the keyboard does, one key a character, with Shift where the
// character sits on the key's shifted level (Latin-1 key symbols are their
// characters).
void type(Display* display, const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (const unsigned char ch : text) {
        const KeySym symbol = ch;
        const KeyCode code = XKeysymToKeycode(display, symbol);
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    }
    XFlush(display);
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

    void SetUp() override {
        RealKeysTest::SetUp();
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "zenity or kdialog is installed: the framework shows the system's chooser instead";
        setFileChooserPresenter({});
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            boxes.push_back(o.getTitle() + ": " + o.getMessage());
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

// Text to type, then Return; typed once the window of that title (the
// chooser, when none is named) has the keys.
struct Step {
    Step(const char* typed) : text(typed) {}
    Step(std::string typed, const char* in = nullptr) : text(std::move(typed)), window(in) {}
    std::string text;
    const char* window = nullptr;
};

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
        // Overwrite replaces that one.
        {"SAVE AS on an opened zem: an existing file's full path, Return, Overwrite", Case::opened, ctrlShiftS,
         {taken, Step("", "File already exists")}, saved(taken),
         [&](Window&) { EXPECT_NE(fileAt(taken).loadFileAsString(), "taken"); }},
        {"SAVE AS on an opened zem: the next version's name, Return", Case::opened, ctrlShiftS, {"original.2"},
         saved(nextVersion), [&](Window&) { EXPECT_TRUE(fileAt(nextVersion).existsAsFile()); }},
        // What the name with ".zem" replaces is what is asked about.
        {"SAVE AS on an opened zem: a name whose zem exists, Return, Overwrite", Case::opened, ctrlShiftS,
         {dir.path("taken/taken"), Step("", "File already exists")}, saved(taken),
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
            ASSERT_TRUE(test::pumpUntil([&] { return hasXFocus(display, w.f.window); }, 5000));
            test::pumpFor(100);
        }
        for (const auto& step : c.typed) {
            if (step.window != nullptr) {
                ASSERT_TRUE(test::pumpUntil([&] {
                    auto* box = w.f.shown(step.window);
                    return box != nullptr && (focused() == box || box->isParentOf(focused()));
                }, 5000)) << step.window << "; the keyboard is on " << focusedName();
            }
            type(display, step.text);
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
                askedToReplace = askedToReplace || w.f.shown("File already exists") != nullptr;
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
                EXPECT_TRUE(test::pumpUntil([&] { return browser->getRoot() == fileAt(c.entered); }, 5000))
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
    ASSERT_TRUE(w.f.ready(display));
    strikeWithCtrlShift(display, XK_s);
    ASSERT_TRUE(test::pumpUntil([] { return shownChooser() != nullptr; }, 10000)) << focusedName();
    ASSERT_TRUE(caretInNameBox()) << focusedName();
    auto* browser = findInside<juce::FileBrowserComponent>(*shownChooser());
    ASSERT_NE(browser, nullptr);
    auto* newFolder = buttonNamed(*shownChooser(), "New Folder");
    ASSERT_NE(newFolder, nullptr);
    clickAt(display, newFolder->getScreenBounds().getCentre(), 1);
    ASSERT_TRUE(w.f.waitShown("New Folder")) << focusedName();
    auto* box = w.f.shown("New Folder");
    auto* line = findInside<juce::TextEditor>(*box);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return line->hasKeyboardFocus(false); }, 5000)) << focusedName();
    type(display, "kits");
    EXPECT_TRUE(test::pumpUntil([&] { return line->getText() == "kits"; }, 5000)) << line->getText();
    strike(display, XK_Return);
    EXPECT_TRUE(test::pumpUntil([&] { return w.f.shown("New Folder") == nullptr; }, 5000));
    EXPECT_TRUE(test::pumpUntil([&] { return fileAt(kits).isDirectory() && browser->getRoot() == fileAt(kits); }, 5000))
        << browser->getRoot().getFullPathName();
    EXPECT_EQ(findInside<juce::TextEditor>(*browser)->getText(), "original.zem");
    EXPECT_TRUE(caretInNameBox()) << focusedName();
    EXPECT_EQ(boxes, std::vector<juce::String>{});
    strike(display, XK_Return);
    const std::string saved = kits + "/original.zem";
    const bool done = test::pumpUntil(
        [&] { return shownChooser() == nullptr && !w.f.main.isBusy() && w.f.access.current() == fileAt(saved); },
        20000);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    test::pumpUntil([&] { return !w.f.main.isBusy(); }, 20000);
    EXPECT_TRUE(done) << "current file " << w.f.access.current().getFullPathName();
    EXPECT_TRUE(fileAt(saved).existsAsFile());
    EXPECT_TRUE(test::TempDir::contents(original) == before) << "the open zem changed";
    EXPECT_EQ(boxes, std::vector<juce::String>{});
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
    ASSERT_TRUE(test::pumpUntil([&] { return browser->getRoot() == fileAt(kit); }, 5000))
        << browser->getRoot().getFullPathName();
    auto* list = dynamic_cast<juce::ListBox*>(browser->getDisplayComponent());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return list->getModel()->getNumRows() == 3; }, 5000));
    auto* name = findInside<juce::TextEditor>(*browser);
    ASSERT_NE(name, nullptr);
    // a.wav and b.wav, once the list shows the rows it has read.
    ASSERT_TRUE(test::pumpUntil([&] {
        list->selectRangeOfRows(0, 1);
        return name->getText() == "a.wav, b.wav";
    }, 5000)) << name->getText();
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
    ASSERT_TRUE(test::pumpUntil([&] { return !boxes.empty() || w.f.shown("File already exists") != nullptr; }, 5000));
    EXPECT_EQ(w.f.shown("File already exists"), nullptr) << "the chooser asked too";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Replace zem: theirs.zem belongs to 4321")) << boxes[0];
    test::pumpFor(100);
    EXPECT_EQ(test::TempDir::contents(theirs), before);
    EXPECT_EQ(shownChooser(), nullptr);
}

}  // namespace
}  // namespace vt6::maker
