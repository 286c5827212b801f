#include "platform/program_answer.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt6::platform {

namespace {

// Through the system call itself: Debian 12's header declares the library's
// wrappers without C linkage.
int openPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
bool killThrough(int pidFd) { return ::syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0) == 0; }

// A process started with SIGCHLD ignored has its children reaped by the
// system, and no exit status could be read: the dialog's would be unknown.
void keepChildStatuses() {
    struct sigaction now {};
    if (::sigaction(SIGCHLD, nullptr, &now) != 0) return;
    if (now.sa_handler != SIG_IGN && (now.sa_flags & SA_NOCLDWAIT) == 0) return;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGCHLD, &standard, nullptr);
}

// The groups of the programs not yet reaped, for a termination signal. A
// slot is taken once the program has started and given up before it is
// reaped, so that a number here is never anyone else's; more programs than
// slots at once go unlisted.
std::atomic<pid_t> gGroups[16];
std::atomic<pid_t> gLister{0};  // the process whose programs they are (a fork inherits the list)

void listGroup(pid_t group) {
    gLister.store(::getpid());
    for (auto& slot : gGroups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, group)) return;
    }
}

void unlistGroup(pid_t group) {
    for (auto& slot : gGroups) {
        pid_t listed = group;
        if (slot.compare_exchange_strong(listed, 0)) return;
    }
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

AnsweringProgram::~AnsweringProgram() {
    stop();
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // Killed just now, or ended before, it is reaped at once; its
        // children are no concern.
        if (pid_ > 0 && !reaped_) {
            unlistGroup(pid_);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
    }
    closeFd(out_);
    closeFd(pidFd_);
    closeFd(wake_[0]);
    closeFd(wake_[1]);
}

bool AnsweringProgram::start(const std::vector<std::string>& args) {
    if (args.empty() || pid_ > 0) return false;
    keepChildStatuses();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The write end becomes its standard output (dup2 clears close-on-exec
    // there); everything else of ours closes on exec.
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Outside the terminal's foreground group a read from it would stop the
    // dialog for good.
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A signal this process ignores or blocks would otherwise stay so in the
    // dialog: a TERM sent to end it could go unheard.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own (numbered as the program), so that ending it ends
    // what it runs too.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    pid_ = pid;
    listGroup(pid_);
    out_ = pipeFds[0];
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    // Unreaped, the number is still this program's.
    pidFd_ = openPidFd(pid_);
    if (pidFd_ >= 0) ::fcntl(pidFd_, F_SETFD, FD_CLOEXEC);
    return true;
}

bool AnsweringProgram::endedYet(bool& succeeded) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!ended_) {
        // Looked at, not reaped: unreaped, its number stays its own and its
        // group's.
        siginfo_t info{};
        int got;
        while ((got = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
               errno == EINTR) {
        }
        if (got < 0) {
            // Reaped by someone else: ended, how is not known, and the
            // number may be anyone's by now.
            unlistGroup(pid_);
            ended_ = reaped_ = true;
            succeeded_ = false;
        } else {
            if (info.si_pid != pid_) return false;
            ended_ = true;
            succeeded_ = info.si_code == CLD_EXITED && info.si_status == 0;
        }
    }
    succeeded = succeeded_;
    return true;
}

void AnsweringProgram::readAvailable(std::string& out, bool& open) const {
    char buffer[4096];
    while (open) {
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            open = false;  // every writer has closed it
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else if (errno != EINTR) {
            open = false;
        }
    }
}

ProgramAnswer AnsweringProgram::collect() {
    ProgramAnswer answer;
    if (pid_ <= 0) return answer;
    bool open = true;
    while (!stop_.load()) {
        bool succeeded = false;
        if (endedYet(succeeded)) {
            // Whatever it wrote is in the pipe by now; what a child of its
            // writes later is no part of its answer.
            readAvailable(answer.output, open);
            answer.succeeded = succeeded;
            return answer;
        }
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wake_[0], POLLIN, 0};
        if (pidFd_ >= 0) fds[count++] = {pidFd_, POLLIN, 0};
        if (open) fds[count++] = {out_, POLLIN, 0};
        // Without a descriptor for its end, the end is looked for now and then.
        ::poll(fds, count, pidFd_ >= 0 ? -1 : 20);
        readAvailable(answer.output, open);
    }
    answer.stopped = true;
    answer.output.clear();
    return answer;
}

void AnsweringProgram::stop() {
    stop_.store(true);
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (pid_ > 0 && !reaped_) {
            if (!ended_ && (pidFd_ < 0 || !killThrough(pidFd_))) ::kill(pid_, SIGKILL);
            // Its group, whatever of it still runs: the number is the
            // group's while the program is unreaped.
            ::kill(-pid_, SIGKILL);
        }
    }
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
    }
}

void endAnsweringProgramsNow() noexcept {
    if (gLister.load() != ::getpid()) return;
    for (auto& slot : gGroups)
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
}

}  // namespace vt6::platform
