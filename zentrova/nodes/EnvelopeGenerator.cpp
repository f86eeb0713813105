/*
 * Writes an attack, decay, sustain and release envelope into sample buffers, driven by a gate
 * flag. generate loops over a block, and each pass either changes state without writing, fills the
 * rest with a constant, or lets fillBuffer follow the ramp until the phase or the block ends. One
 * block can thus span several phases. The ramp keeps its position between calls, so a phase can
 * also span many blocks.
 */
#include <zentrova/nodes/EnvelopeGenerator.h>

#include <zentrova/core/SampleConversion.h>

#include <algorithm>

namespace zentrova {

namespace {

template <typename T> void fill(T* samples, unsigned count, float value) noexcept {
    std::fill(samples, samples + count, conversion::floatToSample<T>(value));
}

} // namespace

EnvelopeGenerator::EnvelopeGenerator(float attackSeconds, float decaySeconds, float releaseSeconds,
                                     float peakLevel, float sustainLevel) noexcept
    : attackSeconds_(attackSeconds), decaySeconds_(decaySeconds), releaseSeconds_(releaseSeconds),
      peakLevel_(peakLevel), sustainLevel_(sustainLevel) {
    ramp_.setValue(0.0f);
    ramp_.setTargetValue(peakLevel);
    ramp_.setRampDurationMs(phaseMilliseconds(attackSeconds));
}

unsigned EnvelopeGenerator::phaseMilliseconds(float seconds) noexcept {
    // Fractions are dropped, so 0.0025 seconds gives 2 ms. Anything under 1 ms, negative or NaN
    // gives 0, and 2^32 or more is held to the largest 32-bit value before the cast.
    const float ms = seconds * 1000.0f;
    if (!(ms >= 1.0f))
        return 0;
    if (ms >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<unsigned>(ms);
}

float EnvelopeGenerator::getPhaseTargetAmplitude(ADSRState state) const noexcept {
    switch (state) {
    case ADSRState::Attack:
        return getPeakLevel();
    case ADSRState::Decay:
    case ADSRState::Sustain:
        return getSustainLevel();
    case ADSRState::Release:
    case ADSRState::Idle:
        break;
    }
    return 0.0f;
}

float EnvelopeGenerator::getPhaseDuration(ADSRState state) const noexcept {
    switch (state) {
    case ADSRState::Attack:
        return getAttackSeconds();
    case ADSRState::Decay:
        return getDecaySeconds();
    case ADSRState::Release:
        return getReleaseSeconds();
    case ADSRState::Sustain:
    case ADSRState::Idle:
        break;
    }
    return 0.0f;
}

void EnvelopeGenerator::setState(ADSRState state) noexcept {
    previousState_ = state_.load(std::memory_order_relaxed);
    state_.store(state, std::memory_order_relaxed);
}

template <typename T>
unsigned EnvelopeGenerator::fillBuffer(T* samples, unsigned count, unsigned remaining) noexcept {
    // With no ramp samples left this is 0: nothing is written and generate moves on to the next
    // phase.
    const unsigned n = std::min(remaining, ramp_.getRemainingSamplesToTargetValue());
    // The difference is what has been written so far: with 512 samples and 112 remaining, writing
    // resumes at index 400.
    T* out = samples + (count - remaining);
    for (unsigned i = 0; i < n; ++i)
        out[i] = conversion::floatToSample<T>(ramp_.process(1));
    return remaining - n;
}

template <typename T>
void EnvelopeGenerator::generate(T* samples, unsigned count, unsigned sampleRate) noexcept {
    // Makes the two states equal at the start of a block, so that a phase carried over from the
    // last block continues its ramp instead of starting it again.
    previousState_ = state_.load(std::memory_order_relaxed);
    ramp_.setSampleRate(sampleRate);
    unsigned remaining = count;
    while (remaining > 0) {
        // Gate and state are read again on each pass, so a gate change can take effect between two
        // phases of the same block.
        const bool gate = gate_.load(std::memory_order_relaxed);
        const ADSRState state = state_.load(std::memory_order_relaxed);
        if (gate && state == ADSRState::Idle) {
            ramp_.setValue(0.0f);
            setState(ADSRState::Attack);
        } else if (gate && state == ADSRState::Release) {
            // A re-trigger climbs from wherever the release has got to.
            setState(ADSRState::Attack);
        } else if (gate && state == ADSRState::Sustain) {
            fill(samples + (count - remaining), remaining, getSustainLevel());
            return;
        } else if (!gate && state == ADSRState::Idle) {
            fill(samples + (count - remaining), remaining, 0.0f);
            return;
        } else if (!gate && state != ADSRState::Release) {
            setState(ADSRState::Release);
        } else {
            // A moving phase: Attack or Decay with the gate open, Release with it closed.
            if (state != previousState_) {
                // Set only on the first pass after a state change, which is when the previous
                // state differs.
                ramp_.setTargetValue(getPhaseTargetAmplitude(state));
                ramp_.setRampDurationMs(phaseMilliseconds(getPhaseDuration(state)));
            }
            remaining = fillBuffer(samples, count, remaining);
            // A phase that ends exactly with the block keeps its state; the next call finds no
            // ramp samples left and advances then.
            if (remaining == 0)
                return;
            // Relies on the order of the enumerators: Decay must follow Attack, Sustain must
            // follow Decay, and Idle must follow Release.
            setState(static_cast<ADSRState>(static_cast<uint32_t>(state) + 1));
        }
    }
}

// The template bodies live in this source file, so another sample type needs its own
// instantiations here to link from elsewhere.
template void EnvelopeGenerator::generate<float>(float*, unsigned, unsigned) noexcept;
template void EnvelopeGenerator::generate<short>(short*, unsigned, unsigned) noexcept;
template unsigned EnvelopeGenerator::fillBuffer<float>(float*, unsigned, unsigned) noexcept;
template unsigned EnvelopeGenerator::fillBuffer<short>(short*, unsigned, unsigned) noexcept;

} // namespace zentrova
