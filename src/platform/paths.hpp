#pragma once
// Taking UTF-8 paths apart and putting them together: the one answer every
// layer gets for "the folder of x" and "the name of x". Only the slash
// separates path parts: a backslash belongs to the name it is in
// ("kit\v2.zem" is one file). No state: safe on any thread. Only
// normalizePath looks at the system (the current folder).

#include <optional>
#include <string>

namespace vt6::platform {

// directory + "/" + name, without doubling a trailing separator; either part
// empty gives the other.
std::string joinPath(const std::string& directory, const std::string& name);
// The text after the last separator (the whole path without one); empty for
// a path that ends in one.
std::string fileNamePart(const std::string& path);
// The folder the path names a file in, always usable as a path itself: the
// text before the last separator, "/" when that separator is the first
// character, "." for a bare name (the current folder, where that name is).
std::string parentPath(const std::string& path);
// The name without its extension; a leading dot does not start one.
std::string fileStem(const std::string& path);
// The name's extension with its dot, as written; empty without one.
std::string fileExtension(const std::string& path);
// fileExtension with the ASCII letters lower-cased.
std::string fileExtensionLower(const std::string& path);
// Absolute form with "." and ".." resolved and no doubled slashes: a
// drive prefix ("C:") or a server and share ("//server/share") is never
// climbed above. Letter case is kept. A relative path starts at the current
// folder, or at the root when that cannot be read.
std::string normalizePath(const std::string& path);

// The full path that `text`, typed for a file while `folder` (a full path)
// is shown, stands for. A name is a name in that folder whatever its first
// character: "~kit", "-x", " a", ".b" or "c:d" too. Text with "/" in it is a
// path from that folder, text that starts with "/" a full path, and only "~"
// alone or text that starts with "~/" is in the home folder `home` ("~kit"
// is no user's home). "." and ".." step as they do in the file system's
// paths, a doubled "/" counts once and a "/" at the end is dropped (whether
// the text names a folder is the caller's to read). Every other character,
// "\" included, is part of a name. Empty text stands for the folder itself.
std::string typedPath(const std::string& folder, const std::string& text, const std::string& home);

// The current folder, or nothing when it cannot be read into 4096 bytes.
std::optional<std::string> currentDirectory();

} // namespace vt6::platform
