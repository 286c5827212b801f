#include "platform/own_names.hpp"

#include "platform/file_info.hpp"
#include "platform/program_answer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt6::platform {

namespace {

struct OwnName {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    pid_t process = 0;  // a forked child inherits its parent's names, never its files
    int fd = -1;        // open while the name is recorded
};

// Never destroyed: a signal may arrive while static objects are torn down.
// The mutex is the scope; the list is touched only while it is held.
struct Names {
    std::mutex scope;
    std::vector<OwnName> list;
};

Names& names() {
    static auto* const instance = new Names;
    return *instance;
}

// Whether `path` itself (not a link's target) is the file `name` was given
// to. That file is held open while its name is recorded, so its inode
// number cannot have gone to another file meanwhile.
bool stillNames(const OwnName& name) {
    struct stat st {};
    if (::lstat(name.path.c_str(), &st) != 0) return false;
    if (st.st_dev == name.device && st.st_ino == name.inode) return true;
    // A file system whose inode numbers move by themselves: the file held
    // open tells by its size and times.
    return st.st_dev == name.device && namesOpenFile(name.path, name.fd);
}

} // namespace

NameScope::NameScope() { names().scope.lock(); }
NameScope::~NameScope() { names().scope.unlock(); }

bool recordOwnName(const std::string& path, int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    try {
        names().list.push_back(OwnName{path, st.st_dev, st.st_ino, ::getpid(), fd});
        return true;
    } catch (...) {
        return false;
    }
}

void forgetOwnName(const std::string& path) noexcept {
    auto& list = names().list;
    const pid_t self = ::getpid();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const OwnName& n) { return n.process == self && n.path == path; }),
               list.end());
}

bool removeOwnName(const std::string& path, int fd) noexcept {
    // By the file's size and times too where the file system's inode
    // numbers move by themselves: a save's file is removed there as well.
    const bool removed = fd >= 0 && namesOpenFile(path, fd) && ::unlink(path.c_str()) == 0;
    forgetOwnName(path);
    return removed;
}

// --- Termination signals -----------------------------------------------------

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Which of them the starter chose to ignore (nohup, a script's background
// job), as they were when the process started: the framework installs its
// own SIGINT handler during its start-up, before the program sees it.
struct StartDispositions {
    bool ignored[std::size(kTerminationSignals)] = {};
    StartDispositions() {
        for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
            struct sigaction before {};
            ignored[i] = ::sigaction(kTerminationSignals[i], nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
        }
    }
};
// Made before main runs (and so before the framework starts).
const StartDispositions gStartDispositions;

std::mutex gWatchMutex;
pid_t gWatchingProcess = 0;  // guarded by gWatchMutex
// Read by the handler: set before it is installed, never changed while it is.
std::atomic<pid_t> gHandlerProcess{0};
std::atomic<int> gSignalWrite{-1};

// Async-signal-safe: one byte into the pipe the watcher reads. In a forked
// child, which has no watcher, the signal does what it would have done.
extern "C" void onTerminationSignal(int sig) {
    const int savedErrno = errno;
    if (::getpid() != gHandlerProcess.load()) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    } else {
        const unsigned char byte = static_cast<unsigned char>(sig);
        (void)!::write(gSignalWrite.load(), &byte, 1);
    }
    errno = savedErrno;
}

// Removes this process's own names and ends it by `sig`.
[[noreturn]] void endBySignal(int sig) {
    Names& all = names();
    // Never released: a naming step under way ends first, and none starts
    // any more.
    all.scope.lock();
    const pid_t self = ::getpid();
    for (const OwnName& name : all.list)
        if (name.process == self && stillNames(name)) (void)::unlink(name.path.c_str());
    // A system dialog up goes with the program.
    endAnsweringProgramsNow();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void watchSignals(int readEnd) {
    unsigned char sig = 0;
    for (;;) {
        const ssize_t got = ::read(readEnd, &sig, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;
    }
    endBySignal(sig);
}

} // namespace

void cleanUpOnTerminationSignals() {
    const std::lock_guard<std::mutex> hold(gWatchMutex);
    if (gWatchingProcess == ::getpid()) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // A full pipe drops the byte: one is enough.
    (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(watchSignals, ends[0]).detach();
    } catch (const std::exception&) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    gWatchingProcess = ::getpid();
    gSignalWrite.store(ends[1]);
    gHandlerProcess.store(::getpid());
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        const int sig = kTerminationSignals[i];
        struct sigaction before {};
        // One the starter chose to ignore (nohup, a background job) stays
        // so, also when the framework has put a handler of its own there.
        if (gStartDispositions.ignored[i]) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(sig, &ignore, nullptr);
            continue;
        }
        if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

} // namespace vt6::platform
