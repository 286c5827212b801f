// Real program instances: one is killed during a save and leaves its whole
// save temporary and its lock; a second one, already running, opens or saves
// a file of that dead owner's shape (the temporary itself, saved over itself
// or elsewhere, or another file saved under such a name) and quits; the next
// start of the program must leave those files alone, while everything else
// of the dead owner's goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editor/ui/kit_fixture.hpp"
#include "format/reader.hpp"
#include "support/program_instance.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kStepMs = 60000;  // generous: a loaded 2-core machine starts windows slowly

using vt6::test::firstGroupName;
using vt6::test::Instance;
using vt6::test::namesIn;
using vt6::test::saveTemporaryOf;
using vt6::test::SharedFolders;
using vt6::test::within;

// The program starts again (its start's sweep ends before it takes its
// lock) and TERM ends it the way a logout does.
void startAndEndTheProgram(const SharedFolders& f) {
    Instance restart({ZEM_PROGRAM_PATH}, f.tmp, f.cfg);
    ASSERT_GT(restart.pid(), 0);
    const std::string restartLock = f.tmp + "/zem-rivir-" + restart.tag() + ".lock";
    ASSERT_TRUE(within(kStepMs, [&] { return fs::exists(restartLock) || restart.waitEnd(0); }));
    ASSERT_TRUE(fs::exists(restartLock)) << "the program ended before its window came";
    ASSERT_EQ(kill(restart.pid(), SIGTERM), 0);
    ASSERT_TRUE(restart.waitEnd(kStepMs).has_value()) << "TERM did not end the program";
}

TEST(KeptFileAcrossInstances, StaysAfterTheNextStart) {
    enum class SaveAs { itself, nameOfTheDeadsShape, anotherFolder };
    struct Case {
        const char* what;
        bool opensTemporary;  // else the library
        SaveAs saveAs;
    };
    const Case cases[] = {
        {"the killed save's temporary, opened and saved", true, SaveAs::itself},
        {"the killed save's temporary, opened and saved elsewhere", true, SaveAs::anotherFolder},
        {"the library saved as a name of the dead instance's shape", false, SaveAs::nameOfTheDeadsShape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SharedFolders f;
        const auto& [files, temporary, config, tmp, cfg, library, original] = f;
        vt6::test::TempDir elsewhere;
        ASSERT_FALSE(library.empty());

        // B runs before A dies: a start after that would rightly remove what
        // A left, before any window could open it.
        Instance b({ZEM_SAVE_DRIVER_PATH, "--await"}, tmp, cfg);
        ASSERT_GT(b.pid(), 0);
        ASSERT_EQ(b.readLine(kStepMs), "ready");

        // A dies in its save with the whole temporary written, just before
        // it would have replaced the library.
        Instance a({ZEM_SAVE_DRIVER_PATH, "--killed-before-replace", library}, tmp, cfg);
        ASSERT_GT(a.pid(), 0);
        const auto aEnded = a.waitEnd(kStepMs);
        ASSERT_TRUE(aEnded.has_value()) << "the save did not reach its rename";
        ASSERT_TRUE(WIFSIGNALED(*aEnded) && WTERMSIG(*aEnded) == SIGKILL) << "status " << *aEnded;
        ASSERT_TRUE(fs::exists(tmp + "/zem-rivir-" + a.tag() + ".lock")) << "a killed instance's lock stays";
        const std::string aTemporary = saveTemporaryOf(f, a);
        ASSERT_FALSE(aTemporary.empty()) << "no whole save temporary of the killed instance";
        ASSERT_EQ(firstGroupName(aTemporary), "Saved Under Fire");
        EXPECT_EQ(vt6::test::TempDir::contents(library), original);

        // B opens, edits, saves and quits; what it opened or saved is the
        // user's from then on.
        const std::string opened = c.opensTemporary ? aTemporary : library;
        std::string saved = opened;
        if (c.saveAs == SaveAs::nameOfTheDeadsShape) saved = files.path("lib_temp" + a.tag() + "0123abcd.zem");
        if (c.saveAs == SaveAs::anotherFolder) saved = elsewhere.path("recovered.zem");
        ASSERT_TRUE(b.writeLine(opened) && b.writeLine(saved == opened ? "" : saved));
        ASSERT_EQ(b.readLine(kStepMs), "saving");
        ASSERT_EQ(b.readLine(kStepMs), "saved");
        const auto bEnded = b.waitEnd(kStepMs);
        ASSERT_TRUE(bEnded.has_value()) << "B did not quit";
        EXPECT_TRUE(WIFEXITED(*bEnded) && WEXITSTATUS(*bEnded) == 0) << "status " << *bEnded;
        ASSERT_EQ(firstGroupName(saved), "Kept Here");

        startAndEndTheProgram(f);
        if (::testing::Test::HasFatalFailure()) return;

        EXPECT_EQ(firstGroupName(saved), "Kept Here") << "what B saved was removed or changed by the next start";
        if (opened == aTemporary) {
            EXPECT_EQ(firstGroupName(opened), saved == opened ? "Kept Here" : "Saved Under Fire")
                << "the temporary B opened was removed or changed by the next start";
        }
        // The library is as A left it; A's temporary is gone unless B opened
        // it; nothing else of A's or of any instance is left.
        EXPECT_EQ(vt6::test::TempDir::contents(library), original);
        std::vector<std::string> expected = {"lib.zem"};
        for (const auto& path : {opened, saved})
            if (fs::path(path).parent_path() == files.root() && path != library)
                expected.push_back(fs::path(path).filename().string());
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(namesIn(files.root()), expected);
        EXPECT_EQ(namesIn(temporary.root()), std::vector<std::string>{});
    }
}

} // namespace

