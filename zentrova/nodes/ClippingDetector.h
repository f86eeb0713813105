#pragma once

#include <cstdint>

namespace zentrova {

// Judges one block of mono samples for clipping: 1 when a sample's magnitude exceeds 1.0 (the rest
// of the block is not examined), 2 when the block's last peak event is a run of three or more equal
// samples at its running maximum or minimum (a peak flattened before it arrived), else 0. Every
// block is judged alone; exactly +-1.0 is not beyond full scale, zeros are skipped, NaN changes
// nothing.
//
// The window (sample rate x seconds) is kept for callers that read it; no judgement depends on it.
// One thread at a time; no allocation.
class ClippingDetector {
public:
    static constexpr int NO_CLIPPING = 0;
    static constexpr int OVER_FULL_SCALE = 1;
    static constexpr int FLATTENED_PEAK = 2;

    ClippingDetector(unsigned sampleRate, unsigned windowSeconds) noexcept;

    void setSampleRate(unsigned sampleRate) noexcept;
    void reset() noexcept {}
    uint64_t getWindowLength() const noexcept { return windowLength_; }

    // samples[0], samples[stride], ... for count samples.
    int detectClipping(const float* samples, unsigned count, unsigned stride = 1) const noexcept;

private:
    uint32_t windowSeconds_;
    uint64_t windowLength_;
};

} // namespace zentrova
