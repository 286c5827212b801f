#pragma once
// Test-only: what other programs do to a file a save is about to replace,
// made by the real tools as child processes: rewrites with their old
// modification time put back along with something else that moves, and
// what leaves the bytes as they were (backups, permission fixes).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/other_change.hpp"

namespace vt6::test {

// Runs a program as another program would be run: its own process, its
// output dropped. Its exit status; -1 where it could not be run.
inline int runTool(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline bool haveTool(const std::string& tool) { return runTool({"sh", "-c", "command -v " + tool}) == 0; }

// The file's bytes before, as the program saw them, and the other
// program's: the same size.
inline const std::string kSeenBytes = "the library, version one";
inline const std::string kTheirBytes = "THE LIBRARY, version one";

struct ToolChange {
    const char* name;
    std::vector<const char*> tools;  // the tools it runs
    void (*change)(const std::string& path);
    bool bytesChanged;
};

namespace tool_changes {

inline void rewriteTimeKept(const std::string& p) {
    makeOtherChange(p, OtherChange::rewrittenTimeKept, {kTheirBytes, "", ""});
}

} // namespace tool_changes

// A file at mode 0664 holding kSeenBytes is what each starts from.
inline const std::vector<ToolChange>& toolChanges() {
    using namespace tool_changes;
    static const std::vector<ToolChange> changes = {
        {"rewrite, time put back, chmod 0600", {"chmod"},
         [](const std::string& p) {
             rewriteTimeKept(p);
             (void)runTool({"chmod", "0600", p});
         },
         true},
        {"rewrite, time put back, a user attribute", {"setfattr"},
         [](const std::string& p) {
             rewriteTimeKept(p);
             (void)runTool({"setfattr", "-n", "user.note", "-v", "x", p});
         },
         true},
        {"rewrite, time put back, a second link", {"ln"},
         [](const std::string& p) {
             rewriteTimeKept(p);
             (void)runTool({"ln", p, p + ".2"});
         },
         true},
        {"rewrite, access time now with the old modification time", {},
         [](const std::string& p) {
             struct stat st {};
             if (::stat(p.c_str(), &st) != 0) return;
             waitPastLastChange(p);
             const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
             if (fd < 0) return;
             (void)!::pwrite(fd, kTheirBytes.data(), kTheirBytes.size(), 0);
             const timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
             (void)::futimens(fd, times);
             ::close(fd);
         },
         true},
        {"rewrite, time put back, read in the same tick", {"cat"},
         [](const std::string& p) {
             // An access time older than the change: relatime sets it at
             // the next read, in the same tick.
             const timespec old[2] = {{1000, 0}, {0, UTIME_OMIT}};
             (void)::utimensat(AT_FDCWD, p.c_str(), old, 0);
             rewriteTimeKept(p);
             (void)runTool({"cat", p});
         },
         true},
        {"rsync -a -c --inplace from a same-size copy of another mode", {"rsync"},
         [](const std::string& p) {
             const std::string copy = p + ".theirs";
             std::ofstream(copy) << kTheirBytes;
             struct stat st {};
             if (::stat(p.c_str(), &st) != 0) return;
             const timespec times[2] = {st.st_atim, st.st_mtim};
             (void)::utimensat(AT_FDCWD, copy.c_str(), times, 0);
             (void)::chmod(copy.c_str(), 0600);
             waitPastLastChange(p);
             (void)runTool({"rsync", "-a", "-c", "--inplace", copy, p});
             ::unlink(copy.c_str());
         },
         true},
        {"tar --atime-preserve=replace", {"tar"},
         [](const std::string& p) {
             waitPastLastChange(p);
             (void)runTool({"tar", "--atime-preserve=replace", "-cf", p + ".tar", p});
             ::unlink((p + ".tar").c_str());
         },
         false},
        {"chmod 0664 on a 0664 file", {"chmod"},
         [](const std::string& p) {
             waitPastLastChange(p);
             (void)runTool({"chmod", "0664", p});
         },
         false},
        {"chown to the owner it has", {"chown"},
         [](const std::string& p) {
             waitPastLastChange(p);
             (void)runTool({"chown", std::to_string(::geteuid()), p});
         },
         false},
        {"chmod -R g+rw of the folder", {"chmod"},
         [](const std::string& p) {
             waitPastLastChange(p);
             (void)runTool({"chmod", "-R", "g+rw", p.substr(0, p.rfind('/'))});
         },
         false},
    };
    return changes;
}

// The tools of `change` not installed here, joined by ", "; empty when all
// are.
inline std::string missingTools(const ToolChange& change) {
    std::string missing;
    for (const char* tool : change.tools)
        if (!haveTool(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing;
}

// The changes whose tools are installed here; the tools of the others are
// added to `missing`, joined by ", ", for the test's skip.
inline std::vector<ToolChange> availableToolChanges(std::string& missing) {
    std::vector<ToolChange> available;
    for (const ToolChange& c : toolChanges()) {
        if (const std::string tools = missingTools(c); !tools.empty())
            missing += (missing.empty() ? "" : ", ") + tools;
        else
            available.push_back(c);
    }
    return available;
}

} // namespace vt6::test
