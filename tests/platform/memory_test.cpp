/*
 * Tests reading the available memory against a made-up tree rather than the real system. Each case
 * writes its own proc/meminfo, proc/self/cgroup and control-group files under one temporary root,
 * then passes that root to availableMemoryBytesUnder. The cases cover the machine's figure alone,
 * cgroup v1 and v2 layouts, parent groups, reclaimable file cache and unreadable values. Each case
 * expects the smallest of the figures it supplies.
 */
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

namespace vt6::platform {
namespace {

namespace fs = std::filesystem;

// Bytes in a MiB, 1048576; a MemAvailable of 8192 * 1024 KiB is expected back as 8192 * kMiB
// bytes.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// The memory available read from a made-up /proc and /sys/fs/cgroup: the
// machine's MemAvailable, or what the process's control group and those
// above it have left, whichever is least.
TEST(AvailableMemory, TheLeastOfTheMachineAndEveryGroupAboveTheProcess) {
    // An empty optional or string means that file is not written at all; an empty `expected` means
    // no figure can be found.
    struct Case {
        const char* name;
        std::optional<uint64_t> memAvailableKiB;
        std::string cgroup;                         // /proc/self/cgroup
        // Paths relative to sys/fs/cgroup; a path's folders stand for nested groups, "user/app"
        // being a child of "user".
        std::map<std::string, std::string> files;   // under sys/fs/cgroup
        std::optional<uint64_t> expected;
    };
    // A cgroup v1 listing: hierarchy 4 holds the memory controller with group /job, so its files
    // sit under memory/job. The cpu line names a different controller.
    const std::string v1 = "4:memory:/job\n1:cpu:/\n";
    // Worked numbers: a 1 GiB limit with 768 MiB used and 256 MiB inactive_file leaves 1024 - 768
    // + 256 = 512 MiB. The container's root group gives 1073741824 - 73741824 = 1000000000. A use
    // above the limit gives 0, not a wrapped value. A limit of "lots" is passed over, so the
    // machine's 8192 MiB stands.
    const Case cases[] = {
        {"the machine alone", 8192 * 1024, "", {}, 8192 * kMiB},
        {"no group of the process's own", 8192 * 1024, "0::/\n", {}, 8192 * kMiB},
        {"cgroup v1: the memory controller's group", 8192 * 1024, v1,
         {{"memory/job/memory.limit_in_bytes", "1073741824\n"}, {"memory/job/memory.usage_in_bytes", "268435456\n"}},
         768 * kMiB},
        {"cgroup v1: unlimited (2^63 rounded to a page)", 8192 * 1024, v1,
         {{"memory/job/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/job/memory.usage_in_bytes", "268435456\n"}},
         8192 * kMiB},
        {"cgroup v1: the controller shared with another in one hierarchy", 8192 * 1024, "3:cpu,memory:/job\n",
         {{"memory/job/memory.limit_in_bytes", "104857600\n"}, {"memory/job/memory.usage_in_bytes", "0\n"}},
         100 * kMiB},
        {"cgroup v1: a parent's limit", 8192 * 1024, "4:memory:/jobs/one\n",
         {{"memory/jobs/one/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/jobs/memory.limit_in_bytes", "209715200\n"},
          {"memory/jobs/memory.usage_in_bytes", "104857600\n"}},
         100 * kMiB},
        {"cgroup v1: a controller whose name only starts alike", 8192 * 1024, "4:memory_x:/job\n",
         {{"memory/job/memory.limit_in_bytes", "1048576\n"}}, 8192 * kMiB},
        {"file cache the group can drop counts as left", 8192 * 1024, "0::/user/app\n",
         {{"user/app/memory.max", "1073741824\n"},
          {"user/app/memory.current", "805306368\n"},
          {"user/app/memory.stat", "anon 268435456\nfile 536870912\ninactive_file 268435456\nactive_file 0\n"}},
         512 * kMiB},
        {"cgroup v1: file cache counted by its hierarchy's key", 8192 * 1024, v1,
         {{"memory/job/memory.limit_in_bytes", "1073741824\n"},
          {"memory/job/memory.usage_in_bytes", "805306368\n"},
          {"memory/job/memory.stat", "inactive_file 1\ntotal_inactive_file 268435456\n"}},
         512 * kMiB},
        {"the group's limit less its use",
         8192 * 1024,
         "0::/user/app\n",
         {{"user/app/memory.max", "1073741824\n"}, {"user/app/memory.current", "268435456\n"}},
         768 * kMiB},
        {"a group without a limit of its own under one that has it",
         8192 * 1024,
         "0::/user/app\n",
         {{"user/app/memory.max", "max\n"},
          {"user/app/memory.current", "104857600\n"},
          {"user/memory.max", "2147483648\n"},
          {"user/memory.current", "1610612736\n"}},
         512 * kMiB},
        {"the smaller of two limits, the child's",
         8192 * 1024,
         "0::/user/app\n",
         {{"user/app/memory.max", "314572800\n"},
          {"user/app/memory.current", "0\n"},
          {"user/memory.max", "2147483648\n"},
          {"user/memory.current", "0\n"}},
         300 * kMiB},
        {"a group with more left than the machine", 512 * 1024, "0::/user/app\n",
         {{"user/app/memory.max", "17179869184\n"}, {"user/app/memory.current", "0\n"}}, 512 * kMiB},
        {"a group over its limit", 8192 * 1024, "0::/user/app\n",
         {{"user/app/memory.max", "1048576\n"}, {"user/app/memory.current", "2097152\n"}}, 0},
        {"a container's own root group", 8192 * 1024, "0::/\n",
         {{"memory.max", "1073741824\n"}, {"memory.current", "73741824\n"}}, 1000000000},
        {"the group's use unknown: its limit", 8192 * 1024, "0::/app\n", {{"app/memory.max", "104857600\n"}},
         100 * kMiB},
        {"a limit that is no number", 8192 * 1024, "0::/app\n",
         {{"app/memory.max", "lots\n"}, {"app/memory.current", "0\n"}}, 8192 * kMiB},
        {"no MemAvailable, a group's limit", std::nullopt, "0::/app\n",
         {{"app/memory.max", "104857600\n"}, {"app/memory.current", "4857600\n"}}, 100000000},
        {"nothing known", std::nullopt, "", {}, std::nullopt},
    };
    // The process id in the name keeps two test processes running at once from writing into one
    // tree.
    const fs::path root = fs::temp_directory_path() / ("available_memory_" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for every case, so files from an earlier case cannot be found by a later one; a
        // leftover memory.max would otherwise change its result.
        fs::remove_all(root);
        fs::create_directories(root / "proc/self");
        fs::create_directories(root / "sys/fs/cgroup");
        if (c.memAvailableKiB) {
            // MemTotal and MemFree come first, so the reader must pick the MemAvailable line
            // rather than the first number in the file.
            std::ofstream(root / "proc/meminfo") << "MemTotal:       16384000 kB\nMemFree:         1000000 kB\n"
                                                 << "MemAvailable:   " << *c.memAvailableKiB << " kB\n";
        }
        if (!c.cgroup.empty()) std::ofstream(root / "proc/self/cgroup") << c.cgroup;
        for (const auto& [path, text] : c.files) {
            const fs::path file = root / "sys/fs/cgroup" / path;
            fs::create_directories(file.parent_path());
            std::ofstream(file) << text;
        }
        // Only the root changes; the reader finds proc/ and sys/fs/cgroup below it.
        EXPECT_EQ(availableMemoryBytesUnder(root.string()), c.expected);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace vt6::platform