namespace {

// The file B kept stays through a later start whatever happened to the
// other instances meanwhile: B was killed while it settled the dead owner
// (on opening the owner's file, or after saving under its name), or the
// owner still ran, in the middle of a save, while B opened or saved its
// file, and was killed only afterwards.
TEST(KeptFileAcrossInstances, NoKillNorLivingOwnerMakesALaterStartRemoveIt) {
    enum class Owner { killedInSave, stillSaving };
    enum class Route { openAndQuit, openAndSave, saveAsOwnersName };
    struct Case {
        const char* what;
        Owner owner;
        Route route;
        bool bKilledAtSettle;  // B dies just before it removes the owner's lock
        // B was started with a temporary folder of its own (another
        // launcher, a sandboxed start), where A's lock is not.
        bool bOwnTemporaryFolder;
    };
    const Case cases[] = {
        {"a killed save's temporary opened; the settling this started killed", Owner::killedInSave,
         Route::openAndSave, true, false},
        {"saved under a killed owner's name; the settling after the save killed", Owner::killedInSave,
         Route::saveAsOwnersName, true, false},
        {"a living owner's temporary opened and closed unsaved", Owner::stillSaving, Route::openAndQuit, false, false},
        {"a living owner's temporary opened and saved", Owner::stillSaving, Route::openAndSave, false, false},
        {"saved under a living owner's name", Owner::stillSaving, Route::saveAsOwnersName, false, false},
        {"a killed save's temporary opened and closed unsaved in a window with another temporary folder",
         Owner::killedInSave, Route::openAndQuit, false, true},
        {"a living owner's temporary opened and closed unsaved in a window with another temporary folder",
         Owner::stillSaving, Route::openAndQuit, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SharedFolders f;
        const auto& [files, temporary, config, tmp, cfg, library, original] = f;
        ASSERT_FALSE(library.empty());
        vt6::test::TempDir bsTemporary;

        std::vector<std::string> bArgs = {ZEM_SAVE_DRIVER_PATH, "--await"};
        if (c.bKilledAtSettle) bArgs.push_back("--killed-at-settle");
        Instance b(bArgs, c.bOwnTemporaryFolder ? bsTemporary.root().string() : tmp, cfg);
        ASSERT_GT(b.pid(), 0);
        ASSERT_EQ(b.readLine(kStepMs), "ready");

        // A's save has written its whole temporary: A was killed there, or
        // it is still running with the rename not yet done.
        const bool killed = c.owner == Owner::killedInSave;
        Instance a({ZEM_SAVE_DRIVER_PATH, killed ? "--killed-before-replace" : "--held-before-replace", library}, tmp,
                   cfg);
        ASSERT_GT(a.pid(), 0);
        if (killed) {
            const auto aEnded = a.waitEnd(kStepMs);
            ASSERT_TRUE(aEnded.has_value() && WIFSIGNALED(*aEnded)) << "the save did not reach its rename";
        } else {
            ASSERT_EQ(a.readLine(kStepMs), "saving");
            ASSERT_EQ(a.readLine(kStepMs), "held");
        }
        const std::string aTemporary = saveTemporaryOf(f, a);
        ASSERT_FALSE(aTemporary.empty()) << "no whole save temporary of A";

        const std::string opened = c.route == Route::saveAsOwnersName ? library : aTemporary;
        std::string kept = opened;
        std::string saveAs;
        if (c.route == Route::openAndQuit) saveAs = "-";
        if (c.route == Route::saveAsOwnersName) kept = saveAs = files.path("lib_temp" + a.tag() + "0123abcd.zem");
        ASSERT_TRUE(b.writeLine(opened) && b.writeLine(saveAs));
        const auto bEnded = b.waitEnd(kStepMs);
        ASSERT_TRUE(bEnded.has_value()) << "B did not end";
        const bool bEndedAsMeant = c.bKilledAtSettle ? WIFSIGNALED(*bEnded) && WTERMSIG(*bEnded) == SIGKILL
                                                      : WIFEXITED(*bEnded) && WEXITSTATUS(*bEnded) == 0;
        EXPECT_TRUE(bEndedAsMeant) << "status " << *bEnded;
        const std::string before = firstGroupName(kept);
        ASSERT_FALSE(before.empty()) << "B left no whole file to keep";
        if (c.route == Route::saveAsOwnersName && !c.bKilledAtSettle) {
            EXPECT_EQ(before, "Kept Here");
        }

        if (!killed) {
            ASSERT_EQ(kill(a.pid(), SIGKILL), 0);
            ASSERT_TRUE(a.waitEnd(kStepMs).has_value());
        }

        startAndEndTheProgram(f);
        if (::testing::Test::HasFatalFailure()) return;

        EXPECT_EQ(firstGroupName(kept), before) << "what B kept was removed or changed by the next start";
        EXPECT_EQ(vt6::test::TempDir::contents(library), original);
        // Everything else of A and B is gone: A's working copy and its
        // temporary when no window had it, both locks, and what noted the
        // kept file.
        std::vector<std::string> expected = {"lib.zem", fs::path(kept).filename().string()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(files.root()), expected);
        EXPECT_EQ(namesIn(temporary.root()), std::vector<std::string>{});
        EXPECT_EQ(namesIn(bsTemporary.root()), std::vector<std::string>{});
    }
}

} // namespace
