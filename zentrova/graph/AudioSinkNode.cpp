/*
 * Fixes the output count at zero, so a sink only takes audio.
 */
#include <zentrova/graph/AudioSinkNode.h>

namespace zentrova {

AudioSinkNode::AudioSinkNode(uint32_t numberOfInputs) : AudioNode(numberOfInputs, 0) {}

AudioSinkNode::~AudioSinkNode() = default;

} // namespace zentrova
