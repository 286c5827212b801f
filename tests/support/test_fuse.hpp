#pragma once
// Test-only: a real FUSE mount of the tests' own server
// (support/test_fuse_server.cpp) over a folder, with one of its quirks,
// mounted with allow_other so that every user sees it. Unmounted when the
// object goes. Where no mount can be made (no /dev/fuse, no server built)
// ok() is false and why() says why.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vt6::test {

enum class FuseQuirk {
    plain,
    ctimeNow,
    ctimeNowMs,
    ctimeNowS,
    newInode,
    libfuseInodes,
    judgesAccess,
    lateRelease,
    lateReleaseLibfuseInodes,
    clockBehind,
    ctimeNowSClockBehind,
    clockBehindSlowUnlink
};

inline const char* fuseQuirkName(FuseQuirk quirk) {
    switch (quirk) {
        case FuseQuirk::plain: return "plain";
        case FuseQuirk::ctimeNow: return "ctime-now";
        case FuseQuirk::ctimeNowMs: return "ctime-now-ms";
        case FuseQuirk::ctimeNowS: return "ctime-now-s";
        case FuseQuirk::newInode: return "new-inode";
        case FuseQuirk::libfuseInodes: return "libfuse-ino";
        case FuseQuirk::judgesAccess: return "judges-access";
        case FuseQuirk::lateRelease: return "late-release";
        case FuseQuirk::lateReleaseLibfuseInodes: return "late-release+libfuse-ino";
        case FuseQuirk::clockBehind: return "clock-behind";
        case FuseQuirk::ctimeNowSClockBehind: return "ctime-now-s+clock-behind";
        case FuseQuirk::clockBehindSlowUnlink: return "clock-behind+slow-unlink";
    }
    return "plain";
}

// Debian's sshfs, its ssh command replaced by `sshCommand`, a script that
// runs the local sftp server: a real sshfs mount, no network.
struct Sshfs {
    std::string sshCommand;
    std::string options;  // more mount options, "," first; empty: sshfs's defaults
};

