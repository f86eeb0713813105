/*
 * Creates timers and leaves the scheduling, firing and invalidation to RunLoop; a timer gets its
 * fire date only when scheduledTimer passes it to the calling thread's loop.
 */
#include <zentrova/platform/sim/foundation/Timer.h>

#include <zentrova/platform/sim/foundation/Clock.h>
#include <zentrova/platform/sim/foundation/RunLoop.h>

namespace zentrova::sim {

namespace {
// Lower bound that also keeps interval_ above zero, which the run loop divides by when it skips
// missed fires.
constexpr uint64_t kShortestInterval = 100'000; // 0.1 ms
}

Timer::Timer(uint64_t intervalNanoseconds, bool repeats, Block block)
    : interval_(intervalNanoseconds < kShortestInterval ? kShortestInterval : intervalNanoseconds),
      repeats_(repeats), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(double intervalSeconds, bool repeats, Block block) {
    auto timer = std::make_shared<Timer>(Clock::nanoseconds(intervalSeconds), repeats, std::move(block));
    RunLoop::schedule(timer);
    return timer;
}

void Timer::invalidate() {
    RunLoop::invalidate(*this);
}

} // namespace zentrova::sim
