/*
 * Gives audio nodes their default behaviour: the start, stop and reserve hooks do nothing and
 * report success, and no fixed channel count is claimed until a subclass overrides it.
 */
#include <zentrova/graph/AudioNode.h>

namespace zentrova {

AudioNode::AudioNode(uint32_t numberOfInputs, uint32_t numberOfOutputs)
    : Node(numberOfInputs, numberOfOutputs) {}

AudioNode::~AudioNode() = default;

std::string AudioNode::getDisplayName() const {
    return getObjectID() + " (" + getType() + ")";
}

void AudioNode::onGraphStart() {}

Result<void> AudioNode::reserveForBlocks(uint32_t, uint32_t) {
    return {};
}

void AudioNode::onGraphStop() {}

std::optional<uint32_t> AudioNode::getChannelsPerBus() const {
    return std::nullopt;
}

} // namespace zentrova
