#include "platform/replace_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/creation_gate.hpp"
#include "platform/path_parts.hpp"
#include "platform/leftovers.hpp"
#include "platform/write_file.hpp"

namespace vt6::platform {
namespace {

std::atomic<RenameCall> renameOverride{nullptr};
std::atomic<void (*)(const std::string&)> beforeReplace{nullptr};

void syncDirectory(const std::string& dir) noexcept {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Best effort: the rename has already happened and cannot be undone.
    (void)::fsync(fd);
    ::close(fd);
}

// Whether `path` itself (not a link's target) is the file open as `fd`. The
// descriptor keeps its inode alive, so the number cannot have been reused.
bool sameFile(int fd, const std::string& path) noexcept {
    struct stat held {};
    struct stat named {};
    return fd >= 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// A fresh name beside `from` in the shape of the writer's hidden temporary
// of `from` (".<name>.<8 letters or digits>.tmp"): a sweep knows it as a
// file of the owner `from`'s name carries.
std::string privateNameFor(const std::string& from) {
    thread_local std::mt19937 engine{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tail;
    for (int i = 0; i < 8; ++i) tail.push_back(kLetters[engine() % 36]);
    const size_t slash = from.rfind('/');  // npos + 1: no folder part
    return from.substr(0, slash + 1) + "." + from.substr(slash + 1) + "." + tail + ".tmp";
}

ReplaceStatus nameTaken(const std::string& from, const std::string& to) {
    ReplaceStatus status;
    status.osError = EEXIST;
    status.nameTaken = true;
    status.message = "did not replace '" + to + "': '" + from + "' no longer holds the file written there";
    return status;
}

} // namespace

ReplaceStatus replaceFile(const std::string& from, const std::string& to) {
    ReplaceStatus status;
    if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
        status.osError = EINVAL;
        status.message = "cannot rename '" + from + "' over '" + to + "': path holds a NUL byte";
        return status;
    }
    // A rename over a link would put a plain file where the user's link
    // was, and one over a pipe or device would drop what the user chose.
    std::string target;
    const WriteStatus resolved = resolveReplaceTarget(to, target);
    if (!resolved.ok()) {
        status.osError = resolved.osError != 0 ? resolved.osError : EINVAL;
        status.message = "cannot replace '" + to + "': " + resolved.reason;
        return status;
    }
    // A saved file whose name happens to be one of our leftovers' shapes is
    // the user's from the moment it is there.
    keepWhatReplaces(from, target);
    const RenameCall call = renameOverride.load(std::memory_order_acquire);
    int rc;
    {
        const CreationScope creating;
        rc = call != nullptr ? call(from.c_str(), target.c_str()) : std::rename(from.c_str(), target.c_str());
        if (rc == 0) unmarkOwnChange(target);
    }
    if (rc != 0) {
        status.osError = errno;
        status.message = "cannot rename '" + from + "' over '" + target + "': " + std::strerror(status.osError);
        return status;
    }
    syncDirectory(folderOf(target));
    return status;
}

ReplaceStatus replaceWrittenFile(int written, const std::string& from, const std::string& to, int replaced) {
    if (auto* hook = beforeReplace.load(std::memory_order_acquire)) hook(from);
    ReplaceStatus status;
    struct stat held {};
    if (written < 0 || ::fstat(written, &held) != 0) {
        status.osError = written < 0 ? EBADF : errno;
        status.message = "cannot replace '" + to + "': the file written as '" + from + "' is not open";
        return status;
    }
    if (from.find('\0') != std::string::npos) {
        status.osError = EINVAL;
        status.message = "cannot rename '" + from + "': path holds a NUL byte";
        return status;
    }
    const auto stillOurs = [&] { return sameFile(written, from) && (replaced < 0 || sameFile(replaced, to)); };
    // A link made from the descriptor names the written file and nothing
    // else, whatever happens to `from` from now on. It has the written
    // file's identity, which the lock file already records, so a kill
    // leaves nothing a later start cannot remove.
    char viaDescriptor[48];
    std::snprintf(viaDescriptor, sizeof viaDescriptor, "/proc/self/fd/%d", written);
    std::string linked;
    for (int attempt = 0; attempt < 4 && linked.empty(); ++attempt) {
        const std::string name = privateNameFor(from);
        const CreationScope creating;
        if (::linkat(AT_FDCWD, viaDescriptor, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            linked = name;
        else if (errno != EEXIST)
            break;
    }
    // A link moves the file's change time as a window's mark does; a kill
    // before the rename must still leave files a later start removes.
    if (!linked.empty()) unmarkOwnChange(linked);
    if (linked.empty()) {
        // No name holds the written file any more: another file took `from`.
        struct stat now {};
        if (::fstat(written, &now) == 0 && now.st_nlink == 0) return nameTaken(from, to);
        // A file system without hard links (or no /proc): the name is
        // checked just before its rename, which leaves a moment's window.
        if (!stillOurs()) return nameTaken(from, to);
        return replaceFile(from, to);
    }
    if (!stillOurs()) {
        (void)removeIfStillFile(written, linked);
        return nameTaken(from, to);
    }
    // The name it was written under goes before the rename, so that at every
    // moment the written file has one name of its owner's (the lock's hand-over
    // note, written just before the rename, names the private one); one
    // another program put there meanwhile stays. A failed rename fails the
    // save, which removes its temporary all the same.
    if (removeIfStillFile(written, from)) unmarkOwnChange(linked);
    status = replaceFile(linked, to);
    if (!status.ok()) {
        (void)removeIfStillFile(written, linked);
        return status;
    }
    // Synced, so that a crash does not bring back a second name of the
    // user's file when it was written in another folder.
    if (folderOf(from) != folderOf(to)) syncDirectory(folderOf(from));
    return status;
}

bool removeIfStillFile(int fd, const std::string& path) noexcept {
    return sameFile(fd, path) && ::unlink(path.c_str()) == 0;
}

void setBeforeReplaceForTesting(void (*hook)(const std::string& from)) noexcept {
    beforeReplace.store(hook, std::memory_order_release);
}

void setRenameCallForTesting(RenameCall call) noexcept { renameOverride.store(call, std::memory_order_release); }

} // namespace vt6::platform
