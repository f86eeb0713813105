#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/LogRateLimiter.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

// The built-in node "Zentrova.BusSwitch": sends its single input to one of its n outputs
// ("numberOfOutputs", default 2); every other connected output is silent.
//
// Control thread: construction, the property "selectedBusIndex" and the typed accessors. Audio
// thread: setBusFormats and process, which read the selected index once per block.
class BusSwitchNode : public AudioProcessorNode {
public:
    // Reads "numberOfOutputs" (default 2): a whole number from 0 to the graph's bus limit
    // (busCountFromConfig); any other value throws.
    explicit BusSwitchNode(const ZVAnyMap& config);
    ~BusSwitchNode() override;

    static NodeTypeInfo getNodeTypeInfo();
    static ZVAnyMap getNumberOfOutputsConfiguration();

    unsigned getSelectedBus() const noexcept;
    // Any thread. Stores any index and answers whether it names an output bus; an index out of
    // range makes each block silent on every output (and logs, rate-limited).
    bool setSelectedBus(unsigned index) noexcept;
    unsigned getNumberOfOutputBuses() const noexcept { return numberOfOutputBuses_; }

    // A set input goes to every output (set outputs must equal it); otherwise the set outputs must
    // agree and their format goes to the input. False when nothing is known.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    // False (all outputs silent) when the selected index names no output bus.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;

private:
    const uint32_t numberOfOutputBuses_;
    std::atomic<uint32_t> selectedBus_{0};
    // Audio thread only.
    LogRateLimiter outOfRangeLog_;
};

} // namespace zentrova
