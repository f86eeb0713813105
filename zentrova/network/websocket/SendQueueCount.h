#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zentrova::websocket {

// What one connection holds to send, frame bytes and queue entries handed over and not yet
// written, kept in step in every figure that counts it: the connection's own, its largest message
// (which its bound does not count), the server's total of what its connections hold, and, where
// the connection's queue counts as buffered audio, the process's budget. Any thread: messages are
// handed over by any thread and written on the connection's strand, so every figure is an atomic
// word (a ResourceLimits::BufferedAudio cannot follow a count moved by several threads at once).
// What is still counted when it goes leaves every figure.
class SendQueueCount {
public:
    // `serverTotal` (may be null) outlives the count.
    SendQueueCount(std::atomic<uint64_t>* serverTotal, bool countsAsBufferedAudio);
    ~SendQueueCount();
    SendQueueCount(const SendQueueCount&) = delete;
    SendQueueCount& operator=(const SendQueueCount&) = delete;

    enum class Refused { No, Budget, Bound };
    // One message of `bytes`: counted in every figure, unless it would pass the buffered-audio
    // budget (Budget, the refusal logged with `logPrefix`) or leave this connection holding more than
    // `bound` beyond its largest message (Bound); a refused message leaves every figure as it was.
    // One message of any size is always taken: the largest queued, not the first.
    Refused takeMessage(uint64_t bytes, uint64_t bound, const std::string& logPrefix);
    // Counted whatever the limits: what is small and must be held (a pong, a close frame).
    void add(uint64_t bytes);
    // Written or dropped. What leaves is counted off the largest message first: frames go out in
    // queue order, so where smaller ones went ahead of it a little of it counts as backlog until it
    // is written, never the other way round.
    void giveBack(uint64_t bytes);

    uint64_t bytes() const { return bytes_.load(); }
    // The same, less what is left of the largest message queued.
    uint64_t bytesBeyondOneMessage() const {
        const uint64_t held = bytes_.load();
        return held - std::min(held, largest_.load());
    }
    // Since when what is held has waited without a byte of it going out: the last noteProgress, or
    // the moment the empty count took something.
    std::chrono::steady_clock::time_point waitingSince() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(waitingSince_.load(std::memory_order_relaxed)));
    }
    void noteProgress();

private:
    // Counts `bytes` in the connection's figure and the server's (and the budget's, unless
    // `budgetTaken`): what the connection held before.
    uint64_t charge(uint64_t bytes, bool budgetTaken);
    // The reverse of charge, the largest message's figure untouched.
    void uncharge(uint64_t bytes);

    std::atomic<uint64_t>* const serverTotal_;
    const bool countsAsBufferedAudio_;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint64_t> largest_{0}; // what is left of the largest message queued
    std::atomic<std::chrono::steady_clock::rep> waitingSince_{0};
};

} // namespace zentrova::websocket
