#pragma once

namespace zentrova {

// The gain stage a DuckingManager drives: each block it gets the sample rate and the ducking level
// in dB (at or below 0) as its threshold, then the block's samples. Used on the manager's thread.
class DuckingCompressor {
public:
    virtual ~DuckingCompressor() = default;

    virtual void setSampleRate(unsigned sampleRate) = 0;
    virtual void setThresholdDb(float dB) = 0;
    // The block's samples, in place; their layout is the compressor's own contract.
    virtual void process(float* samples, unsigned frames) = 0;
};

} // namespace zentrova
