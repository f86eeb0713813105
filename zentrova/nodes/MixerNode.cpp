#include <zentrova/nodes/MixerNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/VectorMath.h>
#include <zentrova/graph/AudioGraph.h>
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

// Frames summed at a time: the output's piece stays in the first-level cache while every input
// adds its piece to it, instead of the whole block going out and back once per input.
constexpr unsigned kMixFrames = 256;

// The connected inputs, when every one is a planar view holding at least the output's channels
// and frames (then each output sample is the sum of one sample of each, and nothing needs
// zeroing); false otherwise.
bool plainInputs(const AudioBusList& inputs, const AudioBuffer<float>& out,
                 const AudioBuffer<float>* (&connected)[AudioGraph::MAX_BUSES], unsigned& count) noexcept {
    const unsigned buses = inputs.getNumberOfBuses();
    if (out.getIsInterleaved() || buses > AudioGraph::MAX_BUSES)
        return false;
    count = 0;
    for (unsigned i = 0; i < buses; ++i) {
        const AudioBuffer<float>* in = inputs.getBus(i).getBuffer();
        if (in == nullptr)
            continue;
        if (in->getIsInterleaved() || in->getNumberOfChannels() < out.getNumberOfChannels() ||
            in->getNumberOfFrames() < out.getNumberOfFrames())
            return false;
        connected[count++] = in;
    }
    return true;
}

// The same sums as copying the first connected input and adding the others in bus order, piece
// by piece: every output sample sees the same additions in the same order.
void mixInPieces(const AudioBuffer<float>* const* connected, unsigned count, AudioBuffer<float>& out) noexcept {
    const unsigned frames = out.getNumberOfFrames();
    const float* sources[AudioGraph::MAX_BUSES];
    for (unsigned c = 0; c < out.getNumberOfChannels(); ++c) {
        float* channel = out.getWritePointer(c);
        if (count == 0) {
            std::fill(channel, channel + frames, 0.0f);
            continue;
        }
        for (unsigned i = 0; i < count; ++i)
            sources[i] = connected[i]->getReadPointer(c);
        for (unsigned start = 0; start < frames; start += kMixFrames)
            math::VectorMath::sum(sources, count, start, channel + start, std::min(kMixFrames, frames - start));
    }
}

} // namespace

bool MixerNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;
    if (out == nullptr)
        return true;
    const AudioBuffer<float>* connected[AudioGraph::MAX_BUSES];
    unsigned count = 0;
    if (plainInputs(inputs, *out, connected, count)) {
        mixInPieces(connected, count, *out);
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
