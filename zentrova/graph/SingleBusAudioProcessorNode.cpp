/*
 * Adapts the list-based processor interface to nodes with one bus per side, by passing bus 0 of
 * each list to the single-bus operation and returning its result unchanged.
 */
#include <zentrova/graph/SingleBusAudioProcessorNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>

namespace zentrova {

SingleBusAudioProcessorNode::SingleBusAudioProcessorNode() : AudioProcessorNode(1, 1) {}

SingleBusAudioProcessorNode::~SingleBusAudioProcessorNode() = default;

bool SingleBusAudioProcessorNode::setBusFormats(AudioBusFormatList& inputFormats,
                                                AudioBusFormatList& outputFormats) {
    return setBusFormat(inputFormats.getBusFormat(0), outputFormats.getBusFormat(0));
}

bool SingleBusAudioProcessorNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    // The AudioBus arguments select the single-bus overload, so this does not call itself.
    return process(inputs.getBus(0), outputs.getBus(0));
}

} // namespace zentrova
