// Importing through the real main component with a mounted editor: the three
// roads, the undo step, the report, the status and the box, file drags over
// the columns, duplicates, cancel and the refusals of the shell.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

#include "app/audio_fixtures.hpp"
#include "app/fake_audio.hpp"
#include "app/file_choosers.hpp"
#include "app/import_job.hpp"
#include "app/main_component.hpp"
#include "app/new_zem_dialog.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "audio/pcma_head.hpp"
#include "format/checksum.hpp"
#include "editor/ui/band_column.hpp"
#include "support/temp_dir.hpp"
#include "widgets/gui_support.hpp"
#include "widgets/message_boxes.hpp"
#include "app/main_component_access.hpp"

namespace vt6::maker {

namespace {

using test::pumpUntil;
using ui::zemedit::logic::EditDocument;

// One message box as the presenter saw it; tests read these in the order the boxes arrived, so
// boxes[0] is the first box shown after the last clear().
struct Box {
    juce::String title, message;
};

// Goes through the path's string as UTF-8 so that juce::File gets the same path, spaces included,
// that std::filesystem built.
juce::File at(const std::filesystem::path& p) { return juce::File(juce::String::fromUTF8(p.string().c_str())); }

// Creates the parent folder first, so nested paths such as "deeper/x 3.wav" can be written
// directly; the audio is one channel at 44100 Hz and 24 bits. A failed write stops only this
// helper, not the calling test, so callers' later expectations report the fallout.
void writeHit(const juce::File& f, int frames = 4410, float peak = 0.8f) {
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE(test::writeAudioFile(f, test::hitAudio(frames, 1, peak), 44100, 24));
}

// A sample counts as live only when uidIndex maps its uid back to its own position in samples. An
// entry whose uid is missing from the index, or indexed at another position, is left out. The
// result keeps the order of the samples vector, which the name comparisons below depend on.
std::vector<const ui::zemedit::logic::EditSample*> liveSamples(const EditDocument& doc) {
    std::vector<const ui::zemedit::logic::EditSample*> live;
    for (size_t i = 0; i < doc.samples.size(); ++i) {
        const auto found = doc.uidIndex.find(doc.samples[i].uid);
        if (found != doc.uidIndex.end() && static_cast<size_t>(found->second) == i) live.push_back(&doc.samples[i]);
    }
    return live;
}

// Names in document order, so tests can compare against an exact vector such as {"hit 2", "Hit
// 10"}.
std::vector<std::string> liveNames(const EditDocument& doc) {
    std::vector<std::string> names;
    for (const auto* s : liveSamples(doc)) names.push_back(s->name);
    return names;
}

// Depth first: each child is checked before its own children are searched, and the first button
// whose text matches exactly wins. Returns nullptr when nothing matches, so callers must check
// before clicking.
juce::Button* findButton(juce::Component& root, const juce::String& text) {
    for (auto* child : root.getChildren()) {
        if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == text) return b;
        if (auto* found = findButton(*child, text)) return found;
    }
    return nullptr;
}

// The closing sentences of every report that imported at least one sample; the leading space lets
// it follow a sentence ending in a full stop, as in "... hit level." + kTail.
const juce::String kTail = " Complete source audio retained. Adjust playback bounds in the sample editor.";

// Each test gets a fresh temporary folder, presenters that record message boxes and file chooser
// requests instead of showing them, and a main component with a new zem mounted as the import
// destination.
struct ImportTest : ::testing::Test {
    test::TempDir files;
    std::vector<Box> boxes;
    // Every file chooser request in order; tests wait on its size to know that a chooser was asked
    // for.
    std::vector<FileChooserRequest> requests;
    // Returned to every chooser request; a default-constructed juce::File is what a cancelled
    // chooser returns.
    juce::File chooserAnswer;
    // Declared before main, so the fake audio is constructed before the main component and
    // destroyed after it.
    std::unique_ptr<test::ScopedFakeAudio> fake = std::make_unique<test::ScopedFakeAudio>();
    std::unique_ptr<MainComponent> main;

