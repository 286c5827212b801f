// What a save tells beyond its code: the system's reason of a failed write,
// and what of the replaced file's access list and attributes the new file
// could not take.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "app/save_job.hpp"
#include "app/save_model.hpp"
#include "app/save_pipeline.hpp"
#include "editor/logic/compose_fixture.hpp"
#include "platform/deferred_close.hpp"
#include "support/child_process.hpp"
#include "support/folder_files.hpp"
#include "support/other_change.hpp"
#include "support/scoped_user.hpp"
#include "support/test_fuse.hpp"
#include "platform/file_access.hpp"
#include "platform/file_attributes.hpp"
#include "platform/file_info.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"

namespace vt6::maker {
namespace {

namespace fs = std::filesystem;
using ui::zemedit::logic::test::kitModel;
using ui::zemedit::logic::test::Opened;

fmt::SampleAudio toneFor(uint64_t uid, size_t frames) {
    fmt::SampleAudio a;
    a.channels = 1;
    a.sampleRate = 48000;
    for (size_t f = 0; f < frames; ++f) a.samples.push_back(static_cast<float>((f * (uid + 3)) % 50) / 50.0f - 0.5f);
    return a;
}

using test::bytesOf;
using test::folderNames;

SaveModelPlan planOf(const Opened& o) {
    int code = -1;
    auto plan = composeSaveModel(o.doc, o.source, "kit", code);
    EXPECT_TRUE(plan.ok());
    return plan.ok() ? std::move(plan).value() : SaveModelPlan{};
}

// A kit of a dozen samples more than the fixture's, whose payloads pass a
// small cache window, and no room sample left to match.
struct Kit {
    Opened o{kitModel()};
    SaveAudioSource audio{[](uint64_t uid) -> fmt::Result<fmt::SampleAudio> { return toneFor(uid, 6000 + 700 * uid); }};
    Kit() {
        ui::zemedit::logic::test::removeSample(o.doc, 6);
        for (int i = 0; i < 12; ++i) ui::zemedit::logic::test::addSample(o.doc, "Extra " + std::to_string(i), 0, 0, 0);
    }
};

class SaveOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("save_outcome_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        target = dir / "kit.zem";
        writeOld();
    }
    void TearDown() override {
        setSaveCacheWindowForTesting(0);
        platform::setSetAttributeCallForTesting(nullptr);
        fs::remove_all(dir);
    }
    void writeOld() { std::ofstream(target, std::ios::binary | std::ios::trunc) << "old library bytes"; }
    // The folder of a group that kOwner and kSaver share, set-gid and open
    // to all, as where collaborators keep a kit.
    void shareTheFolder() {
        ASSERT_EQ(::chown(dir.c_str(), 0, kShared), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 02777), 0);
    }

    static constexpr uid_t kOwner = 4321, kSaver = 4322;
    static constexpr gid_t kShared = 8765;

    fs::path dir;
    fs::path target;
};

