#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <cstdint>
#include <vector>

namespace zentrova {

// Encodes mono 16-bit samples as a constant-bit-rate MP3 stream (LAME at its default bit rate)
// held in memory. The stream carries no tag of any kind, not even the Info frame LAME would
// otherwise leave unfilled at the front.
//
// Stateless; any thread but the audio thread. On failure it logs at error level and returns an
// empty vector: a partial stream is never returned.
class Mp3Encoder {
public:
    static std::vector<uint8_t> encode(const std::vector<short>& samples, unsigned sampleRate);
    // A mono buffer's samples at sampleRate; any other channel count is refused with
    // "Error: Can only encode mono audio." and an empty vector.
    static std::vector<uint8_t> encode(const AudioBuffer<short>& buffer, unsigned sampleRate);
};

} // namespace zentrova
