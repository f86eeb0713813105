#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/Ramp.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

// The waveform a generator makes; 0 only inside a base class being built.
enum class GeneratorType : uint32_t {
    Impulse = 1,
    Sawtooth = 2,
    Sine = 3,
    Square = 4,
    Triangle = 5,
    WhiteNoise = 6,
};

// An oscillator: a running phase in radians, a frequency and an amplitude whose changes glide over
// 100 ms. Subclasses supply one waveform through generateSample().
//
// Control thread (any thread): setFrequency, setAmplitude and the getters, single relaxed atomic
// words. Audio thread: generate, which owns the phase, the glide and the subclass state. A new
// generator starts at phase 0 and, in its first generate call, at the amplitude set by then without
// a fade: only changes made after it has started sounding glide.
class Generator {
public:
    explicit Generator(float frequency) noexcept;
    // Takes over phase, frequency, amplitude and kind; the copy's glide starts from silence, so it
    // fades in over 100 ms the first time it generates (it continues a signal already sounding).
    Generator(const Generator& other) noexcept;
    Generator& operator=(const Generator&) = delete;
    virtual ~Generator();

    // Any thread. No bounds: 0 <= f < sample rate gives the textbook waveform; any other finite
    // value stays bounded (the phase is reduced into [0, 2π)).
    float getFrequency() const noexcept { return frequency_.load(std::memory_order_relaxed); }
    void setFrequency(float frequency) noexcept { frequency_.store(frequency, std::memory_order_relaxed); }
    // Any thread. No bounds; a change glides over 100 ms from the next generate call.
    float getAmplitude() const noexcept { return amplitude_.load(std::memory_order_relaxed); }
    void setAmplitude(float amplitude) noexcept { amplitude_.store(amplitude, std::memory_order_relaxed); }

    GeneratorType getType() const noexcept { return kind_; }

    // Audio thread. Writes count consecutive samples; the amplitude is read once per call. The
    // 16-bit form writes each sample clamped to [-1, 1] times 32767, truncated.
    template <typename T> void generate(T* samples, unsigned count, unsigned sampleRate) noexcept;
    // Audio thread. One sample per frame at the buffer's rate, the same value in every channel.
    template <typename T> void generate(AudioBuffer<T>& buffer) noexcept;

protected:
    Generator(float frequency, GeneratorType kind) noexcept;

    // Audio thread. One sample from the current phase; the phase is advanced by the caller.
    virtual float generateSample() noexcept = 0;
    float getPhase() const noexcept { return phase_; }

private:
    // Start of a call: the rate and the amplitude target of the glide.
    void prepare(unsigned sampleRate) noexcept;
    template <typename T> void render(T* samples, unsigned count, unsigned sampleRate) noexcept;
    void advancePhase(unsigned sampleRate) noexcept;

    // Written by the audio thread only.
    float phase_ = 0.0f;
    math::Ramp amplitudeRamp_;
    // Until the first generate call the amplitude is a setting, not a change to glide through.
    bool sounding_ = false;

    const GeneratorType kind_;

    // Written by the control side.
    std::atomic<float> amplitude_{1.0f};
    std::atomic<float> frequency_;
};

extern template void Generator::generate<float>(float*, unsigned, unsigned) noexcept;
extern template void Generator::generate<short>(short*, unsigned, unsigned) noexcept;
extern template void Generator::generate<float>(AudioBuffer<float>&) noexcept;
extern template void Generator::generate<short>(AudioBuffer<short>&) noexcept;

} // namespace zentrova
