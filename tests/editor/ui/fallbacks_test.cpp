// The overlay's own NEW, RESET, add-from-audio, live capture, snapshots and
// save, under a host that leaves the shell's four callbacks empty.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis/hit_detector.hpp"
#include "audio/codec.hpp"
#include "audio/legacy/legacy_builder.hpp"
#include "audio/legacy/legacy_import.hpp"
#include "editor/ui/detail_fixture.hpp"
#include "editor/ui/extract_hits.hpp"
#include "editor/ui/fallbacks_host.hpp"
#include "editor/ui/kit_fixture.hpp"
#include "editor/ui/listening_box.hpp"
#include "editor/ui/user_messages.hpp"
#include "editor/ui/zem_edit_overlay.hpp"
#include "format/reader.hpp"
#include "platform/file_content.hpp"
#include "platform/paths.hpp"
#include "support/other_change.hpp"
#include "support/temp_dir.hpp"
#include "widgets/gui_support.hpp"
#include "widgets/menus.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::ui::zemedit {

// Reaches the overlay's fallback actions and state.
class ZemEditOverlayFallbacksAccess {
public:
    // Holds a reference, so the overlay must outlive each accessor; tests either build one per
    // call, as in Access(o).doNew(), or keep one next to the overlay.
    explicit ZemEditOverlayFallbacksAccess(ZemEditOverlay& o) : o_(o) {}
    void doNew() { o_.doNew(); }
    void doReset() { o_.doReset(); }
    void showAddFromAudioMenu() { o_.showAddFromAudioMenu(); }
    void snapshotTick() { o_.snapshotTick(); }
    void captureTick() { o_.captureTick(); }
    void stopLiveCapture() { o_.stopLiveCapture(); }
    // Capturing is read off the live-capture timer alone: the overlay counts as capturing exactly
    // while that timer runs.
    bool capturing() const { return o_.liveCaptureTimer.isTimerRunning(); }
    // Null when no listening box is up or it is not a ListeningBox; the capture tests read null as
    // "the box was taken down".
    ListeningBox* box() const { return dynamic_cast<ListeningBox*>(o_.listeningBox.get()); }
    // Returned by reference, so tests see the overlay's own capture buffer as each tick and each
    // stop leaves it.
    std::vector<float>& buffer() { return o_.captureBuffer; }
    int64_t consumedEnd() const { return o_.captureConsumedEnd; }
    // Takes the snapshot pause off the real clock and the real timer.
    void useClock(std::function<uint32_t()> clock) {
        // The real timer is stopped first so that only the test's explicit snapshotTick calls run
        // the pause logic; otherwise the message loop could fire extra ticks that read the
        // injected clock.
        o_.snapshotTimer.stopTimer();
        o_.snapshotClock = std::move(clock);
    }
    bool snapshotTimerRunning() const { return o_.snapshotTimer.isTimerRunning(); }
    // Null when no save dialog is open, including once it has closed; answerSaveDialog waits on
    // that to know the answer was handled.
    juce::AlertWindow* saveDialog() const { return o_.saveDialog.getComponent(); }
    juce::Button& importButton() { return o_.importButton; }

private:
    ZemEditOverlay& o_;
};

namespace {

using Access = ZemEditOverlayFallbacksAccess;
using test::pumpUntil;

// --------------------------------------------------------------- fixtures

// A drum-like hit: decaying noise over a low tone, `seconds` long.
std::vector<float> drumHit(double rate, double seconds, uint32_t seed) {
    std::vector<float> hit(static_cast<size_t>(seconds * rate));
    // Multiplying by the seed gives each seed its own starting state, and the added one means seed
    // 0 still starts at 1 and not at 0.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < hit.size(); ++i) {
        // One linear congruential step per sample; unsigned arithmetic wraps modulo 2^32, so a
        // given seed always yields the same noise.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits are below 16777216, so dividing by 8388608 gives a value in [0, 2), and
        // subtracting 1 gives noise in [-1, 1).
        const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        const double t = static_cast<double>(i) / rate;
        // The envelope exp(-t/0.03) is about 0.37 at 30 ms and about 0.00024 at 0.25 s, so a hit
        // dies away within the length track() gives it; the peak stays at or below 0.9 (0.5 noise
        // plus 0.4 tone).
        hit[i] = static_cast<float>(std::exp(-t / 0.03) * (0.5 * noise + 0.4 * std::sin(2.0 * M_PI * 90.0 * t)));
    }
    return hit;
}

// A mono track of `seconds` with a hit at each of `at` (seconds).
std::vector<float> track(double rate, double seconds, const std::vector<double>& at) {
    // Silence the length of the track, for example 3.0 s at 44100 is 132300 samples; hits are then
    // added into it.
    std::vector<float> out(static_cast<size_t>(seconds * rate), 0.0f);
    uint32_t seed = 1;
    for (double t : at) {
        // Each hit takes the next seed, so two hits in one track have different noise; every hit
        // is 0.25 s long.
        const auto hit = drumHit(rate, 0.25, seed++);
        const auto first = static_cast<size_t>(t * rate);
        // Hits are summed, so overlapping hits add up, and any part that runs past the track's end
        // is dropped rather than growing the buffer.
        for (size_t i = 0; i < hit.size() && first + i < out.size(); ++i) out[first + i] += hit[i];
    }
    return out;
}

// A 16-bit stereo WAV file of the track (right channel at 0.8).
juce::File writeStereoWav(const std::string& path, const std::vector<float>& mono, double rate) {
    juce::File file(juce::String::fromUTF8(path.c_str()));
    // Both channels come from the mono track, and the right one is scaled by 0.8 so the two
    // channels differ and their average matches neither one.
    juce::AudioBuffer<float> buffer(2, static_cast<int>(mono.size()));
    for (int i = 0; i < buffer.getNumSamples(); ++i) {
        buffer.setSample(0, i, mono[static_cast<size_t>(i)]);
        buffer.setSample(1, i, 0.8f * mono[static_cast<size_t>(i)]);
    }
    juce::WavAudioFormat wav;
    // JUCE's createWriterFor takes ownership of the stream only when it returns a writer, so the
    // unique_ptr keeps the stream until then and deletes it if the writer cannot be made.
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 16, {}, 0));
    // On failure the test is marked failed, but the File is still returned, so the caller goes on
    // and fails on its own checks.
    if (writer == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return file;
    }
    // Ownership passes to the writer only after it exists; the writer flushes and closes the file
    // when it is destroyed as this function returns.
    stream.release();
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    return file;
}

// Catches every message box and popup menu that the code under test shows, together with the
// callback that would receive the user's choice, so a test can read what was shown and answer it
// later. The constructor installs global presenters and the destructor clears them, so a second
// Recorded would take the presenters over and the first one's destructor would clear them for
// both.
struct Recorded {
    std::vector<juce::MessageBoxOptions> boxes;
    std::vector<std::function<void(int)>> answers;
    std::vector<juce::PopupMenu> menus;
    std::vector<std::function<void(int)>> menuAnswers;
    Recorded() {
        // Box options are copied and kept, and the callback is stored without running, so the code
        // under test waits until the test calls answer().
        widgets::setMessageBoxPresenter([this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            boxes.push_back(o);
            answers.push_back(std::move(done));
        });
        // Menu callbacks are kept apart from box callbacks; tests call menuAnswers[k] directly
        // with an item id, or with 0 to dismiss the menu.
        widgets::setMenuPresenter(
            [this](const juce::PopupMenu& m, const juce::PopupMenu::Options&, std::function<void(int)> done) {
                menus.push_back(m);
                menuAnswers.push_back(std::move(done));
            });
    }
    ~Recorded() {
        // Empty presenters are installed so that nothing shown later writes into this destroyed
        // object.
        widgets::setMessageBoxPresenter({});
        widgets::setMenuPresenter({});
    }
    // Answers the most recent box that is still unanswered, so boxes shown one after another are
    // answered newest first. The boxes vector keeps every box, so r.boxes[i] stays readable after
    // its answer.
    void answer(int result) {
        // A fatal assertion inside a helper returns only from answer(); the calling test goes on
        // and fails on its own checks.
        ASSERT_FALSE(answers.empty());
        auto done = std::move(answers.back());
        answers.pop_back();
        // A box shown with no callback is answered by doing nothing.
        if (done) done(result);
    }
};

// The overlay under the fallbacks host, sized as in the program.
struct Fixture {
    // Each Fixture has its own temporary folder. Members are destroyed in reverse order, so the
    // overlay goes before the host and the folder it writes into.
    test::TempDir dir;
    test::FallbacksHost host;
    std::unique_ptr<ZemEditOverlay> overlay;

    Fixture() {
        // The snapshot folder is named "unsaved"; the save-place tests depend on
        // dir.path("unsaved") being this same folder.
        host.snapshotFolder = dir.path("unsaved");
        host.libraryFolder = dir.path("library");
        // Both folders are created up front, so the overlay finds them already on disk.
        juce::File(juce::String(host.snapshotFolder)).createDirectory();
        juce::File(juce::String(host.libraryFolder)).createDirectory();
    }
    // Builds the new overlay before the old one is destroyed by the assignment; the host-record
    // test relies on this when it opens twice in one Fixture.
    ZemEditOverlay& open(ZemEditDeps deps) {
        overlay = std::make_unique<ZemEditOverlay>(std::move(deps));
        overlay->setSize(1280, 689);
        return *overlay;
    }
    // An empty path opens a new document, which the chooser test shows is named "Untitled".
    ZemEditOverlay& open(const std::string& filePath = {}) {
        auto deps = host.deps();
        deps.filePath = filePath;
        return open(std::move(deps));
    }
    // Writes a kit into the library folder and returns its path. The reset tests show the default
    // kit has four samples and reloads with four bands. Writing the same name again rewrites the
    // file, which the host-record test uses to change a file under the editor.
    std::string kit(const std::string& name = "Kit.zem", int samples = 4) {
        return test::writeKit(host.libraryFolder + "/" + name, samples, 4, "Kit");
    }
    // Always the overlay's current document, so after NEW or RESET it returns the replacement and
    // not the document that was open before.
    logic::EditDocument& doc() { return overlay->document(); }
    juce::StringArray undoSteps() { return overlay->undoManager().getUndoDescriptions(); }
};

// ------------------------------------------------------------ NEW / RESET

