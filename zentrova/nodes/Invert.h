#pragma once

#include <zentrova/core/AudioBuffer.h>

namespace zentrova {

// Sign inversion in place: every sample's sign bit is flipped (x becomes -x, 0 becomes -0, nothing
// else changes). No state; any thread that owns the samples.
class Invert {
public:
    void process(AudioBuffer<float>& buffer) noexcept;
    void process(float* samples, unsigned count) noexcept;
};

} // namespace zentrova
