/*
 * Checks a block of samples for values beyond full scale and for peaks held flat over consecutive
 * equal samples, and keeps a window length in samples derived from rate and seconds.
 */
#include <zentrova/nodes/ClippingDetector.h>

#include <cmath>
#include <cstddef>

namespace zentrova {

ClippingDetector::ClippingDetector(unsigned sampleRate, unsigned windowSeconds) noexcept
    : windowSeconds_(windowSeconds), windowLength_(static_cast<uint64_t>(sampleRate) * windowSeconds) {}

void ClippingDetector::setSampleRate(unsigned sampleRate) noexcept {
    // Widened before multiplying, so a large product does not wrap at 32 bits. At 48000 and 10
    // seconds the length is 480000.
    windowLength_ = static_cast<uint64_t>(sampleRate) * windowSeconds_;
}

int ClippingDetector::detectClipping(const float* samples, unsigned count, unsigned stride) const noexcept {
    float runningMax = 0.0f;
    float runningMin = 0.0f;
    unsigned runLength = 0;
    unsigned lastPeakEvent = 0;
    for (unsigned i = 0; i < count; ++i) {
        const float x = samples[static_cast<std::size_t>(i) * stride];
        if (x == 0.0f)
            continue;
        if (std::fabs(x) > 1.0f)
            return OVER_FULL_SCALE;
        // A new extreme starts a fresh run, discarding flat stretches at lower levels: 0.5, 0.5,
        // 0.5, 0.6 ends with 1 and reports no clipping.
        if (x > runningMax) {
            runningMax = x;
            runLength = 1;
            lastPeakEvent = 1;
        } else if (x < runningMin) {
            runningMin = x;
            runLength = 1;
            lastPeakEvent = 1;
        } else if (x == runningMax || x == runningMin) {
            // The previous sample of the block, zeros included.
            if (i > 0 && samples[static_cast<std::size_t>(i - 1) * stride] == x) {
                // A run broken earlier restarts at 2, counting the equal sample just before. For
                // 0.2, 0.5, 0.5, 0.5 the run reaches 3 and reports a flattened peak.
                runLength = runLength == 0 ? 2 : runLength + 1;
                lastPeakEvent = runLength;
            } else {
                runLength = 0;
            }
        }
    }
    return lastPeakEvent >= 3 ? FLATTENED_PEAK : NO_CLIPPING;
}

} // namespace zentrova
