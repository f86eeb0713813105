#pragma once

#include <cstdint>

namespace zentrova::math {

// A linear value ramp counted in samples, for changing a gain or amplitude without clicks.
// Owned by one node or generator and advanced on its audio thread; the owner copies control-side
// settings into it at block boundaries. A plain value: copying copies the state.
//
// Setting the value, a new target, a new duration or a rate that changes the duration starts a
// countdown of the full duration; a ramp retargeted halfway continues from its current value.
class Ramp {
public:
    Ramp() noexcept = default;

    float getValue() const noexcept { return value_; }
    float getTargetValue() const noexcept { return targetValue_; }
    unsigned getRampDurationSamples() const noexcept { return rampDurationSamples_; }
    unsigned getSampleRate() const noexcept { return sampleRate_; }
    unsigned getRemainingSamplesToTargetValue() const noexcept { return remainingSamples_; }

    // Always restarts the countdown, even when v equals the target.
    void setValue(float v) noexcept;
    // Restarts the countdown only for a different target (a NaN always differs).
    void setTargetValue(float t) noexcept {
        if (t != targetValue_) {
            targetValue_ = t;
            remainingSamples_ = rampDurationSamples_;
        }
    }
    // Restarts the countdown only for a different duration.
    void setRampDurationSamples(unsigned n) noexcept;
    // Rescales the duration by rate / old rate. A rate of 0 is ignored.
    void setSampleRate(unsigned rate) noexcept;

    // Duration in ms: samples / rate x 1000 in single precision, truncated.
    unsigned getRampDurationMs() const noexcept;
    // Duration = ms / 1000 x rate in double precision, truncated and held to 32 bits.
    void setRampDurationMs(unsigned ms) noexcept;

    // Advances the ramp by frames samples and returns the value from before this step; at rest
    // it returns the target. Call process(1) per sample and apply the result to that sample.
    float process(unsigned frames) noexcept;

    // The next `frames` per-sample values in closed form: sample i of them is start + i x step for
    // i < count, the target from count on (what `frames` calls of process(1) return, up to
    // rounding). Advances the ramp by `frames` with one division, however long the block.
    struct Segment {
        float start;
        float step;
        unsigned count;
        float target;
    };
    // At rest this is a few instructions and inline: the common case of a gain that is not moving.
    Segment advance(unsigned frames) noexcept {
        if (remainingSamples_ == 0) {
            value_ = targetValue_;
            return {targetValue_, 0.0f, 0, targetValue_};
        }
        return advanceGliding(frames);
    }

    // destination[i] = source[i] x gain, the gain moving from startValue by
    // (endValue - startValue) / count per sample (endValue itself is not reached). In place is fine.
    static void rampMultiply(const float* source, float* destination, float startValue, float endValue,
                             unsigned count) noexcept;
    // The same over interleaved frames, one gain per frame.
    static void rampMultiplyInterleaved(const float* source, float* destination, float startValue,
                                        float endValue, unsigned numberOfFrames,
                                        unsigned numberOfChannels) noexcept;

private:
    void restartWith(unsigned n) noexcept;
    // In line with advance: its division then starts as early as the block allows.
    Segment advanceGliding(unsigned frames) noexcept {
        const float start = value_;
        const float step = (targetValue_ - start) / static_cast<float>(remainingSamples_);
        if (frames >= remainingSamples_) {
            const unsigned count = remainingSamples_;
            value_ = targetValue_;
            remainingSamples_ = 0;
            return {start, step, count, targetValue_};
        }
        value_ = start + static_cast<float>(frames) * step;
        remainingSamples_ -= frames;
        return {start, step, frames, targetValue_};
    }

    float value_ = 0.0f;
    float targetValue_ = 0.0f;
    uint32_t remainingSamples_ = 0;
    uint32_t rampDurationSamples_ = 4410;
    uint32_t sampleRate_ = 44100;
};

} // namespace zentrova::math
