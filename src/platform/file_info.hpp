#pragma once
// File status by UTF-8 path and the process's current folder.

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace vt6::platform {

// The all-zero record stands for a path that names nothing. Two records
// describe the same unchanged file when both exist and size and
// lastWriteTime are equal; modifiedTime takes no part in that test.
struct FileInfo {
    bool exists = false;
    bool isDirectory = false;
    uint64_t size = 0;
    int64_t modifiedTime = 0;    // seconds since 1970-01-01 UTC
    uint64_t lastWriteTime = 0;  // modification time in nanoseconds; 0 only when unreadable

    bool operator==(const FileInfo&) const = default;
};

// Status of the file or folder at `path` (links followed). A path that is
// not valid UTF-8, holds a NUL byte, is longer than 2^31 - 1 bytes or names
// nothing gives the all-zero record.
FileInfo queryFileInfo(const std::string& path) noexcept;

// A file as it was when looked at (links followed): which file it is
// (device and inode), its size, and when its content (modification time)
// and its content or attributes (change time) last changed. A file
// replaced, rewritten, grown, truncated, re-timed or given other permissions
// or another owner since compares unequal: every such change moves the
// change time. A record that does not exist stands for a path that named
// nothing; the default record is one.
//
// Some file systems move a field by themselves: a FUSE or network server
// that reports the change time as "now", or a new inode number, on every
// look. A record is made from two looks one after the other, each asked of
// the file system itself (not a cache of it); a field that differed between
// them is marked unsteady and says nothing about a change.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changedSeconds = 0;  // change time (ctime)
    int64_t changedNanoseconds = 0;
    uint64_t size = 0;
    uint64_t modifiedNs = 0;  // modification time in nanoseconds
    bool exists = false;
    bool inodeUnsteady = false;    // the inode number moved between two looks
    bool changeUnsteady = false;   // the change time moved between two looks

    bool operator==(const FileStamp&) const = default;
};

// The record of the file at `path` now; one that does not exist when the
// path names nothing (or is not valid UTF-8, holds a NUL byte or is longer
// than 2^31 - 1 bytes). `followLinks` false: a link itself.
FileStamp queryFileStamp(const std::string& path, bool followLinks = true) noexcept;
// The record of the file open as `fd`; one that does not exist when it
// cannot be looked at.
FileStamp fileStampOf(int fd) noexcept;
// The record of what `st` describes: one look, every field taken as steady.
FileStamp fileStampOf(const struct stat& st) noexcept;

// Whether `now` is the file `recorded` records, unchanged: both name
// nothing, or both the same file (device, and inode where steady in both)
// with the same size, modification time and (where steady in both) change
// time. Fields either record found unsteady take no part.
bool sameUnchanged(const FileStamp& recorded, const FileStamp& now) noexcept;

// What became of the file `recorded` records, as a replacement of `now`
// would meet it: nothing; only what the replacement takes over from the
// file as it is (its attributes, links, times of access: the change time
// alone moved); its content (size or modification time); another file in
// its place; no file any more; or a file where there was none.
enum class FileChange { none, attributesOnly, content, replaced, gone, appeared };
FileChange changeSince(const FileStamp& recorded, const FileStamp& now) noexcept;

// The record of the file a save just named at `path` (links followed), for
// the next save to expect, once the file system is done with the names the
// file had on the way: a FUSE server without hard_remove (most of them) or
// an NFS client keeps a name unlinked while the file was open hidden until
// the file's last close, and removes it a moment after, which moves the
// file's change time. Called after the save's descriptors are closed; looks
// until the file has one name (at most about a second). `named` is the
// record taken through the file's descriptor when it was named: kept where
// the content there is no longer that file's.
FileStamp settledStampOf(const std::string& path, const FileStamp& named) noexcept;

// Whether `path` itself (a link not followed) names the file open as `fd`:
// the same file by sameUnchanged, so that where the file system gives a new
// inode number on every look, its size and times still tell.
bool namesOpenFile(const std::string& path, int fd) noexcept;

// Whether both paths name one existing file (same device and inode, links
// followed); false when either names nothing.
bool isSameFile(const std::string& a, const std::string& b) noexcept;

// The current folder, or nothing when it cannot be read into 4096 bytes.
std::optional<std::string> currentDirectory();

} // namespace vt6::platform
