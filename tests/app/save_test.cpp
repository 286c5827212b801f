// Saving through the real main component: writing over the opened file, the
// files that are never overwritten, and the chooser's start file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/fake_audio.hpp"
#include "app/file_choosers.hpp"
#include "app/main_component.hpp"
#include "widgets/message_boxes.hpp"
#include "audio/legacy/legacy_builder.hpp"
#include "audio/pcma_head.hpp"
#include "audio/sample_file_builder.hpp"
#include "format/checksum.hpp"
#include "format/writer.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "editor/ui/user_messages.hpp"
#include "format/framing.hpp"
#include "format/reader.hpp"
#include "app/main_component_access.hpp"
#include "platform/deferred_close.hpp"
#include "platform/file_access.hpp"
#include "platform/file_attributes.hpp"
#include "platform/write_file.hpp"
#include "platform/unnamed_file.hpp"
#include "support/deferred_close_gate.hpp"
#include "support/other_change.hpp"
#include "support/scoped_user.hpp"
#include "support/test_fuse.hpp"
#include "support/tool_changes.hpp"
#include "support/temp_dir.hpp"
#include "widgets/gui_support.hpp"

namespace vt6::maker {
namespace {

using test::pumpUntil;

struct Box {
    juce::String title, message;
    juce::StringArray buttons;
};

struct SaveTest : ::testing::Test {
    test::TempDir files;
    std::vector<Box> boxes;
    std::vector<FileChooserRequest> requests;
    juce::File answer;  // what the chooser answers; empty: cancelled
    int boxAnswer = 0;  // 0 closes or takes the last button
    // Runs while a box is up, before it is answered (null: nothing).
    std::function<void(const Box&)> whileUp;
    std::unique_ptr<test::ScopedFakeAudio> fake = std::make_unique<test::ScopedFakeAudio>();
    std::unique_ptr<MainComponent> main;

    void SetUp() override {
        settingsFileLocation().deleteFile();
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            juce::StringArray buttons;
            for (int i = 0; i < o.getNumButtons(); ++i) buttons.add(o.getButtonText(i));
            boxes.push_back({o.getTitle(), o.getMessage(), buttons});
            if (whileUp) whileUp(boxes.back());
            if (done) done(boxAnswer);
        });
        setFileChooserPresenter([this](const FileChooserRequest& r, std::function<void(const juce::File&)> done) {
            requests.push_back(r);
            done(answer);
        });
        main = std::make_unique<MainComponent>();
    }
    void TearDown() override {
        main.reset();
        test::pumpFor(20);
        ui::widgets::setMessageBoxPresenter({});
        setFileChooserPresenter({});
    }
    juce::String status() const {
        juce::String text;
        for (auto* child : main->getChildren())
            if (auto* l = dynamic_cast<juce::Label*>(child)) text = l->getText();
        return text;
    }
    void open(const std::string& path) {
        main->openFile(juce::File(juce::String::fromUTF8(path.c_str())));
        ASSERT_TRUE(pumpUntil([&] { return !main->isBusy(); }, 20000));
        // What the importer repaired in a legacy fixture is news, not a failure.
        std::erase_if(boxes, [](const Box& b) { return b.title == "Converted zem"; });
        ASSERT_TRUE(boxes.empty()) << boxes[0].message;
    }
    void waitForSave() { ASSERT_TRUE(pumpUntil([&] { return !main->isBusy(); }, 20000)); }
    // A change made now gets a change time later than the last one.
    static void waitForChangeTick(const std::string& path) { test::waitPastLastChange(path); }
    // Until the wall clock is in the next second.
    static void waitForTheNextSecond() {
        const auto second = [] {
            timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            return now.tv_sec;
        };
        const auto from = second();
        while (second() == from) test::pumpFor(5);
    }
};

TEST_F(SaveTest, SaveWritesRawFloatAudioOverTheOpenedFile) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    open(kit);
    auto& doc = main->overlay()->document();
    ASSERT_TRUE(doc.renameBand(0, "Softer"));
    ASSERT_TRUE(doc.dirty());
    bool continued = false;
    main->write(juce::File(kit), [&] { continued = true; });
    EXPECT_TRUE(main->isBusy());
    EXPECT_EQ(status(), "Saving and verifying zem...");
    waitForSave();
    ASSERT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
    EXPECT_EQ(status(), "Saved kit.zem");
    EXPECT_TRUE(continued);
    EXPECT_FALSE(doc.dirty());
    EXPECT_TRUE(main->overlay()->undoManager().canUndo());

    auto reopened = fmt::openZem6File(kit, fmt::ReadPolicy{});
    ASSERT_TRUE(reopened.ok()) << reopened.error().message;
    const fmt::Zem6File& f = reopened.value();
    EXPECT_EQ(f.model.metadata.name, "kit");
    EXPECT_FALSE(f.model.samples.empty());
    for (const fmt::SmplEntry& row : f.model.samples) {
        EXPECT_EQ(row.codec, 0u);
        EXPECT_EQ(row.bits, 32u);
        EXPECT_EQ(row.audt_uid, std::nullopt);
        EXPECT_EQ(row.audi_uid, row.uid);
    }
    for (const fmt::ChunkRecord& r : f.chunks) EXPECT_NE(r.tag, fmt::kTagAUDT);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.root()), {}), 1);
}

// "Saved kit.zem" holds only while the document is as saved: the next edit
// takes it off the status line.
TEST_F(SaveTest, SavedStatusGoesWithTheNextEdit) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    open(kit);
    auto& doc = main->overlay()->document();
    ASSERT_TRUE(doc.renameBand(0, "Softer"));
    main->write(juce::File(kit), {});
    waitForSave();
    ASSERT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
    // The status is set by a posted call; then it must stay.
    pumpUntil([&] { return status() == "Saved kit.zem"; }, 20000);
    test::pumpFor(100);
    EXPECT_EQ(status(), "Saved kit.zem");

    ASSERT_TRUE(doc.renameBand(1, "Harder"));
    main->overlay()->refreshAfterCommand();
    ASSERT_TRUE(doc.dirty());
    EXPECT_TRUE(pumpUntil([&] { return status() == "kit.zem"; }, 2000)) << status();
    // Saved again, it says so again.
    main->write(juce::File(kit), {});
    waitForSave();
    pumpUntil([&] { return status() == "Saved kit.zem"; }, 20000);
    test::pumpFor(100);
    EXPECT_EQ(status(), "Saved kit.zem");
}

TEST_F(SaveTest, ConvertedFilesAreNeverOverwritten) {
    const auto legacy = files.write("old.zem", zem::testing::buildLegacyFile(zem::testing::sampleLegacyFile(6)));
    const auto before = test::TempDir::contents(legacy);
    open(legacy);
    const auto link = files.path("link.zem");
    std::filesystem::create_symlink(legacy, link);
    struct Case {
        const char* name;
        std::string target;
    };
    for (const Case& c : {Case{"its own path", legacy}, Case{"a link to it", link}}) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        main->write(juce::File(juce::String::fromUTF8(c.target.c_str())), {});
        // The refusal's box may come through a posted call; no job starts.
        pumpUntil([&] { return !boxes.empty(); }, 20000);
        test::pumpFor(20);
        EXPECT_FALSE(main->isBusy());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Save a copy");
        EXPECT_EQ(boxes[0].message, "Choose a new filename to preserve the original library.");
        EXPECT_EQ(test::TempDir::contents(legacy), before);
    }

    // SAVE of a converted file asks for a new name beside it.
    main->save(false, {});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Save zem");
    EXPECT_EQ(requests[0].start, juce::File(legacy).getSiblingFile("old_ZEM6.zem"));
    EXPECT_NE(requests[0].flags & juce::FileBrowserComponent::saveMode, 0);
}

// A legacy file cut short: SAVE AS writes each sample with the frames the
// file held, never the missing rest as silence at its declared length.
TEST_F(SaveTest, ACutOffLegacyFileIsSavedWithTheAudioItHolds) {
    zem::testing::BuilderFile desc;
    desc.version = 5;
    desc.dynamics = {0.5f};
    zem::testing::BuilderSample whole;
    whole.length = 3000;
    zem::testing::BuilderSample cut = whole;
    cut.length = 1 << 24;  // 32 MiB declared, 1000 values held
    desc.samples = {whole, cut};
    desc.samples[1].pcm = zem::testing::patternPcm(16, 1000);
    fmt::Bytes bytes = zem::testing::buildLegacyFile(desc);
    const auto legacy = files.write("cut.zem", bytes);
    open(legacy);
    const auto target = files.path("cut_ZEM6.zem");
    main->write(juce::File(juce::String::fromUTF8(target.c_str())), {});
    waitForSave();
    ASSERT_TRUE(boxes.empty()) << boxes[0].message;
    auto written = fmt::openZem6File(target, fmt::ReadPolicy{});
    ASSERT_TRUE(written.ok()) << written.message();
    std::vector<uint64_t> frames;
    for (const auto& row : written.value().model.samples) frames.push_back(row.frames.value_or(0));
    EXPECT_EQ(frames, (std::vector<uint64_t>{3000, 1000}));
    EXPECT_LT(std::filesystem::file_size(target), 1u << 20);
}

TEST_F(SaveTest, AnExtensionChangeThatHitsAnotherFileAsksFirst) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    const auto other = test::writeKit(files.path("other.zem"), 4, 2, "Other");
    const auto before = test::TempDir::contents(other);
    open(kit);
    struct Case {
        const char* name;
        int button;
        bool written;
    };
    for (const Case& c : {Case{"cancelled", 0, false}, Case{"replaced", 1, true}}) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        boxAnswer = c.button;
        answer = juce::File(juce::String::fromUTF8(files.path("other").c_str()));
        main->save(true, {});
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Replace zem");
        EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(files.path("other.zem").c_str()) + " already exists. Replace it?");
        waitForSave();
        EXPECT_EQ(test::TempDir::contents(other) != before, c.written);
    }
}

