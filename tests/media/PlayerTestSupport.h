#pragma once

// Fixtures shared by the player tests: files made by sox, lame and oggenc, forged WAV headers,
// and a helper that drains a source.

#include <zentrova/media/AudioPlayerSource.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/media/WavEncoder.h>

#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::test {

// A 16-bit WAV of a sine made by sox ("sine FREQ"; stereo files carry it on both channels).
inline std::string soxSineWav(const TemporaryDirectory& dir, const std::string& name, unsigned rate,
                              unsigned channels, double seconds, double frequency = 440.0) {
    const std::string path = dir.file(name);
    ToolResult r = runTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                            path, "synth", std::to_string(seconds), "sine", std::to_string(frequency), "vol",
                            "0.5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return path;
}

// An MP3 (lame) or Ogg (oggenc) encoding of a WAV, next to it.
inline std::string lameMp3(const std::string& wav, const std::string& mp3) {
    ToolResult r = runTool({"lame", "--quiet", wav, mp3});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return mp3;
}

inline std::string oggencOgg(const std::string& wav, const std::string& ogg) {
    ToolResult r = runTool({"oggenc", "-Q", wav, "-o", ogg});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ogg;
}

// The interleaved samples our decoder reads from a WAV file.
inline std::vector<float> decodedWav(const std::string& path, unsigned* rate = nullptr, unsigned* channels = nullptr) {
    std::vector<float> samples;
    unsigned r = 0, c = 0;
    EXPECT_TRUE(WavDecoder::decode(path, samples, r, c)) << path;
    if (rate != nullptr)
        *rate = r;
    if (channels != nullptr)
        *channels = c;
    return samples;
}

// A plain 44-byte-header WAV with its rate field overwritten.
inline std::vector<uint8_t> wavWithForgedRate(uint32_t rate) {
    std::vector<uint8_t> bytes = WavEncoder::encode(sineShorts(1000, 1, 8000), 8000, 1);
    for (int i = 0; i < 4; ++i)
        bytes[24 + i] = uint8_t(rate >> (8 * i));
    return bytes;
}

// Reads a source until it has delivered `frames` frames or `timeout` passes, retrying after a short
// sleep when a read gives nothing (a streamed source's reader may be behind).
inline std::vector<float> readFrames(AudioPlayerSource& source, unsigned frames, unsigned block,
                                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const unsigned channels = source.getNumberOfChannels();
    std::vector<float> out;
    std::vector<float> buffer(size_t(block) * channels);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < size_t(frames) * channels && std::chrono::steady_clock::now() < deadline) {
        const unsigned want = std::min(block, frames - unsigned(out.size() / channels));
        const unsigned got = source.read(buffer.data(), want);
        EXPECT_LE(got, want);
        out.insert(out.end(), buffer.begin(), buffer.begin() + size_t(got) * channels);
        if (got == 0) {
            if (source.isFinished())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return out;
}

} // namespace zentrova::test
