#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/Ramp.h>

namespace zentrova {

// The sample work of a gain stage: every sample times a factor that glides linearly (per frame,
// not per block) toward the latest target, so level changes made from the control side do not
// click. The owner hands it the control values at block boundaries.
//
// Audio thread only (the constructor aside): no locks, no allocation, all channels of a frame
// share one factor.
class GainProcessor {
public:
    // Starts at rest on the gain, with the glide duration counted at the ramp's initial rate.
    GainProcessor(float gain, unsigned rampDurationMs) noexcept;

    // A new format: any glide ends at the given gain, and the duration follows the new rate.
    void reset(float gain, unsigned sampleRate) noexcept;

    // Start of a block: a different duration in milliseconds restarts the countdown from the
    // current factor; a different gain starts a glide toward it; an equal gain changes nothing.
    // In line: a fader moved every block calls it every block, and it is a few comparisons.
    void update(float gain, unsigned rampDurationMs) noexcept {
        // The duration in milliseconds is derived from samples and rate with a division; it can only
        // have changed when one of the three did.
        if (rampDurationMs != checkedMs_ || ramp_.getRampDurationSamples() != checkedSamples_ ||
            ramp_.getSampleRate() != checkedRate_)
            checkDuration(rampDurationMs);
        ramp_.setTargetValue(gain);
    }

    // output = input x factor for the frames and channels both views hold; input and output may
    // be the same view and may differ in layout.
    void process(const AudioBuffer<float>& input, AudioBuffer<float>& output) noexcept;

    // At rest, in place of process() over a block of `frames` frames: advances the ramp as
    // process() would and gives the one factor it would multiply every sample by. While gliding it
    // returns false and changes nothing.
    bool takeRestingFactor(unsigned frames, float& factor) noexcept {
        if (ramp_.getRemainingSamplesToTargetValue() != 0)
            return false;
        factor = ramp_.advance(frames).target;
        return true;
    }

    const math::Ramp& getRamp() const noexcept { return ramp_; }

private:
    void checkDuration(unsigned rampDurationMs) noexcept;
    // Kept out of line so that the resting path does not pay for the glide's registers.
    [[gnu::noinline]] void processGliding(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                                          unsigned frames, unsigned channels) noexcept;

    math::Ramp ramp_;
    // The duration last compared in update(), and the ramp's samples and rate at that time.
    unsigned checkedMs_ = ~0u;
    unsigned checkedSamples_ = 0;
    unsigned checkedRate_ = 0;
};

} // namespace zentrova
