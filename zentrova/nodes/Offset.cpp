/*
 * Adds a constant to samples in place, reading it once per call so that a concurrent change cannot
 * split a block.
 */
#include <zentrova/nodes/Offset.h>

#include <cstddef>

namespace zentrova {

namespace {

void addTo(float* samples, unsigned count, float offset) noexcept {
    for (unsigned i = 0; i < count; ++i)
        samples[i] += offset;
}

} // namespace

void Offset::process(AudioBuffer<float>& buffer) noexcept {
    const float offset = getOffset();
    const bool interleaved = buffer.getIsInterleaved();
    // An interleaved buffer holds all channels: 512 stereo frames make 1024 samples, against 512
    // in each planar buffer.
    const std::size_t perBlock = static_cast<std::size_t>(buffer.getNumberOfFrames()) *
                                 (interleaved ? buffer.getNumberOfChannels() : 1u);
    for (unsigned b = 0; b < buffer.getNumberOfBuffers(); ++b)
        addTo(buffer.getWritePointer(b), static_cast<unsigned>(perBlock), offset);
}

void Offset::process(float* samples, unsigned count) noexcept {
    addTo(samples, count, getOffset());
}

} // namespace zentrova