TEST_F(SaveTest, RefusalsShowWhyAndWriteNothing) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    struct Case {
        const char* name;
        bool newDocument;
        std::string target;
        std::string text;
    };
    const Case cases[] = {
        {"a new document without samples", true, files.path("new.zem"), saveErrorText(2)},
        // Said as it is, not as a folder to check for write access and space.
        {"a folder that does not exist", false, files.path("missing/kit.zem"),
         saveFolderMissingText(files.path("missing"))},
        {"a folder that is a file", false, files.path("kit.zem/kit.zem"), saveFolderMissingText(files.path("kit.zem"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        open(kit);
        if (c.newDocument) main->mount(juce::File(), nullptr);
        const auto before = test::TempDir::contents(kit);
        boxes.clear();
        bool continued = false;
        main->write(juce::File(juce::String::fromUTF8(c.target.c_str())), [&] { continued = true; });
        waitForSave();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Cannot save zem");
        EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(c.text.c_str()));
        EXPECT_FALSE(continued);
        if (!c.newDocument) {
            EXPECT_EQ(status(), "kit.zem");
        }
        EXPECT_FALSE(std::filesystem::exists(c.target));
        EXPECT_EQ(test::TempDir::contents(kit), before);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.root()), {}), 1);
    }
}

// The name chosen is the name saved: ".zem" is added to a name that does not
// end in it, and never replaces what follows its last dot ("Kit v1.2" is the
// next version, not the open "Kit v1.zem"). A question before replacing only
// ever names the file the save would replace.
TEST_F(SaveTest, TheNameChosenGetsZemAddedNeverReplaced) {
    const auto open1 = test::writeKit(files.path("Kit v1.zem"));
    const auto openBytes = test::TempDir::contents(open1);
    struct Case {
        const char* chosen;
        const char* saved;  // nullptr: the open zem itself, asked about first
    };
    const Case cases[] = {
        {"Kit v1.2", "Kit v1.2.zem"}, {"ct.v2", "ct.v2.zem"},     {"Kick.ZEM", "Kick.ZEM"},
        {"a.zem", "a.zem"},           {"kit.wav", "kit.wav.zem"}, {"kit.zem.bak", "kit.zem.bak.zem"},
        {"Kit.", "Kit..zem"},         {".zem", ".zem.zem"},       {"Kit v1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        open(open1);
        boxes.clear();
        boxAnswer = 0;  // Cancel, when asked
        answer = juce::File(juce::String::fromUTF8(files.path(c.chosen).c_str()));
        main->save(true, {});
        waitForSave();
        if (c.saved == nullptr) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Replace zem");
            EXPECT_EQ(boxes[0].message,
                      juce::String::fromUTF8(files.path("Kit v1.zem").c_str()) + " already exists. Replace it?");
            EXPECT_EQ(MainComponentTestAccess(*main).current(), juce::File(open1));
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
            const auto saved = files.path(c.saved);
            EXPECT_EQ(MainComponentTestAccess(*main).current().getFullPathName().toStdString(), saved);
            EXPECT_TRUE(fmt::openZem6File(saved, fmt::ReadPolicy{}).ok());
            std::filesystem::remove(saved);
        }
        EXPECT_EQ(test::TempDir::contents(open1), openBytes);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.root()), {}), 1);
    }
}

// On this system a backslash is a character of a name like any other: a
// name the system's dialog hands back with one is saved in the folder shown,
// gets ".zem" as any name does, and is said in the status line. The folder
// "drums" and the kit "drums.zem" beside it stay as they were.
TEST_F(SaveTest, ABackslashIsPartOfTheNameSaved) {
    namespace fs = std::filesystem;
    const auto open1 = test::writeKit(files.path("open.zem"));
    fs::create_directory(files.root() / "drums");
    const auto kitBeside = test::writeKit(files.path("drums.zem"), 4, 2, "Drums");
    const auto besideBytes = test::TempDir::contents(kitBeside);
    struct Case {
        const char* chosen;
        const char* saved;
        const char* name;  // as the file stores it
    };
    const Case cases[] = {
        {"drums\\", "drums\\.zem", "drums\\"},
        {"kit\\v2", "kit\\v2.zem", "kit\\v2"},
        {"drums\\kit.zem", "drums\\kit.zem", "drums\\kit"},
        {"\\", "\\.zem", "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        open(open1);
        boxes.clear();
        boxAnswer = 0;  // Cancel, were it asked
        answer = juce::File(juce::String::fromUTF8(files.path(c.chosen).c_str()));
        main->save(true, {});
        waitForSave();
        EXPECT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
        const auto saved = files.path(c.saved);
        EXPECT_EQ(MainComponentTestAccess(*main).current().getFullPathName().toStdString(), saved);
        EXPECT_EQ(status(), juce::String::fromUTF8(savedText(c.saved, {}).c_str()));
        auto reopened = fmt::openZem6File(saved, fmt::ReadPolicy{});
        ASSERT_TRUE(reopened.ok()) << reopened.error().message;
        EXPECT_EQ(reopened->model.metadata.name, c.name);
        // Nothing else was written or changed.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(files.root())) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"open.zem", "drums", "drums.zem", c.saved}));
        EXPECT_TRUE(fs::is_empty(files.root() / "drums"));
        EXPECT_EQ(test::TempDir::contents(kitBeside), besideBytes);
        fs::remove(saved);
    }
}

// A folder that the chooser hands back is refused as a folder, with or
// without a kit of that name beside it: nothing asks to replace that kit,
// and no "<folder>.zem" is written.
TEST_F(SaveTest, AFolderChosenIsRefusedNotSavedBesideIt) {
    namespace fs = std::filesystem;
    const auto open1 = test::writeKit(files.path("open.zem"));
    fs::create_directory(files.root() / "drums");
    for (const bool kitBeside : {false, true}) {
        SCOPED_TRACE(kitBeside ? "drums.zem beside it" : "nothing beside it");
        const auto beside = files.path("drums.zem");
        if (kitBeside) test::writeKit(beside);
        const auto besideBytes = test::TempDir::contents(beside);
        boxes.clear();
        open(open1);
        boxAnswer = 1;  // Replace, were it asked
        answer = juce::File(juce::String::fromUTF8(files.path("drums").c_str()));
        main->save(true, {});
        waitForSave();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Cannot save zem");
        EXPECT_EQ(boxes[0].message, "drums cannot be replaced: it is a folder, not a regular file. The zem was not "
                                    "saved; choose another name.");
        EXPECT_EQ(MainComponentTestAccess(*main).current(), juce::File(open1));
        EXPECT_EQ(test::TempDir::exists(beside), kitBeside);
        EXPECT_EQ(test::TempDir::contents(beside), besideBytes);
        EXPECT_TRUE(fs::is_empty(files.root() / "drums"));
        std::filesystem::remove(beside);
    }
}

// Saving a zem without samples is refused before a name is asked for, which
// would only be thrown away.
TEST_F(SaveTest, AZemWithoutSamplesIsRefusedBeforeTheChooser) {
    for (const bool saveAs : {false, true}) {
        SCOPED_TRACE(saveAs ? "SAVE AS" : "Ctrl+S");
        main->mount(juce::File(), nullptr);
        requests.clear();
        boxes.clear();
        answer = juce::File(juce::String::fromUTF8(files.path("new.zem").c_str()));
        bool continued = false;
        main->save(saveAs, [&] { continued = true; });
        waitForSave();
        EXPECT_TRUE(requests.empty()) << requests[0].title;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Cannot save zem");
        EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(saveErrorText(2).c_str()));
        EXPECT_FALSE(continued);
        EXPECT_FALSE(std::filesystem::exists(files.path("new.zem")));
    }
}

