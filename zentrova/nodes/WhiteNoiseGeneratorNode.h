#pragma once

#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/nodes/WhiteNoiseGenerator.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.WhiteNoiseGenerator": uniform noise in [-1, 1], the same sample in
// every channel of a frame, seeded once from the platform's random device. No properties.
//
// Control thread: construction. Audio thread: setBusFormat and produce.
class WhiteNoiseGeneratorNode : public SingleBusAudioSourceNode {
public:
    // The configuration is not read: every key is ignored.
    explicit WhiteNoiseGeneratorNode(const ZVAnyMap& config);
    ~WhiteNoiseGeneratorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Accepts the format as proposed.
    bool setBusFormat(AudioBusFormat& output) override;
    // Always true; an unconnected output is left alone.
    bool produce(AudioBus& output) noexcept override;

private:
    WhiteNoiseGenerator generator_;
};

} // namespace zentrova
