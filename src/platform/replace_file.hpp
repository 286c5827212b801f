#pragma once
// Replacing a file by a complete sibling in one step: rename the sibling over
// the target, then sync the directory so the new name survives a crash. A
// failed rename is a failed replacement; nothing is ever copied over the
// target, which stays as it was.

#include <string>

namespace vt6::platform {

struct ReplaceStatus {
    int osError = 0;      // errno of the failed rename; 0 on success
    std::string message;  // English, naming both paths and the OS's reason
    // replaceWrittenFile only: the name the file was written under (or the
    // target it had to replace) now holds another file, or none; nothing
    // was renamed and nothing of that other file was touched.
    bool nameTaken = false;

    bool ok() const noexcept { return message.empty(); }
};

// Renames `from` over `to` (both UTF-8, normally in the same directory) and
// syncs the directory of `to`. Only the rename decides success: once it has
// happened the target holds the new file, whatever the directory sync says.
// A symbolic link at `to` stays: the file it names is replaced (callers that
// want the rename within one folder put `from` beside resolveReplaceTarget's
// answer). A pipe, device, socket or folder at `to` is refused untouched.
ReplaceStatus replaceFile(const std::string& from, const std::string& to);

// Replaces `to` by the file open as `written`, which was made under the name
// `from`, and by that file only: when `from` no longer names it (another
// program saved or moved a file there meanwhile) nothing is renamed and
// nameTaken is set. The file is first given a private name of its own by
// its descriptor (a hard link, so the name provably holds that file), and
// that name is renamed over `to`, the folder synced after; `from` goes
// last, and only while it still names the written file. When `replaced` is
// open too, `to` must still name that file (a save's own temporary being
// rewritten in place), else nothing is renamed either. Where the file
// system has no hard links, `from` is checked just before it is renamed.
ReplaceStatus replaceWrittenFile(int written, const std::string& from, const std::string& to, int replaced = -1);

// Removes `path` only when it names the file open as `fd`: a failed save
// removes its own temporary, never a file another program put under its name.
bool removeIfStillFile(int fd, const std::string& path) noexcept;

// Test seam: called by replaceWrittenFile before it looks at any name, with
// `from` (nullptr: nothing).
void setBeforeReplaceForTesting(void (*hook)(const std::string& from)) noexcept;

// Test seam: the call that performs the rename (rename(2) when null). Returns
// 0 on success, else -1 with errno set.
using RenameCall = int (*)(const char* from, const char* to);
void setRenameCallForTesting(RenameCall call) noexcept;

} // namespace vt6::platform
