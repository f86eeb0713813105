/*
 * Provides what nodes share: looking up bus formats, owning the buffers for upstream audio, and
 * mixing between channel counts. prepareToRender allocates one buffer set per input bus before the
 * device starts. During a cycle, pullInput lends that memory to the upstream node's renderOutput
 * and returns the filled list, which the caller passes to mixChannels.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioNode.h>

#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>

#include <algorithm>
#include <cstring>

namespace zentrova::sim {

// A connection's format wins. The node's own default applies when the bus is unconnected or the
// node has no engine.
std::shared_ptr<AVAudioFormat> AVAudioNode::inputFormatForBus(AVAudioNodeBus bus) const {
    if (auto owner = engine())
        if (auto format = owner->connectionFormat(this, bus, true))
            return format;
    return defaultInputFormat(bus);
}

std::shared_ptr<AVAudioFormat> AVAudioNode::outputFormatForBus(AVAudioNodeBus bus) const {
    if (auto owner = engine())
        if (auto format = owner->connectionFormat(this, bus, false))
            return format;
    return defaultOutputFormat(bus);
}

std::shared_ptr<AVAudioFormat> AVAudioNode::defaultInputFormat(AVAudioNodeBus) const {
    return AVAudioEngine::deviceFormat();
}

std::shared_ptr<AVAudioFormat> AVAudioNode::defaultOutputFormat(AVAudioNodeBus) const {
    return AVAudioEngine::deviceFormat();
}

// Replaces all earlier buffers. Each connected bus gets one block with its channels end to end: 2
// channels of at most 512 frames take 1024 floats, channel 1 starting at 512. A bus without a
// source gets no samples, and its list has no buffers.
void AVAudioNode::prepareToRender(const std::vector<Upstream>& inputs, uint32_t maxFrames) {
    pulled_.clear();
    for (const auto& input : inputs) {
        Pulled pulled;
        pulled.node = input.node;
        pulled.maxFrames = maxFrames;
        const uint32_t channels = input.node != nullptr ? std::max(1u, input.channels) : 0;
        pulled.samples.assign(static_cast<size_t>(channels) * maxFrames, 0.0f);
        pulled.list = std::make_unique<AudioBufferListStorage>(std::max(1u, channels));
        pulled.list->get()->mNumberBuffers = channels;
        for (uint32_t c = 0; c < channels; ++c) {
            AudioBuffer& buffer = pulled.list->get()->mBuffers[c];
            buffer.mNumberChannels = 1;
            buffer.mData = pulled.samples.data() + static_cast<size_t>(c) * maxFrames;
        }
        // Moving the vector keeps its heap block, so the mData pointers set above stay valid.
        pulled_.push_back(std::move(pulled));
    }
}

// Null with noErr means there is nothing to pull or the cycle is too long; null with another
// status means the upstream node failed. The returned list belongs to this node and is overwritten
// by the next pull of the bus.
const AudioBufferList* AVAudioNode::pullInput(size_t bus, const AVAudioRenderCycle& cycle, uint32_t frames,
                                              OSStatus* status) noexcept {
    *status = noErr;
    if (bus >= pulled_.size() || pulled_[bus].node == nullptr || frames > pulled_[bus].maxFrames)
        return nullptr;
    Pulled& pulled = pulled_[bus];
    AudioBufferList* list = pulled.list->get();
    // Upstream may have re-pointed or resized the buffers last cycle: hand it our memory again.
    for (uint32_t c = 0; c < list->mNumberBuffers; ++c) {
        list->mBuffers[c].mNumberChannels = 1;
        list->mBuffers[c].mDataByteSize = frames * static_cast<uint32_t>(sizeof(float));
        // Channels are spaced by maxFrames, not frames: a 256-frame cycle in 512-frame buffers
        // still finds channel 1 at sample 512.
        list->mBuffers[c].mData = pulled.samples.data() + static_cast<size_t>(c) * pulled.maxFrames;
    }
    *status = pulled.node->renderOutput(cycle, frames, list);
    return *status == noErr ? list : nullptr;
}

// Equal counts map one to one, a single source feeds every target, and several sources into one
// target are averaged. Otherwise channels pair by index: 6 into 2 uses the first two, and 2 into 4
// adds nothing to the last two.
void AVAudioNode::mixChannels(const AudioBufferList& from, AudioBufferList& to, uint32_t frames, bool add) noexcept {
    const uint32_t sources = from.mNumberBuffers;
    const uint32_t targets = to.mNumberBuffers;
    // Frames a buffer really holds, so a short upstream buffer never reads past its memory.
    auto framesIn = [frames](const AudioBuffer& buffer) {
        // With 512 frames asked and 1024 bytes held, this gives 256. A buffer without memory
        // counts as 0.
        return buffer.mData == nullptr ? 0u : std::min<uint32_t>(frames, buffer.mDataByteSize / sizeof(float));
    };
    for (uint32_t t = 0; t < targets; ++t) {
        auto* out = static_cast<float*>(to.mBuffers[t].mData);
        const uint32_t room = framesIn(to.mBuffers[t]);
        // Replacing is clearing followed by the same additions, so targets that no source reaches
        // end up silent instead of keeping old samples.
        if (!add && out != nullptr)
            std::memset(out, 0, room * sizeof(float));
        if (sources == 0 || out == nullptr)
            continue;
        if (sources == targets || sources == 1) {
            const AudioBuffer& source = from.mBuffers[sources == 1 ? 0 : t];
            const auto* in = static_cast<const float*>(source.mData);
            for (uint32_t i = 0, n = std::min(room, framesIn(source)); i < n; ++i)
                out[i] += in[i];
        } else if (targets == 1) {
            // Dividing by the source count keeps the sum within the range of its inputs: 0.8 and
            // 0.4 become 0.6.
            const float scale = 1.0f / static_cast<float>(sources);
            for (uint32_t s = 0; s < sources; ++s) {
                const auto* in = static_cast<const float*>(from.mBuffers[s].mData);
                for (uint32_t i = 0, n = std::min(room, framesIn(from.mBuffers[s])); i < n; ++i)
                    out[i] += in[i] * scale;
            }
        } else if (t < sources) {
            const auto* in = static_cast<const float*>(from.mBuffers[t].mData);
            for (uint32_t i = 0, n = std::min(room, framesIn(from.mBuffers[t])); i < n; ++i)
                out[i] += in[i];
        }
    }
}

// Bounded by mDataByteSize, so the list's sizes must be set before this call. A buffer with size 0
// is left as it is.
void AVAudioNode::clear(AudioBufferList& list, uint32_t frames) noexcept {
    for (uint32_t c = 0; c < list.mNumberBuffers; ++c) {
        auto* data = static_cast<float*>(list.mBuffers[c].mData);
        if (data != nullptr)
            std::memset(data, 0, std::min<uint32_t>(frames, list.mBuffers[c].mDataByteSize / sizeof(float)) * sizeof(float));
    }
}

} // namespace zentrova::sim
