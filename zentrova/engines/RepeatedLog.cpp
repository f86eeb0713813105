#include <zentrova/engines/RepeatedLog.h>

#include <algorithm>

namespace zentrova {

bool RepeatedLog::admit(Clock::time_point now, uint64_t& leftOut) {
    std::lock_guard lock(mutex_);
    if (!started_ || (now - windowStart_ >= kWindow && now >= quietUntil_)) {
        // What the last window left out waits for the next line of this kind, however late.
        leftOut_ += limiter_.getOccurrences() > 0 ? limiter_.getOccurrences() - 1 : 0;
        limiter_.reset();
        windowStart_ = now;
        started_ = true;
    }
    if (!limiter_.shouldLog())
        return false;
    leftOut = leftOut_;
    leftOut_ = 0;
    return true;
}

void RepeatedLog::spent(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    const auto windows = static_cast<Clock::rep>((bytes + kWindowBytes - 1) / kWindowBytes);
    quietUntil_ = windowStart_ + kWindow * std::max<Clock::rep>(windows, 1);
}

std::string RepeatedLog::line(const std::string& message, uint64_t leftOut) {
    const std::string cut = quoted(message, kLineBytes);
    if (leftOut == 0)
        return cut;
    return cut + " (" + std::to_string(leftOut) + " more of this kind left out of the log before it)";
}

std::string RepeatedLog::quoted(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes)
        return std::string(text);
    // What follows the kept bytes, "... (<length> bytes)", takes at most 40 of the bound.
    std::size_t end = bytes > 40 ? bytes - 40 : 0;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace zentrova
