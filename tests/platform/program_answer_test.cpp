// A program run for its answer (the system's file dialogs): the answer is
// what it printed by the time it itself ended, whatever a child it left
// does with its output afterwards; it chooses only when it ended by itself
// with status 0; and stopping it waits for none of its children. The
// children sleep far longer than any wait here, so a wait for them shows as
// one of that length.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/own_names.hpp"
#include "platform/program_answer.hpp"
#include "support/temp_dir.hpp"

namespace vt6::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChildSeconds = 60;
constexpr double kFarBelow = kChildSeconds / 4.0;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Ends the children whose numbers `list` holds, one a line.
void endChildren(const std::string& list) {
    std::ifstream in(list);
    for (pid_t child; in >> child;) ::kill(child, SIGKILL);
}

TEST(AnsweringProgram, TheAnswerIsWhatItPrintedByItsOwnEnd) {
    test::TempDir dir;
    const std::string children = dir.path("children");
    const std::string sleeper = "sleep " + std::to_string(kChildSeconds) + " & echo $! >> " + children + "; ";
    struct Case {
        const char* what;
        std::string script;
        std::string output;
        bool succeeded;
    };
    const Case cases[] = {
        {"status 0", "printf '/a b\\n'", "/a b\n", true},
        {"status 0, a child holding the output", sleeper + "printf '/kit.zem\\n'", "/kit.zem\n", true},
        {"status 1", "printf '/kit.zem\\n'; exit 1", "/kit.zem\n", false},
        {"ended by TERM after it printed", "printf '/kit.zem\\n'; kill -TERM $$", "/kit.zem\n", false},
        {"ended by TERM, a child holding the output", sleeper + "printf '/kit.zem\\n'; kill -TERM $$", "/kit.zem\n",
         false},
        {"its output closed, still running a while", "printf '/kit.zem'; exec >&-; sleep 0.2", "/kit.zem", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = Clock::now();
        AnsweringProgram program;
        ASSERT_TRUE(program.start({"sh", "-c", c.script}));
        const ProgramAnswer answer = program.collect();
        EXPECT_LT(since(start), kFarBelow);
        EXPECT_FALSE(answer.stopped);
        EXPECT_EQ(answer.output, c.output);
        EXPECT_EQ(answer.succeeded, c.succeeded);
        endChildren(children);
    }
}

// Stopped while it is still up (waiting on a child of its own): collect()
// returns at once with no answer, and neither stop() nor the end of the
// run waits for the children. A program that is not there is not started.
TEST(AnsweringProgram, StoppingWaitsForNoChild) {
    test::TempDir dir;
    const std::string children = dir.path("children");
    const std::string script = "printf '/early\\n'; sleep " + std::to_string(kChildSeconds) + " & echo $! >> " +
                               children + "; sleep " + std::to_string(kChildSeconds) + " & echo $! >> " + children +
                               "; wait $!";
    ProgramAnswer answer;
    const auto start = Clock::now();
    {
        AnsweringProgram program;
        ASSERT_TRUE(program.start({"sh", "-c", script}));
        std::thread reader([&] { answer = program.collect(); });
        // Both children are up.
        for (int lines = 0; lines < 2;) {
            std::ifstream in(children);
            lines = 0;
            for (std::string line; std::getline(in, line);) ++lines;
            ASSERT_LT(since(start), kFarBelow);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        program.stop();
        reader.join();
    }
    EXPECT_LT(since(start), kFarBelow);
    EXPECT_TRUE(answer.stopped);
    EXPECT_FALSE(answer.succeeded);
    EXPECT_EQ(answer.output, "");
    endChildren(children);

    AnsweringProgram missing;
    EXPECT_FALSE(missing.start({dir.path("no such program")}));
}

// Whether `pid` is a running `sleep` (not a zombie, nor a number given to
// another program since, nor a child that has not run sleep yet).
bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return stat.substr(open + 1, close - open - 1) == "sleep" && state != 'Z' && state != 'X';
}

std::vector<pid_t> listed(const std::string& list) {
    std::ifstream in(list);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// Waits, with a generous bound, until none of `pids` runs.
bool allEnd(const std::vector<pid_t>& pids) {
    const auto start = Clock::now();
    for (;;) {
        bool any = false;
        for (const pid_t pid : pids) any = any || sleeping(pid);
        if (!any) return true;
        if (since(start) > kFarBelow) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Ending the program ends what it runs: a wrapper script's dialog, run as
// its child, went on running, orphaned, once the wrapper alone was killed,
// and its answer went nowhere. Stopped while it waits on its child, ended
// with the object while it waits, or ended by itself with a child left up:
// the child goes with it, and nothing waits for the child meanwhile.
TEST(AnsweringProgram, EndingItEndsWhatItRuns) {
    const std::string sleep = "sleep " + std::to_string(kChildSeconds);
    struct Case {
        const char* what;
        std::string script;  // $1: the list of its children's numbers
        bool stop;           // stop() first, else only the end of the object
        bool endsItself;     // it answers and ends before that
    };
    const Case cases[] = {
        {"stopped, running its dialog as a child", sleep + " & echo $! >> \"$1\"; wait $!", true, false},
        {"its object gone, running its dialog as a child", sleep + " & echo $! >> \"$1\"; wait $!", false, false},
        {"its object gone, a child of its child", "sh -c '" + sleep + " & echo $! >> \"$1\"; wait $!' sh \"$1\" & wait",
         false, false},
        {"ended by itself, a child left up", sleep + " & echo $! >> \"$1\"; printf '/kit.zem\\n'", false, true},
        {"ended by itself, a child left up and its output closed",
         sleep + " >/dev/null & echo $! >> \"$1\"; printf '/kit.zem\\n'", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string children = dir.path("children");
        const auto start = Clock::now();
        std::vector<pid_t> pids;
        {
            AnsweringProgram program;
            ASSERT_TRUE(program.start({"sh", "-c", c.script, "sh", children}));
            if (c.endsItself) {
                const ProgramAnswer answer = program.collect();
                EXPECT_TRUE(answer.succeeded);
                EXPECT_EQ(answer.output, "/kit.zem\n");
            }
            // Listed before it runs sleep.
            while ((pids = listed(children)).empty() || !sleeping(pids[0])) {
                ASSERT_LT(since(start), kFarBelow);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (c.stop) program.stop();
        }
        EXPECT_LT(since(start), kFarBelow);
        EXPECT_TRUE(allEnd(pids)) << "the child still runs";
        endChildren(children);
    }
}

// A process ended by a termination signal (Ctrl+C or the hang-up of the
// terminal it was started from, a TERM) ends what its programs run too: in
// a group of its own, a dialog no longer hears the terminal's signals, and
// no object of the process is destroyed. A signal ignored here is skipped:
// it would not end the process.
TEST(AnsweringProgram, AProcessEndedByASignalEndsWhatItRuns) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        struct sigaction now {};
        ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
        if (now.sa_handler == SIG_IGN) continue;
        test::TempDir dir;
        const std::string children = dir.path("children");
        const pid_t process = ::fork();
        ASSERT_GE(process, 0);
        if (process == 0) {
            cleanUpOnTerminationSignals();
            AnsweringProgram program;
            if (!program.start({"sh", "-c", "sleep " + std::to_string(kChildSeconds) + " & echo $! >> \"$1\"; wait $!",
                                "sh", children}))
                ::_exit(3);
            for (;;) ::pause();
        }
        const auto start = Clock::now();
        std::vector<pid_t> pids;
        while ((pids = listed(children)).empty() || !sleeping(pids[0])) {
            if (since(start) > kFarBelow) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(pids.empty());
        ::kill(process, sig);
        int status = 0;
        pid_t got = 0;
        while ((got = ::waitpid(process, &status, WNOHANG)) == 0 && since(start) < 2 * kFarBelow)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (got == 0) {
            ::kill(process, SIGKILL);
            ::waitpid(process, &status, 0);
            ADD_FAILURE() << "the process did not end by the signal";
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        }
        EXPECT_TRUE(allEnd(pids)) << "the child still runs";
        endChildren(children);
    }
}

// Started with SIGCHLD ignored (as a parent may leave it), the system would
// reap the program itself and its status could not be read.
TEST(AnsweringProgram, ItsStatusIsReadWhereChildrenWereIgnored) {
    struct sigaction before {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    for (const auto& [script, succeeded] : {std::pair{"exit 0", true}, std::pair{"exit 1", false}}) {
        SCOPED_TRACE(script);
        AnsweringProgram program;
        ASSERT_TRUE(program.start({"sh", "-c", script}));
        EXPECT_EQ(program.collect().succeeded, succeeded);
    }
    ::sigaction(SIGCHLD, &before, nullptr);
}

}  // namespace
}  // namespace vt6::platform
