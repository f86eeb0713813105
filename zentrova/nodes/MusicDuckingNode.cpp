/*
 * Turns music down by an envelope that opens and closes on the voice level. The constructor wires
 * the properties to the accessors, setBusFormats agrees one rate and frame count for all three
 * buses, and process takes each block through detector, envelope, gain conversion and writeOutput
 * in that order. The detector decides once per block, whereas the envelope gives a value for each
 * frame. Detector and envelope carry state between blocks, so they advance even when there is
 * nothing to write.
 */
#include <zentrova/graph/FormatRefusal.h>
#include <zentrova/nodes/MusicDuckingNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/LevelMath.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/nodes/NodeLimits.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>
#include <string>

namespace zentrova {

// The scratch is one channel of 48000 floats, so 192000 bytes are counted by heldScratch_, which
// is declared, and therefore initialised, ahead of the buffer itself. Allocating here means
// process does not have to.
MusicDuckingNode::MusicDuckingNode(const ZVAnyMap&)
    : AudioProcessorNode(2, 1), heldScratch_(uint64_t(NODE_MAX_NUMBER_OF_FRAMES) * sizeof(float),
                                             "A music ducking node's envelope scratch"),
      envelopeScratch_(1, NODE_MAX_NUMBER_OF_FRAMES) {
    // The handlers capture this, so they must not be called once the node is gone. Each property's
    // description is looked up in the type information under the same name, so a renamed key has
    // to change in both places.
    registerProperty(
        "mixDuckingSignal", getNodeTypeInfo().getProperty("mixDuckingSignal"),
        ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(getMixDuckingSignal()); })),
        ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
            setMixDuckingSignal(ZVAny::convert<bool>(value));
            return {};
        })));
    registerFloatProperty(
        *this, "duckingAmount", getNodeTypeInfo().getProperty("duckingAmount"),
        [this] { return getDuckingAmount(); }, [this](float value) { setDuckingAmount(value); });
    registerFloatProperty(
        *this, "activationThreshold", getNodeTypeInfo().getProperty("activationThreshold"),
        [this] { return getActivationThreshold(); }, [this](float value) { setActivationThreshold(value); });
    registerFloatProperty(
        *this, "attack", getNodeTypeInfo().getProperty("attack"), [this] { return getAttackSeconds(); },
        [this](float value) { setAttackSeconds(value); });
    registerFloatProperty(
        *this, "release", getNodeTypeInfo().getProperty("release"), [this] { return getReleaseSeconds(); },
        [this](float value) { setReleaseSeconds(value); });
    registerFloatProperty(
        *this, "hold", getNodeTypeInfo().getProperty("hold"), [this] { return getHoldSeconds(); },
        [this](float value) { setHoldSeconds(value); });
    detector_.setHangoverDuration(2.0f);
}

MusicDuckingNode::~MusicDuckingNode() = default;

NodeTypeInfo MusicDuckingNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "MusicDucking";
    info.displayName = "Music Ducking V2";
    info.description =
        "Ducks music signal based on voice signal. Music signal has to be connected to the first input "
        "bus, ducking voice signals have to be connected to the second input bus. Output is the ducked "
        "music signal.";
    info.categories = {NODE_CATEGORY_MIXING, NODE_CATEGORY_MUSIC};
    // The starting values are set elsewhere: 0.28 and 0.35 in the initialiser of envelope_ and 2
    // seconds of hold in the constructor. A default changed here must be changed there too.
    info.properties = ZVAnyMap{
        {"activationThreshold",
         floatPropertyEntry(
             "The activation threshold for the ducking. The music signal will be ducked if the voice "
             "signal is above this threshold.",
             0.2f, 0.0f, 1.0f)},
        {"mixDuckingSignal", ZVAny(ZVAnyMap{
                                 {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)},
                                 {PROPERTY_FIELD_DESCRIPTION,
                                  ZVAny("Set boolean true to mix ducking audio signal into the output.")},
                                 {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(false)},
                                 {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                             })},
        {"duckingAmount",
         floatPropertyEntry("The amount of ducking applied to the music signal. 0 means no ducking, 1 "
                            "means maximum ducking.",
                            0.35f, 0.0f, 1.0f)},
        {"attack", floatPropertyEntry("The attack time of the ducking envelope.", 0.28f, 0.0f, 2.0f)},
        {"release", floatPropertyEntry("The release time of the ducking envelope.", 0.28f, 0.0f, 2.0f)},
        {"hold",
         floatPropertyEntry("The hold time of the ducking envelope. The time after the last detected voice "
                            "activity when the ducking is still active.",
                            2.0f, 0.0f, 5.0f)},
    };
    return info;
}

