// The band grid through the real main component in a real window: opening a
// kit, then selecting, auditioning, muting, renaming and dragging boundaries
// with mouse events delivered through the window's peer.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/audio_fixtures.hpp"
#include "app/fake_audio.hpp"
#include "app/file_choosers.hpp"
#include "app/main_component.hpp"
#include "app/main_component_access.hpp"
#include "widgets/message_boxes.hpp"
#include "app/settings.hpp"
#include "editor/ui/band_grid_access.hpp"
#include "editor/ui/detail_fixture.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "editor/ui/peer_mouse.hpp"
#include "audio/sample_file_builder.hpp"
#include "format/reader.hpp"
#include "format/writer.hpp"
#include "support/temp_dir.hpp"
#include "widgets/gui_support.hpp"

namespace vt6::maker {
namespace {

using test::pumpUntil;
using ui::zemedit::BandGridTestAccess;
using P = juce::Point<float>;

juce::Button& mainButton(MainComponent& main, const juce::String& name) {
    for (auto* child : main.getChildren())
        if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getName() == name) return *b;
    throw std::runtime_error("no button " + name.toStdString());
}

struct GridWindowTest : ::testing::Test {
    test::TempDir files, temporary;
    std::string previousTmp;
    std::vector<juce::String> boxes;
    juce::File answer;
    // Declared before `main`, so the fake audio is in place when the component is built and is
    // destroyed after it.
    std::unique_ptr<test::ScopedFakeAudio> fake = std::make_unique<test::ScopedFakeAudio>();
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<test::PeerMouse> mouse;

    // The presenters and TMPDIR are set before the MainComponent is made, so nothing the component
    // does at start-up reaches a real dialog or the machine's temp folder.
    void SetUp() override {
        if (const char* tmp = std::getenv("TMPDIR")) previousTmp = tmp;
        setenv("TMPDIR", temporary.root().c_str(), 1);
        // Deleted before the component exists, so it is built without any file left at that path.
        settingsFileLocation().deleteFile();
        // Every message box is answered at once with result 0, and its title is kept, so each test
        // can end by checking that no box came up.
        ui::widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            boxes.push_back(o.getTitle());
            if (done) done(0);
        });
        // Every chooser request gets `answer` back, so a test sets `answer` before it clicks OPEN
        // ZEM or starts a save that asks.
        setFileChooserPresenter([this](const FileChooserRequest&, std::function<void(const juce::File&)> done) {
            done(answer);
        });
        main = std::make_unique<MainComponent>();
        main->addToDesktop(0);
        main->setVisible(true);
        // The PeerMouse below needs a peer, so the wait for one comes first.
        pumpUntil([&] { return main->getPeer() != nullptr && main->isShowing(); }, 2000);
        mouse = std::make_unique<test::PeerMouse>(test::PeerMouse{*main});

        // The kit is written into `files` and becomes the chooser's answer, so the OPEN ZEM click
        // right after it opens this file.
        answer = juce::File(test::writeKit(files.path("kit.zem"), 12, 4));
        mainButton(*main, "OPEN ZEM").onClick();
        // Opening runs as a busy job; the overlay is only there once that job has ended.
        ASSERT_TRUE(pumpUntil([&] { return !main->isBusy() && main->overlay() != nullptr; }, 20000));
    }
    void TearDown() override {
        main->removeFromDesktop();
        main.reset();
        test::pumpFor(20);
        ui::widgets::setMessageBoxPresenter({});
        setFileChooserPresenter({});
        // An empty saved value counts as no TMPDIR, so the variable is removed in that case rather
        // than set to "".
        if (previousTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", previousTmp.c_str(), 1);
    }

    ui::zemedit::ZemEditOverlay& overlay() { return *main->overlay(); }
    ui::zemedit::logic::EditDocument& doc() { return overlay().document(); }
    BandGridTestAccess grid() { return BandGridTestAccess(overlay()); }
    // Read through the grid each call, so it follows a rebuild of the columns; `k` counts chips
    // from the top of the column.
    ui::zemedit::ZemChip& chip(size_t column, size_t k) { return *grid().columns()[column]->chips[k]; }
    // A point of a component in the window's coordinates.
    P at(juce::Component& c, int x, int y) { return main->getLocalPoint(&c, juce::Point<int>(x, y)).toFloat(); }
    // A move to `p`, then two press/release pairs at the same point, which the window reads as a
    // double click.
    void doubleClick(P p) {
        mouse->send(p, {}, 1000);
        mouse->send(p, test::PeerMouse::held(false));
        mouse->send(p, {});
        mouse->send(p, test::PeerMouse::held(false));
        mouse->send(p, {});
    }
    // Sorted so that a test's expected list, written in uid order, does not depend on the order
    // the document keeps.
    std::vector<uint64_t> selection() {
        std::vector<uint64_t> s(doc().selection.begin(), doc().selection.end());
        std::sort(s.begin(), s.end());
        return s;
    }
};

