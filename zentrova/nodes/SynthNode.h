#pragma once

#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/nodes/EnvelopeGenerator.h>
#include <zentrova/nodes/SineGenerator.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.Synth": a 440 Hz sine at full amplitude multiplied, sample by
// sample, by an attack-decay-sustain-release envelope, the same value in every channel. The
// envelope starts idle with every time at 0 s and both levels at 1.0 (not the type information's
// advertised defaults), so a new synth is silent until trigger().
//
// The gate opens and closes only through trigger() and release(): the node registers no action,
// so a synth driven only through the object model stays silent.
//
// Control thread: construction, the six float properties (which refuse NaN and infinity) and the
// accessors, all single atomic words of the oscillator and the envelope; trigger() and release()
// from any thread. Audio thread: setBusFormat and produce, which own the phase, the envelope's
// state machine and the scratch block. Phase and envelope carry on across blocks and across graph
// stops and starts.
class SynthNode : public SingleBusAudioSourceNode {
public:
    // The configuration is not read: every key is ignored.
    explicit SynthNode(const ZVAnyMap& config);
    ~SynthNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread. No bounds here.
    float getFrequency() const noexcept { return generator_.getFrequency(); }
    void setFrequency(float frequency) noexcept { generator_.setFrequency(frequency); }
    float getAttackSeconds() const noexcept { return envelope_.getAttackSeconds(); }
    void setAttackSeconds(float seconds) noexcept { envelope_.setAttackSeconds(seconds); }
    float getDecaySeconds() const noexcept { return envelope_.getDecaySeconds(); }
    void setDecaySeconds(float seconds) noexcept { envelope_.setDecaySeconds(seconds); }
    float getReleaseSeconds() const noexcept { return envelope_.getReleaseSeconds(); }
    void setReleaseSeconds(float seconds) noexcept { envelope_.setReleaseSeconds(seconds); }
    float getPeakLevel() const noexcept { return envelope_.getPeakLevel(); }
    void setPeakLevel(float level) noexcept { envelope_.setPeakLevel(level); }
    float getSustainLevel() const noexcept { return envelope_.getSustainLevel(); }
    void setSustainLevel(float level) noexcept { envelope_.setSustainLevel(level); }

    // Any thread. Open and close the envelope's gate; the next block begins the attack or the
    // release.
    void trigger() noexcept { envelope_.trigger(); }
    void release() noexcept { envelope_.release(); }

    // Accepts any format. Blocks longer than the scratch block are enveloped in pieces of its size,
    // so no block length needs storage of its own.
    bool setBusFormat(AudioBusFormat& output) override;
    // Always true; an unconnected output is left alone and nothing advances.
    bool produce(AudioBus& output) noexcept override;

private:
    SineGenerator generator_{440.0f};
    EnvelopeGenerator envelope_{0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
    ResourceLimits::BufferedAudio heldEnvelope_; // counted before the envelope is allocated
    buffer::AudioData<float> envelopeBuffer_;
};

} // namespace zentrova
