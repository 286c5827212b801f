// AUTO-SORT and its suggestion ring over a kit's life, as users make kits:
// NEW ZEM (the dialog's groups or others, with or without a room channel),
// imports of drum hits in a few rounds (room recordings named after their
// direct hits), a sort lock now and then, AUTO-SORT until it moves nothing,
// a save (composed, linked and written as the save job does, then taken
// back by the document), the saved file opened again, and more hits
// imported into it. Through every save and reopen no ring appears, AUTO-SORT
// has nothing to move, and the document after a save is the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/sort_fixture.hpp"
#include "app/import_placing.hpp"
#include "app/new_model.hpp"
#include "app/save_model.hpp"
#include "editor/logic/data_source.hpp"
#include "editor/logic/group_definitions.hpp"
#include "editor/logic/sample_commands.hpp"
#include "editor/logic/save_settle.hpp"

namespace vt6::maker {
namespace {

namespace logic = ui::zemedit::logic;
using logic::EditDocument;

using fmt::test::levelOf;

// One open kit: the model it came from and the document.
struct Kit {
    std::shared_ptr<const fmt::Zem6Model> source;
    std::unique_ptr<logic::LegacyModelDataSource> data;
    EditDocument doc;

    void open(const fmt::Zem6Model& model) {
        source = std::make_shared<const fmt::Zem6Model>(model);
        auto shared = source;
        data = std::make_unique<logic::LegacyModelDataSource>(std::move(shared), std::string("kit.zem"));
        ASSERT_TRUE(doc.load(*data));
    }

    // Samples the document would move (the ring), by name.
    std::vector<std::string> ringed() {
        doc.rebuildIndexes();
        std::vector<std::string> out;
        for (const auto& [uid, placed] : doc.autoPlacement)
            if (placed.changed != 0) out.push_back(doc.sampleByUid(uid)->name);
        return out;
    }

    int roomLayer() const {
        for (size_t i = 0; i < doc.layers.size(); ++i)
            if (doc.layers[i].isRoom != 0) return static_cast<int>(i);
        return -1;
    }
};

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// What a reopen compares: each sample's group, room links, lock and level.
struct Held {
    int group = -1;
    std::array<uint64_t, 3> links{};
    uint8_t sortLock = 0;
    double level = 0.0;
    bool operator==(const Held&) const = default;
};

std::map<uint64_t, Held> heldOf(const EditDocument& doc) {
    std::map<uint64_t, Held> out;
    for (const auto& [uid, index] : doc.uidIndex) {
        const auto& s = doc.samples[static_cast<size_t>(index)];
        out[uid] = Held{doc.bandIndexOf(s.bandId), s.roomLinks, s.sortLock, s.hitLevel.level_db};
    }
    return out;
}

void PrintTo(const Held& h, std::ostream* os) {
    *os << "group " << h.group << " links " << h.links[0] << "/" << h.links[1] << "/" << h.links[2] << " lock "
        << int(h.sortLock) << " at " << h.level;
}

// A drum played at a few strengths, loose or tight; now and then a silent
// take. Room recordings of a hit sound some dB below it.
struct Drum {
    double softest = -50.0;
    double step = 8.0;
    double noise = 1.0;
    double roomDrop = 9.0;
    int strengths = 4;

    static Drum made(std::mt19937_64& rng) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Drum d;
        d.softest = -60.0 + 20.0 * unit(rng);
        d.step = 2.0 + 12.0 * unit(rng);
        d.noise = unit(rng) < 0.4 ? 0.8 : unit(rng) < 0.7 ? 3.0 : 8.0;
        d.roomDrop = 4.0 + 10.0 * unit(rng);
        d.strengths = 2 + static_cast<int>(rng() % 5);
        return d;
    }

    double hit(std::mt19937_64& rng) const {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        if (unit(rng) < 0.03) return -std::numeric_limits<double>::infinity();
        const auto strength = static_cast<double>(rng() % static_cast<uint64_t>(strengths));
        return softest + step * strength + noise * (unit(rng) - 0.5);
    }
};

class Lifecycle {
public:
    explicit Lifecycle(uint64_t seed) : rng_(seed) {}

