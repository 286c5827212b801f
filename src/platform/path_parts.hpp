#pragma once
// The two parts of a path, split at its last '/', and the path that text
// typed for a file names.

#include <string>
#include <vector>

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

// The full path that `text`, typed for a file while `folder` (a full path)
// is shown, stands for. A name is a name in that folder whatever its first
// character: "~kit", "-x", " a", ".b" or "c:d" too. Text with "/" in it is a
// path from that folder, text that starts with "/" a full path, and only "~"
// alone or text that starts with "~/" is in the home folder `home` ("~kit"
// is no user's home). "." and ".." step as they do in the file system's
// paths, a doubled "/" counts once and a "/" at the end is dropped (whether
// the text names a folder is the caller's to read). Every other character,
// "\" included, is part of a name. Empty text stands for the folder itself.
inline std::string typedPath(const std::string& folder, const std::string& text, const std::string& home) {
    std::string whole;
    if (!text.empty() && text[0] == '/')
        whole = text;
    else if (text == "~" || text.rfind("~/", 0) == 0)
        whole = home + "/" + text.substr(1);
    else
        whole = folder + "/" + text;
    std::vector<std::string> parts;
    for (size_t at = 0; at <= whole.size();) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string path;
    for (const auto& part : parts) path += "/" + part;
    return path.empty() ? "/" : path;
}

} // namespace vt6::platform