TEST(FallbackNew, AsksOnlyWithUnsavedChangesAndActsOnTheAnswer) {
    // Each case says whether the document is dirty, which box result is given (none means no box
    // may appear), whether the document ends up replaced by an empty one, and how many snapshots
    // the host must be told to discard.
    struct Case {
        const char* what;
        bool dirty;
        std::optional<int> answer;  // none: no question
        bool replaced;
        int discards;
    };
    // Box results follow JUCE's three-button convention: 1 for the first button (Save), 2 for the
    // second (Discard), 0 for the last (Cancel).
    const Case cases[] = {
        {"clean: a new document at once", false, std::nullopt, true, 0},
        {"Discard: forgets the snapshot, then starts", true, 2, true, 1},
        {"Cancel: nothing", true, 0, false, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        Recorded r;
        auto& o = f.open(f.kit());
        ASSERT_EQ(f.doc().liveSampleCount, 4u);
        // The key is read before NEW, because the snapshot that gets discarded must be the old
        // document's and not the new one's.
        const std::string keyBefore = o.snapshotKey();
        // Adding a band makes the document dirty, and only a dirty document is asked about.
        if (c.dirty) f.doc().addBand();
        Access(o).doNew();
        ASSERT_EQ(r.boxes.size(), c.answer ? 1u : 0u) << c.what;
        if (c.answer) {
            EXPECT_EQ(r.boxes[0].getTitle(), "Unsaved changes");
            EXPECT_EQ(r.boxes[0].getMessage(),
                      "The loaded zem has unsaved changes. Save them before starting a new zem?");
            EXPECT_EQ(r.boxes[0].getIconType(), juce::MessageBoxIconType::QuestionIcon);
            ASSERT_EQ(r.boxes[0].getNumButtons(), 3);
            EXPECT_EQ(r.boxes[0].getButtonText(0), "Save");
            EXPECT_EQ(r.boxes[0].getButtonText(1), "Discard");
            EXPECT_EQ(r.boxes[0].getButtonText(2), "Cancel");
            r.answer(*c.answer);
        }
        // Replacement is read from the sample count: the kit has four samples and an empty
        // document has none.
        EXPECT_EQ(f.doc().liveSampleCount == 0, c.replaced) << c.what;
        // A clean NEW discards no snapshot, and Cancel leaves the snapshot where it is.
        ASSERT_EQ(f.host.discarded.size(), static_cast<size_t>(c.discards)) << c.what;
        if (c.discards > 0) {
            EXPECT_EQ(f.host.discarded[0], keyBefore) << c.what;
        }
        if (c.replaced) {
            EXPECT_EQ(f.doc().name, "Untitled") << c.what;
            EXPECT_TRUE(o.deps.filePath.empty()) << c.what;
            // The old document's commands are gone with it.
            EXPECT_FALSE(o.undoManager().canUndo()) << c.what;
        }
    }
}

TEST(FallbackNew, SaveStartsTheNewDocumentOnlyAfterASuccessfulSave) {
    struct Case {
        const char* what;
        bool chooserAnswers;  // false: the chooser is dismissed
        bool writable;
        bool replaced;
    };
    const Case cases[] = {
        {"saved", true, true, true},
        {"chooser cancelled", false, true, false},
        {"save failed", true, false, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        Recorded r;
        auto& o = f.open();
        // One tenth of a second at 44100 (4410 frames) gives the new document something unsaved
        // without opening a kit, so NEW asks first.
        std::vector<float> pcm(4410, 0.1f);
        ASSERT_NE(o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false), 0u);
        const std::string target =
            c.writable ? f.host.libraryFolder + "/First.zem" : f.dir.write("plain-file", fmt::Bytes{1}) + "/First.zem";
        // With no queued choice the host's chooser returns nothing, and the save counts as
        // dismissed.
        if (c.chooserAnswers) f.host.saveChoices = {target};
        Access(o).doNew();
        // Result 1 is Save; the document may be replaced only once the write has succeeded.
        r.answer(1);
        EXPECT_EQ(f.doc().liveSampleCount == 0, c.replaced) << c.what;
        // The target exists only when the chooser gave a path and its folder could be written.
        EXPECT_EQ(test::TempDir::exists(target), c.writable && c.chooserAnswers) << c.what;
        if (!c.writable) {
            // The failure adds a second box after the question; the question itself stays at index
            // 0.
            ASSERT_EQ(r.boxes.size(), 2u) << c.what;
            EXPECT_EQ(r.boxes[1].getTitle(), "Cannot save zem");
            EXPECT_EQ(r.boxes[1].getMessage(), juce::String::fromUTF8(maker::saveErrorText(6).c_str()));
        }
    }
}

TEST(FallbackReset, ReloadsAsOpenedAndClearsTheHistory) {
    struct Case {
        const char* what;
        bool dirty;
        std::optional<int> answer;
        bool reloaded;
    };
    // The Reset box has two buttons, so result 1 is Reset and 0 is Cancel.
    const Case cases[] = {
        {"clean: at once", false, std::nullopt, true},
        {"Reset", true, 1, true},
        {"Cancel changes nothing", true, 0, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        Recorded r;
        auto& o = f.open(f.kit());
        const std::string key = o.snapshotKey();
        if (c.dirty) f.doc().addBand();
        // The band count is read after the dirtying edit, so Cancel can be checked to keep that
        // edit.
        const auto bands = f.doc().bandCount();
        Access(o).doReset();
        ASSERT_EQ(r.boxes.size(), c.answer ? 1u : 0u) << c.what;
        if (c.answer) {
            EXPECT_EQ(r.boxes[0].getTitle(), "Reset the zem");
            EXPECT_EQ(r.boxes[0].getMessage(),
                      "Discard every edit and reload the zem as it was opened? This cannot be undone.");
            ASSERT_EQ(r.boxes[0].getNumButtons(), 2);
            EXPECT_EQ(r.boxes[0].getButtonText(0), "Reset");
            EXPECT_EQ(r.boxes[0].getButtonText(1), "Cancel");
            r.answer(*c.answer);
        }
        if (c.reloaded) {
            // Four bands is the kit as it was written to disk, so the added band is gone.
            EXPECT_EQ(f.doc().bandCount(), 4u) << c.what;
            EXPECT_FALSE(f.doc().dirty()) << c.what;
            EXPECT_FALSE(o.undoManager().canUndo()) << c.what;
            // Even a clean reset tells the host to discard the snapshot stored under the
            // document's key.
            ASSERT_EQ(f.host.discarded.size(), 1u) << c.what;
            EXPECT_EQ(f.host.discarded[0], key) << c.what;
        } else {
            EXPECT_EQ(f.doc().bandCount(), bands) << c.what;
            EXPECT_TRUE(o.undoManager().canUndo()) << c.what;
            EXPECT_TRUE(f.host.discarded.empty()) << c.what;
        }
    }
}

TEST(FallbackReset, UndoAfterAResetNeverReachesTheOldDocument) {
    Fixture f;
    Recorded r;
    auto& o = f.open(f.kit());
    // Two bands are added so an undo would have something to take back if the old history had
    // survived the reset.
    f.doc().addBand();
    f.doc().addBand();
    Access(o).doReset();
    r.answer(1);
    ASSERT_EQ(f.doc().bandCount(), 4u);
    o.undoManager().undo();
    // A pump whose condition is never true just runs the message loop for 20 ms, so any work the
    // undo posted has run before the check.
    pumpUntil([] { return false; }, 20);
    EXPECT_EQ(f.doc().bandCount(), 4u);
    // Four bands and still clean: nothing from before the reset came back.
    EXPECT_FALSE(f.doc().dirty());
}

// The box itself, as the user meets it: RESET discards every edit, so
// Return and Escape cancel, and Reset is Tab and then Return. (The keys go
// through the window system's entry into the box, as a key pressed there.)
TEST(FallbackReset, ReturnAndEscapeOnTheBoxCancel) {
    struct Case {
        const char* what;
        std::vector<juce::KeyPress> keys;
        bool reloaded;
    };
    const juce::KeyPress returnKey(juce::KeyPress::returnKey), escapeKey(juce::KeyPress::escapeKey),
        tabKey(juce::KeyPress::tabKey);
    const Case cases[] = {
        {"Return", {returnKey}, false},
        {"Escape", {escapeKey}, false},
        {"Tab, Return", {tabKey, returnKey}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        auto& o = f.open(f.kit());
        f.doc().addBand();
        const auto bands = f.doc().bandCount();
        Access(o).doReset();
        juce::AlertWindow* box = nullptr;
        // Waits up to 5 s for the box to be the first modal component, visible and with a native
        // peer, since the keys are delivered through that peer.
        ASSERT_TRUE(pumpUntil([&] {
            box = dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
            return box != nullptr && box->isShowing() && box->getPeer() != nullptr;
        }, 5000));
        for (const auto& key : c.keys) {
            // Each key goes in through the peer, as a key pressed in the window would, and is
            // followed by a 50 ms pump so a focus change lands before the next key.
            box->getPeer()->handleKeyPress(key);
            pumpUntil([] { return false; }, 50);
        }
        // In every case the box must close; a box still modal after 5 s fails the case.
        ASSERT_TRUE(pumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; },
                              5000));
        // A further pump lets whatever the box's answer posted run before the document is read.
        pumpUntil([] { return false; }, 50);
        if (c.reloaded) {
            EXPECT_EQ(f.doc().bandCount(), 4u);
            EXPECT_FALSE(f.doc().dirty());
        } else {
            EXPECT_EQ(f.doc().bandCount(), bands);
            EXPECT_TRUE(f.doc().dirty());
        }
    }
}

// ----------------------------------------------------------- add from audio

TEST(FallbackImport, TheMenuEnablesWhatTheHostSupplies) {
    struct Case {
        const char* what;
        bool capture, files;
    };
    // Capture is offered only when setCaptureEnabled is given, and file import only when
    // chooseAudioFile is given; "neither" clears both.
    const Case cases[] = {{"both", true, true}, {"capture only", true, false}, {"neither", false, false}};
    for (const auto& c : cases) {
        Fixture f;
        Recorded r;
        auto deps = f.host.deps();
        if (!c.capture) deps.setCaptureEnabled = nullptr;
        if (!c.files) deps.chooseAudioFile = nullptr;
        auto& o = f.open(std::move(deps));
        // The click goes through the real button, and the menu reaches Recorded through the menu
        // presenter, which may take a turn of the message loop; hence the pump.
        Access(o).importButton().triggerClick();
        pumpUntil([&] { return !r.menus.empty(); }, 1000);
        ASSERT_EQ(r.menus.size(), 1u) << c.what;
        juce::PopupMenu::MenuItemIterator it(r.menus[0]);
        std::vector<std::pair<juce::String, bool>> items;
        while (it.next()) items.emplace_back(it.getItem().text, it.getItem().isEnabled);
        // All three cases list both items; only their enabled state follows what the host
        // supplies.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].first, juce::String::fromUTF8("Extract samples live from the track\xe2\x80\xa6"));
        EXPECT_EQ(items[1].first, juce::String::fromUTF8("Add from audio file\xe2\x80\xa6"));
        EXPECT_EQ(items[0].second, c.capture) << c.what;
        EXPECT_EQ(items[1].second, c.files) << c.what;
        // A dismissed menu does nothing.
        r.menuAnswers[0](0);
        EXPECT_FALSE(Access(o).capturing());
    }
}

TEST(FallbackImport, AStereoFileWithTwoHitsAddsTwoFadedSamples) {
    Fixture f;
    Recorded r;
    // Hits at 0.5 s and 1.8 s in a 3 s track, far enough apart that each 0.25 s hit ends well
    // before the next.
    const auto mono = track(44100, 3.0, {0.5, 1.8});
    // A Windows-style folder name inside the path must not become the name.
    const std::string folder = f.dir.path("take\\one");
    juce::File(juce::String(folder)).createDirectory();
    const juce::File wav = writeStereoWav(folder + "/Snare Top.wav", mono, 44100);
    // The host's file chooser is given its answer in advance, so picking the menu item adds the
    // samples before the call returns.
    f.host.audioChoices = {wav};
    auto& o = f.open();
    Access(o).showAddFromAudioMenu();
    ASSERT_EQ(r.menuAnswers.size(), 1u);
    // Item 2 is "Add from audio file"; item 1 would start live capture.
    r.menuAnswers[0](2);

    ASSERT_EQ(f.doc().liveSampleCount, 2u);
    EXPECT_TRUE(r.boxes.empty());
    const auto steps = f.undoSteps();
    // Each added sample is its own undo step, two in all.
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0], "Add sample");
    EXPECT_EQ(steps[1], "Add sample");

    // The hits as the detector finds them in the decoded file.
    auto decoded = test::decodeWithBasicFormats(wav);
    ASSERT_TRUE(decoded.ok());
    // pcm holds interleaved 16-bit values, so count is the total over both channels and count / 2
    // is the number of frames.
    const size_t count = decoded->pcm.size() / 2;
    std::vector<float> source(count);
    fmt::pcmToFloat(decoded->pcm.data(), decoded->pcm.size(), 16, count, source.data());
    std::vector<float> mix(count / 2);
    for (size_t i = 0; i < mix.size(); ++i) mix[i] = (source[2 * i] + source[2 * i + 1]) / 2.0f;
    fmt::HitDetector detector;
    const auto hits = fmt::detectHits(detector, mix, 44100.0);
    ASSERT_EQ(hits.size(), 2u);

    for (size_t k = 0; k < 2; ++k) {
        const auto& s = f.doc().samples[k];
        EXPECT_EQ(s.name, "Snare Top " + std::to_string(k + 1));
        EXPECT_EQ(s.channels, 2u);
        EXPECT_EQ(s.sampleRate, 44100u);
        EXPECT_EQ(s.layerIndex, 0);
        EXPECT_EQ(s.articulationIndex, 0);
        // Added samples go to the middle band: with bands.size() bands the index is size / 2, for
        // example 2 when there are 5 bands.
        EXPECT_EQ(f.doc().bandIndexOf(s.bandId), static_cast<int32_t>(f.doc().bands.size() / 2));
        EXPECT_FALSE(s.hitLevel.measured);
        const auto pcm = o.viewModel.addedPcm.at(s.uid);
        const auto start = static_cast<size_t>(hits[k].start);
        const auto n = static_cast<size_t>(hits[k].end - hits[k].start);
        // The sample holds exactly the detector's span, with both channels interleaved, hence n *
        // 2 values.
        ASSERT_EQ(pcm->samples.size(), n * 2);
        // Gain per frame, read where the source is loud enough to tell.
        const auto gain = [&](size_t frame, size_t channel) {
            return pcm->samples[frame * 2 + channel] / source[(start + frame) * 2 + channel];
        };
        // A raised-cosine fade-in over the first 22 frames: frame 0 gets 0.5 - 0.5cos(π/23), about
        // 0.0047, and frame 21 gets 0.5 - 0.5cos(22π/23), about 0.9953; both channels are checked.
        for (size_t i = 0; i < 22; ++i)
            for (size_t ch = 0; ch < 2; ++ch)
                if (std::abs(source[(start + i) * 2 + ch]) > 1e-3f) {
                    EXPECT_NEAR(gain(i, ch), 0.5 - 0.5 * std::cos((i + 1) * M_PI / 23.0), 1e-4) << i;
                }
        // A raised-cosine fade-out over the last 353 frames, checked on channel 0: m = 1 (frame n
        // - 353) gets 0.5 + 0.5cos(π/354), about 0.99998, and m = 353 (the last frame) gets about
        // 0.00002.
        for (size_t m = 1; m <= 353; ++m) {
            const size_t frame = n - 353 + m - 1;
            if (std::abs(source[(start + frame) * 2]) > 1e-3f) {
                EXPECT_NEAR(gain(frame, 0), 0.5 + 0.5 * std::cos(m * M_PI / 354.0), 1e-4) << m;
            }
        }
        // Between the fades the audio is the source's own.
        for (size_t i = 22; i < n - 353; i += 97) EXPECT_EQ(pcm->samples[i * 2], source[(start + i) * 2]);
    }
}