    // Deleting the settings file keeps settings saved by earlier runs from changing what import
    // does here.
    void SetUp() override {
        settingsFileLocation().deleteFile();
        // Every box is recorded and answered at once with result 0, so code waiting on a box goes
        // on inside the presenter call.
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            boxes.push_back({o.getTitle(), o.getMessage()});
            if (done) done(0);
        });
        // The chooser is answered synchronously with chooserAnswer; done is always called, so a
        // chooser never stays pending.
        setFileChooserPresenter([this](const FileChooserRequest& r, std::function<void(const juce::File&)> done) {
            requests.push_back(r);
            done(chooserAnswer);
        });
        main = std::make_unique<MainComponent>();
        // With trimming off, an imported sample's playback bounds cover its whole audio unless a
        // test turns trimming on.
        main->settings().trimSilence = false;
        // Mounts a new zem, so there is a page (Direct / CENTER in the reports) to import into.
        access().mountNew();
    }
    // The component goes first and the loop is pumped briefly while the presenters still point at
    // this fixture, so callbacks still queued find live vectors; only then are the presenters
    // cleared.
    void TearDown() override {
        main.reset();
        test::pumpFor(20);
        ui::widgets::setMessageBoxPresenter({});
        setFileChooserPresenter({});
    }
    // Built afresh on each call around the current main component, which must exist.
    MainComponentTestAccess access() { return MainComponentTestAccess(*main); }
    // The window on the desktop, its header clickable, and "Unsaved
    // changes" answered Discard.
    void showDiscardingWhenAsked() {
        // Only a box titled "Unsaved changes" gets answer 2; every other box still gets 0 as in
        // SetUp.
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            boxes.push_back({o.getTitle(), o.getMessage()});
            if (done) done(o.getTitle() == "Unsaved changes" ? 2 : 0);
        });
        // Put on the desktop with no style flags so that header buttons can be found and clicked,
        // and the window's own dialogs can appear.
        main->addToDesktop(0);
        main->setVisible(true);
    }
    // Searches the whole main component; the button text goes into the failure message so a
    // missing button is named.
    void press(const juce::String& text) {
        auto* button = buttonNamed(*main, text);
        ASSERT_NE(button, nullptr) << text;
        button->triggerClick();
    }
    // Fetched on every call from the current overlay, so it follows the overlay after the zem in
    // the window changes.
    EditDocument& doc() { return main->overlay()->document(); }
    juce::String status() { return access().status(); }
    // Pumps the message loop for at most 20000 until the component is no longer busy, failing if
    // it still is. A refused import never becomes busy, so this returns at once then.
    void waitForImport() { ASSERT_TRUE(pumpUntil([&] { return !main->isBusy(); }, 20000)); }
    // Group -1 lets the import sort samples into groups by level; a column index places them all
    // in that column instead.
    void importAndWait(std::vector<juce::File> list, int group = -1) {
        main->import(std::move(list), group);
        waitForImport();
    }
    // A point in the main component over the given column, or beside the
    // columns for -1.
    juce::Point<int> pointOver(int group) {
        auto* overlay = main->overlay();
        const auto grid = overlay->gridAreaBounds();
        if (group < 0) return main->getLocalPoint(overlay, juce::Point<int>(grid.getX() + 4, grid.getY() - 30));
        for (int x = grid.getX(); x < grid.getRight(); x += 4) {
            const juce::Point<int> p(x, grid.getCentreY());
            if (overlay->bandIndexAt(p) == group) return main->getLocalPoint(overlay, p.translated(20, 0));
        }
        // No column found: a non-fatal failure and the origin, so the test goes on and reports
        // what else differs.
        ADD_FAILURE() << "no point over group " << group;
        return {};
    }
};

TEST_F(ImportTest, AFolderOfTwoHitsAndStrayFilesImportsInNaturalOrder) {
    const auto folder = files.root() / "kit";
    // Levels far apart: each is a clear group of its own.
    writeHit(at(folder / "hit 2.wav"), 4410, 0.05f);
    // Natural order by number puts "hit 2" before "Hit 10", although plain character order would
    // put "Hit 10" first, since 'H' sorts before 'h'.
    writeHit(at(folder / "Hit 10.wav"), 4410, 0.9f);
    // A hidden file: neither imported nor named anywhere in the report.
    writeHit(at(folder / ".h.wav"));
    // A non-audio file beside audio in a folder is dropped without a word in the report.
    ASSERT_TRUE(at(folder / "notes.txt").replaceWithText("notes"));

    // import returns before the job finishes: while it runs, cancel is shown, IMPORT FOLDER and
    // the overlay are disabled, and the status shows progress.
    main->import({at(folder)}, -1);
    EXPECT_TRUE(main->isBusy());
    EXPECT_TRUE(access().cancel().isVisible());
    EXPECT_FALSE(access().importFolder().isEnabled());
    EXPECT_FALSE(main->overlay()->isEnabled());
    EXPECT_TRUE(status().startsWith("Importing "));
    waitForImport();

    // Sample names drop the file extension.
    EXPECT_EQ(liveNames(doc()), (std::vector<std::string>{"hit 2", "Hit 10"}));
    const juce::String report =
        "2 samples imported into Direct / CENTER. Auto-sorted by recorded hit level." + kTail;
    EXPECT_EQ(access().report(), report);
    EXPECT_EQ(status(), "2 samples imported");
    // An import with nothing to report shows no box; the report is only kept for IMPORT REPORT.
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(access().cancel().isVisible());
    EXPECT_TRUE(main->overlay()->isEnabled());

    auto& undo = main->overlay()->undoManager();
    EXPECT_EQ(undo.getUndoDescription(), "Import samples");
    access().importReport().triggerClick();
    // The report box may be shown asynchronously, hence the wait.
    ASSERT_TRUE(pumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].title, "Import report");
    EXPECT_EQ(boxes[0].message, report);

    // One undo removes the whole import.
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(liveNames(doc()).empty());
    // The import was the only step since the zem was mounted, so nothing remains to undo.
    EXPECT_FALSE(undo.canUndo());

    // The text file alone is reported, and the box shows the count 0.
    boxes.clear();
    // A single non-audio file given directly, not inside a folder.
    importAndWait({at(folder / "notes.txt")});
    // Nothing was sorted or retained: the report says only what happened.
    EXPECT_EQ(access().report(),
              "0 samples imported into Direct / CENTER.\n\nnotes.txt isn't audio and was skipped.");
    // When something went wrong, the status points at the report and the report box opens by
    // itself, exactly once.
    EXPECT_EQ(status(), "0 samples imported - see IMPORT REPORT");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Import report");
    EXPECT_EQ(boxes[0].message, access().report());
    EXPECT_FALSE(undo.canUndo());  // nothing added: no undo step
}

// With the last sample id given out, the rest of an import is refused and
// the report says why; no sample gets a uid that another one has.
TEST_F(ImportTest, ImportStopsWhenNoSampleIdIsLeft) {
    const auto a = at(files.root() / "a.wav");
    const auto b = at(files.root() / "b.wav");
    writeHit(a);
    writeHit(b);
    // Worked case: nextUid is 2^64 - 2, so "a" gets 18446744073709551614; the test expects "b" to
    // be refused, so the value after it is never handed out.
    doc().nextUid = ~uint64_t{0} - 1;
    importAndWait({a, b});
    EXPECT_EQ(liveNames(doc()), (std::vector<std::string>{"a"}));
    // The one sample imported took the last id that was handed out.
    EXPECT_EQ(liveSamples(doc())[0]->uid, ~uint64_t{0} - 1);
    EXPECT_EQ(status(), "1 sample imported - see IMPORT REPORT");
    EXPECT_TRUE(access().report().startsWith("1 sample imported into ")) << access().report();
    EXPECT_TRUE(access().report().endsWith(
        "\n\n1 sample was not imported: this zem has used every sample id it can hold."))
        << access().report();
    // Only one of two files imported, so the report opens by itself.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Import report");
}

