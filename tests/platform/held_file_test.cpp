/*
 * Checks namesDescriptorNumber, which tells whether a path names a descriptor by number. It also
 * checks HeldFile, which opens a path and then reaches that file through a path of its own.
 */
#include "platform/held_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace vt6::platform {
namespace {

namespace fs = std::filesystem;

// Only the own-process descriptor folders followed by digits alone count. Other processes, fdinfo,
// trailing parts and relative paths do not.
TEST(HeldFile, PathsByDescriptorNumberAreTold) {
    for (const char* path : {"/proc/self/fd/3", "/proc/self/fd/1234", "/dev/fd/7"})
        EXPECT_TRUE(namesDescriptorNumber(path)) << path;
    for (const char* path : {"/proc/self/fd/", "/proc/self/fd/3/x", "/proc/self/fd/3x", "/proc/self/fdinfo/3",
                             "/proc/1/fd/3", "/tmp/3", "", "fd/3"})
        EXPECT_FALSE(namesDescriptorNumber(path)) << path;
}

// Held through a number the holder owns: once the number it was opened by
// names another file, the holder's path still reaches the first.
TEST(HeldFile, ItsPathReachesItsOwnFileAfterTheNumberItWasOpenedByIsReused) {
    test::TempDir dir;
    const std::string first = dir.path("first"), second = dir.path("second");
    std::ofstream(first) << "first";
    std::ofstream(second) << "second!";
    const int number = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
    const int other = ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(number, 0);
    ASSERT_GE(other, 0);
    const HeldFile held("/proc/self/fd/" + std::to_string(number));
    ASSERT_TRUE(held.isOpen());
    EXPECT_NE(held.path(), "/proc/self/fd/" + std::to_string(number));
    // dup2 puts the second file under the original number. The held path still gives 5, the length
    // of "first", not the 7 of "second!".
    ASSERT_EQ(::dup2(other, number), number);
    EXPECT_EQ(fs::file_size(held.path()), 5u);
    ::close(other);
    ::close(number);

    // A path that cannot be opened leaves the holder closed, with an empty path.
    const HeldFile missing(dir.path("missing"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.path(), "");
}

} // namespace
} // namespace vt6::platform
