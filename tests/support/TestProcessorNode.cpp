/*
 * Implements a processor that copies input to output with a gain and lets tests choose how it
 * negotiates formats. setBusFormats() picks the answer from the behaviour, leaves the real
 * matching to applyRule() and records the resulting lists; process() then works from the buffers
 * it is handed, not from those records. The gain is one atomic value shared by the "gain"
 * property, the configuration and process(). Call counters let a test check how often each step
 * ran.
 */
#include "TestProcessorNode.h"

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>

namespace zentrova::test {

namespace {

ZVAnyMap configurationEntry(const char* type, const char* description) {
    return ZVAnyMap{{CONFIGURATION_FIELD_TYPE, ZVAny(type)},
                    {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)}};
}

// Resizes the target to the bus count first, so entries of an earlier, longer negotiation do not
// linger.
void copyFormats(const AudioBusFormatList& from, std::vector<AudioBusFormat>& to) {
    to.assign(from.getNumberOfBuses(), AudioBusFormat());
    for (unsigned i = 0; i < from.getNumberOfBuses(); ++i)
        to[i] = from.getBusFormat(i);
}

} // namespace

TestProcessorNode::TestProcessorNode(uint32_t numberOfInputs, uint32_t numberOfOutputs,
                                     FormatBehaviour behaviour, uint32_t outputChannels)
    : AudioProcessorNode(numberOfInputs, numberOfOutputs), behaviour_(behaviour),
      outputChannels_(outputChannels) {
    // The property reads and writes the same atomic that process() loads, so a change made through
    // it is heard from the next block on.
    registerProperty("gain", getNodeTypeInfo().getProperty("gain"),
                     ZVAny([this]() -> Result<ZVAny> { return ZVAny(gain_.load()); }),
                     ZVAny([this](const ZVAny& value) -> Result<void> {
                         gain_ = ZVAny::convert<float>(value);
                         return {};
                     }));
}

TestProcessorNode::TestProcessorNode(const ZVAnyMap& configuration)
    : TestProcessorNode(
          configuration.get<unsigned int>("numberOfInputs", 1u),
          configuration.get<unsigned int>("numberOfOutputs", 1u),
          formatBehaviourFromText(configuration.get<std::string>("behaviour", std::string("accept"))),
          configuration.get<unsigned int>("outputChannels", 0u)) {
    // Runs after the delegated constructor has finished, so the configured gain replaces the
    // initial 1.0.
    gain_ = configuration.get<float>("gain", 1.0f);
}

NodeTypeInfo TestProcessorNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = "Test";
    info.type = "Processor";
    info.displayName = "Test Processor";
    info.description = "Copies its inputs to its outputs with a gain.";
    info.categories = {NODE_CATEGORY_UTILITY};
    info.configuration = ZVAnyMap{
        {"numberOfInputs", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Number of input buses."))},
        {"numberOfOutputs", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Number of output buses."))},
        {"behaviour", ZVAny(configurationEntry(CONFIGURATION_TYPE_STRING, "accept, refuse or unset."))},
        {"outputChannels",
         ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Output channel count; 0 follows the input."))},
        {"gain", ZVAny(configurationEntry(CONFIGURATION_TYPE_FLOAT, "Initial gain."))},
    };
    info.properties =
        ZVAnyMap{{"gain", ZVAny(ZVAnyMap{
                              {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)},
                              {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                              {PROPERTY_FIELD_DESCRIPTION, ZVAny("Linear gain applied to every sample.")},
                          })}};
    return info;
}

// Decides the Accept case. With outputChannels_ at 2 and inputs agreeing on 48000 Hz, 1 channel
// and 512 frames, every output becomes 48000 Hz, 2 channels and 512 frames.
bool TestProcessorNode::applyRule(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) const {
    if (outputChannels_ == 0)
        return AudioBusFormatList::matchBusFormats(inputFormats, outputFormats);
    if (!AudioBusFormatList::matchBusFormats(inputFormats))
        return false;
    // The first set input serves as the reference; the match above has already refused inputs that
    // disagree.
    AudioBusFormat reference;
    for (unsigned i = 0; i < inputFormats.getNumberOfBuses() && !reference.isSet(); ++i)
        reference = inputFormats.getBusFormat(i);
    if (!reference.isSet())
        return true; // nothing to derive from yet
    const AudioBusFormat wanted(reference.sampleRate, outputChannels_, reference.numberOfFrames);
    // Outputs are all checked before any is written, so a conflict leaves them as they came,
    // although the match may already have filled unset inputs.
    for (unsigned i = 0; i < outputFormats.getNumberOfBuses(); ++i) {
        AudioBusFormat& format = outputFormats.getBusFormat(i);
        if (format.isSet() && format != wanted)
            return false;
    }
    for (unsigned i = 0; i < outputFormats.getNumberOfBuses(); ++i)
        outputFormats.getBusFormat(i) = wanted;
    return true;
}

bool TestProcessorNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    ++setBusFormatsCalls_;
    bool accepted = true;
    switch (behaviour_.load()) {
    case FormatBehaviour::Refuse:
        // Neither list is changed on a refusal; only the answer and the optional log line differ
        // from LeaveUnset.
        accepted = false;
        if (!refusalLog_.empty())
            Logger::error(refusalLog_);
        break;
    case FormatBehaviour::LeaveUnset:
        break;
    case FormatBehaviour::Accept:
        accepted = applyRule(inputFormats, outputFormats);
        break;
    }
    // Recorded whatever the answer, so after a refusal a test can still see the formats as they
    // stood. Each call overwrites the previous record.
    copyFormats(inputFormats, negotiatedInputs_);
    copyFormats(outputFormats, negotiatedOutputs_);
    return accepted;
}

bool TestProcessorNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    ++processCalls_;
    // Loaded once per block, so a gain set meanwhile cannot change the level between two samples
    // of the same block.
    const float gain = gain_.load();
    const unsigned inputCount = inputs.getNumberOfBuses();

    for (unsigned o = 0; o < outputs.getNumberOfBuses(); ++o) {
        const AudioBus& out = outputs.getBus(o);
        if (!out.isConnected())
            continue;
        AudioBuffer<float>& destination = *out.getBuffer();
        // Outputs beyond the last input reuse that input: with 2 inputs, output 2 reads bus min(2,
        // 1) = 1. The test for zero inputs comes first because inputCount - 1 would wrap around in
        // unsigned arithmetic.
        const AudioBus* in = inputCount > 0 ? &inputs.getBus(std::min(o, inputCount - 1)) : nullptr;
        // A source with zero channels is treated as silence too, which keeps the channel count
        // minus one below from wrapping.
        if (in == nullptr || !in->isConnected() || in->getBuffer()->getNumberOfChannels() == 0) {
            destination.clear();
            continue;
        }
        const AudioBuffer<float>& source = *in->getBuffer();
        const unsigned frames = std::min(source.getNumberOfFrames(), destination.getNumberOfFrames());
        for (unsigned c = 0; c < destination.getNumberOfChannels(); ++c) {
            const unsigned sourceChannel = std::min(c, source.getNumberOfChannels() - 1);
            // Runs over the destination's length, not the shared one, so old samples do not
            // survive at the end. With 256 source frames and 512 destination frames, frames 256 to
            // 511 are set to zero.
            for (unsigned f = 0; f < destination.getNumberOfFrames(); ++f)
                destination.setSample(c, f, f < frames ? gain * source.getSample(sourceChannel, f) : 0.0f);
        }
    }
    return true;
}

} // namespace zentrova::test
