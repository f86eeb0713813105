/*
 * Wraps the core facade's calls for host applications: arguments are checked for null, platform
 * values are converted, the core is called, and its Result is turned into a ZVResult. The calls
 * that answer a ZVResult run their body inside guarded, so exceptions from conversion or from the
 * core end as failure results. Configuration dictionaries are first written as JSON and then read
 * back into a core map. The only state held here is a mutex-protected table of event callbacks,
 * filled when a listener is added and emptied entry by entry when one is removed.
 */
#include <zentrova/platform/apple/host/ZVZentrova.h>

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/apple/host/ZVValueBridging.h>
#include <zentrova/platform/sim/foundation/NSNull.h>
#include <zentrova/platform/sim/foundation/NSString.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova {

namespace {

// The host callbacks by listener ID. Never destroyed: a listener may still be removed while static
// objects are torn down.
struct ListenerCallbacks {
    // Guards callbacks, which the add, remove and query calls may reach from different threads.
    // Hold it for table access only, never across a call into the core.
    std::mutex mutex;
    std::unordered_map<uint32_t, ZVZentrova::EventCallback> callbacks;
};

// The function-local static is initialised once even when several threads make the first call
// together.
ListenerCallbacks& listenerCallbacks() {
    static ListenerCallbacks* const table = new ListenerCallbacks();
    return *table;
}

std::shared_ptr<ZVResult> missing(const char* name) {
    return ZVResult::failureWithMessage(std::string("Missing argument: ") + name);
}

// Runs the body; an exception becomes a failure carrying its text.
template <typename Body>
std::shared_ptr<ZVResult> guarded(Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return ZVResult::failureWithMessage(e.what());
    } catch (...) {
        return ZVResult::failureWithMessage("Unknown error");
    }
}

// Turns a core result into a ZVResult, applying the converter only on success. Callers name T
// explicitly because it cannot be deduced from a plain function passed as the converter. A
// converter that throws is caught by the surrounding guarded.
template <typename T>
std::shared_ptr<ZVResult> answer(const Result<T>& result, const std::function<sim::id(const T&)>& value) {
    if (result.isError())
        return ZVResult::failureWithMessage(result.error().message);
    return ZVResult::successWithValue(value(result.value()));
}

// A call with nothing to return answers NSNull, which stays distinct from the nil that a
// successful getValueForKey may carry.
std::shared_ptr<ZVResult> answer(const Result<void>& result) {
    if (result.isError())
        return ZVResult::failureWithMessage(result.error().message);
    return ZVResult::successWithValue(sim::NSNull::null());
}

sim::id textObject(const std::string& value) {
    return sim::NSString::make(value);
}

// The configuration dictionary as a core map, through JSON text; a failure result otherwise.
std::shared_ptr<ZVResult> configurationJSON(const std::shared_ptr<sim::NSDictionary>& config, std::string& json) {
    // JSONStringFromDictionary fills this error whenever it returns nothing, so the failure branch
    // can read it without a null check. A null return from this helper means success, with the
    // text in json.
    std::shared_ptr<sim::NSError> error;
    std::optional<std::string> written = JSONStringFromDictionary(config, &error);
    if (!written)
        return ZVResult::failureWithMessage("Could not convert configuration to JSON: " + error->localizedDescription());
    json = std::move(*written);
    return nullptr;
}

// The core JSON reader's map of the text, or a failure naming the parser's complaint.
std::shared_ptr<ZVResult> readConfiguration(const std::string& json, ZVAnyMap& map) {
    // parse_error derives from json::exception, so it must be caught first; in the other order the
    // parser's own message would be lost to the fixed text. As above, null means success.
    try {
        map = ZVAnyMap(json);
        return nullptr;
    } catch (const nlohmann::json::parse_error& e) {
        return ZVResult::failureWithMessage(std::string("Invalid JSON: ") + e.what());
    } catch (const nlohmann::json::exception&) {
        return ZVResult::failureWithMessage("Invalid JSON: a configuration must be a JSON object");
    }
}

} // namespace