TEST_F(GridWindowTest, ClicksSelectAndClear) {
    auto& a = chip(0, 0);
    auto& b = chip(0, 1);
    auto& c = chip(1, 0);
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<uint64_t> want;
    };
    // The steps run in order and each starts from the selection the one before left, so moving a
    // step changes what later steps expect.
    const std::vector<Step> steps = {
        {"click", [&] { mouse->gesture(at(a, 30, 11)); }, {a.uid}},
        {"ctrl adds", [&] { mouse->gesture(at(c, 30, 11), {}, false, juce::ModifierKeys::ctrlModifier); },
         {a.uid, c.uid}},
        {"plain click replaces", [&] { mouse->gesture(at(b, 30, 11)); }, {b.uid}},
        {"empty column space clears", [&] { mouse->gesture(at(*grid().columns()[2], 40, 300)); }, {}},
        {"select again", [&] { mouse->gesture(at(a, 30, 11)); }, {a.uid}},
        {"the overlay's background clears",
         [&] { mouse->gesture(at(overlay(), 20, overlay().getHeight() - 3)); }, {}},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(selection(), s.want) << s.name;
    }
    // Selects `a` again so the next part can show that an audition leaves the selection alone.
    mouse->gesture(at(a, 30, 11));
    EXPECT_TRUE(chip(0, 0).selected);
    // The play zone auditions on the device and leaves the selection.
    auto* device = test::fakeDevice(main->audition().deviceManager());
    ASSERT_NE(device, nullptr);
    const auto zones = ui::zemedit::chipZones(b.getWidth(), false);
    // A click 5 px into the play zone of `b`, which is not the selected chip.
    mouse->gesture(at(b, zones.playX + 5, 11));
    // Renders 512 frames from the fake device; a single non-zero left sample counts as sound.
    device->render(512);
    EXPECT_TRUE(std::any_of(device->left.begin(), device->left.end(), [](float v) { return v != 0.0f; }));
    EXPECT_EQ(selection(), std::vector<uint64_t>{a.uid});
}

TEST_F(GridWindowTest, MuteAndTheShellsUndo) {
    auto& a = chip(0, 0);
    const uint64_t uid = a.uid;
    const auto zones = ui::zemedit::chipZones(a.getWidth(), false);
    // The mute zone toggles the mute and, as checked below, also leaves nothing selected.
    mouse->gesture(at(a, zones.muteX + 6, 11));
    EXPECT_EQ(doc().sampleByUid(uid)->muted, 1);
    EXPECT_TRUE(chip(0, 0).silenced);
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(overlay().undoManager().getUndoDescription(), "Mute sample");
    // The shell's Undo button is enabled a little after the edit, so the test waits for it before
    // clicking it.
    pumpUntil([&] { return mainButton(*main, "Undo").isEnabled(); }, 1000);
    mainButton(*main, "Undo").triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return doc().sampleByUid(uid)->muted == 0; }, 2000));
    EXPECT_TRUE(pumpUntil([&] { return !chip(0, 0).silenced; }, 2000));
}