// The formats are references into the lists, so the assignments below are the result of the
// negotiation, and some may already be written when a later check refuses.
bool MusicDuckingNode::setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) {
    AudioBusFormat& music = inputs.getBusFormat(0);
    AudioBusFormat& voice = inputs.getBusFormat(1);
    AudioBusFormat& out = outputs.getBusFormat(0);
    if (music.isSet() || out.isSet()) {
        if (music.isSet() && out.isSet() && music != out)
            return FormatRefusal::refuse([&] {
                return "[MusicDuckingNode] Music input and output bus formats do not match. Input: " +
                       music.toString() + ", Output: " + out.toString();
            });
        if (music.isSet())
            out = music;
        else
            music = out;
        // By now music is set, whichever side supplied it. Music at 48000 Hz with 2 channels and
        // 512 frames gives an unset voice 48000 Hz, 1 channel and 512 frames.
        if (!voice.isSet()) {
            voice = AudioBusFormat(music.sampleRate, 1, music.numberOfFrames);
        } else if (voice.sampleRate != music.sampleRate) {
            return FormatRefusal::refuse([&] {
                return "[MusicDuckingNode] Signal input and music input bus sample rates do not match. "
                       "Input: " +
                       voice.toString() + ", Music: " + music.toString();
            });
        } else if (voice.numberOfFrames != music.numberOfFrames) {
            return FormatRefusal::refuse([&] {
                return "[MusicDuckingNode] Signal input and music input bus number of frames do not match. "
                       "Input: " +
                       voice.toString() + ", Music: " + music.toString();
            });
        }
    } else if (voice.isSet()) {
        music = AudioBusFormat(voice.sampleRate, 2, voice.numberOfFrames);
        out = music;
    } else {
        return false;
    }
    // The three frame counts are equal here, so checking the music covers them all: 48000 frames
    // pass, 48001 are refused.
    if (music.numberOfFrames > NODE_MAX_NUMBER_OF_FRAMES)
        return FormatRefusal::refuse([&] {
            return "[MusicDuckingNode] Number of frames " + std::to_string(music.numberOfFrames) +
                   " exceeds the maximum of " + std::to_string(NODE_MAX_NUMBER_OF_FRAMES) + ".";
        });
    // Stored only after the checks have passed, so process does not fall back to a refused format.
    negotiated_ = music;
    return true;
}

