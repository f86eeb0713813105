#pragma once

#include "TestFormatBehaviour.h"

#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zentrova::test {

// A configurable processor for graph tests ("Test.Processor" through TestNodeFactory).
//
// Formats (Accept): without an output channel count, every input and output format must agree (the
// two-list match; false when none is set); with one, the inputs agree among themselves and every
// output takes their rate and frames with that channel count.
// Samples: output bus o is gain x input bus min(o, inputs - 1), output channel c reading input channel
// min(c, input channels - 1); frames the input lacks, and outputs whose input is not connected, are
// zero.
class TestProcessorNode : public AudioProcessorNode {
public:
    explicit TestProcessorNode(uint32_t numberOfInputs = 1, uint32_t numberOfOutputs = 1,
                               FormatBehaviour behaviour = FormatBehaviour::Accept,
                               uint32_t outputChannels = 0);
    // Keys: "numberOfInputs", "numberOfOutputs", "behaviour", "outputChannels", "gain".
    explicit TestProcessorNode(const ZVAnyMap& configuration);

    static NodeTypeInfo getNodeTypeInfo();

    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;
    void onGraphStart() override { ++graphStarts_; }
    void onGraphStop() override { ++graphStops_; }

    void setGain(float gain) { gain_ = gain; }
    void setBehaviour(FormatBehaviour behaviour) { behaviour_ = behaviour; }
    // Logged as an error at each refusal, as nodes that say why they refuse do; empty: nothing.
    // Set before the graph runs.
    void setRefusalLog(std::string text) { refusalLog_ = std::move(text); }

    uint32_t getSetBusFormatsCalls() const { return setBusFormatsCalls_; }
    uint32_t getProcessCalls() const { return processCalls_; }
    uint32_t getGraphStarts() const { return graphStarts_; }
    uint32_t getGraphStops() const { return graphStops_; }
    // The formats as the last setBusFormats left them.
    const std::vector<AudioBusFormat>& getNegotiatedInputFormats() const { return negotiatedInputs_; }
    const std::vector<AudioBusFormat>& getNegotiatedOutputFormats() const { return negotiatedOutputs_; }

private:
    bool applyRule(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) const;

    std::atomic<FormatBehaviour> behaviour_;
    const uint32_t outputChannels_;
    std::atomic<float> gain_{1.0f};
    std::atomic<uint32_t> setBusFormatsCalls_{0};
    std::atomic<uint32_t> processCalls_{0};
    std::atomic<uint32_t> graphStarts_{0};
    std::atomic<uint32_t> graphStops_{0};
    std::string refusalLog_;
    std::vector<AudioBusFormat> negotiatedInputs_;
    std::vector<AudioBusFormat> negotiatedOutputs_;
};

} // namespace zentrova::test
