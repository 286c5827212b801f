// Real program instances: A's save has written and verified its whole
// temporary and is about to put it in the library's place when B opens that
// temporary, saves it over itself and quits. A must then refuse, saying why,
// and leave both files as they are: the library as it was, B's save under
// the temporary's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "editor/ui/kit_fixture.hpp"
#include "format/reader.hpp"
#include "support/program_instance.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vt6::test::firstGroupName;
using vt6::test::Instance;
using vt6::test::namesIn;

constexpr int kStepMs = 60000;  // generous: a loaded 2-core machine starts windows slowly

TEST(SaveRaceAcrossInstances, ASaveWhoseTemporaryAnotherWindowSavedOverRefusesAndKeepsBoth) {
    const vt6::test::SharedFolders f;
    const std::string& tmp = f.tmp;
    const std::string& cfg = f.cfg;
    const std::string& library = f.library;
    ASSERT_FALSE(library.empty());
    const vt6::fmt::Bytes& original = f.original;

    // A has written and verified its whole temporary and waits just before
    // it would replace the library.
    Instance a({ZEM_SAVE_DRIVER_PATH, "--paused-before-replace", library}, tmp, cfg);
    ASSERT_GT(a.pid(), 0);
    ASSERT_EQ(a.readLine(kStepMs), "saving");
    ASSERT_EQ(a.readLine(kStepMs), "held");
    const std::string aTemporary = vt6::test::saveTemporaryOf(f, a);
    ASSERT_FALSE(aTemporary.empty()) << "no whole save temporary of A";
    ASSERT_EQ(firstGroupName(aTemporary), "Saved Under Fire");

    // B opens that temporary, edits it, saves it over itself and quits.
    Instance b({ZEM_SAVE_DRIVER_PATH, "--await"}, tmp, cfg);
    ASSERT_GT(b.pid(), 0);
    ASSERT_EQ(b.readLine(kStepMs), "ready");
    ASSERT_TRUE(b.writeLine(aTemporary) && b.writeLine(""));
    ASSERT_EQ(b.readLine(kStepMs), "saving");
    ASSERT_EQ(b.readLine(kStepMs), "saved");
    const auto bEnded = b.waitEnd(kStepMs);
    ASSERT_TRUE(bEnded.has_value()) << "B did not quit";
    EXPECT_TRUE(WIFEXITED(*bEnded) && WEXITSTATUS(*bEnded) == 0) << "status " << *bEnded;
    ASSERT_EQ(firstGroupName(aTemporary), "Kept Here");

    // A goes on: it says why it did not save (the driver prints the box).
    ASSERT_TRUE(a.writeLine("go"));
    const auto said = a.readLine(kStepMs);
    ASSERT_TRUE(said.has_value()) << "A said nothing";
    EXPECT_EQ(said->rfind("box Cannot save zem: The zem was not saved, because another program replaced its "
                          "temporary file while it was being saved. Nothing was overwritten",
                          0),
              0u)
        << *said;
    EXPECT_TRUE(a.waitEnd(kStepMs).has_value());

    EXPECT_EQ(vt6::test::TempDir::contents(library), original) << "the library was replaced by a file A never wrote";
    EXPECT_EQ(firstGroupName(aTemporary), "Kept Here") << "B's save was moved or removed";
    EXPECT_EQ(namesIn(f.files.root()),
              (std::vector<std::string>{"lib.zem", fs::path(aTemporary).filename().string()}));
}

} // namespace
