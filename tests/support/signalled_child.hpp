#pragma once
// Test-only: a forked child process that runs some work, reports on a pipe
// how far it got, and waits there to be ended by a signal.

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt6::test {

class SignalledChild {
public:
    template <typename F>
    explicit SignalledChild(F run) {
        if (::pipe(ends_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends_[0]);
            gReport = ends_[1];
            run();
            for (;;) ::pause();
        }
        ::close(ends_[1]);
    }
    ~SignalledChild() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(ends_[0]);
    }
    SignalledChild(const SignalledChild&) = delete;
    SignalledChild& operator=(const SignalledChild&) = delete;

    // Called in the child.
    static void report(char c) { (void)!::write(gReport, &c, 1); }

    // The next character it reports, or 0 when none comes within `ms`.
    char next(int ms) const {
        pollfd p{ends_[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, ms) == 1 && ::read(ends_[0], &c, 1) == 1) return c;
        return 0;
    }
    // The wait status, once it ended within `ms`.
    std::optional<int> end(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    pid_t pid() const { return pid_; }

private:
    static inline int gReport = -1;
    int ends_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ended_ = false;
};

// A signal this test program was started with ignored stays ignored in the
// process (as the program keeps it), so it cannot end the child.
inline bool ignoredAtStart(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

inline bool endedBy(const std::optional<int>& status, int sig) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}

} // namespace vt6::test
