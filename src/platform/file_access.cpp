#include "platform/file_access.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/paths.hpp"

namespace vt6::platform {

namespace {

std::atomic<WriteAccessCall> gWriteAccess{nullptr};
std::atomic<GroupsOfUserCall> gGroupsOfUser{nullptr};

bool governed(const AccessEntry& e) { return e.tag == kAclUser || e.tag == kAclGroupOwner || e.tag == kAclGroup; }

const AccessEntry* findEntry(const std::vector<AccessEntry>& entries, uint16_t tag, uint32_t id = kAclNoId) {
    for (const AccessEntry& e : entries)
        if (e.tag == tag && (id == kAclNoId || e.id == id)) return &e;
    return nullptr;
}

AccessEntry* findEntry(std::vector<AccessEntry>& entries, uint16_t tag, uint32_t id = kAclNoId) {
    for (AccessEntry& e : entries)
        if (e.tag == tag && (id == kAclNoId || e.id == id)) return &e;
    return nullptr;
}

// The entries the bits stand for where a file holds no list.
std::vector<AccessEntry> entriesOf(const FileAccess& file) {
    if (file.list) return *file.list;
    return {{kAclUserOwner, static_cast<uint16_t>((file.mode >> 6) & 7), kAclNoId},
            {kAclGroupOwner, static_cast<uint16_t>((file.mode >> 3) & 7), kAclNoId},
            {kAclOther, static_cast<uint16_t>(file.mode & 7), kAclNoId}};
}

unsigned permOf(const std::vector<AccessEntry>& entries, uint16_t tag, unsigned none) {
    const AccessEntry* e = findEntry(entries, tag);
    return e != nullptr ? e->perm & 7u : none;
}

// The entries of a file's list as the system reads them: none where the
// list's mask (or, without one, its group entry) gives nothing, since
// Linux then goes by the bits alone and the list names nobody.
const std::vector<AccessEntry>* readList(const FileAccess& file) {
    if (!file.list) return nullptr;
    const std::vector<AccessEntry>& entries = *file.list;
    const unsigned groupBits =
        findEntry(entries, kAclMask) != nullptr ? permOf(entries, kAclMask, 0) : permOf(entries, kAclGroupOwner, 0);
    return groupBits != 0 ? &entries : nullptr;
}

} // namespace

unsigned FileAccess::accessOf(std::optional<uint32_t> uid, std::span<const uint32_t> groups) const {
    const auto in = [&](uint32_t g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
    if (!list) {
        if (uid && *uid == owner) return (mode >> 6) & 7u;
        if (in(group)) return (mode >> 3) & 7u;
        return mode & 7u;
    }
    const std::vector<AccessEntry>& entries = *list;
    if (uid && *uid == owner) return permOf(entries, kAclUserOwner, 0);
    const unsigned mask = permOf(entries, kAclMask, 7);
    // Linux reads no list whose mask (the group bits) gives nothing: the
    // owning group gets nothing then, and everybody else, named or not,
    // what others get.
    const unsigned groupBits = findEntry(entries, kAclMask) != nullptr ? mask : permOf(entries, kAclGroupOwner, 0);
    if (groupBits == 0) return in(group) ? 0u : permOf(entries, kAclOther, 0);
    if (uid) {
        if (const AccessEntry* named = findEntry(entries, kAclUser, *uid)) return named->perm & mask & 7u;
    }
    // Every group entry that matches counts; one that matches and grants
    // nothing still keeps its members from the bits of others.
    bool matched = false;
    unsigned granted = 0;
    for (const AccessEntry& e : entries) {
        if ((e.tag == kAclGroupOwner && in(group)) || (e.tag == kAclGroup && in(e.id))) {
            matched = true;
            granted |= e.perm;
        }
    }
    if (matched) return granted & mask & 7u;
    return permOf(entries, kAclOther, 0);
}

std::optional<std::string> FileAccess::encodedList() const {
    if (!list) return std::nullopt;
    return encodeAccessList(*list);
}

std::optional<FileAccess> fileAccessOf(uint32_t owner, uint32_t group, unsigned mode,
                                       const std::optional<std::string>& list) {
    FileAccess file;
    file.owner = owner;
    file.group = group;
    file.mode = mode & 07777u;
    if (list) {
        file.list = decodeAccessList(*list);
        if (!file.list) return std::nullopt;
    }
    return file;
}

std::optional<FileAccess> fileAccessRead(uint32_t owner, uint32_t group, unsigned mode,
                                         const std::optional<std::string>& list, int listError) {
    if (!list && listError != 0 && listError != ENODATA && listError != ENOTSUP) return std::nullopt;
    return fileAccessOf(owner, group, mode, list);
}

FileAccess opaqueFileAccess(uint32_t owner, uint32_t group, unsigned mode) {
    const unsigned bits = mode & 07777u;
    return FileAccess{owner, group, bits & ~((~bits & 7u) << 3), std::nullopt};
}

namespace {

// The entries the system goes by: where a list's mask gives nothing, it
// reads the bits alone, and the named entries give what others get.
std::vector<AccessEntry> effectiveEntries(const FileAccess& file) {
    if (file.list) {
        const std::vector<AccessEntry>& entries = *file.list;
        if (readList(file) != nullptr) return entries;
        return {{kAclUserOwner, static_cast<uint16_t>(permOf(entries, kAclUserOwner, 0)), kAclNoId},
                {kAclGroupOwner, 0, kAclNoId},
                {kAclOther, static_cast<uint16_t>(permOf(entries, kAclOther, 0)), kAclNoId}};
    }
    return entriesOf(file);
}

// The list as the system takes it, and the bits it then shows: the mask
// lets each entry count as planned (each gives no more than it should, so
// raising the mask widens nobody). A mask of nothing would have the list
// not read, and the named users get what others get: where named entries
// give nothing and others something, the mask shows others' bits instead.
FileAccess withEntries(const FileAccess& plan, std::vector<AccessEntry> entries) {
    FileAccess after = plan;
    unsigned raised = 0;
    bool named = false;
    for (const AccessEntry& e : entries) {
        if (governed(e)) raised |= e.perm;
        if (e.tag == kAclUser || e.tag == kAclGroup) named = true;
    }
    const unsigned otherPerm = permOf(entries, kAclOther, 0);
    const unsigned mask = raised != 0 ? raised : named ? otherPerm : 0u;
    if (AccessEntry* m = findEntry(entries, kAclMask))
        m->perm = static_cast<uint16_t>(mask);
    else
        entries.push_back(AccessEntry{kAclMask, static_cast<uint16_t>(mask), kAclNoId});
    // The system takes entries only in its own order.
    std::sort(entries.begin(), entries.end(), [](const AccessEntry& a, const AccessEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    after.mode = (plan.mode & 07000u) | permOf(entries, kAclUserOwner, 0) << 6 | mask << 3 | otherPerm;
    after.list = std::move(entries);
    return after;
}

// What the old file gave, read from the file alone: each entry under its
// mask, and what a member of the new group may be given. Nobody's groups
// are asked of any database: one may be huge or answer only in part, and
// a process may hold groups no database shows.
struct Basis {
    std::vector<AccessEntry> entries;  // each giving what it gave under the old mask
    bool ownerChanged = false, groupChanged = false;
    unsigned special = 0;  // set-uid, set-gid and sticky that stay
    unsigned ownerPerm = 0, groupPerm = 0, otherPerm = 0;
    // The least a named user (the new owner aside, who takes the owner's
    // bits), or a member of a named group alone, could do.
    unsigned leastUser = 7, leastGroup = 7;
    // The most the new group may give its members: what they had through
    // an entry of its own; else others' bits, but never more than any
    // group the old file named gave, since a member of the new group may
    // be in that one too, and group entries add up.
    unsigned newGroupPerm = 0;
};

Basis basisOf(const FileAccess& before, uint32_t newOwner, uint32_t newGroup) {
    Basis b;
    b.ownerChanged = newOwner != before.owner;
    b.groupChanged = newGroup != before.group;
    b.special = before.mode & 07000u;
    if (b.ownerChanged) b.special &= ~static_cast<unsigned>(S_ISUID);
    if (b.groupChanged) b.special &= ~static_cast<unsigned>(S_ISGID);
    b.entries = effectiveEntries(before);
    const unsigned mask = permOf(b.entries, kAclMask, 7);
    for (AccessEntry& e : b.entries)
        if (governed(e)) e.perm = static_cast<uint16_t>(e.perm & mask & 7u);
    b.ownerPerm = permOf(b.entries, kAclUserOwner, 0);
    b.groupPerm = permOf(b.entries, kAclGroupOwner, 0);
    b.otherPerm = permOf(b.entries, kAclOther, 0);
    for (const AccessEntry& e : b.entries) {
        if (e.tag == kAclUser && e.id != newOwner) b.leastUser &= e.perm;
        if (e.tag == kAclGroup) b.leastGroup &= e.perm;
    }
    const AccessEntry* own = b.groupChanged ? findEntry(b.entries, kAclGroup, newGroup) : nullptr;
    b.newGroupPerm = !b.groupChanged ? b.groupPerm
                     : own != nullptr ? own->perm & 7u
                                      : b.otherPerm & b.groupPerm & b.leastGroup;
    return b;
}

// Bits alone: the group bits go to what a member of the new group may be
// given, and no more than the former owner and the named users had (any
// of them may be in it); others' bits to what every entry that could
// match their users allowed. `formerOwnerNamed`: a list names the former
// owner, who is held back by neither.
std::pair<unsigned, unsigned> bareBits(const Basis& b, uint32_t newOwner, bool formerOwnerNamed) {
    const unsigned ownerCut = b.ownerChanged && !formerOwnerNamed ? b.ownerPerm : 7u;
    const unsigned groupBits = b.newGroupPerm & ownerCut & b.leastUser;
    unsigned otherBits = b.otherPerm & b.leastGroup & (b.groupChanged ? b.groupPerm : 7u) & ownerCut;
    for (const AccessEntry& e : b.entries)
        if (e.tag == kAclUser && e.id != newOwner) otherBits &= e.perm;
    return {groupBits, otherBits};
}

} // namespace

FileAccess planAccess(const FileAccess& before, uint32_t newOwner, uint32_t newGroup, bool listSettable) {
    FileAccess after;
    after.owner = newOwner;
    after.group = newGroup;
    const Basis b = basisOf(before, newOwner, newGroup);
    if (!b.ownerChanged && !b.groupChanged && (listSettable || !before.list)) {
        after.mode = before.mode;
        after.list = before.list;
        return after;
    }
    if (!listSettable) {
        const auto [groupBits, otherBits] = bareBits(b, newOwner, false);
        after.mode = b.special | b.ownerPerm << 6 | groupBits << 3 | otherBits;
        return after;
    }
    // The old entries, less those the new owner's and group's classes make
    // useless, before anything is added: the new owner's own entry (the
    // owner's bits are theirs), and the new group's own entry, which its
    // class entry now gives. The list then grows only by the former
    // owner's and group's entries where the new owner and group had none
    // to make room: a list as long as the old one fits where the old one
    // did; a longer one may not (the question says so first).
    std::vector<AccessEntry> entries = b.entries;
    std::erase_if(entries, [&](const AccessEntry& e) {
        return (b.ownerChanged && e.tag == kAclUser && e.id == newOwner) ||
               (b.groupChanged && e.tag == kAclGroup && e.id == newGroup);
    });
    if (b.groupChanged) {
        findEntry(entries, kAclGroupOwner)->perm = static_cast<uint16_t>(b.newGroupPerm);
        if (AccessEntry* named = findEntry(entries, kAclGroup, before.group))
            named->perm = static_cast<uint16_t>(named->perm | b.groupPerm);
        else
            entries.push_back(AccessEntry{kAclGroup, static_cast<uint16_t>(b.groupPerm), before.group});
    }
    if (b.ownerChanged) {
        if (AccessEntry* named = findEntry(entries, kAclUser, before.owner))
            named->perm = static_cast<uint16_t>(b.ownerPerm);
        else
            entries.push_back(AccessEntry{kAclUser, static_cast<uint16_t>(b.ownerPerm), before.owner});
    }
    after.mode = b.special;
    return withEntries(after, entries);
}

std::optional<FileAccess> shortListAccess(const FileAccess& before, uint32_t newOwner, uint32_t newGroup) {
    const Basis b = basisOf(before, newOwner, newGroup);
    if (!b.ownerChanged) return std::nullopt;
    FileAccess after;
    after.owner = newOwner;
    after.group = newGroup;
    after.mode = b.special;
    const auto [groupBits, otherBits] = bareBits(b, newOwner, true);
    return withEntries(after, {{kAclUserOwner, static_cast<uint16_t>(b.ownerPerm), kAclNoId},
                               {kAclUser, static_cast<uint16_t>(b.ownerPerm), before.owner},
                               {kAclGroupOwner, static_cast<uint16_t>(groupBits), kAclNoId},
                               {kAclOther, static_cast<uint16_t>(otherBits), kAclNoId}});
}

std::optional<std::vector<uint32_t>> groupsOfUser(uint32_t uid) {
    if (const GroupsOfUserCall call = gGroupsOfUser.load(std::memory_order_acquire)) return call(uid);
    std::vector<char> buffer(1024);
    passwd entry{};
    passwd* found = nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc != ERANGE) break;
        buffer.resize(buffer.size() * 4);
    }
    if (found == nullptr || found->pw_name == nullptr) return std::nullopt;
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            return std::vector<uint32_t>(groups.begin(), groups.end());
        }
        groups.resize(static_cast<size_t>(std::max(count, static_cast<int>(groups.size()) * 2)));
    }
    return std::nullopt;
}

