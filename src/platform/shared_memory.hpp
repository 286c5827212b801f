#pragma once
// The System V shared memory this process made: the window images the
// framework draws into and shares with the display server. Each is freed
// only when its image is destroyed, so a process ended by a signal leaves
// them behind, attached to nothing and held until the machine restarts.

namespace vt6::platform {

// Marks every segment this process made for removal: each then goes once
// the last process attached to it (this one, the display server) lets go,
// as both do when this one ends. For the end of the process only: an image
// still in use stays usable, but a new attachment to it is no longer sure.
void releaseOwnSharedMemory() noexcept;

} // namespace vt6::platform