TEST_F(ImportTest, TheMessageThreadAdoptsTheJobsEncodedAudioAsItIs) {
    const auto folder = files.root() / "kit";
    writeHit(at(folder / "a.wav"), 4410, 0.2f);
    writeHit(at(folder / "b.wav"), 4410, 0.8f);
    // Runs the job directly on this thread, outside the main component, so the result can be
    // inspected before the message thread adopts it.
    ImportJobRequest request;
    request.files = {at(folder)};
    request.page = {0, 0};
    std::atomic<int> done{0};
    // done is the counter the job updates as it goes; the call returns once the job has finished.
    auto result = runImportJob(request, {}, done, 2);
    ASSERT_EQ(result->samples.size(), 2u);
    ASSERT_EQ(result->audio.size(), 2u);
    // The payloads and the audio the job made: the same buffers must end up
    // in the view model, neither encoded nor copied again.
    std::vector<const uint8_t*> payloads;
    std::vector<const void*> audio;
    for (const auto& prepared : result->audio) {
        payloads.push_back(prepared.payload().data());
        audio.push_back(prepared.pcm());
    }

    // Adopts the job's result on the message thread for page {0, 0}, the page the job was run for.
    access().finishImport(result, {0, 0});
    const auto& vm = main->overlay()->viewModel;
    ASSERT_EQ(vm.addedPayloads.size(), 2u);
    EXPECT_EQ(liveNames(doc()), (std::vector<std::string>{"a", "b"}));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& staged = vm.addedPayloads[i];
        // Same data pointer: the view model holds the job's payload itself, not a copy.
        EXPECT_EQ(staged.bytes.data(), payloads[i]);
        EXPECT_EQ(static_cast<const void*>(vm.addedPcm.at(staged.uid).get()), audio[i]);
        // Still the payload of exactly that audio.
        const auto& pcm = *vm.addedPcm.at(staged.uid);
        // Encoding the held audio again gives the same bytes, so the adopted payload belongs to
        // that audio.
        EXPECT_EQ(staged.bytes, ui::zemedit::logic::encodePcmPayload(pcm.samples, pcm.channels, pcm.sampleRate));
        // The sample's plainHash is the BLAKE2b-128 of the payload after its first kPcmaHeadBytes
        // bytes.
        EXPECT_EQ(doc().sampleByUid(staged.uid)->plainHash,
                  fmt::blake2b128(fmt::ByteView(staged.bytes).subspan(fmt::kPcmaHeadBytes)));
    }
    EXPECT_EQ(main->overlay()->undoManager().getUndoDescription(), "Import samples");
    EXPECT_EQ(status(), "2 samples imported");
}

TEST_F(ImportTest, ProgressSaysHowManyOfHowManyFiles) {
    // The 100 ms refresh: the Part's text until the list is known, then n of N.
    access().setBusy(true, true);
    access().setFilesDone(0);
    access().setFilesTotal(0);
    // With total 0 the status gives only a count; once a total is known it reads "n of N".
    ASSERT_TRUE(pumpUntil([&] { return status() == "Importing 0 files..."; }, 1000)) << status();
    access().setFilesDone(38);
    access().setFilesTotal(500);
    ASSERT_TRUE(pumpUntil([&] { return status() == "Importing 38 of 500 files..."; }, 1000)) << status();
    // Cleared so that the real import below may start.
    access().setBusy(false, false);

    // A real run counts only the files that are decoded: the text file and
    // the second listing of a file are not among them.
    const auto folder = files.root() / "kit";
    writeHit(at(folder / "one.wav"));
    writeHit(at(folder / "two.wav"));
    ASSERT_TRUE(at(folder / "notes.txt").replaceWithText("notes"));
    // Four entries, one of them a text file and one a second listing of one.wav: both counters
    // come to 2.
    importAndWait({at(folder / "one.wav"), at(folder / "two.wav"), at(folder / "notes.txt"), at(folder / "one.wav")});
    EXPECT_EQ(access().filesTotal(), 2);
    EXPECT_EQ(access().filesDone(), 2);
}

