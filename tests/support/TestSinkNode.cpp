/*
 * Implements a sink that keeps what it is given, so tests can compare samples after a graph has
 * run. consume() writes two records: the latest block of each bus, read back through getSample(),
 * and a running history of the first channel of bus 0, read through getHistory(). Both are
 * allocated in the constructor, and consume() only fills them, cutting off what does not fit.
 * lastFormats_ tells getSample() which part of a capture belongs to the latest block.
 */
#include "TestSinkNode.h"

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>

namespace zentrova::test {

namespace {

ZVAnyMap configurationEntry(const char* type, const char* description) {
    return ZVAnyMap{{CONFIGURATION_FIELD_TYPE, ZVAny(type)},
                    {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)}};
}

} // namespace

// Each bus gets one flat capture, channel after channel, with captureFrames samples reserved per
// channel. With captureFrames at 512, channel 1, frame 3 lies at 1 * 512 + 3 = 515.
TestSinkNode::TestSinkNode(uint32_t numberOfInputs, FormatBehaviour behaviour, AudioBusFormat preferred,
                           uint32_t captureFrames, uint32_t historyFrames)
    : AudioSinkNode(numberOfInputs), behaviour_(behaviour), preferred_(preferred),
      captureFrames_(captureFrames), lastFormats_(numberOfInputs),
      captured_(numberOfInputs, std::vector<float>(static_cast<size_t>(kMaxChannels) * captureFrames, 0.0f)),
      history_(historyFrames, 0.0f) {}

// Capture and history lengths have no configuration key, so they take the declared defaults.
TestSinkNode::TestSinkNode(const ZVAnyMap& configuration)
    : TestSinkNode(
          configuration.get<unsigned int>("numberOfInputs", 1u),
          formatBehaviourFromText(configuration.get<std::string>("behaviour", std::string("accept"))),
          AudioBusFormat(configuration.get<unsigned int>("sampleRate", 0u),
                         configuration.get<unsigned int>("numberOfChannels", 0u),
                         configuration.get<unsigned int>("numberOfFrames", 0u))) {}

NodeTypeInfo TestSinkNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = "Test";
    info.type = "Sink";
    info.displayName = "Test Sink";
    info.description = "Records the blocks it receives.";
    info.categories = {NODE_CATEGORY_UTILITY};
    info.configuration = ZVAnyMap{
        {"numberOfInputs", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Number of input buses."))},
        {"behaviour", ZVAny(configurationEntry(CONFIGURATION_TYPE_STRING, "accept, refuse or unset."))},
        {"sampleRate", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Preferred sample rate."))},
        {"numberOfChannels", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Preferred channel count."))},
        {"numberOfFrames", ZVAny(configurationEntry(CONFIGURATION_TYPE_INT, "Preferred frame count."))},
    };
    return info;
}

bool TestSinkNode::setBusFormats(AudioBusFormatList& inputFormats) {
    ++setBusFormatsCalls_;
    const bool accepted = applyFormatBehaviour(behaviour_, preferred_, inputFormats);
    // The list is recorded on a refusal as well, as the rule left it.
    negotiated_.assign(inputFormats.getNumberOfBuses(), AudioBusFormat());
    for (unsigned i = 0; i < inputFormats.getNumberOfBuses(); ++i)
        negotiated_[i] = inputFormats.getBusFormat(i);
    return accepted;
}

bool TestSinkNode::consume(AudioBusList& inputs) noexcept {
    ++consumeCalls_;
    // Buses beyond the number given at construction have no storage and are skipped.
    const unsigned count =
        std::min<unsigned>(inputs.getNumberOfBuses(), static_cast<unsigned>(lastFormats_.size()));
    for (unsigned b = 0; b < count; ++b) {
        const AudioBus& bus = inputs.getBus(b);
        if (!bus.isConnected()) {
            // Clearing the format makes getSample() answer 0 for this bus, though the samples of
            // an earlier block are still stored.
            lastFormats_[b] = AudioBusFormat();
            continue;
        }
        const AudioBuffer<float>& buffer = *bus.getBuffer();
        // Keeps the block's full size, even where the capture below is cut to kMaxChannels and
        // captureFrames_.
        lastFormats_[b] =
            AudioBusFormat(buffer.getSampleRate(), buffer.getNumberOfChannels(), buffer.getNumberOfFrames());
        const unsigned channels = std::min(buffer.getNumberOfChannels(), kMaxChannels);
        const unsigned frames = std::min(buffer.getNumberOfFrames(), captureFrames_);
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned f = 0; f < frames; ++f)
                captured_[b][static_cast<size_t>(c) * captureFrames_ + f] = buffer.getSample(c, f);

        // The history takes the whole block, not just the captured frames. Once it is full,
        // further samples are only counted: with room for 1000, two blocks of 512 store 512 and
        // 488 samples and add 24 to the overflow.
        if (b == 0 && buffer.getNumberOfChannels() > 0) {
            for (unsigned f = 0; f < buffer.getNumberOfFrames(); ++f) {
                if (historySize_ < history_.size())
                    history_[historySize_++] = buffer.getSample(0, f);
                else
                    ++historyOverflow_;
            }
        }
    }
    return true;
}

float TestSinkNode::getSample(uint32_t bus, uint32_t channel, uint32_t frame) const {
    if (bus >= captured_.size() || channel >= kMaxChannels || frame >= captureFrames_)
        return 0.0f;
    const AudioBusFormat& format = lastFormats_[bus];
    // Hides leftovers of a larger earlier block: after 512 frames and then 256, frame 300 is still
    // in the capture but reads as 0.
    if (channel >= format.numberOfChannels || frame >= format.numberOfFrames)
        return 0.0f;
    return captured_[bus][static_cast<size_t>(channel) * captureFrames_ + frame];
}

std::vector<float> TestSinkNode::getHistory() const {
    // Copies only the filled part, so the zeros reserved at construction are not mistaken for
    // received samples.
    return std::vector<float>(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(historySize_));
}

} // namespace zentrova::test
