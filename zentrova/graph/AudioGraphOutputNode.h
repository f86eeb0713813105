#pragma once

#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

class AudioBus;
class AudioBusList;
class AudioBusSpan;

// The built-in node through which a graph's output leaves: a sink whose input bus i is copied to the
// caller's output bus i. The graph creates it with the ID "outputNode", hands it the caller's bus
// list before each block and runs it like any other sink. Muting it ("isMuted") silences the
// caller's output while the nodes inside keep running.
class AudioGraphOutputNode : public AudioSinkNode {
public:
    // Control thread. `numberOfInputs` is the graph's number of outputs.
    explicit AudioGraphOutputNode(uint32_t numberOfInputs);
    ~AudioGraphOutputNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Audio thread, before each block's nodes run. The list lives for that block only; null is
    // allowed and reads as a caller with no buses. `lentBus0` tells that input bus 0's buffer is
    // the caller's bus 0 itself for this block (the node feeding it writes there directly): nothing
    // is copied for it.
    void setGraphOutAudioBuses(const AudioBusList* buses, bool lentBus0 = false) noexcept;
    // The same, for a caller that has already read the list's count and bus 0 this block
    // (`bus0` null when `count` is 0): the node then asks the list only for buses beyond the first.
    void setGraphOutAudioBuses(const AudioBusList* buses, uint32_t count, const AudioBus* bus0,
                               bool lentBus0) noexcept {
        graphOutAudioBuses_ = buses;
        graphOutCount_ = count;
        graphOutBus0_ = bus0;
        lentBus0_ = lentBus0;
    }

    // Audio thread. The same rule as the input node: equal, non-zero sample rates and frame counts.
    bool setBusFormats(AudioBusFormatList& inputFormats) override;

    // Audio thread. Copies each connected input bus i into caller bus i (zeros when muted). A caller
    // bus that is missing or has no buffer is skipped; caller buses at unconnected inputs are not
    // written.
    bool consume(AudioBusList& inputs) noexcept override;
    // Audio thread. The same over the graph's own list of this node's inputs, which the graph hands
    // it by its exact type: each bus is reached without a virtual call.
    bool consume(AudioBusSpan& inputs) noexcept;

    bool isMuted() const noexcept { return isMuted_.load(); }

private:
    template <typename Buses> bool consumeFrom(Buses& inputs) noexcept;

    // Audio thread only.
    const AudioBusList* graphOutAudioBuses_ = nullptr;
    uint32_t graphOutCount_ = 0;
    const AudioBus* graphOutBus0_ = nullptr;
    bool lentBus0_ = false;
    // Written by the control side, read once per block by the audio thread.
    std::atomic<bool> isMuted_{false};
};

} // namespace zentrova
