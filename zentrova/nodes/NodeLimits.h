#pragma once

#include <cstdint>

namespace zentrova {

// The largest block, in frames, that nodes with fixed internal storage (scratch buffers, envelopes)
// take. A graph may run longer blocks (its maxNumberOfFrames allows up to 1,048,576), so such a node
// refuses a longer format at negotiation, with an error log, rather than grow storage on the audio
// thread.
inline constexpr uint32_t NODE_MAX_NUMBER_OF_FRAMES = 48000;

} // namespace zentrova
