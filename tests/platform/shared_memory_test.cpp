// The framework's window images are System V segments shared with the
// display server. Each goes with the process that made it, however that
// process ends, while another process may still attach it as long as it is
// held; a segment another process made stays untouched, also one made under
// the pid number this process has now. All in IPC and pid namespaces of
// their own, so that a fault here cannot touch the machine's segments.

#include "platform/shared_memory.hpp"
#include "platform/own_names.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/private_namespaces.hpp"

namespace {

using vt6::test::reportLine;


// The checks made inside the namespaces come back as report lines: "FAIL
// <why>" for each that failed, "SKIP <why>" where the namespace could not
// be arranged, "DONE" at the end.
// Why the test is skipped where the run could not be made or arranged;
// empty when it ran and was judged.
std::string judge(const vt6::test::NamespaceRun& run) {
    if (!run.refused.empty()) return "no private IPC and pid namespaces here (" + run.refused + ")";
    std::istringstream lines(run.report);
    std::string line;
    bool done = false;
    while (std::getline(lines, line)) {
        if (line.rfind("FAIL ", 0) == 0) ADD_FAILURE() << line.substr(5);
        if (line.rfind("SKIP ", 0) == 0) return line.substr(5);
        if (line == "DONE") done = true;
    }
    EXPECT_TRUE(done) << "the work in the namespaces ended early, wait status " << run.status << ":\n" << run.report;
    return {};
}

// Whether the next process forked gets `pid` (in a fresh namespace nothing
// else forks meanwhile).
bool nextPidWillBe(pid_t pid) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    last << (pid - 1);
    last.flush();
    return static_cast<bool>(last);
}

bool exists(int id) {
    shmid_ds info{};
    return ::shmctl(id, IPC_STAT, &info) == 0;
}

enum class End { Term, Hup, Int, Kill, Exit };

struct EndCase {
    End end;
    const char* name;
};

// A process that made two segments through the framework's calls, attached
// another's it was given, and is ended: its two go once the last other
// process attached to them lets go; the other's, made under the pid number
// it has, stays as it was.
TEST(FrameworkSharedMemory, GoesWithItsProcessHoweverItEndsAndLeavesAnothersAlone) {
    const EndCase cases[] = {{End::Term, "TERM"}, {End::Hup, "HUP"},   {End::Int, "INT"},
                             {End::Kill, "KILL"}, {End::Exit, "exit without freeing"}};
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string skipped = judge(vt6::test::inPrivateNamespaces([&](int report) {
            const auto fail = [&](const std::string& why) { reportLine(report, "FAIL " + why); };
            const size_t before = vt6::test::segments().size();
            pid_t maker = 0;
            const int others = vt6::test::segmentLeftByAnExitedProcess(maker);
            if (others < 0) {
                fail("no segment of another process");
                return 1;
            }
            int ends[2];
            int command[2];
            if (::pipe(ends) != 0 || ::pipe(command) != 0 || !nextPidWillBe(maker)) {
                reportLine(report, "SKIP cannot choose the next pid number");
                return 0;
            }
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(ends[0]);
                vt6::platform::cleanUpOnTerminationSignals();
                int ids[2] = {-1, -1};
                bool ok = ::shmat(others, nullptr, SHM_RDONLY) != reinterpret_cast<void*>(-1);
                for (int& id : ids) {
                    id = zem_framework_shmget(IPC_PRIVATE, 1 << 20, IPC_CREAT | 0777);
                    ok = ok && id >= 0 && zem_framework_shmat(id, nullptr, 0) != reinterpret_cast<void*>(-1);
                }
                if (!ok) ids[0] = ids[1] = -1;
                (void)!::write(ends[1], ids, sizeof ids);
                char c = 0;
                (void)!::read(command[0], &c, 1);
                ::_exit(1);  // as the framework does when its display is gone
            }
            ::close(ends[1]);
            ::close(command[0]);
            if (child != maker) {
                reportLine(report, "SKIP the pid number was not given again");
                return 0;
            }
            int ids[2] = {-1, -1};
            if (::read(ends[0], ids, sizeof ids) != static_cast<ssize_t>(sizeof ids) || ids[0] < 0) {
                fail("the child made no segments");
                return 1;
            }
            // As the display server does: attached after they were made.
            std::vector<void*> held;
            for (const int id : ids) {
                void* at = ::shmat(id, nullptr, 0);
                if (at == reinterpret_cast<void*>(-1))
                    fail("segment " + std::to_string(id) + " cannot be attached by another: " + std::strerror(errno));
                else
                    held.push_back(at);
            }
            const int sig = c.end == End::Term  ? SIGTERM
                            : c.end == End::Hup ? SIGHUP
                            : c.end == End::Int ? SIGINT
                            : c.end == End::Kill ? SIGKILL
                                                 : 0;
            if (sig != 0)
                ::kill(child, sig);
            else
                (void)!::write(command[1], "x", 1);
            int status = 0;
            ::waitpid(child, &status, 0);
            const bool endedRight = sig != 0 ? WIFSIGNALED(status) && WTERMSIG(status) == sig
                                             : WIFEXITED(status) && WEXITSTATUS(status) == 1;
            if (!endedRight) fail("ended with wait status " + std::to_string(status));
            // Still held by the other process: still there for it.
            for (const int id : ids)
                if (!held.empty() && !exists(id)) fail("segment " + std::to_string(id) + " went while still attached");
            for (void* at : held) ::shmdt(at);
            for (const int id : ids)
                if (exists(id)) fail("segment " + std::to_string(id) + " left after every process let go");
            const std::string harmed = vt6::test::othersSegmentHarm(others);
            if (!harmed.empty()) fail("the segment another process made under pid " + std::to_string(maker) + " was " + harmed);
            const auto after = vt6::test::segments();
            if (after.size() != before + 1) fail("segments before: " + std::to_string(before) + ", after: " + vt6::test::describe(after));
            reportLine(report, "DONE");
            return 0;
        }));
        if (!skipped.empty()) GTEST_SKIP() << skipped;
    }
}

// A segment the framework removes itself (when its image is freed) may be
// gone by then, its number given to another's new segment: that one stays.
TEST(FrameworkSharedMemory, ItsLateRemovalNeverReachesAnothersSegmentOfTheSameNumber) {
    const std::string skipped = judge(vt6::test::inPrivateNamespaces([](int report) {
        const auto fail = [&](const std::string& why) { reportLine(report, "FAIL " + why); };
        const int own = zem_framework_shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0777);
        void* at = own >= 0 ? zem_framework_shmat(own, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (at == reinterpret_cast<void*>(-1)) {
            fail("no segment made");
            return 1;
        }
        ::shmdt(at);
        if (exists(own)) fail("segment " + std::to_string(own) + " left once nothing held it");
        {
            std::ofstream next("/proc/sys/kernel/shm_next_id");
            next << own;
            next.flush();
            if (!next) {
                reportLine(report, "SKIP cannot choose the next segment number");
                return 0;
            }
        }
        pid_t maker = 0;
        const int others = vt6::test::segmentLeftByAnExitedProcess(maker);
        if (others != own) {
            reportLine(report, "SKIP the segment number was not given again");
            return 0;
        }
        if (zem_framework_shmctl(own, IPC_RMID, nullptr) != 0) fail(std::string("the removal failed: ") + std::strerror(errno));
        const std::string harmed = vt6::test::othersSegmentHarm(others);
        if (!harmed.empty()) fail("the segment another process made under the same number was " + harmed);
        reportLine(report, "DONE");
        return 0;
    }));
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

} // namespace
