#pragma once
// What every writer of the file layer reports, and the fault seams tests put
// under its system calls. The bottom of the write side: write_calls,
// unnamed_file and write_file all include this, and it includes none of
// them.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_attributes.hpp"

namespace vt6::platform {

// The step of writing a file that failed; None on success.
enum class WriteStep : uint8_t {
    None,
    Target,      // the path names something that is not a regular file (or a link loop)
    Open,        // the new file could not be created
    Write,
    Sync,
    Close,
    Replace,     // the link or rename into the target's place failed; the target is as it was
    SyncFolder,  // the target was replaced, but its folder could not be flushed
    Taken,       // a named temporary no longer holds the file written there (another
                 // program put a file under its name); nothing was renamed or removed
    OwnerOnly,   // the folder lets only a file's owner replace it (its sticky bit is
                 // set) and the target is another user's; the target is as it was
    NotAgreed,   // the target is one this user may not write, and replacing it was not
                 // agreed to (or it changed since); nothing was renamed or removed
    Changed,     // the target is no longer the file the save was to replace (the one the
                 // user last saw or agreed about): another program changed, replaced,
                 // removed or made it meanwhile; it was left as it is
    Marked,      // the system marks the target so that nobody may replace or change it
                 // (immutable or append-only) until the mark is removed; it is as it was
    ReadBack,    // the new file, read back from the file system, held other bytes than
                 // were written, and the system reported no error
};

struct WriteStatus {
    WriteStep failedStep = WriteStep::None;
    int osError = 0;      // errno of the failure; 0 when the OS reported none
    std::string message;  // English, naming the path and the reason
    std::string reason;   // the reason alone, for callers that name the path themselves
    // A replacement put in place: what of the replaced file's attributes it
    // could not take (the save went on without them).
    std::vector<AttributeNotKept> notKept = {};
    // A replacement put in place that could not keep the owner or group of
    // the file it replaced.
    OwnerChange ownerChange = {};

    bool ok() const noexcept { return failedStep == WriteStep::None; }
};

// Test seam: the `nth` call (from 1) of one kind that this thread makes from
// here on fails with `error` instead of reaching the system, as a full disk or
// a failing device would; with `times`, that many calls of the kind from the
// nth on do (kEveryCall: all of them, as a file system whose writes keep
// being interrupted). One fault at a time; the scope ends it. Link is
// the link that names an unnamed file (a new target's name, or the private
// name of a replacement); Rename the rename onto the target; SyncRange the
// wait for a written part of a file to reach storage.
enum class WriteFaultCall : uint8_t { Write, Sync, Rename, Link, SyncRange };

class ScopedWriteFault {
public:
    static constexpr int kEveryCall = -1;
    ScopedWriteFault(WriteFaultCall call, int nth, int error, int times = 1) noexcept;
    ~ScopedWriteFault();
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
    // True once the fault was delivered.
    bool fired() const noexcept;
    // How many calls it failed.
    int firings() const noexcept;
};

// Test seam, for every thread: the call that renames a file onto its target
// (rename(2) when null). Returns 0 on success, else -1 with errno set.
using RenameCall = int (*)(const char* from, const char* to);
void setRenameCallForTesting(RenameCall call) noexcept;

} // namespace vt6::platform
