#pragma once
// Test-only: a real program (or driver) started as a user's script would,
// its stdin and stdout pipes of the test's, its temporary folder and
// settings folder of the test's choosing.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editor/ui/kit_fixture.hpp"
#include "format/reader.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace vt6::test {

using InstanceClock = std::chrono::steady_clock;

// One started program: its stdin and stdout are pipes of the test's.
class Instance {
public:
    Instance(const std::vector<std::string>& args, const std::string& temporary, const std::string& config) {
        // Everything the child needs is made before the fork: this process
        // runs threads, and the child only execs.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(entry);
        }
        env.push_back("TMPDIR=" + temporary);
        env.push_back("XDG_CONFIG_HOME=" + config);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            // A user's Ctrl+C, logout or kill reaches it at its default.
            signal(SIGINT, SIG_DFL);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~Instance() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    pid_t pid() const { return pid_; }

    // The next line it prints, or nothing when none comes within `ms`.
    std::optional<std::string> readLine(int ms) {
        const auto end = InstanceClock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t newline = buffered_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffered_.substr(0, newline);
                buffered_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - InstanceClock::now()).count();
            if (left <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[256];
            const ssize_t got = read(out_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;  // it ended
            buffered_.append(chunk, static_cast<size_t>(got));
        }
    }
    bool writeLine(const std::string& text) {
        const std::string line = text + "\n";
        return in_ >= 0 && write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // How it ended (the wait status), or nothing when it still runs after `ms`.
    std::optional<int> waitEnd(int ms) {
        const auto end = InstanceClock::now() + std::chrono::milliseconds(ms);
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else if (InstanceClock::now() > end)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

template <typename F>
bool within(int ms, F done) {
    const auto end = InstanceClock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (InstanceClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The name of the group the drivers rename; empty when the file does not open.
inline std::string firstGroupName(const std::string& path) {
    auto opened = vt6::fmt::openZem6File(path, vt6::fmt::ReadPolicy{});
    if (!opened.ok() || opened.value().model.metadata.dynamics.empty()) return {};
    return opened.value().model.metadata.dynamics.front().name.value_or("");
}

// The folders the instances of one case share (the library's, the temporary
// folder, the settings) and the library as first written.
struct SharedFolders {
    TempDir files;
    TempDir temporary;
    TempDir config;
    const std::string tmp = temporary.root().string();
    const std::string cfg = config.root().string();
    const std::string library = writeKit(files.path("lib.zem"));
    const fmt::Bytes original = TempDir::contents(library);
};

} // namespace vt6::test
