#include "platform/file_access.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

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

FileAccess planAccess(const FileAccess& before, uint32_t newOwner, uint32_t newGroup, bool listSettable) {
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
    std::vector<AccessEntry> entries = entriesOf(before);
    const unsigned mask = permOf(entries, kAclMask, 7);
    for (AccessEntry& e : entries)
        if (governed(e)) e.perm = static_cast<uint16_t>(e.perm & mask & 7u);
    const unsigned ownerPerm = permOf(entries, kAclUserOwner, 0);
    const unsigned groupPerm = permOf(entries, kAclGroupOwner, 0);
    const unsigned otherPerm = permOf(entries, kAclOther, 0);
    // The least a named user, or a member of a named group alone, could do.
    unsigned leastUser = 7, leastGroup = 7;
    for (const AccessEntry& e : entries) {
        if (e.tag == kAclUser) leastUser &= e.perm;
        if (e.tag == kAclGroup) leastGroup &= e.perm;
    }
    // What the new group's entry may give: what a member could do before
    // whatever other group they are in. With an entry of its own, that
    // entry; else others' bits, unless a group entry they matched too (the
    // former group, a named group, one that denied) held them back.
    const AccessEntry* newGroupsOwn = groupChanged ? findEntry(entries, kAclGroup, newGroup) : nullptr;
    const unsigned newGroupPerm = !groupChanged            ? groupPerm
                                  : newGroupsOwn != nullptr ? newGroupsOwn->perm & 7u
                                                            : otherPerm & groupPerm & leastGroup;

    if (!listSettable) {
        // Bits alone: the former owner and the named users fall to the
        // group's bits or others', named groups' members to others'.
        const unsigned ownerCut = ownerChanged ? ownerPerm : 7u;
        const unsigned groupBits = newGroupPerm & ownerCut & leastUser;
        const unsigned otherBits =
            otherPerm & ownerCut & leastUser & leastGroup & (groupChanged ? groupPerm : 7u);
        after.mode = special | ownerPerm << 6 | groupBits << 3 | otherBits;
        return after;
    }

    if (groupChanged) {
        findEntry(entries, kAclGroupOwner)->perm = static_cast<uint16_t>(newGroupPerm);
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
    // The mask lets the entries count as planned; each gives no more than
    // before, so raising it widens nobody.
    unsigned raised = 0;
    for (const AccessEntry& e : entries)
        if (governed(e)) raised |= e.perm;
    // A list whose mask gives nothing is not read: others' bits then reach
    // the named users and groups too, which must not gain by it.
    // Every named entry gives nothing then: others may have no more.
    if (raised == 0 && std::any_of(entries.begin(), entries.end(), [](const AccessEntry& e) {
            return e.tag == kAclUser || e.tag == kAclGroup;
        }))
        findEntry(entries, kAclOther)->perm = 0;
    if (AccessEntry* m = findEntry(entries, kAclMask))
        m->perm = static_cast<uint16_t>(raised);
    else
        entries.push_back(AccessEntry{kAclMask, static_cast<uint16_t>(raised), kAclNoId});
    // The system takes entries only in its own order.
    std::sort(entries.begin(), entries.end(), [](const AccessEntry& a, const AccessEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    after.mode = special | ownerPerm << 6 | raised << 3 | permOf(entries, kAclOther, 0);
    after.list = std::move(entries);
    return after;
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

std::vector<IdentityAccess> compareAccess(const FileAccess& before, const FileAccess& after,
                                          const GroupsOfUser& groupsOf) {
    std::vector<IdentityAccess> found;
    const auto user = [&](IdentityAccess::Kind kind, uint32_t uid) {
        const std::vector<uint32_t> groups = groupsOf ? groupsOf(uid).value_or(std::vector<uint32_t>{})
                                                      : std::vector<uint32_t>{};
        found.push_back(IdentityAccess{kind, uid, before.accessOf(uid, groups), after.accessOf(uid, groups)});
    };
    const auto group = [&](uint32_t gid) {
        for (const IdentityAccess& seen : found)
            if (seen.kind == IdentityAccess::Kind::group && seen.id == gid) return;
        const uint32_t only[] = {gid};
        found.push_back(IdentityAccess{IdentityAccess::Kind::group, gid, before.accessOf(std::nullopt, only),
                                       after.accessOf(std::nullopt, only)});
    };
    user(IdentityAccess::Kind::owner, before.owner);
    if (before.list) {
        for (const AccessEntry& e : *before.list)
            if (e.tag == kAclUser && e.id != before.owner) user(IdentityAccess::Kind::user, e.id);
    }
    group(before.group);
    if (before.list) {
        for (const AccessEntry& e : *before.list)
            if (e.tag == kAclGroup) group(e.id);
    }
    found.push_back(IdentityAccess{IdentityAccess::Kind::others, 0, before.accessOf(std::nullopt, {}),
                                   after.accessOf(std::nullopt, {})});
    return found;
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
    takeover.stamp = FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                               static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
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

} // namespace vt6::platform
