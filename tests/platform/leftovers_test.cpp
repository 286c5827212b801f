// Leftovers of killed instances: the names that are ours, and sweeps that
// remove a gone owner's files and never a living one's or anybody else's.
// Other instances are forked children of the test.

#include "platform/leftovers.hpp"
#include "platform/unique_temp_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/deferred_close.hpp"
#include "platform/replace_file.hpp"
#include "platform/write_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt6::platform {
namespace {

TEST(LeftoverNames, OnlyOurPatternsNameAnOwner) {
    struct Case {
        const char* name;
        std::optional<uint32_t> sibling;
        std::optional<uint32_t> temporary;
    };
    const Case cases[] = {
        {"kit_temp0000abcd12345678.zem", 0xabcdu, std::nullopt},
        {"kit_temp0000abcd12345678.zem.physical", 0xabcdu, std::nullopt},
        {".kit_temp0000abcd12345678.zem.a1b2c3d4.tmp", 0xabcdu, std::nullopt},
        {".kit_temp0000abcd12345678.zem.physical.zz99aa00.tmp", 0xabcdu, std::nullopt},
        {"my_temp_kit_temp00001234ffffffff.zem", 0x1234u, std::nullopt},
        // Only the shapes the program writes: a save temporary is a ".zem".
        {"noext_temp00001234ffffffff", std::nullopt, std::nullopt},
        {"notes_temp0000abcd12345678.txt", std::nullopt, std::nullopt},
        {"take_temp0000abcd12345678.wav", std::nullopt, std::nullopt},
        {"take_temp0000abcd12345678.wav.physical", std::nullopt, std::nullopt},
        {".notes_temp0000abcd12345678.txt.a1b2c3d4.tmp", std::nullopt, std::nullopt},
        {"kit_temp0000abcd12345678.ZEM", std::nullopt, std::nullopt},
        {"kit.zem", std::nullopt, std::nullopt},
        {"kit_temp.zem", std::nullopt, std::nullopt},
        {"kit_temp0000ABCD12345678.zem", std::nullopt, std::nullopt},   // upper case: not ours
        {"kit_temp0000abcd1234567.zem", std::nullopt, std::nullopt},    // 15 digits
        {"kit_temp0000abcd123456789.zem", std::nullopt, std::nullopt},  // 17 digits
        {"_temp0000abcd12345678.zem", std::nullopt, std::nullopt},      // no stem
        {"kit_temp0000abcd12345678.zem.bak", std::nullopt, std::nullopt},
        {".kit_temp0000abcd12345678.zem.A1B2C3D4.tmp", std::nullopt, std::nullopt},
        {"zem-rivir-0000abcd-0123456789abcdef.zem", std::nullopt, 0xabcdu},
        {"zem-rivir-0000abcd-zemQx81kz", std::nullopt, 0xabcdu},
        {"zem-rivir-0000abcd.lock", std::nullopt, 0xabcdu},
        {"zem-rivir-0000abcd", std::nullopt, std::nullopt},
        {"zem-rivir-0000abcd-", std::nullopt, std::nullopt},
        {"zem-rivir-0000abcd.lock.old", std::nullopt, std::nullopt},
        {"zem-rivir-0000abcd.kept", std::nullopt, std::nullopt},  // what windows kept: never a leftover
        {"zem-rivir-0000abcx-1.zem", std::nullopt, std::nullopt},
        {"temp_1234abcd.zem", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(siblingOwner(c.name), c.sibling) << c.name;
        EXPECT_EQ(temporaryOwner(c.name), c.temporary) << c.name;
    }
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// Reads one byte from `fd`, waiting at most `seconds`; 0 when none came.
char readWithin(int fd, int seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) != 1) return 0;
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

// Another instance of the program, as a forked child: it runs `setup` (true
// when all went well), says so, then ends at once (and is then a gone
// owner) or lives until told. What `setup` refers to on the caller's stack
// stays alive in the child, which never returns from here.
struct Child {
    pid_t pid = -1;      // -1 once ended
    int release = -1;    // closing it ends a living child
    pid_t owner = -1;    // its id, also once it has ended

    static Child start(const std::function<bool()>& setup, bool staysAlive) {
        int ready[2];
        int stop[2];
        if (pipe(ready) != 0 || pipe(stop) != 0) std::abort();
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(stop[1]);
            const char answer = setup() ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1) _exit(2);
            if (staysAlive) {
                char ignored;
                (void)!read(stop[0], &ignored, 1);
            }
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        EXPECT_EQ(readWithin(ready[0], 10), 'y');
        close(ready[0]);
        Child out{pid, stop[1], pid};
        if (!staysAlive) out.end();
        return out;
    }
    void end() {
        if (release >= 0) close(release);
        release = -1;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Makes a new file the way the program makes its files, with `text` in it.
bool makeFile(const std::string& path, const std::string& text) {
    OutputFile file;
    return file.createNew(path).ok() &&
           file.writeAll(fmt::Bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                    reinterpret_cast<const uint8_t*>(text.data()) + text.size()))
               .ok() &&
           file.close().ok();
}

// An instance that takes its lock, leaves a working copy, an undo copy and
// a save's temporaries (with their hidden siblings) beside `target`.
Child startInstance(const std::string& target, bool staysAlive) {
    return Child::start(
        [&] {
            bool ok = holdInstanceLock();
            noteSaveFolder(target);
            const auto make = [&](const std::string& path) { ok = ok && makeFile(path, "leftover"); };
            make(newOwnedTemporaryPath(".zem"));
            ok = ok && makeUniqueTempFile("zem").has_value();
            const std::string folder = target.substr(0, target.rfind('/') + 1);
            const std::string name = "lib_temp" + ownedHexTag() + ".zem";
            make(folder + name);
            make(folder + name + ".physical");
            make(folder + "." + name + ".ab12cd34.tmp");
            make(folder + "." + name + ".physical.ab12cd34.tmp");
            return ok;
        },
        staysAlive);
}

size_t countOwnedBy(const std::set<std::string>& names, pid_t owner) {
    return static_cast<size_t>(std::count_if(names.begin(), names.end(), [owner](const std::string& n) {
        const auto o = siblingOwner(n) ? siblingOwner(n) : temporaryOwner(n);
        return o && *o == static_cast<uint32_t>(owner);
    }));
}

TEST(LeftoverSweep, GoneOwnersOnlyAndNothingElse) {
    test::TempDir temporary;
    test::TempDir targets;
    std::string previous;
    if (const char* tmp = std::getenv("TMPDIR")) previous = tmp;
    setenv("TMPDIR", temporary.root().c_str(), 1);
    const std::string target = targets.path("lib.zem");
    targets.write("lib.zem", fmt::Bytes{1, 2, 3});

    Child living = startInstance(target, true);
    startInstance(target, false);  // killed: ends at once
    const pid_t livingPid = living.pid;

    // The killed child is reaped already: its id is the other owner here.
    std::set<pid_t> owners;
    for (const auto& n : namesIn(targets.root().string()))
        if (auto o = siblingOwner(n)) owners.insert(static_cast<pid_t>(*o));
    ASSERT_EQ(owners.size(), 2u);
    owners.erase(livingPid);
    const pid_t killedPid = *owners.begin();
    // Look-alikes that are not ours to remove: a folder and a link with a
    // gone owner's names, and an owner that never held a lock here.
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(killedPid));
    std::filesystem::create_directory(targets.path(std::string("dir_temp") + tag + "00000000.zem"));
    std::filesystem::create_symlink(target, targets.path(std::string("link_temp") + tag + "00000000.zem"));
    targets.write("kit_temp7ffffffe00000000.zem", fmt::Bytes{1});
    temporary.write("zem-rivir-7ffffffe-0123456789abcdef.zem", fmt::Bytes{1});
    // And this process's own save temporary, in use.
    const std::string own = "lib_temp" + ownedHexTag() + ".zem";
    targets.write(own, fmt::Bytes{1});

    // After a save: the killed instance is settled whole, its temporaries
    // beside the target, its working and undo copies and its lock.
    EXPECT_EQ(sweepLeftoversBeside(target), 7u);
    auto beside = namesIn(targets.root().string());
    EXPECT_EQ(countOwnedBy(beside, killedPid), 2u);  // the folder and the link
    EXPECT_EQ(countOwnedBy(beside, livingPid), 4u);
    EXPECT_TRUE(beside.count(own));
    EXPECT_TRUE(beside.count("kit_temp7ffffffe00000000.zem"));
    EXPECT_EQ(countOwnedBy(namesIn(temporary.root().string()), killedPid), 0u);

    // A start: nothing of the killed instance is left; the living one's stays.
    EXPECT_EQ(sweepLeftoversAtStart(), 0u);
    auto inTemporary = namesIn(temporary.root().string());
    EXPECT_EQ(countOwnedBy(inTemporary, killedPid), 0u);
    EXPECT_EQ(countOwnedBy(inTemporary, livingPid), 3u);
    EXPECT_TRUE(inTemporary.count("zem-rivir-7ffffffe-0123456789abcdef.zem"));

    // Once the other instance is killed too, a start removes all of its
    // files, beside the target as well (its lock file named that folder).
    kill(livingPid, SIGKILL);
    living.end();
    EXPECT_EQ(sweepLeftoversAtStart(), 7u);
    EXPECT_EQ(countOwnedBy(namesIn(temporary.root().string()), livingPid), 0u);
    beside = namesIn(targets.root().string());
    EXPECT_EQ(countOwnedBy(beside, livingPid), 0u);
    EXPECT_EQ(beside.size(), 5u);  // the target, the look-alikes and our own
    EXPECT_TRUE(beside.count("lib.zem"));
    EXPECT_TRUE(beside.count(own));

    if (previous.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", previous.c_str(), 1);
}

// Points TMPDIR at a folder for the life of the object.
class ScopedTemporaryFolder {
public:
    explicit ScopedTemporaryFolder(const std::string& folder) {
        if (const char* tmp = std::getenv("TMPDIR")) previous_ = tmp;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTemporaryFolder() {
        if (previous_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", previous_.c_str(), 1);
    }

private:
    std::string previous_;
};

std::string tagOf(pid_t owner) {
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(owner));
    return tag;
}

// An instance that takes its lock, notes `folders`, makes the files `paths`
// names for its owner tag the way the program makes its files and, when
// `openPath` is set, has that file open in a window.
Child startMaker(const std::vector<std::string>& folders,
                 const std::function<std::vector<std::string>(const std::string& tag)>& paths, bool staysAlive,
                 const std::string& openPath = {}) {
    OpenFileMark mark;  // held by the child only
    return Child::start(
        [&] {
            bool ok = holdInstanceLock();
            for (const std::string& folder : folders) noteSaveFolder(folder + "/lib.zem");
            for (const std::string& path : paths(ownerTag())) ok = ok && makeFile(path, "edits");
            if (!openPath.empty()) {
                mark = OpenFileMark(openPath);
                ok = ok && mark.held();
            }
            // What the mark started is done before the test goes on.
            deferredCloser().drain();
            return ok;
        },
        staysAlive);
}

// What the sweeps after a save and at a start may remove: what a gone owner
// made itself, and nothing that is in use, not ours, not made by it, or
// reached through a link.
TEST(LeftoverSweep, RemovesOnlyAGoneOwnersOwnFiles) {
    test::TempDir temporary;
    test::TempDir targets;
    test::TempDir elsewhere;
    const ScopedTemporaryFolder scoped(temporary.root().string());
    const std::string beside = targets.path("kits");
    const std::string linked = targets.path("linked");
    std::filesystem::create_directory(beside);
    std::filesystem::create_directory(linked);

    enum class Place { beside, throughLink, temporaryFolder };
    enum class Use { none, savedTarget, openHere, openInOtherInstance };
    enum class Maker { owner, someoneElse, ownerThenReplaced };
    struct Case {
        Place place;
        std::string head;  // the name: head + the owner's tag and 8 digits + tail
        std::string tail;
        Use use;
        Maker maker;
        bool kept;
    };
    std::vector<Case> cases = {
        // A gone owner's real leftovers.
        {Place::beside, "lib_temp", ".zem", Use::none, Maker::owner, false},
        {Place::beside, "lib_temp", ".zem.physical", Use::none, Maker::owner, false},
        {Place::beside, ".lib_temp", ".zem.ab12cd34.tmp", Use::none, Maker::owner, false},
        {Place::beside, ".lib_temp", ".zem.physical.ab12cd34.tmp", Use::none, Maker::owner, false},
        {Place::temporaryFolder, "zem-rivir-", "", Use::none, Maker::owner, false},
        // A killed save's whole temporary, saved by the user in a window
        // that was already running, then open there.
        {Place::beside, "done_temp", ".zem", Use::savedTarget, Maker::owner, true},
        // Open in a window of this instance, and of another one.
        {Place::beside, "open_temp", ".zem", Use::openHere, Maker::owner, true},
        {Place::beside, "held_temp", ".zem", Use::openInOtherInstance, Maker::owner, true},
        // Names of its shape that it never made, or whose file was replaced
        // since (another instance saved over it).
        {Place::beside, "look_temp", ".zem", Use::none, Maker::someoneElse, true},
        {Place::temporaryFolder, "zem-rivir-", ".zem", Use::none, Maker::someoneElse, true},
        {Place::beside, "over_temp", ".zem", Use::none, Maker::ownerThenReplaced, true},
        // Names the program never writes.
        {Place::beside, "notes_temp", ".txt", Use::none, Maker::owner, true},
        {Place::beside, "take_temp", ".wav", Use::none, Maker::owner, true},
        {Place::beside, "lib_temp", ".zem.bak", Use::none, Maker::owner, true},
        {Place::beside, "lib_temp", "", Use::none, Maker::owner, true},
        // Reached only through the folder that became a link.
        {Place::throughLink, "lib_temp", ".zem", Use::none, Maker::owner, true},
        {Place::throughLink, "lib_temp", ".zem.physical", Use::none, Maker::owner, true},
    };
    const auto pathFor = [&](const Case& c, const std::string& tag) {
        const std::string name = c.place == Place::temporaryFolder
                                     ? c.head + tag + "-0123456789abcdef" + (c.tail.empty() ? ".undo" : c.tail)
                                     : c.head + tag + "12345678" + c.tail;
        switch (c.place) {
        case Place::beside: return beside + "/" + name;
        case Place::throughLink: return elsewhere.path(name);
        case Place::temporaryFolder: break;
        }
        return temporary.path(name);
    };

    // An instance that saved into both folders and made its files; it is
    // killed once the windows below have opened them.
    Child killed = startMaker(
        {beside, linked},
        [&](const std::string& tag) {
            std::vector<std::string> out;
            for (const Case& c : cases)
                if (c.maker != Maker::someoneElse) out.push_back(pathFor(c, tag));
            return out;
        },
        true);
    const std::string gone = tagOf(killed.owner);
    const auto pathOf = [&](const Case& c) { return pathFor(c, gone); };
    for (const Case& c : cases) {
        if (c.maker == Maker::someoneElse) {
            ASSERT_TRUE(makeFile(pathOf(c), "another's")) << c.head;
        }
        if (c.maker == Maker::ownerThenReplaced) {
            ASSERT_TRUE(makeFile(pathOf(c) + ".new", "saved over it"));
            std::filesystem::rename(pathOf(c) + ".new", pathOf(c));
        }
        ASSERT_TRUE(test::TempDir::exists(pathOf(c))) << c.head << c.tail;
    }
    // The folder it noted is a link now, to files that look like its own.
    std::filesystem::rename(linked, targets.path("linked.moved"));
    std::filesystem::create_symlink(elsewhere.root(), linked);
    std::vector<OpenFileMark> marks;
    std::string heldElsewhere;
    std::string target;
    for (const Case& c : cases) {
        if (c.use == Use::openHere) marks.emplace_back(pathOf(c));
        if (c.use == Use::openInOtherInstance) heldElsewhere = pathOf(c);
        if (c.use == Use::savedTarget) target = pathOf(c);
    }
    ASSERT_TRUE(marks.front().held());
    // A living instance with files of its own beside the target and in the
    // temporary folder.
    const std::vector<Case> livingCases = {
        {Place::beside, "lib_temp", ".zem", Use::none, Maker::owner, true},
        {Place::temporaryFolder, "zem-rivir-", ".zem", Use::none, Maker::owner, true},
    };
    Child living = startMaker(
        {beside},
        [&](const std::string& tag) {
            std::vector<std::string> out;
            for (const Case& c : livingCases) out.push_back(pathFor(c, tag));
            return out;
        },
        true, heldElsewhere);

    deferredCloser().drain();  // the marks' settlings, while the owner lives
    kill(killed.pid, SIGKILL);
    killed.end();

    // The sweep after the save of `target` settles the gone owner: its
    // leftovers here and through its noted folders, its working copy and
    // its lock go, and nothing open in any window nor the saved file.
    EXPECT_EQ(sweepLeftoversBeside(target), 6u);
    const auto nameOf = [&](const Case& c) { return std::filesystem::path(pathOf(c)).filename().string(); };
    const std::string alive = tagOf(living.pid);
    for (const Case& c : cases) EXPECT_EQ(test::TempDir::exists(pathOf(c)), c.kept) << "after the save: " << nameOf(c);
    for (const Case& c : livingCases) EXPECT_TRUE(test::TempDir::exists(pathFor(c, alive))) << "after the save";
    // The window that saved it has it open from now on; then the windows
    // of this instance close: what the sweep spared stays for good.
    marks.emplace_back(target);
    marks.clear();
    EXPECT_EQ(sweepLeftoversAtStart(), 0u);
    for (const Case& c : cases) EXPECT_EQ(test::TempDir::exists(pathOf(c)), c.kept) << "after a start: " << nameOf(c);
    for (const Case& c : livingCases) EXPECT_TRUE(test::TempDir::exists(pathFor(c, alive))) << "after a start";
    living.end();
}

// A gone owner's file that a window only opened, then closed unchanged,
// stays at later starts; opening it swept that owner's real leftovers.
TEST(LeftoverSweep, AFileAWindowOpenedStaysAfterItClosed) {
    test::TempDir temporary;
    test::TempDir targets;
    const ScopedTemporaryFolder scoped(temporary.root().string());
    const std::string folder = targets.root().string();
    const auto opened = [&](const std::string& tag) { return targets.path("lib_temp" + tag + "12345678.zem"); };
    const auto leftover = [&](const std::string& tag) { return targets.path("kit_temp" + tag + "12345678.zem"); };
    const pid_t owner =
        startMaker({folder}, [&](const std::string& tag) { return std::vector{opened(tag), leftover(tag)}; }, false)
            .owner;
    const std::string gone = tagOf(owner);
    {
        const OpenFileMark mark(opened(gone));
        ASSERT_TRUE(mark.held());
        // The owner is settled on the closer's worker.
        deferredCloser().drain();
        EXPECT_FALSE(test::TempDir::exists(leftover(gone)));
    }
    EXPECT_EQ(sweepLeftoversAtStart(), 0u);
    EXPECT_TRUE(test::TempDir::exists(opened(gone)));
    EXPECT_EQ(countOwnedBy(namesIn(temporary.root().string()), owner), 0u);  // its lock went
}

// A kill at any moment of a settling leaves at worst leftovers for a later
// start, never a later removal of the file a window kept: another instance
// settles a gone owner when it opens the owner's file, or after saving under
// the owner's name, and is killed just before it removes the owner's lock.
TEST(LeftoverSweep, AKillInsideASettlingNeverLeadsToALaterRemovalOfTheKeptFile) {
    for (const bool savedAs : {false, true}) {
        SCOPED_TRACE(savedAs ? "saved under the gone owner's name" : "the gone owner's temporary opened");
        test::TempDir temporary;
        test::TempDir targets;
        const ScopedTemporaryFolder scoped(temporary.root().string());
        const std::string folder = targets.root().string();
        const auto temp = [&](const std::string& tag) { return targets.path("lib_temp" + tag + "12345678.zem"); };
        const auto working = [&](const std::string& tag) { return temporary.path("zem-rivir-" + tag + "-0123456789abcdef.zem"); };
        const pid_t owner =
            startMaker({folder}, [&](const std::string& tag) { return std::vector{temp(tag), working(tag)}; }, false)
                .owner;
        const std::string gone = tagOf(owner);
        const std::string kept = savedAs ? targets.path("lib_temp" + gone + "0123abcd.zem") : temp(gone);

        const pid_t settler = fork();
        if (settler == 0) {
            setBeforeLockRemovalForTesting([](uint32_t) { ::raise(SIGKILL); });
            (void)holdInstanceLock();
            noteSaveFolder(kept);
            if (savedAs) {
                const std::string own = targets.path("lib_temp" + ownedHexTag() + ".zem");
                if (!makeFile(own, "saved") || !replaceFile(own, kept).ok()) _exit(2);
                (void)sweepLeftoversBeside(kept);
            } else {
                const OpenFileMark mark(kept);
                if (!mark.held()) _exit(2);
                deferredCloser().drain();
            }
            _exit(3);  // not killed: the settling never reached the lock
        }
        int status = 0;
        ASSERT_EQ(waitpid(settler, &status, 0), settler);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        ASSERT_TRUE(test::TempDir::exists(temporary.path("zem-rivir-" + gone + ".lock"))) << "killed before the lock went";
        EXPECT_FALSE(test::TempDir::exists(working(gone))) << "the settling removed leftovers before its kill";

        // The next start settles both: the gone owner again, and the killed settler.
        (void)sweepLeftoversAtStart();
        EXPECT_TRUE(test::TempDir::exists(kept)) << "a later start removed the kept file";
        std::set<std::string> expected = {std::filesystem::path(kept).filename().string()};
        // The gone owner's own temporary goes when nobody kept it.
        EXPECT_EQ(namesIn(folder), expected);
        EXPECT_EQ(namesIn(temporary.root().string()), std::set<std::string>{});
    }
}

// A file a window opened or saved while the owner of its name still ran (the
// owner itself, or an unrelated process with the id of a stale lock) stays
// after that process has ended and a start has run; what the owner made and
// nobody kept goes.
TEST(LeftoverSweep, AFileKeptWhileItsNamesOwnerRunsStaysAfterItEnds) {
    struct Case {
        const char* what;
        bool realOwner;
        // The owner's kept list is too full to take another note.
        bool fullKeptList;
    };
    const Case cases[] = {
        {"an instance that made the files", true, false},
        {"a stale lock's id taken by another process", false, false},
        {"an instance whose kept list is full", true, true},
    };
    for (const auto& [what, realOwner, fullKeptList] : cases) {
        SCOPED_TRACE(what);
        test::TempDir temporary;
        test::TempDir targets;
        const ScopedTemporaryFolder scoped(temporary.root().string());
        const std::string folder = targets.root().string();
        const auto opened = [&](const std::string& tag) { return targets.path("open_temp" + tag + "12345678.zem"); };
        const auto savedOver = [&](const std::string& tag) { return targets.path("save_temp" + tag + "12345678.zem"); };
        const auto leftover = [&](const std::string& tag) { return targets.path("left_temp" + tag + "12345678.zem"); };
        Child owner = realOwner ? startMaker({folder},
                                             [&](const std::string& tag) {
                                                 return std::vector{opened(tag), savedOver(tag), leftover(tag)};
                                             },
                                             true)
                                : Child::start([] { return true; }, true);
        const std::string tag = tagOf(owner.pid);
        if (!realOwner) {
            // A killed instance's lock whose id the system has given to
            // another program since; files of that id's shape lie beside.
            std::ofstream(temporary.path("zem-rivir-" + tag + ".lock")) << std::filesystem::canonical(folder).string() << "\n";
            for (const std::string& path : {opened(tag), savedOver(tag), leftover(tag)}) {
                ASSERT_TRUE(makeFile(path, "edits"));
            }
        }
        if (fullKeptList) {
            // Notes of other files up to a few bytes short of the limit.
            std::ofstream list(temporary.path("zem-rivir-" + tag + ".kept"));
            const std::string line = "+1 2 3 4\n";
            for (size_t size = 0; size + line.size() + 40 < (size_t{4} << 20); size += line.size()) list << line;
        }
        {
            const OpenFileMark mark(opened(tag));
            ASSERT_TRUE(mark.held());
        }
        const std::string own = targets.path("lib_temp" + ownedHexTag() + ".zem");
        ASSERT_TRUE(makeFile(own, "saved"));
        ASSERT_TRUE(replaceFile(own, savedOver(tag)).ok());
        {
            const OpenFileMark mark(savedOver(tag));
            ASSERT_TRUE(mark.held());
        }
        deferredCloser().drain();
        EXPECT_EQ(test::TempDir::contents(savedOver(tag)), (fmt::Bytes{'s', 'a', 'v', 'e', 'd'}));

        kill(owner.pid, SIGKILL);
        owner.end();
        (void)sweepLeftoversAtStart();
        EXPECT_TRUE(test::TempDir::exists(opened(tag))) << "opened while its owner ran, removed after it ended";
        EXPECT_EQ(test::TempDir::contents(savedOver(tag)), (fmt::Bytes{'s', 'a', 'v', 'e', 'd'}))
            << "saved while its owner ran, removed after it ended";
        // The owner's own leftover goes; a look-alike nobody provably made
        // stays, and so does everything of an owner whose kept list is full.
        EXPECT_EQ(test::TempDir::exists(leftover(tag)), !realOwner || fullKeptList);
        EXPECT_EQ(countOwnedBy(namesIn(temporary.root().string()), owner.owner), 0u);
    }
}

// Another user for tests that run as root: the two users of one machine
// (a user and the same person under sudo) share the temporary folder.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

bool becomeOtherUser() { return setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 && setresuid(kOtherUser, kOtherUser, kOtherUser) == 0; }

// A folder every user may write into, as a shared temporary folder is.
void shareWithEveryone(const test::TempDir& folder) { std::filesystem::permissions(folder.root(), std::filesystem::perms(01777)); }

// Takes a window's mark off `path` again (its times agree once more), so
// that only a kept note can keep it.
void takeMarkOff(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(futimens(fd, nullptr), 0);
    close(fd);
}

// A killed instance (run by `user`, -1: this one) that noted `folder` and
// made `paths` there for its tag; ended once made.
pid_t goneMaker(const std::string& folder, const std::function<std::vector<std::string>(const std::string& tag)>& paths,
                bool asOtherUser = false) {
    return Child::start(
               [&] {
                   if (asOtherUser && !becomeOtherUser()) return false;
                   bool ok = holdInstanceLock();
                   noteSaveFolder(folder + "/lib.zem");
                   for (const std::string& path : paths(ownerTag())) ok = ok && makeFile(path, "edits");
                   return ok;
               },
               false)
        .owner;
}

// Runs a start of the program in a child, as the other user or as this one.
void startAs(bool otherUser) {
    const pid_t child = fork();
    if (child == 0) {
        if (otherUser && !becomeOtherUser()) _exit(2);
        (void)sweepLeftoversAtStart();
        deferredCloser().drain();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The user's instance is killed with its save's temporary left; the same
// person under sudo opens it in a window and quits: the note root wrote
// keeps the file at the user's next start, whether the list went to the
// user or stayed root's; a list nobody needs goes at the next start that
// may remove it.
TEST(LeftoverSweep, ANoteAnotherUserWroteKeepsTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
    for (const bool listStaysRoots : {false, true}) {
        SCOPED_TRACE(listStaysRoots ? "the kept list is root's" : "the kept list as root's window left it");
        test::TempDir temporary;
        test::TempDir targets;
        shareWithEveryone(temporary);
        shareWithEveryone(targets);
        const ScopedTemporaryFolder scoped(temporary.root().string());
        const std::string folder = targets.root().string();
        const auto temp = [&](const std::string& tag) { return targets.path("lib_temp" + tag + "12345678.zem"); };
        const auto leftover = [&](const std::string& tag) { return targets.path("left_temp" + tag + "12345678.zem"); };
        const pid_t owner =
            goneMaker(folder, [&](const std::string& tag) { return std::vector{temp(tag), leftover(tag)}; }, true);
        const std::string tag = tagOf(owner);
        const std::string list = temporary.path("zem-rivir-" + tag + ".kept");
        {
            const OpenFileMark mark(temp(tag));
            ASSERT_TRUE(mark.held());
            deferredCloser().drain();
        }
        ASSERT_TRUE(test::TempDir::exists(list));
        if (listStaysRoots) {
            ASSERT_EQ(chown(list.c_str(), 0, 0), 0);
        }
        takeMarkOff(temp(tag));

        startAs(true);
        EXPECT_TRUE(test::TempDir::exists(temp(tag))) << "the user's start ignored root's note";
        EXPECT_FALSE(test::TempDir::exists(leftover(tag)));
        EXPECT_FALSE(test::TempDir::exists(temporary.path("zem-rivir-" + tag + ".lock")));
        // The user cannot remove root's file from a shared folder; root's next start does.
        EXPECT_EQ(test::TempDir::exists(list), listStaysRoots);
        startAs(false);
        EXPECT_EQ(namesIn(temporary.root().string()), std::set<std::string>{});
        EXPECT_TRUE(test::TempDir::exists(temp(tag)));
    }
}

// A window whose temporary folder is not the owner's, or whose user is not,
// opens a killed instance's save temporary and closes it: the owner's next
// start keeps it, and removes what nobody opened.
TEST(LeftoverSweep, AFileOpenedFromAnotherTemporaryFolderOrUserStays) {
    struct Case {
        const char* what;
        bool ownerIsOtherUser;
        bool windowIsOtherUser;
    };
    const Case cases[] = {
        {"the same user with another temporary folder", false, false},
        {"root's window on a user's file", true, false},
        {"another user's window on root's file", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.ownerIsOtherUser || c.windowIsOtherUser) && geteuid() != 0) {
            std::cout << "skipped without root: " << c.what << "\n";
            continue;
        }
        test::TempDir temporary;
        test::TempDir windowsTemporary;
        test::TempDir targets;
        shareWithEveryone(temporary);
        shareWithEveryone(windowsTemporary);
        shareWithEveryone(targets);
        const std::string folder = targets.root().string();
        const auto temp = [&](const std::string& tag) { return targets.path("lib_temp" + tag + "12345678.zem"); };
        const auto leftover = [&](const std::string& tag) { return targets.path("left_temp" + tag + "12345678.zem"); };
        std::string tag;
        {
            const ScopedTemporaryFolder scoped(temporary.root().string());
            tag = tagOf(goneMaker(folder, [&](const std::string& t) { return std::vector{temp(t), leftover(t)}; },
                                  c.ownerIsOtherUser));
        }
        {
            const ScopedTemporaryFolder scoped(windowsTemporary.root().string());
            Child::start(
                [&] {
                    if (c.windowIsOtherUser && !becomeOtherUser()) return false;
                    const OpenFileMark mark(temp(tag));
                    deferredCloser().drain();
                    return mark.held();
                },
                false);
        }
        const ScopedTemporaryFolder scoped(temporary.root().string());
        startAs(c.ownerIsOtherUser);
        EXPECT_TRUE(test::TempDir::exists(temp(tag))) << "removed after a window opened it";
        EXPECT_FALSE(test::TempDir::exists(leftover(tag)));
        EXPECT_EQ(namesIn(temporary.root().string()), std::set<std::string>{});
    }
}

// A window's note stays readable whatever the kept list ended with: a line
// cut short (a crash before the list was synced, a short write on a full
// disk) neither swallows it nor lets a later start remove what it may have
// noted.
TEST(LeftoverSweep, ANoteAfterALineCutShortIsRead) {
    struct Case {
        const char* what;
        const char* listBefore;  // nullptr: no list yet
        bool leftoverRemoved;
    };
    const Case cases[] = {
        {"no list yet", nullptr, true},
        {"a list ending in a whole line", "+1 2 3 4\n", true},
        {"a list ending in a line cut short", "+1 2 3", false},
        {"a list holding a line cut short", "+1 2 3\n+1 2 3 4\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir temporary;
        test::TempDir targets;
        const ScopedTemporaryFolder scoped(temporary.root().string());
        const auto temp = [&](const std::string& tag) { return targets.path("lib_temp" + tag + "12345678.zem"); };
        const auto leftover = [&](const std::string& tag) { return targets.path("left_temp" + tag + "12345678.zem"); };
        // The owner still runs while the window opens its file, so only a
        // start after its end settles it.
        Child owner = startMaker({targets.root().string()},
                                 [&](const std::string& t) { return std::vector{temp(t), leftover(t)}; }, true);
        const std::string tag = tagOf(owner.pid);
        if (c.listBefore != nullptr) std::ofstream(temporary.path("zem-rivir-" + tag + ".kept")) << c.listBefore;
        {
            const OpenFileMark mark(temp(tag));
            ASSERT_TRUE(mark.held());
            deferredCloser().drain();
        }
        takeMarkOff(temp(tag));
        kill(owner.pid, SIGKILL);
        owner.end();
        (void)sweepLeftoversAtStart();
        EXPECT_TRUE(test::TempDir::exists(temp(tag))) << "the note was lost";
        EXPECT_EQ(test::TempDir::exists(leftover(tag)), !c.leftoverRemoved);
    }
}

// The owner's own steps after writing a save's temporary (the writer's
// rename of its hidden file, the rename of ".physical" over it, new
// permission bits) move its change time as a window's mark does: they leave
// it unmarked, so that a start after a kill still removes it. The clock
// moves on between the writing and each step, as on a loaded machine.
TEST(LeftoverSweep, AGoneOwnersTemporaryItRenamedOrChangedIsStillRemoved) {
    enum class Step { writersRename, physicalRenamedOver, permissionsSet };
    const std::pair<Step, const char*> steps[] = {
        {Step::writersRename, "the writer's hidden file renamed onto it"},
        {Step::physicalRenamedOver, "its .physical renamed over it"},
        {Step::permissionsSet, "its permission bits set"},
    };
    for (const auto& [step, what] : steps) {
        SCOPED_TRACE(what);
        test::TempDir temporary;
        test::TempDir targets;
        const ScopedTemporaryFolder scoped(temporary.root().string());
        const std::string library = targets.path("lib.zem");
        const pid_t owner = Child::start(
                                [&, step = step] {
                                    if (!holdInstanceLock()) return false;
                                    noteSaveFolder(library);
                                    const std::string temp = targets.path("lib_temp" + ownedHexTag() + ".zem");
                                    const fmt::Bytes bytes{1, 2, 3};
                                    const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
                                    if (step == Step::writersRename) {
                                        FileReplacement file;
                                        if (!file.begin(temp).ok() || !file.write(bytes).ok()) return false;
                                        later();
                                        return file.commit().ok();
                                    }
                                    if (step == Step::physicalRenamedOver) {
                                        if (!makeFile(temp, "first") || !makeFile(temp + ".physical", "second")) return false;
                                        later();
                                        return replaceFile(temp + ".physical", temp).ok();
                                    }
                                    OutputFile file;
                                    if (!file.createNew(temp).ok() || !file.writeAll(bytes).ok()) return false;
                                    later();
                                    return file.setPermissions(0640).ok() && file.close().ok();
                                },
                                false)
                                .owner;
        EXPECT_EQ(countOwnedBy(namesIn(targets.root().string()), owner), 1u);
        (void)sweepLeftoversAtStart();
        EXPECT_EQ(namesIn(targets.root().string()), std::set<std::string>{});
        EXPECT_EQ(namesIn(temporary.root().string()), std::set<std::string>{});
    }
}

// A save killed inside its last step, after it linked the file it wrote to
// a private name and before the rename onto the target: the link moved the
// file's change time, yet both names are the gone owner's leftovers.
TEST(LeftoverSweep, ASaveKilledBetweenItsLinkAndItsRenameLeavesNothingAtTheNextStart) {
    test::TempDir temporary;
    test::TempDir targets;
    const ScopedTemporaryFolder scoped(temporary.root().string());
    const std::string library = targets.path("lib.zem");
    ASSERT_TRUE(makeFile(library, "the user's"));
    const pid_t owner = fork();
    if (owner == 0) {
        if (!holdInstanceLock()) _exit(2);
        noteSaveFolder(library);
        const std::string temp = targets.path("lib_temp" + ownedHexTag() + ".zem");
        OutputFile file;
        const fmt::Bytes bytes{1, 2, 3};
        if (!file.createNew(temp).ok() || !file.writeAll(bytes).ok()) _exit(3);
        const int written = file.duplicate();
        if (written < 0 || !file.close().ok()) _exit(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        setRenameCallForTesting([](const char*, const char*) -> int { _exit(0); });
        (void)replaceWrittenFile(written, temp, library);
        _exit(5);
    }
    ASSERT_GT(owner, 0);
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(countOwnedBy(namesIn(targets.root().string()), owner), 1u) << "the written file under a name of ours";
    (void)sweepLeftoversAtStart();
    EXPECT_EQ(namesIn(targets.root().string()), std::set<std::string>{"lib.zem"});
    EXPECT_EQ(namesIn(temporary.root().string()), std::set<std::string>{});
}

// Sets what the system tells of file identities for the life of the object.
class ScopedIdentity {
public:
    explicit ScopedIdentity(const IdentityForTesting& how) { setIdentityForTesting(how); }
    ~ScopedIdentity() { setIdentityForTesting({}); }
};

// A record is matched after a remount (another device number for the same
// file system), also without birth times; a file that nothing but its inode
// number tells apart from a later one on that inode is left.
TEST(LeftoverSweep, ARecordIsKnownAfterARemountAndOnlyWhenItCanBeTold) {
    struct Case {
        const char* what;
        bool birthTimes;
        bool handles;
        bool remounted;
        bool removed;
    };
    const Case cases[] = {
        {"as made", true, true, false, true},
        {"mounted again", true, true, true, true},
        {"mounted again, no birth times", false, true, true, true},
        {"no birth times nor file handles", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir temporary;
        test::TempDir targets;
        const ScopedTemporaryFolder scoped(temporary.root().string());
        const ScopedIdentity told({c.birthTimes, c.handles, 0});
        const auto leftover = [&](const std::string& tag) { return targets.path("lib_temp" + tag + "12345678.zem"); };
        const std::string tag =
            tagOf(goneMaker(targets.root().string(), [&](const std::string& t) { return std::vector{leftover(t)}; }));
        const ScopedIdentity again({c.birthTimes, c.handles, c.remounted ? uint64_t{1} << 40 : 0});
        (void)sweepLeftoversAtStart();
        EXPECT_EQ(test::TempDir::exists(leftover(tag)), !c.removed);
        EXPECT_EQ(namesIn(temporary.root().string()), std::set<std::string>{});
    }
}

// A save temporary renamed onto the user's file is the user's from then on:
// a later start never takes it for the temporary, even when the user gives
// it a name of that instance's shape, and with or without birth times.
TEST(LeftoverSweep, AFileThatBecameTheUsersIsNeverItsTemporaryAgain) {
    for (const bool birthTimes : {true, false}) {
        SCOPED_TRACE(birthTimes ? "with birth times" : "without birth times");
        test::TempDir temporary;
        test::TempDir targets;
        const ScopedTemporaryFolder scoped(temporary.root().string());
        const ScopedIdentity told({birthTimes, true, 0});
        const std::string library = targets.path("lib.zem");
        const auto leftover = [&](const std::string& tag) { return targets.path("left_temp" + tag + "12345678.zem"); };
        const pid_t owner = Child::start(
                                [&] {
                                    bool ok = holdInstanceLock();
                                    noteSaveFolder(library);
                                    const std::string saved = targets.path("lib_temp" + ownedHexTag() + ".zem");
                                    ok = ok && makeFile(saved, "saved") && replaceFile(saved, library).ok();
                                    return ok && makeFile(leftover(ownerTag()), "edits");
                                },
                                false)
                                .owner;
        const std::string tag = tagOf(owner);
        const std::string renamed = targets.path("lib_temp" + tag + "00000000.zem");
        std::filesystem::rename(library, renamed);
        (void)sweepLeftoversAtStart();
        EXPECT_EQ(test::TempDir::contents(renamed), (fmt::Bytes{'s', 'a', 'v', 'e', 'd'}));
        EXPECT_FALSE(test::TempDir::exists(leftover(tag)));
    }
}

// A kept list whose owner has no lock any more (a kill between the settling's
// removal of the lock and of the list) goes at the next start; a living
// owner's stays.
TEST(LeftoverSweep, AKeptListNoLockClaimsGoesAtAStart) {
    test::TempDir temporary;
    test::TempDir targets;
    const ScopedTemporaryFolder scoped(temporary.root().string());
    Child living = startMaker({targets.root().string()}, [](const std::string&) { return std::vector<std::string>{}; }, true);
    const pid_t gone = goneMaker(targets.root().string(), [](const std::string&) { return std::vector<std::string>{}; });
    const std::string unclaimed = temporary.path("zem-rivir-" + tagOf(gone) + ".kept");
    const std::string claimed = temporary.path("zem-rivir-" + tagOf(living.pid) + ".kept");
    std::filesystem::remove(temporary.path("zem-rivir-" + tagOf(gone) + ".lock"));
    std::ofstream(unclaimed) << "+1 2 3 4\n";
    std::ofstream(claimed) << "+1 2 3 4\n";
    std::ofstream(temporary.path("zem-rivir-notours.kept")) << "+1 2 3 4\n";
    (void)sweepLeftoversAtStart();
    EXPECT_FALSE(test::TempDir::exists(unclaimed));
    EXPECT_TRUE(test::TempDir::exists(claimed));
    EXPECT_TRUE(test::TempDir::exists(temporary.path("zem-rivir-notours.kept")));
    living.end();
}

// Whoever holds this instance's lock name, the start neither waits for it
// nor, once it is free, takes the lock and with it this instance's own files
// for a dead predecessor's.
TEST(InstanceLock, AForeignHolderNeverBlocksTheStart) {
    test::TempDir temporary;
    const ScopedTemporaryFolder scoped(temporary.root().string());
    int go[2];
    int answers[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(answers), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        close(answers[0]);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(2);
        const bool first = holdInstanceLock();
        const bool copied = makeUniqueTempFile("zem").has_value();
        const char reply[2] = {first ? 'L' : 'u', copied ? 'y' : 'n'};
        if (write(answers[1], reply, 2) != 2) _exit(2);
        if (read(go[0], &c, 1) != 1) _exit(2);
        const char later = holdInstanceLock() ? 'L' : 'u';
        if (write(answers[1], &later, 1) != 1) _exit(2);
        _exit(0);
    }
    close(go[0]);
    close(answers[1]);
    const std::string lockName = "zem-rivir-" + tagOf(child) + ".lock";
    const int foreign = open(temporary.path(lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(flock(foreign, LOCK_EX), 0);
    ASSERT_EQ(write(go[1], "g", 1), 1);

    const char first = readWithin(answers[0], 10);
    if (first == 0) kill(child, SIGKILL);
    EXPECT_EQ(first, 'u') << "the start waited for a lock somebody else holds";
    EXPECT_EQ(readWithin(answers[0], 10), 'y');  // it works without the lock
    const auto workingCopies = [&] {
        return std::count_if(std::filesystem::directory_iterator(temporary.root()), {}, [&](const auto& e) {
            const std::string name = e.path().filename().string();
            return name != lockName && temporaryOwner(name) == static_cast<uint32_t>(child);
        });
    };
    EXPECT_EQ(workingCopies(), 1);

    close(foreign);
    if (first != 0) {
        ASSERT_EQ(write(go[1], "g", 1), 1);
        EXPECT_EQ(readWithin(answers[0], 10), 'u');
        EXPECT_EQ(workingCopies(), 1);  // not swept as a predecessor's
    }
    close(go[1]);
    close(answers[0]);
    waitpid(child, nullptr, 0);
}

// A termination signal removes the instance's own files, a save's
// half-written temporary included, and ends it by that signal, while other
// threads go on saving; the target, a file open in a window and other
// programs' files stay.
TEST(TerminationSignals, RemoveTheInstancesOwnFilesAndEnd) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        test::TempDir temporary;
        test::TempDir targets;
        const ScopedTemporaryFolder scoped(temporary.root().string());
        const std::string target = targets.write("lib.zem", fmt::Bytes{1, 2, 3});
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            cleanUpOnTerminationSignals();
            noteSaveFolder(target);
            bool ok = makeUniqueTempFile("zem").has_value();
            OutputFile working;
            ok = ok && working.createNew(newOwnedTemporaryPath(".zem")).ok();
            // A save under way: its temporary half written and still open.
            const std::string tag = ownedHexTag();
            OutputFile saving;
            ok = ok && saving.createNew(targets.path("lib_temp" + tag + ".zem")).ok();
            ok = ok && saving.writeAll(fmt::Bytes(4096, 7)).ok();
            OutputFile hidden;
            ok = ok && hidden.createNew(targets.path(".lib_temp" + tag + ".zem.ab12cd34.tmp")).ok();
            // Not the program's to remove: a file of its shape open in a
            // window, and another program's look-alike.
            OutputFile opened;
            ok = ok && opened.createNew(targets.path("open_temp" + tag + ".zem")).ok();
            const OpenFileMark mark(targets.path("open_temp" + tag + ".zem"));
            ok = ok && mark.held();
            OutputFile notes;
            ok = ok && notes.createNew(targets.path("notes_temp" + tag + ".txt")).ok();
            // A save that goes on: its temporary rewritten through a
            // ".physical" file and renamed over the target, again and
            // again. Once the cleanup has looked, nothing of it may appear
            // or move.
            const std::string again = targets.path("lib_temp" + ownedHexTag() + ".zem");
            std::thread([again, target] {
                for (;;) {
                    OutputFile physical;
                    if (physical.createNew(again + ".physical").ok() && physical.writeAll(fmt::Bytes{4, 5, 6}).ok() &&
                        physical.close().ok() && replaceFile(again + ".physical", again).ok())
                        (void)replaceFile(again, target);
                }
            }).detach();
            const char answer = ok ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1) _exit(2);
            for (;;) pause();
        }
        close(ready[1]);
        ASSERT_EQ(readWithin(ready[0], 10), 'y');
        close(ready[0]);
        ASSERT_EQ(kill(child, sig), 0);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 1000 && ended == 0; ++i) {
            ended = waitpid(child, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the signal did not end the instance";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_EQ(countOwnedBy(namesIn(temporary.root().string()), child), 0u);  // its lock too
        const std::string tag = tagOf(child);
        std::set<std::string> left;
        for (const std::string& name : namesIn(targets.root().string()))
            left.insert(name.find(tag) == std::string::npos ? name : name.substr(0, name.find(tag)));
        EXPECT_EQ(left, (std::set<std::string>{"lib.zem", "notes_temp", "open_temp"}));
        // The old file or a whole new one, never anything else.
        const fmt::Bytes bytes = test::TempDir::contents(target);
        EXPECT_TRUE(bytes == (fmt::Bytes{1, 2, 3}) || bytes == (fmt::Bytes{4, 5, 6}));
    }
}

} // namespace
} // namespace vt6::platform
