/*
 * Checks the path helpers against tables of expected strings, and the file-status query against
 * real files in a temporary folder. The string cases pin down three rules: only "/" separates
 * components, so a backslash stays part of a name; normalizing resolves "." and ".." and keeps a
 * drive or "//server/share" prefix; and relative input is resolved against the current folder. The
 * status tests stamp exact times with utimensat before each query, so write-time checks never
 * depend on the clock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/logic/path_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vt6::ui::zemedit::logic {
namespace {

using test::TempDir;

enum class Op { Join, NamePart, Parent, Stem, ExtLower, Normalize };

struct PathCase {
    Op op;
    std::string a;
    std::string b;  // second argument of joinPath
    std::string expected;
};

// Dispatches one table row to the helper its op names; only Join reads b.
std::string run(const PathCase& c) {
    switch (c.op) {
        case Op::Join: return joinPath(c.a, c.b);
        case Op::NamePart: return fileNamePart(c.a);
        case Op::Parent: return parentPath(c.a);
        case Op::Stem: return fileStem(c.a);
        case Op::ExtLower: return fileExtensionLower(c.a);
        case Op::Normalize: return normalizePath(c.a);
    }
    // Reached only if c.op holds a value outside the enumerators, and then gives an empty string.
    return {};
}

TEST(PathHelpers, TakeApartAndPutTogether) {
    // The backslash rows show it is never a separator: "dir\" still gets a "/" appended, and the
    // parent of "a\b\c" is empty. A ".." at a root is dropped, so "C:/../../x" gives "C:/x".
    // ExtLower folds only ASCII letters and leaves "Ä" as it is.
    const PathCase cases[] = {
        {Op::Join, "", "x.zem", "x.zem"},
        {Op::Join, "dir", "", "dir"},
        {Op::Join, "dir/", "x", "dir/x"},
        {Op::Join, "dir\\", "x", "dir\\/x"},
        {Op::Join, "dir", "x", "dir/x"},
        {Op::Join, "", "", ""},
        {Op::NamePart, "a\\b/c\\kick.wav", "", "c\\kick.wav"},
        {Op::NamePart, "/kits/drums\\", "", "drums\\"},
        {Op::NamePart, "abc", "", "abc"},
        {Op::NamePart, "abc/", "", ""},
        {Op::Parent, "a/b/c", "", "a/b"},
        {Op::Parent, "a\\b\\c", "", ""},
        {Op::Parent, "/kits/kit\\v2.zem", "", "/kits"},
        {Op::Parent, "/x", "", ""},
        {Op::Parent, "x", "", ""},
        {Op::Stem, "a/b.c.wav", "", "b.c"},
        {Op::Stem, "dir/.hidden", "", ".hidden"},
        {Op::Stem, "take.", "", "take"},
        {Op::Stem, "drums.old/noext", "", "noext"},
        {Op::Stem, "/kits/drums\\.zem", "", "drums\\"},
        {Op::ExtLower, "Kick.WAV", "", ".wav"},
        {Op::ExtLower, "take.", "", "."},
        {Op::ExtLower, "drums.old/noext", "", ""},
        {Op::ExtLower, ".hidden", "", ""},
        {Op::ExtLower, "x.ÄB", "", ".Äb"},
        {Op::Normalize, "C:/Music/../Drums/./kick.wav", "", "C:/Drums/kick.wav"},
        {Op::Normalize, "/kits/a\\..\\b/../c\\d", "", "/kits/c\\d"},
        {Op::Normalize, "//server/share/../x", "", "//server/share/x"},
        {Op::Normalize, "C:", "", "C:"},
        {Op::Normalize, "C:/../../x", "", "C:/x"},
        {Op::Normalize, "/../a", "", "/a"},
        {Op::Normalize, "/", "", "/"},
        {Op::Normalize, "/a//b/./c/", "", "/a/b/c"},
        {Op::Normalize, "/Mixed/CASE", "", "/Mixed/CASE"},
    };
    for (const PathCase& c : cases) {
        // The op prints as its enumerator index, from 0 for Join to 5 for Normalize, so a failure
        // shows which row broke.
        EXPECT_EQ(run(c), c.expected) << static_cast<int>(c.op) << " '" << c.a << "' '" << c.b << "'";
    }
}

TEST(PathHelpers, RelativePathsStartAtTheCurrentFolder) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(normalizePath("a/./b/../c"), normalizePath(cwd + "/a/c"));
    // An empty path normalizes to the current folder itself.
    EXPECT_EQ(normalizePath(""), normalizePath(cwd));
}

// --- File status ----------------------------------------------------------------

void setTimes(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // Sets both access and modification times; flags 0 makes utimensat follow a symlink at path.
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
    // lastWriteTime joins both parts in nanoseconds: 1700000000 * 1000000000 + 123456789.
    EXPECT_EQ(info.lastWriteTime, 1700000000123456789ull);

    const FileInfo folder = queryFileInfo(dir.root().string());
    EXPECT_TRUE(folder.exists);
    EXPECT_TRUE(folder.isDirectory);

    // A file stamped at the epoch still reads as having a write time.
    setTimes(file, 0, 0);
    EXPECT_NE(queryFileInfo(file).lastWriteTime, 0u);

    const std::string invalidUtf8 = dir.path("bad\xff.zem");
    ASSERT_TRUE(TempDir::exists(dir.write("bad\xff.zem", std::vector<uint8_t>(3, 1))));
    // A missing file, a name with a byte that isn't valid UTF-8 (it exists on disk, as checked
    // above), an empty path and a path with an embedded NUL must all give a default FileInfo.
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
    // The second stamp differs from the first by one nanosecond only, so only lastWriteTime can
    // tell the rewrite apart from the same-size, same-second original.
    setTimes(file, 1600000000, 2);
    const FileInfo after = queryFileInfo(file);
    EXPECT_EQ(before.size, after.size);
    EXPECT_EQ(before.modifiedTime, after.modifiedTime);
    EXPECT_NE(before.lastWriteTime, after.lastWriteTime);
}

} // namespace
} // namespace vt6::ui::zemedit::logic
