/*
 * Fixes the input count at zero, so a source only gives audio out.
 */
#include <zentrova/graph/AudioSourceNode.h>

namespace zentrova {

AudioSourceNode::AudioSourceNode(uint32_t numberOfOutputs) : AudioNode(0, numberOfOutputs) {}

AudioSourceNode::~AudioSourceNode() = default;

} // namespace zentrova
