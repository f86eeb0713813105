#pragma once

#include <zentrova/engines/Event.h>
#include <zentrova/platform/apple/host/ZVResult.h>
#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zentrova {

// The application-facing door to the core facade Zentrova: platform values in, ZVResult out.
// Texts are UTF-8; a null pointer stands for nil.
//
// No failure escapes: every call answers a ZVResult, failures carry an error of the domain
// "Zentrova" with code 4242 and the core's message ("Could not find object with URI: ..."), or
// one of these: "Missing argument: <name>" for a nil argument; "Could not convert configuration to
// JSON: <description>" for a dictionary the JSON writer refuses; "Invalid JSON: <parser message>";
// an exception's own text.
//
// Calls run on the calling thread and are not serialised against each other (the core facade does
// not serialise control calls either). Event callbacks run synchronously on the thread that emits
// the event, the audio thread for events emitted while processing.
class ZVZentrova {
public:
    using EventCallback = std::function<void(const std::shared_ptr<sim::NSDictionary>& event)>;

    ZVZentrova() = delete;

    // Value "zentrova". The dictionary travels as JSON text (see ZVValueBridging.h).
    static std::shared_ptr<ZVResult> initializeWithConfig(const std::shared_ptr<sim::NSDictionary>& config);
    // Value NSNull.
    static std::shared_ptr<ZVResult> deinitialize();
    // Value the new engine's object ID.
    static std::shared_ptr<ZVResult> createEngineWithJSON(const char* json);
    static std::shared_ptr<ZVResult> createEngineWithConfig(const std::shared_ptr<sim::NSDictionary>& config);
    // Value NSNull.
    static std::shared_ptr<ZVResult> destroyEngineWithObjectID(const char* objectID);

    // Value the bridged value; nil (with success) when it has no platform form.
    static std::shared_ptr<ZVResult> getValueForKey(const char* key, const char* objectURI);
    // The value travels through ConvertIdToAny (nil gives an empty value). Value NSNull.
    static std::shared_ptr<ZVResult> setValue(const sim::id& value, const char* key, const char* objectURI);
    // Nil parameters call the action with an empty map. Value the bridged result, or nil.
    static std::shared_ptr<ZVResult> callActionWithObject(const char* objectURI, const char* actionName,
                                                          const std::shared_ptr<sim::NSDictionary>& params);

    // Value the listener ID (a number of 64-bit storage holding an unsigned 32-bit value). The
    // callback gets the event dictionary; an exception it throws is logged, never passed on to the
    // emitting thread.
    static std::shared_ptr<ZVResult> addEventListener(const char* objectURI, const char* eventName,
                                                      EventCallback callback);
    // Removes the table entry under the ID first, whatever the core answers. Value NSNull.
    static std::shared_ptr<ZVResult> removeEventListener(const char* objectURI,
                                                         const std::shared_ptr<sim::NSNumber>& listenerID);

    // {"id", "objectURI", "name", "timestamp" (64-bit number), "data" (absent when the data has no
    // platform form)}; nil for a null event.
    static std::shared_ptr<sim::NSDictionary> convertEventToDictionary(const Event* event);

    // The table of host callbacks kept alive by listener ID (a second owner, not the dispatcher:
    // two objects' listeners may share an ID, and the table keeps the later callback).
    static bool hasListenerCallback(uint32_t listenerID);
    static size_t listenerCallbackCount();
};

} // namespace zentrova
