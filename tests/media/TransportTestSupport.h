#pragma once

// Shared by the memory source, synchronized player and transport tests: files made by sox and
// read back independently through libsndfile, a WAV of known float values, and a Goertzel
// measurement of one frequency.

#include <zentrova/core/SampleConversion.h>

#include "MediaTestSignals.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zentrova::test {

// A file's interleaved samples read through libsndfile: 16-bit files as shorts divided the way
// our WAV reader divides them, float files as they are stored.
struct SndfileAudio {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<float> samples;
    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    float at(unsigned channel, size_t frame) const { return samples[frame * channels + channel]; }
};

inline SndfileAudio readWithSndfile(const std::string& path) {
    SndfileAudio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr)
        return audio;
    audio.rate = static_cast<unsigned>(info.samplerate);
    audio.channels = static_cast<unsigned>(info.channels);
    const size_t count = static_cast<size_t>(info.frames) * info.channels;
    audio.samples.resize(count);
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        std::vector<short> shorts(count);
        EXPECT_EQ(sf_readf_short(file, shorts.data(), info.frames), info.frames);
        conversion::shortIntToFloat(shorts.data(), audio.samples.data(), static_cast<unsigned>(count));
    } else {
        EXPECT_EQ(sf_readf_float(file, audio.samples.data(), info.frames), info.frames);
    }
    sf_close(file);
    return audio;
}

// A 32-bit float WAV whose sample (c, f) is value(c, f).
template <typename Value>
void writeFloatWav(const std::string& path, unsigned channels, unsigned rate, unsigned frames, Value value) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(size_t(frames) * channels);
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            samples[size_t(f) * channels + c] = value(c, f);
    ASSERT_EQ(sf_writef_float(file, samples.data(), frames), static_cast<sf_count_t>(frames));
    sf_close(file);
}

// Magnitude of `frequency` in every channel-th sample from `channel`, scaled so that a full-scale
// sine of that frequency measures about 1.0.
inline double goertzel(const std::vector<float>& samples, unsigned channels, unsigned channel, double rate,
                       double frequency) {
    const double w = 2.0 * M_PI * frequency / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    size_t n = 0;
    for (size_t i = channel; i < samples.size(); i += channels, ++n) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return n == 0 ? 0.0 : 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

} // namespace zentrova::test
