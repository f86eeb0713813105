#include <zentrova/nodes/Generator.h>

#include <zentrova/core/SampleConversion.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zentrova {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr unsigned kAmplitudeGlideMs = 100;
// Samples computed ahead into a stack array when one value goes to several channels.
constexpr unsigned kChunkFrames = 64;

// A phase outside [0, 2π) after the single subtraction (a frequency above the rate or below 0)
// would otherwise grow or fall without bound, and the waveforms built on comparisons with π would
// leave their range.
float reducePhase(float phase) noexcept {
    if (!std::isfinite(phase))
        return 0.0f;
    double reduced = std::fmod(static_cast<double>(phase), kTwoPi);
    if (reduced < 0.0)
        reduced += kTwoPi;
    const float result = static_cast<float>(reduced);
    // The nearest float to a value just below 2π is 6.2831855, itself past 2π: that is phase 0.
    return static_cast<double>(result) < kTwoPi ? result : 0.0f;
}

} // namespace

Generator::Generator(float frequency) noexcept : Generator(frequency, GeneratorType{0}) {}

Generator::Generator(float frequency, GeneratorType kind) noexcept : kind_(kind), frequency_(frequency) {
    const float amplitude = amplitude_.load(std::memory_order_relaxed);
    amplitudeRamp_.setValue(amplitude);
    amplitudeRamp_.setTargetValue(amplitude);
    amplitudeRamp_.setRampDurationMs(kAmplitudeGlideMs);
}

Generator::Generator(const Generator& other) noexcept
    : phase_(other.phase_), sounding_(true), kind_(other.kind_),
      amplitude_(other.amplitude_.load(std::memory_order_relaxed)),
      frequency_(other.frequency_.load(std::memory_order_relaxed)) {}

Generator::~Generator() = default;

void Generator::prepare(unsigned sampleRate) noexcept {
    amplitudeRamp_.setSampleRate(sampleRate);
    const float amplitude = amplitude_.load(std::memory_order_relaxed);
    if (!sounding_) {
        // An amplitude set before the first sample is where the signal starts: gliding to it from
        // the constructor's full scale would sound a burst the caller never asked for.
        amplitudeRamp_.setValue(amplitude);
        amplitudeRamp_.setTargetValue(amplitude);
        amplitudeRamp_.process(amplitudeRamp_.getRemainingSamplesToTargetValue());
        sounding_ = true;
        return;
    }
    amplitudeRamp_.setTargetValue(amplitude);
}

void Generator::advancePhase(unsigned sampleRate) noexcept {
    const float twiceFrequency = 2.0f * frequency_.load(std::memory_order_relaxed);
    const double increment = static_cast<double>(twiceFrequency) * kPi / static_cast<double>(sampleRate);
    float phase = static_cast<float>(static_cast<double>(phase_) + increment);
    if (static_cast<double>(phase) >= kTwoPi)
        phase = static_cast<float>(static_cast<double>(phase) - kTwoPi);
    if (!(phase >= 0.0f && static_cast<double>(phase) < kTwoPi))
        phase = reducePhase(phase);
    phase_ = phase;
}

template <typename T> void Generator::render(T* samples, unsigned count, unsigned sampleRate) noexcept {
    for (unsigned i = 0; i < count; ++i) {
        const float gain = amplitudeRamp_.process(1);
        samples[i] = conversion::floatToSample<T>(generateSample() * gain);
        advancePhase(sampleRate);
    }
}

template <typename T> void Generator::generate(T* samples, unsigned count, unsigned sampleRate) noexcept {
    prepare(sampleRate);
    render(samples, count, sampleRate);
}

template <typename T> void Generator::generate(AudioBuffer<T>& buffer) noexcept {
    const unsigned frames = buffer.getNumberOfFrames();
    const unsigned channels = buffer.getNumberOfChannels();
    const unsigned sampleRate = buffer.getSampleRate();
    prepare(sampleRate);
    if (channels == 0) {
        return;
    }
    const bool interleaved = buffer.getIsInterleaved();
    const std::size_t stride = interleaved ? channels : 1u;
    T chunk[kChunkFrames];
    for (unsigned frame = 0; frame < frames; frame += kChunkFrames) {
        const unsigned count = std::min(kChunkFrames, frames - frame);
        render(chunk, count, sampleRate);
        for (unsigned c = 0; c < channels; ++c) {
            T* out =
                buffer.getWritePointer(c) + (interleaved ? c : 0u) + static_cast<std::size_t>(frame) * stride;
            for (unsigned i = 0; i < count; ++i)
                out[i * stride] = chunk[i];
        }
    }
}

template void Generator::generate<float>(float*, unsigned, unsigned) noexcept;
template void Generator::generate<short>(short*, unsigned, unsigned) noexcept;
template void Generator::generate<float>(AudioBuffer<float>&) noexcept;
template void Generator::generate<short>(AudioBuffer<short>&) noexcept;

} // namespace zentrova
