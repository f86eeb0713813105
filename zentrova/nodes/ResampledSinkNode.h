#pragma once

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/nodes/ResamplingRing.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <cstdint>
#include <memory>

namespace zentrova {

class Node;

// The built-in node "Zentrova.ResampledSink": feeds a single-bus sink node at an internal sample rate
// of its own ("sampleRate"), converting the outer graph's audio to that rate. The converted samples
// queue in a ring; the wrapped node consumes blocks of the outer frame count at the internal rate, as
// many as the ring holds whole.
//
// The wrapped node comes from the configuration's "node" (owned here: it goes with this node) or from
// setSinkNode (the application's). Control thread: construction and the setters, which are plain
// stores for while the graph does not process. Audio thread: setBusFormat and consume, which also
// run the wrapped node's.
class ResampledSinkNode : public SingleBusAudioSinkNode {
public:
    // Scanning read: "sampleRate", "node"; other keys are logged. A "node" that cannot be built, or
    // is no single-bus sink, is logged and ends the reading (keys after it are not read).
    explicit ResampledSinkNode(const ZVAnyMap& config);
    ~ResampledSinkNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. The application's node, which stays the application's (null: none).
    void setSinkNode(SingleBusAudioSinkNode* node);
    SingleBusAudioSinkNode* getSinkNode() const noexcept { return sink_; }
    uint32_t getInternalSampleRate() const noexcept { return internalSampleRate_; }
    // A rate other than the current one resets the converter; the queued samples stay.
    void setInternalSampleRate(uint32_t rate) noexcept;

    // Refuses (logged) without a wrapped node or internal rate, and formats of more than 2 channels
    // or too long for the internal stores; otherwise the wrapped node's answer for the format at the
    // internal rate.
    bool setBusFormat(AudioBusFormat& input) override;
    // Never writes the input (other readers share it). True once the block is queued; false without
    // an input, a wrapped node or an internal rate. The wrapped node's answers are not used.
    bool consume(AudioBus& input) noexcept override;

private:
    // Control thread only.
    std::unique_ptr<Node> owned_;
    // Set on the control thread while the graph does not process; read by the audio thread.
    SingleBusAudioSinkNode* sink_ = nullptr;
    uint32_t internalSampleRate_ = 0;
    // The ring's and the inner block's storage, counted against the buffered-audio budget before
    // either is allocated.
    ResourceLimits::BufferedAudio held_;
    // Audio thread only.
    ResamplingRing ring_;
    buffer::AudioData<float> innerBlock_;
};

} // namespace zentrova
