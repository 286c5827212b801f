#pragma once
// A program run for the answer it prints (the system's file dialogs): what
// it wrote to its standard output by the time it ended, and how it ended.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vt6::platform {

struct ProgramAnswer {
    std::string output;     // what the program wrote before it ended
    bool succeeded = false;  // it ended by itself with exit status 0
    bool stopped = false;    // stop() came first: no answer at all
};

// One program started with its standard output on a pipe of ours, its
// standard input and error on /dev/null, in a process group of its own.
// Its end is the program's own: a child it leaves behind may hold the pipe
// open for as long as it likes (wrapper scripts do), and nobody waits for
// that. Ending it ends its whole group: a dialog that a wrapper script runs
// as its child goes with the wrapper, instead of staying up with nobody to
// take its answer.
class AnsweringProgram {
public:
    AnsweringProgram() = default;
    // Ends the program's group, whatever of it is still running (also a
    // child left up after the program itself ended); never waits on its
    // children.
    ~AnsweringProgram();
    AnsweringProgram(const AnsweringProgram&) = delete;
    AnsweringProgram& operator=(const AnsweringProgram&) = delete;

    // `args[0]` is looked up on the search path. The program starts with
    // every signal at its default and none blocked, whatever this process
    // ignores or blocks. False when it could not be started.
    bool start(const std::vector<std::string>& args);

    // Blocks (on a thread of the caller's own) until the program has ended
    // or stop() is called, reading its output as it comes so that it never
    // stalls on a full pipe.
    ProgramAnswer collect();

    // Any thread: ends the program's group, whatever of it is still
    // running, and makes collect() return at once, stopped.
    void stop();

private:
    bool endedYet(bool& succeeded);
    void readAvailable(std::string& out, bool& open) const;

    // The program's number, also its group's, is signalled only while it
    // is not reaped: an ended program stays unreaped until this object
    // goes, so that its number names nobody else's process or group while
    // something of its group may still run.
    std::mutex lock_;
    pid_t pid_ = -1;
    int pidFd_ = -1;        // readable once the program has ended; -1 where the system has none
    bool ended_ = false;    // seen ended (not reaped, unless `reaped_`)
    bool succeeded_ = false;  // once ended: by itself, with status 0
    bool reaped_ = false;   // by us, or by someone else: the number is no longer ours
    int out_ = -1;          // the read end of the program's standard output
    int wake_[2] = {-1, -1};  // stop() writes a byte here
    std::atomic<bool> stop_{false};
};

// Ends the group of every answering program not yet reaped, at once. For
// a process ending by a termination signal, whose objects are never
// destroyed: a dialog in a group of its own no longer hears the Ctrl+C or
// hang-up of the terminal the program was started from.
void endAnsweringProgramsNow() noexcept;

}  // namespace vt6::platform
