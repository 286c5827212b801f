#include "widgets/box_text.hpp"

#include <algorithm>
#include <cmath>

namespace vt6::ui::widgets {

float boxTextWidth(int screenWidth, bool withIcon) {
    // As the framework lays a box out: the text's width, the 80-pixel icon
    // column and 40 pixels of margins make the box's, at most 0.7 of the
    // screen.
    const float box = std::floor(static_cast<float>(screenWidth) * 0.7f);
    return std::max(100.0f, box - (withIcon ? 80.0f : 0.0f) - 40.0f - 10.0f);
}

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
        if (line.isNotEmpty() && !fits(line + word)) endLine(line.length());
        // A word wider than a line: after its last "/" that fits, where the
        // line holds more than that "/".
        for (int i = 0; i < word.length(); ++i) {
            if (line.isNotEmpty() && !fits(line + word[i])) {
                const int slash = line.lastIndexOfChar('/');
                endLine(slash > 0 ? slash + 1 : line.length());
            }
            line << word[i];
        }
        while (end < text.length() && text[end] == ' ') line << text[end++];
        at = end;
    }
    return out + line;
}

juce::String inLinesForBox(const juce::String& text, int screenWidth) {
    return inLines(text, juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont(),
                   boxTextWidth(screenWidth, true));
}

juce::String boxMessage(const juce::String& message, bool withIcon, const juce::Component* associated,
                        juce::LookAndFeel& look) {
    const juce::Component* near = associated;
    if (near == nullptr || !near->isShowing()) near = juce::TopLevelWindow::getActiveTopLevelWindow();
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = near != nullptr && near->isShowing() ? displays.getDisplayForRect(near->getScreenBounds())
                                                               : displays.getPrimaryDisplay();
    if (display == nullptr) return message;
    // The look's font is what the box measures its text in.
    return inLines(message, look.getAlertWindowMessageFont(), boxTextWidth(display->userArea.getWidth(), withIcon));
}

}  // namespace vt6::ui::widgets
