#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/nodes/GainProcessor.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace zentrova {

// The built-in node "Zentrova.Gain": output = input x gain, with a change of the gain glided over
// rampDurationMs so that it does not click. The gain is not clamped: above 1 amplifies, below 0
// inverts.
//
// Control thread: construction, the properties "gain" and "rampDurationMs" and the typed
// accessors, each a single atomic word. Audio thread: setBusFormat and process, which read each
// word once at the start of a block and own the glide state.
class GainNode : public SingleBusAudioProcessorNode {
public:
    // The configuration is not read; initial values come through the node's "properties".
    explicit GainNode(const ZVAnyMap& config);
    ~GainNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread. A gain that is not a finite number would make every later sample NaN: it is
    // refused (false) and the old gain kept. The property "gain" refuses it with
    // "Value for 'gain' must be a finite number.".
    bool setGain(float gain) noexcept;
    float getGain() const noexcept;
    void setRampDurationMs(unsigned rampDurationMs) noexcept;
    unsigned getRampDurationMs() const noexcept;
    // "gain" and "rampDurationMs", read and set: each a word, as a fader writes them.
    bool answersValueAtOnce(ValueAccess access, const std::string& key) const override;

    // A new format ends any glide at the current gain; the glide's rate is the matched format's,
    // whichever side set it. False only for two set formats that differ.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Always true; without an input buffer the output is cleared. At rest, an output that carries
    // a scaled view is handed on as the input times the gain instead of written, when the two
    // buffers are planar and of one shape.
    bool process(AudioBus& input, AudioBus& output) noexcept override;
    // Its two formats match, so every block writes all of a connected output.
    bool writesWholeOutput() const noexcept override { return true; }
    bool outputMayScaleInput() const noexcept override { return true; }

private:
    std::atomic<float> gain_{1.0f};
    std::atomic<uint32_t> rampDurationMs_{100};
    GainProcessor processor_;
    // Audio thread: the control words last handed to the processor. Handing it the same words again
    // changes nothing, so a block skips it until a word or the format changes.
    uint32_t appliedGainBits_ = 0;
    uint32_t appliedRampMs_ = 0;
    bool applied_ = false;
};

} // namespace zentrova
