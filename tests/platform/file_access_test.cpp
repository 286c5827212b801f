#include "platform/file_access.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/deferred_close.hpp"
#include "platform/unnamed_file.hpp"
#include "support/child_process.hpp"
#include "support/private_users.hpp"
#include "support/temp_dir.hpp"

namespace vt6::platform {
namespace {

// A second judge of POSIX access, written from the rules as the kernel
// applies them to one request at a time, not from the model: the owner's
// entry; a named user's entry, under the mask; any matching group entry
// that holds the whole request, under the mask, while a match that holds
// it nowhere denies; else others. Where the mask is empty Linux skips the
// list and reads the bits alone, and so does this.
bool permits(const FileAccess& f, std::optional<uint32_t> uid, const std::vector<uint32_t>& groups, unsigned want) {
    const auto in = [&](uint32_t g) {
        for (uint32_t x : groups)
            if (x == g) return true;
        return false;
    };
    if (!f.list) {
        const unsigned bits = uid && *uid == f.owner ? f.mode >> 6 : in(f.group) ? f.mode >> 3 : f.mode;
        return (bits & want) == want;
    }
    int mask = -1;
    for (const AccessEntry& e : *f.list)
        if (e.tag == kAclMask) mask = e.perm;
    // As Linux does (acl_permission_check): group bits of nothing, and the
    // list is not consulted; the bits decide.
    unsigned groupBits = 0, otherBits = 0, ownerBits = 0;
    for (const AccessEntry& e : *f.list) {
        if (e.tag == kAclUserOwner) ownerBits = e.perm;
        if (e.tag == kAclOther) otherBits = e.perm;
        if (e.tag == kAclGroupOwner && mask < 0) groupBits = e.perm;
    }
    if (mask >= 0) groupBits = static_cast<unsigned>(mask);
    if ((groupBits & 7u) == 0) {
        const unsigned bits = uid && *uid == f.owner ? ownerBits : in(f.group) ? 0u : otherBits;
        return (bits & want) == want;
    }
    const auto underMask = [&] { return mask < 0 || (static_cast<unsigned>(mask) & want) == want; };
    for (const AccessEntry& e : *f.list)
        if (e.tag == kAclUserOwner && uid && *uid == f.owner) return (e.perm & want) == want;
    for (const AccessEntry& e : *f.list)
        if (e.tag == kAclUser && uid && e.id == *uid) return (e.perm & want) == want && underMask();
    bool found = false;
    for (const AccessEntry& e : *f.list) {
        const bool matches = (e.tag == kAclGroupOwner && in(f.group)) || (e.tag == kAclGroup && in(e.id));
        if (!matches) continue;
        if ((e.perm & want) == want) return underMask();
        found = true;
    }
    if (found) return false;
    for (const AccessEntry& e : *f.list)
        if (e.tag == kAclOther) return (e.perm & want) == want;
    return false;
}

unsigned judged(const FileAccess& f, std::optional<uint32_t> uid, const std::vector<uint32_t>& groups) {
    unsigned bits = 0;
    for (unsigned want : {4u, 2u, 1u})
        if (permits(f, uid, groups, want)) bits |= want;
    return bits;
}

constexpr uint32_t kOwner = 4321, kSaver = 4322, kNamedA = 4323, kNamedB = 4324, kStranger = 4330;
constexpr uint32_t kOldGroup = 8765, kSaversGroup = 8766, kOtherA = 8767, kOtherB = 8768;
const uint32_t kUsers[] = {kOwner, kSaver, kNamedA, kNamedB, kStranger};
const uint32_t kGroups[] = {kOldGroup, kSaversGroup, kOtherA, kOtherB};

// Every set of the groups above.
std::vector<std::vector<uint32_t>> everyMembership() {
    std::vector<std::vector<uint32_t>> sets;
    for (unsigned bits = 0; bits < 16; ++bits) {
        std::vector<uint32_t> set;
        for (unsigned i = 0; i < 4; ++i)
            if ((bits >> i & 1) != 0) set.push_back(kGroups[i]);
        sets.push_back(set);
    }
    return sets;
}

// A file as users and their tools leave it: any bits, and about half the
// time a list naming some of the users and groups above, with or without
// a mask that holds them back.
FileAccess randomFile(std::mt19937& rng) {
    const auto perm = [&] { return static_cast<uint16_t>(rng() % 8); };
    FileAccess f;
    f.owner = kOwner;
    f.group = kOldGroup;
    f.mode = static_cast<unsigned>(rng() % 01000);
    if (rng() % 2 == 0) return f;
    std::vector<AccessEntry> entries{{kAclUserOwner, perm(), kAclNoId}};
    for (uint32_t u : {kNamedA, kNamedB, kSaver})
        if (rng() % 3 == 0) entries.push_back({kAclUser, perm(), u});
    entries.push_back({kAclGroupOwner, perm(), kAclNoId});
    for (uint32_t g : {kSaversGroup, kOtherA, kOtherB})
        if (rng() % 3 == 0) entries.push_back({kAclGroup, perm(), g});
    const bool named = entries.size() > 2;
    unsigned mask = 0;
    if (named || rng() % 2 == 0) {
        mask = perm();
        entries.push_back({kAclMask, static_cast<uint16_t>(mask), kAclNoId});
    }
    entries.push_back({kAclOther, perm(), kAclNoId});
    f.list = entries;
    f.mode = (static_cast<unsigned>(entries.front().perm) << 6) |
             ((named || mask != 0 ? mask : entries[entries.size() - 2].perm) & 7u) << 3 | entries.back().perm;
    return f;
}

// Users as a site has them: each in an own group, which is often one the
// file names or the saver's, and in a few more. The plan asks no database
// who they are: members the database lists, members it does not, and
// processes given groups no database shows are all among these, and the
// property tests judge every user in every set of groups besides.
constexpr uint32_t kMemberC = 4325, kMemberD = 4326;
constexpr uint32_t kLoneGroup = 8769;  // a group no list names
using Site = std::map<uint32_t, std::vector<uint32_t>>;  // own group first
Site randomSite(std::mt19937& rng) {
    const uint32_t own[] = {kOldGroup, kSaversGroup, kOtherA, kOtherB, kLoneGroup};
    Site site;
    for (uint32_t uid : {kOwner, kSaver, kNamedA, kNamedB, kStranger, kMemberC, kMemberD}) {
        std::vector<uint32_t> groups{own[rng() % 5]};
        for (uint32_t g : kGroups)
            if (rng() % 3 == 0 && g != groups.front()) groups.push_back(g);
        site[uid] = groups;
    }
    return site;
}
bool inGroup(const std::vector<uint32_t>& groups, uint32_t gid) {
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// A file as a failure shows it: owner/group, bits in octal, the entries.
std::string describe(const FileAccess& f) {
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", f.mode);
    std::string text = std::to_string(f.owner) + "/" + std::to_string(f.group) + " " + bits;
    if (f.list)
        for (const AccessEntry& e : *f.list)
            text += " " + std::to_string(e.tag) + ":" + std::to_string(e.perm) + ":" +
                    (e.id == kAclNoId ? std::string() : std::to_string(e.id));
    return text;
}
// Whom a save with a list keeps exactly as they were: the former owner,
// the users the old file names, and the members of the groups it names.
// The rest of the new group's members may lose (what a group the old file
// named gave holds them back); the status says so for them as one class.
// A list whose mask gives nothing is not read: it names nobody then.
bool keptByTheList(const FileAccess& before, uint32_t uid, const std::vector<uint32_t>& groups) {
    if (uid == before.owner || inGroup(groups, before.group)) return true;
    if (before.list && (before.mode >> 3 & 7u) != 0)
        for (const AccessEntry& e : *before.list)
            if ((e.tag == kAclUser && e.id == uid) || (e.tag == kAclGroup && inGroup(groups, e.id))) return true;
    return false;
}

// Whether what a save says names every access that falls for `uid` in
// `groups`: each bit lost is said of them by name, of a group they are in
// (the former or another the files name), or, where no file names them,
// of everyone else.
bool fallSaid(const OwnerChange& said, const FileAccess& before, const FileAccess& after, uint32_t uid,
              const std::vector<uint32_t>& groups, unsigned lost) {
    const auto in = [&](uint32_t g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
    // A list whose mask gives nothing names nobody: the system does not read it.
    const auto namedIn = [&](const FileAccess& f) {
        if (uid == f.owner || in(f.group)) return true;
        if (!f.list || (f.mode >> 3 & 7u) == 0) return false;
        for (const AccessEntry& e : *f.list)
            if ((e.tag == kAclUser && e.id == uid) || (e.tag == kAclGroup && in(e.id))) return true;
        return false;
    };
    for (unsigned bit : {4u, 2u, 1u}) {
        if ((lost & bit) == 0) continue;
        bool told = false;
        if (!said.formerOwner.empty() && uid == before.owner) {
            const bool inNew = !said.ownerInGroup.empty() && in(static_cast<uint32_t>(std::stoul(said.ownerInGroup)));
            told = told || ((said.ownerAccess & ~(inNew ? said.ownerAfterInGroup : said.ownerAfter) & bit) != 0);
        }
        if (!said.formerGroup.empty() && in(before.group))
            told = told || ((said.groupAccess & ~said.groupAfter & bit) != 0);
        for (const OwnerChange::Fall& f : said.falls) {
            const bool inNew = !f.inGroup.empty() && in(static_cast<uint32_t>(std::stoul(f.inGroup)));
            if ((f.before & ~(inNew ? f.afterInGroup : f.after) & bit) == 0) continue;
            if (f.who == OwnerChange::Fall::Who::user && f.name == std::to_string(uid)) told = true;
            if (f.who == OwnerChange::Fall::Who::group && in(static_cast<uint32_t>(std::stoul(f.name))) &&
                (f.alsoIn.empty() || in(static_cast<uint32_t>(std::stoul(f.alsoIn)))))
                told = true;
            if (f.who == OwnerChange::Fall::Who::others && !namedIn(before) && !namedIn(after)) told = true;
        }
        if (!told) return false;
    }
    return true;
}

TEST(FileAccess, TheModelJudgesAccessAsTheRulesDo) {
    std::mt19937 rng(20240611);
    const auto memberships = everyMembership();
    for (int round = 0; round < 400; ++round) {
        const FileAccess f = randomFile(rng);
        for (const std::optional<uint32_t> uid : {std::optional<uint32_t>(), std::optional<uint32_t>(kOwner),
                                                  std::optional<uint32_t>(kNamedA), std::optional<uint32_t>(kSaver)}) {
            for (const auto& groups : memberships)
                ASSERT_EQ(f.accessOf(uid, groups), judged(f, uid, groups)) << "round " << round;
        }
    }
}

// Whatever the replaced file, whoever saves it and whoever is in the new
// group, listed by a database or not: nobody but the saver can do more with
// the new file than with the old one, in any groups at all; where a list can
// be set, the former owner, the named users and the members of the groups
// the old file named keep exactly what they had; every access that falls
// is said, by name or for its class. And what compareAccess reports is what
// the judge finds: for a user, the most they had and the least they keep.
TEST(FileAccess, ASaveGivesNobodyMoreAndKeepsTheFormerOwnerAndGroup) {
    std::mt19937 rng(7);
    const auto memberships = everyMembership();
    int kept = 0, said = 0;
    for (int round = 0; round < 3000; ++round) {
        const FileAccess before = randomFile(rng);
        const uint32_t saver = rng() % 4 == 0 ? kOwner : kSaver;
        const uint32_t newGroups[] = {kOldGroup, kSaversGroup, kSaversGroup, kOtherA, kLoneGroup};
        const uint32_t newGroup = newGroups[rng() % 5];
        const bool listSettable = rng() % 2 == 0;
        const Site site = randomSite(rng);
        const FileAccess after = planAccess(before, saver, newGroup, listSettable);
        SCOPED_TRACE("round " + std::to_string(round) + (listSettable ? ", with a list" : ", bits alone") + ": " +
                     describe(before) + " saved by " + std::to_string(saver) + " as " + describe(after));
        ASSERT_EQ(after.owner, saver);
        ASSERT_EQ(after.group, newGroup);
        if (!listSettable) {
            ASSERT_FALSE(after.list.has_value());
        }
        if (after.list) {
            ASSERT_EQ(decodeAccessList(*after.encodedList()), after.list);
            // At most the old entries and the former owner's and group's.
            const size_t had = before.list ? before.list->size() : 3;
            ASSERT_LE(after.list->size(), had + 3) << "its mask aside";
        }
        const OwnerChange told = ownerChangeOf(before, after, listSettable ? 0 : ENOTSUP);
        // Everybody, in every set of groups: the users of the site and
        // anyone else, whatever a database says of them.
        const auto judgeAll = [&](std::optional<uint32_t> uid, const std::vector<uint32_t>& groups) {
            const unsigned was = judged(before, uid, groups), is = judged(after, uid, groups);
            if (uid && *uid == saver) return;
            ASSERT_EQ(is & ~was, 0u) << "user " << uid.value_or(0) << " gains " << (is & ~was);
            if (listSettable && uid && keptByTheList(before, *uid, groups)) {
                ASSERT_EQ(was & ~is, 0u) << "user " << *uid << " loses " << (was & ~is);
                ++kept;
            } else if ((was & ~is) != 0) {
                ASSERT_TRUE(fallSaid(told, before, after, uid.value_or(kStranger), groups, was & ~is))
                    << "user " << uid.value_or(0) << " loses " << (was & ~is) << " unsaid";
                ++said;
            }
        };
        for (const auto& [uid, groups] : site) ASSERT_NO_FATAL_FAILURE(judgeAll(uid, groups));
        for (uint32_t uid : kUsers)
            for (const auto& groups : memberships) ASSERT_NO_FATAL_FAILURE(judgeAll(uid, groups));
        for (const auto& groups : memberships) {
            const unsigned was = judged(before, std::nullopt, groups), is = judged(after, std::nullopt, groups);
            ASSERT_EQ(is & ~was, 0u) << "somebody not named gains " << (is & ~was);
        }
        // The bits of the new file say what its list says, as the system
        // shows them.
        if (after.list) {
            int mask = -1, group = 0;
            for (const AccessEntry& e : *after.list) {
                if (e.tag == kAclMask) mask = e.perm;
                if (e.tag == kAclGroupOwner) group = e.perm;
            }
            ASSERT_EQ(after.mode >> 3 & 7u, static_cast<unsigned>(mask >= 0 ? mask : group));
        }
        for (const IdentityAccess& who : compareAccess(before, after)) {
            if (who.kind == IdentityAccess::Kind::owner || who.kind == IdentityAccess::Kind::user) {
                // A user the old list names, as read, is said as they are,
                // in the new group and out of it.
                const bool named = who.kind == IdentityAccess::Kind::user && (before.mode >> 3 & 7u) != 0;
                for (const auto& groups : memberships) {
                    const unsigned said =
                        who.afterInGroup && inGroup(groups, after.group) ? *who.afterInGroup : who.after;
                    ASSERT_EQ(judged(before, who.id, groups) & ~who.before, 0u) << "user " << who.id;
                    ASSERT_EQ(said & ~judged(after, who.id, groups), 0u) << "user " << who.id;
                    if (named) {
                        ASSERT_EQ(judged(before, who.id, groups), who.before) << "user " << who.id;
                        ASSERT_EQ(judged(after, who.id, groups), said) << "user " << who.id;
                    }
                }
                continue;
            }
            std::vector<uint32_t> groups;
            if (who.kind == IdentityAccess::Kind::group) groups.push_back(who.id);
            if (who.alsoIn) groups.push_back(*who.alsoIn);
            ASSERT_EQ(who.before, judged(before, std::nullopt, groups));
            ASSERT_EQ(who.after, judged(after, std::nullopt, groups));
        }
    }
    // What the inputs reached.
    EXPECT_GT(kept, 1000);
    EXPECT_GT(said, 100);
}

// The faults each of these showed, by hand.
TEST(FileAccess, AnEntryThatDeniedStillDenies) {
    const std::vector<uint32_t> saversAndDenied{kSaversGroup, kOtherA};
    struct Case {
        const char* name;
        std::vector<AccessEntry> list;
        bool listSettable;
        uint32_t uid;
        std::vector<uint32_t> groups;
    };
    const std::vector<AccessEntry> deniedGroup{{kAclUserOwner, 6, kAclNoId}, {kAclGroupOwner, 4, kAclNoId},
                                               {kAclGroup, 0, kOtherA}, {kAclMask, 4, kAclNoId},
                                               {kAclOther, 4, kAclNoId}};
    const std::vector<AccessEntry> deniedUser{{kAclUserOwner, 6, kAclNoId}, {kAclUser, 0, kNamedA},
                                              {kAclGroupOwner, 4, kAclNoId}, {kAclMask, 4, kAclNoId},
                                              {kAclOther, 4, kAclNoId}};
    const Case cases[] = {
        {"a member of the saver's group whose other group was denied", deniedGroup, true, kStranger, saversAndDenied},
        {"the same where no list can be set", deniedGroup, false, kStranger, saversAndDenied},
        {"a user whose own entry denied, where no list can be set", deniedUser, false, kNamedA, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileAccess before;
        before.owner = kOwner;
        before.group = kOldGroup;
        before.mode = 0644;
        before.list = c.list;
        ASSERT_EQ(judged(before, c.uid, c.groups), 0u);
        EXPECT_EQ(judged(planAccess(before, kSaver, kSaversGroup, c.listSettable), c.uid, c.groups), 0u);
    }
}

// --- The same, judged by the system on real files ---------------------------

std::string attributeOf(const std::string& path, const char* name) {
    char buffer[4096];
    const ssize_t n = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

struct Refused {
    static int call(int fd, const char* name, const void* value, size_t size) {
        if (std::string(name) == kAccessListAttribute) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return ::fsetxattr(fd, name, value, size, 0);
    }
};

bool become(uint32_t uid, const std::vector<uint32_t>& groups) {
    std::vector<gid_t> list(groups.begin(), groups.end());
    const gid_t own = list.empty() ? 65534 : list.front();
    if (::setgroups(list.size(), list.data()) != 0 || ::setgid(own) != 0 || ::setuid(uid) != 0) return false;
    (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
    return true;
}

// What the system lets `uid` in `groups` do with each of two files: 4 read,
// 2 write, 1 run; -1 when the child could not become them.
std::array<long, 2> systemAccess(const std::string& a, const std::string& b, uint32_t uid,
                                 const std::vector<uint32_t>& groups) {
    const auto got = test::inChild([&]() -> std::array<long, 2> {
        if (!become(uid, groups)) return {-1, -1};
        std::array<long, 2> bits{0, 0};
        const std::string* paths[] = {&a, &b};
        for (int i = 0; i < 2; ++i) {
            if (::access(paths[i]->c_str(), R_OK) == 0) bits[i] |= 4;
            if (::access(paths[i]->c_str(), W_OK) == 0) bits[i] |= 2;
            if (::access(paths[i]->c_str(), X_OK) == 0) bits[i] |= 1;
        }
        return bits;
    });
    return got.value_or(std::array<long, 2>{-1, -1});
}

// A list the save cannot read (a failing disk, a refused look) may hide
// that the group bits show only its mask: whether the user may write the
// file is then the system's answer, and the plan gives the group no more
// than others. A member of the file's group whom the list lets only read
// is asked; a named user whom it lets write is not.
TEST(FileAccess, AFileWhoseListWasNotReadIsJudgedByTheSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir dir;
    ASSERT_EQ(::chown(dir.root().c_str(), 0, kOldGroup), 0);
    ASSERT_EQ(::chmod(dir.root().c_str(), 02777), 0);
    const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
    ASSERT_EQ(::chown(target.c_str(), kOwner, kOldGroup), 0);
    const std::string list = encodeAccessList({{kAclUserOwner, 6, kAclNoId}, {kAclUser, 6, kNamedA},
                                               {kAclGroupOwner, 4, kAclNoId}, {kAclMask, 6, kAclNoId},
                                               {kAclOther, 4, kAclNoId}});
    if (::lsetxattr(target.c_str(), kAccessListAttribute, list.data(), list.size(), 0) != 0) {
        GTEST_SKIP() << "no access lists here";
    }
    struct Case {
        const char* who;
        uint32_t uid;
        bool asked;
    };
    const Case cases[] = {
        {"a member of the group the list lets only read", kSaver, true},
        {"a named user the list lets write", kNamedA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        // {asked, what the new file's group gets beyond others}
        const auto judged = test::inChild([&]() -> std::array<long, 2> {
            if (!become(c.uid, {kOldGroup})) return {-1, 0};
            setReadAccessListCallForTesting([](int, const char*, void*, size_t) -> ssize_t {
                errno = EIO;
                return -1;
            });
            const std::optional<Takeover> takeover = takeoverOf(target);
            if (!takeover) return {0, 0};
            // The question says why no list keeps anyone's access, as the save will.
            if (takeover->noListError != EIO) return {-4, takeover->noListError};
            const std::vector<uint32_t> member{kOldGroup};
            const unsigned group = takeover->after.accessOf(kStranger, member);
            const unsigned others = takeover->after.accessOf(kStranger, {});
            return {1, static_cast<long>(group & ~others)};
        });
        ASSERT_TRUE(judged.has_value());
        ASSERT_GE((*judged)[0], 0) << "step " << (*judged)[0] << ", " << (*judged)[1];
        EXPECT_EQ((*judged)[0] == 1, c.asked);
        EXPECT_EQ((*judged)[1], 0) << "the group gets more than others";
    }
}

// The system's answer whether this process may write, as a file system
// whose server decides gives it: 0 yes, else the errno of its refusal.
struct SystemAnswer {
    static inline int error = 0;
    static int call(const char*) {
        if (error == 0) return 0;
        errno = error;
        return -1;
    }
};

// Whether to ask is the system's answer for this user and this path, not a
// reading of the bits: a network or FUSE mount whose server decides lets a
// user write what the bits deny, and one that shows a list it does not
// apply refuses what they allow. Where the system refuses what the model
// allows, only that refusal is known (why: system); where both refuse, the
// model says why. The system's own answer, unfaked, agrees with the model
// on a local disk.
TEST(FileAccess, TheSystemsAnswerDecidesWhetherToAsk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
    const std::vector<AccessEntry> letsSaverWrite{{kAclUserOwner, 6, kAclNoId}, {kAclUser, 6, kSaver},
                                                  {kAclGroupOwner, 4, kAclNoId}, {kAclMask, 6, kAclNoId},
                                                  {kAclOther, 4, kAclNoId}};
    const std::vector<AccessEntry> letsSaverRead{{kAclUserOwner, 6, kAclNoId}, {kAclUser, 4, kSaver},
                                                 {kAclGroupOwner, 6, kAclNoId}, {kAclMask, 6, kAclNoId},
                                                 {kAclOther, 4, kAclNoId}};
    constexpr int kReal = -1;  // the system's own answer
    constexpr long kNotAsked = -1;
    const auto asked = [](NotWritable why) { return static_cast<long>(why); };
    struct Case {
        const char* name;
        uint32_t owner;
        unsigned mode;
        std::vector<AccessEntry> list;  // none when empty
        int system;                     // the system's answer: kReal, 0, or the errno of its refusal
        long asked;                     // kNotAsked, or why
    };
    const Case cases[] = {
        {"another's 644 that the server lets them write", kOwner, 0644, {}, 0, kNotAsked},
        {"a list that lets them read, and a server that lets them write", kOwner, 0664, letsSaverRead, 0, kNotAsked},
        {"another's 666 that the server refuses", kOwner, 0666, {}, EACCES, asked(NotWritable::system)},
        {"a list that lets them write, not applied", kOwner, 0644, letsSaverWrite, EPERM, asked(NotWritable::system)},
        {"their own 644 that the server refuses", kSaver, 0644, {}, EACCES, asked(NotWritable::system)},
        {"another's 644, refused", kOwner, 0644, {}, EACCES, asked(NotWritable::bits)},
        {"a list that lets them read, refused", kOwner, 0664, letsSaverRead, EACCES, asked(NotWritable::list)},
        {"their own read-only, refused", kSaver, 0444, {}, EACCES, asked(NotWritable::ownReadOnly)},
        {"another's 644 on a read-only disk: the save says so", kOwner, 0644, {}, EROFS, kNotAsked},
        {"another's 644, the system's own answer", kOwner, 0644, {}, kReal, asked(NotWritable::bits)},
        {"another's 664 through the group, the system's own answer", kOwner, 0664, {}, kReal, kNotAsked},
        {"a list that lets them write, the system's own answer", kOwner, 0644, letsSaverWrite, kReal, kNotAsked},
        {"a list that lets them read, the system's own answer", kOwner, 0664, letsSaverRead, kReal,
         asked(NotWritable::list)},
        {"their own read-only, the system's own answer", kSaver, 0444, {}, kReal, asked(NotWritable::ownReadOnly)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
        ASSERT_EQ(::chown(target.c_str(), c.owner, kOldGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (!c.list.empty()) {
            const std::string value = encodeAccessList(c.list);
            if (::lsetxattr(target.c_str(), kAccessListAttribute, value.data(), value.size(), 0) != 0) {
                GTEST_SKIP() << "no access lists here";
            }
        }
        // {asked (1) or not (0), why}
        const auto judged = test::inChild([&]() -> std::array<long, 2> {
            if (!become(kSaver, {kSaversGroup, kOldGroup})) return {-1, 0};
            SystemAnswer::error = c.system;
            if (c.system != kReal) setWriteAccessCallForTesting(&SystemAnswer::call);
            const std::optional<Takeover> takeover = takeoverOf(target);
            if (!takeover) return {0, 0};
            if (takeover->path != target) return {-2, 0};
            return {1, static_cast<long>(takeover->why)};
        });
        ASSERT_TRUE(judged.has_value());
        ASSERT_GE((*judged)[0], 0) << "step " << (*judged)[0];
        EXPECT_EQ((*judged)[0] == 1 ? (*judged)[1] : kNotAsked, c.asked);
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
}

// The group the question says the new file will have, and the access it
// plans from it, are what a real save by that user gives the file: the old
// group where the saver is in it, else a set-gid folder's (whether or not
// the saver is in that one), else the saver's own; with a list and without.
TEST(FileAccess, TheQuestionPredictsTheGroupAndAccessASaveGives) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    struct Case {
        const char* name;
        bool setGid;
        uint32_t folderGroup;
        std::vector<uint32_t> saverGroups;  // the first their own
        uint32_t newGroup;
    };
    const Case cases[] = {
        {"a plain folder, the saver in the old group", false, kOtherA, {kSaversGroup, kOldGroup}, kOldGroup},
        {"a plain folder, the saver not in it", false, kOtherA, {kSaversGroup}, kSaversGroup},
        {"a set-gid folder, the saver in the old group", true, kOtherA, {kSaversGroup, kOldGroup}, kOldGroup},
        {"a set-gid folder, the saver in neither group", true, kOtherA, {kSaversGroup}, kOtherA},
        {"a set-gid folder, the saver in its group only", true, kOtherA, {kSaversGroup, kOtherA}, kOtherA},
        {"a set-gid folder of the old group, the saver not in it", true, kOldGroup, {kSaversGroup}, kOldGroup},
    };
    const std::vector<AccessEntry> named{{kAclUserOwner, 6, kAclNoId}, {kAclUser, 6, kNamedA},
                                         {kAclGroupOwner, 4, kAclNoId}, {kAclMask, 6, kAclNoId},
                                         {kAclOther, 4, kAclNoId}};
    for (const bool withList : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withList ? ", with a list" : ""));
            test::TempDir dir;
            ASSERT_EQ(::chown(dir.root().c_str(), 0, c.folderGroup), 0);
            ASSERT_EQ(::chmod(dir.root().c_str(), c.setGid ? 02777 : 0777), 0);
            const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
            ASSERT_EQ(::chown(target.c_str(), kOwner, kOldGroup), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
            if (withList) {
                const std::string value = encodeAccessList(named);
                if (::lsetxattr(target.c_str(), kAccessListAttribute, value.data(), value.size(), 0) != 0) {
                    GTEST_SKIP() << "no access lists here";
                }
            }
            // {the group the question predicts, the group the save gave}
            const auto saved = test::inChild([&]() -> std::array<long, 2> {
                if (!become(kSaver, c.saverGroups)) return {-1, 0};
                const std::optional<Takeover> takeover = takeoverOf(target);
                if (!takeover) return {-4, 0};
                UnnamedFile file;
                WriteStatus status = file.createFor(target, "lib_temp.zem");
                if (status.ok()) status = file.writeAll(fmt::Bytes{9, 9});
                if (status.ok()) status = file.nameAtTarget();
                if (!status.ok()) return {-2, status.osError};
                struct stat st {};
                if (::stat(target.c_str(), &st) != 0) return {-5, errno};
                const std::string list = attributeOf(target, kAccessListAttribute);
                const auto after = fileAccessOf(st.st_uid, st.st_gid, st.st_mode & 07777,
                                                list.empty() ? std::nullopt : std::optional<std::string>(list));
                if (!after) return {-3, 0};
                // With the group it predicts, the question plans what the save gave.
                if (after->group == takeover->after.group && *after != takeover->after)
                    return {-6, static_cast<long>(st.st_mode & 07777)};
                return {takeover->after.group, st.st_gid};
            });
            ASSERT_TRUE(saved.has_value());
            EXPECT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", " << (*saved)[1];
            if ((*saved)[0] < 0) continue;
            EXPECT_EQ((*saved)[0], static_cast<long>(c.newGroup)) << "the group the question predicts";
            EXPECT_EQ((*saved)[1], static_cast<long>(c.newGroup)) << "the group the save gave";
        }
    }
    deferredCloser().drain();
}

// The owner's own read-only file whose list cannot be read (a failing
// disk): the save cannot keep the list, so the question plans none, the
// group's bits no more than others', and says so; the save then does just
// that, and a user the list let write really loses it.
TEST(FileAccess, AListNotReadIsPlannedAsTheSaveDropsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir probeDir;
    ASSERT_EQ(::chmod(probeDir.root().c_str(), 0755), 0);
    test::TempDir dir;
    ASSERT_EQ(::chown(dir.root().c_str(), 0, kOldGroup), 0);
    ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
    const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
    ASSERT_EQ(::chown(target.c_str(), kOwner, kOldGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const std::string list = encodeAccessList({{kAclUserOwner, 4, kAclNoId}, {kAclUser, 6, kNamedA},
                                               {kAclGroupOwner, 6, kAclNoId}, {kAclMask, 6, kAclNoId},
                                               {kAclOther, 4, kAclNoId}});
    if (::lsetxattr(target.c_str(), kAccessListAttribute, list.data(), list.size(), 0) != 0) {
        GTEST_SKIP() << "no access lists here";
    }
    const std::string old = probeDir.path("old");
    ASSERT_EQ(::link(target.c_str(), old.c_str()), 0);
    // A list the folder gives new files would give a stranger what the old
    // file did not: it goes too.
    const std::string folderList = encodeAccessList({{kAclUserOwner, 7, kAclNoId}, {kAclUser, 6, kStranger},
                                                     {kAclGroupOwner, 5, kAclNoId}, {kAclMask, 7, kAclNoId},
                                                     {kAclOther, 5, kAclNoId}});
    ASSERT_EQ(::lsetxattr(dir.root().c_str(), "system.posix_acl_default", folderList.data(), folderList.size(), 0), 0);
    // {the bits the question plans, how often the list is said to be lost}
    const auto saved = test::inChild([&]() -> std::array<long, 2> {
        if (!become(kOwner, {kOldGroup})) return {-1, 0};
        setReadAccessListCallForTesting([](int, const char*, void*, size_t) -> ssize_t {
            errno = EIO;
            return -1;
        });
        const std::optional<Takeover> takeover = takeoverOf(target);
        if (!takeover) return {-4, 0};
        if (takeover->why != NotWritable::ownReadOnly) return {-5, static_cast<long>(takeover->why)};
        if (takeover->noListError != EIO || takeover->listSettable || takeover->after.list) return {-6, 0};
        UnnamedFile file;
        WriteStatus status = file.createFor(target, "lib_temp.zem");
        if (status.ok()) status = file.writeAll(fmt::Bytes{9, 9});
        if (status.ok()) status = file.nameAtTarget();
        if (!status.ok()) return {-2, status.osError};
        long said = 0;
        for (const AttributeNotKept& lost : status.notKept)
            if (lost.name == kAccessListAttribute && lost.osError == EIO) ++said;
        return {static_cast<long>(takeover->after.mode), said};
    });
    ASSERT_TRUE(saved.has_value());
    ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", " << (*saved)[1];
    EXPECT_EQ((*saved)[0], 0444) << std::oct << (*saved)[0] << ": the group gets no more than others";
    EXPECT_EQ((*saved)[1], 1) << "the save says the list was not kept";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(static_cast<long>(st.st_mode & 07777), (*saved)[0]) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(attributeOf(target, kAccessListAttribute), "") << "a list: none is passed on, and the folder's goes";
    const auto named = systemAccess(old, target, kNamedA, {});
    EXPECT_EQ(named[0], 6);
    EXPECT_EQ(named[1], 4) << "the named user loses the write access the list gave";
    deferredCloser().drain();
}

// Real saves by another user of random files: the system, asked as every
// user in every set of groups, finds nobody but the saver with more than
// before, and finds what the model says.
TEST(FileAccess, RealSavesByAnotherUserGiveNobodyMore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir probeDir;
    ASSERT_EQ(::chmod(probeDir.root().c_str(), 0755), 0);  // every user reaches the old files
    {
        const std::string probe = probeDir.write("probe", fmt::Bytes{1});
        const std::string list = encodeAccessList({{kAclUserOwner, 6, kAclNoId}, {kAclUser, 4, kNamedA},
                                                   {kAclGroupOwner, 4, kAclNoId}, {kAclMask, 4, kAclNoId},
                                                   {kAclOther, 0, kAclNoId}});
        if (::lsetxattr(probe.c_str(), kAccessListAttribute, list.data(), list.size(), 0) != 0) {
            GTEST_SKIP() << "no access lists here";
        }
    }
    std::mt19937 rng(99);
    const auto memberships = everyMembership();
    for (int round = 0; round < 24; ++round) {
        FileAccess given = randomFile(rng);
        given.mode &= 0777;
        const bool listSettable = round % 3 != 2;
        const bool setGidFolder = round % 2 == 0;  // the new file keeps the old group
        const uint32_t newGroup = setGidFolder ? kOldGroup : kSaversGroup;
        SCOPED_TRACE("round " + std::to_string(round) + (listSettable ? "" : ", no list") +
                     (setGidFolder ? ", set-gid folder" : ""));
        // Real users in the new group, by their own group and by others;
        // the saver as it runs.
        Site users = randomSite(rng);
        users[kSaver] = {kSaversGroup};
        users[kMemberC].front() = newGroup;
        if (!inGroup(users[kStranger], newGroup)) users[kStranger].push_back(newGroup);
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.root().c_str(), 0, kOldGroup), 0);
        ASSERT_EQ(::chmod(dir.root().c_str(), setGidFolder ? 02777 : 0777), 0);
        const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
        ASSERT_EQ(::chown(target.c_str(), kOwner, kOldGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), given.mode), 0);
        if (given.list) {
            const std::string value = *given.encodedList();
            ASSERT_EQ(::lsetxattr(target.c_str(), kAccessListAttribute, value.data(), value.size(), 0), 0);
        }
        // The old file, held by a second name outside the folder.
        const std::string old = probeDir.path("old" + std::to_string(round));
        ASSERT_EQ(::link(target.c_str(), old.c_str()), 0);
        struct stat st {};
        ASSERT_EQ(::stat(old.c_str(), &st), 0);
        const std::string oldList = attributeOf(old, kAccessListAttribute);
        const auto before = fileAccessOf(st.st_uid, st.st_gid, st.st_mode & 07777,
                                         oldList.empty() ? std::nullopt : std::optional<std::string>(oldList));
        ASSERT_TRUE(before.has_value());

        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            if (!become(kSaver, {kSaversGroup})) return {-1, 0};
            if (!listSettable) setSetAttributeCallForTesting(&Refused::call);
            UnnamedFile file;
            WriteStatus status = file.createFor(target, "lib_temp.zem");
            if (status.ok()) status = file.writeAll(fmt::Bytes{9, 9});
            if (status.ok()) status = file.nameAtTarget();
            return {status.ok() ? 0 : -2, status.osError};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ((*saved)[0], 0) << "errno " << (*saved)[1];
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        const std::string list = attributeOf(target, kAccessListAttribute);
        const auto after = fileAccessOf(st.st_uid, st.st_gid, st.st_mode & 07777,
                                        list.empty() ? std::nullopt : std::optional<std::string>(list));
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after, planAccess(*before, kSaver, newGroup, listSettable));
        // Each user of the site, as the system answers them: with a list
        // the former owner, named users and members of named groups lose
        // nothing; every other loss is said.
        const OwnerChange told = ownerChangeOf(*before, *after, listSettable ? 0 : EOPNOTSUPP);
        for (const auto& [uid, groups] : users) {
            if (uid == kSaver) continue;
            const auto bits = systemAccess(old, target, uid, groups);
            ASSERT_GE(bits[0], 0);
            EXPECT_EQ(bits[1] & ~bits[0], 0) << "user " << uid << " gains";
            if (listSettable && keptByTheList(*before, uid, groups)) {
                EXPECT_EQ(bits[0] & ~bits[1], 0) << "user " << uid << " loses";
            } else {
                EXPECT_TRUE(fallSaid(told, *before, *after, uid, groups, static_cast<unsigned>(bits[0] & ~bits[1])))
                    << "user " << uid << " loses " << (bits[0] & ~bits[1]) << " unsaid";
            }
        }
        for (uint32_t uid : {kOwner, kNamedA, kStranger}) {
            for (const auto& groups : memberships) {
                const auto bits = systemAccess(old, target, uid, groups);
                ASSERT_GE(bits[0], 0);
                EXPECT_EQ(bits[1] & ~bits[0], 0) << "user " << uid << " gains";
                EXPECT_EQ(static_cast<unsigned>(bits[0]), before->accessOf(uid, groups)) << "user " << uid;
                EXPECT_EQ(static_cast<unsigned>(bits[1]), after->accessOf(uid, groups)) << "user " << uid;
            }
        }
    }
    deferredCloser().drain();
}

// --- Sites whose user database is large, or does not list everyone --------

// A site whose group share (kSaversGroup) lists `members` of its `users`
// generated users, and the named users of these tests by name: kNamedA in
// share only, kNamedB in share and in kOldGroup (the file's group).
test::PrivateDatabase writeSite(const std::string& folder, uint32_t users, uint32_t members) {
    std::vector<std::string> shareMembers{"nameda", "namedb"};
    for (uint32_t i = 1; i <= members; ++i) shareMembers.push_back(test::generatedUser(i));
    return test::writePrivateDatabase(
        folder, users, 100000, kLoneGroup,
        {{"kitgroup", kOldGroup, {"namedb"}}, {"share", kSaversGroup, shareMembers}, {"lone", kLoneGroup, {}}},
        {"kitowner:x:4321:8769::/nonexistent:/bin/false", "saver:x:4322:8766::/nonexistent:/bin/false",
         "nameda:x:4323:8769::/nonexistent:/bin/false", "namedb:x:4324:8769::/nonexistent:/bin/false"});
}

// The list of a file: refused for want of room where it has more entries
// than a file system with room for `room` of them holds, as ext4 refuses
// a list larger than a block.
struct RoomFor {
    static inline size_t room = 0;
    static int call(int fd, const char* name, const void* value, size_t size) {
        if (std::string(name) == kAccessListAttribute && room != 0 && (size - 4) / 8 > room) {
            errno = ENOSPC;
            return -1;
        }
        return ::fsetxattr(fd, name, value, size, 0);
    }
};

// Saves on a site of 10,000 users whose group share has 5,000 members, in
// a set-gid folder of share, by the file's owner and by a member of share:
// the plan and the question read nothing of the user database (nobody's
// groups, no group's members), and the save only the few names it says;
// the former owner keeps what they had on ext4, which holds a list of a
// block at most, and where the file system has room for even fewer
// entries; what the save says names no member. The system answers for
// each identity before and after.
TEST(FileAccess, SavesOnALargeSiteReadNoListOfUsersAndKeepTheFormerOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir site;
    const test::PrivateDatabase db = writeSite(site.root().string(), 10000, 5000);
    test::TempDir probeDir;
    ASSERT_EQ(::chmod(probeDir.root().c_str(), 0755), 0);
    const std::vector<AccessEntry> named{{kAclUserOwner, 6, kAclNoId}, {kAclUser, 6, kNamedA},
                                         {kAclGroupOwner, 4, kAclNoId}, {kAclMask, 6, kAclNoId},
                                         {kAclOther, 4, kAclNoId}};
    struct Case {
        const char* name;
        uint32_t owner, group;
        unsigned mode;
        std::vector<AccessEntry> list;  // none when empty
        uint32_t saver;
        size_t room;  // entries the file system holds; 0: as many as ext4 does
        bool asked;
        long ownerKeeps;  // what the former owner may do after: what they had
    };
    const Case cases[] = {
        {"the owner's own save of a file with a list, nobody's access changes", kOwner, kSaversGroup, 0664, named,
         kOwner, 0, false, 6},
        {"a reader's save of 0604 after the question", kOwner, kOldGroup, 0604, {}, kSaver, 0, true, 6},
        {"a writer's save of 0606 through everyone else", kOwner, kOldGroup, 0606, {}, kSaver, 0, false, 6},
        {"the same where the file system has room for five entries", kOwner, kOldGroup, 0606, {}, kSaver, 5, false,
         6},
        {"a reader's save of a file with a list, room for no more entries than it had", kOwner, kOldGroup, 0604,
         named, kSaver, 5, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.root().c_str(), 0, kSaversGroup), 0);
        ASSERT_EQ(::chmod(dir.root().c_str(), 02777), 0);
        const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
        ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (!c.list.empty()) {
            const std::string value = encodeAccessList(c.list);
            if (::lsetxattr(target.c_str(), kAccessListAttribute, value.data(), value.size(), 0) != 0) {
                GTEST_SKIP() << "no access lists here";
            }
        }
        const std::string old = probeDir.path("old");
        (void)::unlink(old.c_str());
        ASSERT_EQ(::link(target.c_str(), old.c_str()), 0);
        // {the save (0) or the step that failed, the opens of the database
        // while the question is planned + 100 x while the save runs + 10000 x
        // the falls it says}
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            if (!test::usePrivateDatabase(db)) return {-1, errno};
            test::DatabaseOpens opens(db);
            const std::vector<uint32_t> groups = c.saver == kOwner ? std::vector<uint32_t>{kSaversGroup, kLoneGroup}
                                                                   : std::vector<uint32_t>{kSaversGroup};
            if (!become(c.saver, groups)) return {-2, errno};
            RoomFor::room = c.room;
            setSetAttributeCallForTesting(&RoomFor::call);
            const std::optional<Takeover> takeover = takeoverOf(target);
            if (takeover.has_value() != c.asked) return {-3, takeover.has_value()};
            const long questionOpens = opens.take();
            UnnamedFile file;
            WriteStatus status = file.createFor(target, "lib_temp.zem");
            if (status.ok()) status = file.writeAll(fmt::Bytes{9, 9});
            if (status.ok()) status = file.nameAtTarget();
            if (!status.ok()) return {-4, status.osError};
            const long saveOpens = opens.take();
            if (questionOpens < 0 || saveOpens < 0) return {-5, 0};
            // The question planned what the save gave, with or without room.
            if (takeover) {
                struct stat st {};
                if (::stat(target.c_str(), &st) != 0) return {-6, errno};
                const std::string list = attributeOf(target, kAccessListAttribute);
                const auto after = fileAccessOf(st.st_uid, st.st_gid, st.st_mode & 07777,
                                                list.empty() ? std::nullopt : std::optional<std::string>(list));
                if (!after || (*after != takeover->after && !(takeover->shortAfter && *after == *takeover->shortAfter)))
                    return {-7, static_cast<long>(st.st_mode & 07777)};
            }
            const long falls = static_cast<long>(status.ownerChange.falls.size());
            return {0, std::min(questionOpens, 99L) + 100 * std::min(saveOpens, 99L) + 10000 * std::min(falls, 99L)};
        });
        ASSERT_TRUE(saved.has_value());
        if ((*saved)[0] == -1) GTEST_SKIP() << "no mount namespace here: errno " << (*saved)[1];
        if ((*saved)[0] == -7) {
            ADD_FAILURE() << "the save gave " << std::oct << (*saved)[1] << ", not what the question planned";
        } else {
            ASSERT_EQ((*saved)[0], 0) << "step " << (*saved)[0] << ", " << (*saved)[1];
            const long questionOpens = (*saved)[1] % 100, saveOpens = (*saved)[1] / 100 % 100,
                       falls = (*saved)[1] / 10000;
            EXPECT_EQ(questionOpens, 0) << "the question reads the user database";
            if (c.saver == kOwner)
                EXPECT_EQ(saveOpens, 0) << "a save that changes nobody's access looks something up";
            else
                EXPECT_LE(saveOpens, 8) << "the save reads the user database more than its few names need";
            EXPECT_LE(falls, 3) << "what the save says names members one by one";
        }
        // The former owner, as the system answers them.
        const auto owner = systemAccess(old, target, kOwner, {kLoneGroup});
        ASSERT_GE(owner[0], 0);
        EXPECT_EQ(owner[0], c.ownerKeeps);
        EXPECT_EQ(owner[1], c.ownerKeeps) << "the former owner loses access";
        // Nobody gains: a member of share, of both groups, and somebody else.
        for (const std::vector<uint32_t>& groups :
             {std::vector<uint32_t>{kSaversGroup}, std::vector<uint32_t>{kSaversGroup, kOldGroup},
              std::vector<uint32_t>{kOtherB}}) {
            const auto bits = systemAccess(old, target, kStranger, groups);
            ASSERT_GE(bits[0], 0);
            EXPECT_EQ(bits[1] & ~bits[0], 0) << "gains, in " << groups.size() << " groups";
        }
        ASSERT_EQ(::unlink(old.c_str()), 0);
    }
    deferredCloser().drain();
}

// Members of the new group whom the database does not list, or a process
// given the group without the database showing it: in the set-gid folder of
// share, another's 0606 file of a group nobody saving is in, saved by a
// writer through everyone else. A member in share alone, listed or not,
// loses no access unsaid; one in share and in the file's group gains none.
TEST(FileAccess, MembersTheDatabaseDoesNotListLoseNothingUnsaidAndGainNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir site;
    // share lists nameda (share alone) and namedb (share and kitgroup).
    const test::PrivateDatabase db = writeSite(site.root().string(), 10, 0);
    test::TempDir probeDir;
    ASSERT_EQ(::chmod(probeDir.root().c_str(), 0755), 0);
    constexpr uint32_t kUnlisted = 4001;  // in no database
    struct Who {
        const char* name;
        uint32_t uid;
        std::vector<uint32_t> groups;
    };
    const Who everyone[] = {
        {"a member share lists", kNamedA, {kLoneGroup, kSaversGroup}},
        {"a member share lists, in the file's group too", kNamedB, {kLoneGroup, kSaversGroup, kOldGroup}},
        {"a process given share by setgroups, in no database", kUnlisted, {kSaversGroup}},
        {"the same, given the file's group too", kUnlisted, {kSaversGroup, kOldGroup}},
        {"a process in share whose own group the database does not show", kStranger, {kOtherB, kSaversGroup}},
        {"the former owner", kOwner, {kLoneGroup}},
        {"somebody else", kStranger, {kOtherA}},
    };
    for (const unsigned mode : {0606u, 0604u, 0646u}) {
        SCOPED_TRACE(std::to_string(mode));
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.root().c_str(), 0, kSaversGroup), 0);
        ASSERT_EQ(::chmod(dir.root().c_str(), 02777), 0);
        const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
        ASSERT_EQ(::chown(target.c_str(), kOwner, kOldGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        const std::string old = probeDir.path("old" + std::to_string(mode));
        ASSERT_EQ(::link(target.c_str(), old.c_str()), 0);
        struct stat st {};
        ASSERT_EQ(::stat(old.c_str(), &st), 0);
        const FileAccess before = *fileAccessOf(st.st_uid, st.st_gid, st.st_mode & 07777, std::nullopt);
        // What the save says, as the falls it reports: {who, name, before, after} packed.
        OwnerChange told;
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            ::close(pipeFds[0]);
            if (!test::usePrivateDatabase(db)) return {-1, errno};
            if (!become(kSaver, {kSaversGroup})) return {-2, errno};
            UnnamedFile file;
            WriteStatus status = file.createFor(target, "lib_temp.zem");
            if (status.ok()) status = file.writeAll(fmt::Bytes{9, 9});
            if (status.ok()) status = file.nameAtTarget();
            if (!status.ok()) return {-4, status.osError};
            // The status, as the parent judges it: one line a fall.
            std::string lines;
            for (const OwnerChange::Fall& f : status.ownerChange.falls)
                lines += std::to_string(static_cast<int>(f.who)) + " " + (f.name.empty() ? "-" : f.name) + " " +
                         (f.alsoIn.empty() ? "-" : f.alsoIn) + " " + std::to_string(f.before) + " " +
                         std::to_string(f.after) + "\n";
            const OwnerChange& c = status.ownerChange;
            lines += "owner " + (c.formerOwner.empty() ? "-" : c.formerOwner) + " " + std::to_string(c.ownerAccess) +
                     " " + std::to_string(c.ownerAfter) + "\n";
            lines += "group " + (c.formerGroup.empty() ? "-" : c.formerGroup) + " " + std::to_string(c.groupAccess) +
                     " " + std::to_string(c.groupAfter) + "\n";
            const bool sent = ::write(pipeFds[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
            return {sent ? 0 : -5, 0};
        });
        ::close(pipeFds[1]);
        std::string lines;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        ASSERT_TRUE(saved.has_value());
        if ((*saved)[0] == -1) GTEST_SKIP() << "no mount namespace here: errno " << (*saved)[1];
        ASSERT_EQ((*saved)[0], 0) << "step " << (*saved)[0] << ", " << (*saved)[1];
        told = OwnerChange{};
        std::istringstream in(lines);
        for (std::string kind; in >> kind;) {
            std::string name, alsoIn;
            unsigned was = 0, is = 0;
            in >> name >> alsoIn >> was >> is;
            if (kind == "owner" || kind == "group") {
                // Names are the parent's to read: the ids, as the numbers the
                // parent's database gives for users it does not know.
                if (kind == "owner" && name != "-") {
                    told.formerOwner = std::to_string(kOwner);
                    told.ownerAccess = was;
                    told.ownerAfter = is;
                } else if (kind == "group" && name != "-") {
                    told.formerGroup = std::to_string(kOldGroup);
                    told.groupAccess = was;
                    told.groupAfter = is;
                }
                continue;
            }
            OwnerChange::Fall f;
            f.who = static_cast<OwnerChange::Fall::Who>(std::stoi(kind));
            const auto idOf = [](const std::string& n) -> std::string {
                if (n == "share") return std::to_string(kSaversGroup);
                if (n == "kitgroup") return std::to_string(kOldGroup);
                if (n == "lone") return std::to_string(kLoneGroup);
                if (n == "nameda") return std::to_string(kNamedA);
                if (n == "namedb") return std::to_string(kNamedB);
                if (n == "kitowner") return std::to_string(kOwner);
                return n;
            };
            f.name = name == "-" ? "" : idOf(name);
            f.alsoIn = alsoIn == "-" ? "" : idOf(alsoIn);
            f.before = was;
            f.after = is;
            told.falls.push_back(f);
        }
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        const std::string list = attributeOf(target, kAccessListAttribute);
        const auto after = fileAccessOf(st.st_uid, st.st_gid, st.st_mode & 07777,
                                        list.empty() ? std::nullopt : std::optional<std::string>(list));
        ASSERT_TRUE(after.has_value());
        for (const Who& who : everyone) {
            SCOPED_TRACE(who.name);
            const auto bits = systemAccess(old, target, who.uid, who.groups);
            ASSERT_GE(bits[0], 0);
            EXPECT_EQ(bits[1] & ~bits[0], 0) << "gains";
            const auto lost = static_cast<unsigned>(bits[0] & ~bits[1]);
            EXPECT_TRUE(fallSaid(told, before, *after, who.uid, who.groups, lost))
                << "loses " << lost << " unsaid:\n" << lines;
        }
    }
    deferredCloser().drain();
}

// --- Every clause, tried as the identity it speaks of ------------------------

// A file's owner, group, bits and list as the system shows them now.
std::optional<FileAccess> accessAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const std::string list = attributeOf(path, kAccessListAttribute);
    return fileAccessOf(st.st_uid, st.st_gid, st.st_mode & 07777,
                        list.empty() ? std::nullopt : std::optional<std::string>(list));
}

// Every clause of what the question and the status say of a save by
// another user is what the identity it names can do, before and after, as
// the system answers that identity: a named user in any groups (a clause
// for a user holds whatever else they are in, or says what being in the
// new file's group changes), the members of a group in it alone, those in
// two groups, everyone else. Lists whose mask gives nothing name nobody
// (the system reads none of them), lists the save sets whole or short, and
// no list at all.
TEST(FileAccess, EveryClauseIsWhatThatIdentityCanDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir probeDir;
    ASSERT_EQ(::chmod(probeDir.root().c_str(), 0755), 0);
    struct Case {
        std::string name;
        FileAccess file;
        size_t room;  // entries the file system holds; 0: as many as it does
        bool listSettable;
        bool setGidFolder;
    };
    const auto listed = [](unsigned mode, std::vector<AccessEntry> entries) {
        FileAccess f{kOwner, kOldGroup, mode, std::move(entries)};
        return f;
    };
    std::vector<Case> cases = {
        {"a named user who has nothing, under a mask of nothing",
         listed(0604, {{kAclUserOwner, 6, kAclNoId}, {kAclUser, 0, kNamedA}, {kAclGroupOwner, 0, kAclNoId},
                       {kAclMask, 0, kAclNoId}, {kAclOther, 4, kAclNoId}}),
         0, true, false},
        {"a named user who may write, under a mask of nothing",
         listed(0604, {{kAclUserOwner, 6, kAclNoId}, {kAclUser, 6, kNamedA}, {kAclGroupOwner, 4, kAclNoId},
                       {kAclGroup, 6, kOtherA}, {kAclMask, 0, kAclNoId}, {kAclOther, 4, kAclNoId}}),
         0, true, false},
        {"a named user who may read, where no list can be set",
         listed(0640, {{kAclUserOwner, 6, kAclNoId}, {kAclUser, 4, kNamedA}, {kAclGroupOwner, 4, kAclNoId},
                       {kAclMask, 4, kAclNoId}, {kAclOther, 0, kAclNoId}}),
         0, false, false},
        {"named users who may write, where only a short list fits",
         listed(0664, {{kAclUserOwner, 6, kAclNoId}, {kAclUser, 6, kNamedA}, {kAclUser, 4, kNamedB},
                       {kAclGroupOwner, 4, kAclNoId}, {kAclMask, 6, kAclNoId}, {kAclOther, 4, kAclNoId}}),
         5, true, false},
        // What a named user may do after hangs on whether they are in the
        // new group, which its own entry lets write.
        {"a named user who may write, the new group too, where no list can be set",
         listed(0660, {{kAclUserOwner, 6, kAclNoId}, {kAclUser, 6, kNamedA}, {kAclGroupOwner, 4, kAclNoId},
                       {kAclGroup, 6, kSaversGroup}, {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}}),
         0, false, false},
        {"the same where only a short list fits",
         listed(0660, {{kAclUserOwner, 6, kAclNoId}, {kAclUser, 6, kNamedA}, {kAclGroupOwner, 4, kAclNoId},
                       {kAclGroup, 6, kSaversGroup}, {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}}),
         5, true, false},
    };
    std::mt19937 rng(3);
    for (int round = 0; round < 24; ++round) {
        FileAccess f = randomFile(rng);
        f.mode &= 0777;
        cases.push_back({"random " + std::to_string(round), f, round % 4 == 3 ? size_t{4} : size_t{0},
                         round % 3 != 2, round % 2 == 0});
    }
    int tried = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + describe(c.file) + (c.listSettable ? "" : ", no list") +
                     (c.room != 0 ? ", little room" : "") + (c.setGidFolder ? ", set-gid folder" : ""));
        test::TempDir dir;
        ASSERT_EQ(::chown(dir.root().c_str(), 0, kOldGroup), 0);
        ASSERT_EQ(::chmod(dir.root().c_str(), c.setGidFolder ? 02777 : 0777), 0);
        const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
        ASSERT_EQ(::chown(target.c_str(), c.file.owner, c.file.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.file.mode), 0);
        if (c.file.list) {
            const std::string value = *c.file.encodedList();
            if (::lsetxattr(target.c_str(), kAccessListAttribute, value.data(), value.size(), 0) != 0) {
                if (tried == 0) GTEST_SKIP() << "no access lists here";
                FAIL() << "the list is refused: errno " << errno;
            }
        }
        const std::string old = probeDir.path("old" + std::to_string(tried++));
        ASSERT_EQ(::link(target.c_str(), old.c_str()), 0);
        const std::optional<FileAccess> before = accessAt(old);
        ASSERT_TRUE(before.has_value());
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            if (!become(kSaver, {kSaversGroup})) return {-1, 0};
            RoomFor::room = c.room;
            if (!c.listSettable) setSetAttributeCallForTesting(&Refused::call);
            else setSetAttributeCallForTesting(&RoomFor::call);
            UnnamedFile file;
            WriteStatus status = file.createFor(target, "lib_temp.zem");
            if (status.ok()) status = file.writeAll(fmt::Bytes{9, 9});
            if (status.ok()) status = file.nameAtTarget();
            return {status.ok() ? 0 : -2, status.osError};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ((*saved)[0], 0) << "errno " << (*saved)[1];
        const std::optional<FileAccess> after = accessAt(target);
        ASSERT_TRUE(after.has_value());
        const uint32_t g0 = before->group, g1 = after->group;
        const auto number = [](const std::string& name) { return static_cast<uint32_t>(std::stoul(name)); };
        // What the system lets `uid` in `groups` do with the old and the new
        // file, against what a clause says of them.
        const auto tryAs = [&](const std::string& clause, uint32_t uid, const std::vector<uint32_t>& groups,
                               unsigned saidBefore, unsigned saidAfter) {
            const auto bits = systemAccess(old, target, uid, groups);
            ASSERT_GE(bits[0], 0);
            std::string in;
            for (uint32_t g : groups) in += " " + std::to_string(g);
            EXPECT_EQ(static_cast<unsigned>(bits[0]), saidBefore) << clause << ", tried as " << uid << " in" << in;
            EXPECT_EQ(static_cast<unsigned>(bits[1]), saidAfter) << clause << ", tried as " << uid << " in" << in;
        };
        // The sets of groups a user may be in, as far as these files go.
        const std::vector<std::vector<uint32_t>> anyGroups = {
            {}, {g0}, {g1}, {g0, g1}, {kOtherA}, {kOtherA, g1}, {kOtherB, kOtherA}, {kLoneGroup}};
        // The status.
        const OwnerChange told = ownerChangeOf(*before, *after, 0);
        for (const OwnerChange::Fall& fall : told.falls) {
            switch (fall.who) {
                case OwnerChange::Fall::Who::user:
                    for (const auto& groups : anyGroups) {
                        const bool inNew = !fall.inGroup.empty() && inGroup(groups, number(fall.inGroup));
                        tryAs("the user " + fall.name, number(fall.name), groups, fall.before,
                              inNew ? fall.afterInGroup : fall.after);
                    }
                    break;
                case OwnerChange::Fall::Who::group: {
                    std::vector<uint32_t> groups{number(fall.name)};
                    if (!fall.alsoIn.empty()) groups.push_back(number(fall.alsoIn));
                    tryAs("the group " + fall.name + (fall.alsoIn.empty() ? "" : " and " + fall.alsoIn), kStranger,
                          groups, fall.before, fall.after);
                    break;
                }
                case OwnerChange::Fall::Who::others:
                    tryAs("everyone else", kStranger, {kLoneGroup}, fall.before, fall.after);
                    break;
            }
        }
        if (!told.formerGroup.empty())
            tryAs("the former group", kStranger, {g0}, told.groupAccess, told.groupAfter);
        // Nobody's database knows the former owner here.
        if (!told.formerOwner.empty()) {
            for (const auto& groups : anyGroups) {
                const bool inNew = !told.ownerInGroup.empty() && inGroup(groups, number(told.ownerInGroup));
                tryAs("the former owner", kOwner, groups, told.ownerAccess,
                      inNew ? told.ownerAfterInGroup : told.ownerAfter);
            }
        }
        ASSERT_EQ(::unlink(old.c_str()), 0);
    }
    deferredCloser().drain();
}

// --- Lists as long as ext4 holds ----------------------------------------------

// A list of the owner's entry, `named` users from `firstUid` and the saver,
// each allowed to read and write, and the group's; nobody else.
std::vector<AccessEntry> longList(size_t named, uint32_t firstUid, bool saverNamed) {
    std::vector<AccessEntry> entries{{kAclUserOwner, 6, kAclNoId}};
    for (size_t i = 0; i < named; ++i) entries.push_back({kAclUser, 6, firstUid + static_cast<uint32_t>(i)});
    if (saverNamed) entries.push_back({kAclUser, 6, kSaver});
    std::sort(entries.begin() + 1, entries.end(),
              [](const AccessEntry& a, const AccessEntry& b) { return a.id < b.id; });
    entries.push_back({kAclGroupOwner, 6, kAclNoId});
    entries.push_back({kAclMask, 6, kAclNoId});
    entries.push_back({kAclOther, 0, kAclNoId});
    return entries;
}

// The most named entries the file system takes on `path` as it stands (its
// other attributes in the same room), by trying.
size_t mostNamedAt(const std::string& path) {
    const auto fits = [&](size_t named) {
        const std::string value = encodeAccessList(longList(named, 50000, false));
        return ::lsetxattr(path.c_str(), kAccessListAttribute, value.data(), value.size(), 0) == 0;
    };
    size_t lo = 0, hi = 4096;  // fits(lo); not fits(hi)
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    (void)::lremovexattr(path.c_str(), kAccessListAttribute);
    return lo;
}

// A writer's save (not the owner) of a 0660 file whose list is as long as
// ext4 holds beside its other attributes, less what the save must add: no
// question, and the list the new file gets is the whole plan, not the short
// one; every named user, the former owner and the former group keep what
// they had, as the system answers them. What the new owner's class makes
// useless (their own entry, the new group's) goes before anything is
// added, so a list that fit on the old file fits on the new.
TEST(FileAccess, AWritersSaveOfAListAsLongAsFitsKeepsEveryone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir dir;
    struct statfs fs {};
    ASSERT_EQ(::statfs(dir.root().c_str(), &fs), 0);
    if (fs.f_type != 0xEF53) GTEST_SKIP() << "not ext4 here";
    test::TempDir probeDir;
    ASSERT_EQ(::chmod(probeDir.root().c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.root().c_str(), 0, kOldGroup), 0);
    ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
    constexpr uint32_t kFirst = 50000;
    struct Case {
        const char* name;
        size_t attribute;              // bytes of a user attribute beside the list; 0: none
        std::vector<uint32_t> groups;  // the saver's, their own first
        int spare;                     // named entries fewer than fit
        bool asked;                    // the list must grow past what fits
    };
    const Case cases[] = {
        // Two entries added (the former owner's and group's), the saver's gone.
        {"the saver named, not in the file's group", 0, {kSaversGroup}, 1, false},
        {"the same beside a 3.9 KB user attribute", 3900, {kSaversGroup}, 1, false},
        // The former owner's entry added, the saver's gone.
        {"the saver named and in the file's group", 0, {kSaversGroup, kOldGroup}, 0, false},
        {"the same beside a 3.9 KB user attribute", 3900, {kSaversGroup, kOldGroup}, 0, false},
        // One entry more than fits: asked first, and the save gives what
        // the question said it would.
        {"the saver named, not in the file's group, as many as fit", 0, {kSaversGroup}, 0, true},
        {"the same beside a 3.9 KB user attribute", 3900, {kSaversGroup}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
        ASSERT_EQ(::chown(target.c_str(), kOwner, kOldGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0660), 0);
        if (c.attribute != 0) {
            const std::string value(c.attribute, 'a');
            ASSERT_EQ(::lsetxattr(target.c_str(), "user.big", value.data(), value.size(), 0), 0);
        }
        const size_t most = mostNamedAt(target);
        ASSERT_GE(most, 3u);
        // The saver among them.
        const size_t others = most - 1 - static_cast<size_t>(c.spare);
        const std::string value = encodeAccessList(longList(others, kFirst, true));
        ASSERT_EQ(::lsetxattr(target.c_str(), kAccessListAttribute, value.data(), value.size(), 0), 0);
        const std::string old = probeDir.path("old");
        (void)::unlink(old.c_str());
        ASSERT_EQ(::link(target.c_str(), old.c_str()), 0);
        const std::optional<FileAccess> before = accessAt(old);
        ASSERT_TRUE(before.has_value());
        // {asked (1) or not (0), the save's errno; or, asked, whether the
        // question said what the save gave where the list did not fit}
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            if (!become(kSaver, c.groups)) return {-1, 0};
            const std::optional<Takeover> takeover = takeoverOf(target);
            UnnamedFile file;
            WriteStatus status = file.createFor(target, "lib_temp.zem");
            if (status.ok()) status = file.writeAll(fmt::Bytes{9, 9});
            if (status.ok()) status = file.nameAtTarget();
            if (!status.ok()) return {-2, status.osError};
            if (!takeover) return {0, 0};
            if (takeover->why != NotWritable::listMayNotFit || !takeover->shortAfter) return {-3, 0};
            const std::optional<FileAccess> given = accessAt(target);
            return {1, given && *given == *takeover->shortAfter ? 1 : 0};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", errno " << (*saved)[1];
        const std::optional<FileAccess> after = accessAt(target);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->owner, kSaver);
        if (c.asked) {
            EXPECT_EQ((*saved)[0], 1) << "a writer's save whose list does not fit asks nothing first";
            EXPECT_EQ((*saved)[1], 1) << "the save gives what the question did not say";
            ASSERT_EQ(::unlink(old.c_str()), 0);
            ASSERT_EQ(::unlink(target.c_str()), 0);
            continue;
        }
        EXPECT_EQ((*saved)[0], 0) << "a writer's save asks";
        EXPECT_EQ(*after, planAccess(*before, kSaver, c.groups.back() == kOldGroup ? kOldGroup : kSaversGroup, true))
            << "the new file has not the whole planned list: " << (after->list ? after->list->size() : 0)
            << " entries, the old " << before->list->size();
        if (c.attribute != 0) {
            EXPECT_EQ(attributeOf(target, "user.big").size(), c.attribute);
        }
        // As the system answers them: named users, the former owner, a
        // member of the former group.
        for (uint32_t uid : {kFirst, kFirst + static_cast<uint32_t>(others) - 1, kOwner}) {
            const auto bits = systemAccess(old, target, uid, {kLoneGroup});
            EXPECT_EQ(bits[0], 6) << "user " << uid;
            EXPECT_EQ(bits[1], 6) << "user " << uid << " loses access";
        }
        const auto member = systemAccess(old, target, kStranger, {kOldGroup});
        EXPECT_EQ(member[0], 6);
        EXPECT_EQ(member[1], 6) << "the former group loses access";
        ASSERT_EQ(::unlink(old.c_str()), 0);
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
    deferredCloser().drain();
}

// Whether a writer is asked is decided from the file alone: where the file
// system holds no lists, the plan without one would word what the former
// owner keeps from their groups, but a writer who is not asked looks
// nobody up.
TEST(FileAccess, AWriterWhoIsNotAskedLooksNobodyUp) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.root().c_str(), 0777), 0);
    const std::string target = dir.write("lib.zem", fmt::Bytes{1, 2, 3});
    ASSERT_EQ(::chown(target.c_str(), kOwner, kOldGroup), 0);
    // The former owner keeps more out of the group than in it.
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    static std::atomic<long> lookups{0};
    // {asked, users looked up}
    const auto judged = test::inChild([&]() -> std::array<long, 2> {
        if (!become(kSaver, {kSaversGroup, kOldGroup})) return {-1, 0};
        setReadAccessListCallForTesting([](int, const char*, void*, size_t) -> ssize_t {
            errno = ENOTSUP;
            return -1;
        });
        setGroupsOfUserForTesting([](uint32_t) -> std::optional<std::vector<uint32_t>> {
            ++lookups;
            return std::nullopt;
        });
        const bool asked = takeoverOf(target).has_value();
        return {asked ? 1 : 0, lookups.load()};
    });
    ASSERT_TRUE(judged.has_value());
    ASSERT_GE((*judged)[0], 0);
    EXPECT_EQ((*judged)[0], 0) << "a writer is asked";
    EXPECT_EQ((*judged)[1], 0) << "a writer's save looks up a user before it starts";
}

} // namespace
} // namespace vt6::platform
