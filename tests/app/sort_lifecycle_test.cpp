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
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/auto_placement.hpp"
#include "analysis/cycling_pages.hpp"
#include "analysis/sort_fixture.hpp"
#include "app/import_placing.hpp"
#include "app/new_model.hpp"
#include "app/save_model.hpp"
#include "editor/logic/band_layout.hpp"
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

    // The same with what the user sees of each: level, lock, group and the
    // group the ring names.
    std::string ringDetails() {
        doc.rebuildIndexes();
        std::ostringstream out;
        for (const auto& [uid, placed] : doc.autoPlacement) {
            if (placed.changed == 0) continue;
            const auto& s = *doc.sampleByUid(uid);
            out << (out.tellp() > 0 ? ", " : "") << s.name << " (" << s.hitLevel.level_db << " dB"
                << (s.sortLock != 0 ? ", locked" : "") << (s.anchored != 0 ? ", saved" : "") << ", group "
                << doc.bandIndexOf(s.bandId) + 1 << " -> " << placed.band + 1 << ")";
        }
        return out.str();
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
    // With `page`, the kit holds that page, whose placement goes round, on
    // the direct and room channel of its first articulation; the hits
    // imported go to the second.
    explicit Lifecycle(uint64_t seed, const fmt::test::CyclingPage* page = nullptr) : rng_(seed), page_(page) {}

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
        if (page_ != nullptr) {
            choices.dynamicGroups = static_cast<int>(page_->splits.size()) + 1;
            choices.roomChannels = 1;
            choices.articulations = 2;
            centres = logic::splitsToLevelPositions(page_->splits).positions;
        }
        kit_.open(buildNewModel(choices, centres));
        if (::testing::Test::HasFatalFailure()) return fail(failure, "NEW ZEM did not open");
        drum_ = Drum::made(rng_);
        if (page_ != nullptr && !addPage(failure)) return false;

        const int rounds = 1 + static_cast<int>(rng_() % 3);
        for (int round = 0; round < rounds; ++round) {
            const int imports = 1 + static_cast<int>(rng_() % 2);
            for (int i = 0; i < imports; ++i)
                if (!importHits(failure)) return false;
            const double locks = unit(rng_);
            if (locks < 0.25) {
                lockOne();
            } else if (locks < 0.5) {
                lockSome();
            }
            if (!autoSortUntilStill(failure)) return false;
            if (!saveAndReopen(failure)) return false;
        }
        return importHits(failure);
    }

    int saves = 0;
    int refusedSaves = 0;
    int withRooms = 0;
    int lockedRounds = 0;
    int sorts = 0;
    bool pageGoesRound = false;

