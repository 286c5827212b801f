/*
 * Lays out a message box's text so that the box shows it whole. boxMessage takes the screen size,
 * fonts and button height from boxRoom, and fitBoxMessage wraps the text with inLines at
 * boxTextWidth and checks it with fitsBox, which repeats the framework's layout sums. When
 * wrapping alone does not fit, the paths in the text are shortened in their middle by
 * withoutPathMiddle, the longest first. The paths come from pathsIn, or from pathsGivenIn when the
 * caller names them. Each cut tried is wrapped and checked again.
 */
#include "widgets/box_text.hpp"

#include <algorithm>
#include <cmath>

namespace vt6::ui::widgets {

// For a screen 1000 wide: floor(700) = 700, less 80, 40 and 10, gives 570 with an icon. A screen
// 200 wide gives 140 - 130 = 10, which is raised to the floor of 100.
float boxTextWidth(int screenWidth, bool withIcon) {
    // As the framework lays a box out: the text's width, the 80-pixel icon
    // column and 40 pixels of margins make the box's, at most 0.7 of the
    // screen.
    const float box = std::floor(static_cast<float>(screenWidth) * 0.7f);
    return std::max(100.0f, box - (withIcon ? 80.0f : 0.0f) - 40.0f - 10.0f);
}

// Works word by word, a word being the run up to a space or a line end. A word that does not fit
// after what the line already holds starts a new line. A word too wide for any line is placed a
// piece at a time. endLine moves out only the first `keep` characters of the line and carries the
// rest on to the next one.
juce::String inLines(const juce::String& text, const juce::Font& font, float width) {
    const auto fits = [&](const juce::String& s) { return font.getStringWidthFloat(s) <= width; };
    juce::String out, line;
    const auto endLine = [&](int keep) {
        out << line.substring(0, keep) << "\n";
        line = line.substring(keep);
    };
    for (int at = 0; at < text.length();) {
        if (text[at] == '\n') {
            out << line << "\n";
            line.clear();
            ++at;
            continue;
        }
        int end = at;
        while (end < text.length() && text[end] != ' ' && text[end] != '\n') ++end;
        const juce::String word = text.substring(at, end);
        // The spaces that followed the previous word are still on `line`, so they end the emitted
        // line and no character is lost.
        if (line.isNotEmpty() && !fits(line + word)) endLine(line.length());
        // A word wider than a line: after its last "/" that fits, where the
        // line holds more than that "/".
        for (int i = 0; i < word.length();) {
            // Example: if `line` is "/home/user/verylong" and the next character does not fit,
            // "/home/user/" is emitted and "verylong" carries on. A "/" at index 0 is not used,
            // since cutting there would leave only "/" on its line.
            if (line.isNotEmpty() && !fits(line + word[i])) {
                const int slash = line.lastIndexOfChar('/');
                endLine(slash > 0 ? slash + 1 : line.length());
            }
            // One character is always placed per pass, so the loop ends even when a single
            // character is wider than `width`.
            line << word[i++];
            // Then as much more of the word as fits, found by halves: a
            // text grows no narrower by a character more, and a path of
            // thousands of characters is measured a few times a line.
            int most = word.length() - i;
            // A binary search: `least` characters are known to fit and `most` are known not to.
            // When they differ by 1, `least` is the longest piece that fits. If the whole rest
            // fits, the search is skipped and all of it is taken.
            if (most > 0 && !fits(line + word.substring(i))) {
                int least = 0;  // fits
                while (most - least > 1) {
                    const int mid = least + (most - least) / 2;
                    (fits(line + word.substring(i, i + mid)) ? least : most) = mid;
                }
                most = least;
            }
            line << word.substring(i, i + most);
            i += most;
        }
        while (end < text.length() && text[end] == ' ') line << text[end++];
        at = end;
    }
    // The last line gets no trailing line end.
    return out + line;
}

juce::String inLinesForBox(const juce::String& text, int screenWidth) {
    return inLines(text, juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont(),
                   boxTextWidth(screenWidth, true));
}

// Scans for a "/" that opens a path, then runs on until the sentence goes on, recording the last
// "/" met. In "Cannot open /a/b c.txt. Try", the path starts at 12 and lastSlash is 14. The "."
// inside "c.txt" does not stop it; the "." followed by a space does. Scanning resumes where the
// path stopped, so a "/" inside it never opens another path.
std::vector<PathInText> pathsIn(const juce::String& text) {
    const int n = text.length();
    const auto opening = [](juce::juce_wchar c) {
        return c == '"' || c == '\'' || c == '(' || c == '[' || c == 0x201C || c == 0x2018;
    };
    const auto opensPath = [&](int i) {
        if (i == 0) return true;
        const juce::juce_wchar before = text[i - 1];
        return before == ' ' || before == '\n' || opening(before);
    };
    // A comma goes on: folders are often named "Kicks, Snares". A space
    // before another path ends this one.
    const auto sentenceGoesOn = [&](int i) {
        const juce::juce_wchar c = text[i];
        if (c == '\n') return true;
        // A space followed by "/", or by an opening quote or bracket and then "/", marks the start
        // of another path.
        if (c == ' ' && i + 1 < n && (text[i + 1] == '/' || (opening(text[i + 1]) && i + 2 < n && text[i + 2] == '/')))
            return true;
        // These marks end the path only when a space, a line end or the text's end follows them,
        // so a dot in a file name is kept.
        return (c == '.' || c == '?' || c == '!' || c == ':' || c == ';') &&
               (i + 1 == n || text[i + 1] == ' ' || text[i + 1] == '\n');
    };
    std::vector<PathInText> found;
    for (int i = 0; i < n;) {
        if (text[i] != '/' || !opensPath(i)) {
            ++i;
            continue;
        }
        PathInText path{i, i};
        int at = i;
        for (; at < n && !sentenceGoesOn(at); ++at)
            if (text[at] == '/') path.lastSlash = at;
        found.push_back(path);
        i = at;
    }
    return found;
}

// Given paths without a "/" are dropped, and duplicates are added only once. Each occurrence is
// searched from the character after the previous one. The result is sorted by start, whatever the
// order of the lengths.
std::vector<PathInText> pathsGivenIn(const juce::String& text, const juce::StringArray& paths) {
    // The longest first, so that a path inside another is left to it.
    juce::StringArray longestFirst;
    for (const auto& path : paths)
        if (path.containsChar('/')) longestFirst.addIfNotAlreadyThere(path);
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](const juce::String& a, const juce::String& b) { return a.length() > b.length(); });
    std::vector<std::pair<int, int>> taken;  // start, end
    std::vector<PathInText> found;
    for (const auto& path : longestFirst) {
        const int slash = path.lastIndexOfChar('/');
        for (int at = text.indexOf(path); at >= 0; at = text.indexOf(at + 1, path)) {
            const int end = at + path.length();
            // Half-open ranges overlap exactly when each starts before the other ends. A range
            // already taken by a longer path, or by an earlier occurrence, is skipped.
            if (std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return at < t.second && t.first < end; }))
                continue;
            taken.emplace_back(at, end);
            found.push_back({at, at + slash});
        }
    }
    std::sort(found.begin(), found.end(), [](const PathInText& a, const PathInText& b) { return a.start < b.start; });
    return found;
}

