// The real program started with a termination signal ignored (a script's
// background job ignores INT, nohup ignores HUP) keeps ignoring it, although
// the framework puts a handler of its own on INT while it starts; TERM
// still ends it and it leaves nothing behind.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace {

// Waits up to `ms` for `done`; true when it held.
template <typename F>
bool within(int ms, F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether the process has put a handler of its own on `sig` (the signal
// masks in /proc/<pid>/status, "SigCgt:" in hexadecimal).
bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (mask >> (sig - 1)) & 1ULL;
    }
    return false;
}

TEST(IgnoredSignals, StayIgnoredInTheRealProgram) {
    for (const int sig : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        vt6::test::TempDir temporary;
        vt6::test::TempDir config;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TMPDIR", temporary.root().c_str(), 1);
            setenv("XDG_CONFIG_HOME", config.root().c_str(), 1);
            std::signal(sig, SIG_IGN);
            execl(ZEM_PROGRAM_PATH, ZEM_PROGRAM_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        const auto ended = [&] { return waitpid(child, &status, WNOHANG) == child; };
        // The program's own TERM handler is set in its initialisation, after
        // the framework has started and put its own on INT.
        ASSERT_TRUE(within(20000, [&] { return catches(child, SIGTERM) || ended(); }));
        ASSERT_TRUE(catches(child, SIGTERM))
            << "the program ended before its window came: "
            << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                  : WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status))
                                                        : std::string("still running"));
        ASSERT_EQ(kill(child, sig), 0);
        EXPECT_FALSE(within(1500, ended)) << "ended by a signal that was ignored when it started";
        if (kill(child, SIGTERM) == 0) {
            if (!within(20000, ended)) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "TERM did not end the program";
                continue;
            }
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        EXPECT_TRUE(std::filesystem::is_empty(temporary.root()));
    }
}

} // namespace
