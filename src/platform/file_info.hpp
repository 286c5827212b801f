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
// (device and inode), its size, when its content (modification time) and
// its content or attributes (change time) last changed, and what else the
// system keeps of it that moves the change time when changed (mode, owner,
// group, link count, user attributes and access list, access time). A
// record that does not exist stands for a path that named nothing; the
// default record is one.
//
// Some file systems move a field by themselves: a FUSE or network server
// that reports the change time as "now", or a new inode number, on every
// look. A record is made from looks one after the other, each asked of the
// file system itself (not a cache of it): where two looks differ a third
// is taken, and a field that differed between the last two is marked
// unsteady and says nothing about a change (one change by another program
// between the first two is seen by the third, and blinds nothing). A change
// time that reads as the time of the look at its own resolution, at every
// look of a record, is marked as "now": between two such records it says
// nothing either (a server that reports "now" in whole seconds or
// milliseconds gives two quick looks the same time, and later looks
// another).
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changedSeconds = 0;  // change time (ctime)
    int64_t changedNanoseconds = 0;
    uint64_t size = 0;
    uint64_t modifiedNs = 0;  // modification time in nanoseconds
    uint64_t accessedNs = 0;  // access time in nanoseconds
    uint32_t mode = 0;        // type and permission bits
    uint32_t owner = 0;
    uint32_t group = 0;
    uint64_t links = 0;
    // A digest of the names and values of every attribute a look may read
    // (user attributes, the access list); 0 where none could be read.
    uint64_t attributesDigest = 0;
    bool exists = false;
    bool attributesRead = false;  // attributesDigest was read
    bool inodeUnsteady = false;   // the inode number moved between the last two looks
    bool changeUnsteady = false;  // the change time moved between the last two looks
    bool changeIsNow = false;     // the change time read as "now" at the record's looks
    // A digest of the file's bytes as the program last read or wrote them
    // (file_content.hpp), where it did: what decides whether the file
    // changed once a look finds anything moved.
    uint64_t contentDigest = 0;
    bool contentKnown = false;

    // Records of the same look: the content digest, which no look sees,
    // takes no part.
    bool operator==(const FileStamp& other) const noexcept;
};

// Test-only: called between the first and second look of every record
// (nullptr: nothing), as another program's change may fall there.
void setBetweenLooksForTesting(void (*hook)()) noexcept;
// Test-only: called each time a settled record (settledStampOf) is about
// to list its folder for a hidden name of the file, after a look that
// counted one name more (nullptr: nothing), as a server's drop of that name
// may fall there.
void setBeforeHiddenNamesListedForTesting(void (*hook)()) noexcept;

// The record of the file at `path` now; one that does not exist when the
// path names nothing (or is not valid UTF-8, holds a NUL byte or is longer
// than 2^31 - 1 bytes). `followLinks` false: a link itself.
FileStamp queryFileStamp(const std::string& path, bool followLinks = true) noexcept;
// The record of the file open as `fd`; one that does not exist when it
// cannot be looked at.
FileStamp fileStampOf(int fd) noexcept;
// The record of what `st` describes: one look, every field taken as steady,
// its attributes not read.
FileStamp fileStampOf(const struct stat& st) noexcept;

// Whether `now` is the file `recorded` records, unchanged: changeSince says
// none, or only its link count moved (a name of it added or removed
// elsewhere: nothing a replacement of this name takes over or discards).
bool sameUnchanged(const FileStamp& recorded, const FileStamp& now) noexcept;

// Whether `a` and `b` are looks at one file with the same content, judged
// by what needs no inode numbering or change time: the same device, the
// inode where steady in both and not `inodesMayDiffer`, size and
// modification time. A path-based FUSE server without its own inode
// numbers, or sshfs, gives each name of one file a number of its own, and
// a change time read in another millisecond may differ.
bool sameContentFile(const FileStamp& a, const FileStamp& b, bool inodesMayDiffer = false) noexcept;

// What became of the file `recorded` records, as a replacement of `now`
// would meet it: nothing; only what the replacement takes over from the
// file as it is (its mode, owner, group, links, attributes, access time:
// one of them moved with the change time); the change time alone moved,
// which nothing the system keeps of the file explains (its content may
// have been rewritten with its old modification time put back); its
// content (size or modification time); another file in its place; no file
// any more; or a file where there was none.
enum class FileChange { none, attributesOnly, unexplained, content, replaced, gone, appeared };
FileChange changeSince(const FileStamp& recorded, const FileStamp& now) noexcept;

// The record of the file a save just named at `path` (links followed), for
// the next save to expect: what a look at that name sees, which is what a
// later look at the untouched name sees on every file system. `named` is
// the record taken through the file's descriptor when it was named: the
// name's record is taken where it is that file's content (sameContentFile,
// the inode number aside: a server may number each name apart), else
// `named` is kept, so that another program's change since reads as one. A
// name of the file that a FUSE server hid (".fuse_hidden...": libfuse's
// name for a name unlinked while open, kept in its folder until the last
// close reaches the server, after close() has returned; ".nfs..." is the
// NFS client's) is waited for a moment, so that the record usually counts
// the file's own names only; where another program holds the file open the
// name stays as long as it does, and the record counts it: its later drop
// moves the link count, which costs the next save one read of the file
// (file_content.hpp), never a question. The file's other names are its
// own: nothing waits for them, and the record counts them. The record
// keeps `named`'s content digest.
FileStamp settledStampOf(const std::string& path, const FileStamp& named) noexcept;

// Whether `path` itself (a link not followed) names the file open as `fd`,
// judged by sameContentFile: what the descriptor gives and nothing that
// moves by itself.
bool namesOpenFile(const std::string& path, int fd) noexcept;

// Whether both paths name one existing file (same device and inode, links
// followed); false when either names nothing.
bool isSameFile(const std::string& a, const std::string& b) noexcept;

} // namespace vt6::platform
