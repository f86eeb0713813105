#pragma once

// Caller-side buffers and signal checks shared by the graph's block-processing tests.

#include <zentrova/core/AudioBuffer.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace zentrova::test {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Planar caller storage of a fixed shape, viewed as one AudioBuffer.
struct CallerBlock {
    CallerBlock(unsigned channels, unsigned frames, unsigned rate)
        : storage(channels, std::vector<float>(frames, 0.0f)), pointers(channels),
          buffer(channels, frames, false, rate, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c)
            pointers[c] = storage[c].data();
    }
    CallerBlock(const CallerBlock&) = delete;
    CallerBlock& operator=(const CallerBlock&) = delete;

    void fill(float value) {
        for (auto& channel : storage)
            std::fill(channel.begin(), channel.end(), value);
    }
    bool allEqual(float value) const {
        for (const auto& channel : storage)
            for (float s : channel)
                if (s != value)
                    return false;
        return true;
    }

    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// Amplitude and phase of a sine of `frequency` in one window, by quadrature against the ideal.
struct Tone {
    double amplitude;
    double phase;
};

inline Tone measureTone(const std::vector<float>& x, size_t start, size_t length, double frequency, double rate) {
    double i = 0.0, q = 0.0;
    for (size_t n = 0; n < length; ++n) {
        const double w = kTwoPi * frequency * static_cast<double>(start + n) / rate;
        i += x[start + n] * std::sin(w);
        q += x[start + n] * std::cos(w);
    }
    return Tone{ 2.0 * std::hypot(i, q) / static_cast<double>(length), std::atan2(q, i) };
}

inline double wrappedDifference(double a, double b) {
    return std::remainder(a - b, kTwoPi);
}

} // namespace zentrova::test
