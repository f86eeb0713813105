#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>

namespace zentrova {

// The built-in node "Zentrova.MultiChannelToMono": the mono output is the per-frame sum of all
// input channels, divided by the channel count while `normalize` is on (the default).
//
// Control thread: construction and setNormalize (for application code; not a property). Audio
// thread: setBusFormat and process, which reads the flag once per block.
class MultiChannelToMonoNode : public SingleBusAudioProcessorNode {
public:
    // The configuration is not read.
    explicit MultiChannelToMonoNode(const ZVAnyMap& config);
    ~MultiChannelToMonoNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    void setNormalize(bool normalize) noexcept;
    bool getNormalize() const noexcept;

    // A known output must be mono and then asks for a stereo input; otherwise a known input (any
    // width) makes the output its mono form.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    std::atomic<bool> normalize_{true};
};

} // namespace zentrova