// Works in stages, and each helper's non-null result is a failure returned at once. The core is
// therefore initialised only after the dictionary has been written and read back completely.
std::shared_ptr<ZVResult> ZVZentrova::initializeWithConfig(const std::shared_ptr<sim::NSDictionary>& config) {
    return guarded([&] {
        if (!config)
            return missing("config");
        std::string json;
        if (auto failure = configurationJSON(config, json))
            return failure;
        ZVAnyMap map;
        if (auto failure = readConfiguration(json, map))
            return failure;
        return answer<std::string>(Zentrova::initialize(map), textObject);
    });
}

std::shared_ptr<ZVResult> ZVZentrova::deinitialize() {
    return guarded([] { return answer(Zentrova::deinitialize()); });
}

std::shared_ptr<ZVResult> ZVZentrova::createEngineWithJSON(const char* json) {
    return guarded([&] {
        // The null check must precede readConfiguration, whose std::string parameter may not be
        // built from a null pointer.
        if (json == nullptr)
            return missing("json");
        ZVAnyMap map;
        if (auto failure = readConfiguration(json, map))
            return failure;
        return answer<std::string>(Zentrova::createEngine(map), textObject);
    });
}

std::shared_ptr<ZVResult> ZVZentrova::createEngineWithConfig(const std::shared_ptr<sim::NSDictionary>& config) {
    return guarded([&] {
        if (!config)
            return missing("config");
        std::string json;
        if (auto failure = configurationJSON(config, json))
            return failure;
        // Hands over to the JSON variant, which reads the text and creates the engine, so both
        // ways of creating one share the same parsing and error messages. The local json outlives
        // the call that borrows its characters.
        return createEngineWithJSON(json.c_str());
    });
}

std::shared_ptr<ZVResult> ZVZentrova::destroyEngineWithObjectID(const char* objectID) {
    return guarded([&] {
        if (objectID == nullptr)
            return missing("objectID");
        return answer(Zentrova::destroyEngine(objectID));
    });
}

std::shared_ptr<ZVResult> ZVZentrova::getValueForKey(const char* key, const char* objectURI) {
    return guarded([&] {
        if (key == nullptr)
            return missing("key");
        if (objectURI == nullptr)
            return missing("objectURI");
        // The core takes the URI before the key, the reverse of this method's parameters. Both are
        // texts, so the compiler would not notice a swap.
        return answer<ZVAny>(Zentrova::getValue(objectURI, key), ConvertAnyToId);
    });
}

std::shared_ptr<ZVResult> ZVZentrova::setValue(const sim::id& value, const char* key, const char* objectURI) {
    return guarded([&] {
        if (key == nullptr)
            return missing("key");
        if (objectURI == nullptr)
            return missing("objectURI");
        // The conversion finishes before the core is called, so a value nested too deeply gives a
        // failure and leaves the property unset.
        return answer(Zentrova::setValue(objectURI, key, ConvertIdToAny(value)));
    });
}

std::shared_ptr<ZVResult> ZVZentrova::callActionWithObject(const char* objectURI, const char* actionName,
                                                           const std::shared_ptr<sim::NSDictionary>& params) {
    return guarded([&] {
        if (objectURI == nullptr)
            return missing("objectURI");
        if (actionName == nullptr)
            return missing("actionName");
        // The parameters are converted before the action starts. A key that is not a text
        // therefore yields a failure without the action having run.
        return answer<ZVAny>(Zentrova::callAction(objectURI, actionName, ConvertNSDictionaryToAnyMap(params)),
                             ConvertAnyToId);
    });
}