// A job's result on the status line holds until the document next changes,
// whatever the change: then the line names the file again.
TEST_F(GridWindowTest, AJobsResultGivesWayToTheFileNameAtTheNextChange) {
    // Writes a hit of 4410 samples at 44100 Hz and 16 bits into `files` and returns the file.
    const auto hit = [&](const char* name) {
        const juce::File f(juce::String::fromUTF8(files.path(name).c_str()));
        EXPECT_TRUE(test::writeAudioFile(f, test::hitAudio(4410), 44100, 16));
        return f;
    };
    const auto import = [&](std::vector<juce::File> list) {
        main->import(std::move(list), 0);
        ASSERT_TRUE(pumpUntil([&] { return !main->isBusy(); }, 20000));
    };
    // Waits for the button to be enabled; a click on a disabled button would do nothing, and the
    // step's status check would fail for the wrong reason.
    const auto press = [&](const char* name) {
        ASSERT_TRUE(pumpUntil([&] { return mainButton(*main, name).isEnabled(); }, 2000)) << name;
        mainButton(*main, name).triggerClick();
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        juce::String status;
    };
    // Each step's expected status follows from the rule above: a job's own text stays until the
    // next change, so an Undo, an edit or a Redo brings back "kit.zem".
    const std::vector<Step> steps = {
        {"import", [&] { import({hit("a.wav"), hit("b.wav")}); }, "2 samples imported"},
        {"Undo", [&] { press("Undo"); }, "kit.zem"},
        {"import again", [&] { import({hit("c.wav")}); }, "1 sample imported"},
        {"an edit", [&] { mouse->gesture(at(chip(0, 0), ui::zemedit::chipZones(chip(0, 0).getWidth(), false).muteX + 6, 11)); },
         "kit.zem"},
        {"save", [&] { main->keyPressed(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0));
                       ASSERT_TRUE(pumpUntil([&] { return !main->isBusy(); }, 20000)); },
         "Saved kit.zem"},
        {"Undo after the save", [&] { press("Undo"); }, "kit.zem"},
        {"import after the Undo", [&] { import({hit("d.wav")}); }, "1 sample imported"},
        {"Undo of the import", [&] { press("Undo"); }, "kit.zem"},
        {"save again", [&] { main->keyPressed(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0));
                             ASSERT_TRUE(pumpUntil([&] { return !main->isBusy(); }, 20000)); },
         "Saved kit.zem"},
        {"Redo", [&] { press("Redo"); }, "kit.zem"},
    };
    MainComponentTestAccess access(*main);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // A pressed button's click is posted, and so is what it says; the
        // job's own change messages come after it ended: not a change.
        test::pumpPosted();
        // Not asserted: the fixed 150 ms pump after it lets a late message change the line again,
        // and the check that follows catches it.
        pumpUntil([&] { return access.status() == s.status; }, 20000);
        test::pumpFor(150);
        EXPECT_EQ(access.status(), s.status);
    }
    EXPECT_TRUE(boxes.empty()) << boxes[0];
}

TEST_F(GridWindowTest, DoubleClickOnTheTitleRowRenames) {
    auto& column = *grid().columns()[1];
    // The title row is near the column's top edge; y = 6 lands there.
    doubleClick(at(column, 30, 6));
    ASSERT_TRUE(column.renameEditor.isVisible());
    // The spaces and the lower-case letter are there to test how the name is tidied: "  soft " is
    // stored as "Soft".
    column.renameEditor.setText("  soft ");
    column.renameEditor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return doc().bands[1].name == "Soft"; }, 2000));
    EXPECT_EQ(overlay().undoManager().getUndoDescription(), "Rename dynamic");
    // Same column object: no rebuild for a rename.
    EXPECT_EQ(grid().columns()[1].get(), &column);
    EXPECT_EQ(column.getTitle(), "Soft");
}

