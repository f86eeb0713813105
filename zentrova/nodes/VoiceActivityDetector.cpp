/*
 * Reduces a block to the peak of its first channel, then lets two timers in seconds of audio
 * decide the status. Loud blocks must fill the trigger time before they count as voice and restart
 * the hangover; quiet blocks clear the trigger time and let the hangover run out.
 */
#include <zentrova/nodes/VoiceActivityDetector.h>

#include <zentrova/core/LevelMath.h>

#include <cmath>
#include <cstddef>

namespace zentrova {

VoiceActivityDetector::Status VoiceActivityDetector::process(const AudioBuffer<float>& buffer) noexcept {
    const unsigned frames = buffer.getNumberOfFrames();
    float peak = 0.0f;
    if (frames > 0 && buffer.getNumberOfChannels() > 0) {
        const float* samples = buffer.getReadPointer(0);
        if (buffer.getIsInterleaved()) {
            // Channel 0 only: the other channels of an interleaved block are never voice.
            const std::size_t stride = buffer.getNumberOfChannels();
            for (unsigned f = 0; f < frames; ++f) {
                const float magnitude = std::fabs(samples[f * stride]);
                peak = magnitude > peak ? magnitude : peak;
            }
        } else {
            peak = math::absMax(samples, frames);
        }
    }
    return processPeak(peak, frames, buffer.getSampleRate());
}

VoiceActivityDetector::Status VoiceActivityDetector::processPeak(float peak, unsigned frames,
                                                                 unsigned sampleRate) noexcept {
    // A duration set since the last block: a hangover that had run out under the old duration
    // stays run out under the new one.
    const float hangoverDuration = hangoverDuration_.load(std::memory_order_relaxed);
    if (hangoverDuration != appliedHangoverDuration_) {
        if (hangoverElapsed_ >= appliedHangoverDuration_)
            hangoverElapsed_ = hangoverDuration;
        appliedHangoverDuration_ = hangoverDuration;
    }

    const float blockSeconds =
        sampleRate == 0 ? 0.0f : static_cast<float>(frames) / static_cast<float>(sampleRate);
    // A peak equal to the threshold is quiet, so silence stays quiet even at threshold 0.
    if (peak > gainTriggerThreshold_.load(std::memory_order_relaxed)) {
        const float triggerDuration = triggerDuration_.load(std::memory_order_relaxed);
        // With a trigger time of 0.02 s and 10 ms blocks, the first loud block is Inactive and the
        // second Active.
        if (triggerDuration > triggerElapsed_)
            triggerElapsed_ += blockSeconds;
        if (triggerElapsed_ >= triggerDuration) {
            hangoverElapsed_ = 0.0f;
            return Status::Active;
        }
        return Status::Inactive;
    }
    // Counting stops once the hangover is past. At 1.2 s with 0.5 s blocks, the quiet blocks reach
    // 0.5, 1.0 and 1.5: Hangover, Hangover, Inactive.
    if (hangoverDuration >= hangoverElapsed_)
        hangoverElapsed_ += blockSeconds;
    triggerElapsed_ = 0.0f;
    return hangoverDuration > hangoverElapsed_ ? Status::Hangover : Status::Inactive;
}

} // namespace zentrova
