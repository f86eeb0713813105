#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/graph/AudioSourceNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

class AudioBus;
class AudioBusList;
class AudioBusSpan;

// The built-in node through which a caller's input enters a graph: a source whose output bus i
// carries the caller's input bus i. The graph creates it with the ID "inputNode", hands it the
// caller's bus list before each block and runs it like any other source. Muting it ("isMuted")
// silences everything it feeds while the graph keeps running.
class AudioGraphInputNode : public AudioSourceNode {
public:
    // Control thread. `numberOfOutputs` is the graph's number of inputs.
    explicit AudioGraphInputNode(uint32_t numberOfOutputs);
    ~AudioGraphInputNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Audio thread, before each block's nodes run. The list lives for that block only; null is
    // allowed and reads as a caller with no buses. With `lendBus0`, the graph vouches that the
    // caller's bus 0 fits output bus 0's view and that nothing writes it during the block: output
    // bus 0 then carries the caller's channels themselves instead of a copy (see produce).
    void setGraphInAudioBuses(const AudioBusList* buses, bool lendBus0 = false) noexcept;
    // The same, for a caller that has already read the list's count and bus 0 this block
    // (`bus0` null when `count` is 0): the node then asks the list only for buses beyond the first.
    void setGraphInAudioBuses(const AudioBusList* buses, uint32_t count, const AudioBus* bus0,
                              bool lendBus0) noexcept {
        graphInAudioBuses_ = buses;
        graphInCount_ = count;
        graphInBus0_ = bus0;
        lendBus0_ = lendBus0;
    }

    // Audio thread, after each block's nodes ran: output bus 0 gets its own channels back if it
    // carried the caller's.
    void takeBackLentBuffer() noexcept;

    // Audio thread. Accepts the caller's formats when every sample rate and frame count is non-zero
    // and equal across buses; channel counts may differ. Changes nothing.
    bool setBusFormats(AudioBusFormatList& outputFormats) override;

    // Audio thread. Copies caller bus i into each connected output bus i. Where the caller has no bus
    // i, or bus i has no buffer, or the node is muted, the output is zero-filled instead. Where the
    // graph allows it, output bus 0 reads the caller's channels in place for this block: its
    // readers treat inputs as read-only, so they see the very samples the copy would hold.
    bool produce(AudioBusList& outputs) noexcept override;
    // Audio thread. The same over the graph's own list of this node's outputs, which the graph
    // hands it by its exact type: each bus is reached without a virtual call.
    bool produce(AudioBusSpan& outputs) noexcept;

    bool isMuted() const noexcept { return isMuted_.load(); }

private:
    template <typename Buses> bool produceInto(Buses& outputs) noexcept;

    // Audio thread only.
    const AudioBusList* graphInAudioBuses_ = nullptr;
    uint32_t graphInCount_ = 0;
    const AudioBus* graphInBus0_ = nullptr;
    bool lendBus0_ = false;
    // The view of output bus 0 while it carries the caller's channels, and its own channels.
    AudioBuffer<float>* lent_ = nullptr;
    float** ownChannels_ = nullptr;
    // Written by the control side, read once per block by the audio thread.
    std::atomic<bool> isMuted_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

} // namespace zentrova
