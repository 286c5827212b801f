#pragma once
// Holds a deferred closer's worker on a gate, so that a test sees what was
// handed over and not yet released; and asks whether this process still
// holds a descriptor of a given file (also of one that was removed).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>

#include "platform/deferred_close.hpp"

namespace vt6::test {

// Blocks the worker on an item whose destruction waits for open(); the
// destructor opens the gate, so that a failed test never leaves it shut.
class CloserGate {
public:
    explicit CloserGate(platform::DeferredCloser& closer) {
        closer.destroy(Waiter{opened_.get_future().share()});
    }
    ~CloserGate() { open(); }
    CloserGate(const CloserGate&) = delete;
    CloserGate& operator=(const CloserGate&) = delete;
    void open() {
        if (!isOpen_) opened_.set_value();
        isOpen_ = true;
    }

private:
    struct Waiter {
        std::shared_future<void> until;
        Waiter(std::shared_future<void> f) : until(std::move(f)) {}
        Waiter(Waiter&&) = default;
        ~Waiter() {
            if (until.valid()) until.wait();
        }
    };
    std::promise<void> opened_;
    bool isOpen_ = false;
};

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

inline FileId fileIdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

// Whether any descriptor of this process refers to that file.
inline bool processHoldsFile(FileId id) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (::fstat(std::atoi(e->d_name), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) found = true;
    }
    ::closedir(dir);
    return found;
}

} // namespace vt6::test
