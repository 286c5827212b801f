#include "platform/cpu.hpp"

#include <sched.h>

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vt6::platform {

namespace {

bool probeSse42() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & (1u << 20)) != 0;
#else
    return false;
#endif
}

} // namespace

bool cpuHasSse42() noexcept {
    static const bool flag = probeSse42();
    return flag;
}

unsigned hardwareThreads() noexcept {
    // The processors this process may run on (a laptop's user, or a
    // container, may hold it to fewer than the machine has): more threads
    // than those only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

} // namespace vt6::platform
