#pragma once
// The message thread's longest stall while something runs: a probe thread
// posts to the message thread every 2 ms and keeps the longest wait for a
// post to run, and when each post was made and ran, so that the stall within
// a part of the run can be told apart from the rest. Needs the framework's
// message manager.

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vt6::bench {

using StallClock = std::chrono::steady_clock;

inline double msSince(StallClock::time_point t) {
    return std::chrono::duration<double, std::milli>(StallClock::now() - t).count();
}

class StallProbe {
public:
    StallProbe() : thread_([this] { run(); }) {}
    ~StallProbe() {
        stop_ = true;
        thread_.join();
    }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;
    double longestMs() const { return state_->longest.load(); }

    // The longest the message thread kept a post waiting from `from` on: a
    // post made earlier counts from `from`, one that ran before it not at
    // all. Posts still waiting are not seen: pump the loop before asking.
    double longestMsSince(StallClock::time_point from) const {
        const std::lock_guard<std::mutex> hold(state_->lock);
        double longest = 0.0;
        for (const auto& [posted, ran] : state_->runs) {
            if (ran < from) continue;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(ran - std::max(posted, from)).count());
        }
        return longest;
    }

private:
    struct State {
        std::atomic<double> longest{0.0};
        std::mutex lock;
        std::vector<std::pair<StallClock::time_point, StallClock::time_point>> runs;  // posted, ran
    };

    void run() {
        while (!stop_) {
            const auto posted = StallClock::now();
            auto state = state_;
            juce::MessageManager::callAsync([posted, state] {
                const auto ran = StallClock::now();
                const double waited = std::chrono::duration<double, std::milli>(ran - posted).count();
                double seen = state->longest.load();
                while (waited > seen && !state->longest.compare_exchange_weak(seen, waited)) {
                }
                const std::lock_guard<std::mutex> hold(state->lock);
                state->runs.emplace_back(posted, ran);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Shared with the posts, which may run after the probe is gone.
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace vt6::bench
