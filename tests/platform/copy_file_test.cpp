// The checked copy into a file of the program's own: whole and synced or no
// file, by the kernel's copy and by blocks, under a full file system
// (simulated, and a real size limit), unnamed or, where refused, named.

#include "platform/copy_file.hpp"
#include "platform/file_content.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <vector>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt6::platform {
namespace {

fmt::Bytes pattern(size_t size) {
    fmt::Bytes out(size);
    uint32_t state = 7;
    for (auto& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

struct SeamReset {
    ~SeamReset() {
        setCopyRoomForTesting(std::nullopt);
        setKernelCopyDisabledForTesting(false);
        setUnnamedFilesRefusedForTesting(false);
    }
};

// Whether the file system of `folder` copies by sharing extents (a reflink).
bool sharesExtents(const test::TempDir& folder) {
    const std::string from = folder.write("extents.from", pattern(4096));
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(folder.path("extents.to").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool shared = in >= 0 && out >= 0 && ::ioctl(out, FICLONE, in) == 0;
    ::close(in);
    ::close(out);
    ::unlink(from.c_str());
    ::unlink(folder.path("extents.to").c_str());
    return shared;
}

std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CopyToUnnamedFile, WholeOrNothingOnEitherPath) {
    test::TempDir dir;
    test::TempDir copies;
    SeamReset reset;
    const size_t size = (size_t{8} << 20) + 12345;  // more than one block
    const auto source = dir.write("source.zem", pattern(size));
    struct Case {
        const char* name;
        bool kernel;
        std::optional<uint64_t> room;
        bool ok;
    };
    const Case cases[] = {
        {"kernel, room enough", true, std::nullopt, true},
        {"blocks, room enough", false, std::nullopt, true},
        {"kernel, exactly the room", true, size, true},
        {"blocks, exactly the room", false, size, true},
        {"kernel, one byte short", true, size - 1, false},
        {"blocks, one byte short", false, size - 1, false},
        {"kernel, a third of it", true, size / 3, false},
        {"blocks, no room at all", false, 0, false},
    };
    for (const bool refused : {false, true}) {
        setUnnamedFilesRefusedForTesting(refused);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (refused ? ", named" : ", unnamed"));
            setKernelCopyDisabledForTesting(!c.kernel);
            setCopyRoomForTesting(c.room);
            UnnamedFile copy;
            const CopyStatus status = copyToUnnamedFile(source, copies.root().string(), "copy.zem", copy);
            EXPECT_EQ(status.ok(), c.ok) << status.message;
            if (c.ok) {
                ASSERT_TRUE(copy.isOpen());
                EXPECT_EQ(test::TempDir::contents(copy.path()), test::TempDir::contents(source));
                EXPECT_EQ(names(copies.root()), refused ? std::vector<std::string>{"copy.zem"} : std::vector<std::string>{});
            } else {
                EXPECT_EQ(status.failedStep, CopyStep::Write);
                EXPECT_TRUE(status.noSpace()) << status.message;
                EXPECT_FALSE(copy.isOpen());
                EXPECT_TRUE(names(copies.root()).empty()) << "the partial copy stays";
            }
            copy.discard();
            EXPECT_TRUE(names(copies.root()).empty());
        }
    }
}

// The copy's record carries the digest of the bytes the copy holds, as a
// later read of them gives it, by the kernel's copy and by blocks, for every
// length around a stretch's edge and past one kernel request; the block
// copy digests the bytes as they pass and the kernel's copy as it goes, so
// neither reads the whole copy again after it (a reflink, which copies no
// byte, may).
TEST(CopyToUnnamedFile, TheCopysRecordCarriesTheDigestOfItsBytesWithoutAPassOfItsOwn) {
    test::TempDir dir;
    test::TempDir copies;
    SeamReset reset;
    static int passes = 0;
    setDigestPassForTesting([] { ++passes; });
    const bool reflinks = sharesExtents(copies);
    const fmt::Bytes longest = pattern((size_t{64} << 20) + kDigestStretchBytes / 2 + 3);
    for (const size_t length : {size_t{0}, size_t{1}, kDigestStretchBytes - 1, kDigestStretchBytes,
                                kDigestStretchBytes + 1, longest.size()}) {
        const fmt::ByteView bytes(longest.data(), length);
        const std::string source = dir.write("source.zem", bytes);
        ContentDigest inOrder;
        inOrder.add(bytes.data(), bytes.size());
        for (const bool kernel : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + (kernel ? " bytes, kernel" : " bytes, blocks"));
            setKernelCopyDisabledForTesting(!kernel);
            passes = 0;
            UnnamedFile copy;
            const CopyStatus status = copyToUnnamedFile(source, copies.root().string(), "copy.zem", copy);
            const int copyPasses = passes;
            ASSERT_TRUE(status.ok()) << status.message;
            ASSERT_TRUE(status.source.contentKnown);
            EXPECT_EQ(status.source.contentDigest, inOrder.value());
            EXPECT_EQ(status.source.size, length);
            EXPECT_EQ(digestOfOpenFile(copy.fd()), std::optional<uint64_t>(inOrder.value()));
            EXPECT_EQ(copyPasses, kernel && reflinks ? 1 : 0) << "passes over the copy after it was made";
        }
    }
    setDigestPassForTesting(nullptr);
}