// Example: start 0, lastSlash 40 gives from 16 and between 24. A cut of 10 leaves kept = 14, so 7
// characters are kept after `from`, the mark is inserted, and the text resumes at 33. With an odd
// kept, the start side gets the extra character. The text shrinks by cut - 1. A path whose last
// "/" lies within kPathStartKept characters of its start has nothing between and is never changed.
juce::String withoutPathMiddle(const juce::String& text, const PathInText& path, int cut) {
    const int from = std::min(path.start + kPathStartKept, path.lastSlash);
    const int between = path.lastSlash - from;
    cut = std::clamp(cut, 0, between);
    if (cut == 0) return text;
    const int kept = between - cut;
    return text.substring(0, from + (kept + 1) / 2) + juce::String(juce::CharPointer_UTF8("\xe2\x80\xa6")) +
           text.substring(path.lastSlash - kept / 2);
}

bool fitsBox(const juce::String& message, const BoxRoom& room) {
    // The framework drops every character past the limit, so such a message never fits, however
    // much room there is.
    if (message.length() > kBoxTextLimit) return false;
    // The box's own sums (AlertWindow::updateLayout): the width it lays
    // its text out in, the text's height, and its own height within the
    // screen; its look draws the text from 30 pixels down.
    const int wide = std::max(room.messageFont.getStringWidth(message), room.titleFont.getStringWidth(room.title));
    const int root = static_cast<int>(std::sqrt(room.messageFont.getHeight() * static_cast<float>(wide)));
    const int width = std::min(300 + root * 2, static_cast<int>(static_cast<float>(room.screenWidth) * 0.7f));
    juce::AttributedString text;
    text.append(room.title, room.titleFont);
    if (message.isNotEmpty()) text.append("\n\n" + message, room.messageFont);
    text.setJustification(room.withIcon ? juce::Justification::topLeft : juce::Justification::centredTop);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(text, static_cast<float>(width));
    const int textHeight = static_cast<int>(layout.getHeight());
    // Example: a text 200 high with buttons 28 high gives height 288 and buttonsTop 246, and 230 ≤
    // 246 fits. When screenHeight - 50 caps the height, buttonsTop moves up and a tall text fails
    // the check.
    const int height = std::min(room.screenHeight - 50, 16 + 24 + textHeight + 20 + room.buttonHeight);
    const int buttonsTop = juce::roundToInt(static_cast<float>(height) * 0.95f) - room.buttonHeight;
    return 30.0f + layout.getHeight() <= static_cast<float>(buttonsTop);
}

