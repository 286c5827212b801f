#pragma once
// Who may use a file: its owner, group, bits and access list, read once and
// judged by the system's own rules. Whether this user may write a file
// (else the save asks first) is the system's own answer (systemLetsWrite):
// a network or FUSE mount may decide by rules of its server that no model
// of the bits sees. The model plans and words, and a save asks it, and
// only it, so that what the user is asked, what the save does and what it
// says afterwards cannot disagree: why the user may not write the file,
// what must the replacement's owner, group, bits and list be so that
// nobody gains access (planAccess), and who keeps or loses what
// (compareAccess).

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_attributes.hpp"
#include "platform/file_info.hpp"

namespace vt6::platform {

struct FileAccess {
    uint32_t owner = 0;
    uint32_t group = 0;
    // The permission bits, set-uid, set-gid and sticky included. While the
    // file holds a list, the group bits are its mask, as the system shows it.
    unsigned mode = 0;
    // The entries of its access list, in the system's order; none: the bits
    // say it all.
    std::optional<std::vector<AccessEntry>> list;

    // What a process of `uid` in `groups` may do with the file: 4 read,
    // 2 write, 1 run, each asked on its own, by the system's rules (the
    // owner's entry; else a named user's entry under the mask; else the
    // union of the owning and named group entries that match, under the
    // mask, and nothing when some matched but none grants; else others).
    // As Linux does, a list whose mask grants nothing is not read at all:
    // the owning group then gets nothing and everybody else what others
    // get. `uid` none: somebody the file does not name. An administrator is
    // not special here: the system lets root past these rules.
    unsigned accessOf(std::optional<uint32_t> uid, std::span<const uint32_t> groups) const;
    // The list as the system stores it; none without one.
    std::optional<std::string> encodedList() const;
    bool operator==(const FileAccess&) const = default;
};

// The model of a file from its owner, group and bits and the stored value
// of its list (none: no list). None when the list is not one this code can
// read.
std::optional<FileAccess> fileAccessOf(uint32_t owner, uint32_t group, unsigned mode,
                                       const std::optional<std::string>& list);
// The same, `listError` being the error of reading `list`: none also where
// the list could not be read (any error but "no list" or "this file system
// holds none"). Who gets none judges by the system, and plans from
// opaqueFileAccess.
std::optional<FileAccess> fileAccessRead(uint32_t owner, uint32_t group, unsigned mode,
                                         const std::optional<std::string>& list, int listError);
// A file whose list is unknown, taken as its bits with the group given no
// more than others: the group bits may show a mask over entries not seen.
FileAccess opaqueFileAccess(uint32_t owner, uint32_t group, unsigned mode);

// What the replacement of the file `before`, made by `newOwner` and given
// the group `newGroup`, must be so that nobody but its new owner can do
// more with it than with `before`, and nobody less where that can be
// kept. Planned from the file alone (owner, group, bits, list), never from
// a listing of users or group members: a user database may be huge or
// answer only in part, and a process may hold groups no database shows.
// The new owner takes the owner's bits; the former owner and group, and
// every entry the file held, keep what they gave under the old mask, the
// former owner and group through named entries where a list can be set
// (`listSettable`): the list is at most the old one and those two. The
// new group's entry gives what others had, but never more than the
// file's owning group or a named group gave (its members may be in those
// too, and group entries add up); the new group's own entry where the file
// had one. Without a list, less is given, never more: the group bits fall
// to no more than the former owner and named users had, the other bits
// to what every entry that could match their users allowed. The new
// owner's and group's set-uid and set-gid go when they change.
FileAccess planAccess(const FileAccess& before, uint32_t newOwner, uint32_t newGroup, bool listSettable);

// Where the file system has no room for the planned list: a list of one
// named entry, the former owner's, which keeps what they had, the rest as
// the bits alone plan it (the former owner aside). None where the owner
// stays: the bits alone are the plan then.
std::optional<FileAccess> shortListAccess(const FileAccess& before, uint32_t newOwner, uint32_t newGroup);

// Somebody either file names, and what they may do with it before and after.
struct IdentityAccess {
    enum class Kind : uint8_t {
        owner,   // the owner of `before`
        user,    // a named user of either file
        group,   // a member of a group either file names, in no other group named
        others,  // somebody neither file names
    };
    Kind kind = Kind::others;
    uint32_t id = 0;  // the user or group; 0 for others
    unsigned before = 0;
    unsigned after = 0;
    // For a group: those of its members who are in this one too (the new
    // file's group).
    std::optional<uint32_t> alsoIn = std::nullopt;
    // For the new file's group: a group the old file named that gave less
    // than others had, which holds back what its members may be given.
    std::optional<uint32_t> heldBy = std::nullopt;
    // For a user: what they may do after while in the new file's group,
    // where that differs from `after` (what they may do out of it).
    std::optional<unsigned> afterInGroup = std::nullopt;
    unsigned kept() const noexcept { return before & after & afterInGroup.value_or(7u); }
    // Lost in or out of the new file's group.
    unsigned lost() const noexcept { return before & ~(after & afterInGroup.value_or(7u)) & 7u; }
};

// For each identity `before` or `after` names (the former owner, the named
// users, the owning and named groups, everyone else) what they could do
// then and can do with `after`. A list whose mask gives nothing names
// nobody: the system does not read it. Nobody's groups are asked of a
// database: a user whose own entry decides what they had is said as they
// are, in the new file's group and out of it; any other user to have had
// the most and to keep the least of what they get in or out of the files'
// groups; a group stands for its members in no other group named, the new
// file's group for its members whom neither file names, as one class.
std::vector<IdentityAccess> compareAccess(const FileAccess& before, const FileAccess& after);

// How many users, groups and pairs of groups whose access falls a save's
// words name one by one; the rest of each kind are said as one class, and
// only those named are looked up.
inline constexpr size_t kFallsNamed = 3;

// What a save that replaced `before` by `after` says of it: whose the file
// is now and what the former owner and group keep, where they changed, and
// everybody else whose access falls, by name or class. `keptError`: why no
// access list keeps their access (0: the planned list was set). Looks up
// names only where something changes.
OwnerChange ownerChangeOf(const FileAccess& before, const FileAccess& after, int keptError);

// Why this process may not write a file.
enum class NotWritable : uint8_t {
    ownReadOnly,  // the user's own file, made read-only
    bits,         // its owner, group and bits give this user no write access
    list,         // an entry of its access list gives this user no write access
    // The file system refuses where its owner, group, bits and list would
    // let this user write: one whose server decides (a network or FUSE
    // mount), or that shows a list it does not apply. The model of its
    // access says nothing true of it then.
    system,
    // Not refused: the system lets this user write another's file, and the
    // access list that keeps everyone's access on its replacement must be
    // longer than the one it held, and may not fit.
    listMayNotFit,
};

// Whether the system lets this process write the existing file at `path`
// (links followed): its own answer for this user and this path (faccessat
// with AT_EACCESS, which a network or FUSE file system takes to its
// server), never a reading of the bits. False only where the system
// refuses this user (EACCES, EPERM); any other error (a read-only disk, a
// file gone meanwhile) refuses everyone alike, and the save meets it and
// says it.
bool systemLetsWrite(const std::string& path);

// What a save by this process would do to the existing file at `path`
// (links followed) that the system does not let it write: why not, whose
// the file would be, and who keeps or loses what. Planned as the save
// plans it, from the same model; the new group and whether a list can be
// set are what the save will meet unless the file or folder changes
// meanwhile.
struct Takeover {
    std::string path;  // the file looked at, links followed, as the question names it
    NotWritable why = NotWritable::bits;
    FileStamp stamp;  // the file looked at, as this look saw it
    FileAccess before;
    FileAccess after;
    std::vector<IdentityAccess> change;  // compareAccess(before, after)
    bool listSettable = true;
    // Where no list will be given, why, as the save will say it: the error
    // of reading the old list, or ENOTSUP where the file system holds none;
    // 0 where the old list is passed on as it stands.
    int noListError = ENOTSUP;
    // Where the planned list is longer than the one the file held: what the
    // save gives instead should the file system have no room for it
    // (shortListAccess), else none.
    std::optional<FileAccess> shortAfter;
};
// None where the save asks nothing: no such regular file, or the system
// lets this process write it (systemLetsWrite), whatever the model says,
// unless the file is another's and the list its replacement must get to
// keep everyone's access is longer than the one it held and may not fit
// (why: listMayNotFit; shortAfter says what the save gives then).
std::optional<Takeover> takeoverOf(const std::string& path);

// Whether the model lets the process running as `uid` in `groups` write
// the file: none when it may, else why not. It words why the system
// refused; whether the system refuses is systemLetsWrite's to say.
std::optional<NotWritable> notWritableBy(const FileAccess& file, uint32_t uid, std::span<const uint32_t> groups);

// This process's user and groups (effective), as the system checks them.
uint32_t processUser();
std::vector<uint32_t> processGroups();

// The groups a user is in (own group included), as the system's user and
// group databases know them; none when it knows no such user. Asked only
// to word what a former owner keeps where a save can give no list.
std::optional<std::vector<uint32_t>> groupsOfUser(uint32_t uid);
// Test seam, for every thread: the groups a user is in (null: the system's
// databases).
using GroupsOfUserCall = std::optional<std::vector<uint32_t>> (*)(uint32_t uid);
void setGroupsOfUserForTesting(GroupsOfUserCall call) noexcept;

// Test seam, for every thread: the system's answer whether this process may
// write the file at `path`, for systemLetsWrite (faccessat with W_OK and
// AT_EACCESS when null). Returns 0, or -1 with errno set.
using WriteAccessCall = int (*)(const char* path);
void setWriteAccessCallForTesting(WriteAccessCall call) noexcept;

} // namespace vt6::platform