TEST(FallbackImport, AnUndecodableFileSaysSoAndAddsNothing) {
    Fixture f;
    Recorded r;
    // Nine bytes of plain text under a .wav name, so decoding fails.
    const std::string path = f.dir.write("notes.wav", fmt::Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    f.host.audioChoices = {juce::File(juce::String(path))};
    auto& o = f.open();
    Access(o).showAddFromAudioMenu();
    r.menuAnswers[0](2);
    // The host's decoder is called exactly once; a failed decode is not tried again.
    EXPECT_EQ(f.host.decodes, 1);
    EXPECT_EQ(f.doc().liveSampleCount, 0u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].getTitle(), "Cannot add samples");
    // The message comes from importRefusalText with the file's name including its extension.
    EXPECT_EQ(r.boxes[0].getMessage(), juce::String::fromUTF8(maker::importRefusalText(0, "notes.wav").c_str()));
}

TEST(FallbackImport, BaseNamesSplitOnSlashesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/Kick In.wav", "Kick In"},
        {"/home/u/Takes\\Kick In.wav", "Takes\\Kick In"},
        {"/home/u/take\\two/Snare.flac", "Snare"},
        {"/home/u/.hidden", ".hidden"},
        {"/home/u/noext", "noext"},
        {"/home/u.v/noext", "noext"},
        {"Tom.1.aif", "Tom.1"},
    };
    // fileStem splits only on '/', so a backslash stays part of the name. Only the last extension
    // is removed ("Tom.1.aif" gives "Tom.1"), a name that starts with a dot keeps it, and a dot in
    // a folder name has no effect.
    for (const auto& [path, name] : cases) EXPECT_EQ(platform::fileStem(path), name) << path;
}

// ------------------------------------------------------------- live capture

TEST(FallbackCapture, TheBoxCountsWhatEachTickAdds) {
    Fixture f;
    Recorded r;
    // The input device plays a 4 s track at 48000 with hits at 0.3, 0.9 and 1.5 s, advancing only
    // when play() is called.
    f.host.input = std::make_unique<test::FakeInputDevice>(track(48000, 4.0, {0.3, 0.9, 1.5}), 48000);
    auto& o = f.open();
    std::vector<float> pcm(4410, 0.1f);
    // Nine samples already in the document make the count start at 9, so the box reports the
    // document's total and not just what capture added.
    for (int i = 0; i < 9; ++i) ASSERT_NE(o.viewModel.addSampleFromPcm("Old", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false), 0u);
    Access a(o);
    Access(o).showAddFromAudioMenu();
    // Item 1 starts live capture, and the host is told exactly once to switch capture on.
    r.menuAnswers[0](1);
    ASSERT_TRUE(a.capturing());
    ASSERT_NE(a.box(), nullptr);
    EXPECT_EQ(f.host.captureSwitches, std::vector<bool>{true});
    // The width is the message's text width rounded up plus 32, with 340 as the least; the height
    // is fixed at 122 and the box is centred on the overlay.
    EXPECT_EQ(a.box()->getWidth(), std::max(340, static_cast<int>(std::ceil(makeFont(kTypeValue).getStringWidthFloat(
                                                        a.box()->message))) + 32));
    EXPECT_EQ(a.box()->getHeight(), 122);
    EXPECT_EQ(a.box()->getBounds().getCentre(), o.getLocalBounds().getCentre());

    // After 0.2 s playback has not reached the first hit at 0.3 s, so the tick adds nothing and
    // the message has no "(+n)" part.
    f.host.input->play(0.2);
    a.captureTick();
    EXPECT_EQ(a.box()->message, "9 captured so far");
    // By 2.6 s all three hits have died away and lie outside the newest part of the buffer, so one
    // tick takes all three: 12 in all, shown with "(+3)".
    f.host.input->play(2.4);
    a.captureTick();
    EXPECT_EQ(f.doc().liveSampleCount, 12u);
    EXPECT_EQ(a.box()->message, "12 captured so far  (+3)");
    // Captured samples are named after the document with the running total, so the twelfth is
    // "Untitled 12".
    EXPECT_EQ(f.doc().samples.back().name, "Untitled 12");

    // Stopping ends the timer, takes the box down, empties the buffer and switches the host's
    // capture off; it adds nothing here because every hit has already been taken.
    a.stopLiveCapture();
    EXPECT_FALSE(a.capturing());
    EXPECT_EQ(a.box(), nullptr);
    EXPECT_TRUE(a.buffer().empty());
    EXPECT_EQ(f.host.captureSwitches, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.doc().liveSampleCount, 12u);
}