// A failed write keeps the system's reason, whichever step failed: the job
// gives it beside its code, for the message to say what went wrong. A wait
// for written bytes or a sync refused with EPERM or EACCES is a failed
// write-back, reported with its step: the message is then about writing the
// data to the disk, not about the folder's permissions.
TEST_F(SaveOutcome, AFailedWriteGivesTheSystemsReasonOfTheStepThatFailed) {
    const Kit kit;
    setSaveCacheWindowForTesting(4096);
    struct Case {
        const char* name;
        platform::WriteFaultCall call;
        int nth;
        int error;
        std::optional<platform::WriteStep> step = std::nullopt;  // none: not asked
    };
    const Case cases[] = {
        {"the first block, a failing disk", platform::WriteFaultCall::Write, 1, EIO},
        {"the first block, a read-only disk", platform::WriteFaultCall::Write, 1, EROFS},
        {"the writer, a full disk", platform::WriteFaultCall::Write, 2, ENOSPC},
        {"the writer, a quota", platform::WriteFaultCall::Write, 4, EDQUOT},
        {"the writer, a file too large there", platform::WriteFaultCall::Write, 3, EFBIG},
        {"the first sync, a failing disk", platform::WriteFaultCall::Sync, 1, EIO},
        {"the last sync, a failing disk", platform::WriteFaultCall::Sync, 2, EIO},
        {"the wait for written bytes, a failing disk", platform::WriteFaultCall::SyncRange, 2, EIO},
        {"the wait for written bytes, a write-back the file system refused", platform::WriteFaultCall::SyncRange, 2,
         EOPNOTSUPP},
        {"the first sync, a write-back the file system refused", platform::WriteFaultCall::Sync, 1, EOPNOTSUPP},
        {"the last sync, a file system that refused it", platform::WriteFaultCall::Sync, 2, EINVAL},
        {"the private name, a folder that cannot be written to", platform::WriteFaultCall::Link, 1, EACCES},
        {"the rename, a folder that cannot be written to", platform::WriteFaultCall::Rename, 1, EPERM,
         platform::WriteStep::Replace},
        {"the wait for written bytes, refused", platform::WriteFaultCall::SyncRange, 2, EPERM, platform::WriteStep::Sync},
        {"the last sync, refused", platform::WriteFaultCall::Sync, 2, EACCES, platform::WriteStep::Sync},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOld();
        const std::vector<char> old = bytesOf(target);
        SaveWriteOutcome outcome;
        int code = kSaveOk;
        {
            const platform::ScopedWriteFault fault(c.call, c.nth, c.error);
            code = runSaveJob(target.string(), planOf(kit.o), kit.audio, {}, {}, 0, nullptr, &outcome);
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_EQ(code, kSaveCannotWrite);
        EXPECT_EQ(outcome.osError, c.error);
        if (c.step) {
            EXPECT_EQ(outcome.failedStep, *c.step);
        }
        EXPECT_EQ(bytesOf(target), old);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
    // Where the system gave no reason, none is made up.
    SaveWriteOutcome outcome;
    const SaveStepCheck refuseVerified = [](SaveStep s) { return s != SaveStep::verified; };
    EXPECT_EQ(runSaveJob(target.string(), planOf(kit.o), kit.audio, {}, refuseVerified, 0, nullptr, &outcome),
              kSaveCannotWrite);
    EXPECT_EQ(outcome.osError, 0);
}

// The shell's whole save hands the reason on with its result.
TEST_F(SaveOutcome, TheShellsSaveHandsTheReasonOnWithItsResult) {
    const Kit kit;
    const std::vector<char> old = bytesOf(target);
    SaveJobResult result;
    {
        const platform::ScopedWriteFault fault(platform::WriteFaultCall::Write, 2, ENOSPC);
        result = composeAndRunSave(kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string()}, kit.audio);
    }
    EXPECT_EQ(result.code, kSaveCannotWrite);
    EXPECT_EQ(result.osError, ENOSPC);
    EXPECT_EQ(bytesOf(target), old);
    result = composeAndRunSave(kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string()}, kit.audio);
    EXPECT_EQ(result.code, kSaveOk);
    EXPECT_EQ(result.osError, 0);
    platform::deferredCloser().drain();
}

std::optional<std::string> attributeOf(const fs::path& path, const char* name) {
    char buffer[1024];
    const ssize_t n = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// The access list a user gave a collaborator, as the system stores it:
// owner rw, user 4321 rw, owning group r, mask rw, others nothing.
std::string collaboratorList() {
    std::string out;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const uint32_t entries[][3] = {{0x01, 6, kNone}, {0x02, 6, 4321}, {0x04, 4, kNone}, {0x10, 6, kNone}, {0x20, 0, kNone}};
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return out;
}

int refuseTheComment(int fd, const char* name, const void* value, size_t size) {
    if (std::string(name) == "user.comment") {
        errno = EPERM;
        return -1;
    }
    return ::fsetxattr(fd, name, value, size, 0);
}

// A save keeps the access list and the user's attributes of the file it
// replaces; what the system would not set reaches the result, and the save
// is made all the same.
TEST_F(SaveOutcome, ASaveKeepsTheAccessListAndAttributesAndSaysWhatItCouldNot) {
    const std::string list = collaboratorList();
    const auto give = [&] {
        writeOld();
        return ::chmod(target.c_str(), 0640) == 0 && ::lsetxattr(target.c_str(), "user.comment", "x", 1, 0) == 0 &&
               ::lsetxattr(target.c_str(), platform::kAccessListAttribute, list.data(), list.size(), 0) == 0;
    };
    if (!give()) {
        GTEST_SKIP() << "no user attributes or access lists here";
    }
    const Kit kit;
    const std::vector<char> old = bytesOf(target);
    for (const bool refused : {false, true}) {
        for (const bool shell : {false, true}) {
            SCOPED_TRACE(std::string(refused ? "the comment refused" : "all kept") + (shell ? ", shell" : ", job"));
            ASSERT_TRUE(give());
            const std::optional<std::string> given = attributeOf(target, platform::kAccessListAttribute);
            ASSERT_TRUE(given.has_value());
            platform::setSetAttributeCallForTesting(refused ? &refuseTheComment : nullptr);
            std::vector<platform::AttributeNotKept> notKept;
            int code = -1;
            if (shell) {
                SaveJobResult result = composeAndRunSave(kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string()}, kit.audio);
                code = result.code;
                notKept = std::move(result.notKept);
            } else {
                SaveWriteOutcome outcome;
                code = runSaveJob(target.string(), planOf(kit.o), kit.audio, {}, {}, 0, nullptr, &outcome);
                notKept = std::move(outcome.notKept);
            }
            platform::setSetAttributeCallForTesting(nullptr);
            platform::deferredCloser().drain();
            ASSERT_EQ(code, kSaveOk);
            EXPECT_NE(bytesOf(target), old);
            EXPECT_EQ(attributeOf(target, platform::kAccessListAttribute), given);
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0660u) << std::oct << (st.st_mode & 07777)
                                                 << ": the mask shows as the group's bits, as before";
            if (refused) {
                ASSERT_EQ(notKept.size(), 1u);
                EXPECT_EQ(notKept[0].name, "user.comment");
                EXPECT_EQ(notKept[0].osError, EPERM);
                EXPECT_FALSE(attributeOf(target, "user.comment").has_value());
            } else {
                EXPECT_TRUE(notKept.empty());
                EXPECT_EQ(attributeOf(target, "user.comment"), std::optional<std::string>("x"));
            }
            EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
        }
    }
}

