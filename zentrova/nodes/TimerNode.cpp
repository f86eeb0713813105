/*
 * Turns consumed audio frames into periodic "tick" events. The constructor reads the configuration
 * and exposes the settings as properties whose getters and setters work directly on the node's
 * atomics. Negotiation stores the rate and block length and may preload the counter; consume then
 * adds each block's frames, converts interval and delay to frames at the current rate, and emits
 * when their sum is reached. The start delay stays in the counter after a tick, which is why it
 * holds back only the first one.
 */
#include <zentrova/nodes/TimerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {

constexpr const char* kInterval = "interval";
constexpr const char* kStartDelay = "startDelay";
constexpr const char* kFireOnStart = "fireOnStart";
constexpr const char* kEventData = "eventData";
constexpr const char* kTick = "tick";

// Shared description of a millisecond property. Only the text and the minimum differ: 1 for the
// interval, 0 for the start delay, which may be absent.
ZVAnyMap millisecondsEntry(const char* description, int min) {
    return ZVAnyMap{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)}, {PROPERTY_FIELD_DESCRIPTION, ZVAny(description)},
        {PROPERTY_FIELD_UNIT, ZVAny(PROPERTY_UNIT_MS)},  {PROPERTY_FIELD_MIN_VALUE, ZVAny(min)},
        {PROPERTY_FIELD_MAX_VALUE, ZVAny(60000)},        {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
    };
}

// Captures the atomic by reference, so the property must not outlive the node that owns it. The
// conversion comes before the store, so a value that fails to convert leaves the old one in place.
// Relaxed order is enough because no other data is published through the word.
ZVAny unsignedSetter(std::atomic<uint32_t>& target) {
    return ZVAny(ZVAnySetterWithResult([&target](const ZVAny& value) -> Result<void> {
        target.store(ZVAny::convert<unsigned>(value), std::memory_order_relaxed);
        return {};
    }));
}

ZVAny unsignedGetter(const std::atomic<uint32_t>& source) {
    return ZVAny(ZVAnyGetterWithResult([&source]() -> Result<ZVAny> {
        return ZVAny(static_cast<unsigned>(source.load(std::memory_order_relaxed)));
    }));
}

} // namespace

TimerNode::TimerNode(const ZVAnyMap& config) {
    logUnknownKeys(config, {kEventData, kFireOnStart, kInterval, kStartDelay}, "[TimerNode] Unknown parameter: ");
    // Keys that are absent leave the member defaults: 1000 ms interval, no delay, no tick on
    // start.
    if (const ZVAny* value = config.find(kEventData))
        eventData_ = *value;
    if (const ZVAny* value = config.find(kFireOnStart))
        fireOnStart_.store(ZVAny::convert<bool>(*value), std::memory_order_relaxed);
    if (const ZVAny* value = config.find(kInterval))
        interval_.store(ZVAny::convert<unsigned>(*value), std::memory_order_relaxed);
    if (const ZVAny* value = config.find(kStartDelay))
        startDelay_.store(ZVAny::convert<unsigned>(*value), std::memory_order_relaxed);
    // The descriptions come from getNodeTypeInfo, so a key registered here needs its entry there
    // as well.
    registerProperty(kInterval, getNodeTypeInfo().getProperty(kInterval), unsignedGetter(interval_),
                     unsignedSetter(interval_));
    registerProperty(kStartDelay, getNodeTypeInfo().getProperty(kStartDelay), unsignedGetter(startDelay_),
                     unsignedSetter(startDelay_));
    registerProperty(
        kFireOnStart, getNodeTypeInfo().getProperty(kFireOnStart),
        ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(getFireOnStart()); })),
        ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
            fireOnStart_.store(ZVAny::convert<bool>(value), std::memory_order_relaxed);
            return {};
        })));
    // Registered with a getter alone: the audio thread reads eventData_ without synchronization in
    // consume, so it must not change after construction.
    registerProperty(kEventData, getNodeTypeInfo().getProperty(kEventData),
                     ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return eventData_; })));
    registerEvent(kTick, getNodeTypeInfo().getEvent(kTick));
}

TimerNode::~TimerNode() = default;