// The first save of a new zem proposes Documents when there is one, else the
// home folder (a fresh account has no Documents), and accepting it saves.
TEST_F(SaveTest, ANewDocumentIsSavedAsFromTheDocumentsFolder) {
    const char* const oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    struct Case {
        const char* name;
        bool hasDocuments;
        bool goneBeforeAccepting;  // the proposed folder is removed while the chooser is open
    };
    for (const Case& c : {Case{"fresh account", false, false}, Case{"with Documents", true, false},
                          Case{"Documents removed meanwhile", true, true}}) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        setenv("HOME", home.root().c_str(), 1);
        if (c.hasDocuments) std::filesystem::create_directory(home.root() / "Documents");
        const auto folder = c.hasDocuments ? home.root() / "Documents" : home.root();
        setFileChooserPresenter([&](const FileChooserRequest& r, std::function<void(const juce::File&)> done) {
            requests.push_back(r);
            if (c.goneBeforeAccepting) std::filesystem::remove(folder);
            done(answer);
        });
        requests.clear();
        boxes.clear();
        main = std::make_unique<MainComponent>();  // a zem that never had a file
        main->mount(juce::File(), nullptr);
        auto& vm = main->overlay()->viewModel;
        vm.document.name = "My Kit";
        ASSERT_NE(vm.addSampleFromPcm("Kick", std::vector<float>(2000, 0.25f), 1, 44100, 0.1, 0, 0, 0,
                                      fmt::HitLevel::unmeasured(), false),
                  0u);
        answer = juce::File(juce::String::fromUTF8((folder / "My Kit.zem").c_str()));
        main->save(false, {});
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].title, "Save zem");
        EXPECT_EQ(requests[0].start, answer);
        waitForSave();
        EXPECT_TRUE(boxes.empty()) << boxes[0].message;
        EXPECT_EQ(status(), "Saved My Kit.zem");
        EXPECT_TRUE(fmt::openZem6File((folder / "My Kit.zem").string(), fmt::ReadPolicy{}).ok());
    }
    answer = juce::File();
    if (oldHome != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

// A link at the target stays a link and the file it names gets the save; a
// pipe or folder there is refused with a clear text and stays as it was.
TEST_F(SaveTest, ALinkKeepsItsPlaceAndAPipeIsNeverReplaced) {
    namespace fs = std::filesystem;
    fs::create_directory(files.root() / "lib");
    const auto real = test::writeKit(files.path("lib/real.zem"));
    const auto link = files.path("kit.zem");
    fs::create_symlink("lib/real.zem", link);
    open(link);
    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
    const auto before = test::TempDir::contents(real);
    main->save(false, {});
    waitForSave();
    ASSERT_TRUE(boxes.empty()) << boxes[0].message;
    EXPECT_EQ(status(), "Saved kit.zem");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(test::TempDir::contents(real), before);
    auto reopened = fmt::openZem6File(real, fmt::ReadPolicy{});
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(reopened.value().model.metadata.name, "kit");
    EXPECT_EQ(std::distance(fs::directory_iterator(files.root() / "lib"), {}), 1);

    struct Case {
        const char* name;
        const char* kind;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"pipe", "a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", "a folder", [](const std::string& p) { fs::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = files.path(std::string(c.name) + ".zem");
        c.make(target);
        const auto type = fs::symlink_status(target).type();
        boxes.clear();
        main->write(juce::File(juce::String::fromUTF8(target.c_str())), {});
        // The refusal's box may come through a posted call; no job starts.
        pumpUntil([&] { return !boxes.empty(); }, 20000);
        test::pumpFor(20);
        EXPECT_FALSE(main->isBusy());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Cannot save zem");
        EXPECT_EQ(boxes[0].message, juce::String(c.name) + ".zem cannot be replaced: it is " + c.kind +
                                        ", not a regular file. The zem was not saved; choose another name.");
        EXPECT_EQ(status(), "Zem not saved");
        EXPECT_EQ(fs::symlink_status(target).type(), type);
    }
}

int refuseTheComment(int fd, const char* name, const void* value, size_t size) {
    if (std::string(name) == "user.comment") {
        errno = EPERM;
        return -1;
    }
    return ::fsetxattr(fd, name, value, size, 0);
}

int renameRefused(const char*, const char*) {
    errno = EACCES;
    return -1;
}

// The status after a save says what of the file's attributes it could not
// keep; a save that could not be made says why the system refused it.
TEST_F(SaveTest, TheSaveSaysWhatItCouldNotKeepAndWhyItFailed) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    if (::setxattr(kit.c_str(), "user.comment", "x", 1, 0) != 0 || ::setxattr(kit.c_str(), "user.tag", "y", 1, 0) != 0) {
        GTEST_SKIP() << "no user attributes here";
    }
    open(kit);
    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
    platform::setSetAttributeCallForTesting(&refuseTheComment);
    main->write(juce::File(kit), {});
    waitForSave();
    platform::setSetAttributeCallForTesting(nullptr);
    ASSERT_TRUE(boxes.empty()) << boxes[0].message;
    EXPECT_EQ(status(), "Saved kit.zem, but without the attribute user.comment: you are not allowed to set it there.");
    char value[8] = {};
    EXPECT_EQ(::getxattr(kit.c_str(), "user.tag", value, sizeof value), 1);
    EXPECT_EQ(value[0], 'y');

    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Harder"));
    const auto before = test::TempDir::contents(kit);
    platform::setRenameCallForTesting(&renameRefused);
    main->write(juce::File(kit), {});
    waitForSave();
    platform::setRenameCallForTesting(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Cannot save zem");
    EXPECT_EQ(boxes[0].message, juce::String(saveErrorText(6, EACCES)));
    EXPECT_TRUE(boxes[0].message.contains("The folder cannot be written to")) << boxes[0].message;
    EXPECT_EQ(test::TempDir::contents(kit), before);
}

int renameNotSupported(const char*, const char*) {
    errno = EOPNOTSUPP;
    return -1;
}

// A failed save whose reason has no advice of its own says what the system
// reported, and blames neither the folder nor the free space.
TEST_F(SaveTest, AFailedSaveSaysWhatTheSystemReported) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    open(kit);
    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
    const auto before = test::TempDir::contents(kit);
    platform::setRenameCallForTesting(&renameNotSupported);
    main->write(juce::File(kit), {});
    waitForSave();
    platform::setRenameCallForTesting(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Cannot save zem");
    EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(("The zem could not be saved there. The system reported: "
                                                        "Operation not supported. Any earlier file with that name is "
                                                        "unchanged." + referencePrefix() + "428)").c_str()));
    EXPECT_EQ(test::TempDir::contents(kit), before);
}

int renameInterrupted(const char*, const char*) {
    errno = EINTR;
    return -1;
}

// As the kernel answers a writer that replaces another user's file in a
// folder with the sticky bit (root itself is let through).
int renameRefusedBySticky(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// The box of a refused save says why, in the words its cause needs: the
// system's own where no advice fits (an interrupted call), and the folder's
// rule where a shared folder with the sticky bit lets only the file's owner
// replace it, with SAVE AS as the way out. The file stays as it was.
TEST_F(SaveTest, ARefusedSaveSaysTheSystemsReasonOrTheFoldersRule) {
    std::filesystem::create_directory(files.path("shared"));
    const std::string folder = files.path("shared");
    struct Case {
        const char* name;
        platform::RenameCall rename;
        bool sticky;
        std::string message;
    };
    const Case cases[] = {
        {"interrupted", &renameInterrupted, false,
         "The zem could not be saved there. The system reported: Interrupted system call. Any earlier file with that "
         "name is unchanged." + referencePrefix() + "428)"},
        {"another user's file in a sticky folder", &renameRefusedBySticky, true,
         "The zem could not be saved there: in this folder only the file's owner can replace it. Use SAVE AS to save a "
         "copy under another name. Any earlier file with that name is unchanged." + referencePrefix() + "428)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sticky && ::geteuid() != 0) continue;  // giving the file away needs root
        // A window of its own: the last one's edits stay unsaved.
        main.reset();
        test::pumpFor(20);
        main = std::make_unique<MainComponent>();
        const auto kit = test::writeKit(folder + "/kit.zem");
        if (c.sticky) {
            ASSERT_EQ(::chown(folder.c_str(), 4322, 8765), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 03777), 0);
            ASSERT_EQ(::chown(kit.c_str(), 4321, 8765), 0);
        }
        boxes.clear();
        open(kit);
        ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
        const auto before = test::TempDir::contents(kit);
        platform::setRenameCallForTesting(c.rename);
        main->write(juce::File(juce::String::fromUTF8(kit.c_str())), {});
        waitForSave();
        platform::setRenameCallForTesting(nullptr);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Cannot save zem");
        EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(c.message.c_str()));
        EXPECT_EQ(test::TempDir::contents(kit), before);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"kit.zem"});
    }
}

// SAVE over a file that another program replaced since it was opened, or
// since it was last saved, asks first; an unchanged file is saved at once.
TEST_F(SaveTest, AFileChangedOnDiskSinceItWasOpenedAsksBeforeItIsReplaced) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    const juce::String anotherFile =
        "kit.zem was replaced by another file since it was opened. Replacing it discards that file. Replace it?";
    const juce::String changedContent =
        "kit.zem changed on disk since it was opened. Replacing it discards those changes. Replace it?";
    struct Case {
        const char* name;
        bool changed;
        int button;  // 1 Replace, 0 Cancel
        bool written;
        bool inPlace = false;  // the other program appends to the file, else puts a new file in its place
    };
    for (const Case& c : {Case{"unchanged", false, 0, true}, Case{"another file, cancelled", true, 0, false},
                          Case{"another file, replaced", true, 1, true}, Case{"appended, cancelled", true, 0, false, true},
                          Case{"appended, replaced", true, 1, true, true}, Case{"now a pipe", true, 1, false}}) {
        SCOPED_TRACE(c.name);
        test::writeKit(kit);
        boxes.clear();
        open(kit);
        ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
        const bool pipe = std::string(c.name) == "now a pipe";
        if (pipe) {
            std::filesystem::remove(kit);
            ASSERT_EQ(::mkfifo(kit.c_str(), 0600), 0);
        } else if (c.changed && c.inPlace) {
            std::ofstream(kit, std::ios::binary | std::ios::app) << "another program's bytes";
        } else if (c.changed) {
            ASSERT_FALSE(test::writeKit(kit, 8, 2, "Other").empty());
        }
        const auto before = pipe ? fmt::Bytes{} : test::TempDir::contents(kit);
        boxAnswer = c.button;
        main->save(false, {});
        waitForSave();
        if (pipe) {
            // Refused at once: no question about replacing what cannot be.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Cannot save zem");
            EXPECT_TRUE(std::filesystem::is_fifo(kit));
            std::filesystem::remove(kit);
            continue;
        }
        if (c.changed) {
            ASSERT_GE(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Replace zem");
            // Not the ordinary overwrite question: the user saves their own
            // file, and Replace throws away what the other program wrote, in
            // words that say which it did.
            EXPECT_EQ(boxes[0].message, c.inPlace ? changedContent : anotherFile);
            EXPECT_EQ(boxes[0].buttons, juce::StringArray({"Replace", "Cancel"}));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(test::TempDir::contents(kit) != before, c.written);
        if (!c.written) continue;
        // What this save wrote is what the next one compares with.
        boxes.clear();
        ASSERT_TRUE(main->overlay()->document().renameBand(0, "Soft again"));
        main->save(false, {});
        waitForSave();
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(status(), "Saved kit.zem");
    }
    boxAnswer = 0;
}

// Ctrl+S over the open file asks exactly when its bytes are not the ones
// the program read: another program's rewrite with its old modification
// time put back is asked about whatever else moved with it (a chmod, a
// user attribute, a second link, the real rsync -c --inplace), and Cancel
// keeps their bytes; what leaves the bytes as they were (GNU tar putting
// access times back, a chmod or chown that changes nothing, a permission
// fix of the folder) asks nothing, and the save replaces the file.
TEST_F(SaveTest, TheOpenFileIsAskedAboutExactlyWhenItsBytesDiffer) {
    const std::string kit = files.path("kit.zem");
    std::string missing;
    for (const test::ToolChange& c : test::availableToolChanges(missing)) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(kit + ".2");
        std::filesystem::remove(kit);
        test::writeKit(kit);
        ASSERT_EQ(::chmod(kit.c_str(), 0664), 0);
        boxes.clear();
        open(kit);
        ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
        c.change(kit);
        const auto before = test::TempDir::contents(kit);
        boxAnswer = 0;
        main->save(false, {});
        waitForSave();
        if (c.bytesChanged) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Replace zem");
            EXPECT_EQ(boxes[0].message,
                      "kit.zem changed on disk since it was opened. Replacing it discards those changes. Replace it?");
            EXPECT_EQ(test::TempDir::contents(kit), before);
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes[0].message;
            EXPECT_EQ(status(), "Saved kit.zem");
            EXPECT_NE(test::TempDir::contents(kit), before);
        }
    }
    std::filesystem::remove(kit + ".2");
    if (!missing.empty()) GTEST_SKIP() << "not installed here: " << missing;
}