// Worked numbers: -24 dB is about 0.063, and the first frame at or above it is frame 1000 at full
// scale, so regionStart is 1000. -60 dB is 0.001, reached last at frame 5000, where 0.5 × 0.002 =
// 0.001. regionEnd is one past it, 5001, plus 441 frames, which at 44100 Hz is 10 ms. With
// trimming off the bounds are the whole file, 0 to 20000.
TEST_F(ImportTest, TrimSetsPlaybackBoundsInsideTheSameUndoStep) {
    // Silence, full scale from frame 1000, a decay whose last value at or
    // above 0.001 is frame 5000, then silence.
    test::Channels audio(1, std::vector<float>(20000, 0.0f));
    for (int f = 1000; f < 2000; ++f) audio[0][static_cast<size_t>(f)] = f % 2 == 0 ? 1.0f : -1.0f;
    for (int f = 2000; f <= 5000; ++f)
        audio[0][static_cast<size_t>(f)] = 0.5f * static_cast<float>(std::pow(0.002, (f - 2000) / 3000.0));
    const auto rising = at(files.root() / "rising.wav");
    // 32 bits, so the decay values are kept close to the computed ones in the file.
    ASSERT_TRUE(test::writeAudioFile(rising, audio, 44100, 32));
    const auto plain = at(files.root() / "plain.wav");
    writeHit(plain);

    struct Case {
        bool trim;
        uint64_t start, end;
    };
    // The first case runs with trimming off, the second with it on; each imports the same two
    // files.
    for (const Case& c : {Case{false, 0, 20000}, Case{true, 1000, 5001 + 441}}) {
        SCOPED_TRACE(c.trim);
        main->settings().trimSilence = c.trim;
        main->settings().startThresholdDb = -24;
        main->settings().endThresholdDb = -60;
        importAndWait({rising, plain});
        const auto live = liveSamples(doc());
        ASSERT_EQ(live.size(), 2u);
        EXPECT_EQ(live[1]->name, "rising");
        // Trimming sets only the bounds; the sample keeps all 20000 frames in both cases.
        EXPECT_EQ(live[1]->frames, 20000u);  // the whole audio stays
        EXPECT_EQ(live[1]->regionStart, c.start);
        EXPECT_EQ(live[1]->regionEnd, c.end);
        auto& undo = main->overlay()->undoManager();
        EXPECT_EQ(undo.getUndoDescription(), "Import samples");
        // Undone each round, so the next round starts empty; while the samples lived, the same
        // files would be refused as already on this page.
        ASSERT_TRUE(undo.undo());
        EXPECT_TRUE(liveSamples(doc()).empty());
        EXPECT_FALSE(undo.canUndo());
    }
}

TEST_F(ImportTest, DraggingOverColumnsMarksTheGroupAndDropsIntoIt) {
    const auto a = at(files.root() / "a.wav");
    const auto b = at(files.root() / "b.wav");
    writeHit(a);
    writeHit(b, 4410, 0.1f);
    const juce::StringArray dragged{a.getFullPathName(), b.getFullPathName()};
    // A known status, to check that leaving the drag puts it back.
    main->setStatus("before the drag");
    ASSERT_TRUE(main->isInterestedInFileDrag(dragged));

    // In a new zem column 2 is "Medium", as the status shows.
    const auto over = pointOver(2);
    main->fileDragEnter(dragged, over.x, over.y);
    EXPECT_EQ(status(), "Drop all samples into Medium");
    // dropBand marks the column under the pointer; -1 means no column.
    EXPECT_EQ(doc().dropBand, 2);
    const auto beside = pointOver(-1);
    main->fileDragMove(dragged, beside.x, beside.y);
    EXPECT_EQ(status(), "Drop to auto-sort samples into dynamic groups");
    EXPECT_EQ(doc().dropBand, -1);
    main->fileDragMove(dragged, over.x, over.y);
    EXPECT_EQ(doc().dropBand, 2);
    // Leaving restores the status set before the drag and clears the mark.
    main->fileDragExit(dragged);
    EXPECT_EQ(status(), "before the drag");
    EXPECT_EQ(doc().dropBand, -1);

    main->fileDragEnter(dragged, over.x, over.y);
    main->filesDropped(dragged, over.x, over.y);
    // The mark is cleared as soon as the files drop, before the import has finished.
    EXPECT_EQ(doc().dropBand, -1);
    waitForImport();
    const auto live = liveSamples(doc());
    ASSERT_EQ(live.size(), 2u);
    for (const auto* s : live) {
        EXPECT_EQ(doc().bandIndexOf(s->bandId), 2) << s->name;
        // sortLock 1 for samples dropped into a column; auto-sorted samples keep 0, as in the
        // unclear-levels test.
        EXPECT_EQ(s->sortLock, 1) << s->name;  // placed by the user
    }
    EXPECT_EQ(access().report(),
              "2 samples imported into Direct / CENTER. All samples placed in Medium." + kTail);
}

// A typed name that reads like a made-up one is shown as typed, as the grid
// shows it, in the drop status and the report alike.
TEST_F(ImportTest, ATypedGroupNameIsShownAsTyped) {
    const auto a = at(files.root() / "a.wav");
    writeHit(a);
    // "Band 2" is the name given to column 1, which is not the second column.
    ASSERT_TRUE(doc().renameBand(1, "Band 2"));
    // Refreshed so that the grid, and the status taken from it, use the new name.
    main->overlay()->refreshAll();
    const juce::StringArray dragged{a.getFullPathName()};
    const auto over = pointOver(1);
    main->fileDragEnter(dragged, over.x, over.y);
    EXPECT_EQ(status(), "Drop all samples into Band 2");
    main->filesDropped(dragged, over.x, over.y);
    waitForImport();
    EXPECT_EQ(access().report(), "1 sample imported into Direct / CENTER. All samples placed in Band 2." + kTail);
}

TEST_F(ImportTest, ADroppedFolderIsExpandedAndGoesToTheGroupUnderThePointer) {
    const auto folder = files.root() / "drop";
    writeHit(at(folder / "x 1.wav"));
    // A file one folder deeper; the dropped folder is searched below its top level as well.
    writeHit(at(folder / "deeper" / "x 3.wav"));
    const juce::StringArray dragged{at(folder).getFullPathName()};
    const auto over = pointOver(0);
    main->fileDragEnter(dragged, over.x, over.y);
    main->filesDropped(dragged, over.x, over.y);
    waitForImport();
    const auto live = liveSamples(doc());
    ASSERT_EQ(live.size(), 2u);
    // Every file found in the folder goes to column 0, the one under the pointer.
    for (const auto* s : live) EXPECT_EQ(doc().bandIndexOf(s->bandId), 0);
}

