/*
 * Negates samples in place, with the buffer form passing each of its memory blocks to the pointer
 * form.
 */
#include <zentrova/nodes/Invert.h>

#include <cstddef>

namespace zentrova {

void Invert::process(AudioBuffer<float>& buffer) noexcept {
    const bool interleaved = buffer.getIsInterleaved();
    // Interleaved stereo of 256 frames is one run of 512 samples; planar stereo is two runs of
    // 256.
    const std::size_t perBlock = static_cast<std::size_t>(buffer.getNumberOfFrames()) *
                                 (interleaved ? buffer.getNumberOfChannels() : 1u);
    for (unsigned b = 0; b < buffer.getNumberOfBuffers(); ++b)
        process(buffer.getWritePointer(b), static_cast<unsigned>(perBlock));
}

void Invert::process(float* samples, unsigned count) noexcept {
    for (unsigned i = 0; i < count; ++i)
        samples[i] = -samples[i];
}

} // namespace zentrova
