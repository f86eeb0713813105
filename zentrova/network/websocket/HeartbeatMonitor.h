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
    struct Config {
        Config(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongTimeout,
               uint32_t maxConsecutiveMisses)
            : pingInterval(pingInterval), pongTimeout(pongTimeout), maxConsecutiveMisses(maxConsecutiveMisses) {}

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

    // Any thread. Clears the outstanding ping and the miss count; nothing when no ping is outstanding.
    void notifyPongReceived();

    // Any thread but the worker's callbacks. Replaced under the mutex; empty ones are skipped.
    void setTimeoutCallback(Callback callback);
    void setConnectionLostCallback(Callback callback);

    // Any thread. A new configuration applies from the worker's next wait.
    Config getConfig() const;
    void updateConfig(const Config& config);

    bool isRunning() const;
    uint32_t getConsecutiveMisses() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova::websocket
