#pragma once
// The clock file change times are taken from, for telling whether a file
// changed after a moment the program did not see the file at: a system
// dialog that asked its own question about whichever file the user picked.

#include <cstdint>

#include "platform/file_info.hpp"

namespace vt6::platform {

// A moment on the clock the file system stamps change and modification
// times with: the coarse real-time clock, so that a change made after this
// moment never carries an earlier time.
struct FileClockTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
};
FileClockTime fileClockNow() noexcept;

// Whether the file `stamp` records was written, replaced, made or had its
// attributes changed at or after `moment`: its change time (where steady)
// or its modification time is not before it. A record of no file: false.
// A change in the same clock tick as `moment` counts, so a change just after
// it is never missed; a file changed just before it may be counted too.
bool changedSince(const FileStamp& stamp, FileClockTime moment) noexcept;

}  // namespace vt6::platform
