#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <vector>

namespace zentrova {

// What the single-channel encoders (MP3, Ogg) take from a 16-bit buffer. Stateless; any thread but
// the audio thread.
class EncoderInput {
public:
    // Copies a mono buffer's samples into `samples`; any other channel count is refused, logged as
    // "Error: Can only encode mono audio.", and leaves `samples` as it was.
    static bool monoSamples(const AudioBuffer<short>& buffer, std::vector<short>& samples);
};

} // namespace zentrova
