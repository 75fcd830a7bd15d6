// Two threads of a test that exist to run at the same time. Both start together (Start); one side
// counts its steps (Step), and the other, at each Meet, waits until a step has been made since its
// last Meet, so every Meet that returns true is an overlap however the threads are scheduled. The
// waits are bounded by the deadline and end once the stepping side says it is done.
#pragma once

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace testsupport {

class Overlap {
public:
    explicit Overlap(std::chrono::seconds limit = std::chrono::seconds(20))
        : deadline_(std::chrono::steady_clock::now() + limit) {}

    void Start() { start_.arrive_and_wait(); }
    void Step() { ++steps_; }
    void Done() { done_ = true; }
    bool Meet() {
        while (steps_.load() == seenSteps_ && !done_ && !Late()) std::this_thread::yield();
        const int now = steps_.load();
        const bool met = now != seenSteps_;
        seenSteps_ = now;
        if (met) ++meetings_;
        return met;
    }
    // Meetings at which the other side had stepped (read after both threads are joined).
    int meetings() const { return meetings_; }
    bool Late() const { return std::chrono::steady_clock::now() >= deadline_; }

private:
    const std::chrono::steady_clock::time_point deadline_;
    std::latch start_{2};
    std::atomic<int> steps_{0};
    std::atomic<bool> done_{false};
    int seenSteps_ = 0;  // the meeting side's own
    int meetings_ = 0;
};

}  // namespace testsupport
