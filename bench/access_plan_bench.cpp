// Cost of planning who may use a file another user's save replaces, and of
// what the question before it and the status after it say, on a site whose
// user database holds 10 users against one of 100,000 (private copies of the
// system's user and group files, seen by this process in place of the real
// ones through a mount namespace of its own; needs root). The file: a
// 0604 file of kitowner's group, with an access list naming a user and a
// group, in a set-gid folder of the group share, whose users (half of the
// site's) are in it as their own group, and a tenth of them listed by its
// entry as well. The plan asks nobody's groups nor any group's members, so
// each cost should stay the same: the ratios printed at the end (100,000
// users against 10, same run) should be 1 within noise for the plan, and
// for the question and the status above the floor of looking up, once
// each, the names they give (what the system's name service charges for
// an id's name: a file-based one reads through every entry before it). The
// named identities come first in the user file, as a site's older local
// accounts do.

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fastest_runs.hpp"
#include "editor/ui/user_messages.hpp"
#include "platform/file_access.hpp"

namespace {

namespace platform = vt6::platform;

constexpr uint32_t kOwner = 4321, kSaver = 4322, kNamed = 4323;
constexpr uint32_t kKitGroup = 8765, kShare = 8766, kGuests = 8767;

std::string gDir;
std::string gTarget;
int gMounted = 0;  // the site size now in place

std::string userName(uint32_t n) {
    char name[16];
    std::snprintf(name, sizeof name, "u%06u", n);
    return name;
}

// The site's two files for `users` users.
void writeSite(uint32_t users, const std::string& passwd, const std::string& group) {
    {
        std::ofstream out(passwd, std::ios::trunc);
        std::ifstream system("/etc/passwd");
        out << system.rdbuf();
        out << "kitowner:x:4321:8765::/nonexistent:/bin/false\nsaver:x:4322:8766::/nonexistent:/bin/false\n"
               "named:x:4323:8766::/nonexistent:/bin/false\n";
        for (uint32_t i = 1; i <= users; ++i)
            out << userName(i) << ":x:" << 100000 + i << ':' << (i % 2 == 0 ? kShare : kGuests)
                << "::/nonexistent:/bin/false\n";
    }
    std::ofstream out(group, std::ios::trunc);
    std::ifstream system("/etc/group");
    out << system.rdbuf();
    out << "kitgroup:x:8765:kitowner\nshare:x:8766:saver,named";
    for (uint32_t i = 10; i <= users; i += 10) out << ',' << userName(i);
    out << "\nguests:x:8767:\n";
}

// Puts the site of `users` users in place of the system's files.
bool useSite(int users) {
    if (gMounted == users) return true;
    if (gMounted != 0) {
        (void)::umount2("/etc/passwd", MNT_DETACH);
        (void)::umount2("/etc/group", MNT_DETACH);
    }
    const std::string passwd = gDir + "/passwd" + std::to_string(users);
    const std::string group = gDir + "/group" + std::to_string(users);
    if (::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
        return false;
    gMounted = users;
    return true;
}

// The file as a save and the question read it.
platform::FileAccess fileNow() {
    struct stat st {};
    (void)::stat(gTarget.c_str(), &st);
    int error = 0;
    const std::optional<std::string> list = platform::readAccessList(-1, gTarget, error);
    return platform::fileAccessRead(st.st_uid, st.st_gid, st.st_mode & 07777, list, error).value();
}

// What a save by another user plans: the bits alone, then the list, and
// what changes for whom.
void BM_SavePlan(benchmark::State& state) {
    if (!useSite(static_cast<int>(state.range(0)))) return state.SkipWithError("cannot put the site in place");
    for (auto _ : state) {
        const platform::FileAccess before = fileNow();
        const platform::FileAccess bare = platform::planAccess(before, kSaver, kShare, false);
        const platform::FileAccess withList = platform::planAccess(before, kSaver, kShare, true);
        benchmark::DoNotOptimize(bare);
        benchmark::DoNotOptimize(platform::compareAccess(before, withList));
    }
}
BENCHMARK(BM_SavePlan)->Arg(10)->Arg(100000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// The question before a reader's save: the plan, and its words with the
// names they give.
void BM_Question(benchmark::State& state) {
    if (!useSite(static_cast<int>(state.range(0)))) return state.SkipWithError("cannot put the site in place");
    for (auto _ : state) {
        platform::Takeover t;
        t.path = gTarget;
        t.why = platform::NotWritable::bits;
        t.before = fileNow();
        t.after = platform::planAccess(t.before, kSaver, kShare, true);
        t.change = platform::compareAccess(t.before, t.after);
        benchmark::DoNotOptimize(vt6::maker::takeoverQuestionText("lib.zem", t));
    }
}
BENCHMARK(BM_Question)->Arg(10)->Arg(100000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// What the save says after it: whose the file is now and who keeps what.
void BM_SavedStatus(benchmark::State& state) {
    if (!useSite(static_cast<int>(state.range(0)))) return state.SkipWithError("cannot put the site in place");
    const platform::FileAccess before = fileNow();
    const platform::FileAccess after = platform::planAccess(before, kSaver, kShare, true);
    for (auto _ : state) {
        const platform::OwnerChange change = platform::ownerChangeOf(before, after, 0);
        benchmark::DoNotOptimize(vt6::maker::savedText("lib.zem", {}, change));
    }
}
BENCHMARK(BM_SavedStatus)->Arg(10)->Arg(100000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// The floor the words cannot go below: one look at the name of each user
// and group they may name, as the system's name service answers it (a
// file-based one reads through every entry before the one asked, share's
// list of members included).
void BM_NamesAlone(benchmark::State& state) {
    if (!useSite(static_cast<int>(state.range(0)))) return state.SkipWithError("cannot put the site in place");
    for (auto _ : state) {
        for (const uint32_t uid : {kOwner, kSaver}) benchmark::DoNotOptimize(platform::userNameOf(uid));
        for (const uint32_t gid : {kKitGroup, kShare, kGuests}) benchmark::DoNotOptimize(platform::groupNameOf(gid));
    }
}
BENCHMARK(BM_NamesAlone)->Arg(10)->Arg(100000)->Repetitions(5)->Unit(benchmark::kMicrosecond);


} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "needs root and a mount namespace of its own\n");
        return 1;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "zem_access_bench_XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return 1;
    gDir = dir;
    for (const uint32_t users : {10u, 100000u})
        writeSite(users, gDir + "/passwd" + std::to_string(users), gDir + "/group" + std::to_string(users));
    // The file: kitowner's 0604 of kitgroup, its list naming `named` and the
    // group guests, in a set-gid folder of share.
    const std::string folder = gDir + "/shared";
    std::filesystem::create_directory(folder);
    (void)::chown(folder.c_str(), 0, kShare);
    (void)::chmod(folder.c_str(), 02777);
    gTarget = folder + "/lib.zem";
    std::ofstream(gTarget) << "zem";
    (void)::chown(gTarget.c_str(), kOwner, kKitGroup);
    const std::vector<platform::AccessEntry> list{{platform::kAclUserOwner, 6, platform::kAclNoId},
                                                  {platform::kAclUser, 6, kNamed},
                                                  {platform::kAclGroupOwner, 0, platform::kAclNoId},
                                                  {platform::kAclGroup, 4, kGuests},
                                                  {platform::kAclMask, 6, platform::kAclNoId},
                                                  {platform::kAclOther, 4, platform::kAclNoId}};
    const std::string value = platform::encodeAccessList(list);
    if (::lsetxattr(gTarget.c_str(), platform::kAccessListAttribute, value.data(), value.size(), 0) != 0) {
        std::fprintf(stderr, "no access lists in %s\n", gDir.c_str());
        return 1;
    }
    FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (gMounted != 0) {
        (void)::umount2("/etc/passwd", MNT_DETACH);
        (void)::umount2("/etc/group", MNT_DETACH);
    }
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);

    const auto& t = reporter.perIteration;
    const auto at = [&](const std::string& key) {
        const auto it = t.find(key);
        return it == t.end() ? -1.0 : it->second;
    };
    std::printf("\n100,000 users against 10, same run (1 = the same cost):\n");
    for (const char* name : {"BM_SavePlan", "BM_Question", "BM_SavedStatus", "BM_NamesAlone"}) {
        const double small = at(std::string(name) + "/10"), large = at(std::string(name) + "/100000");
        if (small <= 0.0 || large <= 0.0) continue;
        std::printf("  %-16s %9.2f us against %9.2f us  ratio %.2f\n", name, large * 1e6, small * 1e6,
                    large / small);
    }
    // Against the floor: the names' own growth, as the name service gives it.
    const double names = at("BM_NamesAlone/100000") / at("BM_NamesAlone/10");
    std::printf("growth against that of the name lookups alone (1 or less: none of their own):\n");
    for (const char* name : {"BM_SavePlan", "BM_Question", "BM_SavedStatus"}) {
        const double small = at(std::string(name) + "/10"), large = at(std::string(name) + "/100000");
        if (small <= 0.0 || large <= 0.0 || !(names > 0.0)) continue;
        std::printf("  %-16s %.2f\n", name, large / small / names);
    }
    return 0;
}
