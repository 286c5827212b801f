#include "platform/unnamed_file.hpp"
#include "platform/write_file.hpp"
#include "support/planted_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt6::platform {
namespace {

// A fresh directory under /tmp for each test, removed with its contents.
class WriteFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.path(name); }
    static bool exists(const std::string& p) { return test::TempDir::exists(p); }
    static fmt::Bytes contents(const std::string& p) { return test::TempDir::contents(p); }

    test::TempDir dir_;
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

// Lowers the process's file-size limit for one scope, so the kernel cuts
// writes short (EFBIG) as a full disk would; SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

// Every name in the test's folder, sorted: a write leaves nothing behind but
// its target.
std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The two roads of a write: unnamed files, and the named temporaries of a
// file system that refuses them.
enum class Road { unnamed, named };
const Road kRoads[] = {Road::unnamed, Road::named};

class OnRoad {
public:
    explicit OnRoad(Road road) { setUnnamedFilesRefusedForTesting(road == Road::named); }
    ~OnRoad() { setUnnamedFilesRefusedForTesting(false); }
    OnRoad(const OnRoad&) = delete;
    OnRoad& operator=(const OnRoad&) = delete;
};

const char* nameOf(Road road) { return road == Road::unnamed ? "unnamed" : "named"; }

unsigned permissions(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST_F(WriteFileTest, ReplacesTheFileWithExactlyTheBytes) {
  for (const Road road : kRoads) {
    SCOPED_TRACE(nameOf(road));
    const OnRoad on(road);
    const std::string p = path("out.bin");
    std::filesystem::remove(p);
    const auto big = pattern(100000);
    ASSERT_TRUE(writeWholeFile(p, big).ok());
    EXPECT_EQ(contents(p), big);

    const auto small = pattern(10);
    const WriteStatus status = writeWholeFile(p, small);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(status.osError, 0);
    EXPECT_EQ(contents(p), small);

    ASSERT_TRUE(writeWholeFile(p, {}).ok());
    EXPECT_TRUE(contents(p).empty());
    EXPECT_EQ(names(dir_.root()), std::vector<std::string>{"out.bin"});
  }
}

TEST_F(WriteFileTest, OpenFailuresNameThePathAndTheReason) {
    struct Case {
        const char* name;
        std::string path;
        int osError;
        std::string messagePrefix;
    };
    const std::string missing = path("no/such/folder/out.bin");
    const std::string withNul = path("a") + std::string(1, '\0') + "b";
    const Case cases[] = {
        {"missing folder", missing, ENOENT, "cannot create a new file beside '" + missing + "': "},
        {"embedded NUL", withNul, EINVAL, "cannot create '" + withNul + "': invalid path"},
        {"empty path", "", EINVAL, "cannot create '': invalid path"},
        {"not UTF-8", path("\xC3("), EINVAL, "cannot create '" + path("\xC3(") + "': invalid path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WriteStatus status = writeWholeFile(c.path, pattern(16));
        EXPECT_EQ(status.failedStep, WriteStep::Open);
        EXPECT_EQ(status.osError, c.osError);
        EXPECT_EQ(status.message.rfind(c.messagePrefix, 0), 0u) << status.message;
    }
    EXPECT_TRUE(names(dir_.root()).empty());
}

// Anything at the target that is not a regular file is refused before it is
// opened: opening a pipe for writing would block until a reader came, and a
// device would take the bytes.
TEST_F(WriteFileTest, NonRegularTargetsAreRefusedUnopened) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder"));
    std::filesystem::create_symlink("/dev/null", path("to-device"));
    std::filesystem::create_symlink("loop-b", path("loop-a"));
    std::filesystem::create_symlink("loop-a", path("loop-b"));
    const struct {
        const char* name;
        int osError;
        std::string message;
    } cases[] = {
        {"pipe", EINVAL, "'" + path("pipe") + "' is a named pipe, not a regular file; it is left alone"},
        {"folder", EINVAL, "'" + path("folder") + "' is a folder, not a regular file; it is left alone"},
        {"to-device", EINVAL, "'" + path("to-device") + "' is a character device, not a regular file; it is left alone"},
        {"loop-a", ELOOP, "cannot follow '" + path("loop-a") + "': Too many levels of symbolic links"},
    };
    const auto before = names(dir_.root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WriteStatus status = writeWholeFile(path(c.name), pattern(16));
        EXPECT_EQ(status.failedStep, WriteStep::Target);
        EXPECT_EQ(status.osError, c.osError);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(names(dir_.root()), before);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(path("pipe")));
    EXPECT_TRUE(std::filesystem::is_directory(path("folder")));
    EXPECT_TRUE(std::filesystem::is_empty(path("folder")));
}

// A link at the target stays a link: the file it names, through any number
// of links, relative or absolute, is the one replaced, in its own folder.
TEST_F(WriteFileTest, LinksAreKeptAndTheFileTheyNameIsReplaced) {
    std::filesystem::create_directory(path("real"));
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link name, link text
        std::string replaced;
    } cases[] = {
        {"relative", {{"lib.zem", "real/data.zem"}}, "real/data.zem"},
        {"absolute", {{"lib.zem", path("real/data.zem")}}, "real/data.zem"},
        {"two links", {{"lib.zem", "mid.zem"}, {"mid.zem", "real/data.zem"}}, "real/data.zem"},
        {"relative to the link's folder", {{"lib.zem", "real/hop.zem"}, {"real/hop.zem", "data.zem"}},
         "real/data.zem"},
        {"dangling", {{"lib.zem", "real/new.zem"}}, "real/new.zem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path("real"));
        std::filesystem::create_directory(path("real"));
        std::filesystem::remove(path("lib.zem"));
        std::filesystem::remove(path("mid.zem"));
        ASSERT_TRUE(writeWholeFile(path("real/data.zem"), pattern(50)).ok());
        for (const auto& [link, text] : c.links) std::filesystem::create_symlink(text, path(link));

        const auto bytes = pattern(77);
        const WriteStatus status = writeWholeFile(path("lib.zem"), bytes);
        ASSERT_TRUE(status.ok()) << status.message;
        for (const auto& [link, text] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(path(link))) << link;
            EXPECT_EQ(std::filesystem::read_symlink(path(link)).string(), text);
        }
        EXPECT_EQ(contents(path(c.replaced)), bytes);
        EXPECT_EQ(contents(path("lib.zem")), bytes);
    }
}