TEST_F(SaveTest, ProgressShowsTheShareDoneAndTheKeysReachSaveAs) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    open(kit);
    main->write(juce::File(kit), {});
    // The worker may be anywhere in the job; the message thread has not yet
    // heard that it ended, so the count shows.
    main->timerCallback();
    const juce::String text = status();
    EXPECT_TRUE(text.startsWith("Saving and verifying zem... ")) << text;
    EXPECT_TRUE(text.endsWith("%")) << text;
    waitForSave();
    EXPECT_EQ(status(), "Saved kit.zem");

    // Ctrl+Shift+S asks where, starting at the open file.
    requests.clear();
    EXPECT_TRUE(main->keyPressed(juce::KeyPress('S', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Save zem");
    EXPECT_EQ(requests[0].start.getFileName(), "kit.zem");
}

TEST_F(SaveTest, RoomSamplesWithoutADirectMatchAreRefusedWithTheirNotes) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    open(kit);
    auto& vm = main->overlay()->viewModel;
    ASSERT_TRUE(vm.document.addRoomChannel());
    const auto room = static_cast<uint32_t>(vm.document.layers.size() - 1);
    ASSERT_NE(vm.addSampleFromPcm("Snare Room A", std::vector<float>(2000, 0.25f), 1, 44100, 0.1, room, 0, 0,
                                  fmt::HitLevel::unmeasured(), false),
              0u);
    const auto before = test::TempDir::contents(kit);
    boxes.clear();
    bool continued = false;
    main->write(juce::File(kit), [&] { continued = true; });
    // Composed on the worker: the refusal comes back when it ends.
    waitForSave();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Match room samples");
    EXPECT_EQ(boxes[0].message,
              "No unique direct match for Snare Room A\n\nThe zem was not saved. Give each room recording the same "
              "name as its direct recording, apart from the mic label, then save again.");
    EXPECT_EQ(status(), "Zem not saved");
    EXPECT_FALSE(continued);
    EXPECT_TRUE(vm.document.dirty());
    EXPECT_EQ(test::TempDir::contents(kit), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.root()), {}), 1);
}

// Ctrl+S in the window with room samples the save cannot link: the advice
// fits what is wrong. A room sample whose name matches but that was placed by
// hand in another group is moved back, not renamed; only a name that matches
// nothing is told to be renamed. Before, every refusal advised renaming.
TEST_F(SaveTest, TheMatchRoomSamplesAdviceFitsItsNotes) {
    const std::string placed =
        "Manually placed room sample Snare v02 room must share its direct sample's dynamic group before saving.";
    const std::string unmatched = "No unique direct match for Tom Room A";
    const std::string rename =
        "Give each room recording the same name as its direct recording, apart from the mic label";
    const std::string moveBack = "move each manually placed room sample back to its direct sample's dynamic group";
    struct Case {
        const char* name;
        bool handPlaced, unmatchedName;
        std::string message;
    };
    const Case cases[] = {
        {"placed by hand", true, false,
         placed + "\n\nThe zem was not saved. M" + moveBack.substr(1) + ", then save again."},
        {"a name that matches nothing", false, true,
         unmatched + "\n\nThe zem was not saved. " + rename + ", then save again."},
        {"both", true, true,
         placed + "\n" + unmatched + "\n\nThe zem was not saved. " + rename + ", and " + moveBack +
             ", then save again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kit = test::writeKit(files.path(std::string("kit ") + c.name + ".zem"));
        open(kit);
        auto& vm = main->overlay()->viewModel;
        ASSERT_TRUE(vm.document.addRoomChannel());
        const auto room = static_cast<uint32_t>(vm.document.layers.size() - 1);
        const auto add = [&](const char* name, uint32_t layer, int group, bool byHand) {
            ASSERT_NE(vm.addSampleFromPcm(name, std::vector<float>(2000, 0.25f), 1, 44100, 0.1, layer, 0, group,
                                          fmt::HitLevel::unmeasured(), byHand),
                      0u);
        };
        add("Snare v02", 0, 0, false);
        // Its name matches the direct sample's; its group does not.
        if (c.handPlaced) add("Snare v02 room", room, 1, true);
        if (c.unmatchedName) add("Tom Room A", room, 0, false);
        const auto before = test::TempDir::contents(kit);
        main->overlay()->refreshAfterCommand();

        main->addToDesktop(0);
        main->setVisible(true);
        auto* peer = main->getPeer();
        ASSERT_NE(peer, nullptr);
        boxes.clear();
        EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0)));
        waitForSave();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Match room samples");
        EXPECT_EQ(boxes[0].message.toStdString(), c.message);
        EXPECT_EQ(status(), "Zem not saved");
        EXPECT_EQ(test::TempDir::contents(kit), before);
        main->removeFromDesktop();
        boxes.clear();
    }
}

// Where the temporary folder refuses unnamed files, the working copy has a
// name there that another program can write to; a save then refuses rather
// than write audio that is not the document's.
TEST_F(SaveTest, AWorkingCopyChangedOnDiskIsRefusedWithCode4) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    platform::setUnnamedFilesRefusedForTesting(true);
    open(kit);
    platform::setUnnamedFilesRefusedForTesting(false);
    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
    const auto* source = main->overlay()->viewModel.activeSource();
    ASSERT_NE(source, nullptr);
    // Another program writes over the file the stored audio is read from,
    // in place (a file renamed over its name would not reach it: the copy
    // is read through its own descriptor).
    const std::string named = std::filesystem::read_symlink(source->path()).string();
    ASSERT_EQ(named.rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << named;
    const auto otherKit = test::TempDir::contents(test::writeKit(files.path("other.zem"), 12, 4, "Other"));
    std::filesystem::remove(files.path("other.zem"));
    std::ofstream(named, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(otherKit.data()), static_cast<std::streamsize>(otherKit.size()));
    const auto before = test::TempDir::contents(kit);
    boxes.clear();
    bool continued = false;
    main->write(juce::File(kit), [&] { continued = true; });
    waitForSave();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Cannot save zem");
    EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(saveErrorText(4).c_str()));
    EXPECT_FALSE(continued);
    EXPECT_TRUE(main->overlay()->document().dirty());
    EXPECT_EQ(test::TempDir::contents(kit), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.root()), {}), 1);
}

// Two groups split at 64, "Hit 1" soft and "Hit 2" hard, each a direct
// sample and its Room A sample; "Hit 1 Direct" alone dragged to hard and
// saved: the file puts "Hit 1 Room A" beside its direct sample and drops the
// emptied soft group, and so does the editor, marked saved; Undo takes the
// moves back.
TEST_F(SaveTest, TheEditorShowsTheRoomSampleMovesTheSaveMade) {
    vt6::test::SampleFileBuilder builder;
    for (uint32_t seed = 1; seed <= 4; ++seed) builder.add(vt6::test::SampleRecipe{.frames = 400, .seed = seed});
    fmt::Zem6Model m = builder.model();
    m.metadata.name = std::string("Hits");
    fmt::LayerDef direct;
    direct.id = 1;
    direct.name = std::string("Direct");
    direct.slot = 0;
    direct.level = 1.0;
    fmt::LayerDef room = direct;
    room.id = 2;
    room.name = std::string("Room A");
    room.slot = 1;
    m.metadata.layers = {direct, room};
    fmt::BandDef soft;
    soft.id = 1;
    soft.low = 0.0;
    soft.high = 64 / 127.0;
    fmt::BandDef hard = soft;
    hard.id = 2;
    hard.low = 64 / 127.0;
    hard.high = 1.0;
    m.metadata.dynamics = {soft, hard};
    const char* const names[] = {"Hit 1 Direct", "Hit 1 Room A", "Hit 2 Direct", "Hit 2 Room A"};
    for (size_t i = 0; i < m.samples.size(); ++i) {
        m.samples[i].name = std::string(names[i]);
        m.samples[i].layer = 1 + i % 2;
        m.samples[i].band = 1 + i / 2;
        m.samples[i].plain_hash = fmt::blake2b128(builder.samples[i].pcm);
    }
    const std::string kit = files.path("hits.zem");
    ASSERT_TRUE(fmt::writeZem6File(kit, m, builder.payloads()).ok());
    open(kit);
    auto& doc = main->overlay()->document();
    ASSERT_EQ(doc.velocitySplits, std::vector<int32_t>{64});
    const uint64_t hit1Direct = m.samples[0].uid;
    const uint64_t hit1Room = m.samples[1].uid;
    ASSERT_TRUE(doc.moveSamples(std::vector<uint64_t>{hit1Direct}, 1));
    main->write(juce::File(kit), {});
    waitForSave();
    ASSERT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
    EXPECT_EQ(status(), "Saved hits.zem");
    EXPECT_FALSE(doc.dirty());
    EXPECT_TRUE(doc.velocitySplits.empty());
    EXPECT_EQ(doc.bands.size(), 1u);
    EXPECT_EQ(doc.sampleByUid(hit1Room)->bandId, doc.sampleByUid(hit1Direct)->bandId);
    auto reopened = fmt::openZem6File(kit, fmt::ReadPolicy{});
    ASSERT_TRUE(reopened.ok()) << reopened.message();
    EXPECT_EQ(reopened.value().model.metadata.dynamics.size(), 1u);

    auto& undo = main->overlay()->undoManager();
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(doc.velocitySplits, std::vector<int32_t>{64});
    EXPECT_EQ(doc.bandIndexOf(doc.sampleByUid(hit1Room)->bandId), 0);
    EXPECT_EQ(doc.bandIndexOf(doc.sampleByUid(hit1Direct)->bandId), 1);
    EXPECT_TRUE(doc.dirty());
}

