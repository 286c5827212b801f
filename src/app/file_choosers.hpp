#pragma once
// Every file chooser of the shell goes through here, so that tests can
// record and answer them instead of the framework showing a dialog.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/save_job.hpp"

namespace vt6::maker {

struct FileChooserRequest {
    juce::String title;
    juce::File start;
    juce::String patterns;
    int flags = 0;  // juce::FileBrowserComponent flags
    // A save's chooser: a file chosen that its caller asks about itself
    // before replacing it, instead of the chooser's overwrite question, so
    // that the user is asked once (null: none).
    std::function<bool(const juce::File&)> asksBeforeReplacing = {};
};

// What a save's chooser hands back: the file chosen (an empty File when the
// user cancelled) and, where a question before replacing it was asked (the
// program's own, or a system dialog's that the program checked), the record
// of that very file taken as it was asked: the file the user agreed to
// replace. None: a free name, or a file the caller asks about itself.
struct ChosenSave {
    juce::File file;
    std::optional<SaveTargetLook> decided;
};

// Shows the chooser and later calls back with the chosen file (an empty
// File when the user cancelled).
using FileChooserPresenter =
    std::function<void(const FileChooserRequest& request, std::function<void(const juce::File&)> onResult)>;

// Replaces the presenter process-wide; an empty one restores the framework's.
void setFileChooserPresenter(FileChooserPresenter presenter);

// Where the save of a zem without a file starts: the user's Documents
// folder when it exists (a fresh account need not have one), else the home
// folder.
juce::File defaultSaveFolder();

// The file a zem save chosen at `chosen` writes: the name as chosen, with
// ".zem" added unless it ends in ".zem" in any letter case. An extension is
// never replaced: "Kit v1.2" is the next version's name, not "Kit v1.zem".
// Whatever dialog returned the name, this is where the save goes.
juce::File zemSaveTarget(const juce::File& chosen);

// The file that `text`, typed for a file while a chooser shows `folder`,
// stands for (platform::typedPath): a name there whatever its first
// character, a full path when it starts with "/", the home folder's only for
// "~" and "~/...". Every chooser, and every other place that turns text the
// user typed or a name into a file, goes through here, never through the
// framework's child-file lookup: that takes any text starting with "~" for a
// user's home and leaves "~kit.zem" to the working folder.
juce::File typedFile(const juce::File& folder, const juce::String& text);

class SystemDialogRun;

// Keeps the chooser shown alive until the next one replaces it or the holder
// goes, which closes it: the system's dialog the program runs itself.
class ChooserHolder {
public:
    ChooserHolder();
    ~ChooserHolder();
    ChooserHolder(const ChooserHolder&) = delete;
    ChooserHolder& operator=(const ChooserHolder&) = delete;
    void reset();

    std::shared_ptr<SystemDialogRun> own;
};

// Launches the request asynchronously; the callback gets an empty File when
// the user cancelled. Where the system has a file dialog (zenity or
// kdialog) the program runs it itself and takes its answer whole; the
// working folder stays where it is. A save onto a file that is there, which
// the dialog did not ask about, asks before replacing it unless the
// request's caller asks itself (asksBeforeReplacing); Cancel on that
// question calls back with nothing at all.
void launchFileChooser(ChooserHolder& holder, const FileChooserRequest& request,
                       std::function<void(const juce::File&)> onResult);
// The same for a save, handing back the file as the user decided about it.
// A system dialog that asks its own question, which the program cannot
// see, has the file asked about again where it changed after the dialog
// was started. An installed presenter answers with a file alone.
void launchSaveChooser(ChooserHolder& holder, const FileChooserRequest& request,
                       std::function<void(const ChosenSave&)> onResult);

// What a chooser for several files (or one folder) answered.
struct ChosenFiles {
    juce::Array<juce::File> files;  // none when the user cancelled
    // Files taken whose lines of a system dialog's answer, one path a line,
    // also read as other files that are there (a name may hold a line end):
    // the user is to be told which were taken.
    juce::Array<juce::File> doubtful;
};

// The same for a chooser that may return several files (or one folder); the
// callback gets every chosen file, none when the user cancelled. An
// installed presenter answers with one file.
void launchFileChooserForMany(ChooserHolder& holder, const FileChooserRequest& request,
                              std::function<void(const ChosenFiles&)> onResult);

}  // namespace vt6::maker
