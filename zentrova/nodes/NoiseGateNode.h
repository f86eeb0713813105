#pragma once

#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/nodes/NoiseGate.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.NoiseGate": a stereo processor that runs one NoiseGate over each
// block and logs "[NoiseGateNode] Gate opened." / "[NoiseGateNode] Gate closed." when the gate
// changes. Stereo only, blocks of at most NODE_MAX_NUMBER_OF_FRAMES frames (refused at negotiation).
//
// Control thread: construction, the properties "openThresholdDB", "closeThresholdDB",
// "attackTimeSeconds", "holdTimeSeconds", "releaseTimeSeconds", "enabled" and the read-only
// "isOpen", and the accessors (relaxed atomic words of the gate). Audio thread: setBusFormat and
// process, which own the gate's state and the interleaved scratch allocated at construction.
class NoiseGateNode : public SingleBusAudioProcessorNode {
public:
    // The configuration is not read: every setting starts at the gate's initial value.
    explicit NoiseGateNode(const ZVAnyMap& configuration);
    ~NoiseGateNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread. No bounds here; the properties refuse NaN and infinity.
    float getOpenThresholdDB() const noexcept { return gate_.getOpenThresholdDB(); }
    void setOpenThresholdDB(float dB) noexcept { gate_.setOpenThresholdDB(dB); }
    float getCloseThresholdDB() const noexcept { return gate_.getCloseThresholdDB(); }
    void setCloseThresholdDB(float dB) noexcept { gate_.setCloseThresholdDB(dB); }
    float getAttackTimeSeconds() const noexcept { return gate_.getAttackTimeSeconds(); }
    void setAttackTimeSeconds(float seconds) noexcept { gate_.setAttackTimeSeconds(seconds); }
    float getHoldTimeSeconds() const noexcept { return gate_.getHoldTimeSeconds(); }
    void setHoldTimeSeconds(float seconds) noexcept { gate_.setHoldTimeSeconds(seconds); }
    float getReleaseTimeSeconds() const noexcept { return gate_.getReleaseTimeSeconds(); }
    void setReleaseTimeSeconds(float seconds) noexcept { gate_.setReleaseTimeSeconds(seconds); }
    bool isEnabled() const noexcept { return gate_.isEnabled(); }
    void setEnabled(bool enabled) noexcept { gate_.setEnabled(enabled); }
    bool isOpen() const noexcept { return gate_.isOpen(); }

    // Audio thread. Matches the two formats; accepts only stereo of at most
    // NODE_MAX_NUMBER_OF_FRAMES frames (a longer block is logged as an error) and takes the rate.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Audio thread. The input, gated, into the output; an unconnected input is silence, and with
    // an unconnected output the gate still follows the input. False, with a silent output, for a
    // block that is not stereo or longer than the scratch.
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    NoiseGate gate_{44100};
    ResourceLimits::BufferedAudio heldScratch_; // counted before the scratch is allocated
    buffer::AudioData<float> interleavedScratch_;
    bool wasOpen_ = false;
};

} // namespace zentrova
