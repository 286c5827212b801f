/*
 * Tests the string path helpers and how a typed name resolves against a shown folder. Each helper
 * is run on a table of inputs whose expected strings show the rules. Only "/" acts as a separator.
 * A backslash, a leading dot or a tilde inside a name stays part of that name. Relative paths
 * given to normalizePath are compared against the current folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.hpp"

namespace vt6::platform {
namespace {

// Selects which helper a PathCase exercises; `run` maps each value to one call.
enum class Op { Join, NamePart, Parent, Stem, Ext, ExtLower, Normalize };

struct PathCase {
    Op op;
    std::string a;
    // Read only for Join; the other cases leave it empty.
    std::string b;  // second argument of joinPath
    std::string expected;
};

std::string run(const PathCase& c) {
    switch (c.op) {
        case Op::Join: return joinPath(c.a, c.b);
        case Op::NamePart: return fileNamePart(c.a);
        case Op::Parent: return parentPath(c.a);
        case Op::Stem: return fileStem(c.a);
        case Op::Ext: return fileExtension(c.a);
        case Op::ExtLower: return fileExtensionLower(c.a);
        case Op::Normalize: return normalizePath(c.a);
    }
    // Reached only for an Op value outside the listed enumerators.
    return {};
}

TEST(Paths, TakeApartAndPutTogether) {
    // Backslash is no separator, so joining "dir\\" and "x" gives "dir\\/x", and the parent of
    // "a\\b\\c" is ".". Extensions keep a lone dot ("take." gives "."). Only ASCII letters are
    // lowered (".ÄB" becomes ".Äb"). Normalizing stops ".." at a root, including a "C:" prefix or
    // a "//server/share" prefix.
    const PathCase cases[] = {
        {Op::Join, "", "x.zem", "x.zem"},
        {Op::Join, "dir", "", "dir"},
        {Op::Join, "dir/", "x", "dir/x"},
        {Op::Join, "dir\\", "x", "dir\\/x"},
        {Op::Join, "dir", "x", "dir/x"},
        {Op::Join, "", "", ""},
        {Op::Join, "/", "x", "/x"},
        {Op::Join, ".", "x", "./x"},
        {Op::NamePart, "a\\b/c\\kick.wav", "", "c\\kick.wav"},
        {Op::NamePart, "/kits/drums\\", "", "drums\\"},
        {Op::NamePart, "abc", "", "abc"},
        {Op::NamePart, "abc/", "", ""},
        {Op::NamePart, "/x.zem", "", "x.zem"},
        // The folder of a path is always a path itself: a name alone is in
        // the current folder, a name after the only "/" in the root.
        {Op::Parent, "a/b/c", "", "a/b"},
        {Op::Parent, "a\\b\\c", "", "."},
        {Op::Parent, "/kits/kit\\v2.zem", "", "/kits"},
        {Op::Parent, "/x", "", "/"},
        {Op::Parent, "x", "", "."},
        {Op::Parent, "/", "", "/"},
        {Op::Parent, "a/", "", "a"},
        {Op::Stem, "a/b.c.wav", "", "b.c"},
        {Op::Stem, "dir/.hidden", "", ".hidden"},
        {Op::Stem, "take.", "", "take"},
        {Op::Stem, "drums.old/noext", "", "noext"},
        {Op::Stem, "/kits/drums\\.zem", "", "drums\\"},
        {Op::Stem, "/a/b/Kit.zem", "", "Kit"},
        {Op::Stem, "/kits/kit\\Snare.v2.zem", "", "kit\\Snare.v2"},
        {Op::Stem, "dir/", "", ""},
        {Op::Stem, "/.zem", "", ".zem"},
        {Op::Ext, "Kick.WAV", "", ".WAV"},
        {Op::Ext, "a.b/Kit.zemx", "", ".zemx"},
        {Op::Ext, ".hidden", "", ""},
        {Op::Ext, "drums.old/noext", "", ""},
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
        // The op is printed as its number in Op's order (Join 0, Normalize 6), since the enum
        // class has no stream operator.
        EXPECT_EQ(run(c), c.expected) << static_cast<int>(c.op) << " '" << c.a << "' '" << c.b << "'";
    }
}

// Both sides go through normalizePath, so the checks hold whatever folder the tests run from. An
// empty path and the parent "." of a bare name both resolve to the current folder.
TEST(Paths, RelativePathsStartAtTheCurrentFolder) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(normalizePath("a/./b/../c"), normalizePath(cwd + "/a/c"));
    EXPECT_EQ(normalizePath(""), normalizePath(cwd));
    EXPECT_EQ(normalizePath(parentPath("x.zem")), normalizePath(cwd));
}

// What a name or path typed while a chooser shows /w/drums stands for, with
// the home folder at /h. Only "/" separates; every other character, first
// or not, is part of a name.
TEST(TypedPath, ANameIsInTheFolderShownWhateverItHolds) {
    struct Case {
        std::string typed, path;
    };
    // "~" means home only alone or before "/", so "~root/x.zem" is a folder named "~root" in the
    // shown folder. Four ".." steps from /w/drums stop at "/", giving "/k".
    const Case cases[] = {
        {"~kit", "/w/drums/~kit"},
        {"~kit.zem", "/w/drums/~kit.zem"},
        {"~root/x.zem", "/w/drums/~root/x.zem"},
        {"~\\kit", "/w/drums/~\\kit"},
        {"~~", "/w/drums/~~"},
        {"-x.wav", "/w/drums/-x.wav"},
        {"--filename=a", "/w/drums/--filename=a"},
        {".hidden", "/w/drums/.hidden"},
        {"..x", "/w/drums/..x"},
        {"...", "/w/drums/..."},
        {" lead", "/w/drums/ lead"},
        {"trail ", "/w/drums/trail "},
        {"snare 10:42.wav", "/w/drums/snare 10:42.wav"},
        {"C:kit", "/w/drums/C:kit"},
        {"a|b.wav", "/w/drums/a|b.wav"},
        {"kit\\v2", "/w/drums/kit\\v2"},
        {"*", "/w/drums/*"},
        {"a\nb", "/w/drums/a\nb"},
        {"a, b.wav", "/w/drums/a, b.wav"},
        // The home folder: "~" alone or with "/" after it.
        {"~", "/h"},
        {"~/", "/h"},
        {"~/kits/a.zem", "/h/kits/a.zem"},
        {"~//kits/../b.zem", "/h/b.zem"},
        // Paths from the folder shown and full paths.
        {"sub/", "/w/drums/sub"},
        {"sub/~kit", "/w/drums/sub/~kit"},
        {"./k", "/w/drums/k"},
        {"../other/k", "/w/other/k"},
        {"../../../../k", "/k"},
        {"/abs/~kit", "/abs/~kit"},
        {"//abs//x/", "/abs/x"},
        {"/..", "/"},
        {"/", "/"},
        {"", "/w/drums"},
    };
    // The shown folder is /w/drums and home is /h for every case in the table.
    for (const auto& c : cases) EXPECT_EQ(typedPath("/w/drums", c.typed, "/h"), c.path) << "typed: " << c.typed;
    // At the root and with the shown folder ending in "/".
    EXPECT_EQ(typedPath("/", "~kit", "/h"), "/~kit");
    // A trailing "/" on the shown folder adds no second separator.
    EXPECT_EQ(typedPath("/w/drums/", "~kit", "/h"), "/w/drums/~kit");
}

}  // namespace
}  // namespace vt6::platform
