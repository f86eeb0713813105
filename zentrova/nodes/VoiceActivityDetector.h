#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

// Classifies each audio block as voice, hangover after voice or no voice, from the peak of the
// block's first channel and two timers counted in seconds of audio (whole blocks).
//
// Any thread: the three settings and their getters (single relaxed atomic words). Audio thread:
// process, which owns the timers; a hangover duration set from the control side is applied, with
// its rule for a hangover that has run out, at the start of the next block.
class VoiceActivityDetector {
public:
    enum class Status : uint32_t {
        Active = 0,   // the peak is above the threshold and the trigger time has been reached
        Hangover = 1, // quiet, but the hangover since the last active block has not run out
        Inactive = 2, // no voice, or a loud block still inside the trigger time
    };

    // Hangover 1.2 s (already run out), threshold 0.2, trigger time 0 s.
    VoiceActivityDetector() noexcept = default;

    // Audio thread. Judges one block by the peak of channel 0 (for an interleaved buffer, every
    // channel-count-th sample from the first); reads the buffer, never writes it.
    Status process(const AudioBuffer<float>& buffer) noexcept;
    // Audio thread. The same for a block whose peak the caller measured: frames at sampleRate
    // count as that much audio time (none for a rate of 0).
    Status processPeak(float peak, unsigned frames, unsigned sampleRate) noexcept;

    // Any thread. When the hangover has run out it stays run out under the new duration; a running
    // hangover is extended or shortened.
    void setHangoverDuration(float seconds) noexcept {
        hangoverDuration_.store(seconds, std::memory_order_relaxed);
    }
    void setGainTriggerThreshold(float threshold) noexcept {
        gainTriggerThreshold_.store(threshold, std::memory_order_relaxed);
    }
    void setTriggerDuration(float seconds) noexcept {
        triggerDuration_.store(seconds, std::memory_order_relaxed);
    }
    float getHangoverDuration() const noexcept { return hangoverDuration_.load(std::memory_order_relaxed); }
    float getGainTriggerThreshold() const noexcept {
        return gainTriggerThreshold_.load(std::memory_order_relaxed);
    }
    float getTriggerDuration() const noexcept { return triggerDuration_.load(std::memory_order_relaxed); }

private:
    // Written by the control side.
    std::atomic<float> hangoverDuration_{1.2f};
    std::atomic<float> gainTriggerThreshold_{0.2f};
    std::atomic<float> triggerDuration_{0.0f};

    // Written by the audio thread only.
    float appliedHangoverDuration_ = 1.2f; // the duration hangoverElapsed_ was last compared with
    float hangoverElapsed_ = 1.2f;         // a new detector starts with its hangover run out
    float triggerElapsed_ = 0.0f;
};

} // namespace zentrova
