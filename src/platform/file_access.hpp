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
#include <functional>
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

// The groups a user is in (own group included), as the system's user and
// group databases know them; none when it knows no such user.
using GroupsOfUser = std::function<std::optional<std::vector<uint32_t>>(uint32_t uid)>;
std::optional<std::vector<uint32_t>> groupsOfUser(uint32_t uid);
// The users in a group, as the system's databases know them: those its
// entry lists and those whose own group it is; none when the databases
// could not be read through.
using MembersOfGroup = std::function<std::optional<std::vector<uint32_t>>(uint32_t gid)>;
std::optional<std::vector<uint32_t>> membersOfGroup(uint32_t gid);

// The system's answers, each asked once: the few plans and comparisons of
// one save ask the same questions, and going through every user of a
// directory service may take a while.
struct GroupDatabase {
    GroupsOfUser groupsOf;
    MembersOfGroup membersOf;
};
GroupDatabase rememberedGroupDatabase();

// What the replacement of the file `before`, made by `newOwner` and given
// the group `newGroup`, must be so that nobody but its new owner can do
// more with it than with `before`, and nobody less where that can be
// kept: the new owner takes the owner's bits; a former owner and group
// keep theirs through named entries where a list can be set
// (`listSettable`); every other entry gives what it gave under the old
// mask. The new group's entry gives no more than any of its members (as
// `membersOf` and `groupsOf` name them; its new owner aside) could do
// before, and each member who could do more keeps exactly that through an
// entry of their own. Where the members are not known, the entry gives
// what none of its possible members could exceed. Where something cannot
// be given exactly, less is given, never more: without a list, the group
// bits fall to what every member could do, the other bits to what every
// entry that could match their users allowed. The new owner's and group's
// set-uid and set-gid go when they change.
FileAccess planAccess(const FileAccess& before, uint32_t newOwner, uint32_t newGroup, bool listSettable,
                      const GroupsOfUser& groupsOf = groupsOfUser, const MembersOfGroup& membersOf = membersOfGroup);

// Somebody either file names, and what they may do with it before and after.
struct IdentityAccess {
    enum class Kind : uint8_t {
        owner,   // the owner of `before`
        user,    // a named user of either file, or a member of the new file's group
        group,   // a member of a group either file names, in no other group named
        others,  // somebody neither file names
    };
    Kind kind = Kind::others;
    uint32_t id = 0;  // the user or group; 0 for others
    unsigned before = 0;
    unsigned after = 0;
    // For a group: those of its members who are in this one too, where the
    // new file's group is one whose members are not known.
    std::optional<uint32_t> alsoIn = std::nullopt;
    unsigned kept() const noexcept { return before & after; }
    unsigned lost() const noexcept { return before & ~after & 7u; }
};

// For each identity `before` or `after` names (the former owner, the named
// users, the owning and named groups, everyone else) and, where the two
// differ, each member of the new file's group, what they could do then and
// can do with `after`. Where the members of the new file's group are known,
// they stand for it, one by one, and the group itself is not listed; where
// not, so do the members of each group `before` names who are in it too. A
// user
// in groups not known is judged as in none of them (but the new file's
// group, for its members): what they keep is what they keep whatever
// groups they are in.
std::vector<IdentityAccess> compareAccess(const FileAccess& before, const FileAccess& after,
                                          const GroupsOfUser& groupsOf = groupsOfUser,
                                          const MembersOfGroup& membersOf = membersOfGroup);

// What a save that replaced `before` by `after` says of it: whose the file
// is now and what the former owner and group keep, where they changed, and
// everybody else whose access falls, by name. `keptError`: why no access
// list keeps their access (0: the planned list was set).
OwnerChange ownerChangeOf(const FileAccess& before, const FileAccess& after, int keptError,
                          const GroupsOfUser& groupsOf = groupsOfUser, const MembersOfGroup& membersOf = membersOfGroup);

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
};
// None where the save asks nothing: no such regular file, or the system
// lets this process write it (systemLetsWrite), whatever the model says.
std::optional<Takeover> takeoverOf(const std::string& path);

// Whether the model lets the process running as `uid` in `groups` write
// the file: none when it may, else why not. It words why the system
// refused; whether the system refuses is systemLetsWrite's to say.
std::optional<NotWritable> notWritableBy(const FileAccess& file, uint32_t uid, std::span<const uint32_t> groups);

// This process's user and groups (effective), as the system checks them.
uint32_t processUser();
std::vector<uint32_t> processGroups();

// Test seam, for every thread: the groups a user is in (null: the system's
// databases).
using GroupsOfUserCall = std::optional<std::vector<uint32_t>> (*)(uint32_t uid);
void setGroupsOfUserForTesting(GroupsOfUserCall call) noexcept;
// Test seam, for every thread: the users in a group (null: the system's
// databases).
using MembersOfGroupCall = std::optional<std::vector<uint32_t>> (*)(uint32_t gid);
void setMembersOfGroupForTesting(MembersOfGroupCall call) noexcept;

// Test seam, for every thread: the system's answer whether this process may
// write the file at `path`, for systemLetsWrite (faccessat with W_OK and
// AT_EACCESS when null). Returns 0, or -1 with errno set.
using WriteAccessCall = int (*)(const char* path);
void setWriteAccessCallForTesting(WriteAccessCall call) noexcept;

} // namespace vt6::platform