std::vector<IdentityAccess> compareAccess(const FileAccess& before, const FileAccess& after) {
    std::vector<IdentityAccess> found;
    const auto listed = [&](IdentityAccess::Kind kind, uint32_t id) {
        return std::any_of(found.begin(), found.end(), [&](const IdentityAccess& seen) {
            const bool isUser = seen.kind == IdentityAccess::Kind::owner || seen.kind == IdentityAccess::Kind::user;
            return seen.id == id && (kind == IdentityAccess::Kind::group ? seen.kind == kind : isUser);
        });
    };
    // A user's groups are not asked: only the files' own groups can change
    // what a user named by either file gets, so each is judged in and out
    // of them. A user whose own entry decides before, and whose access
    // after hangs at most on being in the new file's group, is said as
    // they are, in it and out of it; anyone else to have had the most and
    // to keep the least.
    const uint32_t fileGroups[] = {before.group, after.group};
    const auto user = [&](IdentityAccess::Kind kind, uint32_t uid) {
        if (listed(kind, uid)) return;
        unsigned was[4], is[4];
        for (unsigned in = 0; in < 4; ++in) {
            std::vector<uint32_t> groups;
            for (unsigned i = 0; i < 2; ++i)
                if ((in >> i & 1) != 0) groups.push_back(fileGroups[i]);
            was[in] = before.accessOf(uid, groups);
            is[in] = after.accessOf(uid, groups);
        }
        // in: bit 0 the old group, bit 1 the new.
        const bool wasOne = was[1] == was[0] && was[2] == was[0] && was[3] == was[0];
        const bool isByNewGroup = after.group == before.group ? is[1] == is[2] && is[2] == is[3]
                                                              : is[1] == is[0] && is[3] == is[2];
        IdentityAccess who{kind, uid, 0, 7};
        if (wasOne && isByNewGroup) {
            who.before = was[0];
            who.after = is[0];
            if (is[3] != is[0]) who.afterInGroup = is[3];
        } else {
            for (unsigned in = 0; in < 4; ++in) {
                who.before |= was[in];
                who.after &= is[in];
            }
        }
        found.push_back(who);
    };
    const auto group = [&](uint32_t gid) {
        if (listed(IdentityAccess::Kind::group, gid)) return;
        const uint32_t only[] = {gid};
        found.push_back(IdentityAccess{IdentityAccess::Kind::group, gid, before.accessOf(std::nullopt, only),
                                       after.accessOf(std::nullopt, only)});
    };
    const auto namedUsers = [&](const FileAccess& file) {
        const std::vector<AccessEntry>* entries = readList(file);
        if (entries == nullptr) return;
        for (const AccessEntry& e : *entries)
            if (e.tag == kAclUser && e.id != before.owner && e.id != after.owner) user(IdentityAccess::Kind::user, e.id);
    };
    user(IdentityAccess::Kind::owner, before.owner);
    // Without a list, what the former owner keeps may hang on whether they
    // are in the new file's group: there, and only there, one look at
    // their groups, as the database has them, words it; where it does not
    // know them, what they keep in the group and out of it is said.
    if (found.back().kind == IdentityAccess::Kind::owner && after.owner != before.owner && !after.list &&
        after.accessOf(before.owner, {}) != after.accessOf(before.owner, std::span<const uint32_t>(&after.group, 1))) {
        if (const std::optional<std::vector<uint32_t>> groups = groupsOfUser(before.owner)) {
            found.back().after = after.accessOf(before.owner, *groups);
            found.back().afterInGroup.reset();
        }
    }
    // Only a list the system reads names anybody.
    if (const std::vector<AccessEntry>* entries = readList(before)) {
        // The new owner, named before, keeps being listed as such.
        for (const AccessEntry& e : *entries)
            if (e.tag == kAclUser && e.id != before.owner) user(IdentityAccess::Kind::user, e.id);
    }
    namedUsers(after);
    const auto groupsOfFile = [&](const FileAccess& file) {
        group(file.group);
        if (const std::vector<AccessEntry>* entries = readList(file)) {
            for (const AccessEntry& e : *entries)
                if (e.tag == kAclGroup) group(e.id);
        }
    };
    groupsOfFile(before);
    groupsOfFile(after);
    // The new group's members, judged as a class (those in no other group
    // either file names): what holds them back is a group the old file
    // named that gave less, which any of them may be in too.
    for (IdentityAccess& who : found) {
        if (who.kind != IdentityAccess::Kind::group || who.id != after.group || after.group == before.group) continue;
        const unsigned lost = who.lost();
        if (lost == 0) continue;
        const auto gave = [&](uint32_t gid) {
            const uint32_t only[] = {gid};
            return before.accessOf(std::nullopt, only);
        };
        if ((gave(before.group) & lost) != lost) {
            who.heldBy = before.group;
        } else if (const std::vector<AccessEntry>* entries = readList(before)) {
            for (const AccessEntry& e : *entries)
                if (e.tag == kAclGroup && e.id != after.group && (gave(e.id) & lost) != lost) {
                    who.heldBy = e.id;
                    break;
                }
        }
    }
    // One in a group the old file named and in the new file's group too
    // may be given the new group's bits alone.
    if (const std::vector<AccessEntry>* entries = readList(before); !(before == after) && entries != nullptr) {
        for (const AccessEntry& e : *entries) {
            if (e.tag != kAclGroup || e.id == after.group) continue;
            const uint32_t both[] = {e.id, after.group};
            found.push_back(IdentityAccess{IdentityAccess::Kind::group, e.id, before.accessOf(std::nullopt, both),
                                           after.accessOf(std::nullopt, both), after.group});
        }
    }
    found.push_back(IdentityAccess{IdentityAccess::Kind::others, 0, before.accessOf(std::nullopt, {}),
                                   after.accessOf(std::nullopt, {})});
    return found;
}

