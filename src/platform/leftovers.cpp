#include "platform/leftovers.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/creation_gate.hpp"
#include "platform/deferred_close.hpp"
#include "platform/path_parts.hpp"
#include "platform/unique_temp_file.hpp"

namespace vt6::platform {

namespace {

constexpr const char* kTemporaryPrefix = "zem-rivir-";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kKeptSuffix = ".kept";
constexpr size_t kTagDigits = 8;
// A lock file is a list of folders and of created files, a kept list one of
// files; more than this is not one of ours.
constexpr off_t kMaxLockFileBytes = off_t{4} << 20;

// Which file a name holds, as exactly as the system tells. The device number
// alone does not last: a drive or image mounted again gets another, so the
// file system is also known by its own id (what statfs tells, which for most
// file systems comes from the volume and survives a remount). The birth time
// and the file handle (which holds the inode's generation) tell a new file
// apart from an earlier one whose inode number it reuses; 0 where the
// system tells nothing.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    uint64_t fileSystem = 0;
    uint64_t handle = 0;
    bool hasBirth() const { return bornSeconds != 0 || bornNanoseconds != 0; }
    bool operator==(const FileId&) const = default;
};

// Whether the file `now` is provably the one `recorded`: the same inode, and
// something beyond its number (the birth time, the handle) that tells a later
// file reusing it apart; on the same file system, known by its id, by its
// device when it has none, or by both birth time and handle agreeing. What
// cannot be told is not the same.
bool sameFile(const FileId& recorded, const FileId& now) {
    if (recorded.inode != now.inode) return false;
    const bool births = recorded.hasBirth() && now.hasBirth();
    const bool handles = recorded.handle != 0 && now.handle != 0;
    if (births && (recorded.bornSeconds != now.bornSeconds || recorded.bornNanoseconds != now.bornNanoseconds))
        return false;
    if (handles && recorded.handle != now.handle) return false;
    if (!births && !handles) return false;
    if (births && handles) return true;
    if (recorded.fileSystem != 0 && now.fileSystem != 0) return recorded.fileSystem == now.fileSystem;
    return recorded.device == now.device;
}

// Whether a window's note of `noted` may be about the file `now`: nothing
// they both tell differs. A note only protects, so in doubt it does.
bool mayBeSameFile(const FileId& noted, const FileId& now) {
    if (noted.inode != now.inode) return false;
    if (noted.hasBirth() && now.hasBirth() &&
        (noted.bornSeconds != now.bornSeconds || noted.bornNanoseconds != now.bornNanoseconds))
        return false;
    return noted.handle == 0 || now.handle == 0 || noted.handle == now.handle;
}

// Test seams: what the system tells, as an older file system or a remount
// would tell it.
std::atomic<bool> gNoBirthTimes{false};
std::atomic<bool> gNoHandles{false};
std::atomic<uint64_t> gDeviceShift{0};

uint64_t fnv1a(const unsigned char* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

uint64_t handleOf(int fd) {
    if (gNoHandles.load()) return 0;
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* head = reinterpret_cast<file_handle*>(storage);
    head->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(fd, "", head, &mountId, AT_EMPTY_PATH) != 0 || head->handle_bytes > MAX_HANDLE_SZ)
        return 0;
    const int type = head->handle_type;
    uint64_t hash = fnv1a(reinterpret_cast<const unsigned char*>(&type), sizeof type);
    hash = fnv1a(storage + sizeof(file_handle), head->handle_bytes, hash);
    return hash == 0 ? 1 : hash;
}

uint64_t fileSystemOf(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return 0;
    uint64_t id = 0;
    static_assert(sizeof fs.f_fsid == sizeof id);
    std::memcpy(&id, &fs.f_fsid, sizeof id);
    return id;
}

// A file whose change time differs from its modification time had its
// metadata changed after its last write: by a window's mark (see
// OpenFileMark), or by anything else that was not the writing. Either way
// it is not provably a leftover as its owner left it.
struct Observed {
    FileId id;
    bool marked = true;
};

std::optional<Observed> observe(int fd) {
    Observed out;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME | STATX_CTIME | STATX_MTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_INO) != 0) {
        out.id = FileId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, 0, 0, 0, 0};
        if ((sx.stx_mask & STATX_BTIME) != 0 && !gNoBirthTimes.load()) {
            out.id.bornSeconds = sx.stx_btime.tv_sec;
            out.id.bornNanoseconds = sx.stx_btime.tv_nsec;
        }
        if ((sx.stx_mask & (STATX_CTIME | STATX_MTIME)) == (STATX_CTIME | STATX_MTIME))
            out.marked = sx.stx_ctime.tv_sec != sx.stx_mtime.tv_sec || sx.stx_ctime.tv_nsec != sx.stx_mtime.tv_nsec;
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::nullopt;
        out.id = FileId{st.st_dev, st.st_ino, 0, 0, 0, 0};
        out.marked = st.st_ctim.tv_sec != st.st_mtim.tv_sec || st.st_ctim.tv_nsec != st.st_mtim.tv_nsec;
    }
    out.id.device += gDeviceShift.load();
    out.id.fileSystem = fileSystemOf(fd);
    out.id.handle = handleOf(fd);
    return out;
}

