/*
 * Routes every file chooser request to one of three backends, tried in order: a presenter
 * installed process-wide with setFileChooserPresenter, the program's own dialog when the framework
 * reports no platform dialog, or a system dialog run kept in the caller's ChooserHolder. Each
 * launch first resets the holder, dropping any system dialog run still held. Save requests go
 * through launchSaveChooser, which hands a system dialog's non-empty answer to takeSaveAnswer,
 * while the other paths reply directly. Results are adapted to each caller's shape: a single File,
 * a ChosenSave or ChosenFiles.
 */
#include "app/file_choosers.hpp"

#include "app/own_chooser.hpp"
#include "app/save_question.hpp"
#include "app/system_dialog.hpp"

#include "editor/ui/overlay_save_dialog.hpp"
#include "platform/paths.hpp"
#include "widgets/message_boxes.hpp"

#include <optional>

namespace vt6::maker {

namespace {

// A function-local static that starts empty, and an empty presenter selects the framework paths in
// each launch function.
FileChooserPresenter& presenter() {
    static FileChooserPresenter current;
    return current;
}

}  // namespace

ChooserHolder::ChooserHolder() = default;
ChooserHolder::~ChooserHolder() = default;

// Dropping the shared pointer releases this holder's reference to the system dialog run.
void ChooserHolder::reset() { own.reset(); }

juce::File typedFile(const juce::File& folder, const juce::String& text) {
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    // The home folder is passed as text, so platform::typedPath alone decides how "~" forms
    // resolve.
    const std::string path = platform::typedPath(folder.getFullPathName().toStdString(), text.toStdString(),
                                                 home.toStdString());
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

void setFileChooserPresenter(FileChooserPresenter next) { presenter() = std::move(next); }

juce::File defaultSaveFolder() {
    // On Linux the framework reads XDG_DOCUMENTS_DIR, else ~/Documents.
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    if (documents.isDirectory()) return documents;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

juce::File zemSaveTarget(const juce::File& chosen) {
    // An empty File, a cancelled chooser, comes back unchanged instead of being checked.
    if (chosen == juce::File()) return chosen;
    const auto check = ui::zemedit::checkSaveLocation(chosen.getFullPathName().toStdString(), {});
    // Only a verdict of 0 takes the path the check returned; any other verdict leaves the chosen
    // file as it was.
    return check.verdict == 0 ? juce::File(juce::String::fromUTF8(check.path.c_str())) : chosen;
}

void launchSaveChooser(ChooserHolder& holder, const FileChooserRequest& request,
                       std::function<void(const ChosenSave&)> onResult) {
    // Resetting first releases a previous system dialog run before the new chooser starts.
    holder.reset();
    if (const auto& present = presenter()) {
        // A presenter answers with a file alone, so the result carries no replace decision.
        present(request, [done = std::move(onResult)](const juce::File& chosen) { done({chosen, std::nullopt}); });
        return;
    }
    if (!juce::FileChooser::isPlatformDialogAvailable()) {
        launchOwnDialog(request, [done = std::move(onResult)](const juce::Array<juce::File>& chosen,
                                                              const std::optional<SaveTargetLook>& decided) {
            // Only the first chosen file is used; an empty array means cancel and becomes an empty
            // File.
            done({chosen.isEmpty() ? juce::File() : chosen.getFirst(), decided});
        });
        return;
    }
    // The dialog is a window of its own, gone by the time this runs.
    holder.own = SystemDialogRun::launch(
        request, [request, done = std::move(onResult), back = ui::widgets::KeyboardReturn()](
                     const ChosenFiles& chosen, std::optional<platform::FileClockMark> dialogAsked) mutable {
            // Called before any result handling, the cancel return included.
            back.windowClosed();
            const juce::File file = chosen.files.isEmpty() ? juce::File() : chosen.files.getFirst();
            if (file == juce::File()) {
                // A default ChosenSave holds an empty file and no decision, the same as a cancel.
                done({});
                return;
            }
            // takeSaveAnswer gets the request, the file and the mark taken when the dialog asked,
            // and is handed done to call.
            takeSaveAnswer(request, file, dialogAsked, std::move(done));
        });
}

void launchFileChooser(ChooserHolder& holder, const FileChooserRequest& request,
                       std::function<void(const juce::File&)> onResult) {
    // Save requests are routed to launchSaveChooser and only its file is passed on; the recorded
    // decision is dropped.
    if (dialogAsk(request.flags) == DialogAsk::saveFile) {
        launchSaveChooser(holder, request, [done = std::move(onResult)](const ChosenSave& chosen) { done(chosen.file); });
        return;
    }
    holder.reset();
    if (const auto& present = presenter()) {
        present(request, std::move(onResult));
        return;
    }
    if (!juce::FileChooser::isPlatformDialogAvailable()) {
        launchOwnDialog(request, [done = std::move(onResult)](const juce::Array<juce::File>& chosen,
                                                              const std::optional<SaveTargetLook>&) {
            done(chosen.isEmpty() ? juce::File() : chosen.getFirst());
        });
        return;
    }
    // The dialog is a window of its own, gone by the time this runs.
    holder.own = SystemDialogRun::launch(request, [done = std::move(onResult), back = ui::widgets::KeyboardReturn()](
                                                      const ChosenFiles& chosen,
                                                      std::optional<platform::FileClockMark>) mutable {
        back.windowClosed();
        done(chosen.files.isEmpty() ? juce::File() : chosen.files.getFirst());
    });
}

void launchFileChooserForMany(ChooserHolder& holder, const FileChooserRequest& request,
                              std::function<void(const ChosenFiles&)> onResult) {
    holder.reset();
    if (const auto& present = presenter()) {
        present(request, [done = std::move(onResult)](const juce::File& chosen) {
            ChosenFiles files;
            // An empty File from the presenter means cancel and yields an empty list, otherwise a
            // list of one.
            if (chosen != juce::File()) files.files.add(chosen);
            done(files);
        });
        return;
    }
    if (!juce::FileChooser::isPlatformDialogAvailable()) {
        launchOwnDialog(request, [done = std::move(onResult)](const juce::Array<juce::File>& chosen,
                                                              const std::optional<SaveTargetLook>&) {
            // The own dialog's array is passed whole, with no doubtful files.
            done(ChosenFiles{chosen, {}});
        });
        return;
    }
    holder.own = SystemDialogRun::launch(request, [done = std::move(onResult), back = ui::widgets::KeyboardReturn()](
                                                      const ChosenFiles& chosen,
                                                      std::optional<platform::FileClockMark>) {
        back.windowClosed();
        // The system dialog's answer, doubtful files included, is passed on unchanged.
        done(chosen);
    });
}

}  // namespace vt6::maker
