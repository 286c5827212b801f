#pragma once
// Inside the platform layer only: the system calls of writing and naming a
// file, each through the fault seams of write_status.hpp (which live with them,
// in write_calls.cpp), where a replacement goes, and the helpers the writers
// share. Nothing here makes or names a file itself: UnnamedFile and the
// writers above it call down to this, never the other way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "platform/write_status.hpp"

namespace vt6::platform::detail {

ssize_t doWrite(int fd, const uint8_t* data, size_t size) noexcept;
ssize_t doPwrite(int fd, const uint8_t* data, size_t size, off_t offset) noexcept;
int doFsync(int fd) noexcept;
// Waits until [offset, offset + size) of `fd` is written to storage.
int doSyncRange(int fd, uint64_t offset, uint64_t size) noexcept;
int doRename(const char* from, const char* to) noexcept;
// A link at `to` to the file `from` names, following `from` when it is a
// link ("/proc/self/fd/N" names an open file that way).
int doLink(const char* from, const char* to) noexcept;

// How long a call that the system interrupts (EINTR) before it did
// anything is tried again. Interrupted, a write or an open has done nothing
// and may be retried, but not for ever: a FUSE file system whose writes
// fail with EINTR answers every retry the same, and the save must end, with
// that reason, instead of spinning. A wait or sync for bytes already
// written is never retried: its error is reported once, whatever its errno,
// and asked again it says nothing. One object per run of retries of one
// call; progress() after the call did something.
class InterruptedRetries {
public:
    // True when the call may be tried again after one more EINTR.
    bool again() noexcept;
    void progress() noexcept { count_ = 0; }

    static constexpr int kMaxTries = 64;
    static constexpr std::chrono::seconds kMaxSpan{2};

private:
    int count_ = 0;
    std::chrono::steady_clock::time_point first_{};
};

std::string osReason(int err);
WriteStatus failure(WriteStep step, int err, std::string message, std::string reason = {});

// Not empty, no NUL byte, valid UTF-8.
bool isValidPath(const std::string& path);

struct Target {
    std::string path;  // links followed
    bool exists = false;
    unsigned mode = 0;  // permission bits, when it exists
};

// Follows symbolic links from `path` to the name that will be replaced, and
// looks at what is there without opening it.
WriteStatus resolveTarget(const std::string& path, Target& out);

// The leading bytes of `name`, at most `limit`, cut at a character boundary.
std::string utf8Prefix(const std::string& name, size_t limit);

// `count` random lower-case letters and digits.
std::string randomLetters(size_t count);

} // namespace vt6::platform::detail
