#pragma once
// A whole, synced copy of one file into a new file of this program's own
// (unnamed where the file system allows, see unnamed_file.hpp), or no file
// at all. The kernel copies where it can (a reflink where the file system
// shares extents, else copy_file_range: no bytes pass through this process);
// otherwise large blocks are read and written. Every write is checked: a
// full disk fails the copy instead of leaving a short file that looks whole.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_info.hpp"
#include "platform/unnamed_file.hpp"

namespace vt6::platform {

enum class CopyStep : uint8_t {
    None,
    Source,  // the source cannot be opened or is not a regular file
    Open,    // the new file cannot be made
    Read,
    Write,
    Sync,
    Close,
};

struct CopyStatus {
    CopyStep failedStep = CopyStep::None;
    int osError = 0;      // errno of the failure; 0 when the OS reported none
    std::string message;  // English, naming the path and the reason
    // A whole copy: the source as looked at through the descriptor the copy
    // read it by, before the copy, with the digest of the bytes copied as
    // its content (file_content.hpp): what the copy's reader saw of it.
    FileStamp source;

    bool ok() const noexcept { return failedStep == CopyStep::None; }
    // The target's file system (or the user's share of it) has no room left.
    bool noSpace() const noexcept;
    // The source, or a folder on its path, no longer exists there.
    bool sourceGone() const noexcept;
    // The source is there but cannot be read: no permission, not a regular
    // file, or its bytes could not be read whole.
    bool sourceUnreadable() const noexcept;
    // The new file cannot be made in its folder: the folder is missing, is
    // no folder, is read-only, or the user may not write there. No free
    // space would help.
    bool targetFolderUnwritable() const noexcept;
};

// Copies the regular file `source` into `copy`, a new file made in `folder`
// (named `fallbackName` there where unnamed files are refused), and syncs
// it. On any failure `copy` holds nothing: the copy either holds every byte
// of the source, synced, or does not exist.
CopyStatus copyToUnnamedFile(const std::string& source, const std::string& folder, const std::string& fallbackName,
                             UnnamedFile& copy);

// Test seam: the file system of every target has room for this many more
// bytes per copy; a copy past it fails with ENOSPC after filling the room, as
// a full disk does. Nothing: no limit.
void setCopyRoomForTesting(std::optional<uint64_t> bytes) noexcept;

// Test seam: the kernel's copy (reflink and copy_file_range) is reported as
// unsupported, so the block copy runs.
void setKernelCopyDisabledForTesting(bool disabled) noexcept;

} // namespace vt6::platform
