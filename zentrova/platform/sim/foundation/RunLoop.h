#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zentrova::sim {

class Timer;

// The run loop of one thread: it fires that thread's timers and runs blocks other threads hand it,
// but only while the thread runs it (runFor, runUntil, runUntilIdle). A thread that never runs its
// run loop never sees its timers fire.
//
// Assumed platform behaviour: every thread has one run loop, made on first use; a repeating timer
// whose fire times were missed (a long block, a loop not run) fires once, then keeps its rhythm
// from the missed times; timers fire in fire-time order.
//
// The run* calls belong to the loop's own thread; perform, stop and timer invalidation may come
// from any thread. Exceptions escaping a timer or performed block are caught and logged.
class RunLoop {
public:
    // The calling thread's run loop; it lives as long as the thread.
    static RunLoop& current();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Own thread. Fires timers and performed blocks until host time reaches the deadline (a manual
    // clock must be moved by someone else) or stop() is called.
    void runUntil(uint64_t deadlineHostTime);
    void runFor(uint64_t nanoseconds);
    void runForSeconds(double seconds);
    // Own thread. Fires everything due now, again until nothing is due, without waiting. Answers
    // how many timer fires and blocks ran.
    size_t runUntilIdle();

    // Any thread. The block runs on the loop's thread in its next pass.
    void perform(std::function<void()> block);
    // Any thread. Makes the current (or next) runFor/runUntil return after its present step.
    void stop();

    // Any thread. Valid timers scheduled on this loop.
    size_t timerCount() const;

    struct State;

private:
    friend class Timer;
    RunLoop();

    size_t run(uint64_t deadline, bool waitForDeadline);
    static void schedule(const std::shared_ptr<Timer>& timer);
    static void invalidate(Timer& timer);
    std::shared_ptr<State> state_;
};

} // namespace zentrova::sim
