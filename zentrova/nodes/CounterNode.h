#pragma once

#include <zentrova/graph/Node.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zentrova {

class EventDataPool;

// The built-in node "Zentrova.Counter": a node without audio buses holding a count that the
// action "increment" raises by one and "reset" sets back to 0; every call emits "valueChanged"
// with {"value": the count} before it answers. It lives in a graph to take part in data
// connections.
//
// Any thread: the count is atomic, so increments from several threads are never lost. The event's
// listeners run on the calling thread (the audio thread when a data connection from an event
// emitted there calls the action); the value an event carries is read after the change and may
// already include another thread's change. The event allocates nothing; while its listeners still
// hold the data of many earlier changes, a change emits none, and they are told it was dropped
// (see EventDataPool).
class CounterNode : public Node {
public:
    // The configuration is not read.
    explicit CounterNode(const ZVAnyMap& config);
    ~CounterNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // The count wraps as a two's-complement 32-bit integer past 2147483647.
    void increment();
    void reset();
    int32_t getCount() const noexcept;

private:
    void emitValueChangedEvent();

    std::atomic<int32_t> value_{0};
    // The event's data, refilled without allocating (on any thread, several at once).
    std::unique_ptr<EventDataPool> valueChanged_;
};

} // namespace zentrova