// The window holds no descriptor of the user's file, before or after a
// save. The last descriptor of a working copy that is let go, whose close
// frees a copy of a whole file (tenths of a second per GiB), is closed on
// the deferred closer, never on the message thread: with the closer's worker
// held, the window has handed it over and it is still held; once the worker
// runs, nothing holds it. Quitting closes everything before the window goes.
TEST_F(SaveTest, AWorkingCopyLetGoIsClosedOffTheMessageThread) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    const auto other = test::writeKit(files.path("other.zem"));
    open(kit);
    auto& closer = platform::deferredCloser();
    const auto released = [&](test::FileId id) {
        closer.drain();
        return !test::processHoldsFile(id);
    };
    EXPECT_FALSE(test::processHoldsFile(test::fileIdOf(kit)));
    main->write(juce::File(kit), {});
    waitForSave();
    ASSERT_TRUE(boxes.empty()) << boxes[0].message;
    closer.drain();
    EXPECT_FALSE(test::processHoldsFile(test::fileIdOf(kit)));

    const test::FileId first =
        test::fileIdOf(MainComponentTestAccess(*main).workingCopy().getFullPathName().toStdString());
    ASSERT_TRUE(test::processHoldsFile(first));
    {
        test::CloserGate gate(closer);
        open(other);
        EXPECT_TRUE(test::processHoldsFile(first)) << "closed by the open's end on the message thread";
    }
    EXPECT_TRUE(released(first));

    const test::FileId second =
        test::fileIdOf(MainComponentTestAccess(*main).workingCopy().getFullPathName().toStdString());
    ASSERT_TRUE(test::processHoldsFile(second));
    main.reset();
    EXPECT_FALSE(test::processHoldsFile(second));
    EXPECT_FALSE(test::processHoldsFile(test::fileIdOf(other)));
}

std::string accessList(const std::vector<std::array<uint32_t, 3>>& entries) {
    std::vector<platform::AccessEntry> list;
    for (const auto& e : entries)
        list.push_back({static_cast<uint16_t>(e[0]), static_cast<uint16_t>(e[1]), e[2]});
    return platform::encodeAccessList(list);
}

// Ctrl+S on a library the user may not write, in a set-gid folder of their
// group share, asks first, naming why and what replacing it changes, with
// Cancel the default; Cancel keeps everything as it was. A library they may
// write (as its owner, by a list entry, through the group or the bits of
// others) saves with no question, as before.
TEST_F(SaveTest, ALibraryTheUserMayNotWriteIsReplacedOnlyAfterTheyAgree) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kKitOwner = 4321, kKitUser = 4322;
    constexpr gid_t kShare = 8765, kKitUsersOwn = 8766;
    constexpr uint32_t kNone = platform::kAclNoId;
    using Entries = std::vector<std::array<uint32_t, 3>>;
    struct Case {
        const char* name;
        uid_t owner;
        unsigned mode;
        Entries list;  // none when empty
        std::string reason;  // the question's first sentence, the file named by its path; empty: no question
    };
    // Named by its full path, as the overwrite question names a file.
    const std::string at = files.path("kit.zem");
    const Case cases[] = {
        {"another's 644", kKitOwner, 0644, {}, at + " belongs to 4321, and its permissions do not let you change it."},
        {"their own, read-only", kKitUser, 0444, {},
         "You made " + at + " read-only, so that it is not changed by mistake."},
        {"a list entry that lets them read only", kKitOwner, 0664,
         {{0x01, 6, kNone}, {0x02, 4, kKitUser}, {0x04, 6, kNone}, {0x10, 6, kNone}, {0x20, 4, kNone}},
         at + " belongs to 4321, and its access list does not let you change it."},
        {"their own", kKitUser, 0644, {}, ""},
        {"writable through a list entry", kKitOwner, 0644,
         {{0x01, 6, kNone}, {0x02, 6, kKitUser}, {0x04, 4, kNone}, {0x10, 6, kNone}, {0x20, 4, kNone}}, ""},
        {"writable through the group", kKitOwner, 0664, {}, ""},
        {"writable by everybody", kKitOwner, 0666, {}, ""},
    };
    ASSERT_EQ(::chown(files.root().c_str(), 0, kShare), 0);
    ASSERT_EQ(::chmod(files.root().c_str(), 02775), 0);
    for (const Case& c : cases) {
        for (const bool replace : {false, true}) {
            if (c.reason.empty() && replace) continue;
            SCOPED_TRACE(std::string(c.name) + (replace ? ", replaced" : ", cancelled"));
            const std::string kit = test::writeKit(files.path("kit.zem"));
            ASSERT_EQ(::chown(kit.c_str(), c.owner, kShare), 0);
            ASSERT_EQ(::chmod(kit.c_str(), c.mode), 0);
            if (!c.list.empty()) {
                const std::string value = accessList(c.list);
                if (::lsetxattr(kit.c_str(), platform::kAccessListAttribute, value.data(), value.size(), 0) != 0) {
                    GTEST_SKIP() << "no access lists here";
                }
            }
            const auto before = test::TempDir::contents(kit);
            {
                const test::ScopedUser kitUser(kKitUser, {kKitUsersOwn, kShare});
                ASSERT_TRUE(kitUser.ok());
                boxes.clear();
                open(kit);
                auto& doc = main->overlay()->document();
                ASSERT_TRUE(doc.renameBand(0, "Softer"));
                boxes.clear();
                boxAnswer = replace ? 1 : 0;
                bool continued = false;
                main->save(false, [&] { continued = true; });
                waitForSave();
                if (c.reason.empty()) {
                    EXPECT_TRUE(boxes.empty()) << boxes[0].message;
                    EXPECT_TRUE(continued);
                    EXPECT_NE(test::TempDir::contents(kit), before);
                    EXPECT_TRUE(status().startsWith("Saved kit.zem")) << status();
                } else {
                    ASSERT_EQ(boxes.size(), 1u);
                    EXPECT_EQ(boxes[0].title, "Replace zem");
                    EXPECT_TRUE(boxes[0].message.startsWith(juce::String::fromUTF8(c.reason.c_str())))
                        << boxes[0].message;
                    EXPECT_TRUE(boxes[0].message.endsWith("Replace it anyway?")) << boxes[0].message;
                    EXPECT_EQ(boxes[0].buttons, juce::StringArray({"Replace", "Cancel"}));
                    EXPECT_EQ(continued, replace);
                    EXPECT_EQ(doc.dirty(), !replace);
                    EXPECT_EQ(test::TempDir::contents(kit) != before, replace);
                }
            }
            struct stat st {};
            ASSERT_EQ(::stat(kit.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.reason.empty() || replace ? kKitUser : c.owner);
            if (!c.reason.empty() && !replace) {
                EXPECT_EQ(st.st_mode & 07777, c.mode);
            }
            ASSERT_EQ(::unlink(kit.c_str()), 0);
        }
    }
}

