#pragma once
// The one question before a save of the shell replaces a file that is
// there, whatever road brought the save to it: the program's own chooser
// (a name typed or picked), zenity, kdialog's answer without ".zem", the
// ".zem" added to a name, and a new zem's first save. The file is recorded
// as the question asks, and that record, not a file looked at again later,
// is what the save then replaces and nothing else.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

#include "app/save_job.hpp"

namespace vt6::maker {

// Records the file at `file` (lookAtSaveTarget) and asks "<full path>
// already exists. Replace it?" over `over`; Replace hands the record, taken
// as the question asked, to `onReplace`; Cancel does nothing at all.
void askBeforeReplacing(const juce::File& file, juce::Component* over,
                        std::function<void(const SaveTargetLook&)> onReplace);

// A record taken for a question the program did not ask itself (a system
// dialog's own): the file there now, marked as asked about.
SaveTargetLook recordAskedAbout(const juce::File& file);

}  // namespace vt6::maker
