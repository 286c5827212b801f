// AUTO-SORT gives one answer for one kit whatever happened to the file: in
// the session that imported and sorted it, right after saving it, and after
// opening the saved file again. The kit is eleven tom recordings (24-bit
// WAVs at 48 kHz, a stereo FLAC with its length and one without) in which
// one hit lies at the edge of the loudest group.

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "app/guard_support.hpp"
#include "app/new_zem_dialog_support.hpp"
#include "editor/ui/zem_chip.hpp"
#include "format/reader.hpp"
#include "format/sample_ext.hpp"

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

class AutoSortAcrossSave : public AppFixture {
protected:
    // NEW ZEM with three dynamic groups.
    ui::zemedit::ZemEditOverlay* newZemWithThreeGroups() {
        access().button("NEW ZEM").triggerClick();
        if (!pumpUntil([] { return openDialog() != nullptr; })) return nullptr;
        test::pumpFor(30);
        auto& dialog = *openDialog();
        findChild<juce::TextEditor>(dialog.content(), "Dynamic groups").setText("3", juce::sendNotification);
        juce::Component::SafePointer<NewZemDialog> open(&dialog);
        findChild<juce::Button>(dialog.content(), "CREATE ZEM").triggerClick();
        if (!pumpUntil([&] { return open == nullptr && main->overlay() != nullptr; }, 10000)) return nullptr;
        return main->overlay();
    }

    const juce::File fixtures = juce::File(ZEM_FIXTURES_DIR).getChildFile("autosort-save");
};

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
    auto* autoSort = test_guard::overlayButton(*overlay, "AUTO-SORT");
    ASSERT_NE(autoSort, nullptr);
    autoSort->triggerClick();
    test::pumpFor(300);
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
    test::pumpFor(500);
    EXPECT_EQ(sortedOf(*overlay), session);
    EXPECT_TRUE(wouldMove(*overlay).empty()) << wouldMove(*overlay).front();
    EXPECT_TRUE(suggested(*overlay).isEmpty()) << suggested(*overlay).joinIntoString(", ");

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
    test::pumpFor(300);
    EXPECT_EQ(sortedOf(*overlay), session);
    EXPECT_TRUE(wouldMove(*overlay).empty()) << wouldMove(*overlay).front();
    EXPECT_TRUE(suggested(*overlay).isEmpty()) << suggested(*overlay).joinIntoString(", ");
    const auto changes = overlay->document().changeCounter;
    test_guard::overlayButton(*overlay, "AUTO-SORT")->triggerClick();
    test::pumpFor(300);
    EXPECT_EQ(overlay->document().changeCounter, changes);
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
    test::pumpFor(300);
    EXPECT_TRUE(wouldMove(*overlay).empty()) << wouldMove(*overlay).front();
    EXPECT_TRUE(suggested(*overlay).isEmpty()) << suggested(*overlay).joinIntoString(", ");
}

}  // namespace
}  // namespace vt6::maker
