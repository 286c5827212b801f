#pragma once
// The question before a save replaces a file, in the messages module's
// words, for askToReplaceZem: the shell's and the editor's own saves ask it
// alike.

#include <string>
#include <vector>

#include "widgets/message_boxes.hpp"

namespace vt6::ui::zemedit {

// `question` (a text of the messages module) under its title, with its
// Replace and Cancel buttons; `paths` are the paths the question names, each
// as the program put it in (UTF-8), so that a box too small for the whole
// question shortens exactly those.
widgets::ReplaceZemQuestion replaceZemQuestion(const std::string& question, const std::vector<std::string>& paths = {});

// The paths, as a box takes them.
juce::StringArray boxPaths(const std::vector<std::string>& paths);

}  // namespace vt6::ui::zemedit
