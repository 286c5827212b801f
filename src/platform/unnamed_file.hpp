#pragma once
// Files this program makes for itself are unnamed (O_TMPFILE) where the
// folder's file system allows: no other process can see, open, replace or
// remove one, and the kernel frees it when its last descriptor closes,
// however the process ends (a kill, a crash, a power loss). A run leaves
// nothing behind, so nothing of an earlier run is ever looked for. Code that
// needs a path opens "/proc/self/fd/N", the same file, while the object
// holding it lives.
//
// A file that is to become a user's file (a save) is made in its target's
// folder and named only at the very end: a target that does not exist gets
// it by one link of its descriptor, so no second name ever exists; an
// existing target is replaced by a link to a private hidden name beside it
// and at once a rename onto the target, so only a kill between those two
// calls leaves a second name. The folder is synced after. A failed rename is
// a failed save: nothing is ever copied over the target.
//
// Where the file system refuses unnamed files (FAT, exFAT, many network and
// FUSE mounts; told by the open's error, folder by folder) or
// /proc/self/fd is missing, the file is a named temporary instead: made new
// (never opening what is there), removed by its object on every way out but
// its naming, and at a termination signal (own_names.hpp). A hard kill can
// leave it; no later run touches it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file_access.hpp"
#include "platform/write_status.hpp"

namespace vt6::platform {

class UnnamedFile {
public:
    UnnamedFile() noexcept = default;
    // Closes the file; a named temporary is removed first, while its name
    // still holds this file.
    ~UnnamedFile();
    UnnamedFile(UnnamedFile&& other) noexcept;
    UnnamedFile& operator=(UnnamedFile&& other) noexcept;
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // Makes a new, empty file in `folder`, open for reading and writing,
    // close-on-exec, with `mode` less the umask. Where unnamed files are
    // refused, it is named `fallbackName` (no folder) there, or that name
    // with ".<8 letters or digits>" after it when the name is taken. The new,
    // empty file is asked once whether its file system waits for a range to
    // reach storage (settleWritten), by the wait a fault seam's SyncRange
    // counts as its first.
    WriteStatus create(const std::string& folder, const std::string& fallbackName, unsigned mode = 0600);

    // Makes the file that is to take `target`'s place (see nameAtTarget): a
    // symbolic link at the target is followed, and the file it names is the
    // one replaced, from its own folder; anything there that is not a
    // regular file (pipe, device, folder, socket) is refused (step Target)
    // without being opened. The fallback name goes in that folder.
    WriteStatus createFor(const std::string& target, const std::string& fallbackName);

    // Makes a new file in the folder of `sibling`, for the same target as it
    // (a later version of the same file: a rewrite of it goes there).
    WriteStatus createBeside(const UnnamedFile& sibling, const std::string& fallbackName);

    bool isOpen() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    // A path that opens this very file while the object lives:
    // "/proc/self/fd/N", or the named temporary's path where /proc is missing.
    const std::string& path() const noexcept { return path_; }
    // The folder the file was made in.
    const std::string& folder() const noexcept { return folder_; }
    // The name the file has as a named temporary, or would have had.
    const std::string& fallbackName() const noexcept { return fallbackName_; }
    // Where nameAtTarget puts it (links followed); empty after create.
    const std::string& target() const noexcept { return target_; }
    // True once nameAtTarget has put it at its target.
    bool isNamed() const noexcept { return named_; }

