/*
 * Passes both bus counts through to the audio base; the processing itself is left to subclasses.
 */
#include <zentrova/graph/AudioProcessorNode.h>

namespace zentrova {

AudioProcessorNode::AudioProcessorNode(uint32_t numberOfInputs, uint32_t numberOfOutputs)
    : AudioNode(numberOfInputs, numberOfOutputs) {}

AudioProcessorNode::~AudioProcessorNode() = default;

} // namespace zentrova
