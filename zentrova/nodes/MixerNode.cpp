#include <zentrova/nodes/MixerNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBus.h>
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

// What one input bus carries this block: its buffer, or the buffer and factor of the scaled view it
// hands on instead (a factor of 1 leaves every sample as it is).
const AudioBuffer<float>* inputSamples(const AudioBus& bus, float& scale, bool& scaled) noexcept {
    if (const ScaledView* view = bus.getScaledView(); view != nullptr && view->source != nullptr) {
        scale = view->scale;
        scaled = true;
        return view->source;
    }
    scale = 1.0f;
    return bus.getBuffer();
}

// The connected inputs and their factors, when every one is a planar view holding at least the
// output's channels and frames (then each output sample is the sum of one sample of each, and
// nothing needs zeroing); false otherwise. `scaled` tells whether any input is read through a view.
bool plainInputs(const AudioBusList& inputs, const AudioBuffer<float>& out,
                 const AudioBuffer<float>* (&connected)[AudioGraph::MAX_BUSES], float (&scales)[AudioGraph::MAX_BUSES],
                 unsigned& count, bool& scaled) noexcept {
    const unsigned buses = inputs.getNumberOfBuses();
    if (out.getIsInterleaved() || buses > AudioGraph::MAX_BUSES)
        return false;
    count = 0;
    scaled = false;
    const AudioBus* all = inputs.getBuses();
    for (unsigned i = 0; i < buses; ++i) {
        const AudioBus& bus = all != nullptr ? all[i] : inputs.getBus(i);
        if (bus.getBuffer() == nullptr)
            continue;
        const AudioBuffer<float>* in = inputSamples(bus, scales[count], scaled);
        if (in->getIsInterleaved() || in->getNumberOfChannels() < out.getNumberOfChannels() ||
            in->getNumberOfFrames() < out.getNumberOfFrames())
            return false;
        connected[count++] = in;
    }
    return true;
}

// The same sums as copying the first connected input and adding the others in bus order, piece
// by piece: every output sample sees the same additions in the same order. Inputs handed on as
// scaled views are multiplied as they are added, each product rounded before its add, as their
// nodes would have written it.
void mixInPieces(const AudioBuffer<float>* const* connected, const float* scales, bool scaled, unsigned count,
                 AudioBuffer<float>& out) noexcept {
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
        for (unsigned start = 0; start < frames; start += kMixFrames) {
            const unsigned n = std::min(kMixFrames, frames - start);
            if (scaled)
                math::VectorMath::scaledSum(sources, scales, count, start, channel + start, n);
            else
                math::VectorMath::sum(sources, count, start, channel + start, n);
        }
    }
}

} // namespace

bool MixerNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;
    if (out == nullptr)
        return true;
    const AudioBuffer<float>* connected[AudioGraph::MAX_BUSES];
    float scales[AudioGraph::MAX_BUSES];
    unsigned count = 0;
    bool scaled = false;
    if (plainInputs(inputs, *out, connected, scales, count, scaled)) {
        mixInPieces(connected, scales, scaled, count, *out);
        return true;
    }
    // The first connected input is copied, the others added: one pass per input, and no pass to
    // zero the output first.
    bool first = true;
    for (unsigned i = 0; i < inputs.getNumberOfBuses(); ++i) {
        const AudioBus& bus = inputs.getBus(i);
        if (bus.getBuffer() == nullptr)
            continue;
        float scale = 1.0f;
        bool isScaled = false;
        const AudioBuffer<float>* in = inputSamples(bus, scale, isScaled);
        for (unsigned c = 0; c < out->getNumberOfChannels(); ++c) {
            if (c >= in->getNumberOfChannels()) {
                if (first)
                    channels::clear(*out, c);
            } else if (first) {
                if (isScaled)
                    channels::copyScaled(*in, c, *out, c, scale);
                else
                    channels::copy(*in, c, *out, c);
            } else if (isScaled) {
                channels::addScaled(*in, c, *out, c, scale);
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