std::optional<FileId> identityOf(int fd) {
    const std::optional<Observed> seen = observe(fd);
    if (!seen) return std::nullopt;
    return seen->id;
}

// One line of a lock file or kept list: "+" (made) or "-" (handed over: about
// to be renamed onto a user's name) and "<device> <inode> <born s> <born ns>
// <file system> <handle> <check>", hex; the check (of all before it) tells a
// line cut short. A handed-over file's line ends in " <its name>": the name
// it had before the rename, the only one under which it is still a leftover.
// A line of four fields is an earlier instance's "+<device> <inode> <born s>
// <born ns>".
// The longest record line, newlines included, with room to spare.
constexpr off_t kMaxRecordLine = 128;

uint32_t lineCheck(const std::string& text) {
    const uint64_t hash = fnv1a(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

std::string recordLine(const FileId& id, char kind = '+') {
    char line[kMaxRecordLine];
    std::snprintf(line, sizeof line, "%c%llx %llx %llx %x %llx %llx", kind,
                  static_cast<unsigned long long>(id.device), static_cast<unsigned long long>(id.inode),
                  static_cast<unsigned long long>(id.bornSeconds), static_cast<unsigned>(id.bornNanoseconds),
                  static_cast<unsigned long long>(id.fileSystem), static_cast<unsigned long long>(id.handle));
    std::string out = line;
    std::snprintf(line, sizeof line, " %08x\n", lineCheck(out));
    return out + line;
}

struct Record {
    char kind = '+';
    FileId id;
    std::string name;  // of a handed-over file
};

std::optional<Record> parseRecord(std::string line) {
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) return std::nullopt;
    uint64_t fields[7] = {};
    size_t count = 0;
    size_t at = 1;
    for (;;) {
        size_t digits = 0;
        uint64_t value = 0;
        while (at < line.size() && digits < 16 &&
               ((line[at] >= '0' && line[at] <= '9') || (line[at] >= 'a' && line[at] <= 'f'))) {
            value = value * 16 + static_cast<uint64_t>(line[at] <= '9' ? line[at] - '0' : line[at] - 'a' + 10);
            ++at;
            ++digits;
        }
        if (digits == 0 || count == 7) return std::nullopt;
        fields[count++] = value;
        if (at == line.size() || (count == 7 && line[0] == '-')) break;
        if (line[at] != ' ') return std::nullopt;
        ++at;
    }
    std::string name;
    if (line[0] == '-') {
        if (at + 1 >= line.size() || line[at] != ' ') return std::nullopt;
        name = line.substr(at + 1);
        line.resize(at);
    }
    const bool earlier = count == 4 && line[0] == '+';
    if (!earlier && count != 7) return std::nullopt;
    if (count == 7 && fields[6] != lineCheck(line.substr(0, line.rfind(' ')))) return std::nullopt;
    if (fields[3] >= 1000000000u) return std::nullopt;
    return Record{line[0],
                  FileId{fields[0], fields[1], static_cast<int64_t>(fields[2]), static_cast<uint32_t>(fields[3]),
                         fields[4], fields[5]},
                  std::move(name)};
}

// This instance's lock and the folders it saves into. Never destroyed: a
// termination signal may arrive while static objects are torn down.
struct State {
    std::mutex mutex;
    uint32_t owner = 0;  // the process the rest belongs to
    int lockFd = -1;
    // Set when the lock could not be taken: it is never taken later, for by
    // then this instance has files whose names carry its id, and taking the
    // lock first removes a dead predecessor's files with that id.
    bool lockGivenUp = false;
    std::string lockPath;
    std::set<std::string> notedFolders;  // written into the lock file
    std::set<std::string> saveFolders;   // every folder saved into, for this instance's own cleanup
    std::vector<FileId> created;         // every file of ours this instance made
};

// Called inside a settling just before the lock file goes (tests only).
std::atomic<void (*)(uint32_t)> gBeforeLockRemoval{nullptr};

State& state() {
    static auto* const instance = new State;
    return *instance;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isTempLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool allOf(const std::string& text, size_t from, size_t count, bool (*pred)(char)) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!pred(text[i])) return false;
    return true;
}

std::string tagOf(uint32_t owner) {
    char text[kTagDigits + 1];
    std::snprintf(text, sizeof text, "%08x", owner);
    return text;
}

uint32_t parseTag(const std::string& text, size_t from) {
    return static_cast<uint32_t>(std::stoul(text.substr(from, kTagDigits), nullptr, 16));
}

