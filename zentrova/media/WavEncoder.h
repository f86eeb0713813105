#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <cstdint>
#include <vector>

namespace zentrova {

// Writes interleaved samples as a complete RIFF/WAVE file image in memory: 16-bit integer PCM for
// T = short (the values stored exactly), 32-bit IEEE float for T = float.
//
// Stateless; any thread but the audio thread. Failures (no channels, a rate the format cannot
// hold, more data than a WAV file can address) are logged at error level and give an empty vector.
class WavEncoder {
public:
    // The buffer's channels and frames at sampleRate (the buffer's own rate is not used). Planar
    // buffers are interleaved on the way.
    template <typename T>
    static std::vector<uint8_t> encode(const AudioBuffer<T>& buffer, unsigned sampleRate);

    // numberOfFrames frames of numberOfChannels samples each, frame after frame.
    template <typename T>
    static std::vector<uint8_t> encode(const T* interleaved, unsigned numberOfFrames, unsigned sampleRate,
                                       unsigned numberOfChannels);

    // Frames = size / channels. An empty vector gives a file of one silent frame rather than none.
    template <typename T>
    static std::vector<uint8_t> encode(const std::vector<T>& interleaved, unsigned sampleRate,
                                       unsigned numberOfChannels);
};

} // namespace zentrova
