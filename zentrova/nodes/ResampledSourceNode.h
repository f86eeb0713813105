#pragma once

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/nodes/ResamplingRing.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <cstdint>
#include <memory>

namespace zentrova {

class Node;

// The built-in node "Zentrova.ResampledSource": runs a single-bus source node at an internal sample
// rate of its own ("sampleRate") and converts its output to the outer graph's rate. The wrapped node
// produces blocks of the outer frame count at the internal rate; their converted samples queue in a
// ring between blocks.
//
// The wrapped node comes from the configuration's "node" (owned here: it goes with this node) or from
// setSourceNode (the application's). Control thread: construction and the setters, which are plain
// stores for while the graph does not process. Audio thread: setBusFormat and produce, which also
// run the wrapped node's.
class ResampledSourceNode : public SingleBusAudioSourceNode {
public:
    // Scanning read: "sampleRate", "node"; other keys are logged. A "node" that cannot be built, or
    // is no single-bus source, is logged and ends the reading (keys after it are not read).
    explicit ResampledSourceNode(const ZVAnyMap& config);
    ~ResampledSourceNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. The application's node, which stays the application's (null: none).
    void setSourceNode(SingleBusAudioSourceNode* node);
    SingleBusAudioSourceNode* getSourceNode() const noexcept { return source_; }
    uint32_t getInternalSampleRate() const noexcept { return internalSampleRate_; }
    // A rate other than the current one resets the converter; the queued samples stay.
    void setInternalSampleRate(uint32_t rate) noexcept;

    // Refuses (logged) without a wrapped node or internal rate, and formats of more than 2 channels
    // or too long for the internal stores; otherwise the wrapped node's answer for the format at the
    // internal rate.
    bool setBusFormat(AudioBusFormat& output) override;
    // Silence and false when the wrapped node fails, or has not filled the ring after
    // ceil(internal rate / outer rate) + 2 blocks.
    bool produce(AudioBus& output) noexcept override;

private:
    // Control thread only.
    std::unique_ptr<Node> owned_;
    // Set on the control thread while the graph does not process; read by the audio thread.
    SingleBusAudioSourceNode* source_ = nullptr;
    uint32_t internalSampleRate_ = 0;
    // The ring's and the inner block's storage, counted against the buffered-audio budget before
    // either is allocated.
    ResourceLimits::BufferedAudio held_;
    // Audio thread only.
    ResamplingRing ring_;
    buffer::AudioData<float> innerBlock_;
};

} // namespace zentrova