TEST_F(WriteFileTest, ReplacementKeepsThePermissionBits) {
    for (const unsigned mode : {0600u, 0640u, 0755u, 0444u}) {
        SCOPED_TRACE(mode);
        const std::string p = path("kept.bin");
        std::filesystem::remove(p);
        ASSERT_TRUE(writeWholeFile(p, pattern(8)).ok());
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        ASSERT_TRUE(writeWholeFile(p, pattern(9)).ok());
        EXPECT_EQ(permissions(p), mode);
        EXPECT_EQ(contents(p), pattern(9));
    }
    // A new file gets what the umask leaves of 0666.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(writeWholeFile(path("new.bin"), pattern(3)).ok());
    EXPECT_EQ(permissions(path("new.bin")), 0666u & ~static_cast<unsigned>(mask));
}

// Every write, fsync, link and rename of a replacement failing in turn, on
// both roads, over an existing file and onto a new name: until the naming
// the target holds its old bytes (or is not there); a failed folder sync
// comes after it, so the target holds the new ones. Nothing else is ever
// left behind.
TEST_F(WriteFileTest, InjectedFailuresLeaveTheTargetAsItWas) {
    const struct {
        WriteFaultCall call;
        int error;
    } faults[] = {
        {WriteFaultCall::Write, ENOSPC},  {WriteFaultCall::Write, EIO},    {WriteFaultCall::Sync, EIO},
        {WriteFaultCall::Sync, ENOSPC},   {WriteFaultCall::Rename, EXDEV}, {WriteFaultCall::Rename, EACCES},
        {WriteFaultCall::Link, EPERM},    {WriteFaultCall::Link, EMLINK},
        // Told once and never again: asked twice, the sync would pass.
        {WriteFaultCall::Sync, EINTR},
    };
    const std::string p = path("target.bin");
    const auto oldBytes = pattern(300);
    std::vector<uint8_t> newBytes = pattern(500);
    newBytes[0] ^= 0xFF;
    for (const Road road : kRoads) {
        for (const bool existing : {true, false}) {
            for (const auto& f : faults) {
                for (int nth = 1;; ++nth) {
                    SCOPED_TRACE(std::string(nameOf(road)) + (existing ? ", over a file" : ", a new name") +
                                 ", call " + std::to_string(static_cast<int>(f.call)) + ", error " +
                                 std::to_string(f.error) + ", nth " + std::to_string(nth));
                    std::filesystem::remove(p);
                    if (existing) {
                        ASSERT_TRUE(writeWholeFile(p, oldBytes).ok());
                    }
                    WriteStatus status;
                    bool fired = false;
                    {
                        const OnRoad on(road);
                        const ScopedWriteFault fault(f.call, nth, f.error);
                        status = writeWholeFile(p, newBytes);
                        fired = fault.fired();
                    }
                    // A named temporary that cannot get a second name (no
                    // hard links there) is renamed by its own name instead.
                    const bool linkOptional = road == Road::named && f.call == WriteFaultCall::Link;
                    if (!fired || linkOptional) {
                        ASSERT_TRUE(status.ok()) << status.message;
                        EXPECT_EQ(contents(p), newBytes);
                        EXPECT_EQ(names(dir_.root()), std::vector<std::string>{"target.bin"});
                        if (!fired) break;
                        continue;
                    }
                    ASSERT_FALSE(status.ok());
                    EXPECT_EQ(status.osError, f.error);
                    EXPECT_FALSE(status.message.empty());
                    // The file's own sync comes first, the folder's second.
                    if (f.call == WriteFaultCall::Sync && nth == 2) {
                        EXPECT_EQ(status.failedStep, WriteStep::SyncFolder);
                        EXPECT_EQ(contents(p), newBytes);
                    } else {
                        const WriteStep expected = f.call == WriteFaultCall::Write  ? WriteStep::Write
                                                   : f.call == WriteFaultCall::Sync ? WriteStep::Sync
                                                                                    : WriteStep::Replace;
                        EXPECT_EQ(status.failedStep, expected);
                        if (existing) {
                            EXPECT_EQ(contents(p), oldBytes);
                        } else {
                            EXPECT_FALSE(exists(p));
                        }
                    }
                    EXPECT_EQ(names(dir_.root()),
                              existing || exists(p) ? std::vector<std::string>{"target.bin"} : std::vector<std::string>{});
                }
            }
        }
    }
}

