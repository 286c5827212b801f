#include "app/save_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <filesystem>
#include <functional>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/save_model.hpp"
#include "app/save_pipeline.hpp"
#include "audio/sample_file_builder.hpp"
#include "audio/sample_load.hpp"
#include "format/checksum.hpp"
#include "editor/logic/view_model.hpp"
#include "editor/logic/compose_fixture.hpp"
#include "format/framing.hpp"
#include "format/reader.hpp"
#include "platform/deferred_close.hpp"
#include "support/folder_files.hpp"
#include "platform/file.hpp"
#include "platform/file_content.hpp"
#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"

namespace vt6::maker {
namespace {

namespace fs = std::filesystem;
using ui::zemedit::logic::test::kitModel;
using ui::zemedit::logic::test::Opened;

fmt::SampleAudio toneFor(uint64_t uid) {
    fmt::SampleAudio a;
    a.channels = 1;
    a.sampleRate = 48000;
    for (size_t f = 0; f < 2000; ++f) {
        a.samples.push_back(static_cast<float>((f * (uid + 3)) % 50) / 50.0f - 0.5f);
    }
    return a;
}

fmt::Export kitExport() {
    const Opened o(kitModel());
    int code = -1;
    auto r = buildExport(o.doc, o.source, "kit", [](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
        return toneFor(uid);
    }, code);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(r).value() : fmt::Export{};
}

using test::bytesOf;
using test::folderNames;

// Twelve more samples, so a save writes past a small cache window several
// times over; their audio grows with the uid.
void addExtras(Opened& o) {
    for (int i = 0; i < 12; ++i) ui::zemedit::logic::test::addSample(o.doc, "Extra " + std::to_string(i), 0, 0, 0);
}

fmt::Result<fmt::SampleAudio> growingTones(uint64_t uid) {
    fmt::SampleAudio a = toneFor(uid);
    a.samples.resize(6000 + 700 * uid, 0.25f);
    return a;
}

class SaveJob : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("save_job_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        target = dir / "kit.zem";
        std::ofstream(target, std::ios::binary) << "old library bytes";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    fs::path target;
};

TEST_F(SaveJob, SuccessReplacesTheTargetWithTheVerifiedFile) {
    const fmt::Export e = kitExport();
    ASSERT_EQ(writeExportOver(target.string(), e), 0);
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    auto opened = fmt::openZem6File(target.string(), fmt::ReadPolicy{});
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened.value().model.samples.size(), e.model.samples.size());
    bool hasAnalysis = false;
    for (const fmt::ChunkRecord& r : opened.value().chunks) {
        EXPECT_NE(r.tag, fmt::kTagAUDT);
        hasAnalysis = hasAnalysis || r.tag == fmt::kTagPHDM;
    }
    EXPECT_TRUE(hasAnalysis);
    EXPECT_EQ(verifyWrittenFile(target.string(), e), 0);
}

TEST_F(SaveJob, AFailureAfterAnyStepLeavesTheOldFileAndNoLeftovers) {
    struct Case {
        const char* name;
        SaveStep failAfter;
        bool targetReplaced;
    };
    const Case cases[] = {
        {"after writing", SaveStep::written, false},
        {"after the analysis", SaveStep::analysed, false},
        {"after verifying", SaveStep::verified, false},
        {"after replacing", SaveStep::replaced, true},
    };
    const fmt::Export e = kitExport();
    const std::vector<char> old = bytesOf(target);
    for (const bool refused : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (refused ? ", named temporaries" : ""));
        std::ofstream(target, std::ios::binary | std::ios::trunc) << "old library bytes";
        std::vector<SaveStep> seen;
        platform::setUnnamedFilesRefusedForTesting(refused);
        const int code = writeExportOver(target.string(), e, [&](SaveStep s) {
            seen.push_back(s);
            return s != c.failAfter;
        });
        platform::setUnnamedFilesRefusedForTesting(false);
        platform::deferredCloser().drain();
        EXPECT_EQ(code, kSaveCannotWrite);
        EXPECT_EQ(seen.back(), c.failAfter);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
        if (c.targetReplaced) {
            EXPECT_EQ(verifyWrittenFile(target.string(), e), 0);
        } else {
            EXPECT_EQ(bytesOf(target), old);
        }
    }
}

