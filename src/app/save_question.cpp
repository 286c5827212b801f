#include "app/save_question.hpp"

#include <utility>

#include "app/file_choosers.hpp"
#include "editor/logic/save_target.hpp"
#include "editor/ui/replace_question.hpp"
#include "editor/ui/user_messages.hpp"
#include "widgets/message_boxes.hpp"

namespace vt6::maker {


SaveTargetLook recordAskedAbout(const juce::File& file) {
    SaveTargetLook look = lookAtSaveTarget(file.getFullPathName().toStdString());
    look.target.askedAbout = true;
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
    // What cannot be replaced at all is refused without a question.
    if (!look.unreplaceable.empty()) {
        onDecided(look);
        return;
    }
    // Asked exactly when its bytes are not the ones the program read or
    // wrote (save_target.hpp); the file as that look saw it is what the
    // save then replaces.
    const ui::zemedit::logic::SinceSeen since = ui::zemedit::logic::sinceSeen(opened, look.target.path);
    auto decided = look;
    decided.target.expected = since.now;
    if (!since.ask) {
        onDecided(decided);
        return;
    }
    // The look was taken before the box shows: a change made while it is
    // up is not agreed to.
    decided.target.askedAbout = true;
    ui::widgets::askToReplaceZem(
        ui::zemedit::replaceZemQuestion(changedSinceOpenedQuestionText(file.getFileName().toStdString(), since.change)), over,
        [decided, onDecided = std::move(onDecided)] { onDecided(decided); });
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
                                     agreed.target.askedAbout = true;
                                     onAgreed(agreed);
                                 });
}

void takeSaveAnswer(const FileChooserRequest& request, const juce::File& answer,
                    std::optional<platform::FileClockMark> dialogAskedSince,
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
        // the dialog started (read on the clock of the file's own file
        // system, which stamped its times), the record is the file the user
        // agreed to; changed since (another program, maybe while the
        // dialog's question was up), it is asked about again as it is now.
        const SaveTargetLook look = recordAskedAbout(file);
        if (!platform::changedSince(file.getFullPathName().toStdString(), *dialogAskedSince)) {
            done({file, look});
            return;
        }
    }
    askBeforeReplacing(file, juce::TopLevelWindow::getActiveTopLevelWindow(),
                       [done = std::move(done), file](const SaveTargetLook& look) { done({file, look}); });
}

}  // namespace vt6::maker
