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

// One memory hierarchy of control groups: where it is mounted under
// /sys/fs/cgroup, and the names of a group's limit and use there.
struct Hierarchy {
    const char* mount;
    const char* limit;
    const char* use;
    const char* inactiveFile;  // the key in memory.stat
};
constexpr Hierarchy kUnified{"", "memory.max", "memory.current", "inactive_file"};
constexpr Hierarchy kMemoryV1{"/memory", "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};

// The process's group in a hierarchy, from /proc/self/cgroup: the unified
// one ("0::/path") or cgroup v1's memory controller ("N:...memory...:/path").
// "/a/b", or "/" for the top; empty where the process has none.
std::string ownGroup(const std::string& root, bool unified) {
    std::FILE* f = std::fopen((root + "/proc/self/cgroup").c_str(), "re");
    if (f == nullptr) return {};
    char line[4096];
    std::string group;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string text = line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t first = text.find(':');
        const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
        if (second == std::string::npos || second + 1 >= text.size() || text[second + 1] != '/') continue;
        const std::string controllers = text.substr(first + 1, second - first - 1);
        bool match = false;
        if (unified) {
            match = text.compare(0, first, "0") == 0 && controllers.empty();
        } else {
            for (size_t at = 0; at <= controllers.size();) {
                const size_t comma = std::min(controllers.find(',', at), controllers.size());
                if (controllers.compare(at, comma - at, "memory") == 0) match = true;
                at = comma + 1;
            }
        }
        if (!match) continue;
        group = text.substr(second + 1);
        break;
    }
    std::fclose(f);
    return group;
}

// The file cache of a group that the system can drop for new work, as
// MemAvailable counts the machine's: its inactive file pages.
std::optional<uint64_t> inactiveFileOf(const std::string& folder, const char* key) {
    std::FILE* f = std::fopen((folder + "/memory.stat").c_str(), "re");
    if (f == nullptr) return std::nullopt;
    char line[256];
    std::optional<uint64_t> found;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, length) != 0 || line[length] != ' ') continue;
        std::string value = line + length + 1;
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        found = countOf(value);
        break;
    }
    std::fclose(f);
    return found;
}

// What the group at `folder` has left: its limit less its use, where the
// use counts the file cache it could drop as free ("max", or v1's
// page-rounded 2^63, leaves it unlimited); empty where it sets none.
std::optional<uint64_t> groupLeft(const std::string& folder, const Hierarchy& h) {
    const std::optional<uint64_t> limit = countOf(firstLineOf(folder + "/" + h.limit));
    if (!limit) return std::nullopt;
    std::optional<uint64_t> used = countOf(firstLineOf(folder + "/" + h.use));
    if (!used) return limit;
    if (const std::optional<uint64_t> droppable = inactiveFileOf(folder, h.inactiveFile))
        *used -= std::min(*used, *droppable);
    return *limit > *used ? *limit - *used : 0;
}

// The least any group has left from the process's own up to the top of a
// hierarchy: a parent group's limit binds its children too.
std::optional<uint64_t> leastLeftIn(const std::string& root, const Hierarchy& h) {
    std::optional<uint64_t> least;
    std::string group = ownGroup(root, h.mount[0] == '\0');
    const std::string top = root + "/sys/fs/cgroup" + h.mount;
    while (!group.empty()) {
        while (group.size() > 1 && group.back() == '/') group.pop_back();
        if (const std::optional<uint64_t> left = groupLeft(group == "/" ? top : top + group, h))
            least = least ? std::min(*least, *left) : *left;
        if (group == "/") break;
        group.erase(std::max<size_t>(group.rfind('/'), 1));
    }
    return least;
}

} // namespace

std::optional<uint64_t> availableMemoryBytesUnder(const std::string& root) noexcept {
#ifdef __linux__
    try {
        std::optional<uint64_t> least = memAvailable(root);
        for (const Hierarchy* h : {&kUnified, &kMemoryV1})
            if (const std::optional<uint64_t> left = leastLeftIn(root, *h))
                least = least ? std::min(*least, *left) : *left;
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
