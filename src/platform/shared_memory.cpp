#include "platform/shared_memory.hpp"

#include <cstdio>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace vt6::platform {

void releaseOwnSharedMemory() noexcept {
    // The kernel's table names each segment's maker; no call lists them.
    std::FILE* table = std::fopen("/proc/sysvipc/shm", "re");
    if (table == nullptr) return;
    const long self = static_cast<long>(::getpid());
    char line[512];
    bool heading = true;
    while (std::fgets(line, sizeof line, table) != nullptr) {
        if (heading) {
            heading = false;
            continue;
        }
        // key shmid perms size cpid ...
        long key = 0, id = 0, maker = 0;
        unsigned long perms = 0, size = 0;
        if (std::sscanf(line, "%ld %ld %lo %lu %ld", &key, &id, &perms, &size, &maker) == 5 && maker == self)
            (void)::shmctl(static_cast<int>(id), IPC_RMID, nullptr);
    }
    std::fclose(table);
}

} // namespace vt6::platform
