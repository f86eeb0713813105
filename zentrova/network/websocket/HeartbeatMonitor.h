#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zentrova::websocket {

// The ping/pong watchdog of one open connection, on a worker thread of its own. Each cycle asks the
// owner to send a ping, waits for the pong, and counts a miss when none came; a miss runs the timeout
// callback and, once the misses in a row reach the limit, the connection-lost callback too (again on
// every further miss). The next cycle starts pingInterval after the previous one ended.
//
// Threads: the ping callback runs on the worker without any lock and must not block (owners post the
// ping to their network thread). The timeout and connection-lost callbacks run on the worker while the
// monitor's mutex is held, so they must not call back into this monitor. Anything a callback throws
// is logged and the loop goes on. start, stop and the destructor belong to the owner and must not be
// called from the worker. Movable, not copyable; a moved-from monitor is stopped and inert.
class HeartbeatMonitor {
public:
    // The longest pause or wait the monitor keeps to: long enough to mean "never", short enough
    // that adding it to the clock's current time cannot overflow.
    static constexpr std::chrono::milliseconds LONGEST_WAIT{std::chrono::hours(24 * 365 * 100)};

    // An unsigned millisecond setting (a session's pingIntervalMs, pongTimeoutMs) as a duration of at
    // most LONGEST_WAIT; converting the raw count would wrap the largest ones to negative durations.
    static std::chrono::milliseconds clampMilliseconds(uint64_t milliseconds);
    // A duration within 0 and LONGEST_WAIT.
    static std::chrono::milliseconds clampDuration(std::chrono::milliseconds duration);

    // Durations outside 0 to LONGEST_WAIT are clamped into that range, here and when the worker
    // reads fields that were changed directly.
    struct Config {
        Config(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongTimeout,
               uint32_t maxConsecutiveMisses)
            : pingInterval(clampDuration(pingInterval)), pongTimeout(clampDuration(pongTimeout)),
              maxConsecutiveMisses(maxConsecutiveMisses) {}

        std::chrono::milliseconds pingInterval;
        std::chrono::milliseconds pongTimeout;
        uint32_t maxConsecutiveMisses;
    };

    using Callback = std::function<void()>;

    // Stopped until start(). An empty ping callback is skipped.
    HeartbeatMonitor(Config config, Callback pingCallback);
    ~HeartbeatMonitor();

    HeartbeatMonitor(HeartbeatMonitor&& other) noexcept;
    // Stops and destroys the monitor held here first.
    HeartbeatMonitor& operator=(HeartbeatMonitor&& other) noexcept;
    HeartbeatMonitor(const HeartbeatMonitor&) = delete;
    HeartbeatMonitor& operator=(const HeartbeatMonitor&) = delete;

    // Resets the miss count and starts the worker, which pings at once; nothing when running. A failure
    // to create the thread propagates as std::system_error.
    void start();
    // Ends the worker and joins it; nothing when stopped. Ending a pong wait counts that cycle as a
    // miss, whose callbacks run before stop returns.
    void stop();

    // Any thread. Clears the outstanding ping and the miss count (nothing when no ping is
    // outstanding), and the pings written and not answered (notifyPingWritten).
    void notifyPongReceived();
    // Any thread (the owner's network thread). A ping reached the socket: the monitor counts its
    // misses from when it asked for the ping, but the ping may have waited in the owner's send
    // queue behind other data since, which is no fault of the peer's.
    void notifyPingWritten();
    // Any thread; for the owner's task that the connection-lost callback posted at `postedAt`. True
    // when the misses may be the owner's delay, not the peer's: the task ran late (beyond the pong
    // time-out and at least 100 ms: the network thread was busy, so pongs may wait unread), fewer
    // than two pings reached the socket since the last pong, or the first of them has not been out
    // a whole pong time-out. The owner then forgives the misses rather than end the connection.
    bool lossIsOwners(std::chrono::steady_clock::time_point postedAt) const;

    // Any thread but the worker's callbacks. Replaced under the mutex; empty ones are skipped.
    void setTimeoutCallback(Callback callback);
    void setConnectionLostCallback(Callback callback);

    // Any thread. A new configuration applies from the worker's next wait.
    Config getConfig() const;
    void updateConfig(const Config& config);

    bool isRunning() const;
    uint32_t getConsecutiveMisses() const;
    // Any thread. Sets the miss count back to 0 without touching the outstanding ping: for an owner
    // that finds the misses were its own delay (its pings went out late, or it was not reading),
    // not the peer's.
    void forgiveMisses();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova::websocket
