#pragma once
// The system's file dialogs (zenity and kdialog), run by the program itself:
// what each is asked for, how it is run, and how its answer is read.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/file_choosers.hpp"
#include "platform/file_clock.hpp"
#include "platform/program_answer.hpp"

namespace vt6::maker {

// What the system's dialog is asked for, read from the chooser's flags as
// the framework read them: files come before folders where both may be
// chosen, as zenity and kdialog offer one or the other.
enum class DialogAsk { openFile, saveFile, folder, files };

DialogAsk dialogAsk(int flags);

// The system's file dialog, run by the program itself for every choice. The
// framework's runner trimmed the answer ("hits " became "hits"), looked it
// up through its child-file lookup, split zenity's answer for several files
// at ":" and kdialog's at every line end, and made the start's folder the
// working folder of the whole program. The dialog's answer is read on a
// thread of its own as it comes, so a long list never stalls the dialog on
// a full pipe, and taken once the dialog itself has ended (a child it leaves
// may keep the pipe open); closing the run ends the dialog and waits for
// that thread, which never waits on the dialog's children.
class SystemDialogRun {
public:
    // The files chosen (none: cancelled), and, where the dialog itself
    // asked before a save replaces the file it answered with, when the
    // dialog was started: its question recorded nothing the program can
    // compare, so a file changed since then is asked about again.
    using Done = std::function<void(const ChosenFiles&, std::optional<platform::FileClockMark> dialogAskedSince)>;

    static std::shared_ptr<SystemDialogRun> launch(const FileChooserRequest& request, Done onResult);

    // Ends a dialog still up, and waits for none of its children.
    ~SystemDialogRun();

private:
    // Several files come back joined by "/", which no name holds; a save
    // is not confirmed by zenity, as the program asks itself.
    static juce::StringArray zenityArgs(const FileChooserRequest& request, DialogAsk ask);

    // Several files come back one a line, which a name may hold: the lines
    // are joined again as readDialogAnswer says.
    static juce::StringArray kdialogArgs(const FileChooserRequest& request, DialogAsk ask);

    platform::AnsweringProgram program_;
    std::thread reader_;
};

// The files a system dialog's answer names, each whole: `separator` is what
// the dialog put between them, "/" for zenity (which answers with full,
// clean paths, so "//" is only ever between two of them) or a line end for
// kdialog, where the lines are joined again wherever that names a file that
// is there. One line end closing the answer is not part of a name. Where
// two readings of the lines both name files that are there, the one that
// keeps the lines apart where it can is taken, and its files in doubt are
// named.
ChosenFiles readDialogAnswer(const std::string& answer, const std::string& separator);
juce::Array<juce::File> filesFromDialogAnswer(const std::string& answer, const std::string& separator);

// The one file or folder a system dialog asked for one names: the whole
// answer but the line end the dialog closes it with, never trimmed; none
// for an empty answer or one that is no full path.
juce::File fileFromDialogAnswer(const std::string& answer);

}  // namespace vt6::maker
