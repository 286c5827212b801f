#pragma once
// The two parts of a path, split at its last '/'.

#include <string>

namespace vt6::platform {

// The folder a path names a file in: "." for a bare name, "/" at the root.
inline std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name after the last '/', the whole path when there is none.
inline std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace vt6::platform
