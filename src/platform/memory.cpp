#include "platform/memory.hpp"

#include <cstdio>
#include <cstring>

namespace vt6::platform {

std::optional<uint64_t> availableMemoryBytes() noexcept {
#ifdef __linux__
    std::FILE* info = std::fopen("/proc/meminfo", "re");
    if (info == nullptr) return std::nullopt;
    char line[256];
    std::optional<uint64_t> found;
    while (std::fgets(line, sizeof line, info) != nullptr) {
        unsigned long long kib = 0;
        if (std::strncmp(line, "MemAvailable:", 13) == 0 && std::sscanf(line + 13, "%llu", &kib) == 1) {
            found = static_cast<uint64_t>(kib) * 1024;
            break;
        }
    }
    std::fclose(info);
    return found;
#else
    return std::nullopt;
#endif
}

} // namespace vt6::platform
