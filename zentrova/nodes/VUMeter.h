#pragma once

#include <cstdint>
#include <vector>

namespace zentrova {

// The arithmetic of a VU meter: one block of one channel measured as RMS and peak, each in decibels
// and as a 0..1 meter value, and a sliding window of such readings averaged with equal weights.
//
// Decibels come from the power-ratio conversion applied to amplitudes (10 x log10), so a full-scale
// sine reads about -1.5 for its RMS; meters built on this scale rely on it. Meter values come from
// a table that maps 0..-60 dB onto 1..0 in 5-entry steps.
//
// setup allocates (the window); measure and push do not. One thread at a time.
class VUMeter {
public:
    struct Levels {
        float level = 0.0f;        // RMS meter value
        float levelDBFS = -160.0f; // RMS decibels
        float peak = 0.0f;         // peak meter value
        float peakDBFS = -160.0f;  // peak decibels
    };

    // Longest window, in time and in entries: a duration beyond these could only come from a setting
    // nobody means, and would cost an allocation of its size.
    static constexpr float MAX_DURATION_MS = 60000.0f;
    static constexpr uint32_t MAX_HISTORY_LENGTH = 65536;

    // samples[0], samples[stride], ... for count frames. Silence (or no frames) reads 0 and -160.
    static Levels getLevelsForBuffer(const float* samples, unsigned count, unsigned stride = 1) noexcept;
    // 0 at or below -60 dB, 1 at or above 0 dB, else the table entry 5 x (whole decibels below 0).
    static float meterValue(float dB) noexcept;
    // Entry i (0..299) of meterLUT: ((10^(d/20) - 0.001) / 0.999)^2 with d = -60 i / 299.
    static float tableEntry(unsigned index) noexcept;

    // The window length in blocks for blocks of `frames` at `sampleRate`: rate x duration / 1000 /
    // frames in single precision, rounded half away from zero, at least 1, at most
    // MAX_HISTORY_LENGTH, with the duration held to [0, MAX_DURATION_MS] (NaN counts as 0).
    static uint32_t historyLengthFor(uint32_t sampleRate, uint32_t frames, float durationMs) noexcept;

    // Replaces the window with one of historyLengthFor(...) fresh entries (meter values 0, decibels
    // -160), reusing its storage when large enough.
    void setup(uint32_t sampleRate, uint32_t frames, float durationMs);
    // As setup, for a window of `length` entries (at least 1).
    void setupLength(uint32_t length);
    // Stores the reading in the next entry and answers calculateMeanLevels(). Before any setup the
    // window has one entry.
    Levels addLevels(const Levels& reading) noexcept;
    // The means over the whole window, fresh entries included (each entry / length, summed in entry
    // order); then the next entry becomes the one to write.
    Levels calculateMeanLevels() noexcept;

    uint32_t getHistoryLength() const noexcept { return static_cast<uint32_t>(history_.size()); }

private:
    std::vector<Levels> history_ = std::vector<Levels>(1);
    uint32_t historyIndex_ = 0;
};

} // namespace zentrova