class TestFuseMount {
public:
    // Passes `source` through at `mountPoint` (both folders that exist).
    TestFuseMount(const std::string& source, const std::string& mountPoint, FuseQuirk quirk)
        : mountPoint_(mountPoint) {
#ifndef ZEM_TEST_FUSE_SERVER
        why_ = "the tests' FUSE server was not built";
        (void)source;
        (void)quirk;
#else
        start({ZEM_TEST_FUSE_SERVER, source, fuseQuirkName(quirk), mountPoint, "-f", "-o",
               "allow_other,fsname=zemtestfuse"});
#endif
    }
    // The same through sshfs.
    TestFuseMount(const std::string& source, const std::string& mountPoint, const Sshfs& sshfs)
        : mountPoint_(mountPoint) {
        if (::access("/usr/bin/sshfs", X_OK) != 0 || ::access("/usr/lib/openssh/sftp-server", X_OK) != 0) {
            why_ = "no sshfs or sftp-server here (Debian's sshfs and openssh-sftp-server)";
            return;
        }
        start({"/usr/bin/sshfs", "localhost:" + source, mountPoint, "-f", "-o",
               "allow_other,ssh_command=" + sshfs.sshCommand + sshfs.options});
    }
    ~TestFuseMount() {
        if (mounted_) (void)::umount2(mountPoint_.c_str(), MNT_DETACH);
        if (server_ > 0) {
            if (!mounted_) ::kill(server_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 300 && ::waitpid(server_, &status, WNOHANG) != server_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(server_, &status, WNOHANG) == 0) {
                ::kill(server_, SIGKILL);
                ::waitpid(server_, &status, 0);
            }
        }
    }
    TestFuseMount(const TestFuseMount&) = delete;
    TestFuseMount& operator=(const TestFuseMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    void start(const std::vector<std::string>& command) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "no /dev/fuse here";
            return;
        }
        struct statfs before {};
        if (::statfs(mountPoint_.c_str(), &before) != 0) {
            why_ = "no mount point";
            return;
        }
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        server_ = ::fork();
        if (server_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (server_ < 0) {
            why_ = "cannot start the server";
            return;
        }
        // Mounted once the folder is a FUSE file system.
        for (int i = 0; i < 500; ++i) {
            struct statfs now {};
            if (::statfs(mountPoint_.c_str(), &now) == 0 && now.f_type == 0x65735546) {
                mounted_ = true;
                return;
            }
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                why_ = "the server ended without mounting (exit " + std::to_string(WEXITSTATUS(status)) + ")";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why_ = "the mount did not appear";
    }

    std::string mountPoint_;
    std::string why_;
    pid_t server_ = -1;
    bool mounted_ = false;
};

// A folder on a file system of one kind, for a test's files: the test's
// own folder (the disk's file system), a tmpfs or ramfs mounted there, the
// tests' FUSE server over a folder of it with one of its quirks, or a real
// sshfs mount of a folder of it. Where
// it cannot be made, ok() is false and why() says why.
enum class FolderKind {
    disk,
    tmpfs,
    ramfs,
    fusePlain,
    fuseCtimeNow,
    fuseCtimeNowMs,
    fuseCtimeNowS,
    fuseNewInode,
    fuseLibfuseInodes,
    sshfs,
    // Not among every kind: it differs only for users other than root.
    fuseJudgesAccess,
    // Not among every kind: they force one order of what the kernel passes
    // on, which only the tests of a save's record need. The close of a
    // hidden file waits until its hidden name is looked at (letHiddenGo).
    fuseLateRelease,
    fuseLateReleaseLibfuseInodes,
    // Not among every kind: a server whose clock is 5 s behind this
    // machine's, for what is judged by a clock.
    fuseClockBehind,
    fuseCtimeNowSClockBehind,
    // The same, its server taking 600 ms over each removal.
    fuseClockBehindSlowUnlink,
    // Not among every kind: sshfs as users tune it for speed.
    sshfsCached
};

inline const char* folderKindName(FolderKind kind) {
    switch (kind) {
        case FolderKind::disk: return "disk";
        case FolderKind::tmpfs: return "tmpfs";
        case FolderKind::ramfs: return "ramfs";
        case FolderKind::fusePlain: return "FUSE, default options";
        case FolderKind::fuseCtimeNow: return "FUSE, change time now on every look";
        case FolderKind::fuseCtimeNowMs: return "FUSE, change time now in whole milliseconds";
        case FolderKind::fuseCtimeNowS: return "FUSE, change time now in whole seconds";
        case FolderKind::fuseNewInode: return "FUSE, a new inode number on every look";
        case FolderKind::fuseLibfuseInodes: return "FUSE, inode numbers left to libfuse";
        case FolderKind::sshfs: return "sshfs";
        case FolderKind::fuseJudgesAccess: return "FUSE, its server judging access by the bits and one group";
        case FolderKind::fuseLateRelease: return "FUSE, default options, the close of a hidden file passed on late";
        case FolderKind::fuseLateReleaseLibfuseInodes:
            return "FUSE, inode numbers left to libfuse, the close of a hidden file passed on late";
        case FolderKind::fuseClockBehind: return "FUSE, its server's clock 5 s behind";
        case FolderKind::fuseCtimeNowSClockBehind:
            return "FUSE, change time now in whole seconds, its server's clock 5 s behind";
        case FolderKind::fuseClockBehindSlowUnlink: return "FUSE, its server's clock 5 s behind, slow to remove";
        case FolderKind::sshfsCached: return "sshfs, reconnect,cache=yes,kernel_cache";
    }
    return "";
}

inline constexpr FolderKind kEveryFolderKind[] = {
    FolderKind::disk,          FolderKind::tmpfs,         FolderKind::ramfs,        FolderKind::fusePlain,
    FolderKind::fuseCtimeNow,  FolderKind::fuseCtimeNowMs, FolderKind::fuseCtimeNowS, FolderKind::fuseNewInode,
    FolderKind::fuseLibfuseInodes, FolderKind::sshfs};

class FolderOfKind {
public:
    // Made under `parent`, a folder that exists.
    FolderOfKind(const std::string& parent, FolderKind kind) {
        static int count = 0;
        const std::string base = parent + "/kind" + std::to_string(++count);
        std::error_code ec;
        std::filesystem::create_directories(base + "/files", ec);
        path_ = base + "/files";
        if (kind == FolderKind::disk) {
            ok_ = true;
            return;
        }
        if (kind == FolderKind::tmpfs || kind == FolderKind::ramfs) {
            const char* type = kind == FolderKind::tmpfs ? "tmpfs" : "ramfs";
            if (::mount("zemtest", path_.c_str(), type, 0, "mode=0777") != 0) {
                why_ = std::string("cannot mount a ") + type + " here (needs root)";
                return;
            }
            mounted_ = ok_ = true;
            return;
        }
        std::filesystem::create_directories(base + "/source", ec);
        source_ = base + "/source";
        (void)::chmod((base + "/source").c_str(), 0777);
        if (kind == FolderKind::sshfs || kind == FolderKind::sshfsCached) {
            const std::string ssh = base + "/ssh";
            {
                std::ofstream script(ssh);
                script << "#!/bin/sh\nexec /usr/lib/openssh/sftp-server\n";
            }
            (void)::chmod(ssh.c_str(), 0755);
            fuse_ = std::make_unique<TestFuseMount>(
                base + "/source", path_,
                Sshfs{ssh, kind == FolderKind::sshfsCached ? ",reconnect,cache=yes,kernel_cache" : ""});
        } else {
            const FuseQuirk quirk = kind == FolderKind::fusePlain        ? FuseQuirk::plain
                                    : kind == FolderKind::fuseCtimeNow   ? FuseQuirk::ctimeNow
                                    : kind == FolderKind::fuseCtimeNowMs ? FuseQuirk::ctimeNowMs
                                    : kind == FolderKind::fuseCtimeNowS  ? FuseQuirk::ctimeNowS
                                    : kind == FolderKind::fuseNewInode   ? FuseQuirk::newInode
                                    : kind == FolderKind::fuseJudgesAccess ? FuseQuirk::judgesAccess
                                    : kind == FolderKind::fuseLateRelease ? FuseQuirk::lateRelease
                                    : kind == FolderKind::fuseLateReleaseLibfuseInodes
                                        ? FuseQuirk::lateReleaseLibfuseInodes
                                    : kind == FolderKind::fuseClockBehind ? FuseQuirk::clockBehind
                                    : kind == FolderKind::fuseCtimeNowSClockBehind ? FuseQuirk::ctimeNowSClockBehind
                                    : kind == FolderKind::fuseClockBehindSlowUnlink ? FuseQuirk::clockBehindSlowUnlink
                                                                         : FuseQuirk::libfuseInodes;
            fuse_ = std::make_unique<TestFuseMount>(base + "/source", path_, quirk);
        }
        ok_ = fuse_->ok();
        why_ = fuse_->why();
    }
    ~FolderOfKind() {
        fuse_.reset();
        if (mounted_) (void)::umount2(path_.c_str(), MNT_DETACH);
    }
    FolderOfKind(const FolderOfKind&) = delete;
    FolderOfKind& operator=(const FolderOfKind&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    // For a FUSE or sshfs folder: the folder its server serves, where a
    // change is made "on the server", past the mount. Empty otherwise.
    std::string sourcePath(const std::string& name) const { return source_.empty() ? "" : source_ + "/" + name; }
    // Names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Looks at every name the FUSE server hid (".fuse_hidden...") until
    // none is left: the late-release server passes on such a file's close
    // only once its hidden name has been looked at after the close came,
    // which may reach it after this look. False where one stays.
    bool letHiddenGo() const {
        for (int i = 0; i < 2000; ++i) {
            bool any = false;
            for (const std::string& name : names()) {
                if (name.rfind(".fuse_hidden", 0) != 0) continue;
                any = true;
                struct stat st {};
                (void)::lstat(path(name).c_str(), &st);
            }
            if (!any) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::string path_;
    std::string source_;
    std::string why_;
    std::unique_ptr<TestFuseMount> fuse_;
    bool mounted_ = false;
    bool ok_ = false;
};

} // namespace vt6::test