// Saved by root, another user's read-only library asks nothing: root may
// write any file, and the file stays its owner's.
TEST_F(SaveTest, RootIsNotAskedAboutAnotherUsersLibrary) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string kit = test::writeKit(files.path("kit.zem"));
    ASSERT_EQ(::chown(kit.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(kit.c_str(), 0444), 0);
    open(kit);
    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
    main->save(false, {});
    waitForSave();
    EXPECT_TRUE(boxes.empty()) << boxes[0].message;
    EXPECT_EQ(status(), "Saved kit.zem");
    struct stat st {};
    ASSERT_EQ(::stat(kit.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// SAVE AS onto a library the user may not write asks one question: why,
// and what replacing it changes; not the overwrite question as well.
TEST_F(SaveTest, SaveAsOntoALibraryTheUserMayNotWriteAsksOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chown(files.root().c_str(), 0, 8765), 0);
    ASSERT_EQ(::chmod(files.root().c_str(), 02775), 0);
    const std::string kit = test::writeKit(files.path("kit.zem"));
    const std::string other = test::writeKit(files.path("other.zem"), 4, 2, "Other");
    ASSERT_EQ(::chown(other.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(kit.c_str(), 0666), 0);
    const auto before = test::TempDir::contents(other);
    for (const char* chosen : {"other.zem", "other"}) {
        SCOPED_TRACE(chosen);
        const test::ScopedUser kitUser(4322, {8766, 8765});
        ASSERT_TRUE(kitUser.ok());
        boxes.clear();
        open(kit);
        boxAnswer = 0;
        answer = juce::File(juce::String::fromUTF8(files.path(chosen).c_str()));
        main->save(true, {});
        waitForSave();
        ASSERT_EQ(boxes.size(), 1u);
        // The only question: it names the folder, as the overwrite question does.
        EXPECT_TRUE(boxes[0].message.startsWith(juce::String(files.path("other.zem")) + " belongs to 4321"))
            << boxes[0].message;
        EXPECT_EQ(test::TempDir::contents(other), before);
    }
}

// Every question before a save replaces a file records the file it asks
// about when it asks, and the save replaces only that file: another user's
// program changing it while the question is up is kept, and Replace is
// refused with the changed-on-disk text. On Ctrl+S: "changed on disk" (the
// same file with other content, or another file in its place), "may not
// write", and both one after the other; on SAVE AS: "already exists" for a
// name chosen without ".zem".
TEST_F(SaveTest, AChangeMadeWhileASaveQuestionIsUpIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kKitOwner = 4321, kKitUser = 4322;
    constexpr gid_t kShare = 8765, kKitUsersOwn = 8766;
    enum class Before { nothing, appended, replaced };
    struct Case {
        const char* name;
        Before before;       // another program's change before the save
        bool notWritable;    // the library is kitowner's 0644, saved by kituser
        bool saveAs;         // SAVE AS onto "other", which is there as "other.zem"
        const char* asking;  // the question up when the change is made
        size_t questions;
    };
    const Case cases[] = {
        {"changed on disk", Before::appended, false, false, "changed on disk since it was opened", 1},
        {"replaced by another file", Before::replaced, false, false, "was replaced by another file", 1},
        {"may not write", Before::nothing, true, false, "belongs to 4321", 1},
        {"changed on disk, then may not write", Before::appended, true, false, "changed on disk since", 2},
        {"changed on disk and may not write, asked the second", Before::appended, true, false, "belongs to 4321", 2},
        {"already exists", Before::nothing, false, true, "already exists", 1},
    };
    ASSERT_EQ(::chown(files.root().c_str(), 0, kShare), 0);
    ASSERT_EQ(::chmod(files.root().c_str(), 02775), 0);
    const std::string theirs = "another user's bytes while the question was up";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kit = test::writeKit(files.path("kit.zem"));
        const std::string target = c.saveAs ? test::writeKit(files.path("other.zem"), 4, 2, "Other") : kit;
        ASSERT_EQ(::chown(target.c_str(), kKitOwner, kShare), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.notWritable ? 0644 : 0666), 0);
        std::optional<test::ScopedUser> kitUser;
        if (c.notWritable) {
            kitUser.emplace(kKitUser, std::vector<gid_t>{kKitUsersOwn, kShare});
            ASSERT_TRUE(kitUser->ok());
        }
        boxes.clear();
        open(kit);
        ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
        if (c.before != Before::nothing) {
            const auto change = c.before == Before::appended ? test::OtherChange::appended
                                                             : test::OtherChange::replacedByRename;
            ASSERT_TRUE(test::makeOtherChangeAs(kKitOwner, kShare, kit, change,
                                                {"", "kitowner's bytes", "kitowner's own file"}));
            if (c.before == Before::replaced) {
                ASSERT_EQ(::chmod(kit.c_str(), c.notWritable ? 0644 : 0666), 0);
            }
        }
        bool changed = false;
        whileUp = [&](const Box& box) {
            if (changed || !box.message.contains(c.asking)) return;
            changed = test::makeOtherChangeAs(kKitOwner, kShare, target, test::OtherChange::appended, {"", theirs, ""});
            EXPECT_TRUE(changed);
        };
        const fmt::Bytes before = test::TempDir::contents(target);
        boxAnswer = 1;
        answer = juce::File(juce::String::fromUTF8(files.path("other").c_str()));
        bool continued = false;
        main->save(c.saveAs, [&] { continued = true; });
        waitForSave();
        whileUp = {};
        boxAnswer = 0;
        kitUser.reset();
        EXPECT_TRUE(changed) << "the question was asked";
        ASSERT_EQ(boxes.size(), c.questions + 1);
        for (size_t i = 0; i < c.questions; ++i) EXPECT_EQ(boxes[i].title, "Replace zem") << boxes[i].message;
        EXPECT_EQ(boxes.back().title, "Cannot save zem");
        // Said as what it was, when it was, with the step that asks again
        // about the same file: on SAVE AS, SAVE AS.
        EXPECT_EQ(boxes.back().message,
                  juce::String::fromUTF8(changedOnDiskText(c.saveAs ? "other.zem" : "kit.zem", ChangeFound::changed,
                                                           ChangeFoundWhen::whileAsked, c.saveAs)
                                             .c_str()));
        fmt::Bytes kept = before;
        kept.insert(kept.end(), theirs.begin(), theirs.end());
        EXPECT_TRUE(test::TempDir::contents(target) == kept) << "their change is kept";
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kKitOwner);
        EXPECT_FALSE(continued);
        EXPECT_TRUE(main->overlay()->document().dirty());
        EXPECT_NE(status(), "Saved kit.zem");
        EXPECT_NE(status(), "Saved other.zem");
        std::filesystem::remove(kit);
        std::filesystem::remove(target);
    }
}

// Sessions of saves on every kind of file system: Ctrl+S again and again,
// SAVE AS to a new name then Ctrl+S, each saved without a question where
// nobody touched the file: where the server hides a file unlinked while
// open until its close (FUSE's default options), reports a new change time
// (in ns, ms or whole seconds, saves falling in other seconds) or inode
// number on every look, or gives each name of a file its own inode number
// (libfuse's default, a real sshfs). Nothing but the libraries is left in
// the folder. Another program's change to the content is still asked about.
TEST_F(SaveTest, AFileNobodyTouchedIsSavedWithoutAQuestionOnEveryFileSystem) {
    std::string unmade;
    for (const test::FolderKind kind : test::kEveryFolderKind) {
        SCOPED_TRACE(test::folderKindName(kind));
        test::FolderOfKind folder(files.root().string(), kind);
        if (!folder.ok()) {
            // A machine with FUSE and root mounts every kind; elsewhere the
            // kinds it cannot make are said as skipped.
            if (::geteuid() == 0 && ::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            unmade += std::string(unmade.empty() ? "" : "; ") + test::folderKindName(kind) + ": " + folder.why();
            continue;
        }
        const std::string kit = test::writeKit(folder.path("kit.zem"));
        ASSERT_FALSE(kit.empty());
        boxes.clear();
        open(kit);
        const auto saveOnce = [&](bool saveAs, const char* band) {
            ASSERT_TRUE(main->overlay()->document().renameBand(0, band));
            main->save(saveAs, {});
            waitForSave();
        };
        for (const char* band : {"One", "Two", "Three"}) {
            SCOPED_TRACE(band);
            saveOnce(false, band);
            EXPECT_TRUE(boxes.empty()) << boxes[0].message;
            EXPECT_EQ(status(), "Saved kit.zem");
            boxes.clear();
            // What the save recorded is what a look at the untouched file sees.
            // A server's "now" in whole seconds has become another second.
            test::pumpFor(30);
            if (kind == test::FolderKind::fuseCtimeNowS || kind == test::FolderKind::sshfs) waitForTheNextSecond();
            // A name of it the server removed meanwhile (one it hid at a
            // last close) moves only its link count.
            EXPECT_TRUE(platform::sameUnchanged(MainComponentTestAccess(*main).currentStamp(),
                                                platform::queryFileStamp(kit)));
        }
        answer = juce::File(juce::String::fromUTF8(folder.path("copy.zem").c_str()));
        if (kind == test::FolderKind::fuseCtimeNowS || kind == test::FolderKind::sshfs) waitForTheNextSecond();
        saveOnce(true, "Four");
        EXPECT_TRUE(boxes.empty()) << boxes[0].message;
        EXPECT_EQ(status(), "Saved copy.zem");
        boxes.clear();
        if (kind == test::FolderKind::fuseCtimeNowS || kind == test::FolderKind::sshfs) waitForTheNextSecond();
        saveOnce(false, "Five");
        EXPECT_TRUE(boxes.empty()) << boxes[0].message;
        EXPECT_EQ(status(), "Saved copy.zem");
        EXPECT_TRUE(fmt::openZem6File(folder.path("copy.zem"), fmt::ReadPolicy{}).ok());
        // The server may drop a name it hid a moment after its last close.
        std::vector<std::string> names = folder.names();
        pumpUntil([&] { return (names = folder.names()) == std::vector<std::string>{"copy.zem", "kit.zem"}; }, 20000);
        EXPECT_EQ(names, (std::vector<std::string>{"copy.zem", "kit.zem"}));
        // Another program's bytes: asked about, and Cancel keeps them.
        boxes.clear();
        boxAnswer = 0;
        std::ofstream(folder.path("copy.zem"), std::ios::binary | std::ios::app) << "another program's bytes";
        const auto theirs = test::TempDir::contents(folder.path("copy.zem"));
        saveOnce(false, "Six");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].message.startsWith("copy.zem changed on disk")) << boxes[0].message;
        EXPECT_EQ(test::TempDir::contents(folder.path("copy.zem")), theirs);
        main.reset();
        main = std::make_unique<MainComponent>();
    }
    if (!unmade.empty()) GTEST_SKIP() << unmade;
}

