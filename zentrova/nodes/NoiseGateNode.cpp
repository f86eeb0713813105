/*
 * Feeds each audio block through one stereo gate and publishes the gate's settings as node
 * properties. The constructor binds property names to accessors using the descriptions from
 * getNodeTypeInfo, and allocates the scratch that process needs later. Negotiation then accepts
 * stereo formats whose blocks fit that scratch and passes the sample rate on to the gate. In
 * process the input is copied to the output and gated there, planar audio making a detour through
 * the interleaved scratch. Finally the gate's open state is compared with the previous block's, so
 * that a change is logged once.
 */
#include <zentrova/graph/FormatRefusal.h>
#include <zentrova/nodes/NoiseGateNode.h>

#include <zentrova/core/AudioBufferConversion.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/nodes/NodeLimits.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <string>

namespace zentrova {

namespace {

// Sizes the scratch and is also what both setBusFormat and process compare against, because the
// gate reads samples in left/right pairs.
constexpr unsigned kChannels = 2;
// Built once, so that logging a transition from the audio thread does not build the text there.
const std::string kGateOpened = "[NoiseGateNode] Gate opened.";
const std::string kGateClosed = "[NoiseGateNode] Gate closed.";

} // namespace

// The byte count starts from a uint64_t so that the whole product is computed in 64 bits. The
// lambdas below capture this, so the registered properties are usable only while the node lives.
NoiseGateNode::NoiseGateNode(const ZVAnyMap&)
    : heldScratch_(uint64_t(kChannels) * NODE_MAX_NUMBER_OF_FRAMES * sizeof(float), "A noise gate's scratch"),
      interleavedScratch_(kChannels, NODE_MAX_NUMBER_OF_FRAMES) {
    // The name is given twice, once to register and once to look up its description; both must
    // equal the key used in getNodeTypeInfo.
    registerFloatProperty(
        *this, "openThresholdDB", getNodeTypeInfo().getProperty("openThresholdDB"),
        [this] { return getOpenThresholdDB(); }, [this](float value) { setOpenThresholdDB(value); });
    registerFloatProperty(
        *this, "closeThresholdDB", getNodeTypeInfo().getProperty("closeThresholdDB"),
        [this] { return getCloseThresholdDB(); }, [this](float value) { setCloseThresholdDB(value); });
    registerFloatProperty(
        *this, "attackTimeSeconds", getNodeTypeInfo().getProperty("attackTimeSeconds"),
        [this] { return getAttackTimeSeconds(); }, [this](float value) { setAttackTimeSeconds(value); });
    registerFloatProperty(
        *this, "holdTimeSeconds", getNodeTypeInfo().getProperty("holdTimeSeconds"),
        [this] { return getHoldTimeSeconds(); }, [this](float value) { setHoldTimeSeconds(value); });
    registerFloatProperty(
        *this, "releaseTimeSeconds", getNodeTypeInfo().getProperty("releaseTimeSeconds"),
        [this] { return getReleaseTimeSeconds(); }, [this](float value) { setReleaseTimeSeconds(value); });
    registerProperty("enabled", getNodeTypeInfo().getProperty("enabled"),
                     ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(isEnabled()); })),
                     ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                         setEnabled(ZVAny::convert<bool>(value));
                         return {};
                     })));
    // Has a getter and no setter, in line with the read-only field in its description: the value
    // follows from the signal.
    registerProperty("isOpen", getNodeTypeInfo().getProperty("isOpen"),
                     ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(isOpen()); })));
}

NoiseGateNode::~NoiseGateNode() = default;

