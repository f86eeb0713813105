#pragma once

#include <cstdint>
#include <vector>

namespace zentrova {

// Decodes raw G.711 u-law bytes (no header) to float samples, one per byte; the rate and channel
// layout are the caller's to know. Stateless; any thread but the audio thread.
class ULawDecoder {
public:
    // Replaces samples with the decoded bytes (16-bit G.711 values divided by 32767). An empty input
    // answers false and changes nothing.
    static bool decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples);
};

} // namespace zentrova
