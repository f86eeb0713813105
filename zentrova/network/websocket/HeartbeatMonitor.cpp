/*
 * Runs a worker thread that asks for a ping, waits for the pong, and counts misses in a row until
 * the owner is told the connection is lost. The public class forwards to an Impl that holds the
 * thread and all state, so a moved-from monitor, having none, does nothing. Pongs and written
 * pings come in from other threads and meet the worker under one mutex, with a condition variable
 * to end its waits early. Written pings are tallied apart from misses, so that the owner can tell
 * its own delay from a silent peer.
 */
#include <zentrova/network/websocket/HeartbeatMonitor.h>

#include <zentrova/core/logging/WebSocketLogger.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace zentrova::websocket {

namespace {

using Clock = std::chrono::steady_clock;

// An exception leaving the worker would end the process; a callback's failure is the owner's to fix,
// so it is told and the watch goes on.
void invoke(const HeartbeatMonitor::Callback& callback, const char* name) noexcept {
    if (!callback)
        return;
    try {
        callback();
    } catch (const std::exception& e) {
        logger.error(std::string("[HeartbeatMonitor] ") + name + " callback threw: " + e.what());
    } catch (...) {
        logger.error(std::string("[HeartbeatMonitor] ") + name + " callback threw");
    }
}

} // namespace

class HeartbeatMonitor::Impl {
public:
    Impl(Config config, Callback pingCallback) : config_(config), pingCallback_(std::move(pingCallback)) {}

    // A std::thread destroyed while still joinable ends the process, so the worker is joined
    // before the members go.
    ~Impl() { stop(); }

    void start() {
        if (running_.load())
            return;
        consecutiveMisses_.store(0);
        {
            std::lock_guard lock(mutex_);
            // Set before the thread exists, because runLoop leaves at once when it finds the flag
            // false; put back below if the thread cannot be created.
            running_.store(true);
        }
        try {
            worker_ = std::thread([this] { runLoop(); });
        } catch (...) {
            running_.store(false);
            throw;
        }
    }

    void stop() {
        {
            // Cleared under the mutex so the worker cannot miss the wake-up between its check and wait.
            std::lock_guard lock(mutex_);
            running_.store(false);
        }
        cv_.notify_all();
        // Not joinable before the first start or after an earlier stop, which makes a repeated
        // stop harmless.
        if (worker_.joinable())
            worker_.join();
    }

    void notifyPongReceived() {
        {
            std::lock_guard lock(mutex_);
            // Cleared ahead of the early return, so a pong that no cycle is waiting for still
            // counts as an answer to the written pings.
            unansweredPings_ = 0;
            if (!waitingForPong_.load())
                return;
            waitingForPong_.store(false);
            consecutiveMisses_.store(0);
        }
        cv_.notify_all();
    }

    void notifyPingWritten() {
        std::lock_guard lock(mutex_);
        // Only the step from 0 to 1 sets the time; later pings leave it, so it keeps the age of
        // the oldest unanswered one.
        if (unansweredPings_++ == 0)
            firstUnansweredPingAt_ = Clock::now();
    }

    bool lossIsOwners(Clock::time_point postedAt) const {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // With a pong time-out of 30 ms, a task 80 ms late is under the 100 ms floor and goes on
        // to the ping check; with 5 s, it must be more than 5 s late.
        const auto pongTimeout = clampDuration(config_.pongTimeout);
        // Scheduling noise on a loaded machine alone must not keep putting off the close of a
        // peer that is gone: only a delay beyond the pong time-out and at least 100 ms counts.
        if (now - postedAt > std::max<Clock::duration>(pongTimeout, std::chrono::milliseconds(100)))
            return true;
        // The peer is only late once two pings reached the socket and the first has gone
        // unanswered for a whole pong time-out.
        return unansweredPings_ < 2 || now - firstUnansweredPingAt_ < pongTimeout;
    }

    void setTimeoutCallback(Callback callback) {
        std::lock_guard lock(mutex_);
        timeoutCallback_ = std::move(callback);
    }

    void setConnectionLostCallback(Callback callback) {
        std::lock_guard lock(mutex_);
        connectionLostCallback_ = std::move(callback);
    }

    Config getConfig() const {
        std::lock_guard lock(mutex_);
        return config_;
    }

    void updateConfig(const Config& config) {
        std::lock_guard lock(mutex_);
        config_ = config;
    }