TEST(FallbackCapture, AHitInTheNewestPartWaitsAndIsNeverTakenTwice) {
    struct Case {
        const char* what;
        double firstPlay;   // seconds before the first tick
        double secondPlay;  // more before the second tick; < 0: Cancel instead
        int afterFirst, afterEnd;
    };
    // The hit at 1.0 s decays by about 1.25 s; it ends inside the newest
    // 0.4 s of a 1.4 s buffer, and well before the end of a 2.4 s one.
    const Case cases[] = {
        {"taken on a later tick", 1.4, 1.0, 0, 1},
        {"taken on Cancel", 1.4, -1.0, 0, 1},
        {"taken once over many ticks", 2.4, 1.0, 1, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.host.input = std::make_unique<test::FakeInputDevice>(track(48000, 6.0, {1.0}), 48000);
        Recorded r;
        auto& o = f.open();
        Access a(o);
        a.showAddFromAudioMenu();
        r.menuAnswers[0](1);
        // After 1.4 s the hit at 1.0 s is still dying away in the newest 0.4 s, so the first tick
        // leaves it to wait, except in the 2.4 s case.
        f.host.input->play(c.firstPlay);
        a.captureTick();
        EXPECT_EQ(f.doc().liveSampleCount, static_cast<uint64_t>(c.afterFirst)) << c.what;
        if (c.secondPlay < 0) {
            // Stopping takes the waiting hit from the whole buffer, newest part included.
            a.stopLiveCapture();
        } else {
            f.host.input->play(c.secondPlay);
            a.captureTick();
            // The second tick sees no new audio, so any sample it added would be a hit taken
            // twice.
            a.captureTick();
            a.stopLiveCapture();
        }
        EXPECT_EQ(f.doc().liveSampleCount, static_cast<uint64_t>(c.afterEnd)) << c.what;
    }
}

TEST(FallbackCapture, ClosingTheEditorWhileCapturingSwitchesTheHostsCaptureOff) {
    Fixture f;
    Recorded r;
    // A track with no hits, so the test sees only the switching on and off.
    f.host.input = std::make_unique<test::FakeInputDevice>(track(48000, 2.0, {}), 48000);
    auto& o = f.open();
    Access(o).showAddFromAudioMenu();
    r.menuAnswers[0](1);
    ASSERT_TRUE(f.host.input->enabled());
    // Destroying the overlay while capture runs must switch the host's capture off, which is
    // recorded as a second, false switch.
    f.overlay.reset();
    EXPECT_FALSE(f.host.input->enabled());
    EXPECT_EQ(f.host.captureSwitches, (std::vector<bool>{true, false}));
}

TEST(FallbackCapture, TheBufferKeepsItsNewest60SecondsPast65) {
    struct Case {
        size_t size;
        int64_t consumed;
        size_t expectSize;
        int64_t expectConsumed;
    };
    // r is one second of audio at 44100 frames per second.
    const size_t r = 44100;
    // Past 65 s the buffer is cut to its newest 60 s and the consumed mark moves back by what was
    // dropped: 65r + 1 drops 5r + 1, so 30r becomes 25r - 1; 70r drops 10r, and 4r - 10r is held
    // at 0.
    const Case cases[] = {
        {65 * r, 30 * r, 65 * r, 30 * r},          // exactly 65 s stays
        {65 * r + 1, 30 * r, 60 * r, 25 * r - 1},  // one more drops to 60 s
        {70 * r, 4 * r, 60 * r, 0},                // never below 0
    };
    for (const auto& c : cases) {
        std::vector<float> buffer(c.size);
        // Only the last value is non-zero, marking the newest audio, so the test can see that the
        // cut kept the end of the buffer and not its start.
        buffer.back() = 1.0f;
        int64_t consumed = c.consumed;
        boundCaptureBuffer(buffer, consumed, 44100.0);
        EXPECT_EQ(buffer.size(), c.expectSize);
        EXPECT_EQ(consumed, c.expectConsumed);
        EXPECT_EQ(buffer.back(), 1.0f) << "the newest audio stays";
    }
}

TEST(FallbackCapture, AHitTakenBeforeTheCutIsNotTakenAgain) {
    Fixture f;
    Recorded r;
    // A 70 s track at 48000 with hits at 10 s and 12 s, long enough to push the buffer past 65 s.
    f.host.input = std::make_unique<test::FakeInputDevice>(track(48000, 70.0, {10.0, 12.0}), 48000);
    auto& o = f.open();
    Access a(o);
    a.showAddFromAudioMenu();
    r.menuAnswers[0](1);
    f.host.input->play(14.0);
    // After 14 s both hits have ended outside the newest part and are taken on this tick.
    a.captureTick();
    ASSERT_EQ(f.doc().liveSampleCount, 2u);
    // Past 65 s: the first 6 s go, the two hits taken stay in the buffer.
    f.host.input->play(52.0);
    a.captureTick();
    // The expected size counts 44100 frames per second even though the device plays at 48000.
    EXPECT_EQ(a.buffer().size(), 60u * 44100u);
    EXPECT_EQ(f.doc().liveSampleCount, 2u);
    a.stopLiveCapture();
    EXPECT_EQ(f.doc().liveSampleCount, 2u);
}

// ---------------------------------------------------------------- snapshots

TEST(FallbackSnapshot, KeysUseTheirOwnOffsetBasis) {
    const struct {
        const char *path, *name, *key;
    } cases[] = {
        {"", "", "584b7314bcc13f2b"},  // hashes "new:" alone
        {"", "Untitled", "b5a3f726021c805a"},
        {"/a/Kick.zem", "ignored with a path", "6636d0f87f6d8670"},
    };
    // The expected keys are fixed strings, so any change to what the key function hashes, or how,
    // fails here.
    for (const auto& c : cases) EXPECT_EQ(makeSnapshotKey(c.path, c.name), c.key) << c.path << c.name;
}

// Ticks every 500 ms on an injected clock; `edits` run at their times (ms,
// in steps of 100 ms); returns the times of the snapshots handed over.
struct Timeline {
    Fixture f;
    std::unique_ptr<Access> a;
    // Read by the injected clock, so the overlay sees time move only when run() advances it.
    uint32_t now = 0;

    // With kit false a new document gets one sample and is then marked saved, so it starts clean
    // but has a sample to write; with kit true the four-sample kit is opened as it is.
    explicit Timeline(bool kit = false) {
        auto& o = kit ? f.open(f.kit()) : f.open();
        if (!kit) {
            std::vector<float> pcm(4410, 0.1f);
            o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
            o.document().markSaved();
        }
        a = std::make_unique<Access>(o);
        // The clock captures this Timeline, so a Timeline must stay where it was built for as long
        // as its overlay lives.
        a->useClock([this] { return now; });
    }
    std::vector<uint32_t> run(uint32_t until, const std::map<uint32_t, std::function<void()>>& edits) {
        std::vector<uint32_t> at;
        // An edit scheduled at a time runs before that time's tick, so an edit at 500 is already
        // seen by the tick at 500. A snapshot counts as taken when the host's key list grows
        // during a tick.
        for (now = 0; now <= until; now += 100) {
            if (auto it = edits.find(now); it != edits.end()) it->second();
            if (now % 500 == 0) {
                const size_t before = f.host.snapshotKeys.size();
                a->snapshotTick();
                if (f.host.snapshotKeys.size() > before) at.push_back(now);
            }
        }
        return at;
    }
};

TEST(FallbackSnapshot, OneSnapshotTwoToTwoAndAHalfSecondsAfterTheLastEdit) {
    // Ten edits 100 ms apart end at lastEdit, and ticks come every 500 ms, so the one snapshot
    // falls 2000 to 2499 ms after the last edit: 1000 gives 3000, 1100 gives 3500 (2400 later),
    // and 1400 gives 3500 (2100 later).
    for (uint32_t lastEdit : {1000u, 1100u, 1400u}) {
        Timeline t;
        std::map<uint32_t, std::function<void()>> edits;
        // Ten quick edits ending at lastEdit.
        for (uint32_t i = 0; i < 10; ++i) edits[lastEdit - 900 + i * 100] = [&t] { t.f.doc().addBand(); };
        const auto at = t.run(9000, edits);
        // One snapshot in nine seconds shows the earlier edits did not each get a snapshot of
        // their own.
        ASSERT_EQ(at.size(), 1u) << lastEdit;
        EXPECT_GE(at[0], lastEdit + 2000) << lastEdit;
        EXPECT_LT(at[0], lastEdit + 2500) << lastEdit;
    }
}

TEST(FallbackSnapshot, NoneWhileCleanOrInFlight) {
    {
        Timeline t(true);
        // A kit just opened is clean, so no snapshot is taken however long the ticks run.
        EXPECT_TRUE(t.run(6000, {}).empty()) << "clean from the start";
    }
    {
        Timeline t(true);
        // The save at 1000 comes before the pause from the edit at 500 could end at 2500, so
        // nothing is snapshotted.
        const auto at = t.run(6000, {{500, [&t] { t.f.doc().addBand(); }},
                                     {1000, [&t] { t.f.doc().markSaved(); }}});
        EXPECT_TRUE(at.empty()) << "saved before the pause ended";
    }
    {
        Timeline t;
        // The host keeps completion callbacks instead of calling them, so the first snapshot stays
        // in flight until the test completes it.
        t.f.host.completeSnapshots = false;
        // The edit at 500 gives a snapshot at 2500. The one at 4000 would be due at 6000 but waits
        // while the first is in flight. Completing the first at 9000, before that tick, lets the
        // second go out at 9000.
        const auto at = t.run(12000, {{500, [&t] { t.f.doc().addBand(); }},
                                      {4000, [&t] { t.f.doc().addBand(); }},
                                      {9000, [&t] {
                                           // The host completes the first one late.
                                           ASSERT_EQ(t.f.host.pendingSnapshots.size(), 1u);
                                           t.f.host.pendingSnapshots[0]("");
                                       }}});
        ASSERT_EQ(at.size(), 2u) << "in flight";
        EXPECT_EQ(at[0], 2500u);
        EXPECT_EQ(at[1], 9000u);
    }
}

TEST(FallbackSnapshot, TheSnapshotFileReopens) {
    for (bool kit : {false, true}) {
        Timeline t(kit);
        std::vector<float> pcm = drumHit(44100, 0.2, 3);
        const auto at = t.run(4000, {{0, [&] {
                                          t.f.overlay->viewModel.addSampleFromPcm("Added", pcm, 1, 44100, 0.1, 0, 0,
                                                                                  -1, {}, false);
                                      }}});
        ASSERT_EQ(at.size(), 1u) << kit;
        ASSERT_TRUE(t.f.host.snapshotErrors.empty()) << t.f.host.snapshotErrors[0];
        const std::string key = t.f.overlay->snapshotKey();
        EXPECT_EQ(t.f.host.snapshotKeys[0], key);
        // Reopening through the format reader shows the snapshot is a readable zem and not just a
        // file that was written.
        auto reopened = fmt::openZem6File(t.f.host.snapshotPath(key), fmt::ReadPolicy{});
        ASSERT_TRUE(reopened.ok()) << reopened.message();
        // The new document's one sample plus "Added" gives 2; the kit's four plus "Added" gives 5.
        EXPECT_EQ(reopened->model.samples.size(), kit ? 5u : 2u);
        EXPECT_TRUE(std::any_of(reopened->model.samples.begin(), reopened->model.samples.end(),
                                [](const fmt::SmplEntry& s) { return s.name == "Added"; }));
    }
}

TEST(FallbackSnapshot, AnEditedStoredSampleSnapshotsWithItsNewAudioOnly) {
    Timeline t(true);
    auto& vm = t.f.overlay->viewModel;
    // The sample's stored audio uid is looked up in the file model as loaded, before any edit.
    const uint64_t uid = t.f.doc().samples[0].uid;
    uint64_t storedAudio = 0;
    for (const auto& row : vm.fileSource->model().samples)
        if (row.uid == uid) storedAudio = row.audi_uid;
    std::vector<float> edited = drumHit(44100, 0.1, 9);
    const size_t frames = edited.size();
    // At time 0 the first sample's audio is replaced with 0.1 s at 44100, which is 4410 frames.
    const auto at = t.run(4000, {{0, [&] { vm.replaceSampleAudio(uid, edited, 1, 44100, 0, 0); }}});
    ASSERT_EQ(at.size(), 1u);
    ASSERT_TRUE(t.f.host.snapshotErrors.empty()) << t.f.host.snapshotErrors[0];
    auto reopened = fmt::openZem6File(t.f.host.snapshotPath(t.f.overlay->snapshotKey()), fmt::ReadPolicy{});
    ASSERT_TRUE(reopened.ok()) << reopened.message();
    ASSERT_EQ(reopened->model.samples.size(), 4u);
    for (const auto& row : reopened->model.samples) {
        if (row.uid == uid) {
            // The snapshot's row carries the replacement's frame count, not the stored one's.
            EXPECT_EQ(row.frames, frames);
        }
    }
    // The stored payload the edit replaced is not carried into the snapshot.
    ASSERT_NE(storedAudio, 0u);
    if (storedAudio != uid) {
        for (const auto& chunk : reopened->chunks) EXPECT_NE(chunk.uid, storedAudio);
    }
}

TEST(FallbackSnapshot, AConvertedLegacyZemSnapshotsWithItsAudio) {
    Fixture f;
    const std::string legacy =
        f.dir.write("Old Kit.zem", zem::testing::buildLegacyFile(zem::testing::sampleLegacyFile(6)));
    zem::LegacyImportOptions options;
    options.headMs = 250;
    // The test converts the legacy file itself and hands the model over through deps, so the
    // editor opens converted content while its file path still names the legacy file.
    auto converted = zem::importLegacyFile(legacy, options);
    ASSERT_TRUE(converted.ok()) << converted.message();
    const size_t stored = converted->model.samples.size();
    auto deps = f.host.deps();
    deps.filePath = legacy;
    deps.model = std::make_shared<const fmt::Zem6Model>(converted->model);
    auto& o = f.open(std::move(deps));
    ASSERT_EQ(o.viewModel.openState, 1);
    Access a(o);
    uint32_t now = 0;
    a.useClock([&] { return now; });
    std::vector<float> pcm = drumHit(44100, 0.2, 5);
    ASSERT_NE(o.viewModel.addSampleFromPcm("Added", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false), 0u);
    // Ticks every 500 ms up to 3000 on the injected clock; the single edit made before time 0
    // gives exactly one snapshot.
    for (now = 0; now <= 3000; now += 500) a.snapshotTick();
    ASSERT_EQ(f.host.snapshotKeys.size(), 1u);
    ASSERT_TRUE(f.host.snapshotErrors.empty()) << f.host.snapshotErrors[0];
    auto reopened = fmt::openZem6File(f.host.snapshotPath(o.snapshotKey()), fmt::ReadPolicy{});
    ASSERT_TRUE(reopened.ok()) << reopened.message();
    // Every converted sample plus the added one, so the converted audio is written into the
    // snapshot.
    EXPECT_EQ(reopened->model.samples.size(), stored + 1);
    // The legacy file itself is left as it was.
    EXPECT_EQ(test::TempDir::contents(legacy), zem::testing::buildLegacyFile(zem::testing::sampleLegacyFile(6)));
}

// --------------------------------------------------------- the save dialog

TEST(FallbackSave, TheDialogContentIsLaidOutAsSpecified) {
    // The first argument decides whether overwriting is offered: with false the overwrite toggle
    // is disabled and save-as starts on, as checked below.
    SaveDialogContent content(true, "Kit_1");
    EXPECT_EQ(content.getWidth(), 360);
    EXPECT_EQ(content.getHeight(), 92);
    EXPECT_EQ(content.overwriteToggle.getBounds(), juce::Rectangle<int>(0, 0, 360, 26));
    EXPECT_EQ(content.saveAsToggle.getBounds(), juce::Rectangle<int>(0, 32, 92, 28));
    // The name box starts where the 92-pixel save-as toggle ends and takes the rest of the
    // 360-pixel width.
    EXPECT_EQ(content.nameEditor.getBounds(), juce::Rectangle<int>(92, 34, 268, 24));
    EXPECT_TRUE(content.overwriteToggle.getToggleState());
    content.nameEditor.setText("Other", true);
    // Editing the name selects save-as and clears overwrite; the change may arrive through the
    // message loop, hence the pump.
    pumpUntil([&] { return content.saveAsToggle.getToggleState(); }, 1000);
    EXPECT_TRUE(content.saveAsToggle.getToggleState());
    EXPECT_FALSE(content.overwriteToggle.getToggleState());

    SaveDialogContent refused(false, "Kit_1");
    EXPECT_FALSE(refused.overwriteToggle.isEnabled());
    EXPECT_TRUE(refused.saveAsToggle.getToggleState());
}

// Opens the overlay's own dialog, lets `fill` set it up and answers it.
void answerSaveDialog(ZemEditOverlay& o, const std::function<void(SaveDialogContent&)>& fill, int result) {
    Access a(o);
    // Fatal assertions here end only this helper; the calling test goes on and fails on its own
    // checks.
    ASSERT_NE(a.saveDialog(), nullptr);
    auto* content = dynamic_cast<SaveDialogContent*>(a.saveDialog()->getCustomComponent(0));
    ASSERT_NE(content, nullptr);
    if (fill) fill(*content);
    // Result 1 confirms the dialog and 0 cancels it; the dialog then goes away through the message
    // loop, so the helper waits up to 2 s for it to be gone.
    a.saveDialog()->exitModalState(result);
    ASSERT_TRUE(pumpUntil([&] { return a.saveDialog() == nullptr; }, 2000));
}

TEST(FallbackSave, TheDialogNamesWhatItCanDo) {
    struct Case {
        const char* what;
        bool kit;
        int destinationKind;  // < 0: none
        const char* message;
        bool overwrite;
    };
    const Case cases[] = {
        {"a new zem", false, -1, "A new zem: name it.", false},
        {"a user's file", true, -1, "Overwrite the loaded zem, or save a new one:", true},
        {"factory content", true, 1, "This zem is factory content: it is saved as a new zem.", false},
        {"another publisher", true, 2, "This zem is factory content: it is saved as a new zem.", false},
        {"a broken signature", true, 4, "This zem is factory content: it is saved as a new zem.", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        Recorded r;
        auto deps = f.host.deps();
        // With no chooseSaveLocation the overlay saves through its own dialog instead of the
        // host's chooser.
        deps.chooseSaveLocation = nullptr;
        if (c.kit) deps.filePath = f.kit();
        auto& o = f.open(std::move(deps));
        // A negative kind leaves the destination as the opened file set it; other kinds are passed
        // on to setDestination as given.
        if (c.destinationKind >= 0) o.viewModel.setDestination(o.deps.filePath, c.destinationKind);
        o.doSave({});
        Access a(o);
        ASSERT_NE(a.saveDialog(), nullptr) << c.what;
        EXPECT_EQ(a.saveDialog()->getName(), "Save zem");
        EXPECT_EQ(a.saveDialog()->getDescription(), c.message) << c.what;
        auto* content = dynamic_cast<SaveDialogContent*>(a.saveDialog()->getCustomComponent(0));
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->overwriteToggle.isEnabled(), c.overwrite) << c.what;
        EXPECT_EQ(content->overwriteToggle.getToggleState(), c.overwrite) << c.what;
        // The name box always starts with the view model's copy destination for the library
        // folder, whatever the destination kind.
        EXPECT_EQ(content->nameEditor.getText(),
                  juce::String(o.viewModel.copyDestination(f.host.libraryFolder)));
        // Cancelling writes nothing, so no save reaches the host.
        answerSaveDialog(o, {}, 0);
        EXPECT_TRUE(f.host.saved.empty()) << c.what;
    }
}

TEST(FallbackSave, ANameTypedWithTheExtensionInCapitalsSavesUnderTheName) {
    Fixture f;
    Recorded r;
    auto deps = f.host.deps();
    deps.chooseSaveLocation = nullptr;
    auto& o = f.open(std::move(deps));
    std::vector<float> pcm = drumHit(44100, 0.2, 1);
    o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
    const std::string key = o.snapshotKey();
    bool continued = false;
    o.doSave([&] { continued = true; });
    // Surrounding spaces are trimmed and ".ZEM" is taken as the extension, so the file is
    // "Kick.zem" and not "Kick.ZEM.zem".
    answerSaveDialog(o, [](SaveDialogContent& c) { c.nameEditor.setText("  Kick.ZEM ", true); }, 1);
    const std::string written = f.host.libraryFolder + "/Kick.zem";
    EXPECT_TRUE(test::TempDir::exists(written));
    EXPECT_EQ(f.host.saved, std::vector<std::string>{written});
    // After a successful save the new document's snapshot, under the key read before saving, is
    // discarded.
    EXPECT_EQ(f.host.discarded, std::vector<std::string>{key});
    EXPECT_TRUE(continued);
    EXPECT_FALSE(f.doc().dirty());
    EXPECT_TRUE(r.boxes.empty());
}

// The editor's own save writes audio it holds as 32-bit float: a stored
// 16-bit sample brought back by Undo past a saved edit is written so, and
// the detail strip says so once the save is done, as a reopen would.
TEST(FallbackSave, TheDetailStripShowsWhatTheSaveStored) {
    Fixture f;
    Recorded r;
    auto deps = f.host.deps();
    deps.chooseSaveLocation = nullptr;
    const std::string path = f.kit();
    deps.filePath = path;
    auto& o = f.open(std::move(deps));
    ZemEditOverlayDetailAccess detail(o);
    const uint64_t uid = f.doc().samples[0].uid;
    // The sample is selected so the detail strip shows its format.
    f.doc().selectSample(uid, false, false);
    // The kit's stored audio for this sample is replaced with a 0.1 s edit held as float.
    ASSERT_TRUE(o.viewModel.replaceSampleAudio(uid, drumHit(44100, 0.1, 3), 1, 44100, 0, 0));
    test::pumpFor(50);
    const auto saveOver = [&] {
        o.doSave({});
        answerSaveDialog(o, {}, 1);
        ASSERT_FALSE(f.doc().dirty());
    };
    // The first save writes the edit.
    saveOver();
    // Undo brings back the stored 16-bit audio, which the strip reports, and leaves the document
    // dirty against the save just made.
    o.undoManager().undo();
    ASSERT_TRUE(pumpUntil([&] { return detail.strip().formatText().find("16-bit") != std::string::npos; }, 2000))
        << detail.strip().formatText();
    // The second save writes that audio as 32-bit float, and the strip follows what was written
    // rather than what the audio was before.
    saveOver();
    EXPECT_EQ(detail.strip().shownUid(), uid);
    EXPECT_NE(detail.strip().formatText().find("32-bit"), std::string::npos) << detail.strip().formatText();
    logic::ZemEditViewModel reopened;
    ASSERT_TRUE(reopened.openFile(path, fmt::ReadPolicy{}));
    const logic::EditSample* stored = reopened.document.sampleByUid(uid);
    ASSERT_NE(stored, nullptr);
    // The strip's text equals detailFormatText for the rate, bits and channels that a reopen of
    // the saved file reads.
    EXPECT_EQ(detail.strip().formatText(), detailFormatText(stored->sampleRate, stored->bits, stored->channels));
    EXPECT_TRUE(r.boxes.empty());
}

TEST(FallbackSave, ANameOfAnotherZemIsReplacedOnlyWhenConfirmed) {
    for (int answer : {0, 1}) {
        Fixture f;
        Recorded r;
        // A two-sample Kick.zem already in the library, read before the save so any change to it
        // shows.
        const std::string other = f.kit("Kick.zem", 2);
        const auto before = test::TempDir::contents(other);
        auto deps = f.host.deps();
        deps.chooseSaveLocation = nullptr;
        auto& o = f.open(std::move(deps));
        std::vector<float> pcm = drumHit(44100, 0.2, 1);
        o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
        o.doSave({});
        // The typed name "Kick" becomes Kick.zem, which already exists, so the save asks first.
        answerSaveDialog(o, [](SaveDialogContent& c) { c.nameEditor.setText("Kick", true); }, 1);
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].getTitle(), "Replace zem");
        EXPECT_EQ(r.boxes[0].getMessage(), juce::String::fromUTF8(other.c_str()) + " already exists. Replace it?");
        r.answer(answer);
        // Cancel leaves the bytes as they were; Replace changes them and records one save.
        EXPECT_EQ(test::TempDir::contents(other) == before, answer == 0) << answer;
        EXPECT_EQ(f.host.saved.size(), answer == 1 ? 1u : 0u);
    }
}