    // Writes all of `bytes` at the end of what was written so far,
    // continuing after partial writes and interrupts.
    WriteStatus writeAll(std::span<const uint8_t> bytes);
    // Writes all of `bytes` at `offset`, leaving the append position alone.
    WriteStatus writeAllAt(uint64_t offset, std::span<const uint8_t> bytes);
    // Asks the system to start writing [offset, offset + size) to storage
    // without waiting for it; a later sync then has less to wait for.
    void startWriteback(uint64_t offset, uint64_t size) noexcept;
    // Waits until [offset, offset + size) is on storage (step Sync on
    // failure), so a write of gigabytes never holds more than a little of it
    // unwritten. A write error of the range is reported here, whatever its
    // errno: a later sync of this descriptor need not see it again. Whether
    // the file system has such a wait was asked once, when the file was made
    // and still empty; where it has none, nothing is waited for and the bytes
    // stay for the last sync.
    WriteStatus settleWritten(uint64_t offset, uint64_t size);
    // Lets the system drop [offset, offset + size), settled already, from its
    // cache: for a file too large to stay there, whose next reader reads it
    // from storage anyway. Advice only; nothing where the bytes were not
    // waited for.
    void letGoOfWritten(uint64_t offset, uint64_t size) noexcept;
    // Lets the system drop [offset, offset + size) of the file at the target
    // of createFor, which this one is to replace, from its cache: once
    // replaced it is read by nobody, and the memory its pages free is what
    // this file's own pages take next, without waiting for memory the system
    // has not used for a while. Only where nobody else reads it, asked at
    // the first call and kept: a file with another name, or open elsewhere
    // (a plug-in streaming from it, this process too), keeps its cache for
    // its readers. Opens the target read-only, changes nothing in it;
    // nothing once this file is named, or where no file was there.
    void letGoOfReplaced(uint64_t offset, uint64_t size) noexcept;
    // Flushes the file's data and size to storage.
    WriteStatus sync();

    // Puts the file at the target of createFor: an existing regular file
    // there passes its user attributes to it first (while it can still be
    // written), then its owner and group where the process may give them,
    // then its permission bits, set-uid and set-gid only with the owner and
    // group they belong to (createFor already gave it the permission bits
    // the target had then; a new target keeps what the umask left of 0666),
    // then its access list (file_attributes.hpp). An owner or group it
    // could not give keeps its access through a named entry of the list,
    // and is returned in ownerChange; what the system refuses is left out
    // and listed in the returned notKept, and the file is named all the
    // same, never giving anybody more than the replaced file did. The file
    // is synced when anything changed since its last sync; then it is
    // named as described above (step Replace on failure, the target as it
    // was; step Taken when a named temporary's name no longer holds this
    // file, which then stays where it is) and the folder is synced (step
    // SyncFolder on failure: the target is replaced all the same). Another
    // user's file in a folder where only its owner may replace it
    // (ownerOnlyReplaces) is refused (step OwnerOnly) when it first looks,
    // and so is a rename the system refuses for that reason; one refused
    // because the system marks the target immutable or append-only is step
    // Marked, and so is such a target at the first look, before anything is
    // copied to the new file. The file stays open.
    WriteStatus nameAtTarget();

    // From now on nameAtTarget replaces an existing target that this user
    // may not write (the system's answer for this process and the target,
    // asked at its last look before the rename) only when it is the very
    // file `agreed` records, unchanged since (sameUnchanged);
    // else it refuses (step NotAgreed) before touching anything. Saves of a
    // user's files ask the user first and pass the answer here; the
    // program's own files are not guarded.
    void replaceUnwritableOnlyIf(std::optional<FileStamp> agreed);
    // From now on nameAtTarget replaces only the file `expected` records
    // with the bytes it records, as checkAgainst judges it
    // (file_content.hpp: where a look through a descriptor opened for it
    // finds anything moved, the file is read and its digest decides; a
    // record without a digest is held to sameUnchanged), and
    // where it records no file names the target only while nothing is
    // there: it looks when it starts and again just before the rename, the
    // attributes' copying and the sync between the two, and refuses (step
    // Changed) at any difference, whatever the target's permissions,
    // leaving whatever is there as it is. Saves of a user's files pass the
    // file the user last saw or agreed about; the program's own files are
    // not guarded.
    void replaceOnlyWhileStill(const FileStamp& expected);

    // Closes the file now, as the destructor does.
    void discard() noexcept;

