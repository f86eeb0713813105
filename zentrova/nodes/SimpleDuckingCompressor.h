#pragma once

#include <zentrova/nodes/DuckingCompressor.h>

namespace zentrova {

// Multiplies interleaved stereo samples by the ducking level as a fixed gain (10^(dB/20), 1.0 for
// levels above 0 dB).
class SimpleDuckingCompressor : public DuckingCompressor {
public:
    SimpleDuckingCompressor() = default;

    // Nothing to do: the gain does not depend on the rate.
    void setSampleRate(unsigned sampleRate) override;
    void setThresholdDb(float dB) override;
    // 2 x frames interleaved stereo samples, in place. Null does nothing.
    void process(float* samples, unsigned frames) override;

    float getThresholdDb() const { return thresholdDb_; }
    float getGain() const { return gain_; }

private:
    float thresholdDb_ = 0.0f;
    float gain_ = 1.0f;
};

} // namespace zentrova