uint32_t selfId() { return static_cast<uint32_t>(::getpid()); }

// A forked child is an instance of its own: the lock it inherited is its
// parent's and stays with it. Called with the state's mutex held.
void forgetParentState(State& s) {
    if (s.owner == selfId()) return;
    if (s.lockFd >= 0) ::close(s.lockFd);
    s.owner = selfId();
    s.lockFd = -1;
    s.lockGivenUp = false;
    s.lockPath.clear();
    s.notedFolders.clear();
    s.saveFolders.clear();
    s.created.clear();
}

std::string temporaryFolder() {
    std::string dir = temporaryDirectory();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string lockPathOf(uint32_t owner) {
    return temporaryFolder() + "/" + kTemporaryPrefix + tagOf(owner) + kLockSuffix;
}

std::string keptPathOf(uint32_t owner) {
    return temporaryFolder() + "/" + kTemporaryPrefix + tagOf(owner) + kKeptSuffix;
}

bool processAlive(uint32_t owner) {
    if (owner == 0 || owner > static_cast<uint32_t>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM;
}

// The lock file of a gone owner, locked by this process so that nobody
// else sweeps it or takes it meanwhile; -1 when the owner may be alive or
// left no lock file (then nothing of it is provably ours).
int lockGoneOwner(uint32_t owner) {
    if (owner == selfId()) return -1;
    const std::string path = lockPathOf(owner);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    struct stat named {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0 || processAlive(owner) ||
        // Another sweep settled the owner and removed this file between the
        // open and the lock: its kept list may be gone with it.
        ::stat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens the absolute `folder` one component at a time, never through a
// link: a folder noted earlier that has since been replaced by a link, or
// moved below one, is not the folder that was noted. -1 when it cannot.
int openFolderWithoutLinks(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return -1;
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 1;
    while (fd >= 0 && start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        if (end > start) {
            const std::string part = folder.substr(start, end - start);
            const int next = part == "." || part == ".."
                                 ? -1
                                 : ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        start = end + 1;
    }
    return fd;
}

int openFolder(const std::string& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

struct Spared {
    dev_t device = 0;
    ino_t inode = 0;
};

// Whether the file `id`, found under `name`, may go: given once nobody else
// can open it in a window any more.
using MayRemove = std::function<bool(const FileId&, const std::string& name)>;

// Removes `name` in the folder `dirFd` when it is a regular file of this
// user, not `spared`, no window of any instance has it open (a window holds
// a shared lock on its file, see OpenFileMark) and `mayRemove` allows it.
// The exclusive lock is held until the name is gone, so that no window
// takes the file meanwhile; a window that had it before has noted it as
// kept by then, so `mayRemove` looks at the kept list only now.
bool removeUnused(int dirFd, const std::string& name, const std::optional<Spared>& spared, const MayRemove& mayRemove) {
    struct stat named {};
    if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != ::geteuid())
        return false;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino && !(spared && spared->device == held.st_dev && spared->inode == held.st_ino) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The name may have been given to a new file since it was looked at.
        // A file whose metadata changed after its last write (a window's
        // mark) stays, whoever changed it.
        struct stat now {};
        const std::optional<Observed> seen = observe(fd);
        if (::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino && seen && !seen->marked && mayRemove(seen->id, name))
            removed = ::unlinkat(dirFd, name.c_str(), 0) == 0;
    }
    ::close(fd);
    return removed;
}

// Removes the files in the folder `dirFd` (closed here) whose name `ownerOf`
// attributes to an owner for which `gone` holds, as removeUnused allows.
size_t removeOwned(int dirFd, const std::function<std::optional<uint32_t>(const std::string&)>& ownerOf,
                   const std::function<bool(uint32_t)>& gone, const MayRemove& mayRemove,
                   const std::optional<Spared>& spared = std::nullopt) {
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::optional<uint32_t> owner = ownerOf(name);
        if (owner && gone(*owner)) doomed.push_back(name);
    }
    size_t removed = 0;
    for (const std::string& name : doomed)
        if (removeUnused(::dirfd(dir), name, spared, mayRemove)) ++removed;
    ::closedir(dir);
    return removed;
}

// A name in the temporary folder that is one of ours, the lock files aside.
std::optional<uint32_t> temporaryOwnerNotLock(const std::string& name) {
    const size_t suffix = std::string(kLockSuffix).size();
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kLockSuffix) == 0) return std::nullopt;
    return temporaryOwner(name);
}

// The whole text of a small file of ours, or nothing.
std::string readSmallFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxLockFileBytes) return {};
    std::string text(static_cast<size_t>(st.st_size), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    if (got <= 0) return {};
    text.resize(static_cast<size_t>(got));
    return text;
}