TEST_F(ImportTest, AFileIsImportedOncePerPageWhileItsSampleLives) {
    const auto a = at(files.root() / "a.wav");
    writeHit(a);
    importAndWait({a});
    ASSERT_EQ(liveNames(doc()).size(), 1u);
    boxes.clear();
    importAndWait({a});
    EXPECT_EQ(liveNames(doc()).size(), 1u);
    // The second import of the same file adds nothing, and the report names the file.
    EXPECT_TRUE(access().report().endsWith("\n\na.wav is already on this page."));
    EXPECT_EQ(status(), "0 samples imported - see IMPORT REPORT");

    // Once its sample is gone the file imports again.
    const uint64_t uid = liveSamples(doc())[0]->uid;
    auto& undo = main->overlay()->undoManager();
    ASSERT_TRUE(undo.undo());
    // Undo removed the only sample, so the file no longer counts as on this page.
    ASSERT_EQ(doc().sampleByUid(uid), nullptr);
    importAndWait({a});
    EXPECT_EQ(liveNames(doc()).size(), 1u);
    EXPECT_EQ(status(), "1 sample imported");

    // Onto another articulation it imports at once.
    ASSERT_TRUE(doc().addArticulation());
    // Page (0, 1) is channel 0 with the new articulation.
    doc().setPage(0, 1);
    importAndWait({a});
    EXPECT_EQ(liveNames(doc()).size(), 2u);
    EXPECT_EQ(status(), "1 sample imported");
}

TEST_F(ImportTest, EveryRoadAsksForOneChannelAndArticulation) {
    const auto a = at(files.root() / "a.wav");
    writeHit(a);
    // A real file as the chooser's answer, so the chooser roads could import if they got past the
    // destination check.
    chooserAnswer = a;
    // Taken while the page is still valid, before the loop changes it.
    const auto over = pointOver(1);
    struct Road {
        const char* name;
        std::function<void()> go;
    };
    const Road roads[] = {
        {"import", [&] { main->import({a}, -1); }},
        {"IMPORT FOLDER", [&] { access().importFolder().triggerClick(); }},
        {"IMPORT SAMPLES", [&] { findButton(*main->overlay(), "IMPORT SAMPLES")->triggerClick(); }},
        {"drop", [&] { main->filesDropped({a.getFullPathName()}, over.x, over.y); }},
    };
    // Each pair leaves one of the two page coordinates at -1, so one of channel and articulation
    // is missing.
    for (auto page : {std::pair{-1, 0}, std::pair{0, -1}}) {
        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            doc().setPage(page.first, page.second);
            boxes.clear();
            road.go();
            ASSERT_TRUE(pumpUntil([&] { return !boxes.empty(); }));
            // The refusal comes before any job starts, on every road.
            EXPECT_FALSE(main->isBusy());
            EXPECT_EQ(boxes[0].title, "Select a destination");
            EXPECT_EQ(boxes[0].message, "Select one CHANNEL and one ARTICULATION before importing samples.");
        }
    }
    // No road imported anything on either page.
    EXPECT_TRUE(liveNames(doc()).empty());
}

TEST_F(ImportTest, TheChoosersReachImport) {
    const auto folder = files.root() / "chosen";
    writeHit(at(folder / "f.wav"));
    chooserAnswer = at(folder);
    access().importFolder().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !requests.empty(); }));
    EXPECT_EQ(requests[0].title, "Import sample folder");
    // The folder chooser must let directories be picked.
    EXPECT_NE(requests[0].flags & juce::FileBrowserComponent::canSelectDirectories, 0);
    // Named, so that the system's dialog starts there too, not in its
    // recent files.
    EXPECT_EQ(requests[0].start, juce::File::getCurrentWorkingDirectory());
    waitForImport();
    EXPECT_EQ(liveNames(doc()), (std::vector<std::string>{"f"}));

    const auto single = at(files.root() / "g.wav");
    writeHit(single);
    chooserAnswer = single;
    auto* button = findButton(*main->overlay(), "IMPORT SAMPLES");
    ASSERT_NE(button, nullptr);
    button->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests[1].title, "Import samples");
    // The samples chooser offers at least WAV and FLAC files and allows several to be picked at
    // once.
    EXPECT_TRUE(requests[1].patterns.contains("*.wav"));
    EXPECT_TRUE(requests[1].patterns.contains("*.flac"));
    EXPECT_NE(requests[1].flags & juce::FileBrowserComponent::canSelectMultipleItems, 0);
    waitForImport();
    EXPECT_EQ(liveNames(doc()), (std::vector<std::string>{"f", "g"}));

    // A cancelled chooser imports nothing.
    chooserAnswer = juce::File();
    access().importFolder().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return requests.size() == 3; }));
    // A cancelled chooser leaves the component idle.
    EXPECT_FALSE(main->isBusy());
}

