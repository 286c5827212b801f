#pragma once
// The clock file change times are taken from, for telling whether a file
// changed after a moment the program did not see the file at: a system
// dialog that asked its own question about whichever file the user picked.
// A file's times are stamped by the clock of its file system, which on a
// network or FUSE mount is a server's, seconds away from this machine's:
// the moment is read on that clock.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/file_info.hpp"

namespace vt6::platform {

// A moment on the clock the file system stamps change and modification
// times with.
struct FileClockTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
};

// The moment a dialog started, taken before anyone knows which folder the
// user will pick: read on that folder's clock once it is known
// (changedSince below).
struct FileClockMark {
    std::chrono::steady_clock::time_point at;
};
FileClockMark fileClockMark() noexcept;

// "Now" on the clock of the file system `folder` is on: the change time of
// a file made there for the purpose (unnamed where the file system allows,
// else a named one removed at once). The program's own clock where no file
// can be made there.
FileClockTime fileClockNow(const std::string& folder) noexcept;

// Whether the file `stamp` records was written, replaced, made or had its
// attributes changed at or after `moment`: its change time (where steady)
// or its modification time is not before it. A record of no file: false.
// A change in the same clock tick as `moment` counts, so a change just after
// it is never missed; a file changed just before it may be counted too.
bool changedSince(const FileStamp& stamp, FileClockTime moment) noexcept;

// Whether the file at `path` (looked at through a descriptor opened for it:
// an open makes sshfs ask its server) was changed at or after `mark`, read
// on the clock of the file system it is on: that clock's "now" less the
// time passed since the mark on this machine's steady clock. A path that
// names nothing: false.
bool changedSince(const std::string& path, FileClockMark mark) noexcept;

}  // namespace vt6::platform