// What a lock file or kept list holds: folders and file identities, one a
// line. A file its owner no longer counts as its own ("-", renamed onto a
// user's name) is not among them.
struct Records {
    struct Own {
        FileId id;
        // Handed over to the user: a leftover only while still under this
        // name (the rename never happened).
        std::optional<std::string> onlyAs;
    };
    std::vector<std::string> folders;
    std::vector<Own> files;
    // A line cut short or not understood: in a lock file it counts for
    // nothing, in a kept list it was a window's note of some file.
    bool torn = false;
    // A kept list too full to take one more line may have refused a window's
    // note, and one that cannot be read or holds a torn note may hide one:
    // then it keeps every file of its owner.
    bool keepsAll = false;
    // Whether the file `id` under `name` is provably one its owner made and
    // left as its own.
    bool holds(const FileId& id, const std::string& name) const {
        return std::any_of(files.begin(), files.end(), [&](const Own& r) {
            return sameFile(r.id, id) && (!r.onlyAs || *r.onlyAs == name);
        });
    }
    bool keeps(const FileId& id) const {
        return keepsAll ||
               std::any_of(files.begin(), files.end(), [&id](const Own& r) { return mayBeSameFile(r.id, id); });
    }
};

Records parseRecords(const std::string& text) {
    Records out;
    std::vector<Record> handedOver;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.torn = true;
            break;
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (line[0] == '/') {
            out.folders.push_back(line);
        } else if (std::optional<Record> record = parseRecord(line)) {
            if (record->kind == '+') out.files.push_back({record->id, std::nullopt});
            else handedOver.push_back(std::move(*record));
        } else {
            out.torn = true;
        }
    }
    for (const Record& h : handedOver)
        for (Records::Own& own : out.files)
            if (own.id == h.id) own.onlyAs = h.name;
    return out;
}

// The files windows noted as kept among `owner`'s, read as they are now,
// whoever wrote the list: a note only ever keeps more.
Records keptFilesOf(uint32_t owner) {
    const int fd = ::open(keptPathOf(owner).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    Records out;
    if (fd < 0) {
        out.keepsAll = errno != ENOENT;
        return out;
    }
    // A list is made only to take a note: one that holds none whole (a
    // kill between its making and the note, a short write) lost it.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.keepsAll = true;
    } else {
        out = parseRecords(readSmallFile(fd));
        out.keepsAll = out.torn || out.files.empty() || st.st_size + kMaxRecordLine > kMaxLockFileBytes;
    }
    ::close(fd);
    return out;
}

// Opens `owner`'s kept list for appending, made when there is none yet:
// never through O_CREAT on a list that is there, which a sticky shared
// folder refuses to anybody but the list's owner, root included. A list
// made here for another user's instance (root's window) is given to the
// user whose lock it goes with, so that the user's own starts remove it.
int openKeptList(const std::string& path, const struct stat& lock) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (lock.st_uid != ::geteuid()) (void)!::fchown(fd, lock.st_uid, lock.st_gid);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Notes `id`, one of `owner`'s files that a window holds, in that owner's
// kept list; one write, so a kill leaves the line whole or not there, and
// on a line of its own, whatever the list ended with. Only while the owner
// has a lock file: without one nothing of it is ever swept.
void noteKept(uint32_t owner, const FileId& id) {
    const std::string lock = lockPathOf(owner);
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0) return;
    const std::string path = keptPathOf(owner);
    const int fd = openKeptList(path, st);
    if (fd < 0) return;
    struct stat held {};
    const std::string line = "\n" + recordLine(id);
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        held.st_size + static_cast<off_t>(line.size()) <= kMaxLockFileBytes)
        (void)!::write(fd, line.data(), line.size());
    // The owner was settled meanwhile and its kept list removed before this
    // one was made: nobody needs it.
    struct stat named {};
    if (::lstat(lock.c_str(), &st) != 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        (void)::unlink(path.c_str());
    // The line survives a kill once written; that it also survives a crash
    // of the machine is the worker's to wait for, not the window's.
    deferredCloser().defer([fd] {
        (void)::fdatasync(fd);
        ::close(fd);
    });
}

// Removes everything of one owner whose lock file `fd` is held here that
// the lock file proves it created, except `spared` and what windows hold or
// noted as kept. An owner that recorded no files has nothing to remove.
size_t sweepOwner(uint32_t owner, int fd, const std::optional<Spared>& spared = std::nullopt) {
    const Records records = parseRecords(readSmallFile(fd));
    if (records.files.empty()) return 0;
    const MayRemove mayRemove = [&records, owner](const FileId& id, const std::string& name) {
        return records.holds(id, name) && !keptFilesOf(owner).keeps(id);
    };
    size_t removed = 0;
    const auto isOwner = [owner](uint32_t o) { return o == owner; };
    std::set<std::string> done;
    for (const std::string& folder : records.folders)
        if (done.insert(folder).second)
            removed += removeOwned(openFolderWithoutLinks(folder), siblingOwner, isOwner, mayRemove, spared);
    // The lock file goes last, by its caller.
    removed += removeOwned(openFolder(temporaryFolder()), temporaryOwnerNotLock, isOwner, mayRemove, spared);
    return removed;
}

