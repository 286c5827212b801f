/*
 * Checks that queryFileInfo reports existence, folder kind, size and both write times of a path,
 * and yields a default FileInfo for any path it cannot use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_info.hpp"
#include "support/temp_dir.hpp"

namespace vt6::platform {
namespace {

using test::TempDir;

// Sets the access and modification times to the same value; with zero flags, utimensat follows a
// symlink at the path.
void setTimes(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileStatus, RegularFileFolderAndNothing) {
    TempDir dir;
    const std::string file = dir.write("kick.zem", std::vector<uint8_t>(1234, 7));
    setTimes(file, 1700000000, 123456789);
    const FileInfo info = queryFileInfo(file);
    EXPECT_TRUE(info.exists);
    EXPECT_FALSE(info.isDirectory);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(info.modifiedTime, 1700000000);
    // The nanosecond write time is seconds times 10^9 plus nanoseconds: 1700000000·10^9 +
    // 123456789.
    EXPECT_EQ(info.lastWriteTime, 1700000000123456789ull);

    const FileInfo folder = queryFileInfo(dir.root().string());
    EXPECT_TRUE(folder.exists);
    EXPECT_TRUE(folder.isDirectory);

    // A file stamped at the epoch still reads as having a write time.
    setTimes(file, 0, 0);
    EXPECT_NE(queryFileInfo(file).lastWriteTime, 0u);

    const std::string invalidUtf8 = dir.path("bad\xff.zem");
    ASSERT_TRUE(TempDir::exists(dir.write("bad\xff.zem", std::vector<uint8_t>(3, 1))));
    // A missing name, a name with a 0xff byte, an empty path and a path holding a NUL byte must
    // all give a default FileInfo.
    for (const std::string& nothing : {dir.path("missing.zem"), invalidUtf8, std::string(), std::string("a\0b", 3)}) {
        EXPECT_EQ(queryFileInfo(nothing), FileInfo{}) << nothing;
    }
}

TEST(FileStatus, ARewriteOfTheSameSizeChangesTheWriteTime) {
    TempDir dir;
    const std::string file = dir.write("a.zem", std::vector<uint8_t>(10, 1));
    setTimes(file, 1600000000, 1);
    const FileInfo before = queryFileInfo(file);
    dir.write("a.zem", std::vector<uint8_t>(10, 2));
    // Only the nanoseconds differ (1, then 2), so the whole-second modifiedTime matches while
    // lastWriteTime does not.
    setTimes(file, 1600000000, 2);
    const FileInfo after = queryFileInfo(file);
    EXPECT_EQ(before.size, after.size);
    EXPECT_EQ(before.modifiedTime, after.modifiedTime);
    EXPECT_NE(before.lastWriteTime, after.lastWriteTime);
}

} // namespace
} // namespace vt6::platform
