#pragma once

#include <zentrova/core/ZVAny.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zentrova {

// Receives the real event name (never "*") and the event's data, on the emitting thread.
using EventListener = std::function<void(const std::string& eventName, const ZVAny& data)>;
// Told, on the emitting thread, of one event of this name that its listener does not get: the
// emitter could not have its data without allocating there, and dropped it.
using DroppedEventListener = std::function<void(const std::string& eventName)>;

// Per-name listeners with IDs from the emitter's own counter (1, 2, 3, ... never reused). An
// emission calls the listeners of the name in ID order, then the "*" listeners in ID order,
// synchronously on the emitting thread (for node events, the audio thread).
//
// Thread-safe: listeners may be added and removed on a control thread while another thread emits,
// and a listener may add listeners, remove others or remove itself while it runs. A change builds
// a new table of listeners under a small mutex and publishes it; an emission reads the published
// table without a lock (it only counts itself among the table's reads, so that a replaced table is
// freed by a later change once the emissions that could read it have ended, however the emissions
// of several threads overlap), so a listener may use the emitter freely.
//
// Once removeEventListener returns, the listener is not running on any other thread and is never
// called again, so whatever it captures may be destroyed at once. For that, removal waits for the
// calls that emissions on other threads had already begun (a call on the removing thread itself,
// as when a listener removes itself, simply runs to its end). The cost of that choice: two
// listeners running at once on two threads must not remove each other, as each removal would wait
// for the other call to end.
//
// An emission takes no lock and allocates nothing; a removed listener's function is destroyed by
// its removal (or, when it removed itself, with the tables that listed it), never by an emission.
// A change copies the table of names, and the listeners of the name it changes.
class EventEmitter {
public:
    using Listener = EventListener;
    using DroppedListener = DroppedEventListener;

    EventEmitter();
    EventEmitter(const EventEmitter&) = delete;
    EventEmitter& operator=(const EventEmitter&) = delete;
    // Drops every listener without calling it. No emission may be running.
    virtual ~EventEmitter();

    // "*" receives every event. A listener added during an emission of the same name (or "*") is
    // reached by that emission, since its ID is higher than any being called.
    // `dropped` (may be empty) hears of the events of the name that are dropped (see dropEvent).
    uint32_t addEventListener(const std::string& eventName, Listener listener,
                              DroppedListener dropped = nullptr);

    // False when no listener has this ID. Returns only once no call of the listener runs on
    // another thread.
    bool removeEventListener(uint32_t id);

    // An exception from a listener (std::bad_function_call for an empty one) ends the emission and
    // reaches the caller; the remaining listeners are not called.
    void emitEvent(const std::string& eventName, const ZVAny& data);

    // An event that is not emitted: the listeners an emission would call, in the same order, are
    // told through their DroppedListener instead (those without one are passed over), so that each
    // can count it with the events it missed for its own reasons. No lock, no allocation, as an
    // emission; exceptions reach the caller the same way.
    void dropEvent(const std::string& eventName);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
