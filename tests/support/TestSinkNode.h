#pragma once

#include "TestFormatBehaviour.h"

#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace zentrova::test {

// A recording sink for graph tests ("Test.Sink" through TestNodeFactory). Formats follow the same
// one-sided rule as TestSourceNode.
//
// Each block it keeps, per connected bus, the block's format and samples (up to kMaxChannels x the
// capture frames given at construction), and it appends channel 0 of bus 0 to a history of
// `historyFrames` samples across blocks (what does not fit is counted, not stored). All storage is
// allocated at construction: consume never allocates.
class TestSinkNode : public AudioSinkNode {
public:
    static constexpr uint32_t kMaxChannels = 8;

    explicit TestSinkNode(uint32_t numberOfInputs = 1, FormatBehaviour behaviour = FormatBehaviour::Accept,
                          AudioBusFormat preferred = {}, uint32_t captureFrames = 4096,
                          uint32_t historyFrames = 1 << 16);
    // Keys: "numberOfInputs", "behaviour", "sampleRate", "numberOfChannels", "numberOfFrames".
    explicit TestSinkNode(const ZVAnyMap& configuration);

    static NodeTypeInfo getNodeTypeInfo();

    bool setBusFormats(AudioBusFormatList& inputFormats) override;
    bool consume(AudioBusList& inputs) noexcept override;
    void onGraphStart() override { ++graphStarts_; }
    void onGraphStop() override { ++graphStops_; }

    void setBehaviour(FormatBehaviour behaviour) { behaviour_ = behaviour; }

    uint32_t getSetBusFormatsCalls() const { return setBusFormatsCalls_; }
    uint32_t getConsumeCalls() const { return consumeCalls_; }
    uint32_t getGraphStarts() const { return graphStarts_; }
    uint32_t getGraphStops() const { return graphStops_; }
    const std::vector<AudioBusFormat>& getNegotiatedFormats() const { return negotiated_; }

    // What the last block brought on `bus`: unset when the bus was not connected.
    AudioBusFormat getLastBlockFormat(uint32_t bus) const { return lastFormats_[bus]; }
    // Sample of the last block; 0 outside what was captured.
    float getSample(uint32_t bus, uint32_t channel, uint32_t frame) const;
    // Channel 0 of bus 0 across all blocks so far, and how many samples did not fit.
    std::vector<float> getHistory() const;
    uint64_t getHistoryOverflow() const { return historyOverflow_; }

private:
    std::atomic<FormatBehaviour> behaviour_;
    AudioBusFormat preferred_;
    const uint32_t captureFrames_;
    std::atomic<uint32_t> setBusFormatsCalls_{0};
    std::atomic<uint32_t> consumeCalls_{0};
    std::atomic<uint32_t> graphStarts_{0};
    std::atomic<uint32_t> graphStops_{0};
    std::vector<AudioBusFormat> negotiated_;
    std::vector<AudioBusFormat> lastFormats_;  // one per input bus
    std::vector<std::vector<float>> captured_; // per bus: channel-major, kMaxChannels x captureFrames
    std::vector<float> history_;               // fixed capacity
    size_t historySize_ = 0;
    uint64_t historyOverflow_ = 0;
};

} // namespace zentrova::test
