#pragma once
// Whether a file is still the one the program read or wrote, decided by its
// bytes. The program keeps a digest of a file's content as it reads it at
// open and as it writes it at save (FileStamp::contentDigest). A later look
// that finds nothing moved reads nothing; one that finds anything moved
// (size, modification or change time, inode, links, mode, owner, group,
// attributes) reads the file again: the same bytes are the same file,
// whatever moved with them (a backup putting access times back, a chmod, a
// reader, a server inventing times), and other bytes are a change, whatever
// times were put back.
//
// Where a file system moves the change time by itself on every look
// (FileStamp::changeUnsteady, changeIsNow), the change time takes no part
// in "moved": there size, modification time and the rest decide whether the
// file is read, so a large file on such a mount is not read again at every
// save, and a same-size rewrite with its modification time put back is not
// seen there.
//
// A look that decides goes through a descriptor opened for it: an open
// makes a network file system (sshfs) ask its server, where a look by name
// is answered from what it cached, seconds old.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_info.hpp"

namespace vt6::platform {

// A digest of bytes fed in order: 64-bit XXH3 of each stretch of
// kDigestStretchBytes (the last one shorter), then of those digests and the
// whole length. Fast enough to follow a read or a write at memory speed,
// and a file's stretches can be digested side by side. Not for telling
// apart files that someone made to collide: it tells a change from no
// change.
inline constexpr size_t kDigestStretchBytes = size_t{8} << 20;
class ContentDigest {
public:
    ContentDigest() noexcept;
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void add(const void* bytes, size_t size) noexcept;
    uint64_t value() const noexcept;
    // The value where the stretches numbered `reread` are digested again
    // from the file open as `fd`: a file written front to back whose bytes
    // in them were written over after they were fed. Nothing where a read
    // fails or a stretch was never fed.
    std::optional<uint64_t> valueRereading(int fd, std::span<const size_t> reread) const noexcept;

private:
    void endStretch() noexcept;

    void* state_;  // XXH3 streaming state of the stretch being fed; null where it could not be made
    bool failed_ = false;
    uint64_t total_ = 0;
    size_t inStretch_ = 0;
    std::vector<uint64_t> stretches_;
};

// The digest of every byte of the file open as `fd` (ContentDigest's),
// read from its start with positioned reads, its stretches on up to
// `threads` threads (0: one per processor this process may run on);
// nothing when a read fails or no memory is left.
std::optional<uint64_t> digestOfOpenFile(int fd, unsigned threads = 0) noexcept;

// The record of the file open as `fd` (fileStampOf), its content recorded
// as `digest` where known: a save's record of the file it wrote, digested
// before it was named.
FileStamp writtenRecordOf(int fd, const std::optional<uint64_t>& digest) noexcept;

// The record of the file at `path` (links followed) with the digest of its
// bytes, all through one descriptor: for a reader that does not pass every
// byte through the program itself. Looked at before and after the read: a
// file that moved meanwhile is recorded as it was after, its content not
// known. A record that does not exist where nothing can be opened there.
FileStamp recordWithContent(const std::string& path) noexcept;

// Whether anything a look sees of the file moved from `recorded` to `now`
// (both existing): device, inode (where steady in both), size,
// modification time, change time (where it says anything, see above),
// mode, owner, group, link count, attributes (where read in both). The
// access time takes no part: every read may move it.
bool anythingMoved(const FileStamp& recorded, const FileStamp& now) noexcept;

// The file at `path` (links followed) as a look that decides sees it:
// through a descriptor opened for it where it is a regular file this
// process may read, by name otherwise.
FileStamp decidingLookAt(const std::string& path) noexcept;

// What a look that decides found at a path, against a record.
struct ContentCheck {
    // The file there now, looked at through a descriptor opened for it
    // (by name where it cannot be opened: not a regular file, no right to
    // read it). Carries the content digest where nothing moved (the
    // record's) or where the file was read.
    FileStamp now;
    // The file `recorded` records (no file, where it records none), with
    // the same bytes: nothing moved, or what moved left the bytes as they
    // were. A record without a digest is held to everything a look sees
    // but the link count (sameUnchanged).
    bool unchanged = false;
    // The file was read to tell.
    bool read = false;
};
ContentCheck checkAgainst(const FileStamp& recorded, const std::string& path, bool followLinks = true) noexcept;

// Test seam: called with the path each time checkAgainst reads a file
// (nullptr: nothing), for counting reads and for a change made during one.
void setContentReadForTesting(void (*hook)(const std::string& path)) noexcept;

// Test seam: called each time digestOfOpenFile starts a pass over a file
// (nullptr: nothing), for counting the whole reads an open or a save takes
// beside the one its copy or its writing makes.
void setDigestPassForTesting(void (*hook)()) noexcept;

}  // namespace vt6::platform
