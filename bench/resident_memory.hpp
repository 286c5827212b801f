#pragma once
// The process's resident memory from /proc/self/status (Linux): now, its
// high-water mark, and the mark's reset (Linux 4.0 on).

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace vt6::bench {

// A "VmRSS:"-style field of /proc/self/status, in bytes; 0 when absent.
inline uint64_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        std::getline(status, key);
    }
    return 0;
}

inline uint64_t residentBytes() { return statusBytes("VmRSS:"); }
inline uint64_t peakResidentBytes() { return statusBytes("VmHWM:"); }

// Freed heap goes back to the system first, so that the mark and the base
// count what comes after, not what earlier work left mapped.
inline void resetPeakResident() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace vt6::bench
