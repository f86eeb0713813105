/*
 * Measures a mono stream block by block and offers the windowed levels as pollable properties. A
 * negotiation in setBusFormat records the rate and block length, and setupAveraging turns the
 * requested duration into a number of readings, fewer when the memory budget refuses. After that,
 * consume adds one reading per block to meter_ and publishes the result through four relaxed
 * atomics. Duration changes from outside pass through reserveFor first, so a refusal leaves both
 * stored durations as they were.
 */
#include <zentrova/nodes/VUMeterNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <cfloat>
#include <cmath>
#include <optional>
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

// The getter keeps a reference, not a value: it loads the atomic anew at each read, so the atomic
// must outlive the property. The constructor passes members of the node itself.
ZVAny floatGetter(const std::atomic<float>& source) {
    return ZVAny(ZVAnyGetterWithResult(
        [&source]() -> Result<ZVAny> { return ZVAny(source.load(std::memory_order_relaxed)); }));
}

} // namespace

VUMeterNode::VUMeterNode(const ZVAnyMap& config) {
    (void)VUMeter::tableEntry(0); // build the meter table here, not in the first block
    logUnknownKeys(config, {kSmoothing}, "[VUMeterNode] Unknown parameter: ");
    if (const ZVAny* value = config.find(kSmoothing)) {
        const Result<float> duration = toFiniteFloat(kSmoothing, *value);
        if (duration.isError())
            throw std::invalid_argument(duration.error().message);
        requestedDurationMs_.store(duration.value(), std::memory_order_relaxed);
        smoothingDurationMs_.store(duration.value(), std::memory_order_relaxed);
    }
    // Reads report the duration in effect, which can differ from the last one set while the budget
    // holds the window short. Writes reach the requested duration too, so a later negotiation
    // tries for the full length.
    registerProperty(kSmoothing, getNodeTypeInfo().getProperty(kSmoothing), floatGetter(smoothingDurationMs_),
                     ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                         const Result<float> duration = toFiniteFloat(kSmoothing, value);
                         if (duration.isError())
                             return duration.error();
                         // The storage is reserved now, so that a refusal answers this set; the
                         // window follows at the next negotiation: rebuilding it here could overlap
                         // a block.
                         if (const std::optional<std::string> refused = reserveFor(duration.value()))
                             return Error{*refused};
                         requestedDurationMs_.store(duration.value(), std::memory_order_relaxed);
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
    if (const std::optional<std::string> refused = reserveFor(durationMs)) {
        // Refused and logged: the meter goes on over its earlier window.
        ResourceLimits::keepRefusal(*refused);
        return;
    }
    // setupAveraging reads the requested duration from this atomic, so the store has to come
    // before the call.
    requestedDurationMs_.store(durationMs, std::memory_order_relaxed);
    smoothingDurationMs_.store(durationMs, std::memory_order_relaxed);
    setupAveraging();
}

Result<void> VUMeterNode::reserveForBlocks(uint32_t sampleRate, uint32_t framesPerBlock) {
    // Asks for the requested duration, not the reported one, so that a meter on a shortened window
    // tries for its full length again. The rate is widened to 64 bits before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    if (const std::optional<std::string> refused =
            reserveFor(requestedDurationMs_.load(std::memory_order_relaxed), uint64_t(sampleRate) << 32 | framesPerBlock))
        return Error{*refused};
    return {};
}

std::optional<std::string> VUMeterNode::reserveFor(float durationMs) {
    return reserveFor(durationMs, format_.load());
}

std::optional<std::string> VUMeterNode::reserveFor(float durationMs, uint64_t format) {
    // Without a rate or a block length no window can be sized. The empty result counts as
    // acceptance, so a duration set before the first negotiation is stored with nothing reserved.
    if (uint32_t(format >> 32) == 0 || uint32_t(format) == 0)
        return std::nullopt;
    const uint32_t length = VUMeter::historyLengthFor(uint32_t(format >> 32), uint32_t(format), durationMs);
    const uint64_t bytes = uint64_t(length) * sizeof(VUMeter::Levels);
    // The reservation never shrinks here: with 20 readings held, a request for 8 returns at once
    // and keeps the 20.
    if (bytes <= heldWindow_.bytes())
        return std::nullopt;
    return heldWindow_.reserve(bytes, "A VU meter's window of " + std::to_string(length) + " readings");
}

