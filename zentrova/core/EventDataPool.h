#pragma once

#include <zentrova/core/EventEmitter.h>
#include <zentrova/core/ZVAny.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace zentrova {

// The data records of one event that an object emits where it must not allocate (an audio thread):
// each record is a map made once with the event's keys, and an emission refills one that nothing
// else holds any more. Listeners may keep the data they are given (a queued listener shares the
// record until its event is delivered): a record is refilled only once every copy of it is gone,
// so what a listener holds never changes under it.
//
// When every record is still held (listeners that many events behind), the event is dropped rather
// than given data made afresh, which would allocate: each listener is told through the emitter's
// dropEvent, and counts it with the events it missed for any other reason (a queued listener's
// "eventsDropped"). An event never waits and never carries another's values. Any number of threads
// may emit at once, each with a record of its own.
class EventDataPool {
public:
    // Control thread. `shape` holds every key the data carries, each with a value of the kind the
    // emissions give it (numbers and bools fill in place).
    EventDataPool(const ZVAnyMap& shape, std::size_t records);
    ~EventDataPool();
    EventDataPool(const EventDataPool&) = delete;
    EventDataPool& operator=(const EventDataPool&) = delete;

    // Any thread. Emits `eventName` through `emitter` with the data `fill` writes into a map of the
    // shape (only numbers and bools under the shape's keys, to allocate nothing), or, with every
    // record held, drops it (fill is not called). Listeners' exceptions reach the caller, as with
    // emitEvent.
    template <typename Fill>
    void emit(EventEmitter& emitter, const std::string& eventName, Fill&& fill);

private:
    struct Record {
        std::atomic<bool> claimed{false};
        ZVAny data;
    };

    // A record that no emission uses and no listener holds, claimed, with its map; null when none.
    Record* claim(ZVAnyMap*& map) noexcept;
    static void release(Record& record) noexcept { record.claimed.store(false, std::memory_order_release); }

    const std::size_t size_;
    std::unique_ptr<Record[]> records_;
};

// Implementation details

template <typename Fill>
void EventDataPool::emit(EventEmitter& emitter, const std::string& eventName, Fill&& fill) {
    ZVAnyMap* map = nullptr;
    Record* record = claim(map);
    if (record == nullptr) {
        emitter.dropEvent(eventName);
        return;
    }
    struct Claim {
        Record& record;
        ~Claim() { release(record); }
    } claimed{*record};
    fill(*map);
    emitter.emitEvent(eventName, record->data);
}

} // namespace zentrova
