#include "app/save_question.hpp"

#include <utility>

#include "app/file_choosers.hpp"
#include "editor/logic/save_destination.hpp"
#include "editor/ui/replace_question.hpp"
#include "editor/ui/user_messages.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::maker {

namespace {

[[maybe_unused]] juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

}  // namespace

SaveTargetLook recordAskedAbout(const juce::File& file) {
    SaveTargetLook look = lookAtSaveTarget(file.getFullPathName().toStdString());
    look.askedAbout = true;
    return look;
}

void askBeforeReplacing(const juce::File& file, juce::Component* over,
                        std::function<void(const SaveTargetLook&)> onReplace) {
    // Taken before the box shows: a change made while it is up is not agreed to.
    const SaveTargetLook look = recordAskedAbout(file);
    const std::string path = file.getFullPathName().toStdString();
    ui::widgets::askToReplaceZem(ui::zemedit::replaceZemQuestion(alreadyExistsQuestionText(path), {path}), over,
                                 [look, onReplace = std::move(onReplace)] { onReplace(look); });
}

void askIfChangedSinceOpened(const juce::File& file, const platform::FileStamp& opened, const SaveTargetLook& look,
                             juce::Component* over, std::function<void(const SaveTargetLook&)> onDecided) {
    const platform::FileStamp& now = *look.target.expected;
    const platform::FileChange change = platform::changeSince(opened, now);
    // Only what a replacement would discard is asked about: a change of the
    // file's attributes, links or access time alone is not lost, the save
    // takes them from the file as it is when it replaces it. What cannot be
    // replaced at all is refused without a question.
    if (!now.exists || !ui::zemedit::logic::replacingDiscards(change) || !look.unreplaceable.empty()) {
        onDecided(look);
        return;
    }
    // The look was taken before the box shows: a change made while it is
    // up is not agreed to.
    auto asked = look;
    asked.askedAbout = true;
    ui::widgets::askToReplaceZem(
        ui::zemedit::replaceZemQuestion(changedSinceOpenedQuestionText(file.getFileName().toStdString(), change)), over,
                                 [asked, onDecided = std::move(onDecided)] { onDecided(asked); });
}

void askBeforeTakingOver(const SaveTargetLook& look, juce::Component* over,
                         std::function<void(const SaveTargetLook&)> onAgreed) {
    // Named by its full path, as the overwrite question names a file: after
    // SAVE AS this question is the only one, and the same name may be in
    // many folders. The look holds the file the takeover words.
    ui::widgets::askToReplaceZem(ui::zemedit::replaceZemQuestion(takeoverQuestionText(look.takeover->path, *look.takeover),
                                                                 {look.takeover->path}),
                                 over,
                                 [look, onAgreed = std::move(onAgreed)] {
                                     auto agreed = look;
                                     agreed.target.agreedUnwritable = look.takeover->stamp;
                                     agreed.target.accessDecidedByFileSystem =
                                         look.takeover->why == platform::NotWritable::system;
                                     agreed.askedAbout = true;
                                     onAgreed(agreed);
                                 });
}

void takeSaveAnswer(const FileChooserRequest& request, const juce::File& answer,
                    std::optional<platform::FileClockTime> dialogAskedSince,
                    std::function<void(const ChosenSave&)> done) {
    const bool zemSave = request.patterns == "*.zem";
    const juce::File file = zemSave && !answer.isDirectory() ? zemSaveTarget(answer) : answer;
    // A folder is refused as such by the save, with no question first; a
    // file the user may not write gets the caller's own question instead.
    if ((request.flags & juce::FileBrowserComponent::warnAboutOverwriting) == 0 || !file.exists() ||
        file.isDirectory() ||
        (request.asksBeforeReplacing && file.existsAsFile() && request.asksBeforeReplacing(file))) {
        done({file, std::nullopt});
        return;
    }
    if (dialogAskedSince && file == answer) {
        // The dialog asked about this very file, at a moment the program
        // cannot know. Recorded first and looked at after: unchanged since
        // the dialog started, the record is the file the user agreed to;
        // changed since (another program, maybe while the dialog's question
        // was up), it is asked about again as it is now.
        const SaveTargetLook look = recordAskedAbout(file);
        if (!platform::changedSince(platform::queryFileStamp(file.getFullPathName().toStdString()),
                                    *dialogAskedSince)) {
            done({file, look});
            return;
        }
    }
    askBeforeReplacing(file, juce::TopLevelWindow::getActiveTopLevelWindow(),
                       [done = std::move(done), file](const SaveTargetLook& look) { done({file, look}); });
}

}  // namespace vt6::maker
