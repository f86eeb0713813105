#pragma once

#include <samplerate.h>

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace zentrova::test {

// Interleaved sine of frequency hz on every channel (channel c shifted by c radians).
inline std::vector<float> sine(std::size_t frames, unsigned channels, double hz, double rate) {
    std::vector<float> samples(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            samples[f * channels + c] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * hz * f / rate + c));
        }
    }
    return samples;
}

// Frames [first, first + count) of an interleaved signal, copied into a heap block of their own, as
// a caller's buffer is: a converter that reads before the block reads outside it (AddressSanitizer
// reports it) and finds no neighbouring sample there. Slices of one array would hide exactly that.
inline std::unique_ptr<float[]> separateBlock(const std::vector<float>& signal, std::size_t first,
                                              std::size_t count, unsigned channels) {
    auto block = std::make_unique<float[]>(count * channels);
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(first * channels), count * channels, block.get());
    return block;
}

// The library's own answer: one linear converter fed the whole signal at once.
inline std::vector<float> referenceConvert(const std::vector<float>& input, unsigned channels, double ratio,
                                           bool endOfInput) {
    int error = 0;
    SRC_STATE* state = src_new(SRC_LINEAR, static_cast<int>(channels), &error);
    std::vector<float> output(static_cast<std::size_t>(input.size() * ratio) + 64 * channels);
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = static_cast<long>(input.size() / channels);
    data.data_out = output.data();
    data.output_frames = static_cast<long>(output.size() / channels);
    data.end_of_input = endOfInput ? 1 : 0;
    data.src_ratio = ratio;
    src_process(state, &data);
    src_delete(state);
    output.resize(static_cast<std::size_t>(data.output_frames_gen) * channels);
    return output;
}

// Positive-going zero crossings per second of channel 0.
inline double crossingsPerSecond(const std::vector<float>& samples, unsigned channels, double rate) {
    std::size_t crossings = 0, first = 0, last = 0;
    for (std::size_t f = 1; f < samples.size() / channels; ++f) {
        if (samples[(f - 1) * channels] < 0.0f && samples[f * channels] >= 0.0f) {
            if (crossings == 0) {
                first = f;
            }
            last = f;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / static_cast<double>(last - first);
}

} // namespace zentrova::test
