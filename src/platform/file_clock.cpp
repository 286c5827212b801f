#include "platform/file_clock.hpp"

#include <time.h>

namespace vt6::platform {

FileClockTime fileClockNow() noexcept {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) ::clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec)};
}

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

}  // namespace vt6::platform
