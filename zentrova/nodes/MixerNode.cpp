#include <zentrova/nodes/MixerNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/VectorMath.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>

namespace zentrova {

MixerNode::MixerNode(const ZVAnyMap& config)
    : AudioProcessorNode(busCountFromConfig(config, "numberOfInputs", 4, "MixerNode"), 1) {}

MixerNode::~MixerNode() = default;

NodeTypeInfo MixerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Mixer";
    info.displayName = "Mixer";
    info.description = "Mixes multiple audio buses into a single audio bus.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

bool MixerNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    return AudioBusFormatList::matchBusFormats(inputFormats, outputFormats);
}

namespace {

// Whether every connected input is a planar view holding at least the output's channels and
// frames: then each output sample is the sum of one sample of each, and nothing needs zeroing.
bool plainShapes(const AudioBusList& inputs, const AudioBuffer<float>& out) noexcept {
    if (out.getIsInterleaved())
        return false;
    for (unsigned i = 0; i < inputs.getNumberOfBuses(); ++i) {
        const AudioBuffer<float>* in = inputs.getBus(i).getBuffer();
        if (in != nullptr && (in->getIsInterleaved() || in->getNumberOfChannels() < out.getNumberOfChannels() ||
                              in->getNumberOfFrames() < out.getNumberOfFrames()))
            return false;
    }
    return true;
}

// Frames summed at a time: the output's piece stays in the first-level cache while every input
// adds its piece to it, instead of the whole block going out and back once per input.
constexpr unsigned kMixFrames = 256;

// The same sums as copying the first connected input and adding the others in bus order, piece
// by piece: every output sample sees the same additions in the same order.
void mixInPieces(const AudioBusList& inputs, AudioBuffer<float>& out) noexcept {
    const unsigned frames = out.getNumberOfFrames();
    for (unsigned c = 0; c < out.getNumberOfChannels(); ++c) {
        float* channel = out.getWritePointer(c);
        for (unsigned start = 0; start < frames; start += kMixFrames) {
            const unsigned count = std::min(kMixFrames, frames - start);
            float* o = channel + start;
            bool first = true;
            for (unsigned i = 0; i < inputs.getNumberOfBuses(); ++i) {
                const AudioBuffer<float>* in = inputs.getBus(i).getBuffer();
                if (in == nullptr)
                    continue;
                const float* x = in->getReadPointer(c) + start;
                if (first)
                    std::copy(x, x + count, o);
                else
                    math::VectorMath::add(x, o, count);
                first = false;
            }
            if (first)
                std::fill(o, o + count, 0.0f);
        }
    }
}

} // namespace

bool MixerNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;
    if (out == nullptr)
        return true;
    if (plainShapes(inputs, *out)) {
        mixInPieces(inputs, *out);
        return true;
    }
    // The first connected input is copied, the others added: one pass per input, and no pass to
    // zero the output first.
    bool first = true;
    for (unsigned i = 0; i < inputs.getNumberOfBuses(); ++i) {
        const AudioBuffer<float>* in = inputs.getBus(i).getBuffer();
        if (in == nullptr)
            continue;
        for (unsigned c = 0; c < out->getNumberOfChannels(); ++c) {
            if (c >= in->getNumberOfChannels()) {
                if (first)
                    channels::clear(*out, c);
            } else if (first) {
                channels::copy(*in, c, *out, c);
            } else {
                channels::add(*in, c, *out, c);
            }
        }
        first = false;
    }
    if (first)
        out->clear();
    return true;
}

} // namespace zentrova
