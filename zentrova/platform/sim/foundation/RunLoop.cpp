/*
 * Drives one thread's timers and handed-over blocks from a single loop in run. Each pass takes one
 * step: honour a stop, else run one performed block, else fire the earliest due timer, else return
 * or sleep until the next fire date or the deadline. Everything shared sits in State under its
 * mutex, which is released while foreign code runs or is destroyed, since that code may call back
 * into the loop. Timers reach State through runLoop_, which must be locked first because the loop
 * may be gone.
 */
#include <zentrova/platform/sim/foundation/RunLoop.h>

#include <zentrova/core/Logger.h>
#include <zentrova/platform/sim/foundation/Clock.h>
#include <zentrova/platform/sim/foundation/Timer.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zentrova::sim {

struct RunLoop::State {
    std::mutex mutex;
    std::condition_variable wake;  // the loop's thread: work, stop, the clock moved
    std::condition_variable fired; // invalidate() waiting for a fire of its timer to end
    TimeWaiter waiter{mutex, wake};
    std::vector<std::shared_ptr<Timer>> timers; // the scheduled, valid timers
    std::deque<std::function<void()>> performed;
    bool stopRequested = false;
    // The timer whose block runs right now; invalidate compares against it to decide whether the
    // block may be released yet.
    const Timer* firing = nullptr;
    std::thread::id thread = std::this_thread::get_id();
    uint64_t nextSequence = 0;

    // Locked. The valid timer due first at `now`, or null.
    std::shared_ptr<Timer> dueTimer(uint64_t now) const {
        std::shared_ptr<Timer> best;
        for (const auto& timer : timers) {
            if (timer->fireDate_ > now)
                continue;
            // Equal fire dates go by sequence_, so timers due at the same moment fire in the order
            // they were scheduled.
            if (!best || timer->fireDate_ < best->fireDate_ ||
                (timer->fireDate_ == best->fireDate_ && timer->sequence_ < best->sequence_))
                best = timer;
        }
        return best;
    }

    void erase(const Timer* timer) {
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [timer](const std::shared_ptr<Timer>& t) { return t.get() == timer; }),
                     timers.end());
    }
};

namespace {

// Swallowing the exception lets run go on to clear firing; if it escaped, an invalidate on another
// thread would keep waiting for the fire to end.
template <typename F>
void runGuarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Logger::error(std::string("[RunLoop] A ") + what + " threw: " + e.what());
    } catch (...) {
        Logger::error(std::string("[RunLoop] A ") + what + " threw.");
    }
}

} // namespace

RunLoop::RunLoop() : state_(std::make_shared<State>()) {}

RunLoop::~RunLoop() {
    std::vector<std::shared_ptr<Timer>> timers;
    std::deque<std::function<void()>> performed;
    {
        std::lock_guard lock(state_->mutex);
        timers.swap(state_->timers);
        performed.swap(state_->performed);
    }
    // The blocks' captures go outside the lock: their destructors may touch other timers.
    std::vector<Timer::Block> blocks;
    // All timers are marked invalid before the first block is destroyed, so a capture whose
    // destructor invalidates one of them returns at once.
    for (const auto& timer : timers) {
        timer->valid_.store(false, std::memory_order_release);
        blocks.push_back(std::move(timer->block_));
    }
}

RunLoop& RunLoop::current() {
    thread_local RunLoop loop;
    return loop;
}

void RunLoop::runUntil(uint64_t deadlineHostTime) {
    run(deadlineHostTime, true);
}

void RunLoop::runFor(uint64_t nanoseconds) {
    const uint64_t now = Clock::current().now();
    // Capped so the sum cannot wrap: a huge duration gives the deadline UINT64_MAX instead of one
    // in the past.
    run(now + std::min(nanoseconds, UINT64_MAX - now), true);
}

void RunLoop::runForSeconds(double seconds) {
    runFor(Clock::nanoseconds(seconds));
}

size_t RunLoop::runUntilIdle() {
    return run(0, false);
}

void RunLoop::perform(std::function<void()> block) {
    std::lock_guard lock(state_->mutex);
    state_->performed.push_back(std::move(block));
    state_->wake.notify_all();
}

void RunLoop::stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopRequested = true;
    state_->wake.notify_all();
}

size_t RunLoop::timerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