OwnerChange ownerChangeOf(const FileAccess& before, const FileAccess& after, int keptError) {
    OwnerChange change;
    const bool ownerChanged = after.owner != before.owner;
    const bool groupChanged = after.group != before.group;
    size_t users = 0, groups = 0, pairs = 0;
    // Each name looked up once: a file-based database reads through every
    // entry before the one asked, groups of thousands of members included.
    std::map<uint32_t, std::string> userNames, groupNames;
    const auto userName = [&](uint32_t uid) {
        auto [at, fresh] = userNames.try_emplace(uid);
        if (fresh) at->second = userNameOf(uid);
        return at->second;
    };
    const auto groupName = [&](uint32_t gid) {
        auto [at, fresh] = groupNames.try_emplace(gid);
        if (fresh) at->second = groupNameOf(gid);
        return at->second;
    };
    for (const IdentityAccess& who : compareAccess(before, after)) {
        using Kind = IdentityAccess::Kind;
        if (who.kind == Kind::owner && ownerChanged) {
            change.formerOwner = userName(before.owner);
            change.newOwner = userName(after.owner);
            change.ownerAccess = who.before;
            change.ownerAfter = who.after;
            if (who.afterInGroup) {
                change.ownerInGroup = groupName(after.group);
                change.ownerAfterInGroup = *who.afterInGroup;
            }
            continue;
        }
        if (who.kind == Kind::group && who.id == before.group && !who.alsoIn && groupChanged) {
            change.formerGroup = groupName(before.group);
            change.newGroup = groupName(after.group);
            change.groupAccess = who.before;
            change.groupAfter = who.after;
            continue;
        }
        if (who.lost() == 0) continue;
        // Names for the few the words name; the rest go by number.
        const auto named = [](size_t& count, auto name, uint32_t id) {
            return ++count <= kFallsNamed ? name(id) : std::to_string(id);
        };
        OwnerChange::Fall fall;
        fall.before = who.before;
        fall.after = who.after;
        switch (who.kind) {
            case Kind::owner:
            case Kind::user:
                fall.who = OwnerChange::Fall::Who::user;
                fall.name = named(users, userName, who.id);
                if (who.afterInGroup) {
                    fall.inGroup = groupName(after.group);
                    fall.afterInGroup = *who.afterInGroup;
                }
                break;
            case Kind::group:
                fall.who = OwnerChange::Fall::Who::group;
                if (who.alsoIn) {
                    fall.name = named(pairs, groupName, who.id);
                    fall.alsoIn = groupName(*who.alsoIn);
                } else {
                    fall.name = who.id == after.group ? groupName(who.id) : named(groups, groupName, who.id);
                }
                // The new group's members whom neither file names, as one.
                fall.membersUnknown = (who.id == after.group || who.alsoIn) && groupChanged;
                if (who.heldBy) {
                    fall.heldBy = groupName(*who.heldBy);
                    const uint32_t only[] = {*who.heldBy};
                    fall.heldByGave = before.accessOf(std::nullopt, only);
                }
                break;
            case Kind::others:
                fall.who = OwnerChange::Fall::Who::others;
                break;
        }
        change.falls.push_back(std::move(fall));
    }
    if (change.any()) change.keptError = keptError;
    return change;
}

