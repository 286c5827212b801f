#pragma once
// The program's own file chooser, shown where the system offers no file
// dialog: the framework's browser with its list read by full paths, the
// name box that takes the keyboard, and its New Folder box.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

#include "app/file_choosers.hpp"
#include "app/save_job.hpp"

namespace vt6::maker {

// Shows the program's own chooser for `request`, for every kind of choice
// (a file to open or to save, several files, a folder); `onResult` gets the
// files chosen (none: cancelled) and, for a save onto a file that is there,
// the record its question before replacing took.
void launchOwnDialog(const FileChooserRequest& request,
                     std::function<void(const juce::Array<juce::File>&, const std::optional<SaveTargetLook>&)> onResult);

}  // namespace vt6::maker
