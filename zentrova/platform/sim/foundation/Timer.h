#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zentrova::sim {

// A run-loop timer (scheduledTimerWithTimeInterval:repeats:block:): scheduled on the run loop of
// the thread that makes it, fired only while that thread runs its loop.
//
// Assumed platform behaviour: the run loop keeps a scheduled timer, and with it what its block
// captures, until the timer is invalidated (a one-shot timer invalidates itself after its fire);
// an interval of 0 or less is taken as 0.1 ms.
//
// invalidate() may be called from any thread. Once it returns the block does not start again, and
// a fire running on the loop's thread has ended, unless invalidate() is called from inside that
// very fire.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer& timer)>;

    static std::shared_ptr<Timer> scheduledTimer(double intervalSeconds, bool repeats, Block block);

    void invalidate();
    bool isValid() const { return valid_.load(std::memory_order_acquire); }
    double timeInterval() const { return static_cast<double>(interval_) / 1e9; }
    bool repeats() const { return repeats_; }

    Timer(uint64_t intervalNanoseconds, bool repeats, Block block);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    friend class RunLoop;

    const uint64_t interval_;
    const bool repeats_;
    Block block_;
    std::atomic<bool> valid_{true};
    uint64_t fireDate_ = 0;  // guarded by the run loop's mutex
    uint64_t sequence_ = 0; // ties between equal fire dates go to the earlier timer
    std::weak_ptr<void> runLoop_;
};

} // namespace zentrova::sim