// The editor's own save asks "already exists. Replace it?" about another
// zem, on both its roads (a name typed in its save dialog, and a name the
// host's chooser gave without ".zem"), and records the file when it asks:
// another program's change while the question is up is kept, and Replace
// says so instead of saving over it. A zem deleted meanwhile is nobody's
// loss: the save goes to the free name.
TEST(FallbackSave, AZemChangedWhileTheReplaceQuestionIsUpIsKept) {
    using test::OtherChange;
    struct Case {
        bool typed;  // the save dialog's name, else the host's chooser
        OtherChange change;
        bool saved;
    };
    const Case cases[] = {
        {true, OtherChange::appended, false},  {true, OtherChange::replacedByRename, false},
        {true, OtherChange::deleted, true},    {false, OtherChange::appended, false},
        {false, OtherChange::rewrittenSameSize, false}, {false, OtherChange::deleted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed ? "typed, " : "chosen, ") + std::to_string(static_cast<int>(c.change)));
        Fixture f;
        Recorded r;
        const std::string other = f.kit("Kick.zem", 2);
        auto deps = f.host.deps();
        if (c.typed) deps.chooseSaveLocation = nullptr;
        // The chooser's answer has no ".zem", so the extension is added and lands on the existing
        // Kick.zem; in the typed cases the chooser is never asked.
        f.host.saveChoices = {f.host.libraryFolder + "/Kick"};
        auto& o = f.open(std::move(deps));
        std::vector<float> pcm = drumHit(44100, 0.2, 1);
        o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
        o.doSave({});
        if (c.typed) answerSaveDialog(o, [](SaveDialogContent& d) { d.nameEditor.setText("Kick", true); }, 1);
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].getMessage(), juce::String::fromUTF8(other.c_str()) + " already exists. Replace it?");
        // The other program's change is made while the question is still unanswered.
        test::makeOtherChange(other, c.change, {"another program's rewrite", "another program's bytes", "theirs"});
        const bool there = test::TempDir::exists(other);
        // Their bytes are read after the change, so the test can check that Replace left them
        // exactly as they were.
        const auto theirs = there ? test::TempDir::contents(other) : fmt::Bytes{};
        r.answer(1);
        // A deleted file leaves the name free: Replace saves there with no second box, and the
        // written file reads back as a zem.
        if (c.saved) {
            EXPECT_EQ(r.boxes.size(), 1u);
            EXPECT_EQ(f.host.saved, std::vector<std::string>{other});
            EXPECT_TRUE(fmt::openZem6File(other, fmt::ReadPolicy{}).ok());
            continue;
        }
        // In every other case Replace is refused with a second box built by changedOnDiskText for
        // a change found while asking.
        ASSERT_EQ(r.boxes.size(), 2u);
        EXPECT_EQ(r.boxes[1].getTitle(), "Cannot save zem");
        EXPECT_EQ(r.boxes[1].getMessage(),
                  juce::String::fromUTF8(
                      maker::changedOnDiskText("Kick.zem", maker::ChangeFound::changed,
                                               maker::ChangeFoundWhen::whileAsked, false).c_str()));
        EXPECT_TRUE(test::TempDir::contents(other) == theirs) << "their change was replaced";
        EXPECT_TRUE(f.host.saved.empty());
        EXPECT_TRUE(f.doc().dirty());
    }
}