TEST_F(SaveJob, IoFaultsGiveTheWriteCode) {
    struct Case {
        const char* name;
        platform::WriteFaultCall call;
        int nth;
    };
    // The writer's file, then the analysis pass's file, then the last step.
    const Case cases[] = {
        {"writer write", platform::WriteFaultCall::Write, 1},
        {"writer sync", platform::WriteFaultCall::Sync, 1},
        {"analysis sync", platform::WriteFaultCall::Sync, 2},
        {"link to the private name", platform::WriteFaultCall::Link, 1},
        {"rename onto the target", platform::WriteFaultCall::Rename, 1},
    };
    const fmt::Export e = kitExport();
    const std::vector<char> old = bytesOf(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedWriteFault fault(c.call, c.nth, ENOSPC);
        EXPECT_EQ(writeExportOver(target.string(), e), kSaveCannotWrite);
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(bytesOf(target), old);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
}

int failingRename(const char*, const char*) {
    errno = EBUSY;
    return -1;
}

TEST_F(SaveJob, AFailedRenameIsAFailedSaveNeverACopy) {
    const fmt::Export e = kitExport();
    const std::vector<char> old = bytesOf(target);
    platform::setRenameCallForTesting(&failingRename);
    const int code = writeExportOver(target.string(), e);
    platform::setRenameCallForTesting(nullptr);
    EXPECT_EQ(code, kSaveCannotWrite);
    EXPECT_EQ(bytesOf(target), old);
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
}

TEST_F(SaveJob, VerificationComparesUidsAndAudio) {
    const fmt::Export e = kitExport();
    ASSERT_EQ(writeExportOver(target.string(), e), 0);
    struct Case {
        const char* name;
        std::function<void(fmt::Export&)> change;
    };
    const Case cases[] = {
        {"one audio byte differs", [](fmt::Export& x) { x.payloads.back().bytes.back() ^= 1; }},
        {"first audio byte differs", [](fmt::Export& x) {
             for (auto& p : x.payloads)
                 if (p.tag == fmt::kTagAUDI) {
                     p.bytes.front() ^= 1;
                     break;
                 }
         }},
        {"a sample missing", [](fmt::Export& x) { x.model.samples.pop_back(); }},
        {"a payload missing", [](fmt::Export& x) { x.payloads.pop_back(); }},
        {"a payload the file lacks", [](fmt::Export& x) {
             auto extra = x.payloads.back();
             extra.uid += 1000;
             x.payloads.push_back(extra);
         }},
        {"one payload twice", [](fmt::Export& x) { x.payloads.push_back(x.payloads.back()); }},
    };
    // The pool size never changes the answer.
    for (const unsigned threads : {1u, 2u, 4u, 9u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(verifyWrittenFile(target.string(), e, threads), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fmt::Export other = e;
            c.change(other);
            EXPECT_EQ(verifyWrittenFile(target.string(), other, threads), kSaveCannotWrite);
        }
    }
    // Nor does a file with one byte changed in any chunk, whether the check
    // reads it itself or the open has read it.
    {
        auto opened = fmt::openZem6File(target.string(), fmt::ReadPolicy{});
        ASSERT_TRUE(opened.ok());
        const fs::path copy = dir / "changed.zem";
        for (const fmt::ChunkRecord& record : opened.value().chunks) {
            if (record.length == 0) continue;
            SCOPED_TRACE(fmt::tagText(record.tag) + " uid " + std::to_string(record.uid));
            fs::copy_file(target, copy, fs::copy_options::overwrite_existing);
            {
                std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
                const auto at = static_cast<std::streamoff>(record.offset + fmt::kChunkHeaderBytes + record.length / 2);
                f.seekg(at);
                const char byte = static_cast<char>(f.get() ^ 0x01);
                f.seekp(at);
                f.put(byte);
            }
            EXPECT_EQ(verifyWrittenFile(copy.string(), e, 2), kSaveCannotWrite);
        }
        fs::remove(copy);
    }
    // A damaged file does not pass either.
    {
        std::fstream f(target, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(fs::file_size(target) / 2));
        f.put('\x5A');
    }
    for (const unsigned threads : {1u, 4u}) EXPECT_EQ(verifyWrittenFile(target.string(), e, threads), kSaveCannotWrite);
}

// The shell's job from a composed plan, with a loader that counts its calls.
struct JobRun {
    std::atomic<int> loads{0};
    std::vector<SaveProgress> seen;
    std::mutex seenLock;
};

SaveModelPlan kitPlan(const Opened& o) {
    int code = -1;
    auto plan = composeSaveModel(o.doc, o.source, "kit", code);
    EXPECT_TRUE(plan.ok());
    return plan.ok() ? std::move(plan).value() : SaveModelPlan{};
}

TEST_F(SaveJob, AFolderThatCannotBeWrittenFailsBeforeAnyAudioIsRead) {
    struct Case {
        const char* name;
        std::optional<platform::WriteFaultCall> fault;  // on the job's thread
        bool missingFolder;
    };
    const Case cases[] = {
        {"the folder is gone", std::nullopt, true},
        {"the disk is full (first write)", platform::WriteFaultCall::Write, false},
        {"the disk is full (first sync)", platform::WriteFaultCall::Sync, false},
    };
    const Opened o(kitModel());
    const std::vector<char> old = bytesOf(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> loads{0};
        const SaveAudioLoader loader = [&](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
            ++loads;
            return toneFor(uid);
        };
        const fs::path where = c.missingFolder ? dir / "gone" / "kit.zem" : target;
        std::optional<platform::ScopedWriteFault> fault;
        if (c.fault) fault.emplace(*c.fault, 1, ENOSPC);
        EXPECT_EQ(runSaveJob(where.string(), kitPlan(o), loader), kSaveCannotWrite);
        EXPECT_EQ(loads.load(), 0);
        EXPECT_EQ(bytesOf(target), old);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
}

TEST_F(SaveJob, TheJobFailsAfterAnyStepWithTheOldFileKeptAndNoLeftovers) {
    struct Case {
        const char* name;
        SaveStep failAfter;
        bool targetReplaced;
    };
    const Case cases[] = {
        {"after creating", SaveStep::created, false},
        {"after the analysis", SaveStep::analysed, false},
        {"after writing", SaveStep::written, false},
        {"after verifying", SaveStep::verified, false},
        {"after replacing", SaveStep::replaced, true},
    };
    const Opened o(kitModel());
    const SaveAudioLoader loader = [](uint64_t uid) -> fmt::Result<fmt::SampleAudio> { return toneFor(uid); };
    const fmt::Export e = kitExport();
    for (const bool refused : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (refused ? ", named temporaries" : ""));
        std::ofstream(target, std::ios::binary | std::ios::trunc) << "old library bytes";
        const std::vector<char> old = bytesOf(target);
        std::vector<SaveStep> seen;
        // Set here, before the job makes its file, read on the job's threads.
        platform::setUnnamedFilesRefusedForTesting(refused);
        const int code = runSaveJob(target.string(), kitPlan(o), loader, {}, [&](SaveStep s) {
            seen.push_back(s);
            return s != c.failAfter;
        });
        platform::setUnnamedFilesRefusedForTesting(false);
        EXPECT_EQ(code, kSaveCannotWrite);
        EXPECT_EQ(seen.back(), c.failAfter);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
        if (c.targetReplaced) {
            EXPECT_EQ(verifyWrittenFile(target.string(), e), 0);
        } else {
            EXPECT_EQ(bytesOf(target), old);
        }
    }
}

TEST_F(SaveJob, AudioThatCannotBeReadOrChangesFailsTheJob) {
    struct Case {
        const char* name;
        int failingCall;  // this call of the loader for sample 2 fails or differs
        bool differs;
    };
    // Sample 3, a room sample the analysis does not pick, is read to be
    // measured, then to be written.
    const Case cases[] = {
        {"unreadable when measured", 1, false},
        {"unreadable when written", 2, false},
        {"other audio when written", 2, true},
    };
    const Opened o(kitModel());
    const std::vector<char> old = bytesOf(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0};
        const SaveAudioLoader loader = [&](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
            if (uid != 3 || ++calls != c.failingCall) return toneFor(uid);
            if (!c.differs) return fmt::fail(fmt::ErrorCode::ReadIo, "gone");
            fmt::SampleAudio other = toneFor(uid);
            other.samples[7] += 0.25f;
            return other;
        };
        EXPECT_EQ(runSaveJob(target.string(), kitPlan(o), loader), kSaveAudioUnreadable);
        EXPECT_EQ(bytesOf(target), old);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
}

TEST_F(SaveJob, ProgressMovesThroughEveryPhaseAndPayloadsAreHeldOnlyAheadOfTheWriter) {
    Opened o(kitModel());
    for (int i = 0; i < 40; ++i) ui::zemedit::logic::test::addSample(o.doc, "Extra " + std::to_string(i), 0, 0, 0);
    constexpr unsigned kWorkers = 2;
    std::mutex lock;
    std::vector<SaveProgress> seen;
    size_t taken = 0;          // payloads the writer has taken
    size_t writeLoads = 0;     // audio read for the writer
    size_t mostAhead = 0;      // read for the writer and not yet taken
    bool writing = false;
    // Payloads over 1 MiB, all of one size: the job holds what the budget holds.
    const SaveAudioLoader loader = [&](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (writing) mostAhead = std::max(mostAhead, ++writeLoads - taken);
        }
        fmt::SampleAudio a = toneFor(uid);
        a.samples.resize(300000, 0.125f);
        return a;
    };
    const SaveProgressFn progress = [&](const SaveProgress& p) {
        const std::lock_guard<std::mutex> hold(lock);
        seen.push_back(p);
        if (p.phase == SavePhase::writing) {
            writing = true;
            taken = std::max(taken, p.done);
        }
    };
    ASSERT_EQ(runSaveJob(target.string(), kitPlan(o), loader, progress, {}, kWorkers), 0);

    // Every phase in order, each to its end, and the share never goes back.
    const SavePhase order[] = {SavePhase::measuring, SavePhase::analysing, SavePhase::writing, SavePhase::verifying,
                               SavePhase::replacing};
    int last = 0;
    size_t at = 0;
    for (const SavePhase phase : order) {
        bool ended = false;
        for (; at < seen.size() && seen[at].phase == phase; ++at) {
            EXPECT_GE(saveProgressPercent(seen[at]), last);
            last = saveProgressPercent(seen[at]);
            ended = ended || (seen[at].total > 0 && seen[at].done == seen[at].total);
        }
        EXPECT_TRUE(ended) << static_cast<int>(phase);
    }
    EXPECT_EQ(at, seen.size());
    EXPECT_EQ(last, 100);
    // A worker reads the next samples only while what is held fits the
    // budget; the count the writer reports lags its release by at most one.
    const uint64_t payloadBytes = fmt::kPcmaHeadBytes + 300000 * sizeof(float);
    const std::vector<uint64_t> lengths(45, payloadBytes);
    EXPECT_LE(mostAhead, payloadBudget(lengths, kWorkers) / payloadBytes + 1);
    EXPECT_GE(writeLoads, 45u);
}

// A save waits for the bytes behind its read-back to reach storage. With a
// window of a page it does so all along this small kit: the file is the
// same as with none waited for, and a write error the wait for those bytes
// reports (a later sync of the file may not see it again) fails the save,
// the old file kept, whatever its errno: EINVAL and EOPNOTSUPP too, as a
// FUSE file system's failed write-back gives them. Only the question asked
// of the new, empty file (the seam's first call) tells a file system
// without the wait, and then the save is whole without it.
TEST_F(SaveJob, BytesWaitedForBehindTheReadBackLeaveTheFileAsItIsAndTheirWriteErrorFailsTheSave) {
    Opened o(kitModel());
    addExtras(o);
    const SaveAudioLoader loader = growingTones;
    ASSERT_EQ(runSaveJob(target.string(), kitPlan(o), loader), 0);
    const std::vector<char> kept = bytesOf(target);

    struct Restore {
        ~Restore() { setSaveCacheWindowForTesting(0); }
    } restore;
    setSaveCacheWindowForTesting(4096);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        fs::remove(target);
        ASSERT_EQ(runSaveJob(target.string(), kitPlan(o), loader, {}, {}, threads), 0);
        EXPECT_EQ(bytesOf(target), kept);

        for (const int error : {EIO, EINVAL, EOPNOTSUPP}) {
            SCOPED_TRACE(error);
            std::ofstream(target, std::ios::binary | std::ios::trunc) << "old library bytes";
            const std::vector<char> old = bytesOf(target);
            platform::ScopedWriteFault fault(platform::WriteFaultCall::SyncRange, 2, error);
            EXPECT_EQ(runSaveJob(target.string(), kitPlan(o), loader, {}, {}, threads), kSaveCannotWrite);
            EXPECT_TRUE(fault.fired());
            EXPECT_EQ(bytesOf(target), old);
            EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
        }
        for (const int error : {EINVAL, ENOSYS}) {
            SCOPED_TRACE(error);
            std::ofstream(target, std::ios::binary | std::ios::trunc) << "old library bytes";
            platform::ScopedWriteFault probe(platform::WriteFaultCall::SyncRange, 1, error);
            EXPECT_EQ(runSaveJob(target.string(), kitPlan(o), loader, {}, {}, threads), 0);
            EXPECT_TRUE(probe.fired());
            EXPECT_EQ(bytesOf(target), kept);
            EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
        }
    }
}

