/*
 * Turns the renderer's per-block reports into occasional progress text on a stream. Each report
 * passes a time gate in update, is worded by describe from the audio rendered and the wall time
 * since start_, and is then written over the terminal's line or as a line of its own. After the
 * last update, close wipes what a terminal still shows.
 */
#include "zentrova/RenderProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace zentrova::host {

RenderProgress::RenderProgress(std::ostream& err, bool terminal, Clock::time_point start)
    : err_(err), terminal_(terminal), start_(start) {}

void RenderProgress::update(double renderedSeconds, double lengthSeconds, Clock::time_point now) {
    if (!rendering_) {
        rendering_ = true;
        lastShown_ = now;
        return;
    }
    const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    // A skipped call leaves lastShown_ alone, so frequent blocks still add up to a full interval.
    if (now - lastShown_ < interval)
        return;
    lastShown_ = now;
    const std::string text =
        describe(renderedSeconds, std::chrono::duration<double>(now - start_).count(), lengthSeconds);
    if (terminal_) {
        // The erase after the text removes the tail of a longer previous line.
        err_ << "\r" << text << "\x1b[K" << std::flush;
        lineOpen_ = true;
    } else {
        err_ << text << "\n" << std::flush;
    }
}

void RenderProgress::close() {
    if (lineOpen_)
        err_ << "\r\x1b[K";
    lineOpen_ = false;
}

std::string RenderProgress::describe(double renderedSeconds, double elapsedSeconds, double lengthSeconds) {
    const double speed = renderedSeconds / std::max(elapsedSeconds, 1e-6);
    char text[160];
    // Negated so that NaN also counts as an unknown length.
    if (!(lengthSeconds > 0.0)) {
        std::snprintf(text, sizeof text, "rendered %.2f s, %.0f\u00d7 real time", renderedSeconds, speed);
        return text;
    }
    // Capped so that rendering past the length shows 100% and no negative time left.
    const double done = std::min(renderedSeconds, lengthSeconds);
    const double left = speed > 0.0 ? (lengthSeconds - done) / speed : 0.0;
    std::snprintf(text, sizeof text, "rendered %.2f s of %.2f s (%.1f%%), %.0f\u00d7 real time, %s left", renderedSeconds,
                  lengthSeconds, 100.0 * done / lengthSeconds, speed, describeDuration(left).c_str());
    return text;
}

std::string RenderProgress::describeDuration(double seconds) {
    char text[48];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return text;
    }
    // Rounded before splitting, so 119.6 gives 2:00, not 1:60.
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

} // namespace zentrova::host
