/*
 * Provides the overlay's save dialog content and the checks on a save path. The dialog shows two
 * toggles in radio group 1 and a name line. Overwrite is pre-chosen when allowed; otherwise it is
 * disabled and Save as: is chosen. The free functions normalise folder paths, test whether a path
 * lies in a folder, and propose a file name. They also map a chosen path to a verdict with a
 * ".zem" path, and turn typed text into a file name without its ".zem".
 */
#include "editor/ui/overlay_save_dialog.hpp"

#include <algorithm>

#include "platform/paths.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::ui::zemedit {

SaveDialogContent::SaveDialogContent(bool overwriteAllowed, const juce::String& proposedName) {
    setSize(360, 92);
    overwriteToggle.setRadioGroupId(1);
    overwriteToggle.setEnabled(overwriteAllowed);
    saveAsToggle.setRadioGroupId(1);
    nameEditor.setMultiLine(false);
    widgets::keepTextValueCurrent(nameEditor, nameText_);
    nameEditor.setSelectAllWhenFocused(true);
    nameEditor.setText(proposedName, false);
    nameEditor.selectAll();  // typing replaces the proposed name
    (overwriteAllowed ? overwriteToggle : saveAsToggle).setToggleState(true, juce::dontSendNotification);
    // Any edit of the name selects Save as:, turning the radio group away from overwrite.
    nameEditor.onTextChange = [this] { saveAsToggle.setToggleState(true, juce::dontSendNotification); };
    addAndMakeVisible(overwriteToggle);
    addAndMakeVisible(saveAsToggle);
    addAndMakeVisible(nameEditor);
}

void SaveDialogContent::resized() {
    const int w = getWidth(), h = getHeight();
    // At the designed 92 px height: a = 26, g = 6 and b = 28. Save as: sits at y = 32, and the
    // name line at y = 34 is 24 px high, right of a 92 px label. Shorter heights shrink the rows
    // in this order and never go negative.
    const int a = std::min(h, 26);
    const int g = std::min(h - a, 6);
    const int b = std::min(h - a - g, 28);
    const int labelWidth = std::min(w, 92);
    overwriteToggle.setBounds(0, 0, w, a);
    saveAsToggle.setBounds(0, a + g, labelWidth, b);
    nameEditor.setBounds(labelWidth, a + g + 2, std::max(0, w - labelWidth), std::max(0, b - 4));
}

std::string normalizeFolderPath(const std::string& path) {
    if (path.empty()) return {};
    std::string p = platform::normalizePath(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool isPathInside(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    const std::string p = normalizeFolderPath(path);
    std::string f = normalizeFolderPath(folder);
    if (p == f) return true;
    // The appended separator keeps "/a/bc" from counting as inside "/a/b".
    if (f.empty() || f.back() != '/') f += '/';
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

std::string suggestedFileName(const std::string& documentName) {
    return (documentName.empty() ? std::string("Untitled") : documentName) + ".zem";
}

SaveLocationCheck checkSaveLocation(const std::string& path, const std::string& unsavedWorkFolder) {
    // Verdict 1 covers both an empty path and one with no file-name part.
    if (path.empty() || platform::fileNamePart(path).empty()) return {1, {}};
    if (isPathInside(path, unsavedWorkFolder)) return {2, {}};
    // The extension is compared in lower case; the path itself is returned with its own case.
    if (platform::fileExtensionLower(platform::fileNamePart(path)) == ".zem") return {0, path};
    return {0, path + ".zem"};
}

std::string dialogFileName(const juce::String& typed) {
    juce::String name = juce::File::createLegalFileName(typed.trim());
    // Only one final ".zem" is removed: "a.zem.zem" becomes "a.zem", and "Kit.ZEM" becomes "Kit".
    if (name.endsWithIgnoreCase(".zem")) name = name.dropLastCharacters(4);
    return name.toStdString();
}

}  // namespace vt6::ui::zemedit
