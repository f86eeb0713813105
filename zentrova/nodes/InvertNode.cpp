/*
 * Copies each input bus to its output partner and negates the copy there, so the input's samples
 * stay unchanged for other readers.
 */
#include <zentrova/nodes/InvertNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>

#include <algorithm>

namespace zentrova {

InvertNode::InvertNode() : AudioProcessorNode(1, 1) {}

InvertNode::~InvertNode() = default;

bool InvertNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    // Buses are paired by index, so a list with a spare bus has no valid pairing.
    if (inputFormats.getNumberOfBuses() != outputFormats.getNumberOfBuses())
        return false;
    for (unsigned i = 0; i < inputFormats.getNumberOfBuses(); ++i)
        if (!formats::settle(inputFormats.getBusFormat(i), outputFormats.getBusFormat(i)))
            return false;
    return true;
}

bool InvertNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    const unsigned pairs = std::min(inputs.getNumberOfBuses(), outputs.getNumberOfBuses());
    for (unsigned i = 0; i < pairs; ++i) {
        AudioBuffer<float>* out = outputs.getBus(i).getBuffer();
        // An output without a buffer is skipped, and the remaining pairs are still processed.
        if (out == nullptr)
            continue;
        // The copy must come first, because the inversion works in place on whatever the output
        // holds.
        channels::copyBus(inputs.getBus(i), outputs.getBus(i));
        invert_.process(*out);
    }
    return true;
}

} // namespace zentrova
