/*
 * Tests that descriptors, object releases and deferred work handed to the closer run later on its
 * worker thread, in the order they were given, and never on the caller's thread. A CloserGate
 * holds the worker so a test can check that nothing has run yet. drain waits for the queued work,
 * and the destructor waits for whatever is left. Probe, Slow and Tid report from their
 * destructors, so the worker's destruction of each queued object is what a test observes.
 */
#include "platform/deferred_close.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/deferred_close_gate.hpp"
#include "support/temp_dir.hpp"

namespace vt6::platform {
namespace {

using test::CloserGate;
using test::fileIdOf;
using test::processHoldsFile;

// F_GETFD fails on a descriptor that is not open, so -1 here means the closer has closed it.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Records where and in which order it was destroyed.
struct Probe {
    std::vector<int>* order;
    std::mutex* lock;
    std::vector<std::thread::id>* threads;
    int index;
    bool live = true;
    Probe(std::vector<int>* o, std::mutex* l, std::vector<std::thread::id>* t, int i)
        : order(o), lock(l), threads(t), index(i) {}
    Probe(Probe&& other) noexcept
        : order(other.order), lock(other.lock), threads(other.threads), index(other.index) {
        // The temporary handed to destroy is moved from, and a dead copy records nothing, so each
        // index is recorded once, by the object the closer finally destroys.
        other.live = false;
    }
    ~Probe() {
        if (!live) return;
        // Taken because the worker appends while the test thread reads order under the same lock.
        const std::lock_guard<std::mutex> hold(*lock);
        order->push_back(index);
        threads->push_back(std::this_thread::get_id());
    }
};

TEST(DeferredCloser, ClosesInOrderOffTheCallingThreadAndAllAtTheEnd) {
    test::TempDir dir;
    std::vector<int> order;
    std::mutex lock;
    std::vector<std::thread::id> threads;
    std::vector<int> fds;
    std::vector<std::string> paths;
    {
        DeferredCloser closer;
        CloserGate gate(closer);
        for (int i = 0; i < 6; ++i) {
            paths.push_back(dir.write("f" + std::to_string(i), fmt::Bytes(64, static_cast<uint8_t>(i))));
            fds.push_back(::open(paths.back().c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_GE(fds.back(), 0);
            // Descriptors and other releases interleaved: one order for both.
            closer.destroy(Probe(&order, &lock, &threads, 2 * i));
            closer.close(fds.back());
            closer.destroy(Probe(&order, &lock, &threads, 2 * i + 1));
        }
        // Nothing is released on the caller's thread, nor while the worker is held.
        for (int fd : fds) EXPECT_TRUE(isOpen(fd));
        {
            const std::lock_guard<std::mutex> hold(lock);
            EXPECT_TRUE(order.empty());
        }
        gate.open();
        closer.drain();
        for (int fd : fds) EXPECT_FALSE(isOpen(fd));
        // A new round after a drain, left to the destructor.
        paths.push_back(dir.write("late", fmt::Bytes(64, 7)));
        fds.push_back(::open(paths.back().c_str(), O_RDONLY | O_CLOEXEC));
        // A second gate on the same closer, so the late round is all queued before any of it runs.
        CloserGate late(closer);
        closer.close(fds.back());
        closer.destroy(Probe(&order, &lock, &threads, 12));
        late.open();
    }
    // The destructor waited for everything.
    EXPECT_FALSE(isOpen(fds.back()));
    // Six rounds gave the indices 0 to 11 and the late round gave 12. Descriptor closes carry no
    // index, so their place shows only through the releases around them.
    std::vector<int> expected;
    for (int i = 0; i <= 12; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    // Each recorded thread id must differ from the test thread's, which proves every release ran
    // on the worker.
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
    // Closed means the file is no longer held, also once it is removed.
    for (const auto& p : paths) {
        // The paths are checked by file id, so a file still held would show even though its
        // descriptor number is gone.
        const auto id = fileIdOf(p);
        EXPECT_FALSE(processHoldsFile(id)) << p;
    }
}

// Work handed over runs on the worker in its place among the releases; one
// that throws leaves the rest to run.
TEST(DeferredCloser, RunsDeferredWorkInOrderOffTheCallingThread) {
    std::vector<int> order;
    std::mutex lock;
    std::vector<std::thread::id> threads;
    {
        DeferredCloser closer;
        CloserGate gate(closer);
        for (int i = 0; i < 3; ++i) {
            closer.destroy(Probe(&order, &lock, &threads, 2 * i));
            closer.defer([&, i] {
                if (i == 1) throw std::runtime_error("failed");
                const std::lock_guard<std::mutex> hold(lock);
                order.push_back(2 * i + 1);
                threads.push_back(std::this_thread::get_id());
            });
        }
        // An empty function; the drain below must get past it without failing.
        closer.defer({});  // nothing to run
        {
            const std::lock_guard<std::mutex> hold(lock);
            EXPECT_TRUE(order.empty());
        }
        gate.open();
        closer.drain();
        // Round 1's work throws before recording 3. Release 4 and work 5 still appear, so a throw
        // skips only its own entry.
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4, 5}));
    }
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(DeferredCloser, ReleasesBeforeTheDestructorReturnsEvenWhileTheWorkerIsBusy) {
    std::atomic<bool> released{false};
    struct Slow {
        std::atomic<bool>* flag;
        bool live = true;
        explicit Slow(std::atomic<bool>* f) : flag(f) {}
        Slow(Slow&& o) noexcept : flag(o.flag) { o.live = false; }
        ~Slow() {
            if (!live) return;
            // The sleep makes this release outlast the closer's scope, unless the destructor waits
            // for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            *flag = true;
        }
    };
    {
        DeferredCloser closer;
        closer.destroy(Slow(&released));
    }
    EXPECT_TRUE(released.load());
}

// The worker's voluntary context switches, read from the kernel.
long switchesOf(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

TEST(DeferredCloser, IdleWorkerSleepsOnItsCondition) {
    DeferredCloser closer;
    std::atomic<pid_t> worker{0};
    struct Tid {
        std::atomic<pid_t>* out;
        bool live = true;
        explicit Tid(std::atomic<pid_t>* o) : out(o) {}
        Tid(Tid&& o) noexcept : out(o.out) { o.live = false; }
        ~Tid() {
            // The kernel thread id of whichever thread runs this, the worker, so /proc/self/task
            // can be read for it.
            if (live) *out = static_cast<pid_t>(::gettid());
        }
    };
    closer.destroy(Tid(&worker));
    closer.drain();
    ASSERT_NE(worker.load(), 0);
    // Lets the worker settle into waiting after the drain before the first count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = switchesOf(worker.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = switchesOf(worker.load());
    ASSERT_GE(before, 0);
    // A worker that polled would wake (and switch) many times meanwhile.
    EXPECT_EQ(after, before);
}

TEST(DeferredCloser, ProcessInstanceIsOneAndNegativeDescriptorsAreIgnored) {
    EXPECT_EQ(&deferredCloser(), &deferredCloser());
    // A negative descriptor is queued, and the drain only has to return.
    deferredCloser().close(-1);
    deferredCloser().drain();
}

} // namespace
} // namespace vt6::platform