bool MusicDuckingNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    const unsigned numberOfInputs = inputs.getNumberOfBuses();
    const AudioBuffer<float>* music = numberOfInputs > 0 ? inputs.getBus(0).getBuffer() : nullptr;
    const AudioBuffer<float>* voice = numberOfInputs > 1 ? inputs.getBus(1).getBuffer() : nullptr;
    AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;

    // The block's length and rate: the music's, else whatever else is connected, else the
    // negotiated ones, so the hold and the envelope keep time even with nothing connected.
    const AudioBuffer<float>* shape = music != nullptr ? music : (out != nullptr ? out : voice);
    const unsigned frames = shape != nullptr ? shape->getNumberOfFrames() : negotiated_.numberOfFrames;
    const unsigned sampleRate = shape != nullptr ? shape->getSampleRate() : negotiated_.sampleRate;

    // A missing voice is reported as peak 0 over the same number of frames, so a running hold
    // expires on time instead of freezing.
    const VoiceActivityDetector::Status status =
        voice != nullptr ? detector_.process(*voice) : detector_.processPeak(0.0f, frames, sampleRate);
    // Anything but Inactive opens the gate, which is how the hangover keeps the music down after
    // the voice stops.
    if (forcedDuckingEnabled_.load(std::memory_order_relaxed) ||
        status != VoiceActivityDetector::Status::Inactive)
        envelope_.trigger();
    else
        envelope_.release();
    const bool mix = mixDuckingSignal_.load(std::memory_order_relaxed);

    if (out != nullptr && music == nullptr)
        out->clear();
    // Longer blocks than the scratch (refused at negotiation, possible from direct callers) are
    // enveloped piece by piece, which gives the same values as one piece.
    float* gains = envelopeScratch_.getBuffer();
    const unsigned capacity = envelopeScratch_.getMaxNumberOfFrames();
    // With a capacity of 48000, a block of 100000 frames is done in pieces of 48000, 48000 and
    // 4000. The envelope is generated even without an output, which keeps its phase moving.
    for (unsigned first = 0; first < frames;) {
        const unsigned count = std::min(capacity, frames - first);
        envelope_.generate(gains, count, sampleRate);
        if (out != nullptr && music != nullptr) {
            // Held levels (idle, sustain, hold) repeat one value: convert each distinct value once.
            float lastValue = 0.0f;
            // This matches the starting value above: an envelope of 0 means 0 dB, a gain of 1.
            float lastGain = 1.0f;
            for (unsigned j = 0; j < count; ++j) {
                const float e = gains[j];
                if (e != lastValue) {
                    lastValue = e;
                    // An envelope of 0.35 gives 0.35 x 0.35 x -100 = -12.25 dB, a gain of about
                    // 0.244. An envelope of 1 gives -100 dB.
                    lastGain = math::dBFSToAmplitudeRatio(e * e * -100.0f);
                }
                gains[j] = lastGain;
            }
            writeOutput(music, voice, *out, first, count, gains, mix);
        }
        first += count;
    }
    return true;
}

// Writes count frames of each output channel from firstFrame on, stopping early where the music or
// the output ends. The music pointer must not be null; the voice may be.
void MusicDuckingNode::writeOutput(const AudioBuffer<float>* music, const AudioBuffer<float>* voice,
                                   AudioBuffer<float>& out, unsigned firstFrame, unsigned count,
                                   const float* gains, bool mix) noexcept {
    // Formats agree after negotiation; the bounds below only matter for direct callers.
    const unsigned musicChannels = music->getNumberOfChannels();
    const unsigned outFrames = std::min(out.getNumberOfFrames(), music->getNumberOfFrames());
    if (firstFrame >= outFrames)
        return;
    const unsigned end = std::min(firstFrame + count, outFrames);
    // Zero voice channels stands for no mixing, whether the flag is off or the voice is missing,
    // and so also guards the voice pointer in the next statement.
    const unsigned voiceChannels = mix && voice != nullptr ? voice->getNumberOfChannels() : 0u;
    const unsigned voiceFrames = std::min(end, voiceChannels > 0 ? voice->getNumberOfFrames() : 0u);
    for (unsigned c = 0; c < out.getNumberOfChannels(); ++c) {
        const channels::Channel o = channels::channel(out, c);
        // Output channels that the music lacks get silence, and the continue skips the voice there
        // as well.
        if (c >= musicChannels) {
            for (unsigned f = firstFrame; f < end; ++f)
                o.samples[f * o.stride] = 0.0f;
            continue;
        }
        const channels::Channel m = channels::channel(*music, c);
        // The gains restart at index 0 for each piece, so a second piece that begins at frame
        // 48000 reads gains[0] for that frame. The stride steps over other channels' samples where
        // they are interleaved.
        for (unsigned f = firstFrame; f < end; ++f)
            o.samples[f * o.stride] = m.samples[f * m.stride] * gains[f - firstFrame];
        if (voiceChannels > 0) {
            // A 2-channel voice over 4 music channels goes to them as voice channels 0, 1, 1, 1,
            // at full level because the ducking gain is applied to the music only.
            const channels::Channel v = channels::channel(*voice, std::min(c, voiceChannels - 1));
            for (unsigned f = firstFrame; f < voiceFrames; ++f)
                o.samples[f * o.stride] += v.samples[f * v.stride];
        }
    }
}

} // namespace zentrova