// Sweeps a gone owner once and for all: its leftovers go, then its claim
// (the lock file) does, then its kept list. A kill at any moment leaves the
// lock file with its kept list, or neither: a later settling then spares
// again what this one spared.
// Nothing when the owner may be alive or left no lock file.
size_t settleGoneOwner(uint32_t owner, const std::optional<Spared>& spared = std::nullopt) {
    const int fd = lockGoneOwner(owner);
    if (fd < 0) return 0;
    size_t removed = sweepOwner(owner, fd, spared);
    if (auto* hook = gBeforeLockRemoval.load()) hook(owner);
    // Removed while still held, so nobody takes the file meanwhile.
    if (::unlink(lockPathOf(owner).c_str()) == 0) ++removed;
    (void)::unlink(keptPathOf(owner).c_str());
    ::close(fd);
    return removed;
}

// The owner a name of ours carries, in a save's folder or the temporary one.
std::optional<uint32_t> ownerOfName(const std::string& name) {
    std::optional<uint32_t> owner = siblingOwner(name);
    if (!owner) owner = temporaryOwnerNotLock(name);
    return owner;
}

// Whether this instance made the file `id` itself.
bool isOwnMade(const FileId& id) {
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    forgetParentState(s);
    return std::find(s.created.begin(), s.created.end(), id) != s.created.end();
}

// The file `id`, made by this instance and now named `name`, is about to
// be renamed onto a user's name: the lock file says so before the rename, so
// that from then on a later start takes it for a leftover only while it is
// still under `name` (the rename never happened), never once it is the
// user's, whatever name the user gives it later.
void handOver(const FileId& id, const std::string& name) {
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    forgetParentState(s);
    if (s.lockFd < 0) return;
    std::string line = recordLine(id, '-');
    // A name that cannot be written on a line matches none: such a file stays.
    line.insert(line.size() - 1, " " + (name.find('\n') == std::string::npos ? name : std::string("/")));
    struct stat st {};
    if (::fstat(s.lockFd, &st) == 0 && st.st_size + static_cast<off_t>(line.size()) <= kMaxLockFileBytes)
        (void)!::pwrite(s.lockFd, line.data(), line.size(), st.st_size);
}

// A window's mark on a file of ours it opened: its change time moves while
// its contents and modification time stay, which any user who can open the
// file may do (a change of owner to the same owner), wherever its owner's
// temporary folder is. No sweep removes a file so marked (see observe).
void markAsOpened(int fd) {
    if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1)) != 0) return;
    const std::optional<Observed> seen = observe(fd);
    if (!seen || seen->marked) return;
    // Written within the same tick of the clock the times are kept in: the
    // mark shows only once the clock has moved on. A copy of the descriptor
    // keeps the window's shared lock, and with it the file, until then.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    deferredCloser().defer([copy] {
        for (int attempt = 0; attempt < 150; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::fchown(copy, static_cast<uid_t>(-1), static_cast<gid_t>(-1)) != 0) break;
            const std::optional<Observed> now = observe(copy);
            if (!now || now->marked) break;
        }
        ::close(copy);
    });
}

// Kept lists whose owner has no lock file here: nothing of that owner is
// ever swept again (a settling killed between its lock and its list, or a
// list another user's window left), so they protect nothing.
void removeUnclaimedKeptLists(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<uint32_t> owners;
    const std::string prefix = kTemporaryPrefix;
    const std::string suffix = kKeptSuffix;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + kTagDigits + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            allOf(name, prefix.size(), kTagDigits, isHex) &&
            name.compare(prefix.size() + kTagDigits, suffix.size(), suffix) == 0)
            owners.push_back(parseTag(name, prefix.size()));
    }
    ::closedir(dir);
    for (const uint32_t owner : owners) {
        struct stat st {};
        if (::lstat(lockPathOf(owner).c_str(), &st) != 0 && errno == ENOENT) (void)::unlink(keptPathOf(owner).c_str());
    }
}

std::string randomHexDigits(size_t count) {
    thread_local std::mt19937_64 engine{(static_cast<uint64_t>(std::random_device{}()) << 32) ^
                                        std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    uint64_t value = engine();
    for (size_t i = 0; i < count; ++i, value >>= 4) {
        if (i % 16 == 15) value = engine();
        out.push_back(kDigits[value & 15u]);
    }
    return out;
}

} // namespace

std::string ownerTag() { return tagOf(selfId()); }

