// AUTO-SORT gives one answer for one kit whatever happened to the file: in
// the session that imported and sorted it, right after saving it, and after
// opening the saved file again. The kit is eleven tom recordings (24-bit
// WAVs at 48 kHz, a stereo FLAC with its length and one without) in which
// one hit lies at the edge of the loudest group.

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "app/audio_fixtures.hpp"
#include "app/guard_support.hpp"
#include "app/new_zem_dialog_support.hpp"
#include "editor/ui/zem_chip.hpp"
#include "format/reader.hpp"
#include "format/sample_ext.hpp"

namespace vt6::ui::zemedit {

class HitAnalysisTestAccess {
public:
    explicit HitAnalysisTestAccess(ZemEditOverlay& o) : o_(o) {}
    bool idle() const { return o_.hitWork == nullptr; }

private:
    ZemEditOverlay& o_;
};

}  // namespace vt6::ui::zemedit

namespace vt6::maker {
namespace {

using test::findChild;
using test::pumpUntil;
using test_guard::AppFixture;
using test_guard::openDialog;

// What the sort is asked about one sample and what it answers.
struct Sorted {
    std::string name;
    int group = -1;
    uint64_t levelBits = 0;  // the level's exact bits: equal means the same measurement
    bool operator==(const Sorted&) const = default;
};

void PrintTo(const Sorted& s, std::ostream* os) {
    double level = 0;
    std::memcpy(&level, &s.levelBits, sizeof level);
    *os << s.name << " in group " << s.group << " at " << level << " dB";
}

uint64_t bitsOf(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// By uid, every live sample's group and measured level.
std::map<uint64_t, Sorted> sortedOf(ui::zemedit::ZemEditOverlay& overlay) {
    auto& doc = overlay.document();
    std::map<uint64_t, Sorted> out;
    for (const auto& [uid, index] : doc.uidIndex) {
        const auto& s = doc.samples[static_cast<size_t>(index)];
        out[uid] = {s.name, doc.bandIndexOf(s.bandId), bitsOf(s.hitLevel.level_db)};
    }
    return out;
}

// The chips that show the ring "AUTO-SORT will move it", by their titles.
void collectSuggested(juce::Component& root, juce::StringArray& names) {
    for (auto* child : root.getChildren()) {
        if (auto* chip = dynamic_cast<ui::zemedit::ZemChip*>(child); chip != nullptr && chip->isShowing()) {
            if (chip->suggested) names.add(chip->getTitle());
        }
        collectSuggested(*child, names);
    }
}

juce::StringArray suggested(ui::zemedit::ZemEditOverlay& overlay) {
    juce::StringArray names;
    collectSuggested(overlay, names);
    return names;
}

// The samples the document's own sort would move.
std::vector<std::string> wouldMove(ui::zemedit::ZemEditOverlay& overlay) {
    auto& doc = overlay.document();
    doc.rebuildIndexes();
    std::vector<std::string> names;
    for (const auto& [uid, placed] : doc.autoPlacement)
        if (placed.changed != 0) names.push_back(doc.sampleByUid(uid)->name);
    return names;
}

// The editor measures on a thread of its own and takes the results in on its
// tick, which starts a new run by itself when the samples changed: after a
// while for that tick, waits until no run is left.
bool settleHits(ui::zemedit::ZemEditOverlay& overlay, int ms = 300) {
    test::pumpFor(ms);
    return pumpUntil([&] { return ui::zemedit::HitAnalysisTestAccess(overlay).idle(); }, 20000);
}

// AUTO-SORT clicked: the click is a posted message, and the sort may measure
// first; true once it is done and the editor has settled.
bool clickAutoSort(ui::zemedit::ZemEditOverlay& overlay) {
    auto* button = test_guard::overlayButton(overlay, "AUTO-SORT");
    if (button == nullptr) return false;
    button->triggerClick();
    return test::pumpPosted() && pumpUntil([&] { return ui::zemedit::HitAnalysisTestAccess(overlay).idle(); }, 20000) &&
           settleHits(overlay);
}

// No sample the sort would move, and no chip with the ring.
void expectNoRing(ui::zemedit::ZemEditOverlay& overlay) {
    EXPECT_TRUE(wouldMove(overlay).empty()) << wouldMove(overlay).front();
    EXPECT_TRUE(suggested(overlay).isEmpty()) << suggested(overlay).joinIntoString(", ");
}

// AUTO-SORT changes nothing.
void expectAutoSortMovesNothing(ui::zemedit::ZemEditOverlay& overlay) {
    const auto changes = overlay.document().changeCounter;
    ASSERT_TRUE(clickAutoSort(overlay));
    EXPECT_EQ(overlay.document().changeCounter, changes);
}

class AutoSortAcrossSave : public AppFixture {
protected:
    // NEW ZEM with three dynamic groups.
    ui::zemedit::ZemEditOverlay* newZemWithThreeGroups() { return newZem("3"); }

    // NEW ZEM with that many dynamic groups and room channels, or the
    // dialog's own counts.
    ui::zemedit::ZemEditOverlay* newZem(const char* groups, const char* rooms = nullptr) {
        access().button("NEW ZEM").triggerClick();
        if (!pumpUntil([] { return openDialog() != nullptr; })) return nullptr;
        test::pumpFor(30);
        auto& dialog = *openDialog();
        if (groups != nullptr)
            findChild<juce::TextEditor>(dialog.content(), "Dynamic groups").setText(groups, juce::sendNotification);
        if (rooms != nullptr)
            findChild<juce::TextEditor>(dialog.content(), "Room channels").setText(rooms, juce::sendNotification);
        juce::Component::SafePointer<NewZemDialog> open(&dialog);
        findChild<juce::Button>(dialog.content(), "CREATE ZEM").triggerClick();
        if (!pumpUntil([&] { return open == nullptr && main->overlay() != nullptr; }, 10000)) return nullptr;
        return main->overlay();
    }

    // IMPORT FOLDER of `folder`, then waits until the editor measured it.
    bool importFolder(ui::zemedit::ZemEditOverlay& overlay, const juce::File& folder) {
        answer = folder;
        if (!answer.isDirectory()) return false;
        access().button("IMPORT FOLDER").onClick();
        if (!waitIdle()) return false;
        return pumpUntil([&] { return overlay.document().unmeasuredUids.empty(); }, 20000);
    }

    // SAVE AS `name` in the test folder; the path saved.
    std::string saveAs(const char* name) {
        const auto path = files.path(name);
        answer = juce::File(juce::String::fromUTF8(path.c_str()));
        access().button("SAVE AS").onClick();
        if (!waitIdle()) return {};
        if (main->overlay() == nullptr || !settleHits(*main->overlay(), 500)) return {};
        return path;
    }

    // Opens `path` again; the new overlay once it has measured everything.
    ui::zemedit::ZemEditOverlay* reopen(const std::string& path) {
        markOverlay();
        openDirect(path);
        if (!overlayReplaced()) return nullptr;
        auto* overlay = main->overlay();
        if (!pumpUntil([&] { return overlay->document().unmeasuredUids.empty(); }, 20000)) return nullptr;
        if (!settleHits(*overlay)) return nullptr;
        return overlay;
    }

    const juce::File fixtures = juce::File(ZEM_FIXTURES_DIR).getChildFile("autosort-save");
    const juce::File shared = juce::File(ZEM_FIXTURES_DIR);
};

// The group of each sample by name.
std::map<std::string, int> groupsByName(ui::zemedit::ZemEditOverlay& overlay) {
    std::map<std::string, int> out;
    auto& doc = overlay.document();
    for (const auto& [uid, index] : doc.uidIndex) {
        const auto& s = doc.samples[static_cast<size_t>(index)];
        out[s.name] = doc.bandIndexOf(s.bandId);
    }
    return out;
}

// NEW ZEM as the dialog offers it (four groups at 32, 64 and 95), one
// IMPORT FOLDER and AUTO-SORT, which moves nothing: the save must not make
// a ring appear, nor the reopen, where one of these hits sat on the edge of
// what the gap rule and the sort of the saved page agree on.
TEST_F(AutoSortAcrossSave, DefaultGroupsKeepNoRingThroughSaveAndReopen) {
    auto* overlay = newZem(nullptr);
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->document().velocitySplits, (std::vector<int32_t>{32, 64, 95}));
    ASSERT_TRUE(importFolder(*overlay, shared.getChildFile("sort-after-save/new-zem-4-groups")));
    ASSERT_EQ(overlay->document().liveSampleCount, 12u) << access().report();
    ASSERT_TRUE(settleHits(*overlay));
    ASSERT_TRUE(clickAutoSort(*overlay));
    const auto session = sortedOf(*overlay);
    expectNoRing(*overlay);

    const auto path = saveAs("Hits.zem");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
    EXPECT_EQ(sortedOf(*overlay), session);
    expectNoRing(*overlay);

    overlay = reopen(path);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(sortedOf(*overlay), session);
    expectNoRing(*overlay);
}

// By uid, the room samples each sample links (a direct sample's links).
std::map<uint64_t, std::array<uint64_t, 3>> linksOf(ui::zemedit::ZemEditOverlay& overlay) {
    auto& doc = overlay.document();
    std::map<uint64_t, std::array<uint64_t, 3>> out;
    for (const auto& [uid, index] : doc.uidIndex) out[uid] = doc.samples[static_cast<size_t>(index)].roomLinks;
    return out;
}

// Room recordings of the default kit's hits, quieter than the hits and not
// all by the same amount, named after them so the save links each to its
// hit: made in `folder` from the fixture's WAVs.
bool writeRoomRecordings(const juce::File& hits, const juce::File& folder) {
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (!folder.createDirectory()) return false;
    int made = 0;
    for (const auto& file : hits.findChildFiles(juce::File::findFiles, false, "*.wav")) {
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr) return false;
        juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        const int number = file.getFileNameWithoutExtension().getTrailingIntValue();
        audio.applyGain(0.2f + 0.05f * static_cast<float>(number % 5));
        test::Channels channels;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            channels.emplace_back(audio.getReadPointer(c), audio.getReadPointer(c) + audio.getNumSamples());
        const auto name = file.getFileNameWithoutExtension() + " Room.wav";
        if (!test::writeAudioFile(folder.getChildFile(name), channels, reader->sampleRate)) return false;
        ++made;
    }
    return made > 0;
}

// The default kit with a room channel: the hits on Direct, their room
// recordings on Room A, AUTO-SORT. The save links each room recording to
// its hit and puts it in its hit's group; the window then holds those links
// as the reopened file does, so no ring appears on a room sample and
// AUTO-SORT does not take it away from its hit.
TEST_F(AutoSortAcrossSave, RoomRecordingsKeepNoRingThroughSaveAndReopen) {
    auto* overlay = newZem(nullptr, "1");
    ASSERT_NE(overlay, nullptr);
    const auto hits = shared.getChildFile("sort-after-save/new-zem-4-groups");
    const juce::File rooms(juce::String::fromUTF8(files.path("rooms").c_str()));
    ASSERT_TRUE(writeRoomRecordings(hits, rooms));
    ASSERT_TRUE(importFolder(*overlay, hits));
    int roomLayer = -1;
    for (size_t i = 0; i < overlay->document().layers.size() && roomLayer < 0; ++i)
        if (overlay->document().layers[i].isRoom != 0) roomLayer = static_cast<int>(i);
    ASSERT_GE(roomLayer, 0);
    overlay->document().setPage(roomLayer, 0);
    overlay->refreshAfterCommand();
    ASSERT_TRUE(importFolder(*overlay, rooms));
    ASSERT_EQ(overlay->document().liveSampleCount, 24u) << access().report();
    ASSERT_TRUE(settleHits(*overlay));
    for (int click = 0; click < 2; ++click) ASSERT_TRUE(clickAutoSort(*overlay));
    expectNoRing(*overlay);

    const auto path = saveAs("Rooms.zem");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
    const auto session = sortedOf(*overlay);
    const auto links = linksOf(*overlay);
    expectNoRing(*overlay);
    expectAutoSortMovesNothing(*overlay);
    EXPECT_EQ(sortedOf(*overlay), session);

    overlay = reopen(path);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(sortedOf(*overlay), session);
    EXPECT_EQ(linksOf(*overlay), links);
    expectNoRing(*overlay);
    expectAutoSortMovesNothing(*overlay);
}

// A kit of five strengths saved (its empty group pruned to four) and opened
// again takes new hits into the groups their levels belong to: the three
// louder than every saved hit into the loudest, the softest one into the
// softest, each placed where the ring leaves it, so AUTO-SORT moves nothing
// and nothing already there moves.
TEST_F(AutoSortAcrossSave, HitsImportedIntoAnOpenedKitGoWhereTheirLevelsBelong) {
    auto* overlay = newZem("5");
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(importFolder(*overlay, shared.getChildFile("import-into-opened/saved-kit-hits")));
    ASSERT_EQ(overlay->document().liveSampleCount, 8u) << access().report();
    ASSERT_TRUE(settleHits(*overlay));
    ASSERT_TRUE(clickAutoSort(*overlay));
    const auto path = saveAs("Kit.zem");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
    ASSERT_EQ(overlay->document().bands.size(), 4u);

    overlay = reopen(path);
    ASSERT_NE(overlay, nullptr);
    const auto saved = groupsByName(*overlay);
    ASSERT_TRUE(importFolder(*overlay, shared.getChildFile("import-into-opened/new-hits")));
    ASSERT_TRUE(settleHits(*overlay));
    const auto groups = groupsByName(*overlay);
    ASSERT_EQ(groups.size(), 14u) << access().report();
    for (const auto& [name, group] : saved) EXPECT_EQ(groups.at(name), group) << name;
    int loudestSaved = 0;
    for (const auto& [name, group] : saved) loudestSaved = std::max(loudestSaved, group);
    EXPECT_EQ(groups.at("b06"), 0);
    for (const char* loud : {"b02", "b04", "b05"}) EXPECT_EQ(groups.at(loud), 3) << loud;
    EXPECT_EQ(loudestSaved, 3);
    EXPECT_LT(groups.at("b03"), groups.at("b01"));
    EXPECT_FALSE(access().report().contains("middle group")) << access().report();
    expectNoRing(*overlay);

    expectAutoSortMovesNothing(*overlay);
}

TEST_F(AutoSortAcrossSave, ImportSortSaveAndReopenGiveOneAnswer) {
    auto* overlay = newZemWithThreeGroups();
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->document().bands.size(), 3u);