TEST_F(WriteFileTest, ShortWriteIsReportedWithProgressAndLeavesTheTarget) {
    const std::string p = path("partial.bin");
    ASSERT_TRUE(writeWholeFile(p, pattern(20)).ok());
    WriteStatus status;
    {
        const FileSizeLimit limit(1000);
        status = writeWholeFile(p, pattern(5000));
    }
    EXPECT_EQ(status.failedStep, WriteStep::Write);
    EXPECT_EQ(status.osError, EFBIG);
    // The first write stops at the limit; the loop goes on and meets the error.
    EXPECT_NE(status.message.find("(wrote 1000 of 5000 bytes)"), std::string::npos) << status.message;
    EXPECT_EQ(contents(p), pattern(20));
    EXPECT_EQ(names(dir_.root()), std::vector<std::string>{"partial.bin"});
}

// A file never named leaves nothing: on the unnamed road there never was a
// name, and the named temporary goes with its object.
TEST_F(WriteFileTest, AFileNeverNamedLeavesNothing) {
    const std::string p = path("kept.bin");
    ASSERT_TRUE(writeWholeFile(p, pattern(40)).ok());
    for (const Road road : kRoads) {
        SCOPED_TRACE(nameOf(road));
        const OnRoad on(road);
        {
            UnnamedFile file;
            ASSERT_TRUE(file.createFor(p, "kept.bin.new").ok());
            EXPECT_EQ(file.folder(), dir_.root().string());
            ASSERT_TRUE(file.writeAll(pattern(10)).ok());
            const std::vector<std::string> expected =
                road == Road::unnamed ? std::vector<std::string>{"kept.bin"}
                                      : std::vector<std::string>{"kept.bin", "kept.bin.new"};
            EXPECT_EQ(names(dir_.root()), expected);
        }
        EXPECT_EQ(contents(p), pattern(40));
        EXPECT_EQ(names(dir_.root()), std::vector<std::string>{"kept.bin"});
    }
}

// Files that only look like an earlier run's, or like its temporaries, are
// never opened, moved or removed by a write on either road, also when a
// named temporary would take one of their names.
TEST_F(WriteFileTest, LookAlikeFilesAreNeverTouched) {
    const test::PlantedFiles planted(dir_.root(), "lib");
    for (const Road road : kRoads) {
        SCOPED_TRACE(nameOf(road));
        const OnRoad on(road);
        ASSERT_TRUE(writeWholeFile(path("lib.zem"), pattern(70)).ok());
        ASSERT_TRUE(writeWholeFile(path("lib.zem"), pattern(90)).ok());
        UnnamedFile taking;
        ASSERT_TRUE(taking.createFor(path("lib.zem"), "lib.zem.vt6tmp").ok());
        EXPECT_TRUE(planted.intact());
    }
    EXPECT_TRUE(planted.intact());
    auto expected = planted.names();
    expected.push_back("lib.zem");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(dir_.root()), expected);
    EXPECT_EQ(contents(path("lib.zem")), pattern(90));
}

} // namespace
} // namespace vt6::platform