bool holdInstanceLock() {
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    forgetParentState(s);
    if (s.lockFd >= 0) return true;
    if (s.lockGivenUp) return false;
    s.lockGivenUp = true;  // until the lock is held
    const std::string path = lockPathOf(selfId());
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // Never waits for the lock: whoever holds this name (a sweeper
        // removing a dead predecessor's file with this id, or any other
        // process) may hold it for ever, and the window must not wait for
        // it. Without the lock this instance works as when the file cannot
        // be made; its id keeps its files safe while it lives.
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        struct stat held {};
        struct stat named {};
        if (rc != 0 || ::fstat(fd, &held) != 0) {
            ::close(fd);
            return false;
        }
        // A sweeper may have removed the file between the open and the lock.
        if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
            ::close(fd);
            continue;
        }
        // A predecessor with the same process id that was killed: its
        // leftovers go before the file becomes this instance's (nothing of
        // this instance carries the id yet).
        (void)sweepOwner(selfId(), fd);
        if (held.st_size > 0) {
            if (::ftruncate(fd, 0) != 0) {
                ::close(fd);
                return false;
            }
        }
        // What windows kept of the predecessor's files: none of them is
        // recorded any more, so none is ever swept.
        (void)::unlink(keptPathOf(selfId()).c_str());
        s.lockFd = fd;
        s.lockGivenUp = false;
        s.lockPath = path;
        s.notedFolders.clear();
        // Files made before the lock was held were never written into it.
        for (const FileId& id : s.created) {
            const std::string line = recordLine(id);
            struct stat now {};
            if (::fstat(fd, &now) == 0 && now.st_size + static_cast<off_t>(line.size()) <= kMaxLockFileBytes)
                (void)!::pwrite(fd, line.data(), line.size(), now.st_size);
        }
        return true;
    }
    return false;
}

void releaseInstanceLock() noexcept {
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    forgetParentState(s);
    // Files of this instance may still be on their way out: never taken again.
    s.lockGivenUp = true;
    if (s.lockFd < 0) return;
    (void)::unlink(s.lockPath.c_str());
    (void)::unlink(keptPathOf(selfId()).c_str());
    ::close(s.lockFd);
    s.lockFd = -1;
    s.lockPath.clear();
    s.notedFolders.clear();
}

std::string ownedHexTag() {
    (void)holdInstanceLock();
    return ownerTag() + randomHexDigits(8);
}

std::string newOwnedTemporaryPath(const std::string& suffix) {
    (void)holdInstanceLock();
    return temporaryFolder() + "/" + kTemporaryPrefix + ownerTag() + "-" + randomHexDigits(16) + suffix;
}

void noteSaveFolder(const std::string& target) {
    const bool locked = holdInstanceLock();
    // The folder as it is now, links resolved: a sweep later never follows a
    // link to reach it.
    char* resolved = ::realpath(folderOf(target).c_str(), nullptr);
    if (resolved == nullptr) return;
    const std::string folder = resolved;
    std::free(resolved);
    if (folder.empty() || folder[0] != '/' || folder.find('\n') != std::string::npos) return;
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    forgetParentState(s);
    s.saveFolders.insert(folder);
    if (!locked || s.lockFd < 0 || s.notedFolders.count(folder) != 0) return;
    const std::string line = folder + "\n";
    struct stat st {};
    if (::fstat(s.lockFd, &st) != 0 || st.st_size + static_cast<off_t>(line.size()) > kMaxLockFileBytes) return;
    // One write per line: a kill cuts at most the last, unfinished one.
    if (::pwrite(s.lockFd, line.data(), line.size(), st.st_size) == static_cast<ssize_t>(line.size()))
        s.notedFolders.insert(folder);
}

void noteCreatedFile(int fd, const std::string& path) noexcept {
    const std::optional<uint32_t> owner = ownerOfName(nameOf(path));
    if (!owner || *owner != selfId()) return;
    const std::optional<FileId> id = identityOf(fd);
    if (!id) return;
    try {
        State& s = state();
        const std::lock_guard<std::mutex> hold(s.mutex);
        forgetParentState(s);
        s.created.push_back(*id);
        if (s.lockFd < 0) return;
        const std::string line = recordLine(*id);
        struct stat st {};
        // One write per line: a kill cuts at most the last, unfinished one.
        if (::fstat(s.lockFd, &st) == 0 && st.st_size + static_cast<off_t>(line.size()) <= kMaxLockFileBytes)
            (void)!::pwrite(s.lockFd, line.data(), line.size(), st.st_size);
    } catch (const std::exception&) {
        // Not noted: the file is then never removed by a later start.
    }
}