TEST(CopyToUnnamedFile, RefusalsTouchNothing) {
    test::TempDir dir;
    SeamReset reset;
    const auto source = dir.write("source.zem", pattern(1000));
    const auto existing = dir.write("existing.zem", pattern(10));
    std::filesystem::create_directory(dir.path("folder"));
    std::filesystem::create_symlink(dir.path("elsewhere.zem"), dir.path("link.zem"));
    const auto before = names(dir.root());

    UnnamedFile copy;
    const std::string folder = dir.root().string();
    EXPECT_EQ(copyToUnnamedFile(dir.path("missing.zem"), folder, "a.zem", copy).failedStep, CopyStep::Source);
    EXPECT_EQ(copyToUnnamedFile(dir.path("folder"), folder, "b.zem", copy).failedStep, CopyStep::Source);
    EXPECT_EQ(copyToUnnamedFile(source, dir.path("no-folder"), "c.zem", copy).failedStep, CopyStep::Open);
    EXPECT_FALSE(copy.isOpen());
    EXPECT_EQ(names(dir.root()), before);
    // Where a named copy would take a name that is there already, a link
    // included, it takes another and never writes through.
    setUnnamedFilesRefusedForTesting(true);
    for (const char* taken : {"existing.zem", "link.zem"}) {
        SCOPED_TRACE(taken);
        ASSERT_TRUE(copyToUnnamedFile(source, folder, taken, copy).ok());
        EXPECT_NE(copy.fallbackName(), taken);
        EXPECT_EQ(test::TempDir::contents(copy.path()), pattern(1000));
    }
    copy.discard();
    EXPECT_EQ(test::TempDir::contents(existing), pattern(10));
    EXPECT_FALSE(test::TempDir::exists(dir.path("elsewhere.zem")));
    EXPECT_EQ(names(dir.root()), before);
    setUnnamedFilesRefusedForTesting(false);
    // An empty file copies to an empty file.
    const auto empty = dir.write("empty.zem", fmt::Bytes{});
    EXPECT_TRUE(copyToUnnamedFile(empty, folder, "d.zem", copy).ok());
    EXPECT_TRUE(test::TempDir::contents(copy.path()).empty());
}

// Which side failed decides what the user is told: a source that is gone or
// cannot be read is not a full disk. The same errno (ENOENT, ENOTDIR) comes
// from either side, so the side must not be guessed from it.
TEST(CopyToUnnamedFile, SaysWhetherTheSourceOrTheTargetFailed) {
    test::TempDir dir;
    SeamReset reset;
    const auto source = dir.write("source.zem", pattern(1000));
    std::filesystem::create_directory(dir.path("folder.zem"));
    ASSERT_EQ(mkfifo(dir.path("pipe.zem").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path("gone"));
    dir.write("gone/kit.zem", pattern(10));
    std::filesystem::remove_all(dir.path("gone"));
    const auto notAFolder = dir.write("plain", pattern(10));
    const auto locked = dir.write("locked.zem", pattern(10));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);

    // Folder: the target's folder cannot take a new file, which no free
    // space would mend.
    enum Side { Gone, Unreadable, Folder, Target };
    struct Case {
        const char* name;
        std::string from, to;  // the source, the copy's folder
        Side side;
        std::optional<uint64_t> room = std::nullopt;
    };
    const Case cases[] = {
        {"source removed", dir.path("missing.zem"), dir.root().string(), Gone},
        {"source's folder removed", dir.path("gone/kit.zem"), dir.root().string(), Gone},
        {"source's folder replaced by a file", notAFolder + "/kit.zem", dir.root().string(), Gone},
        {"a folder named like a zem", dir.path("folder.zem"), dir.root().string(), Unreadable},
        {"a pipe named like a zem", dir.path("pipe.zem"), dir.root().string(), Unreadable},
        {"target folder missing", source, dir.path("no-folder"), Folder},
        {"target folder is a file", source, notAFolder, Folder},
        {"target full", source, dir.root().string(), Target, 10},
    };
    for (const Case& c : cases) {
        setCopyRoomForTesting(c.room);
        // An errno left over from earlier calls must not decide the side.
        errno = ENOENT;
        UnnamedFile copy;
        const CopyStatus status = copyToUnnamedFile(c.from, c.to, "t.zem", copy);
        EXPECT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.sourceGone(), c.side == Gone) << c.name << ": " << status.message;
        EXPECT_EQ(status.sourceUnreadable(), c.side == Unreadable) << c.name << ": " << status.message;
        EXPECT_EQ(status.targetFolderUnwritable(), c.side == Folder) << c.name << ": " << status.message;
        if (c.side != Target) {
            EXPECT_FALSE(status.noSpace()) << c.name;
        }
        EXPECT_FALSE(copy.isOpen()) << c.name;
    }
    // Root reads every file whatever its mode; anyone else is refused.
    if (geteuid() != 0) {
        UnnamedFile copy;
        const CopyStatus status = copyToUnnamedFile(locked, dir.root().string(), "t9.zem", copy);
        EXPECT_TRUE(status.sourceUnreadable()) << status.message;
        EXPECT_FALSE(status.sourceGone()) << status.message;

        std::filesystem::create_directory(dir.path("read-only"));
        ASSERT_EQ(chmod(dir.path("read-only").c_str(), 0500), 0);
        for (const bool refused : {false, true}) {
            setUnnamedFilesRefusedForTesting(refused);
            const CopyStatus unwritable = copyToUnnamedFile(source, dir.path("read-only"), "t10.zem", copy);
            setUnnamedFilesRefusedForTesting(false);
            EXPECT_TRUE(unwritable.targetFolderUnwritable()) << unwritable.message;
            EXPECT_FALSE(unwritable.noSpace()) << unwritable.message;
        }
    }
}