// Builds a new description at each call; the constructor calls it once per registration. The
// default values repeat the gate's own initial settings (-40 dB, -49 dB, 5 ms, 200 ms, 150 ms) and
// are not derived from them, so a change to one needs the same change to the other.
NodeTypeInfo NoiseGateNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "NoiseGate";
    info.displayName = "Noise Gate";
    info.description = "Applies a noise gate transform to an input signal.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_EFFECTS};
    info.properties = ZVAnyMap{
        {"openThresholdDB", floatPropertyEntry("The signal level in dB above which the gate opens.", -40.0f,
                                               -96.0f, 24.0f, PROPERTY_UNIT_DB)},
        {"closeThresholdDB", floatPropertyEntry("The signal level in dB below which the gate closes.", -49.0f,
                                                -96.0f, 24.0f, PROPERTY_UNIT_DB)},
        {"attackTimeSeconds",
         floatPropertyEntry("Ramp-up duration in seconds when the gate opens.", 0.005f, 0.0f, 0.5f)},
        {"holdTimeSeconds",
         floatPropertyEntry(
             "Duration in seconds the gate stays open after the signal drops before releasing.", 0.2f, 0.0f,
             1.0f)},
        {"releaseTimeSeconds",
         floatPropertyEntry("Ramp-down duration in seconds when the gate closes.", 0.15f, 0.0f, 1.0f)},
        {"enabled", ZVAny(ZVAnyMap{
                        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)},
                        {PROPERTY_FIELD_DESCRIPTION, ZVAny("When false, audio passes through unmodified.")},
                        {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(true)},
                        {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                    })},
        {"isOpen", ZVAny(ZVAnyMap{
                       {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)},
                       {PROPERTY_FIELD_DESCRIPTION, ZVAny("True while the gate is opening or fully open.")},
                       {PROPERTY_FIELD_READ_ONLY, ZVAny(true)},
                   })},
    };
    return info;
}

// A mismatch or a channel count other than 2 is refused without a message, while an overlong block
// gives a reason. The gate takes the new rate only after both checks, so a refused format leaves
// its timing as it was.
bool NoiseGateNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (!AudioBusFormat::matchBusFormats(input, output) || input.numberOfChannels != kChannels)
        return false;
    // The limit is the capacity the scratch got at construction, which lets process work without
    // growing it.
    if (input.numberOfFrames > NODE_MAX_NUMBER_OF_FRAMES)
        return FormatRefusal::refuse([&] {
            return "[NoiseGateNode] Number of frames " + std::to_string(input.numberOfFrames) +
                   " exceeds the maximum of " + std::to_string(NODE_MAX_NUMBER_OF_FRAMES) + ".";
        });
    gate_.setSampleRate(input.sampleRate);
    return true;
}

// Gates in place on the output buffer when there is one, otherwise measures the input and discards
// the result. The gate thus advances by one block in either case.
bool NoiseGateNode::process(AudioBus& input, AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out != nullptr)
        output.copyFrom(input); // the input's samples, or silence when it is not connected
    // With nothing to write, the gate still follows the input so that "isOpen" tells the truth.
    const AudioBuffer<float>* source = out != nullptr ? out : input.getBuffer();
    // Neither side has a buffer, so there is nothing to measure: the gate keeps its state and the
    // block counts as handled.
    if (source == nullptr)
        return true;
    const unsigned frames = source->getNumberOfFrames();
    // Checked again per block because the scratch has a fixed size, and more frames than it holds
    // would be written past its end. The output already contains the copied input here, so without
    // the clear a failed block would leave ungated samples in it.
    if (source->getNumberOfChannels() != kChannels || frames > interleavedScratch_.getMaxNumberOfFrames()) {
        if (out != nullptr)
            out->clear();
        return false;
    }

    // Interleaved samples form one array starting at channel 0, which the gate can take directly.
    // With no output connected, source is the input's own buffer, so the result goes to the
    // scratch and the input stays unmodified.
    if (source->getIsInterleaved()) {
        float* samples = source->getWritePointer(0);
        gate_.process(samples, out != nullptr ? samples : interleavedScratch_.getBuffer(), frames);
    } else {
        // Wraps the preallocated scratch in a buffer of this block's length; the gate reads
        // interleaved pairs, so planar channels are woven together first and separated again
        // afterwards.
        AudioBuffer<float> scratch(kChannels, frames, source->getSampleRate(),
                                   interleavedScratch_.getBuffer());
        interleave(*source, scratch);
        gate_.process(scratch.getWritePointer(0), scratch.getWritePointer(0), frames);
        if (out != nullptr)
            deinterleave(scratch, *out);
    }

    // Open states of false, true, true, false over four blocks log one opening and one closing.
    // Since a gate in its hold already counts as closed, the closing message comes when the hold
    // begins, before the gain has fallen to 0.
    const bool open = gate_.isOpen();
    if (open != wasOpen_) {
        wasOpen_ = open;
        try {
            Logger::info(open ? kGateOpened : kGateClosed);
        } catch (...) {
            // A log destination that fails must not unwind through the audio thread.
        }
    }
    return true;
}

} // namespace zentrova
