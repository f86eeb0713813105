#include <zentrova/engines/RepeatedLog.h>

namespace zentrova {

bool RepeatedLog::admit(Clock::time_point now, uint64_t& leftOut) {
    std::lock_guard lock(mutex_);
    if (!started_ || now - windowStart_ >= kWindow) {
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

std::string RepeatedLog::line(const std::string& message, uint64_t leftOut) {
    if (leftOut == 0)
        return message;
    return message + " (" + std::to_string(leftOut) + " more of this kind left out of the log before it)";
}

std::string RepeatedLog::quoted(const std::string& text) {
    if (text.size() <= kQuotedBytes)
        return text;
    std::size_t end = kQuotedBytes - 40;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "... (" + std::to_string(text.size()) + " bytes)";
}

void RepeatedLog::write(const std::string& message, uint64_t leftOut) const {
    Logger::log(level_, line(message, leftOut));
}

} // namespace zentrova