uint32_t processUser() { return static_cast<uint32_t>(::geteuid()); }

std::vector<uint32_t> processGroups() {
    std::vector<uint32_t> groups{static_cast<uint32_t>(::getegid())};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        const int got = ::getgroups(count, more.data());
        for (int i = 0; i < got; ++i) groups.push_back(static_cast<uint32_t>(more[static_cast<size_t>(i)]));
    }
    return groups;
}

std::optional<NotWritable> notWritableBy(const FileAccess& file, uint32_t uid, std::span<const uint32_t> groups) {
    if (uid == 0 || (file.accessOf(uid, groups) & 2u) != 0) return std::nullopt;
    if (uid == file.owner) return NotWritable::ownReadOnly;
    // An entry of the list that named this user or one of their groups
    // decided; else the bits did.
    if (file.list) {
        for (const AccessEntry& e : *file.list) {
            if (e.tag == kAclUser && e.id == uid) return NotWritable::list;
            if (e.tag == kAclGroup && std::find(groups.begin(), groups.end(), e.id) != groups.end())
                return NotWritable::list;
        }
    }
    return NotWritable::bits;
}

bool systemLetsWrite(const std::string& path) {
    const WriteAccessCall call = gWriteAccess.load(std::memory_order_acquire);
    if ((call != nullptr ? call(path.c_str()) : ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS)) == 0)
        return true;
    return errno != EACCES && errno != EPERM;
}

