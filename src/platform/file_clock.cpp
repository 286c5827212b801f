#include "platform/file_clock.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/file.hpp"
#include "platform/file_content.hpp"
#include "platform/paths.hpp"
#include "platform/unnamed_file.hpp"

namespace vt6::platform {

namespace {

FileClockTime programNow() noexcept {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) ::clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec)};
}

// "Now" on the clock of the file system `folder` is on; `madeBy`, where
// asked, is this machine's steady clock just after the probe that reading
// came from was made: the server stamped it before then. Read there, not
// after the probe's look and removal, which a busy server can take long
// over: that time would count as passed before the reading.
FileClockTime probedNow(const std::string& folder, std::chrono::steady_clock::time_point* madeBy) noexcept {
    try {
        UnnamedFile probe;
        if (probe.create(folder, randomFallbackName(".zem-clock-", ".tmp")).ok()) {
            if (madeBy != nullptr) *madeBy = std::chrono::steady_clock::now();
            struct stat st {};
            const bool looked = ::fstat(probe.fd(), &st) == 0;
            probe.discard();
            if (looked) return {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
        }
    } catch (...) {
        // No memory for the names: the program's own clock.
    }
    const FileClockTime own = programNow();
    if (madeBy != nullptr) *madeBy = std::chrono::steady_clock::now();
    return own;
}

}  // namespace

FileClockMark fileClockMark() noexcept { return {std::chrono::steady_clock::now()}; }

FileClockTime fileClockNow(const std::string& folder) noexcept { return probedNow(folder, nullptr); }

bool changedSince(const FileStamp& stamp, FileClockTime moment) noexcept {
    if (!stamp.exists) return false;
    const auto notBefore = [&](int64_t seconds, int64_t nanoseconds) {
        return seconds > moment.seconds || (seconds == moment.seconds && nanoseconds >= moment.nanoseconds);
    };
    // A change time that moves between looks with nothing done (some FUSE
    // servers) says nothing; the modification time still does.
    if (!stamp.changeUnsteady && notBefore(stamp.changedSeconds, stamp.changedNanoseconds)) return true;
    const auto modified = static_cast<int64_t>(stamp.modifiedNs);
    return notBefore(modified / 1000000000, modified % 1000000000);
}

bool changedSince(const std::string& path, FileClockMark mark) noexcept {
    const FileStamp stamp = decidingLookAt(path);
    if (!stamp.exists) return false;
    // Taken once the probe is made: the time passed is then never less than
    // it was when the server stamped it, and the moment never later than
    // the mark on the server's clock.
    std::chrono::steady_clock::time_point madeBy;
    const FileClockTime now = probedNow(parentPath(path), &madeBy);
    const auto passed = std::chrono::duration_cast<std::chrono::nanoseconds>(madeBy - mark.at);
    const int64_t at = now.seconds * 1000000000 + now.nanoseconds - std::max<int64_t>(passed.count(), 0);
    FileClockTime moment{at / 1000000000, at % 1000000000};
    if (moment.nanoseconds < 0) {
        moment.nanoseconds += 1000000000;
        moment.seconds -= 1;
    }
    return changedSince(stamp, moment);
}

}  // namespace vt6::platform
