#pragma once

#include <cstdint>

namespace zentrova {

// Decides which occurrences of a message that could repeat on every block reach the log: the first
// one after a reset, then every `interval`-th. A renegotiation that keeps failing, or a caller that
// keeps sending blocks the graph refuses, would otherwise write one line per block from the audio
// thread.
//
// Used by one thread at a time (the thread that delivers blocks); no allocation, no atomics.
class LogRateLimiter {
public:
    static constexpr uint32_t DEFAULT_INTERVAL = 1000;

    explicit LogRateLimiter(uint32_t interval = DEFAULT_INTERVAL) noexcept
        : interval_(interval == 0 ? 1 : interval) {}

    // Counts one occurrence and answers whether this one is to be logged.
    bool shouldLog() noexcept {
        const bool log = (occurrences_ % interval_) == 0;
        ++occurrences_;
        return log;
    }

    // Whether the next occurrence will be logged, without counting one: what it would log may then
    // be built only when it will be.
    bool nextLogs() const noexcept { return (occurrences_ % interval_) == 0; }

    // The condition cleared: the next occurrence is logged at once.
    void reset() noexcept { occurrences_ = 0; }

    // Occurrences since the last reset, logged or not.
    uint64_t getOccurrences() const noexcept { return occurrences_; }

private:
    uint32_t interval_;
    uint64_t occurrences_ = 0;
};

} // namespace zentrova