namespace {

// Whether the file system may have no room for `list` on the file that
// replaces the one at `path`, beside the user attributes the save gives it
// too: where together they need more than one block of the file system, as
// ext4 keeps all of a file's attributes beyond its inode in one block (its
// own header and end take 36 bytes) and a list as 4 bytes, and 4 for each
// entry that names nobody and 8 for each that does. The room in the inode
// itself is not counted: it only adds room. Elsewhere (xfs, btrfs) a
// file's attributes have more room than that.
bool listMayNotFit(const std::string& path, const std::vector<AccessEntry>& list) {
    struct statvfs fs {};
    const size_t block = ::statvfs(parentPath(path).c_str(), &fs) == 0 && fs.f_bsize > 0 ? fs.f_bsize : 4096;
    size_t listBytes = 4;
    for (const AccessEntry& e : list) listBytes += e.tag == kAclUser || e.tag == kAclGroup ? 8 : 4;
    return 36 + kAttributeEntryBytes + listBytes + userAttributeRoomAt(path) > block;
}

} // namespace

std::optional<Takeover> takeoverOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Whether to ask is the system's answer; the model below only plans
    // and words what the save will do.
    const bool writable = systemLetsWrite(path);
    const uint32_t uid = processUser();
    // A writer's save of their own file (or an administrator's, who gives
    // it back) keeps its owner, and its list as it stands.
    if (writable && (uid == st.st_uid || uid == 0)) return std::nullopt;
    int listError = 0;
    const std::optional<std::string> list = readAccessList(-1, path, listError);
    std::optional<FileAccess> before =
        fileAccessRead(st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777), list, listError);
    const std::vector<uint32_t> groups = processGroups();
    // The save passes on no list it could not read, nor builds one on it:
    // it plans from the bits, the group given no more than others.
    const bool opaque = !before;
    if (opaque) before = opaqueFileAccess(st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777));
    Takeover takeover;
    takeover.path = path;
    // A writer is asked only where the longer list may not fit (below).
    // Where the model would let a refused user write, the system has shown
    // it wrong about this file: only the refusal is known.
    takeover.why =
        writable ? NotWritable::listMayNotFit : notWritableBy(*before, uid, groups).value_or(NotWritable::system);
    // The whole record of the file, as every record is taken (its
    // attributes too), where it is the file this look saw: the save
    // replaces only that file, unchanged since.
    takeover.stamp = queryFileStamp(path);
    if (!sameUnchanged(fileStampOf(st), takeover.stamp)) takeover.stamp = fileStampOf(st);
    takeover.before = *before;
    // The group the new file gets: the old one where this user is in it,
    // else a set-gid folder's, else the user's own.
    uint32_t newGroup = groups.front();
    if (std::find(groups.begin(), groups.end(), before->group) != groups.end()) {
        newGroup = before->group;
    } else {
        struct stat in {};
        if (::stat(parentPath(path).c_str(), &in) == 0 && (in.st_mode & S_ISGID) != 0) newGroup = in.st_gid;
    }
    takeover.listSettable = listError != ENOTSUP && !opaque;
    takeover.noListError = opaque ? listError : ENOTSUP;
    takeover.after = planAccess(*before, uid, newGroup, takeover.listSettable);
    const bool grows = takeover.listSettable && takeover.after.list && before->list &&
                       takeover.after.list->size() > before->list->size();
    if (grows) takeover.shortAfter = shortListAccess(*before, uid, newGroup);
    // A writer is asked only where the list that keeps everyone's access
    // must be longer than the one the file held, and may not fit: the
    // question says first what the save gives then. Else nothing more is
    // looked at.
    if (writable && !(grows && takeover.shortAfter && listMayNotFit(path, *takeover.after.list))) return std::nullopt;
    takeover.change = compareAccess(takeover.before, takeover.after);
    return takeover;
}

void setGroupsOfUserForTesting(GroupsOfUserCall call) noexcept {
    gGroupsOfUser.store(call, std::memory_order_release);
}

void setWriteAccessCallForTesting(WriteAccessCall call) noexcept {
    gWriteAccess.store(call, std::memory_order_release);
}

} // namespace vt6::platform