    // The last failure a call on this object returned (ok when none has):
    // for a caller that hears of a failure only through a layer that keeps
    // no errno, such as the file writer.
    const WriteStatus& lastFailure() const noexcept { return lastFailure_; }

private:
    void adopt(int fd, std::string folder, std::string fallbackName, std::string namedPath);
    WriteStatus setBits(unsigned bits);
    // Every failure this file returns is made here, and kept for lastFailure().
    WriteStatus failure(WriteStep step, int err, std::string message, std::string reason = {});

    int fd_ = -1;
    std::string path_;
    std::string folder_;
    std::string fallbackName_;
    std::string namedPath_;  // the named temporary's path; empty when unnamed
    std::string target_;
    std::string what_;  // the file as messages name it
    bool targetExisted_ = false;  // when made
    unsigned mode_ = 0;       // asked for when made
    unsigned bits_ = 0;       // set since, when bitsSet_
    bool bitsSet_ = false;
    bool dirty_ = false;
    bool named_ = false;
    bool rangedWait_ = false;  // the file system waits for a range (asked when made)
    bool guardUnwritable_ = false;
    std::optional<FileStamp> agreed_;
    std::optional<FileStamp> expected_;
    // Whether the file at the target has readers besides this save, asked
    // before its first page is let go of; the file asked about.
    enum class ReplacedReaders : uint8_t { unknown, none, some };
    ReplacedReaders replacedReaders_ = ReplacedReaders::unknown;
    uint64_t replacedDev_ = 0;
    uint64_t replacedIno_ = 0;
    WriteStatus lastFailure_;
};

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string temporaryDirectory();

// A name for a named temporary: `prefix`, 16 random letters or digits,
// `suffix`.
std::string randomFallbackName(const std::string& prefix, const std::string& suffix);

// A hidden name beside the file a replacement of `target` replaces:
// "." + its name + "." + 8 letters or digits + ".tmp" (no folder).
std::string hiddenFallbackNameFor(const std::string& target);

// Test seam, for the whole process and every thread: from now on an unnamed
// file is refused as on a file system without them, so every file takes the
// named fallback. Set before the files it is meant for are made.
void setUnnamedFilesRefusedForTesting(bool refused) noexcept;

// Test seam: called by nameAtTarget before it looks at the target, with the
// file's path() (nullptr: nothing).
void setBeforeNamingForTesting(void (*hook)(const std::string& path)) noexcept;

// Test seam: called by nameAtTarget just before its last look at the
// target, after the attributes were copied and the file synced, with the
// target's path (nullptr: nothing).
void setBeforeLastLookForTesting(void (*hook)(const std::string& target)) noexcept;

// Whether `target` (links followed already) is another user's file in a
// restricted-deletion (sticky) folder that is not this user's either: there
// only the file's owner, the folder's owner or an administrator may replace
// it, however writable the file and the folder are. False where nothing is
// there.
bool ownerOnlyReplaces(const std::string& target);

// Whether the system marks the file at `target` (links followed already)
// so that nobody may replace or change it until the mark is removed:
// immutable or append-only. No rename can replace it; a save says so
// before asking anything. False where its flags cannot be read.
bool markedUnchangeable(const std::string& target);

// Test seam, for every thread: reads the flags of the file at `path` as
// FS_IOC_GETFLAGS does (0, or -1 with errno set; null: the system's).
using FileFlagsCall = int (*)(const char* path, int* flags);
void setFileFlagsCallForTesting(FileFlagsCall call) noexcept;

// Test seam: called by letGoOfReplaced while it holds the lease by which it
// asks whether anybody else reads the replaced file, with that descriptor
// (nullptr: nothing). An open of the file there breaks the lease.
void setWhileLeasedForTesting(void (*hook)(int fd)) noexcept;

// Test seam, for every thread: called with the descriptor and the range
// each time letGoOfWritten or letGoOfReplaced asks the system to drop pages
// of a file from its cache, just before it asks (nullptr: nothing). What the
// cache holds afterwards is also the other processes' doing; what the save
// asked of it is its own.
void setLettingGoForTesting(void (*hook)(int fd, uint64_t offset, uint64_t size)) noexcept;

} // namespace vt6::platform