    // IMPORT FOLDER twice: the kit, then three more recordings.
    for (const char* folder : {"kit", "kit2"}) {
        answer = fixtures.getChildFile(folder);
        ASSERT_TRUE(answer.isDirectory()) << answer.getFullPathName();
        access().button("IMPORT FOLDER").onClick();
        ASSERT_TRUE(waitIdle());
    }
    ASSERT_EQ(overlay->document().liveSampleCount, 11u) << access().report();
    // The editor measures what the import trimmed; then AUTO-SORT.
    ASSERT_TRUE(pumpUntil([&] { return overlay->document().unmeasuredUids.empty(); }, 20000));
    ASSERT_TRUE(clickAutoSort(*overlay));
    const auto session = sortedOf(*overlay);
    EXPECT_TRUE(wouldMove(*overlay).empty());
    EXPECT_TRUE(suggested(*overlay).isEmpty()) << suggested(*overlay).joinIntoString(", ");

    // Saved: the same groups, no ring, nothing to move, also once the
    // editor has had time to measure anything it thinks changed.
    const auto path = files.path("Toms.zem");
    answer = juce::File(juce::String::fromUTF8(path.c_str()));
    access().button("SAVE AS").onClick();
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
    ASSERT_EQ(access().status(), "Saved Toms.zem");
    ASSERT_TRUE(settleHits(*overlay, 500));
    EXPECT_EQ(sortedOf(*overlay), session);
    expectNoRing(*overlay);