// What another program does to the library that touches no content (its
// access time, a second hard link, a user attribute) is nothing a
// replacement discards: the next Ctrl+S saves without a question, and the
// file keeps the attribute and mode.
TEST_F(SaveTest, AChangeThatTouchesNoContentIsNotAskedAbout) {
    const std::string kit = test::writeKit(files.path("kit.zem"));
    ASSERT_EQ(::chmod(kit.c_str(), 0644), 0);
    open(kit);
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"touch -a",
         [&] {
             const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
             ASSERT_EQ(::utimensat(AT_FDCWD, kit.c_str(), times, 0), 0);
         }},
        {"a second hard link", [&] { ASSERT_EQ(::link(kit.c_str(), files.path("second.zem").c_str()), 0); }},
        {"a user attribute", [&] { ASSERT_EQ(::setxattr(kit.c_str(), "user.note", "theirs", 6, 0), 0); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved first, so the change comes after the save's own record.
        ASSERT_TRUE(main->overlay()->document().renameBand(0, "Band " + std::to_string(++round)));
        main->save(false, {});
        waitForSave();
        ASSERT_TRUE(boxes.empty()) << boxes[0].message;
        waitForChangeTick(kit);
        c.change();
        ASSERT_TRUE(main->overlay()->document().renameBand(0, "Band " + std::to_string(++round)));
        main->save(false, {});
        waitForSave();
        EXPECT_TRUE(boxes.empty()) << boxes[0].message;
        boxes.clear();
        EXPECT_EQ(status(), "Saved kit.zem");
    }
    char note[16] = {};
    EXPECT_EQ(::getxattr(kit.c_str(), "user.note", note, sizeof note), 6);
    struct stat st {};
    ASSERT_EQ(::stat(kit.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Another user's program rewrites the library in place at its size and
// puts its old modification time back, or sets the mode it has: only the
// change time moved. The next Ctrl+S reads the file: the rewrite is asked
// about as the change it is, Cancel keeps their bytes, Replace saves; the
// chmod left the bytes as they were and is saved over unasked. On the disk
// and on FUSE servers that keep a change time of their own, and on one
// that passes on the close of the save's hidden temporary name only once
// that name is looked at, however late: a record taken while the name is
// there counts it, and its drop after the other program's change moves the
// change time too.
TEST_F(SaveTest, AChangeOfTheChangeTimeAloneIsAskedAboutExactlyWhenTheBytesDiffer) {
    constexpr uid_t kOther = 4321;
    constexpr gid_t kShare = 8765;
    struct Case {
        const char* name;
        test::OtherChange change;
        bool bytesChanged;
    };
    const Case cases[] = {
        {"a same-size rewrite, its old modification time put back", test::OtherChange::rewrittenTimeKept, true},
        {"a chmod to the mode it has", test::OtherChange::chmodOnly, false},
    };
    ASSERT_EQ(::chmod(files.root().c_str(), 0755), 0);
    std::string unmade;
    for (const test::FolderKind kind :
         {test::FolderKind::disk, test::FolderKind::fusePlain, test::FolderKind::fuseLibfuseInodes,
          test::FolderKind::fuseLateRelease}) {
        SCOPED_TRACE(test::folderKindName(kind));
        test::FolderOfKind folder(files.root().string(), kind);
        if (!folder.ok()) {
            if (::geteuid() == 0 && ::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            unmade += std::string(unmade.empty() ? "" : "; ") + test::folderKindName(kind) + ": " + folder.why();
            continue;
        }
        const std::string kit = test::writeKit(folder.path("kit.zem"));
        ASSERT_FALSE(kit.empty());
        ASSERT_EQ(::chown(kit.c_str(), kOther, kShare), 0);
        // The mode the other program's chmod gives.
        ASSERT_EQ(::chmod(kit.c_str(), 0640), 0);
        boxes.clear();
        open(kit);
        int round = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(main->overlay()->document().renameBand(0, "Band " + std::to_string(++round)));
            main->save(false, {});
            waitForSave();
            ASSERT_TRUE(boxes.empty()) << boxes[0].message;
            ASSERT_EQ(status(), "Saved kit.zem");
            const platform::FileStamp saved = platform::queryFileStamp(kit);
            ASSERT_TRUE(test::makeOtherChangeAs(kOther, kShare, kit, c.change, {"zem", "", ""}));
            const platform::FileStamp recorded = MainComponentTestAccess(*main).currentRecord();
            const platform::FileStamp changed = platform::queryFileStamp(kit);
            ASSERT_NE(changed, saved) << "the other program changed it";
            // A name the server still hides goes now, after their change.
            ASSERT_TRUE(folder.letHiddenGo());
            const platform::FileStamp hiddenGone = platform::queryFileStamp(kit);
            const auto theirs = test::TempDir::contents(kit);
            ASSERT_TRUE(main->overlay()->document().renameBand(0, "Band " + std::to_string(++round)));
            boxAnswer = 0;  // Cancel
            main->save(false, {});
            waitForSave();
            if (!c.bytesChanged) {
                EXPECT_TRUE(boxes.empty()) << boxes[0].message;
                EXPECT_EQ(status(), "Saved kit.zem");
                EXPECT_NE(test::TempDir::contents(kit), theirs);
                boxes.clear();
                continue;
            }
            const auto told = [](const platform::FileStamp& st) {
                return "links " + std::to_string(st.links) + ", change time " + std::to_string(st.changedSeconds) +
                       "." + std::to_string(st.changedNanoseconds) + ", size " + std::to_string(st.size) +
                       ", modified " + std::to_string(st.modifiedNs) + ", mode " + std::to_string(st.mode & 07777) +
                       (st.changeUnsteady ? ", change time unsteady" : "") + (st.inodeUnsteady ? ", inode unsteady" : "") +
                       (st.changeIsNow ? ", change time read as now" : "");
            };
            ASSERT_EQ(boxes.size(), 1u) << "status \"" << status() << "\"; their bytes "
                                        << (test::TempDir::contents(kit) == theirs ? "kept" : "replaced")
                                        << "; the program's record: " << told(recorded) << "; after our save: " << told(saved) << "; after theirs: " << told(changed)
                                        << "; hidden names gone: " << told(hiddenGone);
            EXPECT_EQ(boxes[0].title, "Replace zem");
            EXPECT_EQ(boxes[0].message,
                      "kit.zem changed on disk since it was opened. Replacing it discards those changes. Replace it?");
            EXPECT_TRUE(test::TempDir::contents(kit) == theirs) << "their bytes are kept";
            boxes.clear();
            boxAnswer = 1;  // Replace
            main->save(false, {});
            waitForSave();
            boxAnswer = 0;
            ASSERT_EQ(boxes.size(), 1u);
            boxes.clear();
            EXPECT_EQ(status(), "Saved kit.zem");
            EXPECT_TRUE(fmt::openZem6File(kit, fmt::ReadPolicy{}).ok());
        }
        main.reset();
        main = std::make_unique<MainComponent>();
    }
    if (!unmade.empty()) GTEST_SKIP() << unmade;
}

// A library the system marks immutable is refused at once, with the text
// that says so and SAVE AS as the way out: no question first (root is not
// asked either), nothing written; so is one marked append-only.
TEST_F(SaveTest, AFileTheSystemMarksUnchangeableIsRefusedBeforeAnyQuestion) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mark a file immutable";
    const std::string kit = test::writeKit(files.path("kit.zem"));
    const auto mark = [&](const char* how) {
        return std::system(("chattr " + std::string(how) + " '" + kit + "' 2>/dev/null").c_str()) == 0;
    };
    if (!mark("+i")) GTEST_SKIP() << "the file system here cannot mark a file immutable";
    ASSERT_TRUE(mark("-i"));
    // The owner's own 0644 library, in their own folder.
    ASSERT_EQ(::chown(files.root().c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(files.root().c_str(), 0755), 0);
    ASSERT_EQ(::chown(kit.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(kit.c_str(), 0644), 0);
    for (const char* how : {"+i", "+a"}) {
        SCOPED_TRACE(how);
        boxes.clear();
        open(kit);
        ASSERT_TRUE(mark(how));
        const auto before = test::TempDir::contents(kit);
        for (const bool asUser : {false, true}) {
            SCOPED_TRACE(asUser ? "its owner" : "root");
            boxes.clear();
            ASSERT_TRUE(main->overlay()->document().renameBand(0, asUser ? "Theirs" : "Root's"));
            {
                std::optional<test::ScopedUser> user;
                if (asUser) {
                    user.emplace(4321, std::vector<gid_t>{8765});
                    ASSERT_TRUE(user->ok());
                }
                main->save(false, {});
                waitForSave();
            }
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Cannot save zem");
            EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(markedFileSaveText("kit.zem").c_str()));
            EXPECT_EQ(test::TempDir::contents(kit), before);
        }
        ASSERT_TRUE(mark(how[1] == 'i' ? "-i" : "-a"));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(files.root())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"kit.zem"});
}

// Ctrl+S where the record of the open zem's file says no file was there
// (it was gone when last looked at) and a file is there now: a file nobody
// agreed to replace is asked about before it is replaced, and Cancel keeps
// it as it is.
TEST_F(SaveTest, CtrlSAsksAboutAFileThatAppearedWhereNoneWasRecorded) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    open(kit);
    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
    MainComponentTestAccess access(*main);
    access.setCurrentStamp(platform::FileStamp{});
    const auto before = test::TempDir::contents(kit);
    boxAnswer = 0;
    main->save(false, {});
    waitForSave();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Replace zem");
    EXPECT_TRUE(test::TempDir::contents(kit) == before) << "the file was replaced unasked";
    EXPECT_NE(status(), "Saved kit.zem");
}

// Another program's change made at the last moment before a save's rename.
struct LastMomentChange {
    static inline std::string target;
    static inline int calls = 0;
    static void append(const std::string&) {
        ++calls;
        std::ofstream(target, std::ios::binary | std::ios::app) << "another program's bytes";
    }
};

// A change by another program while the zem is being saved is kept: the
// save replaces nothing and says so in its box (never an empty one), and
// the next Ctrl+S asks about the file as it now is, with the question for
// a file changed on disk. SAVE AS to a name that was free, where a file
// appears meanwhile, keeps that file the same way.
TEST_F(SaveTest, AChangeOnDiskWhileSavingIsKeptAndTheNextSaveAsksAboutIt) {
    const auto kit = test::writeKit(files.path("kit.zem"));
    open(kit);
    ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
    LastMomentChange::target = kit;
    LastMomentChange::calls = 0;
    platform::setBeforeLastLookForTesting(&LastMomentChange::append);
    main->save(false, {});
    waitForSave();
    platform::setBeforeLastLookForTesting(nullptr);
    EXPECT_EQ(LastMomentChange::calls, 1);
    const auto theirs = test::TempDir::contents(kit);
    const std::string tail = "another program's bytes";
    ASSERT_GE(theirs.size(), tail.size());
    EXPECT_EQ(std::string(theirs.end() - static_cast<long>(tail.size()), theirs.end()), tail) << "their change is kept";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Cannot save zem");
    EXPECT_FALSE(boxes[0].message.isEmpty());
    EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(changedWhileSavingText("kit.zem").c_str()));
    EXPECT_TRUE(main->overlay()->document().dirty());
    // The next Ctrl+S asks about the file as it is now; Cancel keeps it.
    boxes.clear();
    boxAnswer = 0;
    main->save(false, {});
    waitForSave();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Replace zem");
    EXPECT_TRUE(boxes[0].message.startsWith("kit.zem changed on disk")) << boxes[0].message;
    EXPECT_EQ(test::TempDir::contents(kit), theirs);
    // Replace: the file as it is now is what the user agreed about.
    boxes.clear();
    boxAnswer = 1;
    main->save(false, {});
    waitForSave();
    boxAnswer = 0;
    ASSERT_EQ(boxes.size(), 1u) << "only the question";
    EXPECT_EQ(status(), "Saved kit.zem");
    EXPECT_NE(test::TempDir::contents(kit), theirs);

    // SAVE AS to a free name that another program takes meanwhile.
    boxes.clear();
    const std::string other = files.path("other.zem");
    answer = juce::File(juce::String::fromUTF8(other.c_str()));
    LastMomentChange::target = other;
    LastMomentChange::calls = 0;
    platform::setBeforeNamingForTesting(&LastMomentChange::append);
    main->save(true, {});
    waitForSave();
    platform::setBeforeNamingForTesting(nullptr);
    EXPECT_EQ(LastMomentChange::calls, 1);
    EXPECT_EQ(test::TempDir::contents(other), fmt::Bytes(tail.begin(), tail.end()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(changedOnDiskText("other.zem", ChangeFound::made,
                                                                         ChangeFoundWhen::whileSaving, true)
                                                           .c_str()));
}

// In a folder with the sticky bit, another user's library that only its
// owner may replace is refused at once on Ctrl+S, with the folder's rule
// and SAVE AS as the way out: before any question (a reader is not asked
// "Replace it anyway?" first) and before anything is written. The sticky
// bit alone, the user's own file, or the user's own folder refuse nothing.
TEST_F(SaveTest, InAStickyFolderAnotherUsersLibraryIsRefusedBeforeAnyQuestion) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kKitOwner = 4321, kKitUser = 4322;
    constexpr gid_t kShare = 8765, kKitUsersOwn = 8766;
    struct Case {
        const char* name;
        unsigned folderMode;
        uid_t folderOwner;
        uid_t fileOwner;
        unsigned mode;
        const char* box;  // the one box's title; null: saved with none
    };
    const Case cases[] = {
        {"a reader in a sticky folder", 03777, 0, kKitOwner, 0644, "Cannot save zem"},
        {"a writer in a sticky folder", 03777, 0, kKitOwner, 0664, "Cannot save zem"},
        {"a reader in a folder without the sticky bit", 02777, 0, kKitOwner, 0644, "Replace zem"},
        {"a writer in a folder without the sticky bit", 02777, 0, kKitOwner, 0664, nullptr},
        {"their own file in a sticky folder", 03777, 0, kKitUser, 0644, nullptr},
        {"another's file in their own sticky folder", 03777, kKitUser, kKitOwner, 0664, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(files.root().c_str(), c.folderOwner, kShare), 0);
        ASSERT_EQ(::chmod(files.root().c_str(), c.folderMode), 0);
        const std::string kit = test::writeKit(files.path("kit.zem"));
        ASSERT_EQ(::chown(kit.c_str(), c.fileOwner, kShare), 0);
        ASSERT_EQ(::chmod(kit.c_str(), c.mode), 0);
        const auto before = test::TempDir::contents(kit);
        bool busyAtOnce = false;
        {
            const test::ScopedUser kitUser(kKitUser, {kKitUsersOwn, kShare});
            ASSERT_TRUE(kitUser.ok());
            boxes.clear();
            open(kit);
            ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
            boxAnswer = 0;
            main->save(false, {});
            busyAtOnce = main->isBusy();
            waitForSave();
        }
        if (c.box == nullptr) {
            EXPECT_TRUE(boxes.empty()) << boxes[0].message;
            EXPECT_NE(test::TempDir::contents(kit), before);
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, c.box);
            if (std::string(c.box) == "Cannot save zem") {
                EXPECT_EQ(boxes[0].message, juce::String::fromUTF8(saveErrorText(kSaveOwnerOnlyFolder).c_str()));
                EXPECT_FALSE(busyAtOnce) << "no save was started";
            }
            EXPECT_EQ(test::TempDir::contents(kit), before);
        }
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(files.root()))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"kit.zem"});
        ASSERT_EQ(::unlink(kit.c_str()), 0);
    }
}