// A save by a collaborator makes the file theirs; what the former owner
// keeps reaches the result, for the status line to say it, on both roads.
TEST_F(SaveOutcome, ASaveByAnotherUserHandsOnWhoseTheFileIsNow) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
    const Kit kit;
    ASSERT_NO_FATAL_FAILURE(shareTheFolder());
    for (const bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "shell" : "job");
        writeOld();
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShared};
            if (::setgroups(1, groups) != 0 || ::setgid(kShared) != 0 || ::setuid(kSaver) != 0) return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
            int code = -1;
            platform::OwnerChange change;
            // The saver may not write the file: replaced as agreed.
            const auto takeover = platform::takeoverOf(target.string());
            if (!takeover) return {-5, 0};
            if (shell) {
                SaveJobResult result = composeAndRunSave(kit.o.doc, kit.o.source, "kit",
                                                         SaveTarget{.path = target.string(),
                                                                    .agreedUnwritable = takeover->stamp},
                                                         kit.audio);
                code = result.code;
                change = std::move(result.ownerChange);
            } else {
                SaveWriteOutcome outcome;
                code = runSaveJob(target.string(), planOf(kit.o), kit.audio, {}, {}, 1, nullptr, &outcome,
                                  takeover->stamp);
                change = std::move(outcome.ownerChange);
            }
            if (code != kSaveOk) return {-2, code};
            if (change.formerOwner != std::to_string(kOwner) || change.newOwner != std::to_string(kSaver) ||
                !change.formerGroup.empty())
                return {-3, 0};
            return {change.ownerAccess, change.keptError};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", " << (*saved)[1];
        EXPECT_EQ((*saved)[0], 6);
        EXPECT_EQ((*saved)[1], 0) << "kept by the access list";
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kSaver);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
}


// A sync or a wait for written bytes that fails with EINTR is a failed
// save: the system told the write-back error to that call alone, and a
// second one would answer 0 over a broken file. The library stays as it
// was and the message says what the system reported. Only the folder's
// sync comes after the rename: failing there, the library is the new file
// already, and the save says it was saved rather than that nothing changed.
TEST_F(SaveOutcome, AnInterruptedSyncFailsTheSaveAndKeepsTheLibrary) {
    const Kit kit;
    setSaveCacheWindowForTesting(4096);
    for (const auto call : {platform::WriteFaultCall::Sync, platform::WriteFaultCall::SyncRange}) {
        // The first ranged wait asks a new, empty file whether it has one.
        const int first = call == platform::WriteFaultCall::SyncRange ? 2 : 1;
        int failed = 0;
        for (int nth = first;; ++nth) {
            SCOPED_TRACE(std::string(call == platform::WriteFaultCall::Sync ? "sync " : "wait ") + std::to_string(nth));
            writeOld();
            const std::vector<char> old = bytesOf(target);
            SaveJobResult result;
            bool fired = false;
            {
                const platform::ScopedWriteFault fault(call, nth, EINTR);
                result = composeAndRunSave(kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string()}, kit.audio);
                fired = fault.fired();
            }
            platform::deferredCloser().drain();
            EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
            if (!fired) {
                EXPECT_EQ(result.code, kSaveOk);
                break;
            }
            if (result.code == kSaveOk) {
                // The folder's sync, after the rename: the last sync of all.
                EXPECT_EQ(call, platform::WriteFaultCall::Sync);
                EXPECT_NE(bytesOf(target), old);
                const platform::ScopedWriteFault later(call, nth + 1, EINTR);
                writeOld();
                EXPECT_EQ(composeAndRunSave(kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string()}, kit.audio).code, kSaveOk);
                EXPECT_FALSE(later.fired()) << "only the folder's sync comes after the rename";
                platform::deferredCloser().drain();
                break;
            }
            ++failed;
            EXPECT_EQ(result.code, kSaveCannotWrite);
            EXPECT_EQ(result.osError, EINTR) << "the message says what the system reported";
            EXPECT_EQ(bytesOf(target), old);
        }
        EXPECT_GE(failed, call == platform::WriteFaultCall::Sync ? 2 : 1) << "the syncs of the new file each fail it";
    }
}

