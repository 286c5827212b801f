// The real program under its own display server and openbox, in IPC, pid,
// mount and network namespaces of its own: however it ends (TERM, HUP, INT,
// KILL, its display going away) it leaves none of the shared memory its
// window images live in, and a segment another program left under the pid
// number the program now has stays as that program left it. The segments
// of the namespace are counted before and after.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/private_namespaces.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using vt6::test::reportLine;
using vt6::test::segments;
using Clock = std::chrono::steady_clock;


template <typename F>
bool within(std::chrono::milliseconds limit, F holds) {
    const auto end = Clock::now() + limit;
    while (!holds()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Forks and execs `argv` with `env` added to the environment, its output to
// `log`; `keep` stays open in it (for a readiness descriptor).
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            int keep = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // A user's Ctrl+C, logout or kill reaches it at its default.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    if (keep >= 0) ::fcntl(keep, F_SETFD, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

std::string howEnded(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// How `pid` ended; empty while it runs.
std::string endOf(pid_t pid, std::string& ended) {
    int status = 0;
    if (ended.empty() && ::waitpid(pid, &status, WNOHANG) == pid) ended = howEnded(status);
    return ended;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!within(std::chrono::seconds(10), [&] { return ::waitpid(pid, &status, WNOHANG) != 0; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// Whether the process has a handler of its own on `sig` ("SigCgt:").
bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (sig - 1)) & 1ULL;
    return false;
}

// A window manager runs: the window named on the root names itself.
bool windowManagerRuns(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto named = [&](::Window on) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window window = None;
        if (XGetWindowProperty(display, on, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
                Success &&
            type == XA_WINDOW && format == 32 && items == 1)
            window = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr) XFree(data);
        return window;
    };
    const auto before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const ::Window window = named(DefaultRootWindow(display));
    const bool runs = window != None && named(window) == window;
    XSetErrorHandler(before);
    return runs;
}

std::vector<vt6::test::Segment> madeBy(pid_t pid) {
    std::vector<vt6::test::Segment> out;
    for (const auto& s : segments())
        if (s.maker == pid) out.push_back(s);
    return out;
}

std::string logOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

enum class End { Signal, DisplayGone };

struct EndCase {
    const char* name;
    End end;
    int sig;  // for End::Signal
};

// One run: the display, the window manager, another program's segment
// under the pid the program is then given, the program with its window,
// the end, the count.
int endTheProgram(const EndCase& c, int report) {
    const auto fail = [&](const std::string& why) { reportLine(report, "FAIL " + why); };
    const size_t before = segments().size();
    reportLine(report, std::string("NOTE ") + c.name + ": segments before: " + std::to_string(before));

    ::mkdir("/tmp/work", 0700);
    ::mkdir("/tmp/config", 0700);
    const std::string serverLog = "/tmp/server.log";
    const std::string programLog = "/tmp/program.log";
    int ready[2];
    if (::pipe(ready) != 0) return 1;
    const pid_t server = start({"Xvfb", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-displayfd",
                                std::to_string(ready[1])},
                               {}, serverLog, ready[1]);
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char number[16] = {};
    if (::poll(&p, 1, 30000) != 1 || ::read(ready[0], number, sizeof number - 1) <= 0) {
        fail("the display server did not start: " + logOf(serverLog));
        stop(server);
        return 1;
    }
    ::close(ready[0]);
    const std::string name = ":" + std::to_string(std::atoi(number));
    const std::string display = "DISPLAY=" + name;
    const pid_t windowManager = start({"openbox"}, {display}, "/tmp/openbox.log");
    Display* connection = XOpenDisplay(name.c_str());
    if (connection == nullptr) {
        fail("no connection to the display server at " + name + ": " + logOf(serverLog));
        stop(windowManager);
        stop(server);
        return 1;
    }
    std::string windowManagerEnd;
    if (!within(std::chrono::seconds(30), [&] {
            return windowManagerRuns(connection) || !endOf(windowManager, windowManagerEnd).empty();
        }) ||
        !windowManagerEnd.empty()) {
        fail("openbox did not start (" + (windowManagerEnd.empty() ? std::string("still running") : windowManagerEnd) +
             "): " + logOf("/tmp/openbox.log"));
        stop(windowManager);
        stop(server);
        return 1;
    }
    XCloseDisplay(connection);

    // The pid number the program gets is one another program had, which
    // left a segment for others and ended.
    pid_t previous = 0;
    const int others = vt6::test::segmentLeftByAnExitedProcess(previous, 0644);
    if (others < 0) {
        fail("no segment of another program");
        return 1;
    }
    pid_t program = -1;
    for (int attempt = 0; attempt < 5 && program != previous; ++attempt) {
        if (program > 0) {
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
        }
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << (previous - 1);
        last.close();
        program = start({ZEM_PROGRAM_PATH}, {display, "TMPDIR=/tmp/work", "XDG_CONFIG_HOME=/tmp/config"}, programLog);
    }
    if (program != previous) {
        reportLine(report, "SKIP the program could not be given the pid number of another program");
        stop(program);
        stop(windowManager);
        stop(server);
        return 0;
    }
    std::string programEnd;
    // Its handlers set and a window image shared with the display server.
    const bool shown = within(std::chrono::seconds(60), [&] {
        if (!endOf(program, programEnd).empty()) return true;
        if (!catches(program, SIGTERM)) return false;
        for (const auto& s : madeBy(program))
            if (s.id != others && s.attached >= 2) return true;
        return false;
    });
    if (!shown || !programEnd.empty()) {
        fail("the program showed no window image in shared memory (" +
             (programEnd.empty() ? std::string("still running") : programEnd) + "): " +
             vt6::test::describe(segments()) + "\n" + logOf(programLog));
        stop(program);
        stop(windowManager);
        stop(server);
        return 1;
    }
    reportLine(report, "NOTE while shown: " + vt6::test::describe(segments()));

    if (c.end == End::Signal)
        ::kill(program, c.sig);
    else
        ::kill(server, SIGTERM);
    if (!within(std::chrono::seconds(30), [&] { return !endOf(program, programEnd).empty(); })) {
        fail("the program did not end");
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
    }
    reportLine(report, "NOTE the program ended: " + programEnd);
    // With the display server still running where it did: its attachment
    // goes as it sees the program leave.
    const auto ownLeft = [&] {
        std::vector<vt6::test::Segment> own;
        for (const auto& s : madeBy(program))
            if (s.id != others) own.push_back(s);
        return own;
    };
    if (!within(std::chrono::seconds(20), [&] { return ownLeft().empty(); }))
        fail("the program left its shared memory: " + vt6::test::describe(ownLeft()));
    stop(windowManager);
    stop(server);

    const std::string harm = vt6::test::othersSegmentHarm(others);
    if (!harm.empty())
        fail("the segment another program left under pid " + std::to_string(previous) + " was " + harm);
    const auto after = segments();
    if (after.size() != before + 1)
        fail("segments before: " + std::to_string(before) + " (and another program's), after: " +
             vt6::test::describe(after));
    reportLine(report, "DONE");
    return 0;
}

// Why the test is skipped where the run could not be made or arranged;
// empty when it ran and was judged.
std::string judge(const vt6::test::NamespaceRun& run) {
    if (!run.refused.empty()) return "no private IPC and pid namespaces here (" + run.refused + ")";
    std::istringstream lines(run.report);
    std::string line;
    bool done = false;
    std::string notes;
    while (std::getline(lines, line)) {
        if (line.rfind("FAIL ", 0) == 0) ADD_FAILURE() << line.substr(5) << "\n" << notes;
        if (line.rfind("SKIP ", 0) == 0) return line.substr(5);
        if (line.rfind("NOTE ", 0) == 0) notes += line.substr(5) + "\n";
        if (line == "DONE") done = true;
    }
    EXPECT_TRUE(done) << "the run in the namespaces ended early (" << howEnded(run.status) << "):\n" << run.report;
    return {};
}

TEST(ProgramEnd, LeavesNoSharedMemoryAndTouchesNoOtherProgramsSegment) {
    const EndCase cases[] = {{"TERM", End::Signal, SIGTERM},
                             {"HUP", End::Signal, SIGHUP},
                             {"INT", End::Signal, SIGINT},
                             {"KILL", End::Signal, SIGKILL},
                             {"its display gone", End::DisplayGone, 0}};
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string skipped =
            judge(vt6::test::inPrivateNamespaces([&](int report) { return endTheProgram(c, report); },
                                                 {std::filesystem::path(ZEM_PROGRAM_PATH).parent_path().string()}));
        if (!skipped.empty()) GTEST_SKIP() << skipped;
    }
}

} // namespace
