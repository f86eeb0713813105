#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/engines/Event.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zentrova {

// The static facade through which hosts, the JSON-RPC processor and a few nodes drive the object
// model without holding object pointers. Every object is named by its dotted URI or, failing
// that, its object ID (compared exactly).
//
// Nothing here throws: exceptions from the objects and the SDK become error results carrying the
// exception's text. The facade takes no lock of its own around the object store; control calls
// from several threads are not serialised. A listener's callback runs where its delivery says.
class Zentrova {
public:
    using EventCallback = std::function<void(const Event& event)>;

    // Where a listener's callback runs.
    enum class EventDelivery {
        // Synchronously on the thread that emits the event, which for events emitted while
        // processing is the audio thread. An event the object drops (every record of its data was
        // still held, see EventDataPool) comes as a kEventsDroppedEvent of {"count": 1} in its place.
        OnEmittingThread,
        // On the facade's event thread (EventQueue): the emitting thread only queues the event's
        // fields, without a lock and, in the steady state, without allocating; its timestamp is
        // taken there, the Event is built and numbered on the event thread. One thread's events
        // come in the order they were emitted. When the queue is full an event is dropped, as is
        // one the object drops before it is queued (every record of its data still held), and the
        // number dropped for a listener is told it once, before its next event, in an event named
        // kEventsDroppedEvent whose data is {"count": N} (and logged; at its removal only logged).
        // A listener's events still queued when it is removed (or its object goes) are dropped; one
        // already being delivered on the event thread goes on to its end.
        Queued,
    };
    // Events the event thread's queue holds at most.
    static constexpr std::size_t kQueuedEvents = 4096;
    // The event a listener gets in place of those that were dropped.
    static constexpr const char* kEventsDroppedEvent = "eventsDropped";

    Zentrova() = delete;

    // Start-up: the SDK's ID "zentrova" on success, the SDK's error unchanged otherwise.
    static Result<std::string> initialize(const ZVAnyMap& config);
    static Result<void> deinitialize();
    // The new engine's object ID.
    static Result<std::string> createEngine(const ZVAnyMap& config);
    // Takes an engine's URI or object ID; deletes only engines.
    static Result<void> destroyEngine(const std::string& engineID);

    static Result<ZVAny> getValue(const std::string& objectURI, const std::string& key);
    static Result<void> setValue(const std::string& objectURI, const std::string& key, const ZVAny& value);
    // Whether the object says reading or setting `key` is short and never waits
    // (ZentrovaObject::answersValueAtOnce); nothing for an object that is not there. Control
    // thread, as getValue and setValue.
    static std::optional<bool> answersValueAtOnce(const std::string& objectURI, const std::string& key,
                                                  ZentrovaObject::ValueAccess access);
    static Result<ZVAny> callAction(const std::string& objectURI, const std::string& actionName,
                                    const ZVAnyMap& parameters);

    // On one object: eventName, or "*" for all its events; the ID counts per object from 1.
    // With objectURI "*" (and then eventName "*" only): every object now and later; the ID comes
    // from a facade-wide counter.
    static Result<uint32_t> addEventListener(const std::string& objectURI, const std::string& eventName,
                                             EventCallback callback,
                                             EventDelivery delivery = EventDelivery::OnEmittingThread);
    // Whether the calling thread is the facade's event thread (a Queued listener's callback runs there).
    static bool onEventThread();
    // objectURI "*" removes a wildcard listener, anything else a listener on that object. Safe
    // while the object emits on another thread: a delivery already under way may still arrive.
    static Result<void> removeEventListener(const std::string& objectURI, uint32_t listenerID);
};

} // namespace zentrova
