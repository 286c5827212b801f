// Making one folder level: the system's reason comes back with a refusal,
// as a user who is not root meets it (root may write in any folder), and
// the callers that read errno still find it there.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/make_directory.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vt6::platform {
namespace {

constexpr uid_t kUser = 4331;
constexpr gid_t kGroup = 4331;

TEST(MakeDirectory, ARefusalCarriesTheSystemsReason) {
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.root().c_str(), 0755), 0);
    const std::string readOnly = dir.path("read-only");
    const std::string own = dir.path("own");
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(::chown(own.c_str(), kUser, kGroup), 0);
    const std::vector<uint8_t> one{'x'};
    const std::string taken = dir.write("own/taken", one);
    ASSERT_EQ(::chown(taken.c_str(), kUser, kGroup), 0);
    struct Case {
        const char* what;
        std::string path;
        int error;  // 0: made
    };
    const Case cases[] = {
        {"in a folder of this user's", own + "/kits", 0},
        {"in a folder this user may only read", readOnly + "/kits", EACCES},
        {"a file has the name", taken, EEXIST},
        {"a folder has the name", own + "/kits", EEXIST},
        {"a 300-byte name", own + "/" + std::string(300, 'a'), ENAMETOOLONG},
        {"in a folder that is not there", own + "/none/kits", ENOENT},
        {"below a file", taken + "/kits", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kGroup};
            if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) return {-1, 0};
            errno = 0;
            const MadeDirectory made = makeDirectory(c.path);
            return {made.error, static_cast<long>(static_cast<bool>(made)) * 1000 + errno};
        });
        ASSERT_TRUE(got.has_value());
        ASSERT_NE((*got)[0], -1) << "the child could not become another user";
        EXPECT_EQ((*got)[0], c.error);
        // True exactly when made; errno holds the same reason.
        EXPECT_EQ((*got)[1], c.error == 0 ? 1000 : c.error);
    }
    struct stat st {};
    EXPECT_EQ(::stat((own + "/kits").c_str(), &st), 0);
    EXPECT_EQ(::stat((readOnly + "/kits").c_str(), &st), -1);
}

// The seam answers in place of the system, with the reason it was given.
TEST(MakeDirectory, TheSeamRefusesWithItsReason) {
    test::TempDir dir;
    const std::string path = dir.path("kits");
    for (const int error : {EROFS, EACCES}) {
        setMakeDirectoryErrorForTesting(error);
        const MadeDirectory made = makeDirectory(path);
        const int seen = errno;
        setMakeDirectoryErrorForTesting(0);
        EXPECT_FALSE(made);
        EXPECT_EQ(made.error, error);
        EXPECT_EQ(seen, error);
    }
    setMakeDirectoryFailsForTesting(true);
    EXPECT_FALSE(makeDirectory(path));
    setMakeDirectoryFailsForTesting(false);
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), -1);
    EXPECT_TRUE(makeDirectory(path));
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
}

}  // namespace
}  // namespace vt6::platform
