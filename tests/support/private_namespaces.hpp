#pragma once
// Test-only: work run as the first process of IPC, pid, mount and network
// namespaces of its own, so that what it does to System V shared memory,
// process numbers, /tmp, display numbers and their sockets touches nothing
// of the machine that runs the tests, and whatever it leaves goes with it.
// Needs the right to make namespaces (root here); where it is refused the
// run says so and the test skips.

#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vt6::test {

struct NamespaceRun {
    std::string refused;  // why no namespaces could be made; empty when the work ran
    int status = -1;      // the wait status of the work's process
    std::string report;   // what the work wrote on its report descriptor
};

// Runs `work(report)` as pid 1 of new namespaces, /proc mounted for them and
// an empty /tmp of their own; every process still in them ends with it.
// The int it returns is its exit code. Folders in `keep` stay where they
// are when they lie under /tmp (a build folder there). Call from a
// single-threaded process or from a fresh child of one.
inline NamespaceRun inPrivateNamespaces(const std::function<int(int report)>& work,
                                        const std::vector<std::string>& keep = {}) {
    NamespaceRun run;
    int reportPipe[2];
    int refusedPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0 || ::pipe2(refusedPipe, O_CLOEXEC) != 0) {
        run.refused = "no pipe";
        return run;
    }
    const pid_t outer = ::fork();
    if (outer == 0) {
        ::close(reportPipe[0]);
        ::close(refusedPipe[0]);
        const auto refuse = [&](const char* what) {
            const std::string why = std::string(what) + ": " + std::strerror(errno);
            (void)!::write(refusedPipe[1], why.data(), why.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET) != 0) refuse("unshare");
        const pid_t first = ::fork();
        if (first < 0) refuse("fork");
        if (first == 0) {
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("private mounts");
            if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) refuse("/proc");
            std::vector<std::pair<std::string, int>> kept;
            for (const std::string& folder : keep)
                if (folder.rfind("/tmp/", 0) == 0) kept.emplace_back(folder, ::open(folder.c_str(), O_PATH | O_DIRECTORY));
            if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) refuse("/tmp");
            for (const auto& [folder, fd] : kept) {
                for (size_t slash = folder.find('/', 5); slash != std::string::npos; slash = folder.find('/', slash + 1))
                    ::mkdir(folder.substr(0, slash).c_str(), 0755);
                ::mkdir(folder.c_str(), 0755);
                const std::string held = "/proc/self/fd/" + std::to_string(fd);
                if (fd < 0 || ::mount(held.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                    refuse(folder.c_str());
                ::close(fd);
            }
            ::close(refusedPipe[1]);
            ::_exit(work(reportPipe[1]));
        }
        ::close(reportPipe[1]);
        ::close(refusedPipe[1]);
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
        ::_exit(128 + WTERMSIG(status));
    }
    ::close(reportPipe[1]);
    ::close(refusedPipe[1]);
    const auto drain = [](int fd) {
        std::string text;
        char chunk[512];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0)
                text.append(chunk, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                break;
        }
        ::close(fd);
        return text;
    };
    run.report = drain(reportPipe[0]);
    run.refused = drain(refusedPipe[0]);
    if (outer > 0) ::waitpid(outer, &run.status, 0);
    return run;
}

// For the work: one line on the report descriptor.
inline void reportLine(int report, const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(report, text.data(), text.size());
}

// The System V segments of the caller's IPC namespace, as its kernel table
// lists them.
struct Segment {
    int id = -1;
    unsigned mode = 0;  // with SHM_DEST once marked for removal
    unsigned long size = 0;
    long maker = 0;     // the creator's pid, as the namespace numbers it
    long attached = 0;
};

inline std::vector<Segment> segments() {
    std::vector<Segment> out;
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, lastPid = 0;
        Segment s;
        fields >> key >> s.id >> std::oct >> s.mode >> std::dec >> s.size >> s.maker >> lastPid >> s.attached;
        if (fields) out.push_back(s);
    }
    return out;
}

// The bytes a segment made and left for others holds.
inline constexpr char kOthersSegmentBytes[] = "a segment another program left for others";

// Makes a segment as a program that leaves it for others does (ipcmk, a
// daemon that forks away), and ends: its id; the maker's pid in `maker`.
inline int segmentLeftByAnExitedProcess(pid_t& maker, int mode = 0600) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    maker = ::fork();
    if (maker == 0) {
        const int id = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | mode);
        void* at = id >= 0 ? ::shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (at != reinterpret_cast<void*>(-1)) {
            std::memcpy(at, kOthersSegmentBytes, sizeof kOthersSegmentBytes);
            ::shmdt(at);
        }
        (void)!::write(ends[1], &id, sizeof id);
        ::_exit(0);
    }
    ::close(ends[1]);
    int id = -1;
    if (::read(ends[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) id = -1;
    ::close(ends[0]);
    ::waitpid(maker, nullptr, 0);
    return id;
}

// What is wrong with a segment left for others; empty when it exists,
// unmarked, with the bytes its maker left.
inline std::string othersSegmentHarm(int id) {
    shmid_ds info{};
    if (::shmctl(id, IPC_STAT, &info) != 0) return std::string("removed: ") + std::strerror(errno);
    if ((info.shm_perm.mode & SHM_DEST) != 0) return "marked for removal";
    void* at = ::shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return std::string("cannot be attached: ") + std::strerror(errno);
    const bool same = std::memcmp(at, kOthersSegmentBytes, sizeof kOthersSegmentBytes) == 0;
    ::shmdt(at);
    return same ? std::string() : "its bytes changed";
}

inline std::string describe(const std::vector<Segment>& list) {
    std::ostringstream text;
    text << list.size() << " segment(s)";
    for (const Segment& s : list)
        text << "; id " << s.id << " size " << s.size << " made by pid " << s.maker << " attached " << s.attached
             << ((s.mode & SHM_DEST) ? " marked for removal" : "");
    return text.str();
}

} // namespace vt6::test
