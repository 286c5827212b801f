// Files that only look like the program's own: the names it uses or once
// used for working copies, undo copies, locks, kept lists and save
// temporaries, carrying the id of a process that is gone, in the temporary
// folder and beside the library. They are the user's (a recovered copy, a
// tool's output, an earlier version's file the user kept), and the real
// program, started, opening, editing, saving and quitting, leaves every one
// of them as it was, byte for byte, with the temporary folder on the disk
// and on a tmpfs.
//
// The dead owner's lock file names the planted files as an earlier version
// of the program recorded its own (device, inode, birth time) and the
// library's folder as one it saved into: nothing the program finds may make
// it remove a file it did not make in the same run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "format/bytes.hpp"
#include "support/program_instance.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using vt6::test::Instance;
using vt6::test::namesIn;
using vt6::test::TempDir;

constexpr int kStepMs = 60000;  // generous: a loaded 2-core machine starts windows slowly
constexpr long kTmpfsMagic = 0x01021994;

// A process id nobody has any more: a child that has ended and been reaped.
pid_t goneProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

std::string tagOf(pid_t pid) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(pid));
    return text;
}

bool onTmpfs(const std::string& path) {
    struct statfs fs {};
    return statfs(path.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic;
}

// A private folder on the disk or on a tmpfs, removed with what is in it.
// On a tmpfs: under /dev/shm when that is one, else a tmpfs mounted for the
// test (root only). When neither can be had, the path is empty and
// whyUnavailable says why.
class PrivateFolder {
public:
    enum class On { disk, tmpfs };

    explicit PrivateFolder(On on) {
        if (on == On::disk) {
            for (const std::string& base : {fs::temp_directory_path().string(), std::string("/var/tmp")})
                if (access(base.c_str(), W_OK) == 0 && !onTmpfs(base) && make(base)) return;
            why_ = "no writable folder on a disk";
            return;
        }
        if (access("/dev/shm", W_OK) == 0 && onTmpfs("/dev/shm")) {
            if (!make("/dev/shm")) why_ = "cannot make a folder in /dev/shm";
            return;
        }
        if (geteuid() != 0) {
            why_ = "/dev/shm is no writable tmpfs and this user (uid " + std::to_string(geteuid()) +
                   ") cannot mount one";
            return;
        }
        if (!make(fs::temp_directory_path().string())) {
            why_ = "cannot make a mount point";
            return;
        }
        if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0700") != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            rmdir(path_.c_str());
            path_.clear();
            return;
        }
        mounted_ = true;
    }
    ~PrivateFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
        if (mounted_) umount(path_.c_str());
        rmdir(path_.c_str());
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    const std::string& whyUnavailable() const { return why_; }

private:
    bool make(const std::string& base) {
        std::string templ = base + "/zem_test_XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) return false;
        path_ = templ;
        return true;
    }

    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

// A file written once and never touched again, as a tool leaves it.
struct Plant {
    std::string path;
    vt6::fmt::Bytes bytes;
    ino_t inode = 0;
};

bool writeNew(const std::string& path, const vt6::fmt::Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && whole;
}

vt6::fmt::Bytes someBytes(size_t size, uint32_t seed) {
    std::mt19937 engine(seed);
    vt6::fmt::Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(engine());
    return bytes;
}

// How an earlier version recorded a file it made: "+<device> <inode> <birth
// s> <birth ns>", hex. Empty when the system tells no birth time.
std::string recordOf(const std::string& path) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0 ||
        (sx.stx_mask & STATX_BTIME) == 0)
        return {};
    char line[128];
    std::snprintf(line, sizeof line, "+%llx %llx %llx %x\n",
                  static_cast<unsigned long long>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                  static_cast<unsigned long long>(sx.stx_ino), static_cast<unsigned long long>(sx.stx_btime.tv_sec),
                  static_cast<unsigned>(sx.stx_btime.tv_nsec));
    return line;
}

