#include "platform/file_access.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace vt6::platform {

namespace {

std::atomic<GroupsOfUserCall> gGroupsOfUser{nullptr};
std::atomic<WriteAccessCall> gWriteAccess{nullptr};
std::atomic<MembersOfGroupCall> gMembersOfGroup{nullptr};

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
        const unsigned groupBits =
            findEntry(entries, kAclMask) != nullptr ? permOf(entries, kAclMask, 0) : permOf(entries, kAclGroupOwner, 0);
        if (groupBits != 0) return entries;
        return {{kAclUserOwner, static_cast<uint16_t>(permOf(entries, kAclUserOwner, 0)), kAclNoId},
                {kAclGroupOwner, 0, kAclNoId},
                {kAclOther, static_cast<uint16_t>(permOf(entries, kAclOther, 0)), kAclNoId}};
    }
    return entriesOf(file);
}

// A member of a group, with the groups they are in and what they could do
// with the replaced file.
struct Member {
    uint32_t uid = 0;
    std::vector<uint32_t> groups;
    unsigned before = 0;
};

// Who is in `gid` but `except`, as the databases say: none when they
// cannot say, of the group or of one of its members.
std::optional<std::vector<Member>> membersJudged(const FileAccess& before, uint32_t gid, uint32_t except,
                                                 const GroupsOfUser& groupsOf, const MembersOfGroup& membersOf) {
    if (!membersOf || !groupsOf) return std::nullopt;
    const std::optional<std::vector<uint32_t>> uids = membersOf(gid);
    if (!uids) return std::nullopt;
    std::vector<Member> found;
    for (const uint32_t uid : *uids) {
        if (uid == except ||
            std::any_of(found.begin(), found.end(), [&](const Member& m) { return m.uid == uid; }))
            continue;
        std::optional<std::vector<uint32_t>> groups = groupsOf(uid);
        if (!groups) return std::nullopt;
        if (std::find(groups->begin(), groups->end(), gid) == groups->end()) groups->push_back(gid);
        const unsigned was = before.accessOf(uid, *groups);
        found.push_back(Member{uid, std::move(*groups), was});
    }
    return found;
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

} // namespace

