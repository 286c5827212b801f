#include "app/save_question.hpp"

#include <utility>

#include "widgets/message_boxes.hpp"

namespace vt6::maker {

SaveTargetLook recordAskedAbout(const juce::File& file) {
    SaveTargetLook look = lookAtSaveTarget(file.getFullPathName().toStdString());
    look.askedAbout = true;
    return look;
}

void askBeforeReplacing(const juce::File& file, juce::Component* over,
                        std::function<void(const SaveTargetLook&)> onReplace) {
    // Taken before the box shows: a change made while it is up is not agreed to.
    const SaveTargetLook look = recordAskedAbout(file);
    ui::widgets::askToReplaceZem(file.getFullPathName(), over,
                                 [look, onReplace = std::move(onReplace)] { onReplace(look); });
}

}  // namespace vt6::maker