// A file system whose writes fail with EINTR each time (FUSE without its
// write-back cache) ends the save within seconds, refused with the
// system's reason, the library as it was. The save runs in a forked child
// with an alarm, so a save that never ends fails the test instead of
// hanging it.
TEST_F(SaveOutcome, WritesInterruptedWithoutEndEndTheSaveWithTheSystemsReason) {
    const Kit kit;
    for (const int nth : {1, 2, 5}) {
        SCOPED_TRACE(nth == 1 ? "from the first block" : "from a write of the writer's");
        writeOld();
        const std::vector<char> old = bytesOf(target);
        const auto ended = test::inChild([&]() -> std::array<long, 2> {
            ::alarm(60);  // a hang guard only: the default action ends the child
            const platform::ScopedWriteFault fault(platform::WriteFaultCall::Write, nth, EINTR,
                                                   platform::ScopedWriteFault::kEveryCall);
            const SaveJobResult result = composeAndRunSave(kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string()}, kit.audio);
            if (!fault.fired()) return {-1, 0};
            return {result.code, result.osError};
        });
        ASSERT_TRUE(ended.has_value()) << "the save never ended";
        EXPECT_EQ((*ended)[0], kSaveCannotWrite);
        EXPECT_EQ((*ended)[1], EINTR) << "the message says what the system reported";
        EXPECT_EQ(bytesOf(target), old);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
}

// The owner's program appending to the file between the two looks of the
// first try, once.
struct BetweenLooks {
    static inline int calls = 0;
    static inline bool changed = false;
    static void change(const std::string& path) {
        if (calls++ == 0)
            changed = test::makeOtherChangeAs(4321, 8765, path, test::OtherChange::appended, {"", "the owner's bytes", ""});
    }
};

// Another user's program changing the target between the record of it and
// the takeover's look at it: the look is taken again, so the question words
// the very file the save then expects, the file as it is now.
TEST_F(SaveOutcome, TheRecordAndTheTakeoverQuestionAreOfOneFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
    shareTheFolder();
    ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    setBetweenSaveTargetLooksForTesting(&BetweenLooks::change);
    SaveTargetLook look;
    {
        const test::ScopedUser saver(kSaver, {kShared});
        ASSERT_TRUE(saver.ok());
        look = lookAtSaveTarget(target.string());
    }
    setBetweenSaveTargetLooksForTesting(nullptr);
    EXPECT_TRUE(BetweenLooks::changed);
    ASSERT_TRUE(look.takeover.has_value());
    ASSERT_TRUE(look.target.expected.has_value());
    EXPECT_TRUE(platform::sameUnchanged(*look.target.expected, look.takeover->stamp));
    EXPECT_TRUE(platform::sameUnchanged(*look.target.expected, platform::queryFileStamp(target.string())));
}

// In a shared folder with the set-gid and sticky bits, a member of its
// group may write another member's library but not replace it: only the
// file's owner may. The save is refused with that reason and the way out,
// the library byte for byte as it was, and nothing left in the folder; on
// both roads, and the owner's own save there goes through.
TEST_F(SaveOutcome, InAStickyFolderAWriterIsToldOnlyTheOwnerCanReplaceTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
    constexpr uid_t kWriter = kSaver;
    constexpr gid_t kWritersOwn = 8766;
    const Kit kit;
    ASSERT_EQ(::chown(dir.c_str(), 0, kShared), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 03775), 0);
    for (const uid_t saver : {kWriter, kOwner}) {
        for (const bool shell : {false, true}) {
            SCOPED_TRACE(std::string(saver == kOwner ? "its owner" : "a writer") + (shell ? ", shell" : ", job"));
            writeOld();
            ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
            const std::vector<char> old = bytesOf(target);
            const auto saved = test::inChild([&]() -> std::array<long, 2> {
                const gid_t groups[] = {kShared};
                if (::setgroups(1, groups) != 0 || ::setgid(kWritersOwn) != 0 || ::setuid(saver) != 0) return {-1, 0};
                (void)::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd, as any user's process
                if (shell) {
                    // As the shell decides about the target, before the job.
                    const SaveJobResult result = composeAndRunSave(kit.o.doc, kit.o.source, "kit",
                                                                   lookAtSaveTarget(target.string()).target, kit.audio);
                    return {result.code, result.refusal.empty() ? 1 : 0};
                }
                SaveWriteOutcome outcome;
                return {runSaveJob(target.string(), planOf(kit.o), kit.audio, {}, {}, 1, nullptr, &outcome), 1};
            });
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kOwner);
            if (saver == kOwner) {
                EXPECT_EQ((*saved)[0], kSaveOk);
                EXPECT_NE(bytesOf(target), old);
                continue;
            }
            EXPECT_EQ((*saved)[0], kSaveOwnerOnlyFolder) << "the code whose message names the folder's rule";
            EXPECT_EQ((*saved)[1], 1) << "no refusal's own text stands in for it";
            EXPECT_EQ(bytesOf(target), old);
            EXPECT_EQ(st.st_mode & 07777, 0664u);
        }
    }
}