// A real limit from the system, not the seam: the file-size limit makes the
// kernel refuse the bytes past it, as a full disk does.
TEST(CopyToUnnamedFile, TheSystemsRefusalIsSeenOnBothPaths) {
    test::TempDir dir;
    SeamReset reset;
    const auto source = dir.write("source.zem", pattern(3 << 20));
    UnnamedFile kernel;
    UnnamedFile blocks;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    CopyStatus viaKernel = copyToUnnamedFile(source, dir.root().string(), "kernel.zem", kernel);
    setKernelCopyDisabledForTesting(true);
    CopyStatus viaBlocks = copyToUnnamedFile(source, dir.root().string(), "blocks.zem", blocks);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    for (const auto& [status, name] : {std::pair{viaKernel, "kernel"}, std::pair{viaBlocks, "blocks"}}) {
        EXPECT_FALSE(status.ok()) << name;
        EXPECT_TRUE(status.noSpace()) << name << ": " << status.message;
    }
    EXPECT_FALSE(kernel.isOpen());
    EXPECT_FALSE(blocks.isOpen());
    EXPECT_EQ(names(dir.root()), std::vector<std::string>{"source.zem"});
}


// A working copy whose sync fails is no copy, EINTR too: the write-back
// error is told to that one sync, and a second would answer 0 over a copy
// with holes. Writes interrupted a few times go on; interrupted without end
// they end the copy with that reason. Each copy runs in a forked child with
// an alarm, so one that never ends fails the test instead of hanging it.
TEST(CopyToUnnamedFile, AnInterruptedSyncOrEndlesslyInterruptedWritesGiveNoCopy) {
    test::TempDir dir;
    test::TempDir copies;
    const auto source = dir.write("source.zem", pattern((size_t{8} << 20) + 999));
    struct Case {
        const char* name;
        WriteFaultCall call;
        int times;
        CopyStep failed;  // None: copied whole
    };
    const Case cases[] = {
        {"the sync, interrupted once", WriteFaultCall::Sync, 1, CopyStep::Sync},
        {"the writes, interrupted a few times", WriteFaultCall::Write, 3, CopyStep::None},
        {"the writes, interrupted every time", WriteFaultCall::Write, ScopedWriteFault::kEveryCall, CopyStep::Write},
    };
    for (const bool refused : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (refused ? ", named" : ", unnamed"));
            const auto copied = test::inChild([&]() -> std::array<long, 2> {
                ::alarm(60);  // a hang guard only: the default action ends the child
                SeamReset reset;
                setKernelCopyDisabledForTesting(true);
                setUnnamedFilesRefusedForTesting(refused);
                UnnamedFile copy;
                CopyStatus status;
                {
                    const ScopedWriteFault fault(c.call, 1, EINTR, c.times);
                    status = copyToUnnamedFile(source, copies.root().string(), "copy.zem", copy);
                    if (!fault.fired()) return {-1, 0};
                }
                if (status.ok() && test::TempDir::contents(copy.path()) != test::TempDir::contents(source))
                    return {-2, 0};
                if (!status.ok() && copy.isOpen()) return {-3, 0};
                return {static_cast<long>(status.failedStep), status.osError};
            });
            ASSERT_TRUE(copied.has_value()) << "the copy never ended";
            ASSERT_GE((*copied)[0], 0) << "step " << (*copied)[0];
            EXPECT_EQ((*copied)[0], static_cast<long>(c.failed));
            EXPECT_EQ((*copied)[1], c.failed == CopyStep::None ? 0 : EINTR);
            EXPECT_TRUE(names(copies.root()).empty());
        }
    }
}

} // namespace
} // namespace vt6::platform
