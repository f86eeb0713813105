/*
 * Keeps a nanosecond count that moves only on request, as an atomic that threads may read and move
 * together. Each mover changes the time first and notifies second, so a woken waiter reads the new
 * time. A notification goes out even when the time stayed put.
 */
#include <zentrova/platform/sim/foundation/ManualClock.h>

namespace zentrova::sim {

std::shared_ptr<ManualClock> ManualClock::install(uint64_t start) {
    auto clock = std::make_shared<ManualClock>(start);
    Clock::install(clock);
    return clock;
}

void ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            uint64_t deadline) const {
    // Only advance() moves this clock, and it wakes every registered waiter: no timed wait.
    if (now() < deadline)
        cv.wait(lock);
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    // Once cast to unsigned, a negative step would wrap the sum and turn the time back.
    if (step.count() > 0)
        now_.fetch_add(static_cast<uint64_t>(step.count()), std::memory_order_acq_rel);
    Clock::notifyTimeChanged();
}

void ManualClock::advanceSeconds(double seconds) {
    now_.fetch_add(Clock::nanoseconds(seconds), std::memory_order_acq_rel);
    Clock::notifyTimeChanged();
}

void ManualClock::setTime(uint64_t t) {
    uint64_t current = now_.load(std::memory_order_acquire);
    // A failed exchange reloads current, so the loop also ends when another thread has already
    // moved the time to t or beyond.
    while (t > current && !now_.compare_exchange_weak(current, t, std::memory_order_acq_rel)) {
    }
    Clock::notifyTimeChanged();
}

} // namespace zentrova::sim
