#pragma once
// Creating one directory level (the parent must exist already).

#include <string>

namespace vt6::platform {

// What mkdir gave: true when the directory was made; otherwise `error` is
// the system's reason (errno), which callers put in words. An existing
// directory is not made again (EEXIST).
struct MadeDirectory {
    int error = 0;
    explicit operator bool() const noexcept { return error == 0; }
};

// mkdir of `path` (UTF-8) with the default permissions. errno holds the
// reason too, as it did for callers that read it there.
MadeDirectory makeDirectory(const std::string& path) noexcept;

// Test seams: makeDirectory fails without touching anything, with `error`
// as the reason (EIO for the first form); 0 or false ends it.
void setMakeDirectoryFailsForTesting(bool fails) noexcept;
void setMakeDirectoryErrorForTesting(int error) noexcept;

} // namespace vt6::platform
