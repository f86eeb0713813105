/*
 * Copies a block through or writes silence, depending on one atomic flag. The property setter, the
 * typed setter and the two actions all end in setIsMuted, so each way of switching has the same
 * effect on process.
 */
#include <zentrova/nodes/MuteNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {

constexpr const char* kIsMuted = "isMuted";

} // namespace

// The setter converts the incoming value to bool before it reaches the flag. Both handlers capture
// this and so must not be called after the node is destroyed.
MuteNode::MuteNode(const ZVAnyMap&) {
    registerProperty(kIsMuted, getNodeTypeInfo().getProperty(kIsMuted),
                     ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(getIsMuted()); })),
                     ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                         setIsMuted(ZVAny::convert<bool>(value));
                         return {};
                     })));
}

MuteNode::~MuteNode() = default;

NodeTypeInfo MuteNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Mute";
    info.displayName = "Mute";
    info.description = "Node that mutes and unmutes an audio stream.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    info.properties = ZVAnyMap{
        {kIsMuted, ZVAny(ZVAnyMap{
                       {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)},
                       {PROPERTY_FIELD_DESCRIPTION, ZVAny("Enables or disables muting.")},
                       {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(false)},
                       {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                   })},
    };
    return info;
}

void MuteNode::setIsMuted(bool muted) noexcept {
    // Relaxed order is enough, because the flag does not guard any other data.
    isMuted_.store(muted, std::memory_order_relaxed);
}

bool MuteNode::getIsMuted() const noexcept {
    return isMuted_.load(std::memory_order_relaxed);
}

// The two names are matched exactly, including case; other names get whatever answer the base
// class gives.
Result<ZVAny> MuteNode::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name == "mute") {
        setIsMuted(true);
        return ZVAny();
    }
    if (name == "unmute") {
        setIsMuted(false);
        return ZVAny();
    }
    return SingleBusAudioProcessorNode::callAction(name, parameters);
}

bool MuteNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    return formats::settle(input, output);
}

bool MuteNode::process(AudioBus& input, AudioBus& output) noexcept {
    // One load per block means that a switch takes effect at a block boundary, not in the middle
    // of a block.
    if (isMuted_.load(std::memory_order_relaxed))
        output.clear();
    else
        channels::copyBus(input, output);
    return true;
}

} // namespace zentrova
