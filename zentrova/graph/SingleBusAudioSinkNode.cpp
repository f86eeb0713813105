/*
 * Maps the list-based format and consume calls onto bus 0 and hands the single-bus override's
 * result straight back, so a concrete sink never deals with bus lists.
 */
#include <zentrova/graph/SingleBusAudioSinkNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>

namespace zentrova {

SingleBusAudioSinkNode::SingleBusAudioSinkNode() : AudioSinkNode(1) {}

SingleBusAudioSinkNode::~SingleBusAudioSinkNode() = default;

bool SingleBusAudioSinkNode::setBusFormats(AudioBusFormatList& inputFormats) {
    return setBusFormat(inputFormats.getBusFormat(0));
}

bool SingleBusAudioSinkNode::consume(AudioBusList& inputs) noexcept {
    return consume(inputs.getBus(0));
}

} // namespace zentrova