// The share of the pages of the open file `fd` that are in the system's
// cache, 0 to 1.
double cachedShare(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return -1.0;
    const auto size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return -1.0;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    const int rc = ::mincore(map, size, resident.data());
    ::munmap(map, size);
    if (rc != 0) return -1.0;
    const auto in = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
    return static_cast<double>(in) / static_cast<double>(resident.size());
}

// The share of the file `look` (a descriptor that reads nothing, O_PATH)
// names that is in the cache, read through a descriptor opened for the look
// alone.
double cachedShareOf(const platform::FileGuard& look) {
    const platform::FileGuard fd(::open(("/proc/self/fd/" + std::to_string(look.fd())).c_str(), O_RDONLY | O_CLOEXEC));
    return fd.fd() < 0 ? -1.0 : cachedShare(fd.fd());
}

// What a save asked the system to drop from its cache, file by file, while
// it lives. What the cache holds afterwards is also the doing of every other
// process (the memory they take evicts pages of any file): what the save
// asks is its own.
class RecordedLettingGo {
public:
    RecordedLettingGo() {
        const std::lock_guard<std::mutex> lock(mutex());
        calls().clear();
        platform::setLettingGoForTesting(&record);
    }
    ~RecordedLettingGo() { platform::setLettingGoForTesting(nullptr); }
    RecordedLettingGo(const RecordedLettingGo&) = delete;
    RecordedLettingGo& operator=(const RecordedLettingGo&) = delete;

    // How many times the save asked to drop pages of the file `st` is about.
    size_t callsOn(const struct stat& st) const {
        const std::lock_guard<std::mutex> lock(mutex());
        return static_cast<size_t>(std::count_if(calls().begin(), calls().end(),
                                                  [&](const Call& c) { return same(c, st); }));
    }
    // How much of that file, from its start, the save asked to drop.
    uint64_t reachOf(const struct stat& st) const {
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        {
            const std::lock_guard<std::mutex> lock(mutex());
            for (const Call& c : calls())
                if (same(c, st)) ranges.emplace_back(c.offset, c.offset + c.size);
        }
        std::sort(ranges.begin(), ranges.end());
        uint64_t reach = 0;
        for (const auto& [from, to] : ranges)
            if (from <= reach) reach = std::max(reach, to);
        return reach;
    }

private:
    struct Call {
        dev_t dev;
        ino_t ino;
        uint64_t offset, size;
    };
    static bool same(const Call& c, const struct stat& st) { return c.dev == st.st_dev && c.ino == st.st_ino; }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Call>& calls() {
        static std::vector<Call> c;
        return c;
    }
    // On the save's threads.
    static void record(int fd, uint64_t offset, uint64_t size) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        const std::lock_guard<std::mutex> lock(mutex());
        calls().push_back({st.st_dev, st.st_ino, offset, size});
    }
};

// Another process that holds a file open until it is let go, as the
// plug-in streaming from a library does.
class OtherProcessReading {
public:
    explicit OtherProcessReading(const fs::path& path) {
        const std::string name = path.string();
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(go_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go_[1]);
            const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            char byte = fd >= 0 ? 1 : 0;
            (void)!::write(ready_[1], &byte, 1);
            (void)!::read(go_[0], &byte, 1);  // until the test lets go
            ::_exit(0);
        }
        ::close(std::exchange(ready_[1], -1));
        ::close(std::exchange(go_[0], -1));
        char byte = 0;
        opened_ = pid_ > 0 && ::read(ready_[0], &byte, 1) == 1 && byte == 1;
    }
    ~OtherProcessReading() {
        // Closing the last writer of `go_` lets the child end.
        for (const int fd : {go_[1], go_[0], ready_[0], ready_[1]})
            if (fd >= 0) ::close(fd);
        if (pid_ > 0) (void)::waitpid(pid_, nullptr, 0);
    }
    OtherProcessReading(const OtherProcessReading&) = delete;
    OtherProcessReading& operator=(const OtherProcessReading&) = delete;
    bool opened() const { return opened_; }

private:
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool opened_ = false;
};

