/*
 * Copies the input to the output and adds a constant there. A non-finite offset never gets in:
 * construction throws, having no earlier value to fall back on, while the noexcept setter ignores
 * it.
 */
#include <zentrova/nodes/OffsetNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>

#include <cmath>
#include <stdexcept>

namespace zentrova {

namespace {

float checkedOffset(float offset) {
    if (!std::isfinite(offset))
        throw std::invalid_argument("The offset must be a finite number.");
    return offset;
}

} // namespace

OffsetNode::OffsetNode(float offset) : offset_(checkedOffset(offset)) {}

OffsetNode::~OffsetNode() = default;

void OffsetNode::setOffset(float offset) noexcept {
    if (std::isfinite(offset))
        offset_.setOffset(offset);
}

float OffsetNode::getOffset() const noexcept {
    return offset_.getOffset();
}

bool OffsetNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    return formats::settle(input, output);
}

bool OffsetNode::process(AudioBus& input, AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return true;
    // Must precede the addition, which works in place; an unconnected input gives silence, so an
    // offset of 0.25 yields 0.25 throughout.
    channels::copyBus(input, output);
    offset_.process(*out);
    return true;
}

} // namespace zentrova
