#include <zentrova/graph/AudioGraphOutputNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/graph/CallerBuses.h>

#include <algorithm>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {

constexpr const char* kIsMuted = "isMuted";

} // namespace

AudioGraphOutputNode::AudioGraphOutputNode(uint32_t numberOfInputs) : AudioSinkNode(numberOfInputs) {
    setObjectSubtype(getNodeTypeInfo().getFQTypeName());
    registerProperty(kIsMuted, getNodeTypeInfo().getProperty(kIsMuted),
                     ZVAny([this]() -> Result<ZVAny> { return ZVAny(isMuted_.load()); }),
                     ZVAny([this](const ZVAny& value) -> Result<void> {
                         isMuted_.exchange(ZVAny::convert<bool>(value));
                         return {};
                     }));
}

AudioGraphOutputNode::~AudioGraphOutputNode() = default;

NodeTypeInfo AudioGraphOutputNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "GraphOutput";
    info.displayName = "Graph Output";
    info.description = "Routes audio output to the parent audio graph.";
    info.properties.set(kIsMuted, ZVAny(ZVAnyMap{
                                      {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)},
                                      {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                                      {PROPERTY_FIELD_DESCRIPTION, ZVAny("Enables or disables muting.")},
                                      {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(false)},
                                  }));
    return info;
}

bool AudioGraphOutputNode::setBusFormats(AudioBusFormatList& inputFormats) {
    return callerFormatsAgree(inputFormats);
}

bool AudioGraphOutputNode::consume(AudioBusList& inputs) noexcept {
    const bool muted = isMuted_.load();
    const AudioBusList* caller = graphOutAudioBuses_;
    const uint32_t callerCount = caller != nullptr ? caller->getNumberOfBuses() : 0;

    // Only caller buses that exist and carry a buffer are written; the graph reports a short caller
    // list in its own log line.
    const uint32_t count = std::min(inputs.getNumberOfBuses(), callerCount);
    for (uint32_t i = 0; i < count; ++i) {
        const AudioBus& bus = inputs.getBus(i);
        AudioBuffer<float>* destination = caller->getBus(i).getBuffer();
        if (!bus.isConnected() || destination == nullptr)
            continue;
        if (muted)
            clearCallerBuffer(*destination);
        else
            copyCallerBuffer(*bus.getBuffer(), *destination);
    }
    return true;
}

} // namespace zentrova
