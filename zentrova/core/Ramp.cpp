/*
 * Moves a gain toward its target along a straight line counted in samples, and multiplies blocks
 * by a moving gain. The setters refill the count of remaining samples; process() spends it and
 * lands exactly on the target when it runs out. The static multiply functions touch no ramp state
 * and take both gains from the caller.
 */
#include <zentrova/core/Ramp.h>

#include <cmath>
#include <cstddef>

namespace zentrova::math {

namespace {

// Truncates toward zero and holds the result to the unsigned 32-bit range.
template <typename F> uint32_t toSamples(F value) noexcept {
    // Written as a negation so that NaN, which fails every comparison, gives 0 instead of reaching
    // the cast.
    if (!(value > F(0))) {
        return 0;
    }
    // Casting a value beyond the target type's range is undefined, so 2^32 and above stop here.
    if (value >= F(4294967296.0)) {
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

void Ramp::restartWith(unsigned n) noexcept {
    rampDurationSamples_ = n;
    remainingSamples_ = n;
}

void Ramp::setValue(float v) noexcept {
    value_ = v;
    // With a duration of 0 nothing is left to count down, so the next process() returns the target
    // and not v.
    remainingSamples_ = rampDurationSamples_;
}

void Ramp::setRampDurationSamples(unsigned n) noexcept {
    if (n != rampDurationSamples_) {
        restartWith(n);
    }
}

void Ramp::setSampleRate(unsigned rate) noexcept {
    // No rate converts milliseconds to nothing; keeping the old one keeps the ramp usable.
    if (rate == sampleRate_ || rate == 0) {
        return;
    }
    const uint32_t oldRate = sampleRate_;
    sampleRate_ = rate;
    // Keeps the ramp's length in time: 4410 samples at 44100 become 2205 at 22050.
    const uint32_t n = toSamples(static_cast<float>(rampDurationSamples_) *
                                 (static_cast<float>(rate) / static_cast<float>(oldRate)));
    if (n != rampDurationSamples_) {
        restartWith(n);
    }
}

unsigned Ramp::getRampDurationMs() const noexcept {
    return toSamples(static_cast<float>(rampDurationSamples_) / static_cast<float>(sampleRate_) * 1000.0f);
}

void Ramp::setRampDurationMs(unsigned ms) noexcept {
    const double n = static_cast<double>(static_cast<float>(ms)) / 1000.0 * static_cast<double>(sampleRate_);
    const uint32_t samples = toSamples(n);
    if (samples != rampDurationSamples_) {
        restartWith(samples);
    }
}

float Ramp::process(unsigned frames) noexcept {
    if (remainingSamples_ == 0) {
        value_ = targetValue_;
        return value_;
    }
    const float previous = value_;
    if (frames >= remainingSamples_) {
        value_ = targetValue_;
        remainingSamples_ = 0;
    } else {
        // Dividing the distance left by the samples left keeps the slope constant across blocks:
        // from 0 to 1 with 100 left, 25 frames give 0.25, and the next 25 add 25 x 0.75 / 75,
        // again 0.25.
        value_ +=
            static_cast<float>(frames) * ((targetValue_ - value_) / static_cast<float>(remainingSamples_));
        remainingSamples_ -= frames;
    }
    return previous;
}

void Ramp::rampMultiply(const float* source, float* destination, float startValue, float endValue,
                        unsigned count) noexcept {
    if (count == 0) {
        return;
    }
    const float step = (endValue - startValue) / static_cast<float>(count);
    float gain = startValue;
    for (unsigned i = 0; i < count; ++i) {
        destination[i] = source[i] * gain;
        gain += step;
    }
}

void Ramp::rampMultiplyInterleaved(const float* source, float* destination, float startValue, float endValue,
                                   unsigned numberOfFrames, unsigned numberOfChannels) noexcept {
    if (numberOfFrames == 0 || numberOfChannels == 0) {
        return;
    }
    const float step = (endValue - startValue) / static_cast<float>(numberOfFrames);
    float gain = startValue;
    std::size_t index = 0;
    for (unsigned f = 0; f < numberOfFrames; ++f) {
        for (unsigned c = 0; c < numberOfChannels; ++c, ++index) {
            destination[index] = source[index] * gain;
        }
        gain += step;
    }
}

} // namespace zentrova::math
