#pragma once
// The program's own leftovers: files a killed instance never removed (its
// working copies and undo copies in the temporary folder, a save's
// temporaries beside its target). Each such file carries its owner's id in
// its name; a running instance holds an exclusive lock on its own lock file
// in the temporary folder, "zem-rivir-<owner>.lock", and writes there every
// folder it saves into and every file of its own it makes. A file counts as a leftover only when all of these
// hold: its name is one of ours, it belongs to this user, its owner's lock
// file exists and nobody holds it, no process with that id is alive, the
// lock file records that its owner created that very file (its file system,
// inode, and birth time or file handle, noted as the file was made) and
// still counts it as its own, and no window of any instance has it open or
// has ever opened it. A file of a living instance, a file that merely has
// such a name, one that cannot be told apart from a later file on the same
// inode, or anything else, is never removed.
//
// A window that opens a file of such a name marks the file itself: its
// change time moves while its modification time stays, which no writing
// does (see OpenFileMark). It also notes the file in its owner's
// "zem-rivir-<owner>.kept" in its own temporary folder, when the owner's
// lock is there, before it lets go of it. Whatever the owner does later
// (ends, is killed, or is settled by a start that is itself killed
// half-way), no sweep removes a marked file or one noted there, whoever
// wrote the note. A settling removes the owner's lock file before its kept
// list, so a kill at any moment leaves at worst leftovers that a later start
// removes; a start also removes kept lists whose owner has no lock file.
//
// Names (owner = 8 lower-case hex digits of the owner's process id):
//   temporary folder: "zem-rivir-<owner>-..." and the lock "zem-rivir-<owner>.lock";
//   beside a target:  "<stem>_temp<owner><8 hex>.zem", with an optional
//                     ".physical" after it, and either of those hidden as
//                     ".<name>.<8 letters or digits>.tmp".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vt6::platform {

// This instance's owner id (its process id) as 8 lower-case hex digits.
std::string ownerTag();

// Takes this instance's lock (idempotent; thread-safe). Never waits: false
// when the lock file cannot be made or somebody else holds it, and then for
// the rest of the process. The instance still works; its leftovers are
// removed by a later start only when its lock file remains.
bool holdInstanceLock();

// Removes this instance's lock file at a normal end; it is not taken again.
void releaseInstanceLock() noexcept;

// 16 hex digits for a save temporary's name: the owner tag and 8 random ones.
std::string ownedHexTag();

// A new name in the temporary folder: "zem-rivir-<owner>-<16 random hex><suffix>".
std::string newOwnedTemporaryPath(const std::string& suffix);

// Notes in this instance's lock file that it writes temporaries into the
// folder of `target` (links resolved), so that a later start finds them
// after a kill, and a termination signal finds them too.
void noteSaveFolder(const std::string& target);

// Notes that this instance has just created `fd`, at `path`: when the name
// is one of this instance's own, its identity goes into the lock file, so
// that a later start may remove the file after a kill. Called while the
// creation is still under its CreationScope, so that the cleanup at a
// termination signal sees every file of ours that exists.
void noteCreatedFile(int fd, const std::string& path) noexcept;

// Called just before `from` is renamed over `to` to become a user's file:
// when the name of `to` is one of ours and `from` is not one of its own
// working files (its ".physical" or the writer's hidden temporary), the file
// is noted as kept for that name's owner, so that no later start takes the
// saved file for a leftover because of its name. When `from` is one of this
// instance's own files and `to` is not one of its names, its lock file notes
// the hand-over: a later start then takes it for a leftover only while it
// still has its old name (the rename never happened).
void keepWhatReplaces(const std::string& from, const std::string& to) noexcept;

// Called by this instance right after it renamed a file onto `path`, or set
// the permission bits of its file at `path`. A file it made, under one of its
// own names: the change moved the file's change time as a window's mark does,
// so its times are made to agree again, unless a window holds the file
// meanwhile. A file it made, renamed onto a user's name: the user's from now
// on, also for this instance's own cleanup.
void unmarkOwnChange(const std::string& path) noexcept;

// Whether `name` (no folder) is one of the save temporaries above; its
// owner id when it is.
std::optional<uint32_t> siblingOwner(const std::string& name);
// The same for names in the temporary folder (the lock file included).
std::optional<uint32_t> temporaryOwner(const std::string& name);

// For every gone owner with a save temporary's name in the folder of
// `target`: removes all its leftovers, never `target` itself, then its lock
// file and its kept list. Returns how many files were removed (the kept
// lists not counted).
size_t sweepLeftoversBeside(const std::string& target);

// At start: for every gone owner's lock file in the temporary folder, removes
// its leftovers in the folders it noted and in the temporary folder, then the
// lock file itself and its kept list. Returns how many files were removed
// (the kept lists not counted).
size_t sweepLeftoversAtStart();

// Marks a file as open in a window while the mark lives: no sweep of any
// instance removes it. The mark is a shared lock on the file, read-only; a
// file replaced by a save is a new file and needs a new mark. A marked file
// whose name is one of ours gets its change time moved (a change of owner
// to the same owner, which any reader may do) and is noted in its owner's
// kept list while the lock is held, so it stays also after the mark has
// gone, whatever its owner, its owner's temporary folder or user. When that owner is gone it is settled (its leftovers and its
// lock removed) on the deferred closer's worker, never on the caller's
// thread: a working copy left behind can be gigabytes. Not held when the
// file cannot be opened or was removed meanwhile.
class OpenFileMark {
public:
    OpenFileMark() noexcept = default;
    explicit OpenFileMark(const std::string& path);
    ~OpenFileMark();
    OpenFileMark(OpenFileMark&& other) noexcept;
    OpenFileMark& operator=(OpenFileMark&& other) noexcept;
    OpenFileMark(const OpenFileMark&) = delete;
    OpenFileMark& operator=(const OpenFileMark&) = delete;

    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Test seam: called inside a settling of a gone owner just before its lock
// file is removed (nullptr: nothing).
void setBeforeLockRemovalForTesting(void (*hook)(uint32_t owner)) noexcept;

// Test seam: what the system tells of a file's identity from now on, as a
// file system without birth times or file handles, or a remount that gives
// the file system another device number, would tell it.
struct IdentityForTesting {
    bool birthTimes = true;
    bool handles = true;
    uint64_t deviceShift = 0;  // added to every device number
};
void setIdentityForTesting(const IdentityForTesting& how) noexcept;

// From now on SIGTERM, SIGHUP and SIGINT (each unless ignored when the
// process started or when this is called; one ignored at the start is set
// back to ignored, whatever handler was put there since) end the process
// after removing this instance's own files: its working and undo copies,
// its save temporaries (those of a save under way too: its target is then
// either as it was or the whole new file), its lock file and its kept list.
// Nothing else is removed: neither a file it did not make itself nor one a
// window has open or noted as kept.
// Idempotent; a forked child calls it again for itself.
void cleanUpOnTerminationSignals();

} // namespace vt6::platform
