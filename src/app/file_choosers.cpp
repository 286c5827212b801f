#include "app/file_choosers.hpp"

#include "app/own_chooser.hpp"
#include "app/save_question.hpp"
#include "app/system_dialog.hpp"

#include "editor/ui/overlay_save_dialog.hpp"
#include "platform/paths.hpp"
#include "widgets/message_boxes.hpp"

#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>

namespace vt6::maker {

juce::String newFolderRefusal(const juce::String& parent, const juce::String& name, int error) {
    const juce::String quoted = "\"" + name + "\"";
    if (name == "." || name == "..") return "A folder cannot be named " + quoted + ".";
    if (name.containsChar('/')) return "A folder cannot be named " + quoted + ". Choose a name without \"/\".";
    const juce::String notMade = "The folder " + quoted + " could not be made in " + parent;
    switch (error) {
        case 0:
            return notMade + ".";
        case EACCES:
        case EPERM:
            return notMade + ": you may not make folders there.";
        case EROFS:
            return notMade + ": that folder is read-only.";
        case EEXIST:
            return notMade + ": a file of that name is there already. Choose another name.";
        case ENAMETOOLONG:
            // The limit on one name is far below the one on a whole path.
            if (parent.getNumBytesAsUTF8() + 1 + name.getNumBytesAsUTF8() < PATH_MAX)
                return notMade + ": the name is too long (" + juce::String(name.getNumBytesAsUTF8()) +
                       " bytes). Choose a shorter name.";
            return notMade + ": its path is too long. Choose a shorter name or a folder nearer the top.";
        case ENOSPC:
            return notMade + ": the disk is full.";
        case EDQUOT:
            return notMade + ": your disk quota is used up.";
        case ENOENT:
        case ENOTDIR:
            return notMade + ": that folder is not there any more.";
        case EMLINK:
            return notMade + ": that folder holds as many folders as it can.";
        case EIO:
            return notMade + ": the disk reported an input/output error.";
        default:
            return notMade + ". The system reported: " +
                   juce::String::fromUTF8(std::generic_category().message(error).c_str()) + ".";
    }
}

namespace {

FileChooserPresenter& presenter() {
    static FileChooserPresenter current;
    return current;
}

}  // namespace

ChooserHolder::ChooserHolder() = default;
ChooserHolder::~ChooserHolder() = default;

void ChooserHolder::reset() { own.reset(); }

juce::File typedFile(const juce::File& folder, const juce::String& text) {
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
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
    if (chosen == juce::File()) return chosen;
    const auto check = ui::zemedit::checkSaveLocation(chosen.getFullPathName().toStdString(), {});
    return check.verdict == 0 ? juce::File(juce::String::fromUTF8(check.path.c_str())) : chosen;
}

void launchSaveChooser(ChooserHolder& holder, const FileChooserRequest& request,
                       std::function<void(const ChosenSave&)> onResult) {
    holder.reset();
    if (const auto& present = presenter()) {
        present(request, [done = std::move(onResult)](const juce::File& chosen) { done({chosen, std::nullopt}); });
        return;
    }
    if (!juce::FileChooser::isPlatformDialogAvailable()) {
        launchOwnDialog(request, [done = std::move(onResult)](const juce::Array<juce::File>& chosen,
                                                              const std::optional<SaveTargetLook>& decided) {
            done({chosen.isEmpty() ? juce::File() : chosen.getFirst(), decided});
        });
        return;
    }
    // The dialog is a window of its own, gone by the time this runs.
    holder.own = SystemDialogRun::launch(
        request, [request, done = std::move(onResult), back = ui::widgets::KeyboardReturn()](
                     const ChosenFiles& chosen, std::optional<platform::FileClockTime> dialogAsked) mutable {
            back.windowClosed();
            const juce::File file = chosen.files.isEmpty() ? juce::File() : chosen.files.getFirst();
            if (file == juce::File()) {
                done({});
                return;
            }
            takeSaveAnswer(request, file, dialogAsked, std::move(done));
        });
}

void launchFileChooser(ChooserHolder& holder, const FileChooserRequest& request,
                       std::function<void(const juce::File&)> onResult) {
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
                                                      std::optional<platform::FileClockTime>) mutable {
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
            if (chosen != juce::File()) files.files.add(chosen);
            done(files);
        });
        return;
    }
    if (!juce::FileChooser::isPlatformDialogAvailable()) {
        launchOwnDialog(request, [done = std::move(onResult)](const juce::Array<juce::File>& chosen,
                                                              const std::optional<SaveTargetLook>&) {
            done(ChosenFiles{chosen, {}});
        });
        return;
    }
    holder.own = SystemDialogRun::launch(request, [done = std::move(onResult), back = ui::widgets::KeyboardReturn()](
                                                      const ChosenFiles& chosen,
                                                      std::optional<platform::FileClockTime>) {
        back.windowClosed();
        done(chosen);
    });
}

}  // namespace vt6::maker