NodeTypeInfo TimerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Timer";
    info.displayName = "Timer";
    info.description = "Emits events at specified time intervals.";
    info.categories = {NODE_CATEGORY_UTILITY, NODE_CATEGORY_GENERATION};
    info.properties = ZVAnyMap{
        {kInterval, ZVAny(millisecondsEntry("Interval in milliseconds between timer events.", 1))},
        {kStartDelay,
         ZVAny(millisecondsEntry("Delay in milliseconds before the first timer event is fired.", 0))},
        {kFireOnStart,
         ZVAny(ZVAnyMap{
             {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)},
             {PROPERTY_FIELD_DESCRIPTION,
              ZVAny("If true, the timer event will be fired immediately when the node starts.")},
             {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
         })},
        {kEventData, ZVAny(ZVAnyMap{
                         {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_STRING)},
                         {PROPERTY_FIELD_DESCRIPTION, ZVAny("Custom data to include with each timer event.")},
                         {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                     })},
    };
    info.events = ZVAnyMap{
        {kTick, ZVAny(ZVAnyMap{
                    {EVENT_FIELD_NAME, ZVAny(kTick)},
                    {EVENT_FIELD_DESCRIPTION, ZVAny("Emitted at each interval.")},
                })},
    };
    return info;
}

uint32_t TimerNode::getInterval() const noexcept {
    return interval_.load(std::memory_order_relaxed);
}

uint32_t TimerNode::getStartDelay() const noexcept {
    return startDelay_.load(std::memory_order_relaxed);
}

bool TimerNode::getFireOnStart() const noexcept {
    return fireOnStart_.load(std::memory_order_relaxed);
}

// Widened before multiplying, since the product of two 32-bit values fits in 64 bits. The division
// comes last and truncates: 10 ms at 44100 Hz is 441 frames, 1 ms is 44.
uint64_t TimerNode::framesFor(uint32_t milliseconds, uint32_t sampleRate) const noexcept {
    return static_cast<uint64_t>(sampleRate) * milliseconds / 1000u;
}

bool TimerNode::setBusFormat(AudioBusFormat& input) {
    negotiatedRate_ = input.sampleRate;
    negotiatedFrames_ = input.numberOfFrames;
    // Assigned, not added, so negotiating again does not pile up intervals. At 48000 Hz and 1000
    // ms the counter starts at 48000: with no delay the first block ticks, otherwise the tick
    // waits for the delay alone.
    if (getFireOnStart())
        frameCounter_ = framesFor(getInterval(), input.sampleRate);
    return true;
}

bool TimerNode::consume(AudioBus& input) noexcept {
    const AudioBuffer<float>* in = input.getBuffer();
    // Without a buffer the block still took its time: an unconnected input is silence, not a pause.
    const uint32_t frames = in != nullptr ? in->getNumberOfFrames() : negotiatedFrames_;
    const uint32_t rate = in != nullptr ? in->getSampleRate() : negotiatedRate_;
    frameCounter_ += frames;
    // Converted afresh for each block, so a changed setting or rate takes effect without touching
    // the counter.
    const uint64_t intervalFrames = framesFor(interval_.load(std::memory_order_relaxed), rate);
    const uint64_t delayFrames = framesFor(startDelay_.load(std::memory_order_relaxed), rate);
    // With 1000 ms, a 500 ms delay, 48000 Hz and blocks of 512, the sum is 72000 frames; the 141st
    // block reaches 72192 and ticks.
    if (frameCounter_ < intervalFrames + delayFrames)
        return true;
    // consume is noexcept, so an exception leaving it would end the process. A listener that
    // changes the interval here affects the next block, as this block's frame counts are already
    // taken.
    try {
        emitEvent(tickEventName_, eventData_);
    } catch (...) {
    }
    // What lies past this tick's due point carries over, so ticks keep their phase; but a tick per
    // block cannot keep up with an interval shorter than a block, and a backlog of whole intervals
    // would make a later, longer interval tick on every block until it drained. At most the part of
    // one interval is kept.
    const uint64_t past = frameCounter_ - delayFrames - intervalFrames;
    // Continuing the 72192 example, 192 frames are past due and the counter becomes 24192, so the
    // next tick is due 47808 frames later. With an interval of 100 frames, no delay and a first
    // block of 512, 412 are past and 12 are kept. The zero test avoids a modulo by 0 when the
    // interval or rate gives no frames.
    frameCounter_ = delayFrames + (intervalFrames != 0 ? past % intervalFrames : 0);
    return true;
}

} // namespace zentrova
