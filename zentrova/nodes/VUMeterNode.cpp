#include <zentrova/nodes/VUMeterNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

constexpr const char* kSmoothing = "smoothingDurationMs";

ZVAnyMap readOnlyFloat(const char* description, const char* unit = nullptr) {
    ZVAnyMap entry{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny(description)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(true)},
    };
    if (unit != nullptr)
        entry.set(PROPERTY_FIELD_UNIT, ZVAny(unit));
    return entry;
}

ZVAny floatGetter(const std::atomic<float>& source) {
    return ZVAny(ZVAnyGetterWithResult(
        [&source]() -> Result<ZVAny> { return ZVAny(source.load(std::memory_order_relaxed)); }));
}

} // namespace

VUMeterNode::VUMeterNode(const ZVAnyMap& config) {
    (void)VUMeter::tableEntry(0); // build the meter table here, not in the first block
    setupAveraging();
    logUnknownKeys(config, {kSmoothing}, "[VUMeterNode] Unknown parameter: ");
    if (const ZVAny* value = config.find(kSmoothing)) {
        const Result<float> duration = toFiniteFloat(kSmoothing, *value);
        if (duration.isError())
            throw std::invalid_argument(duration.error().message);
        smoothingDurationMs_.store(duration.value(), std::memory_order_relaxed);
    }
    registerProperty(kSmoothing, getNodeTypeInfo().getProperty(kSmoothing), floatGetter(smoothingDurationMs_),
                     ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                         const Result<float> duration = toFiniteFloat(kSmoothing, value);
                         if (duration.isError())
                             return duration.error();
                         // The window follows at the next negotiation: rebuilding it here could
                         // overlap a block.
                         smoothingDurationMs_.store(duration.value(), std::memory_order_relaxed);
                         return {};
                     })));
    registerProperty("level", getNodeTypeInfo().getProperty("level"), floatGetter(level_));
    registerProperty("levelDBFS", getNodeTypeInfo().getProperty("levelDBFS"), floatGetter(levelDBFS_));
    registerProperty("peak", getNodeTypeInfo().getProperty("peak"), floatGetter(peak_));
    registerProperty("peakDBFS", getNodeTypeInfo().getProperty("peakDBFS"), floatGetter(peakDBFS_));
}

VUMeterNode::~VUMeterNode() = default;

NodeTypeInfo VUMeterNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "VUMeter";
    info.displayName = "VU Meter";
    info.description = "Analyzes the audio and returns the RMS power of the signal per buffer. It only "
                       "accepts mono buffers.";
    info.categories = {NODE_CATEGORY_ANALYSIS, NODE_CATEGORY_UTILITY};
    info.properties = ZVAnyMap{
        {kSmoothing,
         ZVAny(ZVAnyMap{
             {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_FLOAT)},
             {PROPERTY_FIELD_DESCRIPTION, ZVAny("Window duration on which to average the current levels.")},
             {PROPERTY_FIELD_UNIT, ZVAny(PROPERTY_UNIT_MS)},
             {PROPERTY_FIELD_MIN_VALUE, ZVAny(0.0f)},
             {PROPERTY_FIELD_MAX_VALUE, ZVAny(FLT_MAX)},
             {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
         })},
        {"level", ZVAny(readOnlyFloat("The last buffers RMS value as amplitude"))},
        {"levelDBFS", ZVAny(readOnlyFloat("The last buffers RMS value as dBFS.", PROPERTY_UNIT_DB))},
        {"peak", ZVAny(readOnlyFloat("The last buffers peak value as amplitude."))},
        {"peakDBFS", ZVAny(readOnlyFloat("The last buffers peak value as dBFS.", PROPERTY_UNIT_DB))},
    };
    return info;
}

float VUMeterNode::getLevel() const noexcept {
    return level_.load(std::memory_order_relaxed);
}

float VUMeterNode::getLevelDBFS() const noexcept {
    return levelDBFS_.load(std::memory_order_relaxed);
}

float VUMeterNode::getPeak() const noexcept {
    return peak_.load(std::memory_order_relaxed);
}

float VUMeterNode::getPeakDBFS() const noexcept {
    return peakDBFS_.load(std::memory_order_relaxed);
}

float VUMeterNode::getSmoothingDurationMs() const noexcept {
    return smoothingDurationMs_.load(std::memory_order_relaxed);
}

void VUMeterNode::setSmoothingDurationMs(float durationMs) {
    if (!std::isfinite(durationMs))
        return;
    const float previous = smoothingDurationMs_.exchange(durationMs, std::memory_order_relaxed);
    if (!setupAveraging()) // refused and logged: the meter goes on over its earlier window
        smoothingDurationMs_.store(previous, std::memory_order_relaxed);
}

bool VUMeterNode::setupAveraging() {
    if (sampleRate_ == 0 || numberOfFrames_ == 0)
        return true;
    const float durationMs = getSmoothingDurationMs();
    const uint32_t length = VUMeter::historyLengthFor(sampleRate_, numberOfFrames_, durationMs);
    const uint64_t bytes = uint64_t(length) * sizeof(VUMeter::Levels);
    // Only a window longer than any before allocates; that one is counted first (its text built
    // only then, as the storage is).
    if (bytes > heldWindow_.bytes() &&
        !heldWindow_.resize(bytes, "A VU meter's window of " + std::to_string(length) + " readings"))
        return false;
    meter_.setup(sampleRate_, numberOfFrames_, durationMs);
    publish(VUMeter::Levels{});
    return true;
}

void VUMeterNode::publish(const VUMeter::Levels& levels) noexcept {
    level_.store(levels.level, std::memory_order_relaxed);
    levelDBFS_.store(levels.levelDBFS, std::memory_order_relaxed);
    peak_.store(levels.peak, std::memory_order_relaxed);
    peakDBFS_.store(levels.peakDBFS, std::memory_order_relaxed);
}

bool VUMeterNode::setBusFormat(AudioBusFormat& input) {
    if (input.numberOfChannels != 1)
        return false;
    sampleRate_ = input.sampleRate;
    numberOfFrames_ = input.numberOfFrames;
    return setupAveraging();
}

bool VUMeterNode::consume(AudioBus& input) noexcept {
    VUMeter::Levels reading; // silence
    if (const AudioBuffer<float>* in = input.getBuffer()) {
        const bool strided = in->getIsInterleaved();
        reading = VUMeter::getLevelsForBuffer(in->getReadPointer(0), in->getNumberOfFrames(),
                                              strided ? in->getNumberOfChannels() : 1u);
    }
    publish(meter_.addLevels(reading));
    return true;
}

} // namespace zentrova
