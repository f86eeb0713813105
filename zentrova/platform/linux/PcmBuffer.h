#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrova {

// One block of interleaved 16-bit samples: frameLength frames of `stride` samples each, in storage
// made once for frameCapacity frames.
struct PcmBuffer {
    PcmBuffer() = default;
    PcmBuffer(uint32_t capacity, uint32_t channels)
        : samples(static_cast<size_t>(capacity) * channels), frameCapacity(capacity), stride(channels) {}

    std::vector<int16_t> samples;
    uint32_t frameCapacity = 0;
    uint32_t frameLength = 0;
    uint32_t stride = 2;

    const int16_t* data() const { return samples.data(); }
    int16_t* data() { return samples.data(); }
};

} // namespace zentrova
