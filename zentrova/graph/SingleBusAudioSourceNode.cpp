/*
 * Maps the list-based format and produce calls onto bus 0 and hands the single-bus override's
 * result straight back, so a concrete source never deals with bus lists.
 */
#include <zentrova/graph/SingleBusAudioSourceNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>

namespace zentrova {

SingleBusAudioSourceNode::SingleBusAudioSourceNode() : AudioSourceNode(1) {}

SingleBusAudioSourceNode::~SingleBusAudioSourceNode() = default;

bool SingleBusAudioSourceNode::setBusFormats(AudioBusFormatList& outputFormats) {
    return setBusFormat(outputFormats.getBusFormat(0));
}

bool SingleBusAudioSourceNode::produce(AudioBusList& outputs) noexcept {
    return produce(outputs.getBus(0));
}

} // namespace zentrova
