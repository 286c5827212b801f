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

#include <sys/types.h>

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
