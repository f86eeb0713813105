#pragma once

#include <cstdint>
#include <memory>

namespace zentrova {

// A stereo noise gate over interleaved samples. Each block's peak (both channels) is compared with
// an opening threshold while the gate is closed or releasing and with a lower closing threshold
// while it is opening or open (hysteresis); a four-state machine (closed, attack, open, hold then
// release) moves a gain between 0 and 1 linearly, one step per block, the ramp spread over the
// block's frames. Attack and release are counted in whole blocks, so an attack shorter than half a
// block opens within one block.
//
// Any thread: the settings, their getters and isOpen() (single relaxed atomic words; a threshold's
// decibel value and its amplitude are two words, and a block uses the amplitude alone). Audio
// thread: process, which owns the state, the gain and the hold timer. Not copyable.
class NoiseGate {
public:
    enum class State : uint32_t {
        Closed = 0,  // gain 0; a peak at the opening threshold starts the attack
        Attack = 1,  // gain rising by one step per block
        Open = 2,    // gain 1
        Release = 3, // gain held for the hold time, then falling by one step per block
    };

    // Opening -40 dB, closing -49 dB, attack 5 ms, hold 200 ms, release 150 ms, enabled, closed.
    explicit NoiseGate(unsigned sampleRate);
    ~NoiseGate();
    NoiseGate(const NoiseGate&) = delete;
    NoiseGate& operator=(const NoiseGate&) = delete;

    // Audio thread. One block of `frames` interleaved stereo frames; input and output may be the
    // same array. Disabled: a plain copy, the state frozen. A block of 0 frames changes nothing.
    void process(const float* input, float* output, unsigned frames) noexcept;

    void setEnabled(bool enabled) noexcept;
    bool isEnabled() const noexcept;
    // True while opening or open; a gate in its hold counts as closed.
    bool isOpen() const noexcept;
    State getState() const noexcept;

    // Steps are recomputed from the rate at every block.
    void setSampleRate(unsigned sampleRate) noexcept;
    unsigned getSampleRate() const noexcept;

    // Stored as given; tested as an amplitude (10^(dB/20), 1.0 above 0 dB, 1e-8 below -160 dB).
    void setOpenThresholdDB(float dB) noexcept;
    float getOpenThresholdDB() const noexcept;
    void setCloseThresholdDB(float dB) noexcept;
    float getCloseThresholdDB() const noexcept;

    // Seconds, stored as given. Step counts round to whole blocks; a count that is not a number or
    // negative counts as 0 (a single-block ramp).
    void setAttackTimeSeconds(float seconds) noexcept;
    float getAttackTimeSeconds() const noexcept;
    void setHoldTimeSeconds(float seconds) noexcept;
    float getHoldTimeSeconds() const noexcept;
    void setReleaseTimeSeconds(float seconds) noexcept;
    float getReleaseTimeSeconds() const noexcept;

    // The gain the last block ended at, in [0, 1]. Audio thread (or a quiet gate).
    float getVolume() const noexcept;

private:
    struct Impl;
    void prepareNextState() noexcept;
    void calculateDeltaVolumes(unsigned frames) noexcept;
    void setVolume(const float* input, float* output, unsigned frames) noexcept;

    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
