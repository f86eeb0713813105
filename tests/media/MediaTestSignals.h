#pragma once

// Signals and measurements shared by the codec tests.

#include "../support/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace zentrova::test {

// Interleaved sine: channel c plays frequency × (c + 1) at the given peak amplitude.
template <typename Sample>
std::vector<Sample> interleavedSine(unsigned frames, unsigned channels, unsigned rate, double frequency,
                                    double amplitude) {
    std::vector<Sample> out(size_t(frames) * channels);
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            out[size_t(f) * channels + c] =
                static_cast<Sample>(amplitude * std::sin(2.0 * M_PI * frequency * (c + 1) * f / rate));
    return out;
}

// Half full scale, as 16-bit samples and as floats.
inline std::vector<short> sineShorts(unsigned frames, unsigned channels, unsigned rate, double frequency = 440.0) {
    return interleavedSine<short>(frames, channels, rate, frequency, 16383.0);
}

inline std::vector<float> sineFloats(unsigned frames, unsigned channels, unsigned rate, double frequency = 440.0) {
    return interleavedSine<float>(frames, channels, rate, frequency, 0.5);
}

// A file's samples as sox decodes them to interleaved 16-bit.
inline std::vector<short> soxShorts(const std::string& path) {
    ToolResult r = runTool({"sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<short> out(r.out.size() / 2);
    std::memcpy(out.data(), r.out.data(), out.size() * 2);
    return out;
}

// RMS in dB (full scale 1.0) of every channel-th sample starting at channel.
inline double rmsDb(const std::vector<float>& samples, unsigned channels = 1, unsigned channel = 0) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = channel; i < samples.size(); i += channels, ++n)
        sum += double(samples[i]) * samples[i];
    return n == 0 ? -200.0 : 10.0 * std::log10(sum / double(n) + 1e-30);
}

// A number that `sox FILE -n stats` prints on the line starting with label (the overall column).
inline double soxStat(const std::string& statsOutput, const std::string& label) {
    std::istringstream lines(statsOutput);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(label, 0) == 0) {
            std::istringstream rest(line.substr(label.size()));
            double value = NAN;
            rest >> value;
            return value;
        }
    }
    return NAN;
}

// Whole number printed by a tool (soxi -s, soxi -r ...).
inline long long toolNumber(const ToolResult& result) {
    try {
        return std::stoll(result.out);
    } catch (...) {
        return -1;
    }
}

// One second of a 440 Hz tone at 16 kHz, mono: 16,000 samples, 64,000 bytes as floats.
inline std::vector<short> toneSecond() {
    std::vector<short> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(8000 * std::sin(2 * 3.14159265 * 440 * double(i) / 16000));
    return samples;
}

// The frames mpg123 itself decodes from an MP3 file (without gapless trimming).
inline long long mpg123Frames(const std::string& path, unsigned channels) {
    ToolResult r = runTool({"mpg123", "-q", "--no-gapless", "-s", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return static_cast<long long>(r.out.size() / (2 * channels));
}

} // namespace zentrova::test
