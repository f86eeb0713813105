#pragma once

#include <cstdint>

namespace zentrova {

// A linear PCM format of 16-bit signed samples in host byte order: the output format of the
// stream converter.
struct AudioFormat {
    double sampleRate = 48000.0;
    uint32_t channels = 2;
    bool interleaved = true;

    bool operator==(const AudioFormat&) const = default;
};

} // namespace zentrova