// A file system that decides itself who may write (a network or FUSE mount)
// and refuses what the file's bits allow: Ctrl+S asks before replacing, as
// the system answers, and says only that refusal, nothing of who keeps
// what, which the bits do not tell there. Cancel, the default, keeps the
// library as it was.
TEST_F(SaveTest, AFileSystemThatRefusesWhatTheBitsAllowIsAskedAboutAsItAnswers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chown(files.root().c_str(), 0, 8765), 0);
    ASSERT_EQ(::chmod(files.root().c_str(), 02777), 0);
    const std::string kit = test::writeKit(files.path("kit.zem"));
    ASSERT_EQ(::chown(kit.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(kit.c_str(), 0666), 0);
    const auto before = test::TempDir::contents(kit);
    struct Refused {
        Refused() {
            platform::setWriteAccessCallForTesting([](const char*) {
                errno = EACCES;
                return -1;
            });
        }
        ~Refused() { platform::setWriteAccessCallForTesting(nullptr); }
    };
    {
        const test::ScopedUser kitUser(4322, {8766, 8765});
        ASSERT_TRUE(kitUser.ok());
        open(kit);
        ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
        boxes.clear();
        boxAnswer = 0;
        const Refused refused;
        main->save(false, {});
        waitForSave();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message,
                  juce::String(kit) +
                      " belongs to 4321, and the file system there does not let you change it. Who may use the file "
                      "that replaces it is decided by the file system there too, so ZEM Rivir cannot tell what anyone "
                      "else keeps of the access they have now. Replace it anyway?");
        EXPECT_EQ(boxes[0].buttons, juce::StringArray({"Replace", "Cancel"}));
        EXPECT_TRUE(main->overlay()->document().dirty());
    }
    EXPECT_EQ(test::TempDir::contents(kit), before);
    // Replace: the status says whose the file is now, as the system shows
    // it, and nothing of who keeps what, which the bits do not tell there.
    {
        const test::ScopedUser kitUser(4322, {8766, 8765});
        ASSERT_TRUE(kitUser.ok());
        boxes.clear();
        boxAnswer = 1;
        const Refused refused;
        main->save(false, {});
        waitForSave();
        boxAnswer = 0;
        ASSERT_EQ(boxes.size(), 1u) << "only the question";
        EXPECT_EQ(status(), "Saved kit.zem. It now belongs to 4322: only an administrator can give a file to another "
                            "user. Who may use it is decided by the file system there, so ZEM Rivir cannot tell what "
                            "anyone else keeps of the access they had.");
        EXPECT_FALSE(main->overlay()->document().dirty());
    }
    EXPECT_FALSE(test::TempDir::contents(kit) == before);
}

// A real file system whose server decides who may write, by the bits
// against the user and the one group a request carries, blind to the
// user's other groups: Ctrl+S asks, and replaces at the last moment, as
// that server answers, not as the bits and the user's groups would. A
// library the server lets them write is saved without a question; one it
// refuses them is asked about, Cancel keeps it, and Replace saves it.
TEST_F(SaveTest, AFileSystemThatJudgesAccessItselfIsAskedAndReplacedAsItAnswers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as another user";
    ASSERT_EQ(::chmod(files.root().c_str(), 0755), 0);
    test::FolderOfKind folder(files.root().string(), test::FolderKind::fuseJudgesAccess);
    if (!folder.ok()) {
        if (::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
        GTEST_SKIP() << folder.why();
    }
    struct Case {
        const char* name;
        unsigned mode;
        bool asked;
    };
    // The saver's own group is 8766; the library's group 8765 is theirs only
    // as another group.
    const Case cases[] = {
        {"writable to others, not to its group: the server lets them write", 0646, false},
        {"writable to its group, not to others: the server refuses them", 0664, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kit = test::writeKit(folder.path("kit.zem"));
        ASSERT_FALSE(kit.empty());
        ASSERT_EQ(::chown(kit.c_str(), 4321, 8765), 0);
        ASSERT_EQ(::chmod(kit.c_str(), c.mode), 0);
        const auto before = test::TempDir::contents(kit);
        main = std::make_unique<MainComponent>();
        {
            const test::ScopedUser saver(4322, {8766, 8765});
            ASSERT_TRUE(saver.ok());
            boxes.clear();
            open(kit);
            ASSERT_TRUE(main->overlay()->document().renameBand(0, "Softer"));
            boxAnswer = 0;
            main->save(false, {});
            waitForSave();
            if (c.asked) {
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_TRUE(boxes[0].message.startsWith(juce::String(kit) +
                                                        " belongs to 4321, and the file system there does not let "
                                                        "you change it."))
                    << boxes[0].message;
                EXPECT_EQ(boxes[0].buttons, juce::StringArray({"Replace", "Cancel"}));
                EXPECT_TRUE(main->overlay()->document().dirty());
                EXPECT_EQ(test::TempDir::contents(kit), before);
                boxes.clear();
                boxAnswer = 1;
                main->save(false, {});
                waitForSave();
                boxAnswer = 0;
                EXPECT_EQ(boxes.size(), 1u) << "only the question";
            } else {
                EXPECT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
            }
            EXPECT_TRUE(status().startsWith("Saved kit.zem")) << status();
            EXPECT_FALSE(main->overlay()->document().dirty());
        }
        EXPECT_FALSE(test::TempDir::contents(kit) == before);
        EXPECT_TRUE(fmt::openZem6File(kit, fmt::ReadPolicy{}).ok());
        main.reset();
        std::vector<std::string> names = folder.names();
        pumpUntil([&] { return (names = folder.names()) == std::vector<std::string>{"kit.zem"}; }, 20000);
        EXPECT_EQ(names, std::vector<std::string>{"kit.zem"});
        ASSERT_EQ(::unlink(kit.c_str()), 0);
    }
}

}  // namespace
}  // namespace vt6::maker
