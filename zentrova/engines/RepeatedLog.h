#pragma once

#include <zentrova/core/LogLevel.h>
#include <zentrova/core/Logger.h>
#include <zentrova/graph/LogRateLimiter.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

namespace zentrova {

// One kind of message that requests may repeat as often as their senders like (a peer naming an
// unknown object in every request, a request that does not parse). Each kind reaches the log at
// most once a window (100 ms), and the first line after others were left out says how many: a
// flood of such requests writes a few lines a second, not one a request, while the same failure
// after a quiet while is logged at once. Bytes count as well as lines: a line is cut to kLineBytes,
// and one longer than kWindowBytes takes the windows its bytes fill after its own, so that a kind
// writes no more than kWindowBytes a window however long what its requests name. One per kind (a
// static where it is logged); any thread.
class RepeatedLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kWindow = std::chrono::milliseconds(100);
    static constexpr std::size_t kWindowBytes = 1024;
    static constexpr std::size_t kLineBytes = 2 * kWindowBytes;

    explicit RepeatedLog(LogLevel level = LogLevel::Error) noexcept : level_(level) {}
    RepeatedLog(const RepeatedLog&) = delete;
    RepeatedLog& operator=(const RepeatedLog&) = delete;

    // Logs the text `message()` returns unless this kind was logged in this window already; then
    // only counts it, and the text is not built.
    template <typename Message> void log(const Message& message) {
        if (!Logger::isEnabled(level_))
            return;
        uint64_t leftOut = 0;
        if (!admit(Clock::now(), leftOut))
            return;
        const std::string text = line(message(), leftOut);
        spent(text.size());
        Logger::log(level_, text);
    }

    // Counts one occurrence at `now`: true when it is to be logged, `leftOut` then holding how many
    // were not since the last one that was.
    bool admit(Clock::time_point now, uint64_t& leftOut);
    // The line admitted last took `bytes`: beyond kWindowBytes, the windows they fill after its own
    // admit none of its kind.
    void spent(std::size_t bytes);

    // The line logged: the message, and how many of its kind were left out before it, if any, cut
    // to kLineBytes as quoted cuts a text.
    static std::string line(const std::string& message, uint64_t leftOut);

    // A text a peer chose (a name, a request) as a line quotes it: whole when short, else its first
    // bytes (never cutting a UTF-8 character) and its length, so that no line costs what the
    // request cost.
    static constexpr std::size_t kQuotedBytes = 120;
    // A view, so that a peer's payload of any size is quoted without a copy of it first.
    static std::string quoted(std::string_view text) { return quoted(text, kQuotedBytes); }
    static std::string quoted(std::string_view text, std::size_t bytes);

private:
    const LogLevel level_;
    std::mutex mutex_;
    // The first occurrence of each window: the limiter is reset when a window starts.
    LogRateLimiter limiter_{std::numeric_limits<uint32_t>::max()};
    Clock::time_point windowStart_{};
    Clock::time_point quietUntil_{}; // the windows a long line fills end here
    bool started_ = false;
    uint64_t leftOut_ = 0;
};

} // namespace zentrova
