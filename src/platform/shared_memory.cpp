#include "platform/shared_memory.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Never destroyed: images may be freed while static objects are torn down.
struct Segments {
    std::mutex scope;
    std::vector<int> made;    // made here, not yet attached
    std::vector<int> marked;  // marked for removal here, removal not yet asked
};

Segments& segments() {
    static auto* const instance = new Segments;
    return *instance;
}

bool take(std::vector<int>& ids, int id) {
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end()) return false;
    ids.erase(at);
    return true;
}

std::atomic<bool> gRefused{false};

} // namespace

extern "C" int zem_framework_shmget(key_t key, std::size_t size, int flags) noexcept {
    if (gRefused.load()) {
        errno = ENOSPC;
        return -1;
    }
    const int id = ::shmget(key, size, flags);
    if (id < 0 || key != IPC_PRIVATE) return id;
    Segments& all = segments();
    const std::lock_guard<std::mutex> hold(all.scope);
    try {
        all.made.push_back(id);
        // So that moving it to the marked ones cannot fail.
        all.marked.reserve(all.marked.size() + all.made.size());
    } catch (...) {
        (void)take(all.made, id);
        // Unrecorded, it would outlive the process: give it up.
        (void)::shmctl(id, IPC_RMID, nullptr);
        errno = ENOMEM;
        return -1;
    }
    return id;
}

extern "C" void* zem_framework_shmat(int id, const void* address, int flags) noexcept {
    void* const at = ::shmat(id, address, flags);
    const int attachErrno = errno;
    Segments& all = segments();
    const std::lock_guard<std::mutex> hold(all.scope);
    if (take(all.made, id)) {
        // Attached here, it lives on until the last attachment goes; not
        // attached, it goes now.
        (void)::shmctl(id, IPC_RMID, nullptr);
        all.marked.push_back(id);  // room reserved when it was made
    }
    errno = attachErrno;
    return at;
}

extern "C" int zem_framework_shmctl(int id, int command, struct shmid_ds* info) noexcept {
    if (command == IPC_RMID) {
        Segments& all = segments();
        const std::lock_guard<std::mutex> hold(all.scope);
        if (take(all.marked, id)) return 0;
        (void)take(all.made, id);
    }
    return ::shmctl(id, command, info);
}

namespace vt6::platform {

void setFrameworkSharedMemoryRefusedForBenchmark(bool refused) noexcept { gRefused.store(refused); }

} // namespace vt6::platform