// What a save has just written is what the plug-in or a reopen reads next:
// the save lets go of none of it, however small the window it waits for
// storage in, so it stays in the system's cache as any file just written
// does. The memory comes from the file it replaces, whose cached pages
// nobody reads once it is replaced: the save lets go of all of them as the
// writer goes, and they are gone. Not where somebody still reads that file,
// through a second name or a descriptor open in another process or in this
// one: its pages stay theirs, and the save asks nothing of them. (What the
// cache holds of a file the save keeps is also the other processes' doing:
// beside a busy suite their memory evicted pages of both files. A file
// system whose cache is its storage, tmpfs, keeps everything.)
TEST_F(SaveJob, TheSavedFileStaysInTheCacheAndTheFileItReplacesLeavesItUnlessOthersReadIt) {
    struct statfs fsInfo {};
    ASSERT_EQ(::statfs(dir.c_str(), &fsInfo), 0);
    if (fsInfo.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the temporary folder is in memory";
    enum class Reader { nobody, secondName, thisProcess, otherProcess };
    struct Case {
        const char* name;
        Reader reader;
    };
    const Case cases[] = {
        {"nobody else reads it", Reader::nobody},
        {"a second name", Reader::secondName},
        {"a descriptor this process holds", Reader::thisProcess},
        {"a descriptor another process holds", Reader::otherProcess},
    };
    Opened o(kitModel());
    addExtras(o);
    const SaveAudioLoader loader = growingTones;
    struct Restore {
        ~Restore() { setSaveCacheWindowForTesting(0); }
    } restore;
    setSaveCacheWindowForTesting(4096);
    const fs::path secondName = dir / "kit as well.zem";
    for (const unsigned threads : {1u, 4u})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
        // The library being replaced: a new file, on storage, and read, so
        // in the cache; looked at only through a descriptor that reads
        // nothing, so the look is no reader.
        fs::remove(target);
        {
            std::ofstream old(target, std::ios::binary);
            const std::vector<char> bytes(64 * 4096, 'o');
            old.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        {
            const platform::FileGuard written(platform::openFileUtf8(target.string()));
            ASSERT_GE(written.fd(), 0);
            ASSERT_EQ(::fsync(written.fd()), 0);
        }
        EXPECT_EQ(bytesOf(target).size(), 64u * 4096);
        const platform::FileGuard look(::open(target.c_str(), O_PATH | O_CLOEXEC));
        ASSERT_GE(look.fd(), 0);
        struct stat replaced {};
        ASSERT_EQ(::fstat(look.fd(), &replaced), 0);
        std::optional<platform::FileGuard> held;
        std::optional<OtherProcessReading> other;
        switch (c.reader) {
            case Reader::nobody:
                break;
            case Reader::secondName:
                fs::create_hard_link(target, secondName);
                break;
            case Reader::thisProcess:
                held.emplace(platform::openFileUtf8(target.string()));
                ASSERT_GE(held->fd(), 0);
                break;
            case Reader::otherProcess:
                other.emplace(target);
                ASSERT_TRUE(other->opened());
                break;
        }

        const RecordedLettingGo letGo;
        ASSERT_EQ(runSaveJob(target.string(), kitPlan(o), loader, {}, {}, threads), 0);
        struct stat saved {};
        ASSERT_EQ(::stat(target.c_str(), &saved), 0);
        ASSERT_GT(static_cast<uint64_t>(saved.st_size), 64u * 4096 * 2);
        ASSERT_NE(saved.st_ino, replaced.st_ino);
        EXPECT_EQ(letGo.callsOn(saved), 0u) << "the save let go of the file it wrote";
        if (c.reader == Reader::nobody) {
            EXPECT_GE(letGo.reachOf(replaced), 64u * 4096) << "the save kept some of the replaced file";
            EXPECT_EQ(cachedShareOf(look), 0.0);
        } else {
            EXPECT_EQ(letGo.callsOn(replaced), 0u) << "the save let go of the replaced file its readers read";
        }
        fs::remove(secondName);
    }
}

std::atomic<uint64_t> gAvailableMemory{0};
std::optional<uint64_t> injectedAvailableMemory() { return gAvailableMemory.load(); }

// A new file larger than half of the memory available could not stay in
// the cache anyway, and would push out what the editor reads: the save
// lets go of it behind its wait for storage, all but the last windows, and
// it is gone from the cache. One that fits in half stays: the save lets go
// of none of it (how much of it the cache then keeps is also the other
// processes' doing). (Samples of a quarter MiB, forty of them, so the last
// windows are little of the file.)
TEST_F(SaveJob, ANewFileOverHalfOfTheMemoryAvailableLeavesTheCacheBehindTheWait) {
    struct statfs fsInfo {};
    ASSERT_EQ(::statfs(dir.c_str(), &fsInfo), 0);
    if (fsInfo.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the temporary folder is in memory";
    Opened o(kitModel());
    for (int i = 0; i < 40; ++i) ui::zemedit::logic::test::addSample(o.doc, "Extra " + std::to_string(i), 0, 0, 0);
    const SaveAudioLoader loader = [](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
        fmt::SampleAudio a = toneFor(uid);
        a.samples.resize(65536, 0.25f);
        return a;
    };
    struct Restore {
        ~Restore() {
            setSaveCacheWindowForTesting(0);
            setAvailableMemoryForTesting(nullptr);
        }
    } restore;
    setSaveCacheWindowForTesting(64 * 1024);
    ASSERT_EQ(runSaveJob(target.string(), kitPlan(o), loader), 0);
    const uint64_t fileBytes = fs::file_size(target);
    // The audio the rule weighs is most of the file.
    uint64_t audioBytes = 0;
    {
        auto opened = fmt::openZem6File(target.string(), fmt::ReadPolicy{});
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        for (const fmt::ChunkRecord& r : opened.value().chunks)
            if (r.tag == fmt::kTagAUDI) audioBytes += r.length;
    }
    ASSERT_GT(audioBytes, fileBytes * 3 / 4);
    struct Case {
        const char* name;
        uint64_t available;
        bool stays;
    };
    const Case cases[] = {
        {"a tenth of the file", fileBytes / 10, false},
        {"as much as the file", fileBytes, false},
        {"twice the audio and more", 2 * audioBytes + 4096, true},
        {"a thousand times the file", 1000 * fileBytes, true},
    };
    setAvailableMemoryForTesting(&injectedAvailableMemory);
    for (const unsigned threads : {1u, 4u})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
        gAvailableMemory = c.available;
        fs::remove(target);
        const RecordedLettingGo letGo;
        SaveWriteOutcome outcome;
        ASSERT_EQ(runSaveJob(target.string(), kitPlan(o), loader, {}, {}, threads, nullptr, &outcome), 0);
        const platform::FileGuard saved(platform::openFileUtf8(target.string()));
        ASSERT_GE(saved.fd(), 0);
        struct stat st {};
        ASSERT_EQ(::fstat(saved.fd(), &st), 0);
        if (c.stays) {
            EXPECT_EQ(letGo.callsOn(st), 0u) << "the save let go of a file that fits";
        } else {
            EXPECT_GE(letGo.reachOf(st), fileBytes * 9 / 10);
            EXPECT_LT(cachedShare(saved.fd()), 0.1);
        }
        // Its record knows its bytes either way: the digest was kept as
        // they went out, with no read of its own.
        EXPECT_TRUE(outcome.saved.contentKnown);
        EXPECT_EQ(outcome.saved.contentDigest, platform::digestOfOpenFile(saved.fd()));
    }
}

TEST_F(SaveJob, AReopenedFileSavedAgainReusesTheStoredChecksAndTheReadBackCatchesAWrongOne) {
    const Opened o(kitModel());
    const SaveAudioLoader tones = [](uint64_t uid) -> fmt::Result<fmt::SampleAudio> { return toneFor(uid); };
    const fs::path first = dir / "first.zem";
    ASSERT_EQ(runSaveJob(first.string(), kitPlan(o), tones), 0);
    ui::zemedit::logic::ZemEditViewModel vm;
    ASSERT_TRUE(vm.openFile(first.string(), fmt::ReadPolicy{}));
    auto planOf = [&] {
        int code = -1;
        auto plan = composeSaveModel(vm.document, vm.activeSource()->model(), "first", code);
        EXPECT_TRUE(plan.ok());
        return plan.ok() ? std::move(plan).value() : SaveModelPlan{};
    };
    const fs::path plain = dir / "plain.zem";
    ASSERT_EQ(runSaveJob(plain.string(), planOf(), makeDetachedAudioLoader(vm)), 0);

    struct Case {
        const char* name;
        bool spoil;   // the stored checks handed over are wrong
        bool forget;  // the audio comes without the chunk it was read from
        int code;
        platform::WriteStep step;  // the failure named: bytes that read back different, no error
        int answered;              // the stored chunk asked for: when measured, and when written unless just read
    };
    const Case cases[] = {
        {"verified checks", false, false, 0, platform::WriteStep::None, 5},
        {"verified checks, the chunk read not told", false, true, 0, platform::WriteStep::None, 10},
        {"a wrong hash only when measured", true, false, 0, platform::WriteStep::None, 5},
        {"a wrong hash", true, true, kSaveCannotWrite, platform::WriteStep::ReadBack, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path again = dir / "again.zem";
        fs::remove(again);
        SaveAudioSource source = makeDetachedAudioSource(vm);
        std::atomic<int> answered{0};
        const auto stored = source.stored;
        source.stored = [&, stored](uint64_t uid) {
            auto s = stored(uid);
            if (s) {
                ++answered;
                if (c.spoil) s->checks.hash[3] ^= 1;
            }
            return s;
        };
        if (c.forget) {
            source.loadStored = [loadStored = source.loadStored](uint64_t uid, StoredRead how) {
                auto loaded = loadStored(uid, how);
                if (loaded.ok()) loaded.value().stored.reset();
                return loaded;
            };
        }
        SaveWriteOutcome outcome;
        EXPECT_EQ(runSaveJob(again.string(), planOf(), source, {}, {}, 0, nullptr, &outcome), c.code);
        EXPECT_EQ(outcome.failedStep, c.step);
        EXPECT_EQ(outcome.osError, 0);
        EXPECT_EQ(answered.load(), c.answered);
        if (c.code == 0) {
            EXPECT_EQ(bytesOf(again), bytesOf(plain));
            // The record the next save tells the file by holds the digest of its bytes.
            const platform::FileGuard saved(platform::openFileUtf8(again.string()));
            EXPECT_TRUE(outcome.saved.contentKnown);
            EXPECT_EQ(outcome.saved.contentDigest, platform::digestOfOpenFile(saved.fd()));
        } else {
            EXPECT_FALSE(fs::exists(again));
        }
    }
}

// The file at `from` written again at `to` with `change` made to its model
// and to the payloads of its audio chunks (the writer computes each chunk's
// checks from the bytes it is given).
void rewriteSaved(const fs::path& from, const fs::path& to,
                  const std::function<void(fmt::Zem6Model&, std::vector<fmt::StagedPayload>&)>& change) {
    auto file = fmt::openZem6File(from.string(), fmt::ReadPolicy{});
    ASSERT_TRUE(file.ok()) << file.message();
    fmt::Zem6Model model = file.value().model;
    std::vector<fmt::StagedPayload> payloads;
    for (const fmt::SmplEntry& row : model.samples) {
        const fmt::ChunkRecord* record = file.value().findEntry(fmt::kTagAUDI, row.audi_uid);
        ASSERT_NE(record, nullptr);
        auto bytes = file.value().readChunk(*record);
        ASSERT_TRUE(bytes.ok()) << bytes.message();
        payloads.push_back(fmt::StagedPayload{row.audi_uid, fmt::kTagAUDI, std::move(bytes).value()});
    }
    change(model, payloads);
    ASSERT_TRUE(fmt::writeZem6File(to.string(), model, payloads).ok());
}

// The floats of a stored payload (after its 64-byte head), changed in place.
void changeBody(fmt::StagedPayload& p, const std::function<float(float)>& f) {
    for (size_t at = fmt::kPcmaHeadBytes; at + 4 <= p.bytes.size(); at += 4) {
        float v = 0.0f;
        std::memcpy(&v, &p.bytes[at], 4);
        v = f(v);
        std::memcpy(&p.bytes[at], &v, 4);
    }
}

// A save of a file it wrote itself keeps what the file holds of audio
// written unchanged (its measures, plain hash and checks: no hashing of
// that audio), and writes what a save that reads, measures and hashes
// every sample writes. Audio that changed is measured and hashed anew: a
// trimmed sample, audio replaced, and audio changed in the file under the
// digest and measures stored for it (its chunk's own checks made to fit):
// scaled, or its polarity flipped, which keeps its peak and RMS. A stored
// chunk whose bytes no longer fit its CRC fails as its read fails.
TEST_F(SaveJob, ASaveKeepsStoredDigestsOnlyForAudioThatIsStillTheirs) {
    const Opened o(kitModel());
    const SaveAudioLoader tones = [](uint64_t uid) -> fmt::Result<fmt::SampleAudio> { return toneFor(uid); };
    const fs::path first = dir / "first.zem";
    ASSERT_EQ(runSaveJob(first.string(), kitPlan(o), tones), 0);
    uint64_t changed = 0;  // the sample each case changes
    {
        auto file = fmt::openZem6File(first.string(), fmt::ReadPolicy{});
        ASSERT_TRUE(file.ok());
        changed = file.value().model.samples[1].uid;
    }
    using Change = std::function<void(fmt::Zem6Model&, std::vector<fmt::StagedPayload>&)>;
    const auto payloadOf = [&](std::vector<fmt::StagedPayload>& payloads) -> fmt::StagedPayload& {
        return *std::find_if(payloads.begin(), payloads.end(), [&](const auto& p) { return p.uid == changed; });
    };
    struct Case {
        const char* name;
        Change inFile;                                         // made to the file first, if set
        std::function<void(ui::zemedit::logic::ZemEditViewModel&)> edit;  // then to the open document
        int code;
        // Reads that found a chunk to keep: each once, when written, where
        // the file's measures are its audio's, and the one row the analysis
        // reads (where it is stored); where the file holds none, each is also
        // read when measured. Where one is not its audio's, the save starts again
        // once it reads that one and reads every sample when measured and
        // when written (10 of 5 samples) and the analysis's, after what it
        // had read by then (the analysis's, the stale one and the rest of
        // its batch: 3 to 6).
        size_t keptReads;
        size_t keptReadsMost;
        bool zeroSigned = false;  // the damage: a zero's sign flipped, which leaves every measure as it was
    };
    std::vector<float> other(3000, 0.125f);
    const Case cases[] = {
        {"as saved", {}, {}, 0, 6, 6},
        {"a trimmed sample", {}, [&](auto& vm) {
             auto audio = toneFor(changed);
             audio.samples.resize(1000);
             ASSERT_TRUE(vm.replaceSampleAudio(changed, audio.samples, 1, 48000, 0, 0));
         }, 0, 4, 5},
        {"audio replaced", {}, [&](auto& vm) { ASSERT_TRUE(vm.replaceSampleAudio(changed, other, 1, 48000, 0, 0)); },
         0, 4, 5},
        {"audio scaled under its stored digest", [&](auto&, auto& payloads) {
             changeBody(payloadOf(payloads), [](float v) { return v * 0.5f; });
         }, {}, 0, 14, 17},
        {"polarity flipped under its stored digest", [&](auto&, auto& payloads) {
             changeBody(payloadOf(payloads), [](float v) { return -v; });
         }, {}, 0, 14, 17},
        {"a stored RMS that is not its audio's", [&](fmt::Zem6Model& m, auto&) {
             for (fmt::SmplEntry& row : m.samples)
                 if (row.uid == changed) row.rms = std::nextafter(*row.rms, 2.0);
         }, {}, 0, 14, 17},
        {"a file that holds no RMS", [&](fmt::Zem6Model& m, auto&) {
             for (fmt::SmplEntry& row : m.samples) row.rms.reset();
         }, {}, 0, 11, 11},
        {"a body byte damaged", {}, {}, kSaveAudioUnreadable, SIZE_MAX, SIZE_MAX},
        {"a zero's sign flipped, its measures as they were", {}, {}, kSaveAudioUnreadable, SIZE_MAX, SIZE_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / "source.zem";
        fs::remove(source);
        if (c.inFile) {
            rewriteSaved(first, source, c.inFile);
        } else {
            fs::copy_file(first, source);
        }
        if (c.code != 0) {
            auto file = fmt::openZem6File(source.string(), fmt::ReadPolicy{});
            ASSERT_TRUE(file.ok());
            const fmt::ChunkRecord* record = file.value().findEntry(fmt::kTagAUDI, changed);
            ASSERT_NE(record, nullptr);
            const uint64_t bodyAt = record->offset + fmt::kChunkHeaderBytes + fmt::kPcmaHeadBytes;
            uint64_t at = bodyAt + 100;
            char flip = 0x04;
            if (c.zeroSigned) {
                // The last byte of a float that is +0: -0 has its square,
                // its size and its place among its neighbours.
                auto chunk = file.value().readChunk(*record);
                ASSERT_TRUE(chunk.ok());
                const fmt::Bytes& b = chunk.value();
                size_t zero = fmt::kPcmaHeadBytes;
                while (zero + 4 <= b.size() && !(b[zero] == 0 && b[zero + 1] == 0 && b[zero + 2] == 0 && b[zero + 3] == 0))
                    zero += 4;
                ASSERT_LE(zero + 4, b.size()) << "the sample holds no +0";
                at = bodyAt + (zero - fmt::kPcmaHeadBytes) + 3;
                flip = static_cast<char>(0x80);
            }
            file.value().close();
            std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(static_cast<std::streamoff>(at));
            const char byte = static_cast<char>(f.get() ^ flip);
            f.seekp(static_cast<std::streamoff>(at));
            f.put(byte);
        }
        ui::zemedit::logic::ZemEditViewModel vm;
        ASSERT_TRUE(vm.openFile(source.string(), fmt::ReadPolicy{}));
        if (c.edit) c.edit(vm);
        auto planOf = [&] {
            int code = -1;
            auto plan = composeSaveModel(vm.document, vm.activeSource()->model(), "first", code);
            EXPECT_TRUE(plan.ok());
            return plan.ok() ? std::move(plan).value() : SaveModelPlan{};
        };
        // What a save that measures and hashes every sample writes.
        const fs::path fresh = dir / "fresh.zem";
        const fs::path kept = dir / "kept.zem";
        fs::remove(fresh);
        fs::remove(kept);
        ASSERT_EQ(runSaveJob(fresh.string(), planOf(), SaveAudioSource(makeDetachedAudioLoader(vm))), c.code);
        SaveAudioSource audio = makeDetachedAudioSource(vm);
        std::atomic<size_t> keptReads{0};
        audio.loadStored = [&, load = audio.loadStored](uint64_t uid, StoredRead how) {
            auto loaded = load(uid, how);
            if (loaded.ok() && loaded.value().stored) ++keptReads;
            return loaded;
        };
        ASSERT_EQ(runSaveJob(kept.string(), planOf(), audio), c.code);
        if (c.keptReads != SIZE_MAX) {
            EXPECT_GE(keptReads.load(), c.keptReads);
            EXPECT_LE(keptReads.load(), c.keptReadsMost);
        }
        if (c.code == 0) {
            EXPECT_EQ(bytesOf(kept), bytesOf(fresh));
        } else {
            EXPECT_FALSE(fs::exists(kept));
            // The shell's save names the sample whose audio cannot be read.
            // Amb 1 has no direct sample to play with; without it nothing is noted.
            ui::zemedit::logic::test::removeSample(vm.document, 6);
            const SaveJobResult result = composeAndRunSave(vm.document, vm.activeSource()->model(), "first",
                                                           SaveTarget{.path = kept.string()}, makeDetachedAudioSource(vm));
            EXPECT_EQ(result.code, c.code);
            const ui::zemedit::logic::EditSample* sample = vm.document.sampleByUid(changed);
            ASSERT_NE(sample, nullptr);
            EXPECT_EQ(result.unreadableSample, sample->name);
            EXPECT_FALSE(fs::exists(kept));
        }
    }
}

// The shell's whole save from a document: a refusal because of one
// sample's own audio names that sample; a source changed on disk is no
// fault of the sample that happened to be read first.
TEST_F(SaveJob, ARefusalForOneSamplesAudioNamesThatSample) {
    struct Case {
        const char* name;
        std::string error;
        std::string named;
    };
    const Case cases[] = {
        {"its own audio cannot be read", "AUDI payload unreadable", "Kick Soft Room A"},
        {"the source changed on disk", kSourceChangedText, ""},
    };
    Opened o(kitModel());
    // Amb 1 has no direct sample to play with; without it nothing is noted.
    ui::zemedit::logic::test::removeSample(o.doc, 6);
    const std::vector<char> old = bytesOf(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveAudioSource audio([&](uint64_t uid) -> fmt::Result<fmt::SampleAudio> {
            if (uid == 3) return fmt::fail(fmt::ErrorCode::ModelInvalid, c.error);
            return toneFor(uid);
        });
        const SaveJobResult result = composeAndRunSave(o.doc, o.source, "kit", SaveTarget{.path = target.string()}, audio);
        EXPECT_EQ(result.code, kSaveAudioUnreadable);
        EXPECT_EQ(result.unreadableSample, c.named);
        EXPECT_TRUE(result.notes.empty());
        EXPECT_EQ(bytesOf(target), old);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
}

// A sample without frames is valid in a zem: it loads as empty audio and
// saves as it is, on the shell's road and on the editor's own.
TEST_F(SaveJob, AZeroFrameSampleSavesAsItIsOnBothRoads) {
    vt6::test::SampleFileBuilder builder;
    builder.add(vt6::test::SampleRecipe{.frames = 600, .seed = 1});
    builder.add(vt6::test::SampleRecipe{.channels = 2, .frames = 0, .seed = 2});
    fmt::Zem6Model m = builder.model();
    m.metadata.name = std::string("Zero");
    fmt::LayerDef direct;
    direct.id = 1;
    direct.name = std::string("Direct");
    direct.slot = 0;
    m.metadata.layers = {direct};
    const char* const names[] = {"Kick Direct", "Empty Direct"};
    for (size_t i = 0; i < m.samples.size(); ++i) {
        m.samples[i].name = std::string(names[i]);
        m.samples[i].layer = 1;
        m.samples[i].plain_hash = fmt::blake2b128(builder.samples[i].pcm);
    }
    const std::string source = (dir / "zero.zem").string();
    ASSERT_TRUE(fmt::writeZem6File(source, m, builder.payloads()).ok());
    const uint64_t empty = m.samples[1].uid;
    for (const bool shell : {true, false}) {
        SCOPED_TRACE(shell ? "shell's save" : "editor's own save");
        ui::zemedit::logic::ZemEditViewModel vm;
        ASSERT_TRUE(vm.openFile(source, fmt::ReadPolicy{})) << vm.status.text;
        const std::string saved = (dir / (shell ? "shell.zem" : "own.zem")).string();
        if (shell) {
            const SaveJobResult result = composeAndRunSave(*vm.document.snapshot(), vm.activeSource()->model(), "saved",
                                                           SaveTarget{.path = saved}, makeDetachedAudioSource(vm));
            ASSERT_EQ(result.code, 0) << result.unreadableSample;
        } else {
            const auto outcome = vm.saveAs(saved);
            ASSERT_TRUE(outcome.ok()) << outcome.message();
        }
        auto reopened = fmt::openZem6File(saved, fmt::ReadPolicy{});
        ASSERT_TRUE(reopened.ok()) << reopened.message();
        const auto& rows = reopened.value().model.samples;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const fmt::SmplEntry& r) { return r.uid == empty; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->frames.value_or(1), 0u);
        EXPECT_EQ(row->channels, 2u);
        auto audio = fmt::loadCompleteSourceRow(reopened.value(), static_cast<size_t>(row - rows.begin()),
                                                fmt::kEditingBudgetBytes);
        ASSERT_TRUE(audio.ok()) << audio.message();
        EXPECT_TRUE(audio->samples.empty());
        EXPECT_EQ(audio->channels, 2);
    }
}

// The read-back a save makes of each audio chunk as it is written: the
// chunk as written passes; any byte of it that differs on the file, the
// wrong place, a file that ends inside it, or checks taken over from a
// stored chunk that do not fit its bytes, fail.
TEST_F(SaveJob, TheReadBackOfAChunkCatchesEveryByteThatDiffers) {
    const fmt::Export e = kitExport();
    const fs::path written = dir / "written.zem";
    ASSERT_TRUE(fmt::writeZem6File(written.string(), e.model, e.payloads).ok());
    auto opened = fmt::openZem6File(written.string(), fmt::ReadPolicy{});
    ASSERT_TRUE(opened.ok());
    const fmt::StagedPayload& p = e.payloads.front();
    const fmt::ChunkRecord* record = opened.value().findEntry(fmt::kTagAUDI, p.uid);
    ASSERT_NE(record, nullptr);
    PayloadHead head{};
    std::copy_n(p.bytes.begin(), head.size(), head.begin());
    const fmt::ByteView body = fmt::ByteView(p.bytes).subspan(head.size());
    const fmt::ChunkDigests checks{record->crc32c, record->hash};
    const uint64_t at = record->offset;
    const uint64_t bodyAt = at + fmt::kChunkHeaderBytes + head.size();

    enum class Damage { none, flip, cut };
    using R = ChunkReadBack;
    struct Case {
        const char* name;
        Damage damage;
        uint64_t where;      // the byte flipped, or where the file ends
        uint64_t offset;     // where the chunk is read back from
        bool fromTheseBytes; // the checks were computed from the bytes
        bool wrongHash;
        bool wrongCrc;
        bool passes;
        R byCrc;             // read back by the CRC instead (a body read unchecked)
        bool bodyAsFile = false;  // the body made has the file's flipped byte too
    };
    const uint64_t trailerAt = at + fmt::kChunkHeaderBytes + record->length;
    const Case cases[] = {
        {"as written", Damage::none, 0, at, true, false, false, true, R::matches},
        {"as written, checks taken over", Damage::none, 0, at, false, false, false, true, R::matches},
        {"a header byte", Damage::flip, at + 9, at, true, false, false, false, R::differs},
        {"a head byte", Damage::flip, at + fmt::kChunkHeaderBytes + 40, at, true, false, false, false, R::differs},
        {"the first body byte", Damage::flip, bodyAt, at, true, false, false, false, R::differs},
        {"the last body byte", Damage::flip, trailerAt - 1, at, true, false, false, false, R::differs},
        {"the last body byte, checks taken over", Damage::flip, trailerAt - 1, at, false, false, false, false, R::differs},
        {"a trailer byte", Damage::flip, trailerAt + 2, at, true, false, false, false, R::differs},
        {"read from another place", Damage::none, 0, at + 16, true, false, false, false, R::differs},
        {"a file ending inside the body", Damage::cut, bodyAt + 100, at, true, false, false, false, R::differs},
        {"a taken-over hash that does not fit", Damage::none, 0, at, false, true, false, false, R::matches},
        {"a CRC that is not the trailer's", Damage::none, 0, at, true, false, true, false, R::differs},
        // Written as made from a stored chunk that was damaged: the file
        // holds what was made, and not the bytes of the stored checks.
        {"a body byte made and written damaged", Damage::flip, bodyAt + 777, at, true, false, false, true,
         R::damagedSource, true},
        {"the last body byte made and written damaged", Damage::flip, trailerAt - 1, at, true, false, false, true,
         R::damagedSource, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = dir / "damaged.zem";
        fs::copy_file(written, copy, fs::copy_options::overwrite_existing);
        if (c.damage == Damage::flip) {
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(static_cast<std::streamoff>(c.where));
            const char byte = static_cast<char>(f.get() ^ 0x20);
            f.seekp(static_cast<std::streamoff>(c.where));
            f.put(byte);
        } else if (c.damage == Damage::cut) {
            fs::resize_file(copy, c.where);
        }
        fmt::Bytes made(body.begin(), body.end());
        if (c.bodyAsFile) made[c.where - bodyAt] ^= 0x20;
        fmt::ChunkDigests given = checks;
        if (c.wrongHash) given.hash[5] ^= 1;
        if (c.wrongCrc) given.crc32c ^= 1;
        const platform::FileGuard fd(platform::openFileUtf8(copy.string()));
        ASSERT_GE(fd.fd(), 0);
        int readError = 0;
        EXPECT_EQ(audioChunkReadsBack(fd.fd(), c.offset, p.uid, head, made, given, c.fromTheseBytes, &readError),
                  c.passes);
        EXPECT_EQ(readError, 0) << "bytes that differ, or a file that ends, are no read error";
        EXPECT_EQ(audioChunkReadsBackByCrc(fd.fd(), c.offset, p.uid, head, made, given.crc32c, &readError), c.byCrc);
        EXPECT_EQ(readError, 0);
    }
    // A read the system refuses gives its reason.
    const platform::FileGuard writeOnly(::open(written.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(writeOnly.fd(), 0);
    int readError = 0;
    EXPECT_FALSE(audioChunkReadsBack(writeOnly.fd(), at, p.uid, head, body, checks, true, &readError));
    EXPECT_EQ(readError, EBADF);
    readError = 0;
    EXPECT_EQ(audioChunkReadsBackByCrc(writeOnly.fd(), at, p.uid, head, body, checks.crc32c, &readError),
              ChunkReadBack::differs);
    EXPECT_EQ(readError, EBADF);
}

TEST(SaveJobNames, TemporarySiblingSplitsOnSlashesOnly) {
    struct Case {
        std::string target;
        std::string prefix;
        std::string extension;
    };
    const Case cases[] = {
        {"/a/kit.zem", "/a/kit_temp", ".zem"},
        {"/a/lib\\kit.zem", "/a/lib\\kit_temp", ".zem"},
        {"/a/k.it\\v2", "/a/k_temp", ".it\\v2"},
        {"/a.b/kit", "/a.b/kit_temp", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string t = temporarySiblingFor(c.target);
        ASSERT_GT(t.size(), c.prefix.size() + c.extension.size());
        EXPECT_EQ(t.substr(0, c.prefix.size()), c.prefix);
        EXPECT_EQ(t.substr(t.size() - c.extension.size()), c.extension);
        EXPECT_NE(t, temporarySiblingFor(c.target));
    }
}

// Where unnamed files are allowed, a save's file has no name until it takes
// the target's place: at no step is there anything beside the target that
// another program could open, replace or remove.
TEST_F(SaveJob, ASavesFileHasNoNameUntilItIsInPlace) {
    const Opened o(kitModel());
    const SaveAudioLoader loader = [](uint64_t uid) -> fmt::Result<fmt::SampleAudio> { return toneFor(uid); };
    const fmt::Export e = kitExport();
    for (const bool shell : {true, false}) {
        SCOPED_TRACE(shell ? "shell" : "export writer");
        std::vector<std::vector<std::string>> seen;
        const SaveStepCheck check = [&](SaveStep) {
            seen.push_back(folderNames(dir));
            return true;
        };
        const int code = shell ? runSaveJob(target.string(), kitPlan(o), loader, {}, check)
                               : writeExportOver(target.string(), e, check);
        ASSERT_EQ(code, kSaveOk);
        ASSERT_FALSE(seen.empty());
        for (const auto& names : seen) EXPECT_EQ(names, std::vector<std::string>{"kit.zem"});
        EXPECT_EQ(verifyWrittenFile(target.string(), e), 0);
    }
}

} // namespace
} // namespace vt6::maker

namespace vt6::maker {
namespace {

// Another program's file, saved under the name of the job's temporary the
// way a save does: written elsewhere, then renamed over that name.
fs::path gRaceFolder;
fs::path gRaceTarget;
const std::string kOtherProgramsBytes = "another program's save";

fs::path temporaryIn(const fs::path& folder) {
    for (const auto& name : folderNames(folder))
        if (name.rfind("kit_temp", 0) == 0) return folder / name;
    return {};
}

// The temporary's name, as the job's check saw it once the file was verified.
fs::path gRaceTemporary;

bool saveOverTheTemporary() {
    const fs::path temporary = gRaceTemporary;
    if (temporary.empty()) return false;
    const fs::path theirs = gRaceFolder / "theirs.zem";
    std::ofstream(theirs, std::ios::binary) << kOtherProgramsBytes;
    return ::rename(theirs.c_str(), temporary.c_str()) == 0;
}

// The other program's save lands while the job renames onto its target.
int renameAfterAnotherSave(const char* from, const char* to) {
    if (fs::path(to) == gRaceTarget && !saveOverTheTemporary()) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}

// Where the target's folder refuses unnamed files, a save's file has a name
// that another program could save over. Only the file written and verified
// takes the target's place: when another program saved a file under the
// temporary's name meanwhile, the job refuses and both files stay as they
// are; when that happens while it renames, the target gets the verified file
// and the other file stays.
TEST_F(SaveJob, OnlyTheFileWrittenAndVerifiedReplacesTheTarget) {
    enum class When { beforeTheRename, duringTheRename };
    enum class Road { shell, exportWriter };
    struct Case {
        const char* name;
        When when;
        Road road;
    };
    const Case cases[] = {
        {"saved over the temporary after its check, shell's road", When::beforeTheRename, Road::shell},
        {"saved over the temporary after its check, export writer", When::beforeTheRename, Road::exportWriter},
        {"saved over the temporary during the rename, shell's road", When::duringTheRename, Road::shell},
        {"saved over the temporary during the rename, export writer", When::duringTheRename, Road::exportWriter},
    };
    const Opened o(kitModel());
    const SaveAudioLoader loader = [](uint64_t uid) -> fmt::Result<fmt::SampleAudio> { return toneFor(uid); };
    const fmt::Export e = kitExport();
    gRaceFolder = dir;
    gRaceTarget = target;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : folderNames(dir)) fs::remove(dir / name);
        std::ofstream(target, std::ios::binary) << "old library bytes";
        const std::vector<char> old = bytesOf(target);
        bool raced = false;
        const SaveStepCheck check = [&](SaveStep s) {
            // The analysis pass's first file is let go on the closer.
            if (s == SaveStep::verified) platform::deferredCloser().drain();
            if (s == SaveStep::verified) gRaceTemporary = temporaryIn(gRaceFolder);
            if (s == SaveStep::verified && c.when == When::beforeTheRename) raced = saveOverTheTemporary();
            return true;
        };
        if (c.when == When::duringTheRename) platform::setRenameCallForTesting(&renameAfterAnotherSave);
        platform::setUnnamedFilesRefusedForTesting(true);
        const int code = c.road == Road::shell ? runSaveJob(target.string(), kitPlan(o), loader, {}, check)
                                               : writeExportOver(target.string(), e, check);
        platform::setUnnamedFilesRefusedForTesting(false);
        platform::setRenameCallForTesting(nullptr);
        platform::deferredCloser().drain();
        if (c.when == When::beforeTheRename) {
            ASSERT_TRUE(raced);
            EXPECT_EQ(code, kSaveTemporaryReplaced);
            EXPECT_EQ(bytesOf(target), old) << "the target was replaced by a file the save never wrote";
        } else {
            EXPECT_EQ(code, kSaveOk);
            EXPECT_EQ(verifyWrittenFile(target.string(), e), 0) << "the target is not the file written and verified";
        }
        // The other program's file stays under its name, and nothing else of
        // the job is left.
        const fs::path theirs = temporaryIn(dir);
        ASSERT_FALSE(theirs.empty()) << "the other program's file was removed";
        const std::vector<char> bytes = bytesOf(theirs);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kOtherProgramsBytes);
        EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"kit.zem", theirs.filename().string()}));
    }
}

// Root saving another user's zem leaves it that user's, with its group and
// every permission bit (set-gid too), on both of the save's roads.
TEST_F(SaveJob, ASaveKeepsTheFilesOwnerGroupAndBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const Opened o(kitModel());
    const fmt::Export e = kitExport();
    const SaveAudioLoader loader = [](uint64_t uid) -> fmt::Result<fmt::SampleAudio> { return toneFor(uid); };
    for (const bool shell : {true, false}) {
        SCOPED_TRACE(shell ? "shell" : "export");
        ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
        ASSERT_EQ(::chmod(target.c_str(), 02664), 0);
        const int code = shell ? runSaveJob(target.string(), kitPlan(o), loader) : writeExportOver(target.string(), e);
        ASSERT_EQ(code, kSaveOk);
        platform::deferredCloser().drain();
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 8765u);
        EXPECT_EQ(st.st_mode & 07777, 02664u);
        EXPECT_EQ(verifyWrittenFile(target.string(), e), 0);
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{"kit.zem"});
    }
}

} // namespace
} // namespace vt6::maker