// The save dialog's "Overwrite the loaded zem" replaces the loaded zem only
// as the user saw it: where another program changed it since the editor
// opened it, the save first asks in words that say what Replace discards,
// and Cancel keeps the other change; a change made while that question is
// up is kept as well. A change that a replacement takes over (its mode), or
// a file deleted meanwhile, is nobody's loss: saved without a question.
TEST(FallbackSave, OverwritingTheLoadedZemAfterAnotherProgramChangedItAsksFirst) {
    using test::OtherChange;
    using platform::FileChange;
    struct Case {
        OtherChange change;                // after the editor opened the zem
        std::optional<FileChange> asked;   // the question's words; none: no question
        int answer;                        // to the question: 1 Replace, 0 Cancel
        OtherChange whileAsked;            // made while the question is up
        bool saved;
    };
    const Case cases[] = {
        {OtherChange::none, std::nullopt, 0, OtherChange::none, true},
        {OtherChange::chmodOnly, std::nullopt, 0, OtherChange::none, true},
        {OtherChange::deleted, std::nullopt, 0, OtherChange::none, true},
        {OtherChange::appended, FileChange::content, 0, OtherChange::none, false},
        {OtherChange::rewrittenSameSize, FileChange::content, 0, OtherChange::none, false},
        // Read and found other: a change of content, whatever times were put back.
        {OtherChange::rewrittenTimeKept, FileChange::content, 0, OtherChange::none, false},
        {OtherChange::replacedByRename, FileChange::replaced, 0, OtherChange::none, false},
        {OtherChange::replacedByRename, FileChange::replaced, 1, OtherChange::none, true},
        {OtherChange::appended, FileChange::content, 1, OtherChange::rewrittenSameSize, false},
    };
    const test::OtherChangeBytes bytes{"another program's rewrite", "another program's bytes", "theirs"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.change)) + ", answer " + std::to_string(c.answer) +
                     ", then " + std::to_string(static_cast<int>(c.whileAsked)));
        Fixture f;
        Recorded r;
        auto deps = f.host.deps();
        deps.chooseSaveLocation = nullptr;
        const std::string path = f.kit();
        deps.filePath = path;
        auto& o = f.open(std::move(deps));
        std::vector<float> pcm = drumHit(44100, 0.2, 1);
        o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
        // The change is made after opening and before saving, so the file on disk no longer
        // matches what the editor opened.
        test::makeOtherChange(path, c.change, bytes);
        // Empty when the change deleted the file.
        auto theirs = test::TempDir::exists(path) ? test::TempDir::contents(path) : fmt::Bytes{};
        bool continued = false;
        o.doSave([&] { continued = true; });
        // Confirms the dialog as it opens, with "Overwrite the loaded zem" on, as it is for a
        // user's file.
        answerSaveDialog(o, {}, 1);
        if (c.asked) {
            ASSERT_EQ(r.boxes.size(), 1u);
            EXPECT_EQ(r.boxes[0].getTitle(), "Replace zem");
            EXPECT_EQ(r.boxes[0].getMessage(),
                      juce::String::fromUTF8(maker::changedSinceOpenedQuestionText("Kit.zem", *c.asked).c_str()));
            // A further change made while the question is up; the bytes are then read again, so
            // the check is against the file as the other program last left it.
            test::makeOtherChange(path, c.whileAsked, bytes);
            theirs = test::TempDir::contents(path);
            r.answer(c.answer);
        }
        // The continuation runs only when the save happened, and the document stays dirty
        // otherwise.
        EXPECT_EQ(continued, c.saved);
        EXPECT_EQ(f.doc().dirty(), !c.saved);
        if (c.saved) {
            EXPECT_EQ(r.boxes.size(), c.asked ? 1u : 0u);
            EXPECT_EQ(f.host.saved, std::vector<std::string>{path});
            EXPECT_TRUE(fmt::openZem6File(path, fmt::ReadPolicy{}).ok());
            continue;
        }
        EXPECT_TRUE(test::TempDir::contents(path) == theirs) << "their change was replaced";
        EXPECT_TRUE(f.host.saved.empty());
        // With a change made while asking, even Replace is refused with a second box; with none,
        // Cancel ends with the question as the only box.
        if (c.whileAsked != OtherChange::none) {
            ASSERT_EQ(r.boxes.size(), 2u);
            EXPECT_EQ(r.boxes[1].getTitle(), "Cannot save zem");
            EXPECT_EQ(r.boxes[1].getMessage(),
                      juce::String::fromUTF8(maker::changedOnDiskText("Kit.zem", maker::ChangeFound::changed,
                                                                      maker::ChangeFoundWhen::whileAsked, false)
                                                 .c_str()));
        } else {
            EXPECT_EQ(r.boxes.size(), 1u);
        }
    }
}

