#pragma once

#include "TestFormatBehaviour.h"

#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/AudioSourceNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace zentrova::test {

// A configurable source for graph tests ("Test.Source" through TestNodeFactory).
//
// Formats: with a preferred format, unset outputs take it and a set output that differs is refused;
// without one, unset outputs copy the first set output (and stay unset when none is set).
// Samples: (bus b, channel c, frame n) = level + busStep*b + channelStep*c + rampStep*(frames produced
// before this block + n), so order, routing and continuity across blocks are all visible.
class TestSourceNode : public AudioSourceNode {
public:
    explicit TestSourceNode(uint32_t numberOfOutputs = 1, FormatBehaviour behaviour = FormatBehaviour::Accept,
                            AudioBusFormat preferred = {});
    // Keys: "numberOfOutputs", "behaviour", "sampleRate", "numberOfChannels", "numberOfFrames" (the
    // preferred format), "level".
    explicit TestSourceNode(const ZVAnyMap& configuration);

    static NodeTypeInfo getNodeTypeInfo();

    bool setBusFormats(AudioBusFormatList& outputFormats) override;
    bool produce(AudioBusList& outputs) noexcept override;
    void onGraphStart() override { ++graphStarts_; }
    void onGraphStop() override { ++graphStops_; }

    void setLevel(float level) { level_ = level; }
    void setBusStep(float step) { busStep_ = step; }
    void setChannelStep(float step) { channelStep_ = step; }
    void setRampStep(float step) { rampStep_ = step; }
    void setBehaviour(FormatBehaviour behaviour) { behaviour_ = behaviour; }

    uint32_t getSetBusFormatsCalls() const { return setBusFormatsCalls_; }
    uint32_t getProduceCalls() const { return produceCalls_; }
    uint64_t getFramesProduced() const { return framesProduced_; }
    uint32_t getGraphStarts() const { return graphStarts_; }
    uint32_t getGraphStops() const { return graphStops_; }
    // The formats as the last setBusFormats left them.
    const std::vector<AudioBusFormat>& getNegotiatedFormats() const { return negotiated_; }

private:
    void registerMembers();

    std::atomic<FormatBehaviour> behaviour_;
    AudioBusFormat preferred_;
    std::atomic<float> level_{0.0f};
    std::atomic<float> busStep_{0.0f};
    std::atomic<float> channelStep_{0.0f};
    std::atomic<float> rampStep_{0.0f};
    std::atomic<uint32_t> setBusFormatsCalls_{0};
    std::atomic<uint32_t> produceCalls_{0};
    std::atomic<uint32_t> graphStarts_{0};
    std::atomic<uint32_t> graphStops_{0};
    std::atomic<uint64_t> framesProduced_{0};
    std::vector<AudioBusFormat> negotiated_;
};

} // namespace zentrova::test
