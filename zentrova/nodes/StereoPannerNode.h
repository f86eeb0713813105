#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>

namespace zentrova {

// The built-in node "Zentrova.StereoPanner": balance of a stereo bus. With pan p, the left channel
// is scaled by 1 - p when p > 0 and the right by 1 + p when p < 0; p is not clamped (2 gives the
// left channel a gain of -1).
//
// Control thread: construction and setPan (for application code; not a property). Audio thread:
// setBusFormat and process, which reads the pan once per block.
class StereoPannerNode : public SingleBusAudioProcessorNode {
public:
    // The configuration is not read; the pan starts at 0.
    explicit StereoPannerNode(const ZVAnyMap& config);
    ~StereoPannerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread. A NaN or infinite pan is refused and the current one kept.
    void setPan(float pan) noexcept;
    float getPan() const noexcept;

    // Stereo only: a set side with another channel count refuses; then one format on both sides.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    std::atomic<float> pan_{0.0f};
};

} // namespace zentrova
