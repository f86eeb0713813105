#pragma once

#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/nodes/EnvelopeGenerator.h>
#include <zentrova/nodes/VoiceActivityDetector.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>

namespace zentrova {

// The built-in node "Zentrova.MusicDucking": lowers music (input 0) while a voice (input 1) is
// active, into output 0. A VoiceActivityDetector judges each voice block and opens or closes the
// gate of an EnvelopeGenerator; each frame's envelope value e cuts the music by 100 x e^2 dB, the
// same gain on every channel. Defaults: attack and release 0.28 s, ducking amount (sustain) 0.35,
// i.e. a 12.25 dB cut, hold (the detector's hangover) 2 s, activation threshold 0.2 (not the 0.1
// the type information advertises).
//
// Control thread: construction, the properties "mixDuckingSignal", "duckingAmount",
// "activationThreshold", "attack", "release", "hold" and the accessors (relaxed atomic words of the
// detector, the envelope and the node). Audio thread: setBusFormats and process, which own the
// detector's timers, the envelope's phase and the scratch allocated at construction.
class MusicDuckingNode : public AudioProcessorNode {
public:
    // The configuration is not read.
    explicit MusicDuckingNode(const ZVAnyMap& configuration);
    ~MusicDuckingNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread. No bounds here; the properties refuse NaN and infinity.
    float getDuckingAmount() const noexcept { return envelope_.getSustainLevel(); }
    void setDuckingAmount(float amount) noexcept { envelope_.setSustainLevel(amount); }
    float getActivationThreshold() const noexcept { return detector_.getGainTriggerThreshold(); }
    void setActivationThreshold(float threshold) noexcept { detector_.setGainTriggerThreshold(threshold); }
    float getAttackSeconds() const noexcept { return envelope_.getAttackSeconds(); }
    void setAttackSeconds(float seconds) noexcept { envelope_.setAttackSeconds(seconds); }
    float getReleaseSeconds() const noexcept { return envelope_.getReleaseSeconds(); }
    void setReleaseSeconds(float seconds) noexcept { envelope_.setReleaseSeconds(seconds); }
    // The detector's hangover: a hold that has run out stays run out under a new length.
    float getHoldSeconds() const noexcept { return detector_.getHangoverDuration(); }
    void setHoldSeconds(float seconds) noexcept { detector_.setHangoverDuration(seconds); }
    // Any thread. Holds the envelope's gate open whatever the detector says.
    bool getForcedDuckingEnabled() const noexcept {
        return forcedDuckingEnabled_.load(std::memory_order_relaxed);
    }
    void setForcedDuckingEnabled(bool enabled) noexcept {
        forcedDuckingEnabled_.store(enabled, std::memory_order_relaxed);
    }
    // Any thread. Adds the voice to the ducked music; music channel c takes voice channel
    // min(c, voice channels - 1), so a mono voice goes into every music channel.
    bool getMixDuckingSignal() const noexcept { return mixDuckingSignal_.load(std::memory_order_relaxed); }
    void setMixDuckingSignal(bool mix) noexcept { mixDuckingSignal_.store(mix, std::memory_order_relaxed); }

    // Audio thread. Music and output share one format; the voice needs the music's rate and frame
    // count (any channel count; mono when only the music side is known); only a voice known:
    // stereo music and output at its rate and frame count. Refused, with an error log, for
    // mismatches and for more than NODE_MAX_NUMBER_OF_FRAMES frames.
    bool setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) override;
    // Audio thread. Always true. An unconnected voice is a quiet block (the hold keeps running),
    // an unconnected music input gives a silent output, an unconnected output is not written; the
    // detector and the envelope advance in every case.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;

private:
    void writeOutput(const AudioBuffer<float>* music, const AudioBuffer<float>* voice,
                     AudioBuffer<float>& out, unsigned firstFrame, unsigned count, const float* gains,
                     bool mix) noexcept;

    VoiceActivityDetector detector_;
    EnvelopeGenerator envelope_{0.28f, 0.0f, 0.28f, 0.35f, 0.35f};
    ResourceLimits::BufferedAudio heldScratch_; // counted before the scratch is allocated
    buffer::AudioData<float> envelopeScratch_;
    std::atomic<bool> forcedDuckingEnabled_{false};
    std::atomic<bool> mixDuckingSignal_{false};

    // Written by the audio thread only.
    AudioBusFormat negotiated_; // the music format last accepted
};

} // namespace zentrova
