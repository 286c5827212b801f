/*
 * Tests the editor view model's own save: saving over an opened file, writing a new file, the
 * refusals, undo copies, converted legacy files, pruning of empty groups and the saved message.
 * Each test builds a document with the fixtures (OpenedFile, TempDir, addHit) and calls save,
 * saveNow, saveAs or writeNew. It then checks the outcome's path, reopens the written file through
 * expectLoads, and inspects view model state such as fileSource, undoSourcePath, destinationPath
 * and addedPayloads. TempFolderScope points TMPDIR at the test folder before the save, so
 * undoCopies can count any named copy left there. The testing switches for folder creation,
 * unnamed files and reopening are turned on around one call only and off again, so later cases run
 * normally.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/legacy/legacy_builder.hpp"
#include "audio/legacy/legacy_import.hpp"
#include "editor/logic/audio_fixture.hpp"
#include "editor/logic/save_writers.hpp"
#include "format/reader.hpp"
#include "platform/make_directory.hpp"
#include "platform/deferred_close.hpp"
#include "platform/unnamed_file.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

using fmt::ErrorCode;
using test::OpenedFile;
using vt6::test::SampleRecipe;

// Reads the whole file as raw bytes, so a file can be compared byte for byte before and after a
// save.
fmt::Bytes bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return fmt::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Adds one mono sample built from a generated hit at 48000 Hz and returns its uid; callers treat 0
// as a failed add.
uint64_t addHit(ZemEditViewModel& vm, const char* name = "new") {
    return vm.addSampleFromPcm(name, test::hitSignal(1, 200, 0.5f), 1, 48000, 0.1, 0, 0, -1, HitLevel::unmeasured(),
                               false);
}

// Undo copies go into the test's own folder.
struct TempFolderScope {
    // setenv with overwrite 1 replaces any TMPDIR already set; the destructor clears it when the
    // scope ends.
    explicit TempFolderScope(const std::string& dir) { setenv("TMPDIR", dir.c_str(), 1); }
    ~TempFolderScope() { unsetenv("TMPDIR"); }
};

// Undo copies with a name in the temporary folder (which is the test's):
// only where unnamed files are refused does one have a name.
std::vector<std::string> undoCopies(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("zem", 0) == 0) out.push_back(e.path().string());
    return out;
}

// Every written file opens and its samples read.
void expectLoads(const std::string& path, size_t samples, const std::string& what) {
    ZemEditViewModel reader;
    // A failed open reports the reader's status text with the case name, so the failing case is
    // named.
    ASSERT_TRUE(reader.openFile(path, fmt::ReadPolicy{})) << what << ": " << reader.status.text;
    EXPECT_EQ(reader.document.liveSampleCount, samples) << what;
    // Every row of the reopened file must decode its audio, not just be counted.
    for (const auto& row : reader.fileSource->model().samples)
        EXPECT_TRUE(reader.sampleAudio(row.uid).ok()) << what << ": uid " << row.uid;
}

// One branch of a save over an opened file with two samples; expectRetained means the save kept an
// undo copy and set undoSourcePath.
struct BranchCase {
    const char* what;
    std::function<void(OpenedFile&)> edit;
    std::string name;
    bool expectRetained;
    bool expectReopened;  // fileSource now over the written file
    size_t expectSamples;
};

TEST(OwnSave, BranchesOverAnOpenedFile) {
    // Sample counts follow the edits: 2 opened, +1 added gives 3, −1 removed gives 1; the named
    // case writes Mine.zem in the source's folder.
    const std::vector<BranchCase> cases = {
        {"no change, no name: source replaced, not reopened", [](OpenedFile&) {}, "", false, false, 2},
        {"sample added: reopened", [](OpenedFile& f) { ASSERT_NE(addHit(*f.vm), 0u); }, "", false, true, 3},
        {"sample removed: retained copy", [](OpenedFile& f) { ASSERT_TRUE(test::removeSample(f.vm->document, f.uid(1))); },
         "", true, false, 1},
        {"named save beside the source", [](OpenedFile&) {}, "Mine", false, false, 2},
    };
    for (const auto& c : cases) {
        // A fresh file per case, so no case sees another's undo copy or rebinding.
        OpenedFile f({SampleRecipe{.seed = 1}, SampleRecipe{.seed = 2}});
        TempFolderScope tmp(f.dir.path(""));
        c.edit(f);
        // The raw pointer is kept to prove, in the unchanged case, that the very same source
        // object is still in use.
        const FileDataSource* before = f.vm->fileSource.get();
        // The folder argument is not where the file lands: an opened file is saved at its own path
        // or beside it, as expectedPath shows.
        const auto outcome = f.vm->save("/unused", c.name);
        ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.message();
        // Empty name keeps the source path; a name such as "Mine" gives the source folder plus
        // "Mine.zem".
        const std::string expectedPath = c.name.empty() ? f.path : f.dir.path(c.name + ".zem");
        EXPECT_EQ(outcome->path, expectedPath) << c.what;
        expectLoads(outcome->path, c.expectSamples, c.what);
        EXPECT_EQ(!f.vm->undoSourcePath.empty(), c.expectRetained) << c.what;
        EXPECT_FALSE(f.vm->document.dirty()) << c.what;
        if (c.expectRetained) {
            EXPECT_EQ(f.vm->fileSource->path(), f.vm->undoSourcePath) << c.what;
            // The copy has no name: nothing else can reach or remove it.
            EXPECT_EQ(f.vm->undoSourcePath.rfind("/proc/self/fd/", 0), 0u) << f.vm->undoSourcePath;
            // The copy is unnamed, so the test folder holds no "zem" entry.
            EXPECT_TRUE(undoCopies(f.dir.path("")).empty()) << c.what;
            EXPECT_EQ(f.vm->destinationPath, outcome->path) << c.what;
            EXPECT_EQ(f.vm->destinationKind, 3) << c.what;
            // Undo reaches past the save: the removed sample reads from the copy.
            ASSERT_TRUE(test::undo(f.vm->document)) << c.what;
            EXPECT_TRUE(f.vm->sampleAudio(f.uid(1)).ok()) << c.what;
            // Saving after the undo writes both samples back, which the reload of f.path checks.
            const auto again = f.vm->save("/unused", "");
            ASSERT_TRUE(again.ok()) << c.what << ": " << again.message();
            expectLoads(f.path, 2, c.what);
        } else if (c.expectReopened) {
            EXPECT_EQ(f.vm->fileSource->path(), outcome->path) << c.what;
            // Once the source is the written file, audio added in memory is stored there, so
            // addedPayloads is emptied.
            EXPECT_TRUE(f.vm->addedPayloads.empty()) << c.what;
        } else {
            EXPECT_EQ(f.vm->fileSource.get(), before) << c.what;
        }
        // The document still reaches every sample's audio.
        for (const auto& s : f.vm->document.samples)
            if (f.vm->document.sampleByUid(s.uid) != nullptr) {
                EXPECT_TRUE(f.vm->sampleAudio(s.uid).ok()) << c.what << ": uid " << s.uid;
            }
        // The undo copy goes with the document.
        f.vm->closeSource();
        EXPECT_TRUE(undoCopies(f.dir.path("")).empty()) << c.what;
    }
}

// One refused call; text is matched as a prefix of the error message.
struct RefusalCase {
    const char* what;
    std::function<void(ZemEditViewModel&, const std::string& dir)> setUp;
    std::function<fmt::Result<SaveOutcome>(ZemEditViewModel&, const std::string& dir)> call;
    ErrorCode code;
    std::string text;  // "@" stands for the test folder
};

TEST(OwnSave, RefusalsWriteNothing) {
    // Set-up that leaves the view model with nothing open.
    const auto none = [](ZemEditViewModel&, const std::string&) {};
    // A new document with one live sample, so the refusal comes from the destination and not from
    // an empty document.
    const auto newWithSample = [](ZemEditViewModel& vm, const std::string&) {
        vm.newDocument();
        ASSERT_NE(addHit(vm), 0u);
    };
    // With the next test's "sub" folder, these cases show that writeNew creates one missing folder
    // level but refuses two.
    const std::vector<RefusalCase> cases = {
        {"nothing open", none, [](ZemEditViewModel& vm, const std::string& d) { return vm.saveNow(d, ""); },
         ErrorCode::ModelInvalid, "nothing to save"},
        {"no live sample",
         [](ZemEditViewModel& vm, const std::string&) { vm.newDocument(); },
         [](ZemEditViewModel& vm, const std::string& d) { return vm.save(d, "Kit"); }, ErrorCode::ModelInvalid,
         "Import samples before saving the zem."},
        {"save as without folder", newWithSample,
         [](ZemEditViewModel& vm, const std::string&) { return vm.saveAs("Kit.zem"); }, ErrorCode::ModelInvalid,
         "no destination"},
        {"save as to a folder", newWithSample,
         [](ZemEditViewModel& vm, const std::string& d) { return vm.saveAs(d + "/"); }, ErrorCode::ModelInvalid,
         "no destination"},
        {"two missing folder levels", newWithSample,
         [](ZemEditViewModel& vm, const std::string& d) { return vm.writeNew(d + "/new/deeper", ""); },
         ErrorCode::WriteIo, "cannot create '@/new/deeper'"},
        {"empty folder", newWithSample,
         [](ZemEditViewModel& vm, const std::string&) { return vm.writeNew("", ""); }, ErrorCode::WriteIo,
         "cannot create ''"},
        {"folder creation refused", newWithSample,
         [](ZemEditViewModel& vm, const std::string& d) {
             // Folder creation is made to fail for this one call and switched back before
             // returning, even though the result is checked later.
             platform::setMakeDirectoryFailsForTesting(true);
             auto r = vm.writeNew(d + "/new", "");
             platform::setMakeDirectoryFailsForTesting(false);
             return r;
         },
         ErrorCode::WriteIo, "cannot create '@/new'"},
        {"added sample without audio",
         [](ZemEditViewModel& vm, const std::string&) {
             vm.newDocument();
             ASSERT_NE(addHit(vm), 0u);
             // Clearing both payload maps leaves the added sample with no audio anywhere, so
             // writeNew refuses with a message that starts "sample uid ".
             vm.addedPayloads.clear();
             vm.audioVersions.clear();
         },
         [](ZemEditViewModel& vm, const std::string& d) { return vm.writeNew(d, ""); }, ErrorCode::ModelInvalid,
         "sample uid "},
    };
    for (const auto& c : cases) {
        vt6::test::TempDir dir;
        // Drops the last character of dir.path(""), so that d + "/new" joins with a single
        // separator and "@" expands to the bare folder.
        const std::string d = dir.path("").substr(0, dir.path("").size() - 1);
        ZemEditViewModel vm;
        c.setUp(vm, d);
        const auto outcome = c.call(vm, d);
        ASSERT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.code(), c.code) << c.what;
        std::string text = c.text;
        // Only the first "@" is replaced; each expected text holds at most one.
        if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, d);
        // A prefix match, because messages such as "sample uid " go on with case-specific text.
        EXPECT_EQ(outcome.message().rfind(text, 0), 0u) << c.what << ": " << outcome.message();
        // A refusal must leave the folder empty, including any folder it tried to create.
        EXPECT_TRUE(std::filesystem::is_empty(d)) << c.what;
    }
}

// The file name is chosen as the given name first, then the document name, then "Untitled"; "sub"
// is one missing folder level that writeNew creates.
TEST(OwnSave, NewDocumentNamesAndBinding) {
    struct Case {
        const char* what;
        std::string documentName;
        std::string name;
        std::string expectedFile;
    };
    const std::vector<Case> cases = {
        {"no names: Untitled", "", "", "Untitled.zem"},
        {"document name", "Brush", "", "Brush.zem"},
        {"given name wins", "Brush", "Mine", "Mine.zem"},
    };
    for (const auto& c : cases) {
        vt6::test::TempDir dir;
        ZemEditViewModel vm;
        vm.newDocument();
        vm.document.name = c.documentName;
        ASSERT_NE(addHit(vm), 0u);
        const auto outcome = vm.writeNew(dir.path("sub"), c.name);
        ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.message();
        EXPECT_EQ(outcome->path, dir.path("sub/" + c.expectedFile)) << c.what;
        EXPECT_TRUE(outcome->writtenAsNew) << c.what;
        expectLoads(outcome->path, 1, c.what);
        // Bound or left pending, the document still reaches its audio.
        if (vm.writtenAsNewPending) {
            EXPECT_EQ(vm.destinationPath, outcome->path) << c.what;
            EXPECT_FALSE(vm.addedPayloads.empty()) << c.what;
        } else {
            ASSERT_NE(vm.fileSource, nullptr) << c.what;
            EXPECT_EQ(vm.fileSource->path(), outcome->path) << c.what;
        }
        for (const auto& s : vm.document.samples) EXPECT_TRUE(vm.sampleAudio(s.uid).ok()) << c.what;
    }
}

// A file written as new whose destination names no folder is saved again in
// the folder that name is in, the current one: never "in the folder ''".
TEST(OwnSave, APendingNewFileNamedWithoutAFolderSavesWhereTheNameIs) {
    vt6::test::TempDir dir;
    // The working directory is changed so the bare name "Kit.zem" resolves inside the test folder.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path(""));
    ZemEditViewModel vm;
    vm.newDocument();
    ASSERT_NE(addHit(vm), 0u);
    vm.writtenAsNewPending = true;
    vm.destinationPath = "Kit.zem";
    // "/elsewhere" must be ignored: the pending destination decides where the file goes.
    const auto outcome = vm.saveNow("/elsewhere", "");
    // The directory is restored before any ASSERT, because a failing ASSERT returns at once and
    // would leave the process in the test folder.
    std::filesystem::current_path(before);
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    expectLoads(dir.path("Kit.zem"), 1, "pending new file");
}

TEST(OwnSave, UndoCopyFailureLeavesViewModelAsItWas) {
    OpenedFile f({SampleRecipe{.seed = 1}, SampleRecipe{.seed = 2}});
    // A temporary folder that is not there takes no file.
    TempFolderScope tmp(f.dir.path("no-such-folder"));
    ASSERT_TRUE(test::removeSample(f.vm->document, f.uid(0)));
    const fmt::Bytes before = bytesOf(f.path);
    const auto outcome = f.vm->save("/unused", "");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.code(), ErrorCode::WriteIo);
    EXPECT_EQ(outcome.message(), "Cannot create the editor's undo file");
    // After the failure the source, undo path, destination and file bytes are all as they were
    // before the save.
    EXPECT_EQ(f.vm->fileSource->path(), f.path);
    EXPECT_TRUE(f.vm->undoSourcePath.empty());
    EXPECT_TRUE(f.vm->destinationPath.empty());
    EXPECT_EQ(bytesOf(f.path), before);
    EXPECT_TRUE(undoCopies(f.dir.path("")).empty());
}

// Where the temporary folder refuses unnamed files, the undo copy is a named
// file there while the document reads it, and goes with the document.
TEST(OwnSave, UndoCopyWhereUnnamedFilesAreRefusedGoesWithTheDocument) {
    OpenedFile f({SampleRecipe{.seed = 1}, SampleRecipe{.seed = 2}});
    TempFolderScope tmp(f.dir.path(""));
    ASSERT_TRUE(test::removeSample(f.vm->document, f.uid(1)));
    // Unnamed files are refused just for this save, so the copy is created with a "zem" name in
    // the test folder.
    platform::setUnnamedFilesRefusedForTesting(true);
    const auto outcome = f.vm->save("/unused", "");
    platform::setUnnamedFilesRefusedForTesting(false);
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    // Exactly one named copy exists while the document can still undo into it.
    ASSERT_EQ(undoCopies(f.dir.path("")).size(), 1u);
    ASSERT_TRUE(test::undo(f.vm->document));
    EXPECT_TRUE(f.vm->sampleAudio(f.uid(1)).ok());
    f.vm->closeSource();
    // Closing is deferred; draining the closer is needed before the named copy is gone.
    platform::deferredCloser().drain();
    EXPECT_TRUE(undoCopies(f.dir.path("")).empty());
    expectLoads(f.path, 1, "saved");
}

// A save that rebinds lets go only of the audio it wrote: an added sample
// undone before the save keeps its audio for redo.
TEST(OwnSave, UndoneAddedSampleKeepsItsAudio) {
    OpenedFile f({SampleRecipe{.seed = 1}});
    const uint64_t kept = addHit(*f.vm, "kept");
    // The document ends with the opened sample plus "kept"; undoing the last add takes "undone"
    // out, so the save writes 2 samples.
    const uint64_t undone = addHit(*f.vm, "undone");
    ASSERT_NE(kept, 0u);
    ASSERT_NE(undone, 0u);
    ASSERT_TRUE(test::undo(f.vm->document));
    const auto outcome = f.vm->save("/unused", "");
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    expectLoads(f.path, 2, "saved");
    // Redo brings "undone" back, and its audio must still be in memory; the second save then
    // writes 3.
    ASSERT_TRUE(test::redo(f.vm->document));
    EXPECT_TRUE(f.vm->sampleAudio(undone).ok());
    EXPECT_TRUE(f.vm->sampleAudio(kept).ok());
    const auto again = f.vm->save("/unused", "");
    ASSERT_TRUE(again.ok()) << again.message();
    expectLoads(f.path, 3, "saved after redo");
}

TEST(OwnSave, SavedMessage) {
    const std::string tail = "A room sample plays with the direct sample whose name is the same apart from the mic "
                             "label, for example Snare 3 Direct and Snare 3 Room A.";
    // One name uses the singular wording.
    EXPECT_EQ(savedMessage({"K1"}), "The zem was saved. This room sample doesn't play yet because no direct sample "
                                    "has a matching name: K1. " + tail);
    EXPECT_EQ(savedMessage({"a", "b"}), "The zem was saved. These room samples don't play yet because no direct "
                                        "sample has a matching name: a, b. " + tail);
    // At most six names are listed: eight names give "1, …, 6 and 2 more".
    EXPECT_EQ(savedMessage({"1", "2", "3", "4", "5", "6", "7", "8"}),
              "The zem was saved. These room samples don't play yet because no direct sample has a matching name: "
              "1, 2, 3, 4, 5, 6 and 2 more. " + tail);
}

} // namespace
} // namespace vt6::ui::zemedit::logic

namespace vt6::ui::zemedit::logic {
namespace {

// Pruning never leaves a document without a band, a layer or an articulation.
TEST(PruneEmptyGroups, KeepsTheLastOfEach) {
    // Each case has a second layer and either no live sample or one; pruning still leaves one
    // band, one layer and one articulation.
    struct Case {
        const char* what;
        bool keepOneSample;
    };
    const std::vector<Case> cases = {{"no live sample", false}, {"one live sample", true}};
    for (const auto& c : cases) {
        ZemEditViewModel vm;
        vm.newDocument();
        ASSERT_TRUE(vm.document.addLayer("Second")) << c.what;
        const uint64_t uid = addHit(vm);
        ASSERT_NE(uid, 0u) << c.what;
        if (!c.keepOneSample) {
            ASSERT_TRUE(test::removeSample(vm.document, uid)) << c.what;
        }
        vm.document.pruneEmptyGroups();
        EXPECT_EQ(vm.document.bands.size(), 1u) << c.what;
        EXPECT_EQ(vm.document.layers.size(), 1u) << c.what;
        EXPECT_EQ(vm.document.articulations.size(), 1u) << c.what;
        EXPECT_FALSE(vm.document.findEmptyGroups()) << c.what;
    }
}

} // namespace
} // namespace vt6::ui::zemedit::logic

namespace vt6::ui::zemedit::logic {
namespace {

// A converted legacy file is never replaced by the current-format file its
// save writes, with or without the undo copy.
TEST(OwnSaveConverted, LegacyFileStaysAndSaveAsWaitsForTheFirstSave) {
    struct Case {
        const char* what;
        bool removeOne;
    };
    const std::vector<Case> cases = {{"plain save", false}, {"after removing a sample", true}};
    for (const auto& c : cases) {
        vt6::test::TempDir dir;
        TempFolderScope tmp(dir.path(""));
        // A legacy file is built and written as Kit.zem so it can be imported and opened as a
        // converted document.
        const fmt::Bytes legacyBytes = zem::testing::buildLegacyFile(zem::testing::sampleLegacyFile(6));
        const std::string legacy = dir.write("Kit.zem", legacyBytes);
        // An old file, as users have them: any copy of it differs in time.
        std::filesystem::last_write_time(legacy, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        auto imported = zem::importLegacyFile(legacy, zem::LegacyImportOptions{});
        ASSERT_TRUE(imported.ok()) << imported.message();
        ZemEditViewModel vm;
        ASSERT_TRUE(vm.openLegacy(std::make_shared<const fmt::Zem6Model>(imported->model), std::string(legacy)));
        const uint64_t live = vm.document.liveSampleCount;
        // More than one live sample is needed so that removing one still leaves something to save.
        ASSERT_GT(live, 1u);
        if (c.removeOne) {
            ASSERT_TRUE(test::removeSample(vm.document, vm.document.samples.front().uid)) << c.what;
        }
        // Save as is refused before the converted document's first SAVE.
        const auto early = vm.saveAs(dir.path("Other.zem"));
        ASSERT_FALSE(early.ok()) << c.what;
        EXPECT_EQ(early.message(), "a converted zem saves through SAVE") << c.what;

        const auto outcome = vm.save("/unused", "");
        ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.message();
        // The save does not overwrite the legacy file: it writes "Kit 2.zem" beside it.
        EXPECT_EQ(outcome->path, dir.path("Kit 2.zem")) << c.what;
        EXPECT_EQ(bytesOf(legacy), legacyBytes) << c.what;
        expectLoads(outcome->path, c.removeOne ? live - 1 : live, c.what);
        // The document keeps reading its stored audio after the save,
        // whichever source it now reads from.
        for (const EditSample& record : vm.document.samples) {
            if (vm.document.sampleByUid(record.uid) == nullptr) continue;
            const auto audio = vm.sampleAudio(record.uid);
            EXPECT_TRUE(audio.ok()) << c.what << ": uid " << record.uid << ": " << audio.message();
        }
        // Bound to the written file, save as works; kept on the undo copy
        // (removed samples or empty groups), it still waits for SAVE.
        const auto later = vm.saveAs(dir.path("Mine.zem"));
        // Which branch runs depends on whether the save kept an undo copy; both are checked
        // against what the view model reports.
        if (vm.undoSourcePath.empty()) {
            ASSERT_NE(vm.fileSource, nullptr) << c.what;
            ASSERT_TRUE(later.ok()) << c.what << ": " << later.message();
            expectLoads(dir.path("Mine.zem"), live, c.what);
        } else {
            EXPECT_EQ(vm.destinationPath, outcome->path) << c.what;
            EXPECT_EQ(later.message(), "a converted zem saves through SAVE") << c.what;
            const auto again = vm.save("/unused", "");
            ASSERT_TRUE(again.ok()) << c.what << ": " << again.message();
            EXPECT_EQ(again->path, outcome->path) << c.what;
        }
        EXPECT_EQ(bytesOf(legacy), legacyBytes) << c.what;
    }
}

} // namespace
} // namespace vt6::ui::zemedit::logic

namespace vt6::ui::zemedit::logic {
namespace {

// A save whose written file does not reopen still succeeds; its audio stays
// unsaved in memory so the next save writes it again, and every sample reads.
TEST(OwnSave, FailedReopenKeepsAudioUnsaved) {
    OpenedFile f({SampleRecipe{.seed = 1}, SampleRecipe{.seed = 2}});
    const std::vector<float> edited = test::hitSignal(1, 300, 0.4f);
    // Sample 0 gets new audio of 300 frames at 44100 Hz, kept in memory until a save stores it.
    ASSERT_TRUE(f.vm->replaceSampleAudio(f.uid(0), edited, 1, 44100, 0, 0));
    const uint64_t added = addHit(*f.vm);
    // Reopening the written file fails for this one save only.
    setReopenFailsForTesting(true);
    const auto outcome = f.vm->save("/unused", "");
    setReopenFailsForTesting(false);
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    // The write succeeded, but without the reopen the audio is still pending in memory.
    EXPECT_TRUE(f.vm->document.hasPendingAudio());
    for (uint64_t uid : {f.uid(0), f.uid(1), added}) {
        const auto audio = f.vm->sampleAudio(uid);
        EXPECT_TRUE(audio.ok()) << uid << ": " << audio.message();
    }
    const auto again = f.vm->save("/unused", "");
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_FALSE(f.vm->document.hasPendingAudio());
    // The second save reopens, so the source is bound to f.path again and nothing stays pending.
    EXPECT_EQ(f.vm->fileSource->path(), f.path);
    expectLoads(f.path, 3, "after the second save");
    const auto audio = f.vm->sampleAudio(f.uid(0));
    ASSERT_TRUE(audio.ok()) << audio.message();
    // The stored audio must equal the edited signal, not the original.
    EXPECT_EQ(audio->samples, edited);
}

// A sample stored as a head and a tail (a split payload, or a converted
// legacy sample) whose audio is replaced by audio shorter than the head:
// the own save writes it as one whole payload, as the shell's save does,
// instead of refusing the row for a head longer than the sample.
TEST(OwnSave, ShortenedAudioOfASplitSampleSavesWhole) {
    struct Case {
        const char* what;
        bool legacy;
    };
    for (const Case& c : {Case{"split payload", false}, Case{"converted legacy file", true}}) {
        vt6::test::TempDir dir;
        TempFolderScope tmp(dir.path(""));
        ZemEditViewModel vm;
        std::string target;
        if (c.legacy) {
            const std::string legacy =
                dir.write("Kit.zem", zem::testing::buildLegacyFile(zem::testing::sampleLegacyFile(6)));
            auto imported = zem::importLegacyFile(legacy, zem::LegacyImportOptions{});
            ASSERT_TRUE(imported.ok()) << imported.message();
            ASSERT_TRUE(vm.openLegacy(std::make_shared<const fmt::Zem6Model>(imported->model), std::string(legacy)));
        } else {
            // 4000 frames with a 2000-frame head give a sample stored as a head and a tail.
            auto builder = test::hashedBuilder({SampleRecipe{.frames = 4000, .headFrames = 2000, .seed = 3}});
            ASSERT_TRUE(vm.openFile(builder.write(dir.path("lib.zem")), fmt::ReadPolicy{})) << vm.status.text;
        }
        // A converted document reads from legacySource, an opened file from fileSource.
        const fmt::Zem6Model& source = c.legacy ? vm.legacySource->model() : vm.fileSource->model();
        const auto split = std::find_if(source.samples.begin(), source.samples.end(),
                                        [](const fmt::SmplEntry& row) { return row.head_frames.has_value(); });
        ASSERT_NE(split, source.samples.end()) << c.what << ": no sample with a head split";
        const uint64_t uid = split->uid;
        // Half the head, for example 2000 / 2 = 1000 frames, is shorter than the head alone.
        const uint64_t shorter = *split->head_frames / 2;
        ASSERT_GT(shorter, 0u) << c.what;
        const std::vector<float> audio = test::hitSignal(1, shorter, 0.5f);
        ASSERT_TRUE(vm.replaceSampleAudio(uid, audio, 1, 44100, 0, 0)) << c.what;

        const auto outcome = vm.save("/unused", "");
        ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.message();
        auto written = fmt::openZem6File(outcome->path, fmt::ReadPolicy{});
        ASSERT_TRUE(written.ok()) << c.what << ": " << written.message();
        const auto row = std::find_if(written->model.samples.begin(), written->model.samples.end(),
                                      [&](const fmt::SmplEntry& r) { return r.uid == uid; });
        ASSERT_NE(row, written->model.samples.end()) << c.what;
        // The written row holds the new length with no head split and no audt link, so it is one
        // whole payload.
        EXPECT_EQ(row->frames, shorter) << c.what;
        EXPECT_EQ(row->head_frames, std::nullopt) << c.what;
        EXPECT_EQ(row->audt_uid, std::nullopt) << c.what;
        ZemEditViewModel reader;
        ASSERT_TRUE(reader.openFile(outcome->path, fmt::ReadPolicy{})) << c.what << ": " << reader.status.text;
        const auto read = reader.sampleAudio(uid);
        ASSERT_TRUE(read.ok()) << c.what << ": " << read.message();
        // Reading through a fresh view model proves the whole payload round-trips sample for
        // sample.
        EXPECT_EQ(read->samples, audio) << c.what;
        expectLoads(outcome->path, vm.document.liveSampleCount, c.what);
    }
}

} // namespace
} // namespace vt6::ui::zemedit::logic
