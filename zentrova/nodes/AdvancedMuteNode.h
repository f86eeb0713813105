#pragma once

#include <zentrova/graph/AudioProcessorNode.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zentrova {

// Per-bus muting with a solo switch, for application code (not a registered type): n input and n
// output buses ("numberOfBuses", default 4); output b copies input b unless bus b is muted, or solo
// is on for another bus.
//
// Any thread: the flags and the solo setting are atomic words, fixed in number at construction, so
// they may change while blocks run; a block reads each once. Bus indices out of range are ignored.
class AdvancedMuteNode : public AudioProcessorNode {
public:
    // Reads "numberOfBuses" (default 4): a whole number from 0 to the graph's bus limit
    // (busCountFromConfig); any other value throws.
    explicit AdvancedMuteNode(const ZVAnyMap& config);
    ~AdvancedMuteNode() override;

    // While solo is on: true for every bus but the solo bus; otherwise the bus's own flag. False for
    // a bus out of range.
    bool getIsMuted(unsigned bus) const noexcept;
    // Sets the bus's own flag (also while solo is on; it applies again when solo is cleared).
    void setIsMuted(unsigned bus, bool muted) noexcept;
    void setSolo(unsigned bus) noexcept;
    void clearSolo() noexcept;
    unsigned getNumberOfBuses() const noexcept { return numberOfBuses_; }

    // Pair b (input b, output b) must agree; unset pairs (unconnected buses) take the first set
    // format, so they never fail the graph. False on a disagreeing pair or with nothing known.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;

private:
    static constexpr int64_t kNoSolo = -1;

    const uint32_t numberOfBuses_;
    std::unique_ptr<std::atomic<bool>[]> muted_;
    // The solo bus, or kNoSolo: one word, so a block never sees the switch of one setting with the
    // bus of another.
    std::atomic<int64_t> soloBus_{kNoSolo};
};

} // namespace zentrova
