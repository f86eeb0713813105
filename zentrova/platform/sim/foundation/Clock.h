#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zentrova::sim {

// The host clock of the platform stand-ins: monotonic nanoseconds ("host time"), the time base of
// delayed dispatch work, run-loop timers and (later) the simulated audio hardware.
//
// Assumed platform behaviour: host time only moves forward and has no relation to wall-clock time.
//
// One clock is installed per process. It is the system's steady clock unless a test installs a
// ManualClock; install a clock before making the queues, run loops and timers that use it: their
// deadlines are taken on the clock current when they were set.
class Clock {
public:
    virtual ~Clock() = default;

    // Any thread. Host time in nanoseconds.
    virtual uint64_t now() const = 0;

    // Blocks on cv (lock held by the caller and released while waiting) until host time reaches
    // deadline, a notification arrives, or a spurious wake-up. Callers re-check their own condition
    // and time after it returns. Objects that wait this way register a TimeWaiter, so that a manual
    // clock can wake them when it moves.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           uint64_t deadline) const = 0;

    // Any thread. The installed clock; installed clocks are kept until the process ends, so the
    // reference stays valid after another clock is installed.
    static Clock& current();
    // Null puts the system clock back. Wakes every waiter, which then re-reads the time.
    static void install(std::shared_ptr<Clock> clock);

    // Host time of the installed clock.
    static uint64_t hostTime() { return current().now(); }

    // Wakes every registered waiter (after a manual clock moved).
    static void notifyTimeChanged();

    // Nanoseconds in a number of seconds, rounded to the nearest; negative gives 0.
    static uint64_t nanoseconds(double seconds);
};

// A registration that lets clocks wake a waiting object: its owner's mutex and condition variable.
// Registered for the owner's whole life (construct it as a member after the two it refers to).
class TimeWaiter {
public:
    TimeWaiter(std::mutex& mutex, std::condition_variable& cv);
    ~TimeWaiter();
    TimeWaiter(const TimeWaiter&) = delete;
    TimeWaiter& operator=(const TimeWaiter&) = delete;

private:
    friend class Clock;
    void wake();

    std::mutex& mutex_;
    std::condition_variable& cv_;
};

} // namespace zentrova::sim