// A host's record of the opened file is the editor's only where the host
// saves through a road of its own: the editor then reads the file no more.
// An editor that saves on its own reads the file it opened for its record,
// whatever record it was handed, so a save over that file asks nothing that
// is untrue.
TEST(FallbackSave, TheEditorTakesAHostsRecordOnlyWhereTheHostSaves) {
    Fixture f;
    Recorded r;
    const std::string path = f.kit("Kit.zem", 3);
    // The host's record is of other bytes than the editor will open.
    const logic::SaveTarget hosts{.path = path, .expected = platform::recordWithContent(path)};
    ASSERT_TRUE(hosts.expected->contentKnown);
    // Rewrites Kit.zem with four samples, so the host's record no longer matches the file the
    // editor opens.
    f.kit("Kit.zem", 4);
    // Static so that the capture-free lambda used as the hook can count without capturing; it is
    // set back to 0 before each open.
    static int passes = 0;
    platform::setDigestPassForTesting([] { ++passes; });
    // The guard clears the hook when the test ends, even when an assertion returns early.
    struct Reset {
        ~Reset() { platform::setDigestPassForTesting(nullptr); }
    } reset;

    int hostSaves = 0;
    auto viaHost = f.host.deps();
    viaHost.filePath = path;
    viaHost.openedRecord = hosts;
    // With onSave given, the host saves through its own road, so the editor must not read the
    // file: no digest pass happens on open.
    viaHost.onSave = [&](std::function<void()>) { ++hostSaves; };
    passes = 0;
    auto& shell = f.open(std::move(viaHost));
    EXPECT_EQ(passes, 0);
    ASSERT_TRUE(shell.viewModel.loadedFile);
    // The editor keeps the host's digest unchanged as its record of the opened file.
    EXPECT_EQ(shell.viewModel.loadedFile->expected->contentDigest, hosts.expected->contentDigest);
    shell.doSave({});
    EXPECT_EQ(hostSaves, 1);

    auto own = f.host.deps();
    own.chooseSaveLocation = nullptr;
    own.filePath = path;
    own.openedRecord = hosts;
    passes = 0;
    auto& o = f.open(std::move(own));
    // Without onSave the editor digests the file once on opening, in place of the host's
    // out-of-date record.
    EXPECT_EQ(passes, 1);
    std::vector<float> pcm = drumHit(44100, 0.2, 1);
    o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
    o.doSave({});
    answerSaveDialog(o, {}, 1);
    // No question appears, since the record the editor read matches the file being overwritten;
    // r.boxes[0] is read only to describe a failure.
    EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].getMessage();
    EXPECT_EQ(f.host.saved, std::vector<std::string>{path});
    EXPECT_FALSE(f.doc().dirty());
}

// What the loaded zem is compared with follows the editor's own saves: the
// file each save wrote, so the next overwrite asks nothing, and another
// program's change made after it is asked about.
TEST(FallbackSave, OverwritingComparesWithTheFileTheLastSaveWrote) {
    Fixture f;
    Recorded r;
    auto deps = f.host.deps();
    deps.chooseSaveLocation = nullptr;
    const std::string path = f.kit();
    deps.filePath = path;
    auto& o = f.open(std::move(deps));
    // Each save updates the record to the file it wrote, so the second overwrite asks nothing even
    // though the first save changed the file.
    for (uint32_t seed : {1u, 2u}) {
        std::vector<float> pcm = drumHit(44100, 0.2, seed);
        o.viewModel.addSampleFromPcm("Hit " + std::to_string(seed), pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
        o.doSave({});
        answerSaveDialog(o, {}, 1);
        ASSERT_TRUE(r.boxes.empty()) << "save " << seed << ": " << r.boxes[0].getMessage();
        EXPECT_EQ(f.host.saved.size(), seed);
        EXPECT_FALSE(f.doc().dirty());
    }
    std::vector<float> pcm = drumHit(44100, 0.2, 3);
    o.viewModel.addSampleFromPcm("Hit 3", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
    // Bytes appended after the second save, by something other than the editor.
    test::makeOtherChange(path, test::OtherChange::appended, {"", "another program's bytes", ""});
    const auto theirs = test::TempDir::contents(path);
    o.doSave({});
    answerSaveDialog(o, {}, 1);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].getMessage(),
              juce::String::fromUTF8(maker::changedSinceOpenedQuestionText("Kit.zem", platform::FileChange::content)
                                         .c_str()));
    // Cancel keeps their bytes, the save count stays at two, and the document stays dirty.
    r.answer(0);
    EXPECT_TRUE(test::TempDir::contents(path) == theirs);
    EXPECT_EQ(f.host.saved.size(), 2u);
    EXPECT_TRUE(f.doc().dirty());
}

// The save dialog opens with the keyboard in its name box, so a name can be
// typed at once; Return there saves and Escape cancels, as the buttons'
// keys do with the keyboard anywhere else in the box.
TEST(FallbackSave, TheNameBoxHasTheKeyboard) {
    struct Case {
        const char* what;
        const char* typed;
        int key;
        bool saves;
    };
    const Case cases[] = {
        {"a name, Return", "Kick", juce::KeyPress::returnKey, true},
        {"a name, Escape", "Kick", juce::KeyPress::escapeKey, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        Recorded r;
        auto deps = f.host.deps();
        deps.chooseSaveLocation = nullptr;
        auto& o = f.open(std::move(deps));
        std::vector<float> pcm = drumHit(44100, 0.2, 1);
        o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
        o.doSave({});
        Access a(o);
        ASSERT_NE(a.saveDialog(), nullptr);
        auto* content = dynamic_cast<SaveDialogContent*>(a.saveDialog()->getCustomComponent(0));
        ASSERT_NE(content, nullptr);
        // Focus may reach the name box only after turns of the message loop; on failure the
        // message names whichever component has the keyboard.
        ASSERT_TRUE(pumpUntil([&] { return content->nameEditor.hasKeyboardFocus(false); }, 2000))
            << "the keyboard is on "
            << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                    ? juce::Component::getCurrentlyFocusedComponent()->getName()
                    : juce::String("nothing"));
        auto* peer = a.saveDialog()->getPeer();
        ASSERT_NE(peer, nullptr);
        // Each character goes in through the peer as a key press carrying that character, so it
        // lands wherever focus is, as real typing would.
        for (const char* ch = c.typed; *ch != 0; ++ch)
            peer->handleKeyPress(juce::KeyPress(*ch, juce::ModifierKeys(), static_cast<juce::juce_wchar>(*ch)));
        EXPECT_EQ(content->nameEditor.getText(), juce::String(c.typed));
        // Return in the name box must save and Escape must cancel; either way the dialog closes.
        peer->handleKeyPress(juce::KeyPress(c.key));
        ASSERT_TRUE(pumpUntil([&] { return a.saveDialog() == nullptr; }, 2000)) << "the key did not close the box";
        // The written path is the typed name plus ".zem" in the library folder.
        const std::string written = f.host.libraryFolder + "/" + c.typed + ".zem";
        EXPECT_EQ(f.host.saved, c.saves ? std::vector<std::string>{written} : std::vector<std::string>{});
        EXPECT_EQ(test::TempDir::exists(written), c.saves);
    }
}

TEST(FallbackSave, TheChooserStartsInTheLibraryWithTheDocumentsName) {
    Fixture f;
    Recorded r;
    auto& o = f.open();
    // With the host's chooser present, the chooser is asked, starting in the library and proposing
    // the document's name with ".zem", and the overlay's own dialog is not opened.
    o.doSave({});
    ASSERT_EQ(f.host.chooserCalls.size(), 1u);
    EXPECT_EQ(f.host.chooserCalls[0].first, f.host.libraryFolder);
    EXPECT_EQ(f.host.chooserCalls[0].second, "Untitled.zem");
    EXPECT_EQ(Access(o).saveDialog(), nullptr);
}

