/*
 * Generates test audio whose sample values reveal their bus, channel and position, so a graph test
 * can detect misrouted, reordered or dropped blocks. Configuration entries and setters fill atomic
 * fields, and each block is computed from those fields plus a running frame counter that carries
 * the ramp from one block to the next. Format negotiation is delegated to a shared helper, and its
 * outcome is kept for tests to inspect.
 */
#include "TestSourceNode.h"

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova::test {

namespace {

ZVAnyMap configurationEntry(const char* type, const char* description) {
    return ZVAnyMap{{CONFIGURATION_FIELD_TYPE, ZVAny(type)},
                    {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)}};
}

// A missing key yields 0, so a configuration naming none of the three gives a format of all zeros.
AudioBusFormat preferredFrom(const ZVAnyMap& configuration) {
    return AudioBusFormat(configuration.get<unsigned int>("sampleRate", 0u),
                          configuration.get<unsigned int>("numberOfChannels", 0u),
                          configuration.get<unsigned int>("numberOfFrames", 0u));
}

} // namespace

TestSourceNode::TestSourceNode(uint32_t numberOfOutputs, FormatBehaviour behaviour, AudioBusFormat preferred)
    : AudioSourceNode(numberOfOutputs), behaviour_(behaviour), preferred_(preferred) {
    registerMembers();
}

// The delegated constructor has already registered the "level" property when the body stores the
// initial value; this works because the getter reads the field at call time.
TestSourceNode::TestSourceNode(const ZVAnyMap& configuration)
    : TestSourceNode(
          configuration.get<unsigned int>("numberOfOutputs", 1u),
          formatBehaviourFromText(configuration.get<std::string>("behaviour", std::string("accept"))),
          preferredFrom(configuration)) {
    level_ = configuration.get<float>("level", 0.0f);
}

void TestSourceNode::registerMembers() {
    // The name must match the key in getNodeTypeInfo's property map, which supplies the metadata
    // here. Both lambdas capture this and work on the atomic directly, so a new value takes effect
    // from the next block.
    registerProperty("level", getNodeTypeInfo().getProperty("level"),
                     ZVAny([this]() -> Result<ZVAny> { return ZVAny(level_.load()); }),
                     ZVAny([this](const ZVAny& value) -> Result<void> {
                         level_ = ZVAny::convert<float>(value);
                         return {};
                     }));
}

NodeTypeInfo TestSourceNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = "Test";
    info.type = "Source";
    info.displayName = "Test Source";
    info.description = "Produces a level, steps and a ramp on every connected output.";
    info.categories = {NODE_CATEGORY_UTILITY};
    // These keys repeat the strings read by the configuration constructor and preferredFrom;
    // change them together.
    info.configuration = ZVAnyMap{
        {"numberOfOutputs", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Number of output buses."))},
        {"behaviour", ZVAny(configurationEntry(CONFIGURATION_TYPE_STRING, "accept, refuse or unset."))},
        {"sampleRate", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Preferred sample rate."))},
        {"numberOfChannels", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Preferred channel count."))},
        {"numberOfFrames", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Preferred frame count."))},
        {"level", ZVAny(configurationEntry(CONFIGURATION_TYPE_FLOAT, "Initial level."))},
    };
    info.properties =
        ZVAnyMap{{"level", ZVAny(ZVAnyMap{
                               {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)},
                               {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                               {PROPERTY_FIELD_DESCRIPTION, ZVAny("The constant part of every sample.")},
                           })}};
    return info;
}

bool TestSourceNode::setBusFormats(AudioBusFormatList& outputFormats) {
    ++setBusFormatsCalls_;
    const bool accepted = applyFormatBehaviour(behaviour_, preferred_, outputFormats);
    // Copied after the helper has run, and on refusal too, so the record shows what the call left
    // in the list.
    negotiated_.assign(outputFormats.getNumberOfBuses(), AudioBusFormat());
    for (unsigned i = 0; i < outputFormats.getNumberOfBuses(); ++i)
        negotiated_[i] = outputFormats.getBusFormat(i);
    return accepted;
}

bool TestSourceNode::produce(AudioBusList& outputs) noexcept {
    ++produceCalls_;
    // Parameters are read once per block, so a setter called midway cannot split it.
    const float level = level_.load();
    const float busStep = busStep_.load();
    const float channelStep = channelStep_.load();
    const float rampStep = rampStep_.load();
    const uint64_t start = framesProduced_.load();
    uint32_t blockFrames = 0;

    for (unsigned b = 0; b < outputs.getNumberOfBuses(); ++b) {
        const AudioBus& bus = outputs.getBus(b);
        // Skipped buses still count in b, so the others keep their offsets.
        if (!bus.isConnected())
            continue;
        AudioBuffer<float>& buffer = *bus.getBuffer();
        blockFrames = buffer.getNumberOfFrames();
        for (unsigned c = 0; c < buffer.getNumberOfChannels(); ++c)
            for (unsigned f = 0; f < buffer.getNumberOfFrames(); ++f)
                buffer.setSample(c, f,
                                 level + busStep * static_cast<float>(b) +
                                     channelStep * static_cast<float>(c) +
                                     rampStep * static_cast<float>(start + f));
    }
    // Advances once per block, not per bus; with no output connected it stays put.
    framesProduced_ = start + blockFrames;
    return true;
}

} // namespace zentrova::test
