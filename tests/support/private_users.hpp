#pragma once
// Test-only: a user and group database of any size, as private copies of
// the system's user and group files that a child process sees in place of
// /etc/passwd and /etc/group (its own mount namespace), and a count of how
// often anything opens them.

#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vt6::test {

// A group of the private database: its entry lists `members` by name.
struct PrivateGroup {
    std::string name;
    uint32_t gid = 0;
    std::vector<std::string> members;
};

// The two files, in `folder`.
struct PrivateDatabase {
    std::string passwd, group;
};

// The name of the n-th generated user: u000001, u000002, ...
inline std::string generatedUser(uint32_t n) {
    char name[16];
    std::snprintf(name, sizeof name, "u%06u", n);
    return name;
}

// The system's own entries, then `users` generated users (uids from
// `firstUid`, each of the group `ownGid` as their own) and `extraUsers`
// (whole passwd lines); the system's groups, then `groups`.
inline PrivateDatabase writePrivateDatabase(const std::string& folder, uint32_t users, uint32_t firstUid,
                                            uint32_t ownGid, const std::vector<PrivateGroup>& groups,
                                            const std::vector<std::string>& extraUsers = {}) {
    PrivateDatabase db{folder + "/passwd", folder + "/group"};
    {
        std::ofstream out(db.passwd, std::ios::trunc);
        std::ifstream system("/etc/passwd");
        out << system.rdbuf();
        for (const std::string& line : extraUsers) out << line << '\n';
        for (uint32_t i = 1; i <= users; ++i)
            out << generatedUser(i) << ":x:" << firstUid + i - 1 << ':' << ownGid << "::/nonexistent:/bin/false\n";
    }
    {
        std::ofstream out(db.group, std::ios::trunc);
        std::ifstream system("/etc/group");
        out << system.rdbuf();
        for (const PrivateGroup& g : groups) {
            out << g.name << ":x:" << g.gid << ':';
            for (size_t i = 0; i < g.members.size(); ++i) out << (i == 0 ? "" : ",") << g.members[i];
            out << '\n';
        }
    }
    return db;
}

// In a child process (root): from now on this process and its children see
// `db` as the system's user and group files. False where no mount
// namespace can be made.
inline bool usePrivateDatabase(const PrivateDatabase& db) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount(db.passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(db.group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

// How often the files of `db` are opened while one lives, by anyone.
class DatabaseOpens {
public:
    explicit DatabaseOpens(const PrivateDatabase& db) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) {
            (void)::inotify_add_watch(fd_, db.passwd.c_str(), IN_OPEN);
            (void)::inotify_add_watch(fd_, db.group.c_str(), IN_OPEN);
        }
    }
    ~DatabaseOpens() {
        if (fd_ >= 0) ::close(fd_);
    }
    DatabaseOpens(const DatabaseOpens&) = delete;
    DatabaseOpens& operator=(const DatabaseOpens&) = delete;
    // The opens since the last call (kMany: more than the system queues);
    // -1 where none can be counted.
    long take() {
        if (fd_ < 0) return -1;
        long opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((e->mask & IN_Q_OVERFLOW) != 0) opens = kMany;
                if ((e->mask & IN_OPEN) != 0) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return std::min(opens, kMany);
    }
    static constexpr long kMany = 1000000;

private:
    int fd_ = -1;
};

} // namespace vt6::test