// The members of the share group, as the user database would list them.
std::optional<std::vector<uint32_t>> ownerInShare(uint32_t uid) {
    if (uid == 4321) return std::vector<uint32_t>{8765};
    return std::nullopt;
}

int refuseTheList(int fd, const char* name, const void* value, size_t size) {
    if (std::string(name) == platform::kAccessListAttribute) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::fsetxattr(fd, name, value, size, 0);
}

// A save by another user where no list can be set: what the status says of
// the former owner is what the new file gives them. In the set-gid share
// folder the former owner, a member of share, still writes a 664 file
// through the group, and still reads a 644 one.
TEST_F(SaveOutcome, WithoutAListTheFormerOwnerKeepsWhatTheGroupGivesThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
    const Kit kit;
    ASSERT_NO_FATAL_FAILURE(shareTheFolder());
    // What the status line says of them is UserMessages' table: from 66
    // "keeps read and write access", from 64 "keeps read access and loses
    // the write access its owner had".
    struct Case {
        unsigned mode;
        long ownerBeforeAndAfter;
    };
    const Case cases[] = {{0664, 66}, {0644, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        fs::remove(target);  // a new file: none of the list the last save left
        writeOld();
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShared};
            if (::setgroups(1, groups) != 0 || ::setgid(kShared) != 0 || ::setuid(kSaver) != 0) return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);
            platform::setGroupsOfUserForTesting(&ownerInShare);
            platform::setSetAttributeCallForTesting(&refuseTheList);
            const auto takeover = platform::takeoverOf(target.string());
            SaveJobResult result = composeAndRunSave(
                kit.o.doc, kit.o.source, "kit",
                SaveTarget{.path = target.string(),
                           .agreedUnwritable = takeover ? std::optional(takeover->stamp) : std::nullopt},
                kit.audio);
            if (result.code != kSaveOk) return {-2, result.code};
            const platform::OwnerChange& change = result.ownerChange;
            if (change.formerOwner != "4321" || !change.formerGroup.empty()) return {-3, 0};
            return {change.ownerAccess * 10 + change.ownerAfter, change.keptError};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_GE((*saved)[0], 0) << "step " << (*saved)[0] << ", " << (*saved)[1];
        EXPECT_EQ((*saved)[0], c.ownerBeforeAndAfter);
        EXPECT_EQ((*saved)[1], EOPNOTSUPP);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kSaver);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    }
}

// A writer through "others" saves another's 606 file of a group nobody
// saving is in, in the set-gid folder of their team: the new file is the
// team's. Whoever is in the team may be in the file's old group too, which
// gave nothing, and no database is asked who: the team's entry gives
// nothing, its members lose the read and write access they had through
// "others", and the outcome the status is made from says so for them as one
// class; with a list everyone else keeps theirs, without one they lose it
// too, and that is said.
TEST_F(SaveOutcome, TheMembersOfTheNewGroupKeepTheirAccessOrTheStatusSaysWhoLosesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
    const Kit kit;
    ASSERT_NO_FATAL_FAILURE(shareTheFolder());
    constexpr gid_t kNobodysGroup = 8768;
    for (const bool listSettable : {true, false}) {
        SCOPED_TRACE(listSettable ? "with a list" : "no list");
        fs::remove(target);  // a new file: none of the list the last save left
        writeOld();
        ASSERT_EQ(::chown(target.c_str(), kOwner, kNobodysGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0606), 0);
        // {code, 10 x falls of others' read and write + falls of anybody else}
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShared};
            if (::setgroups(1, groups) != 0 || ::setgid(kShared) != 0 || ::setuid(kSaver) != 0) return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);
            if (!listSettable) platform::setSetAttributeCallForTesting(&refuseTheList);
            const SaveJobResult result = composeAndRunSave(kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string()}, kit.audio);
            if (result.code != kSaveOk) return {-2, result.code};
            long others = 0, team = 0, rest = 0;
            for (const platform::OwnerChange::Fall& fall : result.ownerChange.falls) {
                if (fall.who == platform::OwnerChange::Fall::Who::others && fall.before == 6 && fall.after == 0)
                    ++others;
                else if (fall.who == platform::OwnerChange::Fall::Who::group && fall.membersUnknown &&
                         fall.name == "8765" && fall.before == 6 && fall.after == 0)
                    ++team;
                else
                    ++rest;
            }
            if (result.ownerChange.formerGroup != "8768" || result.ownerChange.newGroup != "8765") return {-3, 0};
            return {0, others * 100 + team * 10 + rest};
        });
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ((*saved)[0], 0) << "step " << (*saved)[0] << ", " << (*saved)[1];
        EXPECT_EQ((*saved)[1], listSettable ? 10 : 110)
            << "the team's loss, everyone else's where there is one, and no other";
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, kShared);
        // As each member of the team, and as somebody else, the system's own answer.
        struct Who {
            uid_t uid;
            std::vector<gid_t> groups;
            int access;
        };
        const Who team[] = {{4323, {kShared}, 0}, {4324, {8769, kShared}, 0},
                            {4330, {8767}, listSettable ? 6 : 0}};
        for (const Who& who : team) {
            const auto access = test::inChild([&]() -> std::array<long, 2> {
                if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.groups.front()) != 0 ||
                    ::setuid(who.uid) != 0)
                    return {-1, 0};
                long bits = 0;
                if (::access(target.c_str(), R_OK) == 0) bits |= 4;
                if (::access(target.c_str(), W_OK) == 0) bits |= 2;
                return {bits, 0};
            });
            ASSERT_TRUE(access.has_value());
            EXPECT_EQ((*access)[0], who.access) << "user " << who.uid;
        }
    }
}

