#pragma once
// Memory facts of the machine, read when asked.

#include <cstdint>
#include <optional>
#include <string>

namespace vt6::platform {

// The bytes the system can give to new work without swapping (Linux's
// MemAvailable: free memory and the cache it can drop), or what the
// process's memory control group and those above it have left where that
// is less (cgroup v2: memory.max less memory.current; v1: its
// memory.limit_in_bytes less memory.usage_in_bytes; each use less the file
// cache the group could drop); empty when it cannot say.
std::optional<uint64_t> availableMemoryBytes() noexcept;

// The same, read from the tree under `root` (empty for the system's own):
// root/proc/meminfo, root/proc/self/cgroup, root/sys/fs/cgroup/...
std::optional<uint64_t> availableMemoryBytesUnder(const std::string& root) noexcept;

} // namespace vt6::platform
