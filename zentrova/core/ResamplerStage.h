#pragma once

#include <vector>

namespace zentrova::resampler {

// What the linear libsamplerate converter is handed, so that it never reads outside our memory.
//
// Given a block of a single frame, that converter interpolates from the frame stored just before
// the pointer it was handed instead of from its own memory of the last frame it used: it reads
// before the caller's buffer, and a block cut out of separately allocated memory comes out wrong.
// A block of two frames or more never reads outside itself. So a lone frame is converted from a
// staging copy whose previous slot holds exactly what the converter remembers: the last frame it
// used, or, for a converter just made or reset, the first frame of its first block (which is what
// the converter takes as its starting point).
//
// One stage per converter, used by the converter's thread. Allocates only when constructed; every
// other operation is noexcept and allocation-free, so it runs on the audio thread.
class ResamplerStage {
public:
    explicit ResamplerStage(unsigned numberOfChannels);

    unsigned getNumberOfChannels() const noexcept { return channels_; }

    // The input to hand the converter for `frames` interleaved frames at `input`: the caller's own
    // block for two frames or more, the staged copy for one. Call right before the conversion.
    const float* prepare(const float* input, long frames) noexcept;

    // After a successful conversion of `frames` frames from `block` (what prepare answered) of
    // which the converter used `used`: remembers the last frame used.
    void converted(const float* block, long frames, long used) noexcept;

    // After the converter was reset: it remembers nothing until its next block.
    void reset() noexcept { fresh_ = true; }

private:
    unsigned channels_;
    std::vector<float> slots_; // the frame the converter remembers, then the lone frame
    bool fresh_ = true;
};

} // namespace zentrova::resampler