// The box opens with the old name selected, so typing replaces it; Escape
// closes it without renaming.
TEST_F(GridWindowTest, RenameBoxReplacesTheOldNameAndEscapeCancels) {
    auto& column = *grid().columns()[1];
    const auto p = at(column, 30, 6);
    const auto type = [&](const juce::String& text) {
        // Each character is sent straight to the box's keyPressed, so no window focus is involved.
        for (const auto c : text) column.renameEditor.keyPressed(juce::KeyPress(0, 0, c));
    };
    doubleClick(p);
    ASSERT_TRUE(column.renameEditor.isVisible());
    EXPECT_EQ(column.renameEditor.getText(), "G2");
    // The range 0–2 covers the whole old name "G2", so the first typed key replaces it.
    EXPECT_EQ(column.renameEditor.getHighlightedRegion(), juce::Range<int>(0, 2));
    type("ghost notes");
    column.renameEditor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return !column.renameEditor.isVisible(); }, 2000));
    EXPECT_EQ(doc().bands[1].name, "Ghost notes");

    // The undo state is recorded before the cancelled edit; Escape must leave both the description
    // and the number of actions as they were.
    const auto steps = overlay().undoManager().getNumActionsInCurrentTransaction();
    const auto undoName = overlay().undoManager().getUndoDescription();
    doubleClick(p);
    ASSERT_TRUE(column.renameEditor.isVisible());
    // 0–11 is the whole of "Ghost notes", the name stored by the first rename.
    EXPECT_EQ(column.renameEditor.getHighlightedRegion(), juce::Range<int>(0, 11));
    type("x");
    column.renameEditor.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_TRUE(pumpUntil([&] { return !column.renameEditor.isVisible(); }, 2000));
    // Extra pumping so that a rename posted late would have reached the document before the
    // checks.
    test::pumpFor(50);
    EXPECT_EQ(doc().bands[1].name, "Ghost notes");
    EXPECT_EQ(overlay().undoManager().getUndoDescription(), undoName);
    EXPECT_EQ(overlay().undoManager().getNumActionsInCurrentTransaction(), steps);
}

TEST_F(GridWindowTest, BoundaryDragIsLiveAndOneStep) {
    auto g = grid();
    auto& editor = *g.editors()[0];
    const auto before = doc().velocitySplits;
    const int columnWidth = g.columns()[0]->getWidth();
    const auto start = at(editor, 7, 200);

    // Cleared so that canUndo reflects only this test's gestures.
    overlay().undoManager().clearUndoHistory();
    // A press and release with no move in between: this must change nothing and record no undo
    // step.
    mouse->gesture(start);
    EXPECT_FALSE(overlay().undoManager().canUndo()) << "a press without a move";
    EXPECT_EQ(doc().velocitySplits, before);

    mouse->send(start, {}, 1000);
    mouse->send(start, test::PeerMouse::held(false));
    // A press, then a drag 60 px to the right with the button held.
    mouse->send(start + P(60, 0), test::PeerMouse::held(false));
    // Live: the column follows while the document is unchanged.
    EXPECT_GT(g.columns()[0]->getWidth(), columnWidth + 50);
    EXPECT_EQ(doc().velocitySplits, before);
    mouse->send(start + P(60, 0), {});
    EXPECT_GT(doc().velocitySplits[0], before[0]);
    EXPECT_EQ(overlay().undoManager().getUndoDescription(), "Move dynamics boundary");
    // The handle survived its own release.
    EXPECT_EQ(g.editors()[0].get(), &editor);
    overlay().undoManager().undo();
    pumpUntil([&] { return doc().velocitySplits == before; }, 1000);
    EXPECT_EQ(doc().velocitySplits, before);
    // A single undo restores the splits and leaves nothing to undo, so the whole drag was one undo
    // step.
    EXPECT_FALSE(overlay().undoManager().canUndo()) << "the drag was one step";
}