    // One kit from NEW ZEM to its last import; false with `failure` set when
    // a promise broke.
    bool run(std::string& failure) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        NewZemChoices choices;
        choices.dynamicGroups = unit(rng_) < 0.5 ? 4 : 2 + static_cast<int>(rng_() % 5);
        choices.roomChannels = unit(rng_) < 0.4 ? 1 : 0;
        std::vector<double> centres;
        if (unit(rng_) < 0.5) {
            // Groups spread by hand over the level scale.
            double at = 0.0;
            for (int g = 0; g < choices.dynamicGroups; ++g) {
                at += 0.05 + unit(rng_);
                centres.push_back(at);
            }
            for (double& c : centres) c /= at + 0.05 + unit(rng_);
        }
        kit_.open(buildNewModel(choices, centres));
        if (::testing::Test::HasFatalFailure()) return fail(failure, "NEW ZEM did not open");
        drum_ = Drum::made(rng_);

        const int rounds = 1 + static_cast<int>(rng_() % 3);
        for (int round = 0; round < rounds; ++round) {
            const int imports = 1 + static_cast<int>(rng_() % 2);
            for (int i = 0; i < imports; ++i)
                if (!importHits(failure)) return false;
            if (unit(rng_) < 0.25) lockOne();
            if (!autoSortUntilStill(failure)) return false;
            if (!saveAndReopen(failure)) return false;
        }
        return importHits(failure);
    }

    int saves = 0;
    int refusedSaves = 0;
    int withRooms = 0;

private:
    bool fail(std::string& failure, const std::string& what) {
        failure = what;
        return false;
    }

    // IMPORT FOLDER of a few hits onto the direct page, and on a kit with a
    // room channel, of the room recordings of some of them onto its page.
    bool importHits(std::string& failure) {
        const size_t count = 1 + rng_() % 12;
        std::vector<std::pair<std::string, double>> direct;
        for (size_t i = 0; i < count; ++i) direct.emplace_back("Tom Hit " + std::to_string(++hits_), drum_.hit(rng_));
        if (!importPage(0, direct, failure)) return false;
        const int room = kit_.roomLayer();
        if (room < 0) return true;
        ++withRooms;
        std::vector<std::pair<std::string, double>> rooms;
        for (const auto& [name, db] : direct) {
            if (rng_() % 4 == 0) continue;
            std::uniform_real_distribution<double> unit(-0.5, 0.5);
            rooms.emplace_back("Tom Room " + name.substr(4), db - drum_.roomDrop + unit(rng_));
        }
        return rooms.empty() || importPage(room, rooms, failure);
    }

    bool importPage(int layer, const std::vector<std::pair<std::string, double>>& hits, std::string& failure) {
        EditDocument& doc = kit_.doc;
        std::vector<fmt::HitLevel> levels;
        for (const auto& hit : hits) levels.push_back(levelOf(hit.second));
        const auto before = heldOf(doc);
        const auto placed = placeImportedSamples(doc, levels, layer, 0, -1);
        if (placed.groups.size() != hits.size()) return fail(failure, "the import placed no group");
        std::vector<std::string> added;
        for (size_t i = 0; i < hits.size(); ++i) {
            logic::AddSampleRequest r;
            r.name = hits[i].first;
            r.layerIndex = layer;
            r.bandIndex = placed.groups[i];
            r.frames = 64;
            r.hitLevel = levels[i];
            if (!doc.addSample(r)) return fail(failure, "the document refused an imported sample");
            added.push_back(r.name);
        }
        // Nothing already there moved, and no new sample shows the ring.
        for (const auto& [uid, held] : before)
            if (heldOf(doc).at(uid).group != held.group) return fail(failure, "the import moved a sample");
        for (const auto& name : kit_.ringed())
            if (std::find(added.begin(), added.end(), name) != added.end())
                return fail(failure, "the ring is on " + name + " right after its import");
        return true;
    }

