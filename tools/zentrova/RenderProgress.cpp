#include "zentrova/RenderProgress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace zentrova::host {

RenderProgress::RenderProgress(std::ostream& err, bool terminal, Clock::time_point start)
    : err_(err), terminal_(terminal), start_(start) {}

void RenderProgress::update(double renderedSeconds, Clock::time_point now) {
    if (!rendering_) {
        rendering_ = true;
        lastShown_ = now;
        return;
    }
    const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    if (now - lastShown_ < interval)
        return;
    lastShown_ = now;
    const std::string text = describe(renderedSeconds, std::chrono::duration<double>(now - start_).count());
    if (terminal_) {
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

std::string RenderProgress::describe(double renderedSeconds, double elapsedSeconds) {
    char text[96];
    std::snprintf(text, sizeof text, "rendered %.2f s, %.0f\u00d7 real time", renderedSeconds,
                  renderedSeconds / std::max(elapsedSeconds, 1e-6));
    return text;
}

} // namespace zentrova::host
