#pragma once
// The text of a message box in lines that the box shows whole. The
// framework's box breaks its text only at white space, so a long path ran
// out of the box and the file's name at its end was cut off; it keeps only
// the first 2,048 characters of its text and lets a text taller than the
// screen allows run on under its buttons, so a path too long for the box is
// shortened in its middle.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vt6::ui::widgets {

// The widest line of text a message box shows whole on a screen
// `screenWidth` wide: the box is at most 0.7 of the screen wide, its text
// beside the icon's column and within its margins, with some room for the
// font's rounding.
float boxTextWidth(int screenWidth, bool withIcon);

// `text` with a line end wherever a line in `font` would be wider than
// `width`: after the spaces before a word that does not fit, else inside a
// word, after its last "/" on the line (a path breaks between its folders,
// and the file's name stays whole where it fits on a line), else after the
// last character that fits. Line ends already in the text stay. Only line
// ends are added: the text is whole again without them.
juce::String inLines(const juce::String& text, const juce::Font& font, float width);

// `text` in lines that a message box with an icon, in the default look's
// message font, shows whole on a screen `screenWidth` wide.
juce::String inLinesForBox(const juce::String& text, int screenWidth);

// The characters of its text a message box keeps (the framework drops the
// rest, however much room the box has).
constexpr int kBoxTextLimit = 2048;

// Where a path stands in a text: from a "/" at the text's start or after a
// space, a quote or a bracket, on past its last "/" (`lastSlash`), which
// comes before the sentence goes on (". ", "? ", "! ", ": ", "; " or a line
// end) or another path starts (" /"). A file's name can hold spaces, and what follows `lastSlash` is
// the file's name and the rest of the text: both stay when the path is
// shortened.
struct PathInText {
    int start = 0;
    int lastSlash = 0;
};
std::vector<PathInText> pathsIn(const juce::String& text);

// Where each of `paths` (the paths the program put in a text, each as it
// stands there) stands in `text`, in order: every place it occurs whole,
// but not inside a longer one given (a folder and a file in it). A name may
// hold what a sentence ends with (". ", ": "), so a path that the program
// knows is taken as it is, never found again in the sentence.
std::vector<PathInText> pathsGivenIn(const juce::String& text, const juce::StringArray& paths);

// The characters a path keeps at its start however far it is shortened.
constexpr int kPathStartKept = 16;

// `text` with `cut` characters of the path at `path` taken out of its middle
// and "…" in their place: its start (at least kPathStartKept characters)
// and the folders just before its last "/" stay, half of what is left each,
// and its last "/" with the file's name after it. `cut` is held to what
// there is between them; 0 leaves the text as it is.
juce::String withoutPathMiddle(const juce::String& text, const PathInText& path, int cut);

// What a message box has to lay its message out in.
struct BoxRoom {
    juce::String title;
    juce::Font titleFont, messageFont;
    bool withIcon = true;
    int screenWidth = 0, screenHeight = 0;  // of the screen's usable area
    int buttonHeight = 0;
};

// Whether a box lays `message` (already in lines) out whole, above its
// buttons and on the screen, as the framework lays a box out: the title and
// the message in one text from 30 pixels down, the box at most 50 pixels
// less tall than the screen, its buttons at 0.95 of its height.
bool fitsBox(const juce::String& message, const BoxRoom& room);

// `message` in lines that the box shows whole, within the characters it
// keeps and above its buttons. Where it would not fit, the paths in it are
// shortened in their middle, the longest first, by as little as makes it
// fit: the start of each and the file's name stay, and so does every word
// of the rest. The paths are `paths`, as they stand in the message
// (pathsGivenIn); with none given, those pathsIn finds.
juce::String fitBoxMessage(const juce::String& message, const BoxRoom& room, const juce::StringArray& paths = {});

// The room of a box titled `title` near `associated` (else near the active
// window), drawn in `look`, on that screen.
BoxRoom boxRoom(const juce::String& title, bool withIcon, const juce::Component* associated, juce::LookAndFeel& look);

// `message` as a box titled `title` near `associated`, drawn in `look`,
// shows it (fitBoxMessage, with the `paths` it names). Every box of the
// program lays its message out through here.
juce::String boxMessage(const juce::String& title, const juce::String& message, bool withIcon,
                        const juce::Component* associated, juce::LookAndFeel& look,
                        const juce::StringArray& paths = {});

}  // namespace vt6::ui::widgets
