#pragma once
// Memory facts of the machine, read when asked.

#include <cstdint>
#include <optional>

namespace vt6::platform {

// The bytes the system can give to new work without swapping (Linux's
// MemAvailable: free memory and the cache it can drop); empty when it
// cannot say.
std::optional<uint64_t> availableMemoryBytes() noexcept;

} // namespace vt6::platform