// Plants the look-alikes of a gone owner (and a kept list of another gone
// one) in `temporary` and beside `library`, then the owner's lock naming
// them. Returns every planted file; none when one cannot be made.
std::vector<Plant> plantLookalikes(const std::string& temporary, const std::string& library,
                                   const std::string& savedAs) {
    const std::string owner = tagOf(goneProcess());
    const std::string other = tagOf(goneProcess());
    const fs::path folder = fs::path(library).parent_path();
    const std::string stem = fs::path(library).stem().string();
    const std::string copyStem = fs::path(savedAs).stem().string();
    const vt6::fmt::Bytes kit = TempDir::contents(library);

    std::vector<Plant> plants;
    bool made = true;
    const auto plant = [&](const std::string& path, vt6::fmt::Bytes bytes) {
        const bool written = writeNew(path, bytes);
        EXPECT_TRUE(written) << path;
        made = made && written;
        plants.push_back({path, std::move(bytes), 0});
    };
    // A whole kit under a working copy's name and a save temporary's name,
    // as a user keeps a recovered copy; the rest arbitrary bytes.
    plant(temporary + "/zem-rivir-" + owner + "-0123456789abcdef.zem", kit);
    plant(temporary + "/zem-rivir-" + owner + "-zemQ1w2E3", someBytes(5000, 1));
    plant(temporary + "/zem-rivir-" + other + "-fedcba9876543210.zem", someBytes(5000, 2));
    plant((folder / (stem + "_temp" + owner + "89abcdef.zem")).string(), kit);
    plant((folder / (stem + "_temp" + owner + "89abcdef.zem.physical")).string(), someBytes(5000, 3));
    plant((folder / ("." + stem + "_temp" + owner + "89abcdef.zem.a1b2c3d4.tmp")).string(), someBytes(5000, 4));
    plant((folder / ("." + stem + ".zem.x9y8z7w6.tmp")).string(), someBytes(5000, 5));
    plant((folder / (copyStem + "_temp" + owner + "76543210.zem")).string(), someBytes(5000, 6));
    plant((folder / ("." + copyStem + ".zem.k3k3k3k3.tmp")).string(), someBytes(5000, 7));

    std::string lock = folder.string() + "\n";
    for (const Plant& p : plants) lock += recordOf(p.path);
    const std::string kept = recordOf(plants.front().path);
    plant(temporary + "/zem-rivir-" + owner + ".lock", vt6::fmt::Bytes(lock.begin(), lock.end()));
    plant(temporary + "/zem-rivir-" + other + ".kept", vt6::fmt::Bytes(kept.begin(), kept.end()));

    for (Plant& p : plants) {
        struct stat st {};
        made = stat(p.path.c_str(), &st) == 0 && made;
        p.inode = st.st_ino;
    }
    return made ? plants : std::vector<Plant>{};
}

// The plants gone, changed or replaced since they were planted.
std::vector<std::string> touchedPlants(const std::vector<Plant>& plants) {
    std::vector<std::string> touched;
    for (const Plant& p : plants) {
        struct stat st {};
        if (lstat(p.path.c_str(), &st) != 0)
            touched.push_back(p.path + " (gone)");
        else if (st.st_ino != p.inode)
            touched.push_back(p.path + " (another file)");
        else if (TempDir::contents(p.path) != p.bytes)
            touched.push_back(p.path + " (changed)");
    }
    return touched;
}

std::vector<std::string> sortedNames(const std::vector<Plant>& plants, const fs::path& folder,
                                     std::vector<std::string> names) {
    for (const Plant& p : plants)
        if (fs::path(p.path).parent_path() == folder) names.push_back(fs::path(p.path).filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LookalikeFiles, SurviveAStartAnOpenASaveAndAQuit) {
    using On = PrivateFolder::On;
    struct Case {
        const char* what;
        On temporary;
        bool saveAs;
    };
    const Case cases[] = {
        {"temporary folder on the disk, saved over the library", On::disk, false},
        {"temporary folder on the disk, saved as a new name", On::disk, true},
        {"temporary folder on a tmpfs, saved over the library", On::tmpfs, false},
        {"temporary folder on a tmpfs, saved as a new name", On::tmpfs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateFolder temporary(c.temporary);
        if (temporary.path().empty()) {
            std::printf("SKIPPED (%s): %s\n", c.what, temporary.whyUnavailable().c_str());
            continue;
        }
        const std::string tmp = temporary.path();
        TempDir files;
        TempDir config;
        const std::string library = vt6::test::writeKit(files.path("lib.zem"));
        ASSERT_FALSE(library.empty());
        const std::string copy = files.path("lib copy.zem");
        const std::vector<Plant> plants = plantLookalikes(tmp, library, copy);
        ASSERT_FALSE(plants.empty());

        Instance program({ZEM_SAVE_DRIVER_PATH, "--await"}, tmp, config.root().string());
        ASSERT_GT(program.pid(), 0);
        ASSERT_EQ(program.readLine(kStepMs), "ready");
        EXPECT_EQ(touchedPlants(plants), std::vector<std::string>{}) << "after the start";

        ASSERT_TRUE(program.writeLine(library) && program.writeLine(c.saveAs ? copy : ""));
        ASSERT_EQ(program.readLine(kStepMs), "saving");
        ASSERT_EQ(program.readLine(kStepMs), "saved");
        EXPECT_EQ(touchedPlants(plants), std::vector<std::string>{}) << "after the open, the edit and the save";

        const auto ended = program.waitEnd(kStepMs);
        ASSERT_TRUE(ended.has_value()) << "the program did not quit";
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended;
        EXPECT_EQ(touchedPlants(plants), std::vector<std::string>{}) << "after the quit";

        // The session did its work, and left nothing of its own.
        EXPECT_EQ(vt6::test::firstGroupName(c.saveAs ? copy : library), "Kept Here");
        std::vector<std::string> mine = {"lib.zem"};
        if (c.saveAs) mine.push_back("lib copy.zem");
        EXPECT_EQ(namesIn(files.root()), sortedNames(plants, files.root(), mine));
        EXPECT_EQ(namesIn(tmp), sortedNames(plants, tmp, {}));
    }
}

} // namespace
