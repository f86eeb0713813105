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

    // After each block: `renderedSeconds` of audio rendered so far, of `lengthSeconds` (0 when the
    // render's length is not known), at `now`.
    void update(double renderedSeconds, double lengthSeconds, Clock::time_point now);
    // Clears a line left open on the terminal, before the summary or an error.
    void close();

    // "rendered 2.00 s, 56× real time" for `renderedSeconds` of audio in `elapsedSeconds`; with a
    // known `lengthSeconds`, the share done and the time left at that pace too, as in "rendered
    // 2.00 s of 8.00 s (25.0%), 2× real time, 3.0 s left".
    static std::string describe(double renderedSeconds, double elapsedSeconds, double lengthSeconds = 0.0);

private:
    // "3.0 s" under a minute, "2:05" or "1:02:05" above.
    static std::string describeDuration(double seconds);

    std::ostream& err_;
    const bool terminal_;
    const Clock::time_point start_;
    Clock::time_point lastShown_{};
    bool rendering_ = false;
    bool lineOpen_ = false;
};

} // namespace zentrova::host
