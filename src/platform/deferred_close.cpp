/*
 * Hands descriptors, objects and tasks to one worker thread that releases them in order, each
 * item's destructor doing the release. enqueue starts the worker on first use and records its
 * process. Once stopped, or in a forked child, items are released at once on the caller's thread.
 * drain() and the destructor wait until every item, including the one in hand, is released.
 */
#include "platform/deferred_close.hpp"

#include <unistd.h>

#include "platform/file.hpp"

namespace vt6::platform {

DeferredCloser::Descriptor::~Descriptor() { closeFile(fd); }

DeferredCloser::Task::~Task() {
    try {
        if (run) run();
    } catch (...) {
        // A task that fails has nothing to release: the rest goes on.
    }
}

void DeferredCloser::defer(std::function<void()> task) noexcept {
    if (!task) return;
    std::unique_ptr<Item> item;
    try {
        item = std::make_unique<Task>(std::move(task));
    } catch (...) {
        return;
    }
    enqueue(std::move(item));
}

DeferredCloser::~DeferredCloser() {
    std::thread worker;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
        // Only the process that started the worker joins it; a forked child's worker_ names no
        // thread of its own.
        if (owner_ == ::getpid()) worker = std::move(worker_);
    }
    wake_.notify_all();
    if (worker.joinable()) worker.join();
    // A forked child never had this worker: what it handed over is released
    // here, in order.
    while (!queue_.empty()) queue_.pop_front();
    // In a forked child worker_ is still joinable; detaching keeps its destruction from calling
    // std::terminate.
    if (worker_.joinable()) worker_.detach();
}

void DeferredCloser::close(int fd) noexcept {
    if (fd < 0) return;
    std::unique_ptr<Item> item;
    try {
        item = std::make_unique<Descriptor>(fd);
    } catch (...) {
        // Without an item the descriptor is closed here instead, so it is never leaked.
        closeFile(fd);
        return;
    }
    enqueue(std::move(item));
}

void DeferredCloser::enqueue(std::unique_ptr<Item> item) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    const pid_t self = ::getpid();
    // Stopped, or in a forked child: the item is released here, after unlocking, so a slow close
    // blocks no other caller.
    if (stop_ || (owner_ != 0 && owner_ != self)) {
        lock.unlock();
        item.reset();
        return;
    }
    try {
        if (owner_ == 0) {
            worker_ = std::thread([this] { run(); });
            owner_ = self;
        }
        queue_.push_back(std::move(item));
    } catch (...) {
        lock.unlock();
        item.reset();
        return;
    }
    lock.unlock();
    wake_.notify_one();
}

void DeferredCloser::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopped, nothing left
        std::unique_ptr<Item> item = std::move(queue_.front());
        queue_.pop_front();
        // The item is released outside the lock; releasing_ lets drain() wait for it though the
        // queue is already empty.
        releasing_ = true;
        lock.unlock();
        item.reset();
        lock.lock();
        releasing_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

void DeferredCloser::drain() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    // On the worker, waiting would wait on its own release; in another process nothing empties the
    // queue.
    if (owner_ != ::getpid() || std::this_thread::get_id() == worker_.get_id()) return;
    idle_.wait(lock, [this] { return queue_.empty() && !releasing_; });
}

DeferredCloser& deferredCloser() noexcept {
    static DeferredCloser instance;
    return instance;
}

} // namespace vt6::platform
