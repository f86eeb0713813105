#pragma once

#include <cstdint>

namespace zentrova {

// Receives every device block on the real-time audio thread: the I/O unit wrapper and the audio
// processor adapter call it, the bridge implements it.
class AudioProcessorDelegate {
public:
    virtual ~AudioProcessorDelegate() = default;

    // Audio thread. No locks, no allocation, no logging. `buffers` holds one planar float array per
    // channel, input and output at once (processing is in place); both channel counts are the
    // same. Answers whether the graph processed the block (callers do not look at it).
    virtual bool audioProcessingCallback(float* const* buffers, uint32_t inputChannels, uint32_t outputChannels,
                                         uint32_t numberOfSamples, uint32_t samplerate,
                                         uint64_t hostTime) noexcept = 0;
};

} // namespace zentrova
