#pragma once

#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/nodes/ClippingDetector.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>

namespace zentrova {

// The built-in node "Zentrova.ClippingDetector": judges channel 0 of every block it consumes with
// a ClippingDetector and keeps the last result code for application code (getClipping; no
// property). Audio thread: setBusFormat and consume. Any thread: getClipping.
class ClippingDetectorNode : public SingleBusAudioSinkNode {
public:
    // The configuration is not read.
    explicit ClippingDetectorNode(const ZVAnyMap& config);
    ~ClippingDetectorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // 0 before any block, then the code of the last block (see ClippingDetector).
    int getClipping() const noexcept;

    // Takes the format's rate; true for every format.
    bool setBusFormat(AudioBusFormat& input) override;
    // Always true; an unconnected input counts as silence (0).
    bool consume(AudioBus& input) noexcept override;

private:
    std::atomic<int> clipping_{0};
    // Audio thread only after construction.
    ClippingDetector detector_{44100, 1};
};

} // namespace zentrova
