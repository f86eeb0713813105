#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/LogRateLimiter.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

// The built-in node "Zentrova.BusSelect": forwards one of its n input buses ("numberOfInputs",
// default 2) to its single output, unchanged.
//
// Control thread: construction, the property "selectedBus" and the typed accessors. Audio thread:
// setBusFormats and process, which read the selected index once per block.
class BusSelectNode : public AudioProcessorNode {
public:
    // Reads "numberOfInputs" (default 2): a whole number from 0 to the graph's bus limit
    // (busCountFromConfig); any other value throws.
    explicit BusSelectNode(const ZVAnyMap& config);
    ~BusSelectNode() override;

    static NodeTypeInfo getNodeTypeInfo();
    static ZVAnyMap getNumberOfInputsConfiguration();

    unsigned getSelectedBus() const noexcept;
    // Any thread. Stores any index and answers whether it names an input bus; an index out of range
    // makes each block silent (and logs, rate-limited). The property refuses such an index instead.
    bool setSelectedBus(unsigned index) noexcept;
    unsigned getNumberOfInputBuses() const noexcept { return numberOfInputBuses_; }

    // The set inputs must agree; their format goes to the output (which, when set, must equal it).
    // With no input set, a set output is copied onto every input. False when nothing is known.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    // False (output silent) when the selected index names no input bus.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;

private:
    const uint32_t numberOfInputBuses_;
    std::atomic<uint32_t> selectedBus_{0};
    // Audio thread only.
    LogRateLimiter outOfRangeLog_;
};

} // namespace zentrova
