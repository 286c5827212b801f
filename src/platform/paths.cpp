/*
 * Splits, joins and normalizes UTF-8 paths, with '/' as the only separator. The name, folder, stem
 * and extension getters each find the last separator or dot and cut the string there.
 * normalizePath and typedPath first build one whole path, then hand it to stepped, which drops
 * empty and "." parts and applies each "..". Only normalizePath reads the system, through
 * currentDirectory.
 */
#include "platform/paths.hpp"

#include <optional>
#include <vector>

#include <unistd.h>

namespace vt6::platform {

namespace {

// On this system a backslash is a character of a name like any other.
bool isSeparator(char c) noexcept { return c == '/'; }

size_t lastSeparator(const std::string& path) noexcept { return path.rfind('/'); }

// The position of the extension's dot in `name`; npos without one.
size_t extensionDot(const std::string& name) noexcept {
    const size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension: ".zem" has none, and "a.b.c"
    // gives the last dot.
    return dot == 0 ? std::string::npos : dot;
}

// `prefix` and the parts of path[start..] with empty and "." parts dropped
// and each ".." taking back the part before it, never below the first
// `keep` parts; "/" when nothing is left.
std::string stepped(const std::string& path, size_t start, size_t keep, std::string prefix) {
    std::vector<std::string> parts;
    // Looping while at <= size gives a trailing '/' one final empty part, which is dropped:
    // "/a/../b/" yields "", "a", "..", "b", "" and becomes "/b".
    for (size_t at = start; at <= path.size();) {
        size_t end = at;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            // With keep 2, "//srv/share/.." keeps both parts and returns "//srv/share".
            if (parts.size() > keep) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    for (const std::string& part : parts) prefix += "/" + part;
    return prefix.empty() ? "/" : prefix;
}

} // namespace

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (name.empty()) return directory;
    if (isSeparator(directory.back())) return directory + name;
    return directory + "/" + name;
}

std::string fileNamePart(const std::string& path) {
    const size_t p = lastSeparator(path);
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string parentPath(const std::string& path) {
    const size_t p = lastSeparator(path);
    if (p == std::string::npos) return ".";
    return p == 0 ? "/" : path.substr(0, p);
}

std::string fileStem(const std::string& path) {
    std::string name = fileNamePart(path);
    const size_t dot = extensionDot(name);
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string fileExtension(const std::string& path) {
    const std::string name = fileNamePart(path);
    const size_t dot = extensionDot(name);
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string fileExtensionLower(const std::string& path) {
    std::string ext = fileExtension(path);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::string normalizePath(const std::string& input) {
    std::string path = input;
    // A ':' at index 1 counts as a drive, so no current folder is joined. "C:x/../y" is stepped
    // from index 2 with prefix "C:" and gives "C:/y".
    const bool hasDrive = path.size() >= 2 && path[1] == ':';
    if (!hasDrive && (path.empty() || !isSeparator(path[0]))) {
        // When getcwd fails the path stays relative; stepped's leading "/" then roots it, so "a/b"
        // becomes "/a/b".
        if (const std::optional<std::string> cwd = currentDirectory()) path = joinPath(*cwd, path);
    }
    if (path.size() >= 2 && path[1] == ':') return stepped(path, 2, 0, path.substr(0, 2));
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]))
        return stepped(path, 2, 2, "/");  // server and share
    return stepped(path, 0, 0, "");
}

std::optional<std::string> currentDirectory() {
    // A current folder longer than this buffer makes getcwd fail, which yields nullopt.
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
    return std::string(buffer.data());
}

std::string typedPath(const std::string& folder, const std::string& text, const std::string& home) {
    if (!text.empty() && isSeparator(text[0])) return stepped(text, 0, 0, "");
    // "~kit" fails both tests and falls through to the folder below.
    if (text == "~" || text.rfind("~/", 0) == 0) return stepped(home + "/" + text.substr(1), 0, 0, "");
    return stepped(folder + "/" + text, 0, 0, "");
}

} // namespace vt6::platform