private:
    bool fail(std::string& failure, const std::string& what) {
        failure = what;
        return false;
    }

    // The page's samples as they stand, room samples first so that their
    // hits can name them; then whether its placement goes round.
    bool addPage(std::string& failure) {
        EditDocument& doc = kit_.doc;
        if (doc.velocitySplits != page_->splits) return fail(failure, "NEW ZEM made other groups than the page's");
        articulation_ = 1;
        std::map<uint64_t, uint64_t> uidOf;
        for (const bool room : {true, false}) {
            for (const auto& s : page_->samples) {
                if (s.room != room) continue;
                logic::AddSampleRequest r;
                r.name = "Page " + std::to_string(s.id);
                r.layerIndex = room ? kit_.roomLayer() : 0;
                r.bandIndex = static_cast<int32_t>(s.group);
                r.frames = 64;
                r.hitLevel = levelOf(s.db);
                r.sortLock = s.lock ? 1 : 0;
                r.anchored = s.saved ? 1 : 0;
                if (s.link != 0) r.roomLinks = {uidOf.at(s.link), 0, 0};
                uidOf[s.id] = doc.nextUid;
                if (!doc.addSample(r) || doc.sampleByUid(uidOf[s.id]) == nullptr)
                    return fail(failure, "the document refused a sample of the page");
            }
        }
        doc.rebuildIndexes();
        const auto& held = doc.indexScratch.placement.held;
        pageGoesRound = std::count(held.begin(), held.end(), uint8_t{1}) > 0;
        return true;
    }

    // The samples beside the page (every other articulation) are placed
    // exactly as they are without it.
    bool placedAsAlone(std::string& failure) {
        EditDocument& doc = kit_.doc;
        doc.rebuildIndexes();
        std::vector<fmt::PlacementRow> rows;
        for (const auto& [uid, index] : doc.uidIndex) {
            const auto& s = doc.samples[static_cast<size_t>(index)];
            const int32_t band = doc.bandIndexOf(s.bandId);
            if (s.articulationIndex == 0 || band < 0) continue;
            fmt::PlacementRow& row = rows.emplace_back();
            row.sortSample = fmt::SortSample{uid, static_cast<uint32_t>(s.articulationIndex), band, s.hitLevel,
                                             s.sortLock, s.anchored};
            row.layerIndex = static_cast<uint32_t>(s.layerIndex);
            row.isRoom = doc.layers[static_cast<size_t>(s.layerIndex)].isRoom;
            row.roomLinks = s.roomLinks;
        }
        const auto alone = fmt::computeAutoPlacement(rows, doc.velocitySplits);
        if (alone.size() != rows.size()) return fail(failure, "the samples beside the page were not placed");
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto placed = doc.autoPlacement.find(rows[i].sortSample.id);
            if (placed == doc.autoPlacement.end() || !(placed->second == alone[i]))
                return fail(failure, doc.sampleByUid(rows[i].sortSample.id)->name +
                                         " is placed otherwise beside the page than without it");
        }
        return true;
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
        // Often the room heard every hit, else most of them.
        const bool everyHit = rng_() % 2 == 0;
        std::vector<std::pair<std::string, double>> rooms;
        for (const auto& [name, db] : direct) {
            if (!everyHit && rng_() % 4 == 0) continue;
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
        const auto placed = placeImportedSamples(doc, levels, layer, articulation_, -1);
        if (placed.groups.size() != hits.size()) return fail(failure, "the import placed no group");
        std::vector<std::string> added;
        for (size_t i = 0; i < hits.size(); ++i) {
            logic::AddSampleRequest r;
            r.name = hits[i].first;
            r.layerIndex = layer;
            r.articulationIndex = articulation_;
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
                return fail(failure, "the ring is on " + name + " right after its import: " + kit_.ringDetails());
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

    // Sort locks on a few samples of each kind: saved and new, direct and
    // room, as a user pins what sounds right before AUTO-SORT.
    void lockSome() {
        EditDocument& doc = kit_.doc;
        std::array<std::vector<uint64_t>, 4> kinds;
        for (const auto& [uid, index] : doc.uidIndex) {
            const auto& s = doc.samples[static_cast<size_t>(index)];
            const bool room = static_cast<size_t>(s.layerIndex) < doc.layers.size() &&
                              doc.layers[static_cast<size_t>(s.layerIndex)].isRoom != 0;
            kinds[(saved_.count(uid) != 0 ? 2u : 0u) + (room ? 1u : 0u)].push_back(uid);
        }
        ++lockedRounds;
        for (auto& uids : kinds) {
            std::shuffle(uids.begin(), uids.end(), rng_);
            uids.resize(std::min<size_t>(uids.size(), rng_() % 5));
            for (uint64_t uid : uids) {
                const auto& s = *doc.sampleByUid(uid);
                if (s.sortLock == 0) doc.execute(std::make_unique<logic::SetSortLockCmd>(uid, 0, 1));
            }
        }
    }

    // AUTO-SORT: it leaves no ring, and a second click moves nothing.
    bool autoSortUntilStill(std::string& failure) {
        ++sorts;
        // The ring is on exactly the samples AUTO-SORT moves, and names
        // where they go.
        EditDocument& doc = kit_.doc;
        doc.rebuildIndexes();
        std::map<uint64_t, int64_t> ring;
        for (const auto& [uid, placed] : doc.autoPlacement)
            if (placed.changed != 0) ring[uid] = placed.band;
        if (page_ != nullptr && !placedAsAlone(failure)) return false;
        const auto before = heldOf(doc);
        const std::string ringBefore = kit_.ringDetails();
        doc.applyAutoSort(false);
        for (const auto& [uid, held] : heldOf(doc)) {
            const bool moved = held.group != before.at(uid).group;
            const auto ringed = ring.find(uid);
            if (moved != (ringed != ring.end()) || (moved && held.group != ringed->second))
                return fail(failure, "AUTO-SORT moved " + doc.sampleByUid(uid)->name + " to group " +
                                         std::to_string(held.group + 1) + " where the ring was on " + ringBefore);
        }
        if (const auto ring = kit_.ringDetails(); !ring.empty()) return fail(failure, "AUTO-SORT leaves a ring on " + ring);
        if (kit_.doc.applyAutoSort(false)) return fail(failure, "a second AUTO-SORT moves samples");
        return true;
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
        saved_.clear();
        for (const auto& [uid, index] : kit_.doc.uidIndex) saved_.insert(uid);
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
    const fmt::test::CyclingPage* page_ = nullptr;
    int32_t articulation_ = 0;  // of the imported hits
    std::set<uint64_t> saved_;  // uids the last save wrote
    Kit kit_;
    Drum drum_;
    int hits_ = 0;
    int saveTries_ = 0;
};

// The kits a run covers: CI's default, or a long run's count and first seed
// from the environment (ZEM_SORT_KITS, ZEM_SORT_FIRST_KIT).
uint64_t fromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

TEST(SortLifecycle, NoRingAppearsThroughSavesReopensAndImports) {
    const uint64_t first = fromEnvironment("ZEM_SORT_FIRST_KIT", 1);
    const uint64_t kits = fromEnvironment("ZEM_SORT_KITS", 3300);
    int saves = 0;
    int refused = 0;
    int withRooms = 0;
    int sorts = 0;
    int lockedSorts = 0;
    int failed = 0;
    for (uint64_t seed = first; seed < first + kits; ++seed) {
        Lifecycle kit(seed);
        std::string failure;
        const bool kept = kit.run(failure);
        // A long run names every kit that fails, a few at most in full.
        if (!kept && ++failed <= 20) ADD_FAILURE() << "kit " << seed << ": " << failure;
        saves += kit.saves;
        refused += kit.refusedSaves;
        withRooms += kit.withRooms > 0 ? 1 : 0;
        sorts += kit.sorts;
        lockedSorts += kit.withRooms > 0 ? kit.lockedRounds : 0;
    }
    EXPECT_EQ(failed, 0) << "of " << kits << " kits";
    // The kits are those users make: most saves go through, many with a
    // room channel, and many of those sorted with locks on several samples.
    const auto perKit = [&](double share) { return static_cast<int>(share * static_cast<double>(kits)); };
    if (kits >= 1000) {
        EXPECT_GT(saves, perKit(1.5));
        EXPECT_GT(withRooms, perKit(0.25));
        EXPECT_GT(lockedSorts, perKit(0.15));
    }
    RecordProperty("saves", saves);
    RecordProperty("refused", refused);
    RecordProperty("sorts", sorts);
    RecordProperty("lockedSortsWithRooms", lockedSorts);
    std::printf("%llu kits: %d AUTO-SORT rounds, %d with a room channel and several locks, %d saves\n",
                static_cast<unsigned long long>(kits), sorts, lockedSorts, saves);
}

// Kits in which one AUTO-SORT once left a ring that a second one moved:
// saved samples that AUTO-SORT moves change the levels their groups stand
// for, so new samples beside them belong elsewhere afterwards (11003,
// 36648, 71159, 128122), and a sort-locked room sample holds its direct
// hit where it is while the rest of the page moves (32311, 96546, 188605,
// 199975).
TEST(SortLifecycle, OneAutoSortSettlesThePage) {
    for (const uint64_t seed : {11003u, 32311u, 36648u, 71159u, 96546u, 128122u, 188605u, 199975u}) {
        Lifecycle kit(seed);
        std::string failure;
        EXPECT_TRUE(kit.run(failure)) << "kit " << seed << ": " << failure;
    }
}

// Kits holding a page whose placement goes round, beside the hits of the
// kit's life in another articulation (with sort locks, saves and reopens
// on both): the page keeps its samples that go round where they are, and
// the kit keeps every promise above.
TEST(SortLifecycle, APageWhosePlacementGoesRoundKeepsEveryPromise) {
    const auto& pages = fmt::test::cyclingPages();
    int goRound = 0;
    int kits = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
        for (uint64_t seed = 1; seed <= 40; ++seed, ++kits) {
            Lifecycle kit(1000 * (p + 1) + seed, &pages[p]);
            std::string failure;
            EXPECT_TRUE(kit.run(failure)) << pages[p].name << ", kit " << seed << ": " << failure;
            goRound += kit.pageGoesRound ? 1 : 0;
        }
    }
    EXPECT_EQ(goRound, kits) << "every page goes round in its kit";
}

// Kits in which an import left a new sample ringing: its own check left
// out a sort-locked room sample holding its direct hit where it is
// (113001), and on a saved page that already rang, following the ring sent
// the new samples round between two groups (149898).
TEST(SortLifecycle, AnImportLeavesNoNewSampleRinging) {
    for (const uint64_t seed : {113001u, 149898u}) {
        Lifecycle kit(seed);
        std::string failure;
        EXPECT_TRUE(kit.run(failure)) << "kit " << seed << ": " << failure;
    }
}

}  // namespace
}  // namespace vt6::maker
