#pragma once
// Releases whose end can be slow, done on one worker thread instead of the
// caller's. Closing the last descriptor of a large file that was replaced or
// removed makes the kernel drop the file's cached pages and free its blocks
// inside that close (tenths of a second per GiB); removing such a file when
// nothing holds it open does the same inside the removal. The message thread
// hands such things over here and goes on.
//
// Things are released in the order they were handed over. The worker starts
// on first use and waits on a condition while there is nothing to do (no CPU
// when idle). The destructor of the process-wide instance, and drain(),
// wait until everything handed over is released.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include <sys/types.h>

namespace vt6::platform {

class DeferredCloser {
public:
    DeferredCloser() = default;
    // Releases everything still handed over, then ends the worker.
    ~DeferredCloser();
    DeferredCloser(const DeferredCloser&) = delete;
    DeferredCloser& operator=(const DeferredCloser&) = delete;

    // Closes a descriptor on the worker; negative values are ignored.
    void close(int fd) noexcept;

    // Destroys `object` on the worker (a mark, a data source, the last
    // holder of a file that is removed when it goes).
    template <class T>
    void destroy(T&& object) noexcept {
        using Value = std::decay_t<T>;
        std::unique_ptr<Item> item;
        try {
            item = std::make_unique<Held<Value>>(std::forward<T>(object));
        } catch (...) {
            return;  // the object was not moved from: it ends with the caller
        }
        enqueue(std::move(item));
    }

    // Runs `task` on the worker, in order with the releases: work whose end
    // is a release too.
    void defer(std::function<void()> task) noexcept;

    // Waits until everything handed over so far is released. Does nothing
    // when called on the worker itself.
    void drain() noexcept;

private:
    struct Item {
        virtual ~Item() = default;
    };
    template <class T>
    struct Held final : Item {
        explicit Held(T&& v) : value(std::move(v)) {}
        explicit Held(const T& v) : value(v) {}
        T value;
    };
    struct Task final : Item {
        explicit Task(std::function<void()> f) noexcept : run(std::move(f)) {}
        ~Task() override;
        std::function<void()> run;
    };
    struct Descriptor final : Item {
        explicit Descriptor(int f) noexcept : fd(f) {}
        ~Descriptor() override;
        int fd;
    };

    // Releases `item` here when no worker can take it (it cannot start, or
    // this is a forked child, which has none).
    void enqueue(std::unique_ptr<Item> item) noexcept;
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;   // work arrived, or the end
    std::condition_variable idle_;   // the queue ran empty
    std::deque<std::unique_ptr<Item>> queue_;
    bool releasing_ = false;  // the worker holds an item outside the lock
    bool stop_ = false;
    pid_t owner_ = 0;  // process whose worker this is
    std::thread worker_;
};

// The one instance of the process, shared by every layer.
DeferredCloser& deferredCloser() noexcept;

} // namespace vt6::platform
