/*
 * Builds the replace-file question for askToReplaceZem from the messages module's UTF-8 texts.
 * These are the title, the question and the Replace and Cancel labels, and each named path is
 * converted in the order given.
 */
#include "editor/ui/replace_question.hpp"

#include "editor/ui/user_messages.hpp"

namespace vt6::ui::zemedit {

namespace {
juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }
}  // namespace

juce::StringArray boxPaths(const std::vector<std::string>& paths) {
    juce::StringArray out;
    for (const auto& path : paths) out.add(utf8(path));
    return out;
}

widgets::ReplaceZemQuestion replaceZemQuestion(const std::string& question, const std::vector<std::string>& paths) {
    return {utf8(maker::replaceZemTitle()), utf8(question), utf8(maker::replaceButtonText()),
            utf8(maker::cancelButtonText()), boxPaths(paths)};
}

}  // namespace vt6::ui::zemedit