// A FLAC written by an encoder streaming to a pipe gives no length in its
// header; it imports by what it holds. One that declares a length and holds
// less is damaged.
TEST_F(ImportTest, AFlacGivingNoLengthImportsAndTheReportSaysSo) {
    const auto folder = files.root() / "piped";
    ASSERT_TRUE(at(folder).createDirectory());
    // hitAudio of 44100 frames at 44100 Hz: one second of audio.
    const auto second = [](int channels, float peak) { return test::hitAudio(44100, channels, peak); };
    // A last argument of -1 writes no length in the header.
    ASSERT_TRUE(test::writeFlacDeclaring(at(folder / "a mono.flac"), second(1, 0.05f), 44100, -1));
    ASSERT_TRUE(test::writeFlacDeclaring(at(folder / "b stereo.flac"), second(2, 0.9f), 44100, -1));
    // Declares exactly the 44100 frames the file holds.
    ASSERT_TRUE(test::writeFlacDeclaring(at(folder / "c declared.flac"), second(1, 0.3f), 44100, 44100));
    // Declares 44101 frames while holding 44100, one fewer than declared: this file is refused as
    // damaged.
    ASSERT_TRUE(test::writeFlacDeclaring(at(folder / "d short.flac"), second(1, 0.5f), 44100, 44101));
    chooserAnswer = at(folder);
    access().importFolder().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !requests.empty(); }));
    waitForImport();

    EXPECT_EQ(liveNames(doc()), (std::vector<std::string>{"a mono", "b stereo", "c declared"}));
    for (const auto* s : liveSamples(doc())) {
        // Each of the three imported files holds all 44100 frames, whether its header gave a
        // length or not.
        EXPECT_EQ(s->frames, 44100u) << s->name;
        EXPECT_EQ(s->channels, s->name == "b stereo" ? 2u : 1u) << s->name;
    }
    const juce::String damaged =
        juce::String::fromUTF8(importErrorText("d short.flac", kImportDamaged).c_str());
    EXPECT_TRUE(access().report().startsWith("3 samples imported into Direct / CENTER.")) << access().report();
    EXPECT_TRUE(access().report().endsWith("\n\n" + damaged)) << access().report();
    EXPECT_EQ(status(), "3 samples imported - see IMPORT REPORT");
    boxes.clear();
    access().importReport().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].title, "Import report");
    EXPECT_EQ(boxes[0].message, access().report());
}

// The report of a cancelled import is its own: it no longer describes the
// import before, whose samples stay.
TEST_F(ImportTest, CancelImportsNothingAndTheReportSaysSo) {
    const auto first = at(files.root() / "first.wav");
    writeHit(first);
    importAndWait({first});
    ASSERT_TRUE(access().report().startsWith("1 sample imported into Direct / CENTER."));
    std::vector<juce::File> many;
    // 30 files of five seconds, 220500 frames each, so the job is still running when cancel is
    // clicked.
    for (int i = 0; i < 30; ++i) {
        many.push_back(at(files.root() / "many" / ("m" + std::to_string(i) + ".wav")));
        writeHit(many.back(), 44100 * 5);
    }
    main->import(many, -1);
    ASSERT_TRUE(access().cancel().isVisible());
    access().cancel().triggerClick();
    waitForImport();
    EXPECT_EQ(status(), "Import canceled");
    // Only the sample from the first import remains.
    EXPECT_EQ(liveNames(doc()).size(), 1u);
    const juce::String canceled = "Import canceled. No samples were imported into Direct / CENTER.";
    // The report now describes only the cancelled import.
    EXPECT_EQ(access().report(), canceled);
    EXPECT_FALSE(access().cancel().isVisible());
    EXPECT_EQ(main->overlay()->undoManager().getUndoDescription(), "Import samples");
    boxes.clear();
    access().importReport().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].title, "Import report");
    EXPECT_EQ(boxes[0].message, canceled);
}

// A folder that gives no audio file says so and names what it passed over,
// instead of reporting an import of 0 samples, sorted and retained. Hidden
// files stay unnamed, and a folder with audio still drops its other files
// without a word.
TEST_F(ImportTest, AFolderWithoutAudioSaysSoAndNamesWhatItPassedOver) {
    const auto zems = files.root() / "zems";
    // "inner/read me.txt" sorts before the two "kit" files because the full path is compared, and
    // "kit 2" before "kit 10" because numbers compare by value.
    std::filesystem::create_directories(zems / "inner");
    ASSERT_TRUE(at(zems / "kit 10.zem").replaceWithText("x"));
    ASSERT_TRUE(at(zems / "kit 2.zem").replaceWithText("x"));
    ASSERT_TRUE(at(zems / "inner" / "read me.txt").replaceWithText("x"));
    // Hidden, so it never appears in the expected lines.
    ASSERT_TRUE(at(zems / ".hidden.zem").replaceWithText("x"));
    const auto empty = files.root() / "empty";
    std::filesystem::create_directories(empty);
    const auto many = files.root() / "many";
    std::filesystem::create_directories(many);
    // 25 files; the report names 20 of them, n0 to n19 by value, and counts the remaining 5 in one
    // line.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(at(many / ("n" + std::to_string(i) + ".txt")).replaceWithText("x"));
    const auto withAudio = files.root() / "with audio";
    // The folder's only audio file; its notes.txt must not show up in the report.
    writeHit(at(withAudio / "a.wav"));  // makes the folder
    ASSERT_TRUE(at(withAudio / "notes.txt").replaceWithText("x"));
    const auto hit = at(files.root() / "hit.wav");
    writeHit(hit);

    // In the import's order: by full path, numbers by value.
    const juce::String zemsLines = "No audio files found in " + at(zems).getFullPathName() +
                                   ".\nread me.txt isn't audio and was skipped.\nkit 2.zem isn't audio and was "
                                   "skipped.\nkit 10.zem isn't audio and was skipped.";
    juce::String manyLines = "No audio files found in " + at(many).getFullPathName() + ".";
    for (int i = 0; i < 20; ++i) manyLines += "\nn" + juce::String(i) + ".txt isn't audio and was skipped.";
    manyLines += "\n... and 5 more files that aren't audio.";
    const juce::String oneImported = "1 sample imported into Direct / CENTER. Auto-sorted by recorded hit level." + kTail;
    struct Case {
        const char* name;
        std::vector<juce::File> list;
        bool throughChooser;
        juce::String report;  // its start, when a sample was imported
        juce::String end;     // and its end
    };
    const Case cases[] = {
        {"only zem files", {at(zems)}, true, zemsLines, {}},
        {"nothing at all", {at(empty)}, true, "No audio files found in " + at(empty).getFullPathName() + ".", {}},
        {"thousands of other files", {at(many)}, true, manyLines, {}},
        {"beside an audio file", {at(zems), hit}, false, oneImported, "\n\n" + zemsLines},
        {"a folder with audio", {at(withAudio)}, true, oneImported, {}},
    };
    // Samples build up across cases, since nothing is undone between them, so each case compares
    // against the count taken just before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        const auto samplesBefore = liveNames(doc()).size();
        if (c.throughChooser) {
            // Through IMPORT FOLDER, the chooser returns the case's first entry as the chosen
            // folder.
            chooserAnswer = c.list[0];
            const auto asked = requests.size();
            access().importFolder().triggerClick();
            // Waits for both the new chooser request and the end of any import it started.
            ASSERT_TRUE(pumpUntil([&] { return requests.size() > asked && !main->isBusy(); }));
        } else {
            main->import(c.list, -1);
        }
        waitForImport();
        // The branch follows the outcome: a case counts as imported only if the number of live
        // samples grew.
        const bool imported = liveNames(doc()).size() > samplesBefore;
        if (imported) {
            EXPECT_TRUE(access().report().startsWith(c.report)) << access().report();
            EXPECT_TRUE(access().report().endsWith(c.end)) << access().report();
            // The "No audio files found" part appears only when the case expects text after the
            // import's own report.
            EXPECT_EQ(access().report().contains("No audio files found"), c.end.isNotEmpty()) << access().report();
            EXPECT_FALSE(access().report().contains("notes.txt")) << access().report();
        } else {
            // Nothing imported: the report is exactly the folder text, with no import sentence
            // before it.
            EXPECT_EQ(access().report(), c.report);
            EXPECT_EQ(status(), "0 samples imported - see IMPORT REPORT");
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Import report");
            EXPECT_EQ(boxes[0].message, c.report);
            EXPECT_FALSE(boxes[0].message.contains("Auto-sorted"));
            EXPECT_FALSE(boxes[0].message.contains("retained"));
        }
    }
}

