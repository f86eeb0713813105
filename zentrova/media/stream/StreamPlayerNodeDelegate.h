#pragma once

#include <cstdint>

namespace zentrova {

class StreamPlayerNode;

// Told the graph's sample rate by the stream player node at every block, on the audio thread.
class StreamPlayerNodeDelegate {
public:
    virtual ~StreamPlayerNodeDelegate() = default;
    virtual void streamPlayerNodeDidChangeSampleRate(StreamPlayerNode* node, uint32_t sampleRate) noexcept = 0;
};

} // namespace zentrova
