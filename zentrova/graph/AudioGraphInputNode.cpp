/*
 * Passes the caller's audio into the graph block by block. The graph first stores the caller's
 * buses here, then produceInto fills each connected output by lending, copying or clearing, and
 * takeBackLentBuffer undoes a loan once the block's nodes have run. The stored pointers are plain
 * fields of the audio thread; only the mute flag is shared with the control side.
 */
#include <zentrova/graph/AudioGraphInputNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/graph/AudioBusSpan.h>
#include <zentrova/graph/CallerBuses.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

AudioGraphInputNode::AudioGraphInputNode(uint32_t numberOfOutputs) : AudioSourceNode(numberOfOutputs) {
    setObjectSubtype(getNodeTypeInfo().getFQTypeName());
    // Both accessors work on isMuted_ itself, the flag produceInto loads, so a property change
    // takes effect from the next block.
    registerProperty(CALLER_MUTED_PROPERTY, getNodeTypeInfo().getProperty(CALLER_MUTED_PROPERTY),
                     callerMutedGetter(isMuted_), callerMutedSetter(isMuted_));
}

AudioGraphInputNode::~AudioGraphInputNode() = default;

NodeTypeInfo AudioGraphInputNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "GraphInput";
    info.displayName = "Graph Input";
    info.description = "Provides audio input from the parent audio graph.";
    info.properties.set(CALLER_MUTED_PROPERTY, callerMutedPropertyInfo());
    return info;
}

bool AudioGraphInputNode::setBusFormats(AudioBusFormatList& outputFormats) {
    return callerFormatsAgree(outputFormats);
}

void AudioGraphInputNode::setGraphInAudioBuses(const AudioBusList* buses, bool lendBus0) noexcept {
    // A null list counts as zero buses, and bus 0 is looked up only when it exists.
    const uint32_t count = buses != nullptr ? buses->getNumberOfBuses() : 0;
    setGraphInAudioBuses(buses, count, count >= 1 ? &buses->getBus(0) : nullptr, lendBus0);
}

bool AudioGraphInputNode::produce(AudioBusList& outputs) noexcept {
    return produceInto(outputs);
}

bool AudioGraphInputNode::produce(AudioBusSpan& outputs) noexcept {
    return produceInto(outputs);
}

template <typename Buses> bool AudioGraphInputNode::produceInto(Buses& outputs) noexcept {
    // Loaded once so that all buses of a block agree, even if the flag changes meanwhile.
    const bool muted = isMuted_.load();
    const AudioBusList* caller = graphInAudioBuses_;
    const uint32_t callerCount = graphInCount_;

    const uint32_t count = outputs.getNumberOfBuses();
    // With two caller buses and three connected outputs, unmuted, output 0 is lent or copied,
    // output 1 is copied, and output 2 is cleared because 2 < 2 fails.
    for (uint32_t i = 0; i < count; ++i) {
        AudioBus& bus = outputs.getBus(i);
        if (!bus.isConnected())
            continue;
        // A caller short of buses, or with a bus but no buffer, is silence: the pooled buffer would
        // otherwise carry whatever the previous block left in it.
        const AudioBuffer<float>* source =
            (!muted && i < callerCount) ? (i == 0 ? graphInBus0_ : &caller->getBus(i))->getBuffer() : nullptr;
        if (source != nullptr && i == 0 && lendBus0_) {
            lent_ = bus.getBuffer();
            // The returned pointer is the only record of the view's own channels;
            // takeBackLentBuffer needs it to restore them.
            ownChannels_ = lendChannels(*lent_, source->getWritePointer());
            lent_->setSampleRate(source->getSampleRate());
        } else if (source != nullptr)
            copyCallerBuffer(*source, *bus.getBuffer());
        else
            clearCallerBuffer(*bus.getBuffer());
    }
    // Silence counts as produced too, so a muted node or an absent caller is no failure.
    return true;
}

void AudioGraphInputNode::takeBackLentBuffer() noexcept {
    if (lent_ == nullptr)
        return;
    lendChannels(*lent_, ownChannels_);
    // Marks the loan as ended, making a repeated call harmless.
    lent_ = nullptr;
}

} // namespace zentrova
