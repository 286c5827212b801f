#pragma once
// The questions before a save of the shell replaces a file that is there,
// whatever road brought the save to it: the program's own chooser (a name
// typed or picked), zenity, kdialog's answer without ".zem", the ".zem"
// added to a name, a new zem's first save, Ctrl+S onto an open file that
// another program changed, and a file the user may not write. Each records
// the file as it asks, and that record, not a file looked at again later,
// is what the save then replaces and nothing else.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

#include "app/save_job.hpp"
#include "platform/file_clock.hpp"
#include "platform/file_info.hpp"

namespace vt6::maker {

struct FileChooserRequest;
struct ChosenSave;

// Records the file at `file` (lookAtSaveTarget) and asks "<full path>
// already exists. Replace it?" over `over`; Replace hands the record, taken
// as the question asked, to `onReplace`; Cancel does nothing at all.
void askBeforeReplacing(const juce::File& file, juce::Component* over,
                        std::function<void(const SaveTargetLook&)> onReplace);

// A record taken for a question the program did not ask itself (a system
// dialog's own): the file there now, marked as asked about.
SaveTargetLook recordAskedAbout(const juce::File& file);

// A save of the open file `file`, which `opened` records as it was opened
// or last saved, where `look` is the file there now. Where another program
// changed it in what a replacement discards, asks over `over` in words that
// say what it found, and Replace hands `look`, recorded as the question
// asked, to `onDecided`; Cancel does nothing at all. Otherwise `look` goes
// on to `onDecided` at once, unasked.
void askIfChangedSinceOpened(const juce::File& file, const platform::FileStamp& opened, const SaveTargetLook& look,
                             juce::Component* over, std::function<void(const SaveTargetLook&)> onDecided);

// Asks over `over` before a save replaces the file `look` records, one the
// user may not write (`look.takeover` says why and what replacing it
// changes). Replace hands `look` as agreed to `onAgreed`: that file, as the
// question asked about it; Cancel does nothing at all.
void askBeforeTakingOver(const SaveTargetLook& look, juce::Component* over,
                         std::function<void(const SaveTargetLook&)> onAgreed);

// The file a save chosen in the system's dialog goes to, once the user has
// agreed to replace it. A zem save's name gets its ".zem" here, as in the
// program's own chooser, so that the question names the file the save would
// replace, and the save asks nothing more about it. The dialog asked itself
// only about the name it answered with.
// `dialogAskedSince`: when a dialog that asked its own question was
// started; `done` gets the file and, where it was asked about, its record.
void takeSaveAnswer(const FileChooserRequest& request, const juce::File& answer,
                    std::optional<platform::FileClockMark> dialogAskedSince,
                    std::function<void(const ChosenSave&)> done);

}  // namespace vt6::maker