// The job replaces a file its user may not write only while it is the very
// file the user agreed to replace; a file they may write needs no answer.
TEST_F(SaveOutcome, AFileTheUserMayNotWriteIsReplacedOnlyAsAgreed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
    const Kit kit;
    ASSERT_NO_FATAL_FAILURE(shareTheFolder());
    enum class Agreed { nothing, toTheFileAsItWas, toTheFile };
    struct Case {
        const char* name;
        unsigned mode;
        Agreed agreed;
        bool asks;
        int code;
    };
    const Case cases[] = {
        {"not writable, nothing agreed", 0644, Agreed::nothing, true, kSaveNotAgreed},
        {"not writable, agreed before it changed", 0644, Agreed::toTheFileAsItWas, true, kSaveNotAgreed},
        {"not writable, agreed", 0644, Agreed::toTheFile, true, kSaveOk},
        {"writable through the group", 0664, Agreed::nothing, false, kSaveOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);  // a new file: none of the list the last save left
        writeOld();
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        const std::vector<char> old = bytesOf(target);
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShared};
            if (::setgroups(1, groups) != 0 || ::setgid(kShared) != 0 || ::setuid(kSaver) != 0) return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);
            const auto takeover = platform::takeoverOf(target.string());
            std::optional<platform::FileStamp> agreed;
            if (takeover && c.agreed != Agreed::nothing) agreed = takeover->stamp;
            // The file's owner changes it after the answer: its change time moves.
            if (c.agreed == Agreed::toTheFileAsItWas && agreed) agreed->changedNanoseconds += 1;
            const int code = runSaveJob(target.string(), planOf(kit.o), kit.audio, {}, {}, 1, nullptr, nullptr, agreed);
            return {takeover.has_value() ? 1 : 0, code};
        });
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ((*saved)[0], c.asks ? 1 : 0);
        EXPECT_EQ((*saved)[1], c.code);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        if (c.code == kSaveOk) {
            EXPECT_NE(bytesOf(target), old);
            EXPECT_EQ(st.st_uid, kSaver);
        } else {
            EXPECT_EQ(bytesOf(target), old) << "not replaced";
            EXPECT_EQ(st.st_uid, kOwner);
        }
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
        platform::deferredCloser().drain();
    }
}

// Another program's change to the library while a writer saves it, made
// at the last moment before the rename.
struct ChangeMeanwhile {
    using Kind = test::OtherChange;
    static inline std::string target;
    static inline Kind kind = Kind::appended;
    static inline int calls = 0;
    static constexpr const char* kTheirs = "their library bytes";

    static void act(const std::string&) {
        ++calls;
        test::makeOtherChange(target, kind, {"OLD LIBRARY BYTES", " and more", kTheirs});
    }
};

