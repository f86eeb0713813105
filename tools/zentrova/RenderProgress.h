#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace zentrova::host {

// What `zentrova render` says while a render runs, on standard error: on a terminal one line
// rewritten in place at most ten times a second, elsewhere a whole line at most once a second.
// Both count from the first rendered block: the time spent loading inputs before it renders
// nothing, so no line ever reports it.
class RenderProgress {
public:
    using Clock = std::chrono::steady_clock;

    RenderProgress(std::ostream& err, bool terminal, Clock::time_point start);

    // After each block: `renderedSeconds` of audio rendered so far, at `now`.
    void update(double renderedSeconds, Clock::time_point now);
    // Clears a line left open on the terminal, before the summary or an error.
    void close();

    // "rendered 2.00 s, 56× real time" for `renderedSeconds` of audio in `elapsedSeconds`.
    static std::string describe(double renderedSeconds, double elapsedSeconds);

private:
    std::ostream& err_;
    const bool terminal_;
    const Clock::time_point start_;
    Clock::time_point lastShown_{};
    bool rendering_ = false;
    bool lineOpen_ = false;
};

} // namespace zentrova::host
