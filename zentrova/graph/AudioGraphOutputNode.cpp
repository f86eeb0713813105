/*
 * Delivers a graph's finished block: what reached this sink's input buses goes into the caller's
 * output buses. The caller's list, bus count and bus 0 are stored before the nodes run, and both
 * consume forms then read them through one shared template. The stored pointers are borrowed, so
 * they have to be set again for each block.
 */
#include <zentrova/graph/AudioGraphOutputNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/graph/AudioBusSpan.h>
#include <zentrova/graph/CallerBuses.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>

namespace zentrova {

AudioGraphOutputNode::AudioGraphOutputNode(uint32_t numberOfInputs) : AudioSinkNode(numberOfInputs) {
    setObjectSubtype(getNodeTypeInfo().getFQTypeName());
    registerProperty(CALLER_MUTED_PROPERTY, getNodeTypeInfo().getProperty(CALLER_MUTED_PROPERTY),
                     callerMutedGetter(isMuted_), callerMutedSetter(isMuted_));
}

AudioGraphOutputNode::~AudioGraphOutputNode() = default;

NodeTypeInfo AudioGraphOutputNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "GraphOutput";
    info.displayName = "Graph Output";
    info.description = "Routes audio output to the parent audio graph.";
    info.properties.set(CALLER_MUTED_PROPERTY, callerMutedPropertyInfo());
    return info;
}

bool AudioGraphOutputNode::setBusFormats(AudioBusFormatList& inputFormats) {
    return callerFormatsAgree(inputFormats);
}

void AudioGraphOutputNode::setGraphOutAudioBuses(const AudioBusList* buses, bool lentBus0) noexcept {
    const uint32_t count = buses != nullptr ? buses->getNumberOfBuses() : 0;
    // A null or empty list gives count 0 and a null bus 0, so the loop in consumeFrom never
    // reaches either pointer.
    setGraphOutAudioBuses(buses, count, count >= 1 ? &buses->getBus(0) : nullptr, lentBus0);
}

bool AudioGraphOutputNode::consume(AudioBusList& inputs) noexcept {
    return consumeFrom(inputs);
}

bool AudioGraphOutputNode::consume(AudioBusSpan& inputs) noexcept {
    return consumeFrom(inputs);
}

template <typename Buses> bool AudioGraphOutputNode::consumeFrom(Buses& inputs) noexcept {
    // Loaded once, so a change in mid-block cannot mute some buses and not others.
    const bool muted = isMuted_.load();
    const AudioBusList* caller = graphOutAudioBuses_;
    const uint32_t callerCount = graphOutCount_;

    // Only caller buses that exist and carry a buffer are written; the graph reports a short caller
    // list in its own log line.
    const uint32_t count = std::min(inputs.getNumberOfBuses(), callerCount);
    // With 2 input buses and 1 caller bus, only bus 0 is handled.
    for (uint32_t i = 0; i < count; ++i) {
        const AudioBus& bus = inputs.getBus(i);
        AudioBuffer<float>* destination = (i == 0 ? graphOutBus0_ : &caller->getBus(i))->getBuffer();
        if (!bus.isConnected() || destination == nullptr)
            continue;
        // Muting comes before the lent case because a lent buffer already holds the feeding node's
        // samples and must be zeroed. Unmuted, only the sample rate is left to carry over.
        if (muted)
            clearCallerBuffer(*destination);
        else if (i == 0 && lentBus0_)
            destination->setSampleRate(bus.getBuffer()->getSampleRate());
        else
            copyCallerBuffer(*bus.getBuffer(), *destination);
    }
    // Skipped buses do not count as failure.
    return true;
}

} // namespace zentrova