// A writer's save replaces only the file it expects (the one opened or
// last saved, or agreed about; none at a free name): another program's
// change before the rename refuses it with code 11, and that change stays,
// bytes and bits; nothing of the save is left. The same save with nobody
// else's change goes through.
TEST_F(SaveOutcome, AChangeByAnotherProgramBeforeTheRenameIsKept) {
    const Kit kit;
    using Kind = ChangeMeanwhile::Kind;
    struct Case {
        const char* name;
        Kind kind;
        bool existed;
        std::string bytes;  // afterwards; empty: no file
        unsigned mode;
    };
    const Case cases[] = {
        {"content rewritten, same size, new modification time", Kind::rewrittenSameSize, true, "OLD LIBRARY BYTES",
         0644},
        {"appended", Kind::appended, true, "old library bytes and more", 0644},
        {"permissions changed only", Kind::chmodOnly, true, "old library bytes", 0640},
        {"replaced by another file", Kind::replacedByRename, true, ChangeMeanwhile::kTheirs, 0664},
        {"deleted", Kind::deleted, true, "", 0},
        {"made at a name that was free", Kind::madeAtAFreeName, false, ChangeMeanwhile::kTheirs, 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        if (c.existed) {
            writeOld();
            ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        }
        const platform::FileStamp expected = platform::queryFileStamp(target.string());
        ChangeMeanwhile::target = target.string();
        ChangeMeanwhile::kind = c.kind;
        ChangeMeanwhile::calls = 0;
        // A free name is taken by one link, which finds any file made there:
        // the change comes before the save's first look.
        if (c.existed)
            platform::setBeforeLastLookForTesting(&ChangeMeanwhile::act);
        else
            platform::setBeforeNamingForTesting(&ChangeMeanwhile::act);
        const SaveJobResult result = composeAndRunSave(
            kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string(), .expected = expected}, kit.audio);
        platform::setBeforeLastLookForTesting(nullptr);
        platform::setBeforeNamingForTesting(nullptr);
        platform::deferredCloser().drain();
        EXPECT_EQ(ChangeMeanwhile::calls, 1);
        EXPECT_EQ(result.code, kSaveChangedOnDisk);
        if (c.bytes.empty()) {
            EXPECT_TRUE(folderNames(dir).empty()) << "still deleted";
            continue;
        }
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
        const std::vector<char> there = bytesOf(target);
        EXPECT_EQ(std::string(there.begin(), there.end()), c.bytes) << "the other change is kept";
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    }
    // Unchanged meanwhile: saved, and the job gives the file as named for
    // the next save to expect.
    writeOld();
    const platform::FileStamp expected = platform::queryFileStamp(target.string());
    const SaveJobResult result =
        composeAndRunSave(kit.o.doc, kit.o.source, "kit", SaveTarget{.path = target.string(), .expected = expected},
                          kit.audio);
    EXPECT_EQ(result.code, kSaveOk);
    EXPECT_EQ(result.savedStamp, platform::queryFileStamp(target.string()));
    const std::string oldBytes = "old library bytes";
    EXPECT_NE(bytesOf(target), std::vector<char>(oldBytes.begin(), oldBytes.end()));
}

// A series of saves of one library nobody else touches, on the file systems
// users mount, the library held open by a reader as the program holds the
// file it opened: every save succeeds and names the file, each expecting
// what the last one recorded, and nothing but the library is left.
TEST_F(SaveOutcome, EverySaveOfASeriesSucceedsWhileTheLibraryIsHeldOpen) {
    const Kit kit;
    std::string unmade;
    for (const test::FolderKind kind : test::kEveryFolderKind) {
        SCOPED_TRACE(test::folderKindName(kind));
        test::FolderOfKind folder(dir.string(), kind);
        if (!folder.ok()) {
            if (::geteuid() == 0 && ::access("/dev/fuse", F_OK) == 0) ADD_FAILURE() << folder.why();
            unmade += std::string(unmade.empty() ? "" : "; ") + test::folderKindName(kind) + ": " + folder.why();
            continue;
        }
        const std::string lib = folder.path("kit.zem");
        std::optional<platform::FileStamp> expected = platform::FileStamp{};
        int held = -1;
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            const SaveJobResult result = composeAndRunSave(
                kit.o.doc, kit.o.source, "kit", SaveTarget{.path = lib, .expected = expected}, kit.audio);
            ASSERT_EQ(result.code, kSaveOk) << "errno " << result.osError << ", step "
                                            << static_cast<int>(result.failedStep);
            expected = result.savedStamp;
            // The reader lets the last version go and holds the new one.
            if (held >= 0) ::close(held);
            held = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            char head[64];
            ASSERT_GT(::read(held, head, sizeof head), 0);
        }
        if (held >= 0) ::close(held);
        platform::deferredCloser().drain();
        std::vector<std::string> names = folder.names();
        for (int i = 0; i < 200 && names != std::vector<std::string>{"kit.zem"}; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            names = folder.names();
        }
        EXPECT_EQ(names, std::vector<std::string>{"kit.zem"});
    }
    if (!unmade.empty()) GTEST_SKIP() << unmade;
}

// The record a child takes, shared with the test through memory both see.
struct SharedStamp {
    platform::FileStamp* stamp = nullptr;
    SharedStamp() {
        void* at = ::mmap(nullptr, sizeof(platform::FileStamp), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED) stamp = new (at) platform::FileStamp{};
    }
    ~SharedStamp() {
        if (stamp != nullptr) ::munmap(stamp, sizeof(platform::FileStamp));
    }
    SharedStamp(const SharedStamp&) = delete;
    SharedStamp& operator=(const SharedStamp&) = delete;
};

