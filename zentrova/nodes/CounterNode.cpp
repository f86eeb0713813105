/*
 * Keeps an atomic count and announces each change as an event. The increment and reset actions
 * call the public methods of the same names, so a call from a data connection and one from
 * application code take the same path: change the count, then emit. The value property has no copy
 * of its own and reads the count when asked.
 */
#include <zentrova/nodes/CounterNode.h>

#include <zentrova/core/EventDataPool.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <cstddef>
#include <string>

namespace zentrova {

namespace {

constexpr const char* kValue = "value";
constexpr const char* kIncrement = "increment";
constexpr const char* kReset = "reset";
const std::string kValueChanged = "valueChanged";
const std::string kValueKey = kValue;

// Changes may come once a block from an event of the audio thread, and from several threads at
// once: enough records for listeners that are a few events behind.
constexpr std::size_t kValueChangedRecords = 16;

} // namespace

// The record's template already holds the value key, so that refilling a record replaces an entry
// rather than adding one.
CounterNode::CounterNode(const ZVAnyMap&)
    : Node(0, 0), valueChanged_(std::make_unique<EventDataPool>(ZVAnyMap{{kValueKey, ZVAny(0)}}, kValueChangedRecords)) {
    // The getter captures this and runs at each read, so no property update is needed when the
    // count changes.
    registerProperty(kValue, getNodeTypeInfo().getProperty(kValue),
                     ZVAny(ZVAnyGetterWithResult(
                         [this]() -> Result<ZVAny> { return ZVAny(static_cast<int>(getCount())); })));
    // The action's arguments are ignored, and the empty result is returned only after the event
    // has been emitted.
    registerAction(kIncrement, getNodeTypeInfo().getAction(kIncrement),
                   [this](const ZVAnyMap&) -> Result<ZVAny> {
                       increment();
                       return ZVAny();
                   });
    registerAction(kReset, getNodeTypeInfo().getAction(kReset), [this](const ZVAnyMap&) -> Result<ZVAny> {
        reset();
        return ZVAny();
    });
    registerEvent(kValueChanged, getNodeTypeInfo().getEvent(kValueChanged));
}

CounterNode::~CounterNode() = default;

// The constructor looks up its property, actions and event here by the same key constants, so an
// entry added or renamed must change in both places.
NodeTypeInfo CounterNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Counter";
    info.displayName = "Counter";
    info.description = "Counts up from 0 and outputs the current value.";
    info.categories = {NODE_CATEGORY_UTILITY};
    info.properties = ZVAnyMap{
        {kValue, ZVAny(ZVAnyMap{
                     {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
                     {PROPERTY_FIELD_DESCRIPTION, ZVAny("The current value of the counter.")},
                     {PROPERTY_FIELD_READ_ONLY, ZVAny(true)},
                 })},
    };
    info.actions = ZVAnyMap{
        {kIncrement, ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Increments the counter.")}})},
        {kReset, ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Resets the counter to zero.")}})},
    };
    info.events = ZVAnyMap{
        {kValueChanged, ZVAny(ZVAnyMap{
                            {EVENT_FIELD_DESCRIPTION, ZVAny("Emitted when the counter value changes.")},
                            {EVENT_FIELD_DATA,
                             ZVAny(ZVAnyMap{{kValue, ZVAny(ZVAnyMap{
                                                         {EVENT_DATA_FIELD_NAME, ZVAny(kValue)},
                                                         {EVENT_DATA_FIELD_DESCRIPTION,
                                                          ZVAny("The new value of the counter.")},
                                                         {EVENT_DATA_FIELD_TYPE, ZVAny(EVENT_DATA_TYPE_INT)},
                                                     })}})},
                        })},
    };
    return info;
}

void CounterNode::increment() {
    // Relaxed order is enough because no other data is published through the count.
    value_.fetch_add(1, std::memory_order_relaxed);
    emitValueChangedEvent();
}

void CounterNode::reset() {
    // The event follows even when the count was already 0.
    value_.exchange(0, std::memory_order_relaxed);
    emitValueChangedEvent();
}

int32_t CounterNode::getCount() const noexcept {
    return value_.load(std::memory_order_relaxed);
}

void CounterNode::emitValueChangedEvent() {
    // The count is read when the record is filled, not passed in by the caller. If two threads
    // raise 4 to 6 together, both events may carry 6 and none 5.
    valueChanged_->emit(*this, kValueChanged,
                        [this](ZVAnyMap& data) { data[kValueKey] = ZVAny(static_cast<int>(getCount())); });
}

} // namespace zentrova
