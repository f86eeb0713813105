#pragma once

#include <zentrova/platform/sim/foundation/Clock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace zentrova::sim {

// A clock that moves only when told to, for tests of delayed work and timers. Moving it wakes every
// queue and run loop waiting on a deadline; what becomes due then runs on those objects' own
// threads (dispatch queues) or in the next run-loop pass (timers), not inside advance().
class ManualClock : public Clock {
public:
    explicit ManualClock(uint64_t start = 1'000'000'000) : now_(start) {}

    // Makes a manual clock and installs it.
    static std::shared_ptr<ManualClock> install(uint64_t start = 1'000'000'000);

    uint64_t now() const override { return now_.load(std::memory_order_acquire); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadline) const override;

    // Any thread. Moves the time forward and wakes the waiters.
    void advance(std::chrono::nanoseconds step);
    void advanceSeconds(double seconds);
    // Moves the time to t; a t in the past is ignored (host time never goes back).
    void setTime(uint64_t t);

private:
    std::atomic<uint64_t> now_;
};

// Installs a manual clock for a scope and puts the system clock back at its end.
class ScopedManualClock {
public:
    ScopedManualClock() : clock_(ManualClock::install()) {}
    ~ScopedManualClock() { Clock::install(nullptr); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    ManualClock& operator*() const { return *clock_; }
    ManualClock* operator->() const { return clock_.get(); }

private:
    std::shared_ptr<ManualClock> clock_;
};

} // namespace zentrova::sim