FileAccess planAccess(const FileAccess& before, uint32_t newOwner, uint32_t newGroup, bool listSettable,
                      const GroupsOfUser& groupsOf, const MembersOfGroup& membersOf) {
    const bool ownerChanged = newOwner != before.owner;
    const bool groupChanged = newGroup != before.group;
    FileAccess after;
    after.owner = newOwner;
    after.group = newGroup;
    unsigned special = before.mode & 07000u;
    if (ownerChanged) special &= ~static_cast<unsigned>(S_ISUID);
    if (groupChanged) special &= ~static_cast<unsigned>(S_ISGID);
    if (!ownerChanged && !groupChanged && (listSettable || !before.list)) {
        after.mode = before.mode;
        after.list = before.list;
        return after;
    }

    // What each entry gave, under the old mask.
    std::vector<AccessEntry> entries = effectiveEntries(before);
    const unsigned mask = permOf(entries, kAclMask, 7);
    for (AccessEntry& e : entries)
        if (governed(e)) e.perm = static_cast<uint16_t>(e.perm & mask & 7u);
    const unsigned ownerPerm = permOf(entries, kAclUserOwner, 0);
    const unsigned groupPerm = permOf(entries, kAclGroupOwner, 0);
    const unsigned otherPerm = permOf(entries, kAclOther, 0);

    // The members of the new group, where its entry or bits give them
    // something new: a new group, or bits that stand for a list.
    std::optional<std::vector<Member>> members;
    if (groupChanged || !listSettable) members = membersJudged(before, newGroup, newOwner, groupsOf, membersOf);
    const auto member = [&](uint32_t uid) {
        return members && std::any_of(members->begin(), members->end(), [&](const Member& m) { return m.uid == uid; });
    };
    // A user the list keeps by an entry of their own.
    const auto ownEntry = [&](uint32_t uid) {
        return listSettable && ((ownerChanged && uid == before.owner) || findEntry(entries, kAclUser, uid) != nullptr);
    };
    // The most the new group's entry may give: what every member could do,
    // those kept by an entry of their own aside.
    std::optional<unsigned> membersLeast;
    if (members) {
        unsigned least = 7;
        bool any = false;
        for (const Member& m : *members) {
            if (ownEntry(m.uid)) continue;
            least &= m.before;
            any = true;
        }
        if (any) membersLeast = least;
    }
    // The least a named user (the new owner aside, who takes the owner's
    // bits), or a member of a named group alone, could do.
    unsigned leastUser = 7, leastGroup = 7;
    for (const AccessEntry& e : entries) {
        if (e.tag == kAclUser && e.id != newOwner) leastUser &= e.perm;
        if (e.tag == kAclGroup) leastGroup &= e.perm;
    }
    // Members not known: what a member could do before whatever other
    // group they are in. With an entry of its own, that entry; else
    // others' bits, unless a group entry they matched too (the former
    // group, a named group, one that denied) held them back.
    const AccessEntry* newGroupsOwn = groupChanged ? findEntry(entries, kAclGroup, newGroup) : nullptr;
    const unsigned newGroupPerm = !groupChanged            ? groupPerm
                                  : newGroupsOwn != nullptr ? newGroupsOwn->perm & 7u
                                                            : otherPerm & groupPerm & leastGroup;

    if (!listSettable) {
        // Bits alone: the group bits go to what every member could do; the
        // former owner and the named users fall to the group's bits or
        // others', named groups' members to others'.
        const unsigned ownerCut = ownerChanged ? ownerPerm : 7u;
        const unsigned groupBits = membersLeast ? *membersLeast : newGroupPerm & ownerCut & leastUser;
        // Others' bits reach whoever is not in the new group: where its
        // members are known, a former owner or named user in it is not
        // held back by them.
        unsigned otherBits = otherPerm & leastGroup & (groupChanged ? groupPerm : 7u);
        if (!member(before.owner)) otherBits &= ownerCut;
        for (const AccessEntry& e : entries)
            if (e.tag == kAclUser && e.id != newOwner && !member(e.id)) otherBits &= e.perm;
        after.mode = special | ownerPerm << 6 | groupBits << 3 | otherBits;
        return after;
    }

    if (groupChanged) {
        findEntry(entries, kAclGroupOwner)->perm =
            static_cast<uint16_t>(membersLeast ? *membersLeast : newGroupPerm);
        if (AccessEntry* named = findEntry(entries, kAclGroup, before.group))
            named->perm = static_cast<uint16_t>(named->perm | groupPerm);
        else
            entries.push_back(AccessEntry{kAclGroup, static_cast<uint16_t>(groupPerm), before.group});
    }
    if (ownerChanged) {
        if (AccessEntry* named = findEntry(entries, kAclUser, before.owner))
            named->perm = static_cast<uint16_t>(ownerPerm);
        else
            entries.push_back(AccessEntry{kAclUser, static_cast<uint16_t>(ownerPerm), before.owner});
    }
    after.mode = special;
    FileAccess planned = withEntries(after, entries);
    // Each member the group's entry gives less keeps what they had by an
    // entry of their own: a user's entry is read before any group's.
    if (members) {
        bool added = false;
        for (const Member& m : *members) {
            if (ownEntry(m.uid) || planned.accessOf(m.uid, m.groups) == m.before) continue;
            entries.push_back(AccessEntry{kAclUser, static_cast<uint16_t>(m.before), m.uid});
            added = true;
        }
        if (added) planned = withEntries(after, entries);
    }
    return planned;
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

std::optional<std::vector<uint32_t>> membersOfGroup(uint32_t gid) {
    if (const MembersOfGroupCall call = gMembersOfGroup.load(std::memory_order_acquire)) return call(gid);
    std::vector<uint32_t> members;
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    int rc = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (rc != ERANGE) break;
        buffer.resize(buffer.size() * 4);
    }
    // These say "no such group" (getgrgid_r(3)); anything else, that the
    // database could not be read.
    if (rc != 0 && rc != ENOENT && rc != ESRCH && rc != EBADF && rc != EPERM) return std::nullopt;
    std::vector<char> userBuffer(1024);
    if (found != nullptr && found->gr_mem != nullptr) {
        for (char** name = found->gr_mem; *name != nullptr; ++name) {
            passwd user{};
            passwd* is = nullptr;
            int userRc = 0;
            for (int attempt = 0; attempt < 8; ++attempt) {
                userRc = ::getpwnam_r(*name, &user, userBuffer.data(), userBuffer.size(), &is);
                if (userRc != ERANGE) break;
                userBuffer.resize(userBuffer.size() * 4);
            }
            if (is != nullptr) members.push_back(static_cast<uint32_t>(is->pw_uid));
        }
    }
    // Those whose own group it is: only a pass over every user tells. The
    // pass is one for the whole process.
    static std::mutex passing;
    const std::lock_guard<std::mutex> lock(passing);
    ::setpwent();
    for (;;) {
        passwd user{};
        passwd* is = nullptr;
        rc = ::getpwent_r(&user, userBuffer.data(), userBuffer.size(), &is);
        if (rc == ERANGE && userBuffer.size() < (1u << 20)) {
            userBuffer.resize(userBuffer.size() * 4);
            continue;
        }
        if (rc != 0 || is == nullptr) break;
        if (static_cast<uint32_t>(is->pw_gid) == gid) members.push_back(static_cast<uint32_t>(is->pw_uid));
    }
    ::endpwent();
    if (rc != 0 && rc != ENOENT) return std::nullopt;
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return members;
}

