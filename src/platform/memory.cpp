#include "platform/memory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vt6::platform {

namespace {

// The first line of the file at `path`, without its line end; empty when
// it cannot be read.
std::string firstLineOf(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return {};
    char line[4096];
    std::string text;
    if (std::fgets(line, sizeof line, f) != nullptr) text = line;
    std::fclose(f);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A whole decimal count and nothing else.
std::optional<uint64_t> countOf(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<uint64_t>(n);
}

std::optional<uint64_t> memAvailable(const std::string& root) {
    std::FILE* info = std::fopen((root + "/proc/meminfo").c_str(), "re");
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
}

// The process's group in the cgroup v2 hierarchy ("0::/path"): "/a/b", or
// "/" for the root; empty where there is none.
std::string ownGroup(const std::string& root) {
    std::FILE* f = std::fopen((root + "/proc/self/cgroup").c_str(), "re");
    if (f == nullptr) return {};
    char line[4096];
    std::string group;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "0::/", 4) != 0) continue;
        group = line + 3;
        while (!group.empty() && group.back() == '\n') group.pop_back();
        break;
    }
    std::fclose(f);
    return group;
}

// What the group at `folder` has left: its memory.max less its
// memory.current ("max": no limit); empty where it sets none.
std::optional<uint64_t> groupLeft(const std::string& folder) {
    const std::optional<uint64_t> limit = countOf(firstLineOf(folder + "/memory.max"));
    if (!limit) return std::nullopt;
    const std::optional<uint64_t> used = countOf(firstLineOf(folder + "/memory.current"));
    if (!used) return limit;
    return *limit > *used ? *limit - *used : 0;
}

} // namespace

std::optional<uint64_t> availableMemoryBytesUnder(const std::string& root) noexcept {
#ifdef __linux__
    try {
        std::optional<uint64_t> least = memAvailable(root);
        const auto take = [&](std::optional<uint64_t> left) {
            if (left) least = least ? std::min(*least, *left) : *left;
        };
        // A parent group's limit binds its children too: every group from
        // the process's own up to the top.
        std::string group = ownGroup(root);
        const std::string hierarchy = root + "/sys/fs/cgroup";
        while (!group.empty()) {
            while (group.size() > 1 && group.back() == '/') group.pop_back();
            take(groupLeft(group == "/" ? hierarchy : hierarchy + group));
            if (group == "/") break;
            group.erase(std::max<size_t>(group.rfind('/'), 1));
        }
        return least;
    } catch (...) {
        return std::nullopt;
    }
#else
    (void)root;
    return std::nullopt;
#endif
}

std::optional<uint64_t> availableMemoryBytes() noexcept { return availableMemoryBytesUnder(""); }

} // namespace vt6::platform