size_t RunLoop::run(uint64_t deadline, bool waitForDeadline) {
    State& s = *state_;
    size_t count = 0;
    std::unique_lock lock(s.mutex);
    for (;;) {
        // Checked before any work, so blocks still queued stay for the next run. runUntilIdle
        // neither obeys nor clears the request, which then ends the next waiting run.
        if (waitForDeadline && s.stopRequested) {
            s.stopRequested = false;
            break;
        }
        if (!s.performed.empty()) {
            std::function<void()> block = std::move(s.performed.front());
            s.performed.pop_front();
            lock.unlock();
            runGuarded("performed block", block);
            // Destroys the captures while the mutex is free; a destructor that calls perform or
            // stop would otherwise lock it twice.
            block = nullptr;
            lock.lock();
            ++count;
            continue;
        }
        const uint64_t now = Clock::current().now();
        if (std::shared_ptr<Timer> timer = s.dueTimer(now)) {
            s.firing = timer.get();
            lock.unlock();
            runGuarded("timer", [&timer] { timer->block_(*timer); });
            lock.lock();
            s.firing = nullptr;
            s.fired.notify_all();
            ++count;
            Timer::Block released;
            if (timer->repeats_ && timer->isValid()) {
                // Missed fire times collapse into this one fire; the rhythm stays on the grid.
                uint64_t next = timer->fireDate_ + timer->interval_;
                // Moves to the first grid point after now. With fireDate_ 100, interval_ 10 and
                // now 135, next starts at 110 and gains (25 / 10 + 1) * 10 = 30, giving 140.
                if (next <= now)
                    next += ((now - next) / timer->interval_ + 1) * timer->interval_;
                timer->fireDate_ = next;
            } else {
                // Reached by a one-shot timer and by one invalidated during its fire; in the
                // second case it is already off the list and erase finds nothing.
                timer->valid_.store(false, std::memory_order_release);
                s.erase(timer.get());
                released = std::move(timer->block_);
            }
            lock.unlock();
            released = nullptr;
            timer.reset();
            lock.lock();
            continue;
        }
        // Comes after the work above, so a deadline already past still lets waiting blocks and due
        // timers run first.
        if (!waitForDeadline || now >= deadline)
            break;
        uint64_t until = deadline;
        for (const auto& timer : s.timers)
            until = std::min(until, timer->fireDate_);
        // Sleeps no longer than the nearest fire date: deadline 500 with timers at 300 and 420
        // gives 300. Each wake-up starts the pass over, so an early one does no harm.
        Clock::current().waitUntil(lock, s.wake, until);
    }
    return count;
}

// Puts the timer on the calling thread's loop, so it fires only if that same thread runs its loop.
void RunLoop::schedule(const std::shared_ptr<Timer>& timer) {
    const std::shared_ptr<State>& s = current().state_;
    std::lock_guard lock(s->mutex);
    const uint64_t now = Clock::current().now();
    timer->fireDate_ = now + std::min(timer->interval_, UINT64_MAX - now);
    timer->sequence_ = s->nextSequence++;
    timer->runLoop_ = s;
    s->timers.push_back(timer);
    s->wake.notify_all();
}

void RunLoop::invalidate(Timer& timer) {
    // Only the caller that turns valid_ off goes on; a later call, or one after a one-shot timer
    // has finished, does nothing.
    if (!timer.valid_.exchange(false, std::memory_order_acq_rel))
        return;
    Timer::Block released;
    std::shared_ptr<State> s = std::static_pointer_cast<State>(timer.runLoop_.lock());
    if (!s) {
        released = std::move(timer.block_);
        return;
    }
    std::unique_lock lock(s->mutex);
    s->erase(&timer);
    // The block is still executing, so it must not be moved away here. On the loop's own thread
    // the fire is further up this call stack, and waiting for it would never end.
    if (s->firing == &timer) {
        // The loop releases the block once this fire has returned. From another thread, wait for
        // that, so nothing of the timer runs after invalidate() returns.
        if (std::this_thread::get_id() != s->thread)
            s->fired.wait(lock, [&] { return s->firing != &timer; });
        return;
    }
    // Moved out under the lock but destroyed after it, for captures that use this loop in their
    // destructors.
    released = std::move(timer.block_);
    lock.unlock();
}

} // namespace zentrova::sim
