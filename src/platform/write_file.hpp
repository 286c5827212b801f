#pragma once
// The top of the write side of the file layer: where a replacement goes, and
// writing a whole file (how a write fails, and the fault seams of tests, are
// in write_status.hpp). A user's file is never opened for writing: its
// replacement is a new file in the same folder (UnnamedFile), flushed to
// storage and only then put in its place, the folder flushed in turn. Until
// then the old file is untouched; after it the new file is complete.
//
// A file only counts as written once fsync has succeeded: naming an unsynced
// file in the user's file's place can leave an empty file after a crash.

#include <cstdint>
#include <span>
#include <string>

#include "platform/write_status.hpp"

namespace vt6::platform {

// Where a replacement of `path` goes: `resolved` becomes `path` with its
// symbolic links followed (the name need not exist). Fails with step Target,
// and a reason such as "it is a named pipe, not a regular file", when
// anything but a regular file is there or the links loop.
WriteStatus resolveReplaceTarget(const std::string& path, std::string& resolved);

// Replaces (or creates) the file at `path` with `bytes`: written into an
// unnamed file beside the file it replaces, synced and then named (see
// UnnamedFile).
WriteStatus writeWholeFile(const std::string& path, std::span<const uint8_t> bytes);

} // namespace vt6::platform
