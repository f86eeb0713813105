#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/media/Codec.h>

#include <cstdint>
#include <vector>

namespace zentrova {

// The one entry point the recorders encode through: float samples to the bytes of a whole file in
// the chosen codec.
//
// WAV keeps every channel as 16-bit PCM; MP3 and Ogg carry the first channel only (a stereo
// recording becomes a mono file of its left channel). APPLE has no encoder and gives an empty
// vector without a message. Stateless; any thread but the audio thread.
class AudioEncoder {
public:
    // The buffer's own channel count, frame count and sample rate are used; interleaved and planar
    // buffers are both accepted. Failures are logged at error level and give an empty vector.
    static std::vector<uint8_t> encode(const AudioBuffer<float>& buffer, Codec codec);
};

} // namespace zentrova