void VUMeterNode::setupAveraging() noexcept {
    if (sampleRate_ == 0 || numberOfFrames_ == 0)
        return;
    const float requested = requestedDurationMs_.load(std::memory_order_relaxed);
    const uint32_t wanted = VUMeter::historyLengthFor(sampleRate_, numberOfFrames_, requested);
    uint32_t length = wanted;
    if (heldWindow_.reserve(uint64_t(wanted) * sizeof(VUMeter::Levels))) {
        refusalLog_.reset();
    } else {
        // What runs goes on: over the longest window already reserved, which needs no more.
        const uint64_t reserved = heldWindow_.bytes() / sizeof(VUMeter::Levels);
        // With 8 readings reserved and 20 wanted the length is 8; with nothing reserved it is 1,
        // never 0.
        length = reserved < 1 ? 1u : uint32_t(reserved < wanted ? reserved : wanted);
        if (refusalLog_.shouldLog()) {
            // Building the text can throw, and an exception leaving this noexcept function would
            // end the program; caught here, it costs only the log line.
            try {
                const uint64_t wouldHold = ResourceLimits::bufferedAudioBytesHeld() +
                                           uint64_t(wanted) * sizeof(VUMeter::Levels) - heldWindow_.bytes();
                Logger::error("[VUMeterNode] " +
                              ResourceLimits::refusal("A VU meter's window of " + std::to_string(wanted) +
                                                          " readings: " + std::to_string(wouldHold) +
                                                          " bytes of audio held in memory",
                                                      std::to_string(ResourceLimits::get().maxBufferedAudioBytes) +
                                                          " bytes",
                                                      "maxBufferedAudioBytes") +
                              "; the meter measures over " + std::to_string(length) + " readings");
            } catch (...) {
            }
        }
    }
    // Fresh storage only for a window longer than any before, which was reserved above; a shorter
    // one keeps the storage it has.
    try {
        meter_.setupLength(length);
    } catch (...) {
        // The length the meter reports replaces the one that could not be set up, and the duration
        // stored below is derived from it.
        length = meter_.getHistoryLength();
        meter_.setupLength(length);
    }
    // A window of the wanted length reports the requested value itself, not its span in whole
    // blocks. Otherwise the duration is computed back: 5 readings of 480 frames at 48000 Hz give 5
    // * 480 * 1000 / 48000 = 50 ms. Working in double keeps the product from wrapping at 32 bits.
    smoothingDurationMs_.store(length == wanted ? requested
                                                : float(double(length) * numberOfFrames_ * 1000.0 / sampleRate_),
                               std::memory_order_relaxed);
    // Overwrites the values of the discarded window, which readers would otherwise go on seeing
    // until the next block.
    publish(VUMeter::Levels{});
}

void VUMeterNode::publish(const VUMeter::Levels& levels) noexcept {
    level_.store(levels.level, std::memory_order_relaxed);
    levelDBFS_.store(levels.levelDBFS, std::memory_order_relaxed);
    peak_.store(levels.peak, std::memory_order_relaxed);
    peakDBFS_.store(levels.peakDBFS, std::memory_order_relaxed);
}

bool VUMeterNode::setBusFormat(AudioBusFormat& input) {
    // Checked before anything is stored, so a rejected format leaves the earlier one and its
    // window in place.
    if (input.numberOfChannels != 1)
        return false;
    sampleRate_ = input.sampleRate;
    numberOfFrames_ = input.numberOfFrames;
    // One word carries both numbers to property sets on another thread, which could otherwise pair
    // a new rate with an old block length. 48000 Hz and 512 frames become 48000 * 2^32 + 512.
    format_.store(uint64_t(sampleRate_) << 32 | numberOfFrames_);
    setupAveraging();
    return true;
}

bool VUMeterNode::consume(AudioBus& input) noexcept {
    // Added to the window even when there is no buffer, so the earlier readings keep moving out
    // while the input is unconnected.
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
