#pragma once

#include <zentrova/core/Ramp.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

// The phase of an envelope; Idle is silent and the starting state.
enum class ADSRState : uint32_t {
    Attack = 0,
    Decay = 1,
    Sustain = 2,
    Release = 3,
    Idle = 4,
};

// An attack-decay-sustain-release envelope, one value per sample, driven by a gate that trigger()
// opens and release() closes. Each moving phase is a linear ramp towards its level, in whole
// milliseconds; a phase continues across blocks, and a phase whose level and length both equal the
// ones the ramp already holds takes no time.
//
// Any thread: the five settings, trigger() and release() (single relaxed atomic words; a gate
// opened and closed again between two blocks is never seen). Audio thread: generate, which alone
// moves the state and the ramp.
class EnvelopeGenerator {
public:
    EnvelopeGenerator(float attackSeconds, float decaySeconds, float releaseSeconds, float peakLevel,
                      float sustainLevel) noexcept;

    // Any thread. No bounds. A time or level takes effect when a phase that uses it next begins;
    // the sustain level also at once while sustaining.
    void setAttackSeconds(float seconds) noexcept {
        attackSeconds_.store(seconds, std::memory_order_relaxed);
    }
    void setDecaySeconds(float seconds) noexcept { decaySeconds_.store(seconds, std::memory_order_relaxed); }
    void setReleaseSeconds(float seconds) noexcept {
        releaseSeconds_.store(seconds, std::memory_order_relaxed);
    }
    void setPeakLevel(float level) noexcept { peakLevel_.store(level, std::memory_order_relaxed); }
    void setSustainLevel(float level) noexcept { sustainLevel_.store(level, std::memory_order_relaxed); }
    float getAttackSeconds() const noexcept { return attackSeconds_.load(std::memory_order_relaxed); }
    float getDecaySeconds() const noexcept { return decaySeconds_.load(std::memory_order_relaxed); }
    float getReleaseSeconds() const noexcept { return releaseSeconds_.load(std::memory_order_relaxed); }
    float getPeakLevel() const noexcept { return peakLevel_.load(std::memory_order_relaxed); }
    float getSustainLevel() const noexcept { return sustainLevel_.load(std::memory_order_relaxed); }

    // Any thread. Open or close the gate; generate reads it at its next pass.
    void trigger() noexcept { gate_.store(true, std::memory_order_relaxed); }
    void release() noexcept { gate_.store(false, std::memory_order_relaxed); }
    bool getGate() const noexcept { return gate_.load(std::memory_order_relaxed); }

    // Any thread. The phase generate last left.
    ADSRState getState() const noexcept { return state_.load(std::memory_order_relaxed); }

    // The level a phase moves to: peak (Attack), sustain (Decay, Sustain), 0 (Release, Idle).
    float getPhaseTargetAmplitude(ADSRState state) const noexcept;
    // The length of a phase in seconds: 0 for Sustain and Idle.
    float getPhaseDuration(ADSRState state) const noexcept;

    // Audio thread. Writes count envelope values and advances the state machine. The 16-bit form
    // writes each value clamped to [-1, 1] times 32767, truncated.
    template <typename T> void generate(T* samples, unsigned count, unsigned sampleRate) noexcept;

    // Audio thread. Writes min(remaining, samples left in the ramp) ramp values from index
    // count - remaining and answers how many samples are still to be filled.
    template <typename T> unsigned fillBuffer(T* samples, unsigned count, unsigned remaining) noexcept;

private:
    void setState(ADSRState state) noexcept;
    // Ramp length in milliseconds for a phase of `seconds`, truncated; NaN and negatives give 0.
    static unsigned phaseMilliseconds(float seconds) noexcept;

    // Written by the control side.
    std::atomic<float> attackSeconds_;
    std::atomic<float> decaySeconds_;
    std::atomic<float> releaseSeconds_;
    std::atomic<float> peakLevel_;
    std::atomic<float> sustainLevel_;
    std::atomic<bool> gate_{false};

    // Written by the audio thread only.
    math::Ramp ramp_;
    ADSRState previousState_ = ADSRState::Idle;
    std::atomic<ADSRState> state_{ADSRState::Idle};
};

extern template void EnvelopeGenerator::generate<float>(float*, unsigned, unsigned) noexcept;
extern template void EnvelopeGenerator::generate<short>(short*, unsigned, unsigned) noexcept;
extern template unsigned EnvelopeGenerator::fillBuffer<float>(float*, unsigned, unsigned) noexcept;
extern template unsigned EnvelopeGenerator::fillBuffer<short>(short*, unsigned, unsigned) noexcept;

} // namespace zentrova
