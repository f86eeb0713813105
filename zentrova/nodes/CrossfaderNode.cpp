/*
 * Mixes two input buses into one output, channel by channel, with gains that add up to 1. The
 * ratio is the only state shared between threads; process loads it once and derives both gains
 * from that value. Each channel then takes one of three paths: cleared when neither input has it,
 * a plain loop for contiguous full-length data, or a general loop for strides and short inputs.
 */
#include <zentrova/nodes/CrossfaderNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/nodes/ChannelOps.h>

#include <algorithm>
#include <cmath>

namespace zentrova {

namespace {

// Null stands for a missing bus, a missing buffer or a channel the buffer lacks. A mono input
// therefore feeds only channel 0 of a stereo output and is not copied to channel 1.
const AudioBuffer<float>* inputBuffer(const AudioBusList& inputs, unsigned bus, unsigned channel) noexcept {
    if (bus >= inputs.getNumberOfBuses())
        return nullptr;
    const AudioBuffer<float>* in = inputs.getBus(bus).getBuffer();
    return in != nullptr && channel < in->getNumberOfChannels() ? in : nullptr;
}

} // namespace

CrossfaderNode::CrossfaderNode() : AudioProcessorNode(2, 1) {}

CrossfaderNode::~CrossfaderNode() = default;

void CrossfaderNode::setCrossfadeRatio(double ratio) noexcept {
    // std::clamp would let NaN through, since its comparisons with NaN are false, and every mixed
    // sample would become NaN.
    if (std::isnan(ratio))
        return;
    crossfadeRatio_.store(std::clamp(ratio, 0.0, 1.0), std::memory_order_relaxed);
}

double CrossfaderNode::getCrossfadeRatio() const noexcept {
    return crossfadeRatio_.load(std::memory_order_relaxed);
}

bool CrossfaderNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    return AudioBusFormatList::matchBusFormats(inputFormats, outputFormats);
}

bool CrossfaderNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;
    if (out == nullptr)
        return true;
    // One load per block keeps the gains consistent if the ratio is set meanwhile. With ratio
    // 0.25, samples 0.8 and 0.4 give 0.8 x 0.75 + 0.4 x 0.25 = 0.7.
    const double ratio = crossfadeRatio_.load(std::memory_order_relaxed);
    const double gain0 = 1.0 - ratio;
    for (unsigned c = 0; c < out->getNumberOfChannels(); ++c) {
        const AudioBuffer<float>* a = inputBuffer(inputs, 0, c);
        const AudioBuffer<float>* b = inputBuffer(inputs, 1, c);
        if (a == nullptr && b == nullptr) {
            channels::clear(*out, c);
            continue;
        }
        // A missing input is a silent one: the frames it lacks read as zero.
        const channels::Channel o = channels::channel(*out, c);
        const channels::Channel x = a != nullptr ? channels::channel(*a, c) : channels::Channel{nullptr, 0};
        const channels::Channel y = b != nullptr ? channels::channel(*b, c) : channels::Channel{nullptr, 0};
        const unsigned frames = out->getNumberOfFrames();
        // A missing input gets 0 frames, which keeps both loops below from reading through its
        // null pointer.
        const unsigned framesA = a != nullptr ? a->getNumberOfFrames() : 0;
        const unsigned framesB = b != nullptr ? b->getNumberOfFrames() : 0;
        if (framesA >= frames && framesB >= frames && x.stride == 1 && y.stride == 1 && o.stride == 1) {
            // The graph's case: planar, both connected, one block length.
            for (unsigned f = 0; f < frames; ++f)
                o.samples[f] = static_cast<float>(static_cast<double>(x.samples[f]) * gain0 +
                                                  static_cast<double>(y.samples[f]) * ratio);
            continue;
        }
        for (unsigned f = 0; f < frames; ++f) {
            const double s0 = f < framesA ? static_cast<double>(x.samples[f * x.stride]) : 0.0;
            const double s1 = f < framesB ? static_cast<double>(y.samples[f * y.stride]) : 0.0;
            o.samples[f * o.stride] = static_cast<float>(s0 * gain0 + s1 * ratio);
        }
    }
    return true;
}

} // namespace zentrova