    bool isRunning() const { return running_.load(); }
    uint32_t getConsecutiveMisses() const { return consecutiveMisses_.load(); }
    void forgiveMisses() { consecutiveMisses_.store(0); }

private:
    void runLoop() {
        while (running_.load()) {
            {
                std::lock_guard lock(mutex_);
                // Raised before the ping is asked for: a pong may arrive before waitForPong
                // begins, and would be ignored if the flag were still false.
                waitingForPong_.store(true);
            }
            invoke(pingCallback_, "ping");

            if (!waitForPong()) {
                const uint32_t misses = consecutiveMisses_.fetch_add(1) + 1;
                std::lock_guard lock(mutex_);
                invoke(timeoutCallback_, "timeout");
                // With a limit of 3, the third miss in a row is the first to report a loss; limits
                // of 0 and 1 both report on the first miss.
                if (misses >= config_.maxConsecutiveMisses)
                    invoke(connectionLostCallback_, "connection-lost");
            }

            std::unique_lock lock(mutex_);
            const auto wakeAt = Clock::now() + clampDuration(config_.pingInterval);
            // The predicate looks at running_ alone, so a pong's notification does not shorten the
            // pause, while stop ends it at once.
            cv_.wait_until(lock, wakeAt, [this] { return !running_.load(); });
        }
    }

    // True when the pong came; false when the timeout ran out or a stop ended the wait first.
    bool waitForPong() {
        std::unique_lock lock(mutex_);
        // Fixed once for the whole wait, so spurious wake-ups cannot extend it.
        const auto deadline = Clock::now() + clampDuration(config_.pongTimeout);
        while (running_.load() && waitingForPong_.load()) {
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && running_.load() &&
                waitingForPong_.load())
                return false;
        }
        // After a miss the flag stays true through the pause, so a late pong still resets the miss
        // count.
        return !waitingForPong_.load();
    }

    Config config_;
    const Callback pingCallback_;
    Callback timeoutCallback_;
    Callback connectionLostCallback_;
    std::atomic<bool> running_{false};
    std::atomic<uint32_t> consecutiveMisses_{0};
    std::atomic<bool> waitingForPong_{false};
    // Under the mutex: pings the owner wrote and the peer has not answered since.
    uint32_t unansweredPings_ = 0;
    Clock::time_point firstUnansweredPingAt_{};
    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
};

std::chrono::milliseconds HeartbeatMonitor::clampMilliseconds(uint64_t milliseconds) {
    const auto longest = static_cast<uint64_t>(LONGEST_WAIT.count());
    // The minimum is taken while unsigned, so the cast gets at most 3,153,600,000,000 (100 years
    // of 365 days); the largest uint64_t cast directly would become -1.
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(milliseconds, longest)));
}

std::chrono::milliseconds HeartbeatMonitor::clampDuration(std::chrono::milliseconds duration) {
    return std::clamp(duration, std::chrono::milliseconds::zero(), LONGEST_WAIT);
}

HeartbeatMonitor::HeartbeatMonitor(Config config, Callback pingCallback)
    : impl_(std::make_unique<Impl>(config, std::move(pingCallback))) {}

// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
HeartbeatMonitor::~HeartbeatMonitor() = default;

// Only the pointer moves: Impl keeps its address, so the `this` a running worker captured stays
// valid.
HeartbeatMonitor::HeartbeatMonitor(HeartbeatMonitor&& other) noexcept = default;

HeartbeatMonitor& HeartbeatMonitor::operator=(HeartbeatMonitor&& other) noexcept {
    if (this != &other) {
        // Joins the old worker before the other monitor is taken over, so this can block until a
        // running callback returns.
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void HeartbeatMonitor::start() {
    if (impl_)
        impl_->start();
}

void HeartbeatMonitor::stop() {
    if (impl_)
        impl_->stop();
}

void HeartbeatMonitor::notifyPongReceived() {
    if (impl_)
        impl_->notifyPongReceived();
}

void HeartbeatMonitor::notifyPingWritten() {
    if (impl_)
        impl_->notifyPingWritten();
}

bool HeartbeatMonitor::lossIsOwners(std::chrono::steady_clock::time_point postedAt) const {
    return impl_ && impl_->lossIsOwners(postedAt);
}

void HeartbeatMonitor::setTimeoutCallback(Callback callback) {
    if (impl_)
        impl_->setTimeoutCallback(std::move(callback));
}

void HeartbeatMonitor::setConnectionLostCallback(Callback callback) {
    if (impl_)
        impl_->setConnectionLostCallback(std::move(callback));
}

HeartbeatMonitor::Config HeartbeatMonitor::getConfig() const {
    return impl_ ? impl_->getConfig() : Config({}, {}, 0);
}

void HeartbeatMonitor::updateConfig(const Config& config) {
    if (impl_)
        impl_->updateConfig(config);
}

bool HeartbeatMonitor::isRunning() const {
    return impl_ && impl_->isRunning();
}

void HeartbeatMonitor::forgiveMisses() {
    if (impl_)
        impl_->forgiveMisses();
}

uint32_t HeartbeatMonitor::getConsecutiveMisses() const {
    return impl_ ? impl_->getConsecutiveMisses() : 0;
}

} // namespace zentrova::websocket
