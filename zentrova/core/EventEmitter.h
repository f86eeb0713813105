#pragma once

#include <zentrova/core/ZVAny.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zentrova {

// Receives the real event name (never "*") and the event's data, on the emitting thread.
using EventListener = std::function<void(const std::string& eventName, const ZVAny& data)>;

// Per-name listeners with IDs from the emitter's own counter (1, 2, 3, ... never reused). An
// emission calls the listeners of the name in ID order, then the "*" listeners in ID order,
// synchronously on the emitting thread (for node events, the audio thread).
//
// Thread-safe: listeners may be added and removed on a control thread while another thread emits,
// and a listener may add listeners, remove others or remove itself while it runs. A small mutex
// guards the table only while it changes and while an emission looks up its next listener; it is
// never held while a listener runs, so a listener may use the emitter freely. The cost of that
// choice: a listener removed on one thread while another thread is emitting may still be called
// once by that emission, if the emission had already picked it. An owner whose listener captures
// `this` removes it and stops the emissions (stops its engine) before it dies.
//
// An emission takes the mutex once per listener and allocates nothing.
class EventEmitter {
public:
    using Listener = EventListener;

    EventEmitter();
    EventEmitter(const EventEmitter&) = delete;
    EventEmitter& operator=(const EventEmitter&) = delete;
    // Drops every listener without calling it. No emission may be running.
    virtual ~EventEmitter();

    // "*" receives every event. A listener added during an emission of the same name (or "*") is
    // reached by that emission, since its ID is higher than any being called.
    uint32_t addEventListener(const std::string& eventName, Listener listener);

    // False when no listener has this ID.
    bool removeEventListener(uint32_t id);

    // An exception from a listener (std::bad_function_call for an empty one) ends the emission and
    // reaches the caller; the remaining listeners are not called.
    void emitEvent(const std::string& eventName, const ZVAny& data);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