// Two users in a set-gid folder of their group: kitowner's lib, 644, that
// kituser may only read. kituser is asked and agrees to replace it; while
// the question is up, kitowner edits it and makes it 664, or saves a new
// version that lands as 664. kituser's save then replaces nothing (code
// 11): kitowner's change is kept and the file stays theirs. Nobody's change
// meanwhile: kituser's save replaces the file agreed about.
TEST_F(SaveOutcome, AnotherUsersChangeWhileTheQuestionIsUpIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as two users";
    const Kit kit;
    ASSERT_NO_FATAL_FAILURE(shareTheFolder());
    enum class Meanwhile { nothing, editedThenShared, newVersionShared };
    const Meanwhile cases[] = {Meanwhile::nothing, Meanwhile::editedThenShared, Meanwhile::newVersionShared};
    const auto as = [](uid_t user) {
        const gid_t groups[] = {kShared};
        return ::setgroups(1, groups) == 0 && ::setgid(kShared) == 0 && ::setuid(user) == 0;
    };
    for (const Meanwhile m : cases) {
        SCOPED_TRACE(static_cast<int>(m));
        fs::remove(target);
        writeOld();
        ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const SharedStamp asked;
        ASSERT_NE(asked.stamp, nullptr);
        // kituser is asked: the question's file, recorded whole.
        const auto question = test::inChild([&]() -> std::array<long, 2> {
            if (!as(kSaver)) return {-1, 0};
            const platform::FileStamp before = platform::queryFileStamp(target.string());
            const auto takeover = platform::takeoverOf(target.string());
            if (!takeover) return {0, 0};
            *asked.stamp = before;
            return {1, before == takeover->stamp ? 1 : 0};
        });
        ASSERT_TRUE(question.has_value());
        ASSERT_EQ((*question)[0], 1) << "kituser may not write it, and is asked";
        ASSERT_EQ((*question)[1], 1);
        // kitowner, while the question is up.
        if (m != Meanwhile::nothing) {
            const auto changed = test::inChild([&]() -> std::array<long, 2> {
                if (!as(kOwner)) return {-1, 0};
                if (m == Meanwhile::editedThenShared) {
                    std::ofstream(target, std::ios::binary | std::ios::app) << ", kitowner's edit";
                } else {
                    const fs::path next = dir / "kit.zem.next";
                    std::ofstream(next, std::ios::binary) << "kitowner's new version";
                    if (::chmod(next.c_str(), 0664) != 0 || ::rename(next.c_str(), target.c_str()) != 0) return {-2, 0};
                }
                return {::chmod(target.c_str(), 0664), 0};
            });
            ASSERT_TRUE(changed.has_value());
            ASSERT_EQ((*changed)[0], 0);
        }
        const std::vector<char> theirs = bytesOf(target);
        // kituser answers Replace.
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            if (!as(kSaver)) return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);
            const SaveJobResult result = composeAndRunSave(
                kit.o.doc, kit.o.source, "kit",
                SaveTarget{.path = target.string(), .expected = *asked.stamp, .agreedUnwritable = *asked.stamp},
                kit.audio);
            return {result.code, 0};
        });
        ASSERT_TRUE(saved.has_value());
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
        if (m == Meanwhile::nothing) {
            EXPECT_EQ((*saved)[0], kSaveOk);
            EXPECT_NE(bytesOf(target), theirs);
            EXPECT_EQ(st.st_uid, kSaver);
            continue;
        }
        EXPECT_EQ((*saved)[0], kSaveChangedOnDisk);
        EXPECT_EQ(bytesOf(target), theirs) << "kitowner's change is kept";
        EXPECT_EQ(st.st_uid, kOwner);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
}

// In a folder with the sticky bit, a writer's save of another user's file
// is refused before anything is written: no step of the save is reached,
// and nothing is left in the folder; also the shell's save, whose target
// was looked at before the job.
TEST_F(SaveOutcome, InAStickyFolderTheSaveIsRefusedBeforeAnythingIsWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
    constexpr gid_t kWritersOwn = 8766;
    const Kit kit;
    ASSERT_EQ(::chown(dir.c_str(), 0, kShared), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 03775), 0);
    ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    const std::vector<char> old = bytesOf(target);
    enum class Road { job, shell, wholeExport };
    for (const Road road : {Road::job, Road::shell, Road::wholeExport}) {
        SCOPED_TRACE(road == Road::job ? "the save job" : road == Road::shell ? "the shell's save" : "a whole export");
        const auto saved = test::inChild([&]() -> std::array<long, 2> {
            const gid_t groups[] = {kShared};
            if (::setgroups(1, groups) != 0 || ::setgid(kWritersOwn) != 0 || ::setuid(kSaver) != 0) return {-1, 0};
            (void)::prctl(PR_SET_DUMPABLE, 1);
            long steps = 0;
            const SaveStepCheck check = [&](SaveStep) {
                ++steps;
                return true;
            };
            if (road == Road::job) return {runSaveJob(target.string(), planOf(kit.o), kit.audio, {}, check, 1), steps};
            if (road == Road::shell) {
                const SaveJobResult result =
                    composeAndRunSave(kit.o.doc, kit.o.source, "kit", lookAtSaveTarget(target.string()).target,
                                      kit.audio, [&](const SaveProgress&) { ++steps; });
                return {result.code, steps};
            }
            fmt::Export exported;
            exported.model = planOf(kit.o).exported.model;
            return {writeExportOver(target.string(), exported, check), steps};
        });
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ((*saved)[0], kSaveOwnerOnlyFolder);
        EXPECT_EQ((*saved)[1], 0) << "no step of the save was reached";
        EXPECT_EQ(bytesOf(target), old);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
}

} // namespace
} // namespace vt6::maker
