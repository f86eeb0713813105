/*
 * Control calls write per-bus flags and one solo word, and each block turns them into a copy or a
 * clear for every bus pair. Solo overrides the flags without changing them, so clearing it brings
 * the earlier mutes back. Format negotiation requires agreement only within a pair, so different
 * pairs may carry different formats. The atomics are relaxed because no other data is published
 * through them.
 */
#include <zentrova/nodes/AdvancedMuteNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>

#include <algorithm>

namespace zentrova {

// The count is read back from the base's inputs, and muted_ is sized from it, so numberOfBuses_
// must stay declared before muted_.
AdvancedMuteNode::AdvancedMuteNode(const ZVAnyMap& config)
    : AudioProcessorNode(busCountFromConfig(config, "numberOfBuses", 4, "AdvancedMuteNode"),
                         busCountFromConfig(config, "numberOfBuses", 4, "AdvancedMuteNode")),
      numberOfBuses_(getNumberOfInputs()), muted_(std::make_unique<std::atomic<bool>[]>(numberOfBuses_)) {
    for (uint32_t b = 0; b < numberOfBuses_; ++b)
        muted_[b].store(false, std::memory_order_relaxed);
}

AdvancedMuteNode::~AdvancedMuteNode() = default;

bool AdvancedMuteNode::getIsMuted(unsigned bus) const noexcept {
    if (bus >= numberOfBuses_)
        return false;
    // Loaded once, so the test for solo and the comparison with the bus see the same value.
    const int64_t solo = soloBus_.load(std::memory_order_relaxed);
    if (solo != kNoSolo)
        return static_cast<int64_t>(bus) != solo;
    return muted_[bus].load(std::memory_order_relaxed);
}

void AdvancedMuteNode::setIsMuted(unsigned bus, bool muted) noexcept {
    if (bus < numberOfBuses_)
        muted_[bus].store(muted, std::memory_order_relaxed);
}

void AdvancedMuteNode::setSolo(unsigned bus) noexcept {
    if (bus < numberOfBuses_)
        soloBus_.store(bus, std::memory_order_relaxed);
}

void AdvancedMuteNode::clearSolo() noexcept {
    soloBus_.store(kNoSolo, std::memory_order_relaxed);
}

bool AdvancedMuteNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    const unsigned inputs = inputFormats.getNumberOfBuses();
    const unsigned outputs = outputFormats.getNumberOfBuses();
    // Without buses there is nothing to agree on; going on would end in the refusal for a missing
    // reference.
    if (inputs == 0 && outputs == 0)
        return true;
    for (unsigned b = 0; b < std::min(inputs, outputs); ++b)
        if (!AudioBusFormat::matchBusFormats(inputFormats.getBusFormat(b), outputFormats.getBusFormat(b)))
            return false;
    // Inputs are searched before outputs, so the lowest set input decides the fill, and an output
    // does so only when no input is set.
    const AudioBusFormat* reference = nullptr;
    for (unsigned b = 0; b < inputs && reference == nullptr; ++b)
        if (inputFormats.getBusFormat(b).isSet())
            reference = &inputFormats.getBusFormat(b);
    for (unsigned b = 0; b < outputs && reference == nullptr; ++b)
        if (outputFormats.getBusFormat(b).isSet())
            reference = &outputFormats.getBusFormat(b);
    if (reference == nullptr)
        return false;
    const AudioBusFormat fill = *reference;
    for (unsigned b = 0; b < inputs; ++b)
        if (!inputFormats.getBusFormat(b).isSet())
            inputFormats.getBusFormat(b) = fill;
    for (unsigned b = 0; b < outputs; ++b)
        if (!outputFormats.getBusFormat(b).isSet())
            outputFormats.getBusFormat(b) = fill;
    return true;
}

bool AdvancedMuteNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    const int64_t solo = soloBus_.load(std::memory_order_relaxed);
    // The smallest of the three counts keeps every index in range; output buses beyond it are left
    // untouched.
    const unsigned buses = std::min({numberOfBuses_, inputs.getNumberOfBuses(), outputs.getNumberOfBuses()});
    for (unsigned b = 0; b < buses; ++b) {
        // With solo on bus 2 of 4, buses 0, 1 and 3 are cleared and bus 2 is copied even if its
        // own flag is set.
        const bool silent =
            solo != kNoSolo ? static_cast<int64_t>(b) != solo : muted_[b].load(std::memory_order_relaxed);
        if (silent)
            outputs.getBus(b).clear();
        else
            channels::copyBus(inputs.getBus(b), outputs.getBus(b));
    }
    return true;
}

} // namespace zentrova