// A kit whose two groups overlap (0..0.6 and 0.4..1), shown split at 64:
// a boundary dragged and saved, then taken back (by Undo, or dragged back)
// and saved again. The second save is judged against the file the first one
// wrote: every range in the file is the range the grid shows.
TEST_F(GridWindowTest, ASplitTakenBackAfterASaveIsSavedWhereTheGridShowsIt) {
    test::SampleFileBuilder builder;
    fmt::Zem6Model m = test::kitModel(builder, 6, 2, "Odd");
    // The two groups overlap between 0.4 and 0.6; the document shows this kit with one split, at
    // 64.
    m.metadata.dynamics[0].high = 0.6;
    m.metadata.dynamics[1].low = 0.4;
    const std::string path = files.path("odd.zem");
    ASSERT_TRUE(fmt::writeZem6File(path, m, builder.payloads()).ok());
    answer = juce::File(path);
    mainButton(*main, "OPEN ZEM").onClick();
    ASSERT_TRUE(pumpUntil([&] { return !main->isBusy() && main->overlay() != nullptr && doc().bands.size() == 2; },
                          20000));
    ASSERT_EQ(doc().velocitySplits, std::vector<int32_t>{64});

    MainComponentTestAccess access(*main);
    // The status is cleared first so that "Saved odd.zem" can only come from this save and not
    // from the one before.
    auto save = [&] {
        main->setStatus({});
        main->getPeer()->handleKeyPress(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0));
        ASSERT_TRUE(pumpUntil([&] { return !main->isBusy() && access.status() == "Saved odd.zem"; }, 20000))
            << access.status();
        test::pumpFor(50);
    };
    // The same move, press, drag and release as in the test above, moved by `dx` pixels.
    auto dragBy = [&](float dx) {
        auto& editor = *grid().editors()[0];
        const auto start = at(editor, 7, 200);
        mouse->send(start, {}, 1000);
        mouse->send(start, test::PeerMouse::held(false));
        mouse->send(start + P(dx, 0), test::PeerMouse::held(false));
        mouse->send(start + P(dx, 0), {});
    };
    // Each group's range in the file, in velocity steps, against the grid's.
    auto expectFileAsShown = [&] {
        auto reread = fmt::openZem6File(path, fmt::ReadPolicy{});
        ASSERT_TRUE(reread.ok()) << reread.message();
        std::vector<fmt::BandDef> bands = reread.value().model.metadata.dynamics;
        // Sorted by id and then matched to the grid by position: group k runs from split k−1 (0
        // for the first) up to split k (127 for the last).
        std::sort(bands.begin(), bands.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        const std::vector<int32_t> splits = doc().velocitySplits;
        ASSERT_EQ(bands.size(), splits.size() + 1);
        for (size_t k = 0; k < bands.size(); ++k) {
            const int32_t low = k == 0 ? 0 : splits[k - 1];
            const int32_t high = k == splits.size() ? 127 : splits[k];
            ASSERT_TRUE(bands[k].low && bands[k].high) << k;
            // The file stores fractions. With a split at 64, group 0 must read back as
            // lround(low·127)=0 and lround(high·127)=64, and group 1 as 64 and 127.
            EXPECT_EQ(std::lround(*bands[k].low * 127.0), low) << "group " << k;
            EXPECT_EQ(std::lround(*bands[k].high * 127.0), high) << "group " << k;
        }
    };

    SCOPED_TRACE("Undo");
    dragBy(60);
    ASSERT_GT(doc().velocitySplits[0], 64);
    save();
    expectFileAsShown();
    overlay().undoManager().undo();
    // The undo brings the split back to 64, the value the file held before the first save; the
    // second save must still write it.
    ASSERT_TRUE(pumpUntil([&] { return doc().velocitySplits == std::vector<int32_t>{64}; }, 1000));
    save();
    expectFileAsShown();

    SCOPED_TRACE("dragged back");
    const std::vector<int32_t> before = doc().velocitySplits;
    dragBy(60);
    ASSERT_NE(doc().velocitySplits, before);
    save();
    expectFileAsShown();
    // Dragging back need not land on the earlier split exactly; the file is compared against
    // whatever the grid now shows.
    dragBy(-60);
    save();
    expectFileAsShown();
    EXPECT_TRUE(boxes.empty()) << boxes[0];
}

