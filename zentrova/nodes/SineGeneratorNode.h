#pragma once

#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/nodes/SineGenerator.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.SineGenerator": a test tone, 440 Hz at amplitude 1.0 until changed,
// the same sample in every channel of its one output bus. Produces any rate, channel count and
// block size; the waveform continues across blocks, graph stops and restarts.
//
// Control thread: construction, the properties "frequency" and "amplitude" and the accessors (single
// atomic words of the generator). Audio thread: setBusFormat and produce.
class SineGeneratorNode : public SingleBusAudioSourceNode {
public:
    // The configuration is not read: every key is ignored.
    explicit SineGeneratorNode(const ZVAnyMap& config);
    ~SineGeneratorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread. No bounds here; the properties refuse NaN and infinity.
    float getFrequency() const noexcept { return generator_.getFrequency(); }
    void setFrequency(float frequency) noexcept { generator_.setFrequency(frequency); }
    float getAmplitude() const noexcept { return generator_.getAmplitude(); }
    void setAmplitude(float amplitude) noexcept { generator_.setAmplitude(amplitude); }

    // Accepts the format as proposed.
    bool setBusFormat(AudioBusFormat& output) override;
    // Always true; an unconnected output is left alone.
    bool produce(AudioBus& output) noexcept override;

private:
    SineGenerator generator_{440.0f};
};

} // namespace zentrova
