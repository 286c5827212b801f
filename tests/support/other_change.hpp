#pragma once
// Test-only: another program's change to a file that a save is about to
// replace, made from a hook the save calls while it runs.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

namespace vt6::test {

// rewrittenTimeKept: rewritten in place at the same size, its modification
// time then put back (touch -m -d "<old time>", rsync -c --inplace -t).
enum class OtherChange {
    none,
    rewrittenSameSize,
    rewrittenTimeKept,
    appended,
    chmodOnly,
    replacedByRename,
    deleted,
    madeAtAFreeName
};

// What the other program writes: over the start of the file (the size kept,
// a new modification time), at its end, and as the file of its own that
// replaces it or takes a free name.
struct OtherChangeBytes {
    std::string rewrite;
    std::string appended;
    std::string theirs;
};

// File times come from a clock that moves in ticks of milliseconds: a change
// made in the tick the file was last changed in would carry its old change
// time. Waits for that tick to pass, as any real change does.
inline void waitPastLastChange(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    timespec now {};
    do {
        ::usleep(200);
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < st.st_ctim.tv_sec ||
             (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec));
}

inline void makeOtherChange(const std::string& target, OtherChange change, const OtherChangeBytes& bytes) {
    waitPastLastChange(target);
    switch (change) {
        case OtherChange::none:
            break;
        case OtherChange::rewrittenSameSize: {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            (void)!::pwrite(fd, bytes.rewrite.data(), bytes.rewrite.size(), 0);
            const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 1}};
            (void)::futimens(fd, times);
            ::close(fd);
            break;
        }
        case OtherChange::rewrittenTimeKept: {
            struct stat st {};
            const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::fstat(fd, &st) != 0) break;
            (void)!::pwrite(fd, bytes.rewrite.data(), bytes.rewrite.size(), 0);
            const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
            (void)::futimens(fd, times);
            ::close(fd);
            break;
        }
        case OtherChange::appended:
            std::ofstream(target, std::ios::binary | std::ios::app) << bytes.appended;
            break;
        case OtherChange::chmodOnly:
            (void)::chmod(target.c_str(), 0640);
            break;
        case OtherChange::replacedByRename: {
            const std::string theirs = target + ".theirs";
            std::ofstream(theirs, std::ios::binary) << bytes.theirs;
            (void)::chmod(theirs.c_str(), 0664);
            (void)::rename(theirs.c_str(), target.c_str());
            break;
        }
        case OtherChange::deleted:
            (void)::unlink(target.c_str());
            break;
        case OtherChange::madeAtAFreeName:
            std::ofstream(target, std::ios::binary) << bytes.theirs;
            (void)::chmod(target.c_str(), 0604);
            break;
    }
}

// The same change made by another user's program: a child process running
// as `uid` and `gid` alone, also from a test running as a user by its
// effective ids only (ScopedUser). False when the child could not be that
// user or did not end.
inline bool makeOtherChangeAs(uid_t uid, gid_t gid, const std::string& target, OtherChange change,
                              const OtherChangeBytes& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresuid(-1, 0, -1) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        makeOtherChange(target, change, bytes);
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vt6::test