void keepWhatReplaces(const std::string& from, const std::string& to) noexcept {
    try {
        const std::string target = nameOf(to);
        const std::string source = nameOf(from);
        const std::optional<uint32_t> owner = ownerOfName(target);
        // One of the writer's own steps: the file stays its owner's, under
        // a name of the owner's.
        if (owner && source == target + ".physical") return;
        if (owner && source.size() > target.size() + 1 && source[0] == '.' &&
            source.compare(1, target.size(), target) == 0 && siblingOwner(source) == owner)
            return;
        const bool becomesUsers = ownerOfName(source) == selfId() && owner != selfId();
        if (!owner && !becomesUsers) return;
        const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return;
        if (const std::optional<FileId> id = identityOf(fd)) {
            // Under a name that is not this instance's own the file is the
            // user's: no record of it stays that a later file could match.
            if (becomesUsers) handOver(*id, source);
            if (owner) noteKept(*owner, *id);
        }
        ::close(fd);
    } catch (const std::exception&) {
    }
}

void unmarkOwnChange(const std::string& path) noexcept {
    try {
        const bool ownName = ownerOfName(nameOf(path)) == selfId();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return;
        const std::optional<Observed> seen = observe(fd);
        if (seen && !ownName) {
            // Renamed onto a user's name: the user's from now on, also for
            // this instance's own cleanup.
            State& s = state();
            const std::lock_guard<std::mutex> hold(s.mutex);
            forgetParentState(s);
            std::erase(s.created, seen->id);
        } else if (seen && seen->marked && isOwnMade(seen->id) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Only a file this instance made, and only while no window holds
            // it: a window that took it meanwhile has marked it, and it stays so.
            (void)::futimens(fd, nullptr);
        }
        ::close(fd);
    } catch (const std::exception&) {
    }
}

std::optional<uint32_t> siblingOwner(const std::string& fileName) {
    std::string name = fileName;
    // The writer's hidden temporary of either file: "." + name + ".xxxxxxxx.tmp".
    constexpr size_t kHiddenTail = 13;
    if (name.size() > 1 + kHiddenTail && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
        name[name.size() - kHiddenTail] == '.' && allOf(name, name.size() - 12, 8, isTempLetter))
        name = name.substr(1, name.size() - 1 - kHiddenTail);
    const std::string physical = ".physical";
    if (name.size() > physical.size() && name.compare(name.size() - physical.size(), physical.size(), physical) == 0)
        name.resize(name.size() - physical.size());
    // The save temporary itself: "<stem>_temp<16 hex>.zem" and nothing else,
    // so that another program's file with a look-alike name is never ours.
    const std::string tail = "_temp";
    const std::string extension = ".zem";
    const size_t tailBytes = tail.size() + 16 + extension.size();
    if (name.size() <= tailBytes) return std::nullopt;
    const size_t at = name.size() - tailBytes;
    if (name.compare(at, tail.size(), tail) != 0 || !allOf(name, at + tail.size(), 16, isHex) ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return std::nullopt;
    return parseTag(name, at + tail.size());
}

std::optional<uint32_t> temporaryOwner(const std::string& name) {
    const std::string prefix = kTemporaryPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0 || !allOf(name, prefix.size(), kTagDigits, isHex))
        return std::nullopt;
    const std::string rest = name.substr(prefix.size() + kTagDigits);
    if (rest == kLockSuffix || (rest.size() > 1 && rest[0] == '-')) return parseTag(name, prefix.size());
    return std::nullopt;
}

size_t sweepLeftoversBeside(const std::string& target) {
    // The file just saved is the user's, whatever its name.
    std::optional<Spared> saved;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) saved = Spared{st.st_dev, st.st_ino};
    std::set<uint32_t> owners;
    if (DIR* dir = ::opendir(folderOf(target).c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (const auto owner = siblingOwner(entry->d_name)) owners.insert(*owner);
        ::closedir(dir);
    }
    // Each gone owner found here is settled whole, its lock included.
    size_t removed = 0;
    for (const uint32_t owner : owners) removed += settleGoneOwner(owner, saved);
    return removed;
}

size_t sweepLeftoversAtStart() {
    std::vector<uint32_t> owners;
    {
        const std::string folder = temporaryFolder();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::optional<uint32_t> owner = temporaryOwner(name);
            if (owner && name.size() > 5 && name.compare(name.size() - 5, 5, kLockSuffix) == 0)
                owners.push_back(*owner);
        }
        ::closedir(dir);
    }
    size_t removed = 0;
    for (const uint32_t owner : owners) removed += settleGoneOwner(owner);
    removeUnclaimedKeptLists(temporaryFolder());
    return removed;
}

// --- OpenFileMark ------------------------------------------------------------

