/*
 * Gives callers the two entry points of the write side: resolveReplaceTarget rejects an invalid
 * path before following its links, and writeWholeFile takes one UnnamedFile through create, write,
 * sync and naming, in that order, running each step only while the status so far is ok and
 * returning the first failure.
 */
#include "platform/write_file.hpp"

#include <cerrno>

#include "platform/unnamed_file.hpp"
#include "platform/write_calls.hpp"

namespace vt6::platform {

WriteStatus resolveReplaceTarget(const std::string& path, std::string& resolved) {
    if (!detail::isValidPath(path))
        return detail::failure(WriteStep::Target, EINVAL, "cannot use '" + path + "': invalid path");
    detail::Target target;
    WriteStatus status = detail::resolveTarget(path, target);
    // On failure `resolved` keeps whatever the caller had in it.
    if (status.ok()) resolved = target.path;
    return status;
}

WriteStatus writeWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    UnnamedFile file;
    WriteStatus status = file.createFor(path, hiddenFallbackNameFor(path));
    if (status.ok()) status = file.writeAll(bytes);
    if (status.ok()) status = file.sync();
    if (status.ok()) status = file.nameAtTarget();
    return status;
}

} // namespace vt6::platform