    // The file holds each level the sort used, bit for bit, and each group.
    auto written = fmt::openZem6File(path, fmt::ReadPolicy{});
    ASSERT_TRUE(written.ok()) << written.message();
    ASSERT_EQ(written.value().model.samples.size(), session.size());
    for (const auto& row : written.value().model.samples) {
        SCOPED_TRACE(row.name.value_or(""));
        ASSERT_EQ(session.count(row.uid), 1u);
        const fmt::HitLevel stored = fmt::readHitLevelExt(row);
        EXPECT_TRUE(stored.measured && stored.finite);
        EXPECT_EQ(bitsOf(stored.level_db), session.at(row.uid).levelBits);
    }

    // Opened again: the same groups and levels, no ring, and AUTO-SORT
    // moves nothing.
    markOverlay();
    openDirect(path);
    ASSERT_TRUE(overlayReplaced());
    overlay = main->overlay();
    ASSERT_TRUE(pumpUntil([&] { return overlay->document().unmeasuredUids.empty(); }, 20000));
    ASSERT_TRUE(settleHits(*overlay));
    EXPECT_EQ(sortedOf(*overlay), session);
    expectNoRing(*overlay);
    expectAutoSortMovesNothing(*overlay);
    EXPECT_EQ(sortedOf(*overlay), session);
}

// The same recordings in one folder: the import itself places them as
// AUTO-SORT and a save will keep them, so no sample shows the ring.
TEST_F(AutoSortAcrossSave, OneImportPlacesAsASaveKeeps) {
    auto* overlay = newZemWithThreeGroups();
    ASSERT_NE(overlay, nullptr);
    const std::filesystem::path all(files.path("all"));
    std::filesystem::create_directory(all);
    for (const char* folder : {"kit", "kit2"}) {
        for (const auto& entry :
             std::filesystem::directory_iterator(fixtures.getChildFile(folder).getFullPathName().toStdString())) {
            // kit2 repeats one name.
            const auto name = std::string(folder) + " " + entry.path().filename().string();
            std::filesystem::copy_file(entry.path(), all / name);
        }
    }
    answer = juce::File(juce::String::fromUTF8(all.c_str()));
    access().button("IMPORT FOLDER").onClick();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(overlay->document().liveSampleCount, 11u) << access().report();
    ASSERT_TRUE(pumpUntil([&] { return overlay->document().unmeasuredUids.empty(); }, 20000));
    ASSERT_TRUE(settleHits(*overlay));
    expectNoRing(*overlay);
}

}  // namespace
}  // namespace vt6::maker