TEST_F(GridWindowTest, WheelZoomsAroundThePointer) {
    auto g = grid();
    const auto area = overlay().gridAreaBounds();
    // The pointer sits 300 px into the grid area. Its position as a share of the content width
    // must be the same after the zoom.
    const int anchor = 300;
    const auto p = main->getLocalPoint(&overlay(), juce::Point<int>(area.getX() + anchor, area.getY() + 100));
    const int contentBefore = g.content().getWidth();
    const double levelBefore = static_cast<double>(anchor) / contentBefore;
    // One wheel step of 0.5 gives a zoom factor of 1.25, and the content becomes the area width ×
    // 1.25, rounded.
    mouse->wheel(p.toFloat(), 0.5f);
    EXPECT_EQ(overlay().zoomFactor(), 1.25);
    EXPECT_EQ(g.content().getWidth(), static_cast<int>(std::round(area.getWidth() * 1.25)));
    // The content under the pointer stays under it.
    const double levelAfter = (g.horizontal().getCurrentRangeStart() + anchor) / g.content().getWidth();
    EXPECT_NEAR(levelAfter, levelBefore, 0.002);
}

// A name still in the rename box when the save starts is the name the file
// holds, and the document is then saved with nothing left to ask about.
TEST_F(GridWindowTest, ANameStillBeingTypedIsSavedByASave) {
    struct Way {
        const char* what;
        std::function<void()> save;
    };
    const Way ways[] = {
        {"SAVE clicked",
         [&] {
             auto* save = buttonNamed(overlay(), "SAVE");
             ASSERT_NE(save, nullptr);
             mouse->gesture(at(*save, save->getWidth() / 2, save->getHeight() / 2));
         }},
        {"Ctrl+S", [&] { main->getPeer()->handleKeyPress(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0)); }},
    };
    MainComponentTestAccess access(*main);
    const std::string path = answer.getFullPathName().toStdString();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        // "Toms S" or "Toms C": each way types a different name, so the second pass cannot pass on
        // the first pass's result.
        const std::string typed = std::string("Toms ") + way.what[0];
        auto& column = *grid().columns()[1];
        doubleClick(at(column, 30, 6));
        ASSERT_TRUE(column.renameEditor.isVisible());
        const auto before = doc().bands[1].name;
        // The box holds the keyboard, as it would while a user types; the save has to take the
        // text from the open box.
        column.renameEditor.grabKeyboardFocus();
        for (const auto c : juce::String(typed)) column.renameEditor.keyPressed(juce::KeyPress(0, 0, c));
        ASSERT_EQ(doc().bands[1].name, before) << "renamed before Return";

        main->setStatus({});
        way.save();
        ASSERT_TRUE(pumpUntil([&] { return !main->isBusy() && access.status() == "Saved kit.zem"; }, 20000))
            << access.status();
        // Not asserted: the rename can arrive after the status changes, and the checks below
        // report what actually happened.
        pumpUntil([&] { return doc().bands[1].name == typed && !doc().dirty(); }, 20000);
        test::pumpFor(100);
        EXPECT_EQ(doc().bands[1].name, typed);
        EXPECT_FALSE(doc().dirty()) << "the file holds every change";
        auto reread = fmt::openZem6File(path, fmt::ReadPolicy{});
        ASSERT_TRUE(reread.ok()) << reread.message();
        bool stored = false;
        // Any group in the reread file may carry the name; the file's group order is not relied on
        // here.
        for (const auto& band : reread.value().model.metadata.dynamics) stored |= band.name == typed;
        EXPECT_TRUE(stored) << "the file does not hold the typed name";
        EXPECT_TRUE(boxes.empty()) << boxes[0];
    }
}


