#include <zentrova/nodes/GainNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <bit>
#include <cmath>
#include <memory>

namespace zentrova {

namespace {

// The schema entries of the two properties, built once per process and shared by every gain node
// instead of rebuilding the whole type description for each. Never destroyed, so nodes built
// during static destruction still find them.
struct GainEntries {
    std::shared_ptr<const ZVAnyMap> gain;
    std::shared_ptr<const ZVAnyMap> rampDurationMs;
};

const GainEntries& gainEntries() {
    static const GainEntries* entries = [] {
        const NodeTypeInfo info = GainNode::getNodeTypeInfo();
        return new GainEntries{std::make_shared<const ZVAnyMap>(info.getProperty("gain")),
                               std::make_shared<const ZVAnyMap>(info.getProperty("rampDurationMs"))};
    }();
    return *entries;
}

// Whether a view of `input` can stand for `output`: every sample the output holds, and no other.
bool sameShape(const AudioBuffer<float>& input, const AudioBuffer<float>& output) noexcept {
    return !input.getIsInterleaved() && !output.getIsInterleaved() && output.getNumberOfChannels() > 0 &&
           input.getNumberOfChannels() == output.getNumberOfChannels() &&
           input.getNumberOfFrames() == output.getNumberOfFrames();
}

} // namespace

GainNode::GainNode(const ZVAnyMap&) : processor_(gain_.load(), rampDurationMs_.load()) {
    registerSharedProperty(
        "gain", gainEntries().gain,
        ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(getGain()); })),
        ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
            const Result<float> gain = toFiniteFloat("gain", value);
            if (gain.isError())
                return gain.error();
            setGain(gain.value());
            return {};
        })));
    registerSharedProperty("rampDurationMs", gainEntries().rampDurationMs,
                           ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> {
                               return ZVAny(static_cast<int>(getRampDurationMs()));
                           })),
                           ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                               setRampDurationMs(ZVAny::convert<unsigned int>(value));
                               return {};
                           })));
}

GainNode::~GainNode() = default;

NodeTypeInfo GainNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Gain";
    info.displayName = "Gain";
    info.description = "Changes the gain of the audio that flows through this node.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    info.properties = ZVAnyMap{
        {"gain", ZVAny(ZVAnyMap{
                     {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)},
                     {PROPERTY_FIELD_DESCRIPTION, ZVAny("The gain of the audio signal. The range is [0, 1].")},
                     {PROPERTY_FIELD_MIN_VALUE, ZVAny(0.0f)},
                     {PROPERTY_FIELD_MAX_VALUE, ZVAny(1.0f)},
                     {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                 })},
        {"rampDurationMs",
         ZVAny(ZVAnyMap{
             {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
             {PROPERTY_FIELD_DESCRIPTION, ZVAny("Duration in milliseconds over which gain changes are smoothed.")},
             {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)},
             {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
         })},
    };
    return info;
}

bool GainNode::setGain(float gain) noexcept {
    if (!std::isfinite(gain))
        return false;
    // A release store is a plain write on common processors; a locked exchange would cost every
    // control write a full barrier the audio thread, reading the word on its own, never needs.
    gain_.store(gain, std::memory_order_release);
    return true;
}

float GainNode::getGain() const noexcept {
    return gain_.load();
}

void GainNode::setRampDurationMs(unsigned rampDurationMs) noexcept {
    rampDurationMs_.store(rampDurationMs, std::memory_order_release);
}

bool GainNode::answersValueAtOnce(ValueAccess, const std::string& key) const {
    return key == "gain" || key == "rampDurationMs";
}

unsigned GainNode::getRampDurationMs() const noexcept {
    return rampDurationMs_.load();
}

bool GainNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    // The rate after matching: a graph that reaches this node from its output side gives only the
    // output's format, and the glide must still be counted at the rate the node will run at.
    const bool matched = AudioBusFormat::matchBusFormats(input, output);
    processor_.reset(gain_.load(), input.sampleRate);
    applied_ = false;
    return matched;
}

bool GainNode::process(AudioBus& input, AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return true;
    ScaledView* view = output.getScaledView();
    if (view != nullptr)
        view->source = nullptr;
    const AudioBuffer<float>* in = input.getBuffer();
    if (in == nullptr) {
        out->clear();
        return true;
    }
    // Each word stands alone (nothing else is published with it): a relaxed read is enough.
    const float gain = gain_.load(std::memory_order_relaxed);
    const uint32_t rampMs = rampDurationMs_.load(std::memory_order_relaxed);
    // Compared by bits, so that only the very same words are skipped; a NaN target never equals
    // the ramp's own, so it is always handed on.
    const auto gainBits = std::bit_cast<uint32_t>(gain);
    if (!applied_ || gainBits != appliedGainBits_ || rampMs != appliedRampMs_ || gain != gain) {
        processor_.update(gain, rampMs);
        appliedGainBits_ = gainBits;
        appliedRampMs_ = rampMs;
        applied_ = true;
    }
    // The readers of a view fold the factor into their own pass, product for product what the
    // multiply below would have written.
    if (view != nullptr && sameShape(*in, *out) &&
        processor_.takeRestingFactor(out->getNumberOfFrames(), view->scale)) {
        view->source = in;
        return true;
    }
    processor_.process(*in, *out);
    return true;
}

} // namespace zentrova