GroupDatabase rememberedGroupDatabase() {
    using Answers = std::map<uint32_t, std::optional<std::vector<uint32_t>>>;
    auto groups = std::make_shared<Answers>();
    auto members = std::make_shared<Answers>();
    return GroupDatabase{
        [groups](uint32_t uid) {
            auto [at, asked] = groups->try_emplace(uid);
            if (asked) at->second = groupsOfUser(uid);
            return at->second;
        },
        [members](uint32_t gid) {
            auto [at, asked] = members->try_emplace(gid);
            if (asked) at->second = membersOfGroup(gid);
            return at->second;
        },
    };
}

std::vector<IdentityAccess> compareAccess(const FileAccess& before, const FileAccess& after,
                                          const GroupsOfUser& groupsOf, const MembersOfGroup& membersOf) {
    std::vector<IdentityAccess> found;
    const auto listed = [&](IdentityAccess::Kind kind, uint32_t id) {
        return std::any_of(found.begin(), found.end(), [&](const IdentityAccess& seen) {
            const bool isUser = seen.kind == IdentityAccess::Kind::owner || seen.kind == IdentityAccess::Kind::user;
            return seen.id == id && (kind == IdentityAccess::Kind::group ? seen.kind == kind : isUser);
        });
    };
    const auto judge = [&](IdentityAccess::Kind kind, uint32_t uid, const std::vector<uint32_t>& groups) {
        found.push_back(IdentityAccess{kind, uid, before.accessOf(uid, groups), after.accessOf(uid, groups)});
    };
    const auto user = [&](IdentityAccess::Kind kind, uint32_t uid) {
        if (listed(kind, uid)) return;
        judge(kind, uid,
              groupsOf ? groupsOf(uid).value_or(std::vector<uint32_t>{}) : std::vector<uint32_t>{});
    };
    const auto group = [&](uint32_t gid) {
        if (listed(IdentityAccess::Kind::group, gid)) return;
        const uint32_t only[] = {gid};
        found.push_back(IdentityAccess{IdentityAccess::Kind::group, gid, before.accessOf(std::nullopt, only),
                                       after.accessOf(std::nullopt, only)});
    };
    const auto namedUsers = [&](const FileAccess& file) {
        if (!file.list) return;
        for (const AccessEntry& e : *file.list)
            if (e.tag == kAclUser && e.id != before.owner && e.id != after.owner) user(IdentityAccess::Kind::user, e.id);
    };
    user(IdentityAccess::Kind::owner, before.owner);
    if (before.list) {
        // The new owner, named before, keeps being listed as such.
        for (const AccessEntry& e : *before.list)
            if (e.tag == kAclUser && e.id != before.owner) user(IdentityAccess::Kind::user, e.id);
    }
    namedUsers(after);
    // Where the files differ, the members of the new file's group, whom its
    // group entry or bits now reach.
    std::optional<std::vector<Member>> members;
    if (!(before == after)) members = membersJudged(before, after.group, after.owner, groupsOf, membersOf);
    if (members) {
        for (const Member& m : *members) {
            if (listed(IdentityAccess::Kind::user, m.uid)) continue;
            judge(IdentityAccess::Kind::user, m.uid, m.groups);
        }
    }
    const auto groupsOfFile = [&](const FileAccess& file) {
        if (!(members && file.group == after.group)) group(file.group);
        if (file.list) {
            for (const AccessEntry& e : *file.list)
                if (e.tag == kAclGroup && !(members && e.id == after.group)) group(e.id);
        }
    };
    groupsOfFile(before);
    groupsOfFile(after);
    // Members not known: one who is in a group the old file named and in
    // the new file's group too may be given the new group's bits alone.
    if (!members && !(before == after) && before.list) {
        for (const AccessEntry& e : *before.list) {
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

OwnerChange ownerChangeOf(const FileAccess& before, const FileAccess& after, int keptError,
                          const GroupsOfUser& groupsOf, const MembersOfGroup& membersOf) {
    OwnerChange change;
    const bool ownerChanged = after.owner != before.owner;
    const bool groupChanged = after.group != before.group;
    for (const IdentityAccess& who : compareAccess(before, after, groupsOf, membersOf)) {
        using Kind = IdentityAccess::Kind;
        if (who.kind == Kind::owner && ownerChanged) {
            change.formerOwner = userNameOf(before.owner);
            change.newOwner = userNameOf(after.owner);
            change.ownerAccess = who.before;
            change.ownerAfter = who.after;
            continue;
        }
        if (who.kind == Kind::group && who.id == before.group && !who.alsoIn && groupChanged) {
            change.formerGroup = groupNameOf(before.group);
            change.newGroup = groupNameOf(after.group);
            change.groupAccess = who.before;
            change.groupAfter = who.after;
            continue;
        }
        if (who.lost() == 0) continue;
        OwnerChange::Fall fall;
        fall.before = who.before;
        fall.after = who.after;
        switch (who.kind) {
            case Kind::owner:
            case Kind::user:
                fall.who = OwnerChange::Fall::Who::user;
                fall.name = userNameOf(who.id);
                break;
            case Kind::group:
                fall.who = OwnerChange::Fall::Who::group;
                fall.name = groupNameOf(who.id);
                if (who.alsoIn) fall.alsoIn = groupNameOf(*who.alsoIn);
                // Listed as a group only where its members were not known.
                fall.membersUnknown = (who.id == after.group || who.alsoIn) && groupChanged;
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

std::optional<Takeover> takeoverOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Whether to ask is the system's answer; the model below only plans
    // and words what the save will do.
    if (systemLetsWrite(path)) return std::nullopt;
    int listError = 0;
    const std::optional<std::string> list = readAccessList(-1, path, listError);
    std::optional<FileAccess> before =
        fileAccessRead(st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777), list, listError);
    const uint32_t uid = processUser();
    const std::vector<uint32_t> groups = processGroups();
    // The save passes on no list it could not read, nor builds one on it:
    // it plans from the bits, the group given no more than others.
    const bool opaque = !before;
    if (opaque) before = opaqueFileAccess(st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777));
    Takeover takeover;
    takeover.path = path;
    // Where the model would let this user write, the system has shown it
    // wrong about this file: only the refusal is known.
    takeover.why = notWritableBy(*before, uid, groups).value_or(NotWritable::system);
    // The whole record of the file as this look saw it: the save replaces
    // only that file, unchanged since.
    takeover.stamp = fileStampOf(st);
    takeover.before = *before;
    // The group the new file gets: the old one where this user is in it,
    // else a set-gid folder's, else the user's own.
    uint32_t newGroup = groups.front();
    if (std::find(groups.begin(), groups.end(), before->group) != groups.end()) {
        newGroup = before->group;
    } else {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat in {};
        if (::stat(folder.c_str(), &in) == 0 && (in.st_mode & S_ISGID) != 0) newGroup = in.st_gid;
    }
    takeover.listSettable = listError != ENOTSUP && !opaque;
    takeover.noListError = opaque ? listError : ENOTSUP;
    takeover.after = planAccess(*before, uid, newGroup, takeover.listSettable);
    takeover.change = compareAccess(takeover.before, takeover.after);
    return takeover;
}

void setGroupsOfUserForTesting(GroupsOfUserCall call) noexcept {
    gGroupsOfUser.store(call, std::memory_order_release);
}

void setWriteAccessCallForTesting(WriteAccessCall call) noexcept {
    gWriteAccess.store(call, std::memory_order_release);
}

void setMembersOfGroupForTesting(MembersOfGroupCall call) noexcept {
    gMembersOfGroup.store(call, std::memory_order_release);
}

} // namespace vt6::platform