// A save stores every sample as 32-bit float and measures it anew: the detail
// strip says what the file now holds at once, without another click, and
// every sample's stored facts are those a reopen of the file reads.
TEST_F(GridWindowTest, AfterASaveTheDetailStripShowsWhatTheFileHolds) {
    struct Kit {
        const char* what;
        std::string path;
    };
    // The kit: 16-bit mono with no stored power. The detail kit: 16- and
    // 24-bit, mono and stereo, 44.1k to 96k, stored powers its audio does
    // not have, and a room channel.
    const Kit kits[] = {
        {"kit", answer.getFullPathName().toStdString()},
        {"detail kit", ui::zemedit::detailtest::writeDetailKit(files.path("detail.zem"))},
    };
    MainComponentTestAccess access(*main);
    const auto strip = [&]() -> ui::zemedit::DetailStrip& {
        return ui::zemedit::ZemEditOverlayDetailAccess(overlay()).strip();
    };
    // What the strip shows for one chip: the chip's uid, its label, the format line and the
    // measures line.
    const auto shown = [&] {
        auto& s = strip();
        return std::make_tuple(s.shownUid(), s.label(), s.formatText(), s.measuresText());
    };
    using Facts = std::tuple<uint64_t, uint64_t, uint64_t, double>;  // rate, bits, channels, power
    const auto facts = [&] {
        std::map<uint64_t, Facts> out;
        // Only samples that looking up their own uid returns are counted, so each uid maps to one
        // entry.
        for (const auto& s : doc().samples)
            if (doc().sampleByUid(s.uid) == &s) out[s.uid] = Facts{s.sampleRate, s.bits, s.channels, s.key13Value};
        return out;
    };
    const auto open = [&](const std::string& path) {
        answer = juce::File(juce::String::fromUTF8(path.c_str()));
        mainButton(*main, "OPEN ZEM").onClick();
        // ASSERT in this lambda only returns from the lambda; the loop checks HasFatalFailure
        // after each call.
        ASSERT_TRUE(pumpUntil([&] { return !main->isBusy() && main->overlay() != nullptr; }, 20000));
        ASSERT_EQ(access.status(), answer.getFileName());
    };
    const auto click = [&](uint64_t uid) {
        for (auto& column : grid().columns())
            for (auto& c : column->chips)
                if (c->uid == uid) {
                    mouse->gesture(at(*c, 30, 11));
                    return;
                }
        ADD_FAILURE() << "no chip for uid " << uid;
    };
    for (const Kit& kit : kits) {
        SCOPED_TRACE(kit.what);
        // The first kit is already open from SetUp, so it is opened here only when the path
        // differs.
        if (kit.path != answer.getFullPathName().toStdString()) open(kit.path);
        if (HasFatalFailure()) return;
        // The hit analysis of the opened file done, nothing but the save
        // itself is left to refresh the strip.
        ASSERT_TRUE(pumpUntil([&] { return doc().unmeasuredUids.empty(); }, 20000));
        test::pumpFor(150);
        const uint64_t uid = chip(0, 0).uid;
        click(uid);
        ASSERT_EQ(strip().shownUid(), uid);
        // Neither kit holds 32-bit samples before the save, so "32-bit" appearing in the strip can
        // only come from the save.
        EXPECT_EQ(strip().formatText().find("32-bit"), std::string::npos) << strip().formatText();

        main->getPeer()->handleKeyPress(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0));
        const juce::String saved = "Saved " + answer.getFileName();
        ASSERT_TRUE(pumpUntil([&] { return !main->isBusy() && access.status() == saved; }, 20000))
            << access.status();
        // The strip and the title are told of the save by posted calls.
        pumpUntil([&] {
            return std::get<2>(shown()).find("32-bit") != std::string::npos &&
                   ui::zemedit::ZemEditOverlayDetailAccess(overlay()).title().getText() ==
                       answer.getFileNameWithoutExtension();
        }, 20000);
        test::pumpFor(100);
        EXPECT_TRUE(boxes.empty()) << boxes[0];
        const auto afterSave = shown();
        const auto savedFacts = facts();
        const juce::String title = ui::zemedit::ZemEditOverlayDetailAccess(overlay()).title().getText();
        EXPECT_EQ(title, answer.getFileNameWithoutExtension());
        EXPECT_EQ(std::get<0>(afterSave), uid);
        EXPECT_NE(std::get<2>(afterSave).find("32-bit"), std::string::npos) << std::get<2>(afterSave);
        EXPECT_FALSE(doc().dirty());

        // Reopens the same file. The strip for the same uid and the facts of every sample must
        // equal those shown right after the save.
        open(kit.path);
        if (HasFatalFailure()) return;
        click(uid);
        EXPECT_EQ(shown(), afterSave);
        EXPECT_EQ(facts(), savedFacts);
        EXPECT_EQ(ui::zemedit::ZemEditOverlayDetailAccess(overlay()).title().getText(), title);
    }
}

}  // namespace
}  // namespace vt6::maker
