#include <zentrova/platform/sim/foundation/Clock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

namespace zentrova::sim {

namespace {

class SystemClock : public Clock {
public:
    uint64_t now() const override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadline) const override {
        // A deadline far in the future would overflow the time point: wait without one then.
        constexpr uint64_t kYears = 100ull * 365 * 24 * 3600 * 1'000'000'000ull;
        if (deadline - std::min(deadline, now()) > kYears) {
            cv.wait(lock);
            return;
        }
        cv.wait_until(lock, std::chrono::steady_clock::time_point(
                                std::chrono::nanoseconds(static_cast<int64_t>(deadline))));
    }
};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Clock>> installed; // kept: references handed out stay valid
    std::vector<TimeWaiter*> waiters;
};

// Never destroyed: queues and run loops may unregister while static objects are torn down.
Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

Clock& systemClock() {
    static SystemClock* const instance = new SystemClock();
    return *instance;
}

std::atomic<Clock*> currentClock{nullptr};

} // namespace

Clock& Clock::current() {
    Clock* clock = currentClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : systemClock();
}

void Clock::install(std::shared_ptr<Clock> clock) {
    {
        std::lock_guard lock(registry().mutex);
        Clock* raw = clock.get();
        if (clock)
            registry().installed.push_back(std::move(clock));
        currentClock.store(raw, std::memory_order_release);
    }
    notifyTimeChanged();
}

void Clock::notifyTimeChanged() {
    // Waking under the registry lock keeps a waiter from being destroyed while it is woken; a
    // waiter never takes the registry lock while it holds its own mutex, so the order is fixed.
    std::lock_guard lock(registry().mutex);
    for (TimeWaiter* waiter : registry().waiters)
        waiter->wake();
}

uint64_t Clock::nanoseconds(double seconds) {
    if (!(seconds > 0.0))
        return 0;
    const double ns = std::round(seconds * 1e9);
    return ns >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(ns);
}

TimeWaiter::TimeWaiter(std::mutex& mutex, std::condition_variable& cv) : mutex_(mutex), cv_(cv) {
    std::lock_guard lock(registry().mutex);
    registry().waiters.push_back(this);
}

TimeWaiter::~TimeWaiter() {
    std::lock_guard lock(registry().mutex);
    auto& waiters = registry().waiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), this), waiters.end());
}

void TimeWaiter::wake() {
    // Taking the owner's mutex orders the wake after a waiter that checked the time and is about
    // to wait: it is either still before its check or already waiting.
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

} // namespace zentrova::sim