// IMPORT REPORT speaks of the zem in the window: opening another, a new zem
// and RESET each leave "No files imported yet." Before, the report of an
// import into the zem left stayed.
TEST_F(ImportTest, TheReportGoesWithTheZemItDescribes) {
    // A zem file on disk for OPEN ZEM to open.
    const auto kit = test::writeKit((files.root() / "kit.zem").string());
    showDiscardingWhenAsked();
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    // Order matters: the first RESET acts on the zem just opened, and the last on the zem just
    // made new.
    const Case cases[] = {
        {"open another zem",
         [&] {
             chooserAnswer = at(kit);
             press("OPEN ZEM");
         }},
        // RESET of an opened zem reads the file again.
        {"RESET", [&] { press("RESET"); }},
        {"new zem",
         [&] {
             press("NEW ZEM");
             // Waits until the new zem dialog is the modal component, then pumps a little more
             // before clicking.
             ASSERT_TRUE(pumpUntil([] { return dynamic_cast<NewZemDialog*>(juce::Component::getCurrentlyModalComponent()) != nullptr; }));
             test::pumpFor(30);
             auto* dialog = dynamic_cast<NewZemDialog*>(juce::Component::getCurrentlyModalComponent());
             auto* create = findButton(*dialog, "CREATE ZEM");
             ASSERT_NE(create, nullptr);
             create->triggerClick();
         }},
        // RESET of a zem without a file rebuilds it in place.
        {"RESET of a new zem", [&] { press("RESET"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file name per case.
        const auto wav = at(files.root() / ("hit " + std::to_string(n++) + ".wav"));
        writeHit(wav);
        importAndWait({wav});
        ASSERT_TRUE(access().report().startsWith("1 sample imported into ")) << access().report();
        // A marker on the current overlay; the wait below ends once the overlay in the window no
        // longer carries it and nothing is busy.
        main->overlay()->getProperties().set("left", true);
        boxes.clear();
        c.leave();
        ASSERT_TRUE(pumpUntil([&] {
            return main->overlay() != nullptr && !main->overlay()->getProperties().contains("left") && !main->isBusy();
        }, 20000));
        ASSERT_FALSE(boxes.empty());
        // The import left unsaved changes, so leaving asks first; the answer given is Discard.
        EXPECT_EQ(boxes[0].title, "Unsaved changes");
        // The report is emptied along with the zem it described.
        EXPECT_EQ(access().report(), "");
        boxes.clear();
        press("IMPORT REPORT");
        ASSERT_TRUE(pumpUntil([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes[0].title, "Import report");
        EXPECT_EQ(boxes[0].message, "No files imported yet.");
    }
    // Taken off the desktop before TearDown destroys the component.
    main->removeFromDesktop();
}

// RESET puts back the zem as it was opened or made; the status line then
// says what an open or a new zem says, not what the import it undid said.
TEST_F(ImportTest, AfterEveryResetTheStatusSaysWhatTheWindowShows) {
    showDiscardingWhenAsked();
    // The same wait as in the previous test: no "left" marker on the overlay in the window and
    // nothing busy.
    const auto settle = [&] {
        return pumpUntil([&] {
            return main->overlay() != nullptr && !main->overlay()->getProperties().contains("left") && !main->isBusy();
        }, 20000);
    };
    // Marks the overlay before OPEN ZEM, so settle only returns after the opened zem has been
    // mounted.
    const auto open = [&](const std::string& name) {
        const auto kit = test::writeKit((files.root() / name).string());
        main->overlay()->getProperties().set("left", true);
        chooserAnswer = at(kit);
        press("OPEN ZEM");
        ASSERT_TRUE(settle());
    };
    struct Case {
        const char* name;
        std::function<void()> make;          // opens or makes the zem
        std::function<void()> beforeReset;   // may be empty
        const char* status;                  // after RESET; empty: as after making it
    };
    const Case cases[] = {
        {"a zem on disk, read again", [&] { open("kit on disk.zem"); }, {}, "kit on disk.zem"},
        {"a zem gone from disk, its working copy mounted again",
         [&] { open("kit gone.zem"); },
         [&] { ASSERT_TRUE(at(files.root() / "kit gone.zem").deleteFile()); },
         "kit gone.zem"},
        {"a new zem, made again",
         [&] {
             press("NEW ZEM");
             ASSERT_TRUE(pumpUntil([] { return dynamic_cast<NewZemDialog*>(juce::Component::getCurrentlyModalComponent()) != nullptr; }));
             test::pumpFor(30);
             auto* dialog = dynamic_cast<NewZemDialog*>(juce::Component::getCurrentlyModalComponent());
             auto* create = findButton(*dialog, "CREATE ZEM");
             ASSERT_NE(create, nullptr);
             create->triggerClick();
             ASSERT_TRUE(pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
         },
         {}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const juce::String made = status();
        ASSERT_FALSE(made.isEmpty());
        // An empty expected status means only that the status is not empty.
        if (c.status[0] != 0) {
            EXPECT_EQ(made, c.status);
        }
        const std::string hit = "hit " + std::to_string(n++);
        const auto wav = at(files.root() / (hit + ".wav"));
        writeHit(wav);
        importAndWait({wav});
        ASSERT_EQ(status(), "1 sample imported");
        const auto withImport = liveNames(doc());
        // Only the "gone" case deletes its file before RESET.
        if (c.beforeReset) c.beforeReset();
        main->overlay()->getProperties().set("left", true);
        boxes.clear();
        press("RESET");
        ASSERT_TRUE(settle());
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].title, "Unsaved changes");
        // The samples of the zem as it was, without the import.
        auto before = withImport;
        // The names of the zem before the import: the imported sample's name removed.
        before.erase(std::remove(before.begin(), before.end(), hit), before.end());
        // Exactly one name was removed, so the import added one sample, named after its file.
        ASSERT_EQ(before.size() + 1, withImport.size());
        EXPECT_EQ(liveNames(doc()), before);
        // RESET brings back the status that opening or making the zem gave, not the import's
        // status.
        EXPECT_EQ(status(), made);
    }
    main->removeFromDesktop();
}

TEST_F(ImportTest, QuitDuringAnImportCancelsItAndThenQuits) {
    int quits = 0;
    // Counts quits instead of quitting, so the test sees when, and how often, the quit action
    // runs.
    main->setQuitAction([&] { ++quits; });
    std::vector<juce::File> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back(at(files.root() / "many" / ("m" + std::to_string(i) + ".wav")));
        // 30 files of five seconds each, so the job is still running when quit is requested.
        writeHit(many.back(), 44100 * 5);
    }
    main->import(many, -1);
    ASSERT_TRUE(main->isBusy());
    main->requestQuit();
    // A quit request while busy only asks the job to stop; quitting waits until it has.
    EXPECT_EQ(quits, 0);  // not while the job still runs
    // It quits exactly once, after the job ends canceled, with no sample imported.
    ASSERT_TRUE(pumpUntil([&] { return quits == 1; }, 20000));
    EXPECT_FALSE(main->isBusy());
    EXPECT_EQ(status(), "Import canceled");
    EXPECT_TRUE(liveNames(doc()).empty());
}

TEST_F(ImportTest, DragsAreRefusedWhileBusyOrWhileTheSampleEditorIsOpen) {
    const auto a = at(files.root() / "a.wav");
    writeHit(a);
    const juce::StringArray dragged{a.getFullPathName()};
    const auto over = pointOver(1);

    // Busy set by hand, without a job running.
    access().setBusy(true);
    EXPECT_FALSE(main->isInterestedInFileDrag(dragged));
    // A drop and a direct import while busy are both ignored; after busy is cleared and the loop
    // pumped, still no sample.
    main->filesDropped(dragged, over.x, over.y);
    main->import({a}, -1);
    access().setBusy(false);
    test::pumpFor(50);
    EXPECT_TRUE(liveNames(doc()).empty());

    // Any component as the sample editor counts as the editor being open.
    main->overlay()->sampleEditor = std::make_unique<juce::Component>();
    EXPECT_FALSE(main->isInterestedInFileDrag(dragged));
    main->filesDropped(dragged, over.x, over.y);
    // A drop is refused while the editor is open, so no import starts.
    EXPECT_FALSE(main->isBusy());
    // IMPORT FOLDER still imports.
    main->import({a}, -1);
    waitForImport();
    EXPECT_EQ(liveNames(doc()).size(), 1u);
    // The editor is removed so that the main component is torn down without it.
    main->overlay()->sampleEditor.reset();
}

TEST_F(ImportTest, UnclearLevelsAreKeptInTheMiddleGroupAndReported) {
    // Two hits of one level form one cluster, which decides no group.
    const auto a = at(files.root() / "same a.wav");
    const auto b = at(files.root() / "same b.wav");
    writeHit(a);
    writeHit(b);
    importAndWait({a, b});
    const auto live = liveSamples(doc());
    ASSERT_EQ(live.size(), 2u);
    for (const auto* s : live) {
        // Both stay in column 2, the middle group, as auto-sorted samples with sortLock 0.
        EXPECT_EQ(doc().bandIndexOf(s->bandId), 2) << s->name;
        EXPECT_EQ(s->sortLock, 0) << s->name;
    }
    // The line about the middle group follows kTail after a single newline, not the blank line
    // that comes before skipped-file lines.
    EXPECT_EQ(access().report(), "2 samples imported into Direct / CENTER. Auto-sorted by recorded hit level." + kTail +
                                     "\n2 samples kept in the middle group because their dynamic level was unclear.");
    EXPECT_EQ(status(), "2 samples imported");
    // The note about unclear levels alone does not open the report box.
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace vt6::maker