OpenFileMark::OpenFileMark(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    // A sweep holds its exclusive lock only while it looks at the file and
    // removes it: wait that long, never for a lock somebody keeps.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            // Removed by that sweep meanwhile: nothing left to mark.
            if (::fstat(fd, &st) == 0 && st.st_nlink > 0) fd_ = fd;
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd_ < 0) {
        ::close(fd);
        return;
    }
    // A file of ours by its name, opened or saved in a window, is the
    // user's from now on: it is noted as kept while this lock still guards
    // it, so that no later sweep removes it, whatever its owner does.
    const std::optional<uint32_t> owner = ownerOfName(nameOf(path));
    if (!owner) return;
    markAsOpened(fd_);
    if (const std::optional<FileId> id = identityOf(fd_)) noteKept(*owner, *id);
    // A gone owner's other leftovers go now, but not on this thread: they
    // may be large, and a window's thread must not wait for their removal.
    if (*owner != selfId()) deferredCloser().defer([gone = *owner] { (void)settleGoneOwner(gone); });
}

OpenFileMark::~OpenFileMark() {
    if (fd_ >= 0) ::close(fd_);
}

OpenFileMark::OpenFileMark(OpenFileMark&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFileMark& OpenFileMark::operator=(OpenFileMark&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void setBeforeLockRemovalForTesting(void (*hook)(uint32_t owner)) noexcept { gBeforeLockRemoval.store(hook); }

void setIdentityForTesting(const IdentityForTesting& how) noexcept {
    gNoBirthTimes.store(!how.birthTimes);
    gNoHandles.store(!how.handles);
    gDeviceShift.store(how.deviceShift);
}

// --- Termination signals ---------------------------------------------------------

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Which of them the starter chose to ignore (nohup, a script's background
// job), as they were when the process started: the framework installs its
// own SIGINT handler during its start-up, before the program sees it.
struct StartDispositions {
    bool ignored[std::size(kTerminationSignals)] = {};
    StartDispositions() {
        for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
            struct sigaction before {};
            ignored[i] = ::sigaction(kTerminationSignals[i], nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
        }
    }
};
// Made before main runs (and so before the framework starts).
const StartDispositions gStartDispositions;

std::mutex gWatchMutex;
pid_t gWatchingProcess = 0;  // guarded by gWatchMutex
// Read by the handler: set before it is installed, never changed while it is.
std::atomic<pid_t> gHandlerProcess{0};
std::atomic<int> gSignalWrite{-1};

// Async-signal-safe: one byte into the pipe the watcher reads. In a forked
// child, which has no watcher, the signal does what it would have done.
extern "C" void onTerminationSignal(int sig) {
    const int savedErrno = errno;
    if (::getpid() != gHandlerProcess.load()) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    } else {
        const unsigned char byte = static_cast<unsigned char>(sig);
        (void)!::write(gSignalWrite.load(), &byte, 1);
    }
    errno = savedErrno;
}

// Removes this instance's own files and ends the process by `sig`.
[[noreturn]] void endBySignal(int sig) {
    State& s = state();
    // Never reopened: nothing of this instance appears or moves any more.
    // Closed before the state is taken: a creation under way notes its file
    // in the state before it leaves the gate.
    closeCreationGate();
    // Never released: nothing of this instance starts any more.
    s.mutex.lock();
    const auto mine = [](uint32_t owner) { return owner == selfId(); };
    // Only what this instance made itself, and nothing a window noted as kept.
    static const std::vector<FileId> none;
    const std::vector<FileId>& created = s.owner == selfId() ? s.created : none;
    const MayRemove madeHere = [&created](const FileId& id, const std::string&) {
        return std::find(created.begin(), created.end(), id) != created.end() && !keptFilesOf(selfId()).keeps(id);
    };
    if (s.owner == selfId()) {
        // A save under way loses its temporary here; its rename over the
        // target either happened before the gate closed or never happens.
        for (const std::string& folder : s.saveFolders)
            (void)removeOwned(openFolderWithoutLinks(folder), siblingOwner, mine, madeHere);
    }
    (void)removeOwned(openFolder(temporaryFolder()), temporaryOwnerNotLock, mine, madeHere);
    if (s.owner == selfId() && s.lockFd >= 0) {
        (void)::unlink(s.lockPath.c_str());
        (void)::unlink(keptPathOf(selfId()).c_str());
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void watchSignals(int readEnd) {
    unsigned char sig = 0;
    for (;;) {
        const ssize_t got = ::read(readEnd, &sig, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;
    }
    endBySignal(sig);
}

} // namespace

void cleanUpOnTerminationSignals() {
    const std::lock_guard<std::mutex> hold(gWatchMutex);
    if (gWatchingProcess == ::getpid()) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // A full pipe drops the byte: one is enough.
    (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(watchSignals, ends[0]).detach();
    } catch (const std::exception&) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    gWatchingProcess = ::getpid();
    gSignalWrite.store(ends[1]);
    gHandlerProcess.store(::getpid());
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        const int sig = kTerminationSignals[i];
        struct sigaction before {};
        // One the starter chose to ignore (nohup, a background job) stays
        // so, also when the framework has put a handler of its own there.
        if (gStartDispositions.ignored[i]) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(sig, &ignore, nullptr);
            continue;
        }
        if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

} // namespace vt6::platform
