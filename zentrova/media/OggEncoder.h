#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <cstdint>
#include <vector>

namespace zentrova {

// Encodes mono 16-bit samples as an Ogg Vorbis file image in memory (variable bit rate, quality
// 0.1, no comments). The headers sit on pages of their own and the last page carries the
// end-of-stream flag. Each call draws its stream serial number from its own random generator.
//
// Stateless; any thread but the audio thread. Inputs shorter than 5121 samples and library
// failures are logged at error level and give an empty vector.
class OggEncoder {
public:
    static std::vector<uint8_t> encode(const std::vector<short>& samples, unsigned sampleRate);
    // A mono buffer's samples at sampleRate; any other channel count is refused with
    // "Error: Can only encode mono audio." and an empty vector.
    static std::vector<uint8_t> encode(const AudioBuffer<short>& buffer, unsigned sampleRate);
};

} // namespace zentrova