// Wraps the callback in a core listener, registers that, and records the callback in the table
// only once the core has given an ID. A refused registration leaves the table untouched.
std::shared_ptr<ZVResult> ZVZentrova::addEventListener(const char* objectURI, const char* eventName,
                                                       EventCallback callback) {
    return guarded([&] {
        if (objectURI == nullptr)
            return missing("objectURI");
        if (eventName == nullptr)
            return missing("eventName");
        if (!callback)
            return missing("callback");
        // The core listener owns its own copy of the callback: it keeps firing even when a later
        // listener with the same ID replaces the table entry.
        auto listener = [callback](const Event& event) {
            // The event conversion sits inside the try as well, so event data nested too deeply is
            // logged here and does not reach the emitting thread.
            try {
                callback(convertEventToDictionary(&event));
            } catch (const std::exception& e) {
                ZVLogger::error(std::string("[ZVZentrova] An event callback threw: ") + e.what());
            } catch (...) {
                ZVLogger::error("[ZVZentrova] An event callback threw.");
            }
        };
        // An event may arrive before the table entry below exists. That does no harm, since the
        // listener calls its own copy and never consults the table.
        const Result<uint32_t> added = Zentrova::addEventListener(objectURI, eventName, listener);
        if (added.isError())
            return ZVResult::failureWithMessage(added.error().message);
        const uint32_t listenerID = added.value();
        {
            ListenerCallbacks& table = listenerCallbacks();
            std::lock_guard lock(table.mutex);
            // Moving the parameter is fine here because the lambda has already captured its own
            // copy.
            table.callbacks[listenerID] = std::move(callback);
        }
        return ZVResult::successWithValue(sim::NSNumber::numberWithUnsignedInt(listenerID));
    });
}

std::shared_ptr<ZVResult> ZVZentrova::removeEventListener(const char* objectURI,
                                                          const std::shared_ptr<sim::NSNumber>& listenerID) {
    return guarded([&] {
        if (objectURI == nullptr)
            return missing("objectURI");
        if (!listenerID)
            return missing("listenerID");
        const auto id = static_cast<uint32_t>(listenerID->unsignedLongLongValue());
        // Declared outside the locked block so that it outlives the lock. Destroying a callback
        // can run host destructors, and one that called back into this table would deadlock on the
        // non-recursive mutex.
        ZVZentrova::EventCallback released;
        {
            ListenerCallbacks& table = listenerCallbacks();
            std::lock_guard lock(table.mutex);
            const auto it = table.callbacks.find(id);
            // An ID without an entry is not an error here; the core is still asked, and its answer
            // decides the result.
            if (it != table.callbacks.end()) {
                released = std::move(it->second); // destroyed outside the lock
                table.callbacks.erase(it);
            }
        }
        return answer(Zentrova::removeEventListener(objectURI, id));
    });
}

// Gathers the entries first and builds the dictionary once. Converting the data can throw when it
// is nested too deeply, and this method has no guard of its own, so a direct caller must expect
// that.
std::shared_ptr<sim::NSDictionary> ZVZentrova::convertEventToDictionary(const Event* event) {
    if (event == nullptr)
        return nullptr;
    std::vector<sim::NSDictionary::Entry> entries;
    entries.reserve(5);
    // A text that is not UTF-8 has no platform form: its key is left out, as "data" without one.
    auto put = [&entries](const char* key, sim::id value) {
        if (value)
            entries.emplace_back(textObject(key), std::move(value));
    };
    put("id", textObject(event->id));
    put("objectURI", textObject(event->objectURI));
    put("name", textObject(event->eventName));
    put("timestamp", sim::NSNumber::numberWithLongLong(event->timestamp));
    put("data", ConvertAnyToId(event->data));
    return sim::NSDictionary::make(std::move(entries));
}

// The answer is a snapshot: another thread may add or remove the listener as soon as the lock is
// released.
bool ZVZentrova::hasListenerCallback(uint32_t listenerID) {
    ListenerCallbacks& table = listenerCallbacks();
    std::lock_guard lock(table.mutex);
    return table.callbacks.count(listenerID) != 0;
}

size_t ZVZentrova::listenerCallbackCount() {
    ListenerCallbacks& table = listenerCallbacks();
    std::lock_guard lock(table.mutex);
    return table.callbacks.size();
}

} // namespace zentrova
