#pragma once
// The window images the framework draws into and shares with the display
// server are System V shared memory segments. A segment outlives its maker
// until it is marked for removal, so images never freed (the process
// killed, its display gone, a signal) would stay held until the machine
// restarts. The framework is compiled so that its calls to make, attach
// and remove a segment come here (see cmake/ZemJuce.cmake). Each segment it
// makes is marked for removal as soon as this process has attached it:
// Linux still lets the display server attach a marked segment while this
// process holds it, and the kernel frees it when the last of the two lets
// go, however either ends. No other segment is ever marked or removed.

#include <cstddef>

#include <sys/types.h>

struct shmid_ds;

extern "C" {
// As shmget: a segment made for this process alone (IPC_PRIVATE) is
// remembered until it is attached.
int zem_framework_shmget(key_t key, std::size_t size, int flags) noexcept;
// As shmat; a segment remembered from zem_framework_shmget is marked for
// removal at once, attached or not.
void* zem_framework_shmat(int id, const void* address, int flags) noexcept;
// As shmctl; the removal asked for a segment marked above has been done
// already and is not asked again, as its number may by then name another.
int zem_framework_shmctl(int id, int command, struct shmid_ds* info) noexcept;
}

namespace vt6::platform {

// Benchmarks only: while set, the framework is refused new segments and
// draws its window images into ordinary memory, sent to the display server
// over its connection, as when built without shared memory images.
void setFrameworkSharedMemoryRefusedForBenchmark(bool refused) noexcept;

} // namespace vt6::platform