TEST(FallbackSave, TheChooserStartsInTheFirstUsableFolder) {
    struct Case {
        const char* what;
        const char* last;       // "" none; relative to the test folder
        const char* suggested;  // "" none
        const char* expected;   // relative; "" the library folder
    };
    const Case cases[] = {
        {"remembered folder", "kits", "more", "kits"},
        {"remembered folder gone: the suggested one", "gone", "more", "more"},
        {"remembered folder holds unsaved work", "unsaved", "", ""},
        {"suggested folder inside unsaved work", "", "unsaved/x", ""},
        {"neither: the library", "", "", ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        Recorded r;
        // "unsaved/x" lies inside the snapshot folder, which is dir.path("unsaved").
        for (const char* d : {"kits", "more", "unsaved/x"}) juce::File(juce::String(f.dir.path(d))).createDirectory();
        auto deps = f.host.deps();
        const std::string last = *c.last ? f.dir.path(c.last) : "";
        // The remembered folder is given as a function, so it is read when the save starts and not
        // when the overlay opens.
        deps.lastSaveFolder = [last] { return last; };
        deps.suggestedSaveFolder = *c.suggested ? f.dir.path(c.suggested) : "";
        auto& o = f.open(std::move(deps));
        o.doSave({});
        // The order checked: the remembered folder if it exists and lies outside the snapshot
        // folder, then the suggested folder under the same rules, then the library.
        ASSERT_EQ(f.host.chooserCalls.size(), 1u) << c.what;
        EXPECT_EQ(f.host.chooserCalls[0].first, *c.expected ? f.dir.path(c.expected) : f.host.libraryFolder)
            << c.what;
    }
}

TEST(FallbackSave, ARestoredSnapshotWithoutItsOwnFileGoesToTheChooser) {
    Fixture f;
    Recorded r;
    // The snapshot file as a host would have kept it.
    const std::string stored = f.kit("../unsaved/0011223344556677.zem", 3);
    auto deps = f.host.deps();
    deps.filePath = stored;
    deps.restoredSnapshot = true;
    const std::string target = f.host.libraryFolder + "/Restored.zem";
    f.host.saveChoices = {target};
    auto& o = f.open(std::move(deps));
    EXPECT_TRUE(f.doc().dirty()) << "restored work counts as unsaved";
    o.doSave({});
    ASSERT_EQ(f.host.chooserCalls.size(), 1u);
    // The chooser proposes the document's own name, "Kit.zem", and not the snapshot file's name.
    EXPECT_EQ(f.host.chooserCalls[0].second, "Kit.zem");
    EXPECT_TRUE(test::TempDir::exists(target));
    // After saving, originalPath names the chosen file, while restoredSnapshot stays set.
    EXPECT_EQ(o.deps.originalPath, target);
    EXPECT_TRUE(o.deps.restoredSnapshot);
    ASSERT_EQ(f.host.savedAs.size(), 1u);
    EXPECT_EQ(f.host.savedAs[0].first, "") << "the snapshot is not the user's file";
}

TEST(FallbackSave, UnmatchedRoomSamplesAreNamedAfterTheSave) {
    for (int rooms : {0, 2}) {
        Fixture f;
        Recorded r;
        f.host.saveChoices = {f.host.libraryFolder + "/Rooms.zem"};
        auto& o = f.open();
        std::vector<float> pcm = drumHit(44100, 0.2, 1);
        o.viewModel.addSampleFromPcm("Snare 1 Direct", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
        if (rooms > 0) {
            f.doc().addRoomChannel();
            ASSERT_EQ(f.doc().layers.size(), 2u);
            // Layer 1 is the room layer added just above; these two samples are the ones the
            // message reports as unmatched.
            o.viewModel.addSampleFromPcm("Snare 7 Room A", pcm, 1, 44100, 0.1, 1, 0, -1, {}, false);
            o.viewModel.addSampleFromPcm("Snare 8 Room A", pcm, 1, 44100, 0.1, 1, 0, -1, {}, false);
        }
        bool continued = false;
        o.doSave([&] { continued = true; });
        // The continuation runs once the save succeeds, whether or not the room message follows.
        EXPECT_TRUE(continued);
        if (rooms == 0) {
            EXPECT_TRUE(r.boxes.empty());
            continue;
        }
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].getTitle(), "Match room samples");
        // The message opens by saying the save has already happened, so it informs and asks
        // nothing.
        EXPECT_TRUE(r.boxes[0].getMessage().startsWith("The zem was saved. These room samples don't play yet"));
        EXPECT_EQ(r.boxes[0].getIconType(), juce::MessageBoxIconType::NoIcon);
    }
}

TEST(FallbackSave, ChosenPlacesAreCheckedBeforeSaving) {
    struct Case {
        const char* what;
        const char* chosen;     // relative to the test folder; "" chooses nothing
        bool existingKick;      // Kick.zem is already in the library
        std::optional<int> replaceAnswer;
        const char* writtenAt;  // "" nothing written
        const char* message;    // title of the one message, "" none
    };
    const Case cases[] = {
        {"nothing chosen", "", false, std::nullopt, "", ""},
        {"inside the unsaved-work folder", "unsaved/deep/Kick.zem", false, std::nullopt, "", "Save zem"},
        {"a folder that differs in case only is another folder", "Unsaved/Kick.zem", false, std::nullopt,
         "Unsaved/Kick.zem", ""},
        {"extension appended", "library/Kick", false, std::nullopt, "library/Kick.zem", ""},
        {"extension in capitals is written as .zem", "library/Kick.ZEM", false, std::nullopt, "library/Kick.zem",
         ""},
        {"capitals onto an existing file: asks, Cancel", "library/Kick.ZEM", true, 0, "", "Replace zem"},
        {"appended onto an existing file: asks, Cancel", "library/Kick", true, 0, "", "Replace zem"},
        {"appended onto an existing file: asks, Replace", "library/Kick", true, 1, "library/Kick.zem",
         "Replace zem"},
        {"cannot write there", "plain-file/Kick.zem", false, std::nullopt, "", "Cannot save zem"},
    };
    for (const auto& c : cases) {
        Fixture f;
        Recorded r;
        // "Unsaved" differs from the snapshot folder "unsaved" only in case; compared
        // case-sensitively it lies outside it, so a save there goes ahead.
        juce::File(juce::String(f.dir.path("Unsaved"))).createDirectory();
        // An ordinary file, so no path below it can be written.
        f.dir.write("plain-file", fmt::Bytes{1});
        std::optional<fmt::Bytes> kickBefore;
        if (c.existingKick) kickBefore = test::TempDir::contents(f.kit("Kick.zem", 2));
        // An empty chosen path stands for a dismissed chooser.
        f.host.saveChoices = {std::string(c.chosen).empty() ? std::string() : f.dir.path(c.chosen)};
        auto& o = f.open();
        std::vector<float> pcm = drumHit(44100, 0.2, 1);
        o.viewModel.addSampleFromPcm("Hit", pcm, 1, 44100, 0.1, 0, 0, -1, {}, false);
        bool continued = false;
        o.doSave([&] { continued = true; });
        if (c.replaceAnswer) {
            ASSERT_EQ(r.boxes.size(), 1u) << c.what;
            EXPECT_EQ(r.boxes[0].getMessage(),
                      juce::String::fromUTF8((f.host.libraryFolder + "/Kick.zem").c_str()) + " already exists. Replace it?")
                << c.what;
            r.answer(*c.replaceAnswer);
        }
        // A non-empty writtenAt means the case expects a file to be written.
        const bool written = std::string(c.writtenAt).size() > 0;
        EXPECT_EQ(continued, written) << c.what;
        EXPECT_EQ(f.doc().dirty(), !written) << c.what;
        if (written) {
            const std::string path = f.dir.path(c.writtenAt);
            EXPECT_TRUE(test::TempDir::exists(path)) << c.what;
            EXPECT_EQ(f.host.saved, std::vector<std::string>{path}) << c.what;
            EXPECT_EQ(o.deps.filePath, path) << c.what;
            ASSERT_EQ(f.host.savedAs.size(), 1u);
            EXPECT_EQ(f.host.savedAs[0].second, path);
            // After a write the host is asked to remember the written file's folder, and only that
            // folder.
            EXPECT_EQ(f.host.rememberedFolders, std::vector<std::string>{platform::parentPath(path)}) << c.what;
        } else {
            EXPECT_TRUE(f.host.saved.empty()) << c.what;
            if (kickBefore) {
                EXPECT_EQ(test::TempDir::contents(f.host.libraryFolder + "/Kick.zem"), *kickBefore);
            }
        }
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(r.boxes.empty()) << c.what;
        } else {
            ASSERT_FALSE(r.boxes.empty()) << c.what;
            // back() is checked because in the Replace cases the question is the last box shown.
            EXPECT_EQ(r.boxes.back().getTitle(), c.message) << c.what;
        }
        if (std::string(c.message) == "Save zem") {
            // A save aimed inside the snapshot folder is refused before anything is written, with
            // this message and no icon.
            EXPECT_EQ(r.boxes[0].getMessage(), "That folder holds unsaved work. Choose a folder in your zem library.");
            EXPECT_EQ(r.boxes[0].getIconType(), juce::MessageBoxIconType::NoIcon);
        }
        if (std::string(c.message) == "Cannot save zem") {
            EXPECT_EQ(r.boxes[0].getMessage(), juce::String::fromUTF8(maker::saveErrorText(6).c_str()));
        }
    }
}

TEST(FallbackSave, AFailedSaveThatIsNotAWriteFailureSaysTheEditsCannotBeSaved) {
    Fixture f;
    Recorded r;
    f.host.saveChoices = {f.host.libraryFolder + "/Empty.zem"};
    auto& o = f.open();
    // Adding a band makes the document dirty while it still has no sample, which is the case the
    // title describes.
    f.doc().addBand();  // dirty, but no sample to save
    bool continued = false;
    o.doSave([&] { continued = true; });
    EXPECT_FALSE(continued);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].getTitle(), "Cannot save zem");
    // The code passed to saveErrorText differs from the one the unwritable-folder cases use, so
    // this message is not a write failure's.
    EXPECT_EQ(r.boxes[0].getMessage(), juce::String::fromUTF8(maker::saveErrorText(5).c_str()));
    // The refused save leaves no file at the chosen place.
    EXPECT_FALSE(test::TempDir::exists(f.host.libraryFolder + "/Empty.zem"));
}

TEST(FallbackSave, FolderPathsCompareCaseSensitively) {
    const struct {
        const char *path, *folder;
        bool inside;
    } cases[] = {
        {"/Kits/a.zem", "/Kits", true},
        {"/kits/a.zem", "/Kits", false},
        {"/Kits", "/Kits/", true},
        {"/Kits2/a.zem", "/Kits", false},
        {"/Kits/./sub/../a.zem", "/Kits", true},
        {"/Kits\\a.zem", "/Kits", false},
        {"/Kits/a\\..\\b.zem", "/Kits", true},
        {"", "/Kits", false},
        {"/Kits/a.zem", "", false},
        {"/a.zem", "/", true},
    };
    // "." and ".." are resolved, a trailing slash on the folder is ignored, "/Kits2" is not inside
    // "/Kits", and a backslash is an ordinary name character, so "a\..\b.zem" is one name inside
    // /Kits. An empty path or folder gives false, and "/" contains "/a.zem".
    for (const auto& c : cases) EXPECT_EQ(isPathInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    // Trailing slashes are removed, including repeated ones.
    EXPECT_EQ(normalizeFolderPath("/Kits/Drums///"), "/Kits/Drums");
}

}  // namespace
}  // namespace vt6::ui::zemedit