juce::String fitBoxMessage(const juce::String& message, const BoxRoom& room, const juce::StringArray& given) {
    const float width = boxTextWidth(room.screenWidth, room.withIcon);
    juce::String text = message;
    juce::String lines = inLines(text, room.messageFont, width);
    if (fitsBox(lines, room)) return lines;
    std::vector<PathInText> paths = given.isEmpty() ? pathsIn(text) : pathsGivenIn(text, given);
    // The stable sort orders paths by the length of their folder part, longest first, and keeps
    // equal ones in text order.
    std::stable_sort(paths.begin(), paths.end(), [](const PathInText& a, const PathInText& b) {
        return a.lastSlash - a.start > b.lastSlash - b.start;
    });
    for (size_t k = 0; k < paths.size(); ++k) {
        const PathInText path = paths[k];
        const auto shortened = [&](int cut) { return withoutPathMiddle(text, path, cut); };
        // As much as can go, then the least that fits.
        int most = path.lastSlash - std::min(path.start + kPathStartKept, path.lastSlash);
        juce::String candidate = shortened(most);
        juce::String candidateLines = inLines(candidate, room.messageFont, width);
        const bool fits = fitsBox(candidateLines, room);
        if (fits) {
            // Cut 0 is known not to fit, because the text as it stands failed. `most` is known to
            // fit, so the search ends on the smallest fitting cut.
            int least = 0;  // too little
            while (most - least > 1) {
                const int cut = least + (most - least) / 2;
                const juce::String tried = shortened(cut);
                const juce::String triedLines = inLines(tried, room.messageFont, width);
                if (fitsBox(triedLines, room)) {
                    most = cut;
                    candidate = tried;
                    candidateLines = triedLines;
                } else {
                    least = cut;
                }
            }
        }
        // The paths after this one moved.
        const int moved = candidate.length() - text.length();
        for (size_t later = k + 1; later < paths.size(); ++later)
            if (paths[later].start > path.start) {
                paths[later].start += moved;
                paths[later].lastSlash += moved;
            }
        text = candidate;
        lines = candidateLines;
        // If even the full cut of every path fails, the text with each path cut as far as it goes
        // is returned, which still may not fit.
        if (fits) return lines;
    }
    return lines;
}

BoxRoom boxRoom(const juce::String& title, bool withIcon, const juce::Component* associated,
                juce::LookAndFeel& look) {
    const juce::Component* near = associated;
    // A component that is not showing has no useful screen bounds, so the active window stands in.
    // Failing that, the primary display is used.
    if (near == nullptr || !near->isShowing()) near = juce::TopLevelWindow::getActiveTopLevelWindow();
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = near != nullptr && near->isShowing() ? displays.getDisplayForRect(near->getScreenBounds())
                                                               : displays.getPrimaryDisplay();
    BoxRoom room;
    room.title = title;
    // The look's fonts are what the box measures its text in.
    room.titleFont = look.getAlertWindowTitleFont();
    room.messageFont = look.getAlertWindowMessageFont();
    room.withIcon = withIcon;
    // Without a display the screen sizes stay 0, and boxMessage then sends the message out
    // unchanged.
    if (display != nullptr) {
        room.screenWidth = display->userArea.getWidth();
        room.screenHeight = display->userArea.getHeight();
    }
    room.buttonHeight = look.getAlertWindowButtonHeight();
    return room;
}

juce::String boxMessage(const juce::String& title, const juce::String& message, bool withIcon,
                        const juce::Component* associated, juce::LookAndFeel& look, const juce::StringArray& paths) {
    const BoxRoom room = boxRoom(title, withIcon, associated, look);
    if (room.screenWidth <= 0 || room.screenHeight <= 0) return message;
    return fitBoxMessage(message, room, paths);
}

}  // namespace vt6::ui::widgets
