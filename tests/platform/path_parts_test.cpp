#include <gtest/gtest.h>

#include <string>

#include "platform/path_parts.hpp"

namespace vt6::platform {
namespace {

// What a name or path typed while a chooser shows /w/drums stands for, with
// the home folder at /h. Only "/" separates; every other character, first
// or not, is part of a name.
TEST(TypedPath, ANameIsInTheFolderShownWhateverItHolds) {
    struct Case {
        std::string typed, path;
    };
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
    for (const auto& c : cases) EXPECT_EQ(typedPath("/w/drums", c.typed, "/h"), c.path) << "typed: " << c.typed;
    // At the root and with the shown folder ending in "/".
    EXPECT_EQ(typedPath("/", "~kit", "/h"), "/~kit");
    EXPECT_EQ(typedPath("/w/drums/", "~kit", "/h"), "/w/drums/~kit");
}

}  // namespace
}  // namespace vt6::platform
