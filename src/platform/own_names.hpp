#pragma once
// The names this process gave files of its own in this run, and only those:
// a named temporary where a file system refuses unnamed files, and a save's
// private name for the moment between its link and its rename. The process
// removes each of them itself, at a normal end through the object that owns
// the file, and at a termination signal here. Nothing ever looks for names
// of an earlier run: a later run cannot tell them from the user's files.

#include <string>

namespace vt6::platform {

// From now on SIGTERM, SIGHUP and SIGINT (each unless ignored when the
// process started or when this is called; one ignored at the start is set
// back to ignored, whatever handler was put there since) end the process:
// a naming step under way ends first (a save's target is then the old file
// or the whole new one), then every name still recorded here that holds the
// file it was given to is removed, and the process ends by the signal.
// (The window images' shared memory needs nothing here: it goes with the
// process however it ends, see shared_memory.hpp.)
// Idempotent; a forked child calls it again for itself.
void cleanUpOnTerminationSignals();

// Inside the platform layer only. Holding a NameScope keeps the cleanup of a
// termination signal waiting: creating a name and recording it, or a save's
// last step, happens whole or not at all before the cleanup looks. Not
// reentrant; hold it only around the system calls themselves.
class NameScope {
public:
    NameScope();
    ~NameScope();
    NameScope(const NameScope&) = delete;
    NameScope& operator=(const NameScope&) = delete;
};

// Records that this process just gave the file open as `fd` the name `path`.
// Called inside a NameScope. False (nothing recorded) when the file cannot
// be looked at or memory runs out; the caller then removes the name itself.
bool recordOwnName(const std::string& path, int fd) noexcept;

// Forgets `path` (the name became the user's, or is gone). Called inside a
// NameScope.
void forgetOwnName(const std::string& path) noexcept;

// Removes `path` when it still names the file open as `fd` and forgets it.
// True when it was removed. Called inside a NameScope.
bool removeOwnName(const std::string& path, int fd) noexcept;

} // namespace vt6::platform