    void lockOne() {
        EditDocument& doc = kit_.doc;
        if (doc.uidIndex.empty()) return;
        auto at = doc.uidIndex.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(rng_() % doc.uidIndex.size()));
        const auto& s = doc.samples[static_cast<size_t>(at->second)];
        doc.execute(std::make_unique<logic::SetSortLockCmd>(s.uid, s.sortLock, 1));
    }

    // AUTO-SORT, and again: the second click moves nothing and no ring is left.
    bool autoSortUntilStill(std::string& failure) {
        for (int click = 0; click < 2; ++click) {
            if (!kit_.doc.applyAutoSort(false)) return kit_.ringed().empty() || fail(failure, "a ring AUTO-SORT leaves");
        }
        return fail(failure, "a second AUTO-SORT moves " + joined(kit_.ringed()));
    }

    bool saveAndReopen(std::string& failure) {
        EditDocument& doc = kit_.doc;
        const auto copy = doc.snapshot();
        int code = kSaveBuildFailed;
        auto planned = composeSaveModel(doc, *kit_.source, "Toms", code);
        if (!planned.ok()) return fail(failure, "the save was refused: " + planned.message());
        if (!planned.value().exported.warnings.empty()) {
            // A room sample locked away from its direct hit: the save asks
            // the user first and writes nothing.
            ++refusedSaves;
            unlockAll();
            return autoSortUntilStill(failure) && (++saveTries_ > 3 || saveAndReopen(failure));
        }
        saveTries_ = 0;
        ++saves;
        const auto moves = planned.value().roomMoves;
        const auto bands = logic::indexedBandList(planned.value().exported.model);
        auto written = buildPayloadsAndIndex(std::move(planned).value(),
                                             [](uint64_t) -> fmt::Result<fmt::SampleAudio> {
                                                 fmt::SampleAudio a;
                                                 a.channels = 1;
                                                 a.sampleRate = 44100;
                                                 a.samples.assign(64, 0.25f);
                                                 return a;
                                             },
                                             code);
        if (!written.ok()) return fail(failure, "the save did not build: " + written.message());
        const fmt::Zem6Model model = written.value().model;
        logic::settleSavedCopy(doc, *copy, moves, logic::storedFactsOf(model), &bands);
        if (doc.dirty()) return fail(failure, "the save left the document unsaved");
        if (const auto ring = kit_.ringed(); !ring.empty()) return fail(failure, "the save rings " + joined(ring));
        const auto afterSave = heldOf(doc);

        kit_.open(model);
        if (::testing::Test::HasFatalFailure()) return fail(failure, "the saved file did not open");
        if (heldOf(kit_.doc) != afterSave) {
            for (const auto& [uid, held] : afterSave) {
                const auto reopened = heldOf(kit_.doc);
                if (reopened.count(uid) == 0 || !(reopened.at(uid) == held)) {
                    std::ostringstream text;
                    text << "the reopened file differs from the saved document at "
                         << kit_.doc.sampleByUid(uid)->name << ": ";
                    PrintTo(held, &text);
                    text << " then, ";
                    if (reopened.count(uid) != 0) PrintTo(reopened.at(uid), &text);
                    return fail(failure, text.str());
                }
            }
            return fail(failure, "the reopened file holds other samples");
        }
        if (const auto ring = kit_.ringed(); !ring.empty()) return fail(failure, "the reopen rings " + joined(ring));
        if (kit_.doc.applyAutoSort(false)) return fail(failure, "AUTO-SORT moves samples of the reopened file");
        return true;
    }

    void unlockAll() {
        EditDocument& doc = kit_.doc;
        for (const auto& [uid, index] : doc.uidIndex) {
            const auto& s = doc.samples[static_cast<size_t>(index)];
            if (s.sortLock != 0) doc.execute(std::make_unique<logic::SetSortLockCmd>(uid, 1, 0));
        }
    }

    std::mt19937_64 rng_;
    Kit kit_;
    Drum drum_;
    int hits_ = 0;
    int saveTries_ = 0;
};

TEST(SortLifecycle, NoRingAppearsThroughSavesReopensAndImports) {
    int saves = 0;
    int refused = 0;
    int withRooms = 0;
    for (uint64_t seed = 1; seed <= 4000; ++seed) {
        Lifecycle kit(seed);
        std::string failure;
        const bool kept = kit.run(failure);
        ASSERT_TRUE(kept) << "kit " << seed << ": " << failure;
        saves += kit.saves;
        refused += kit.refusedSaves;
        withRooms += kit.withRooms > 0 ? 1 : 0;
    }
    // The kits are those users make: most saves go through, many with a
    // room channel.
    EXPECT_GT(saves, 6000);
    EXPECT_GT(withRooms, 1000);
    RecordProperty("saves", saves);
    RecordProperty("refused", refused);
}

}  // namespace
}  // namespace vt6::maker
