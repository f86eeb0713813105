#include <zentrova/engines/Zentrova.h>

#include <zentrova/core/Counter.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/Timestamp.h>
#include <zentrova/engines/GlobalEventListener.h>
#include <zentrova/engines/RepeatedLog.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/NodeFactoryRegistry.h>
#include <zentrova/objects/ObjectCreationMap.h>
#include <zentrova/objects/SchemaValueCheck.h>
#include <zentrova/objects/ValueTypeError.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <any>
#include <exception>
#include <map>
#include <memory>

namespace zentrova {

namespace {

const std::string WILDCARD = "*";

struct FacadeState {
    ZentrovaObjectStore& store = ZentrovaObjectStore::getInstance();
    Counter wildcardCounter;
    std::map<uint32_t, std::unique_ptr<GlobalEventListener>> wildcardListeners;
    // Shared by every listener of both kinds.
    Counter eventCounter;
    // Requests may name unknown objects, or fail, as often as their senders like: each kind of
    // failure is logged at a bounded rate.
    RepeatedLog unknownForGet;
    RepeatedLog unknownForSet;
    RepeatedLog unknownForAction;
    RepeatedLog unknownForListener;
    RepeatedLog unknownForRemoval;
    RepeatedLog unknownListener;
    RepeatedLog failedGet;
    RepeatedLog failedSet;
    RepeatedLog failedAction;
};

// Built on first use and never destroyed: listeners may still fire while statics are torn down.
FacadeState& state() {
    static FacadeState* const instance = new FacadeState();
    return *instance;
}

// Makes sure the SDK root exists and is filed, so "zentrova" answers before start-up.
void ensureRoot() {
    (void)ZentrovaSDK::isInitialized();
}

ZentrovaObject* findObject(const std::string& uri) {
    return state().store.objectAtURI(uri);
}

Error notFound(const std::string& uri) {
    return Error{"Could not find object with URI: " + uri};
}

// Reads, writes and actions fail for causes of their own: each kind keeps its own rate, so a flood
// of one never hides the first failure of another.
Error caught(RepeatedLog& kind, const std::string& message) {
    kind.log([&] { return "[Zentrova] " + message; });
    return Error{message};
}

Event makeEvent(const std::string& uri, const std::string& eventName, const ZVAny& data) {
    Event event;
    event.timestamp = time::Timestamp::now();
    event.id = std::to_string(state().eventCounter.getNext());
    event.objectURI = uri;
    event.eventName = eventName;
    event.data = data;
    return event;
}

template <typename T, typename Call>
Result<T> guarded(Call&& call) {
    try {
        return call();
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

} // namespace

Result<std::string> Zentrova::initialize(const ZVAnyMap& config) {
    return guarded<std::string>([&]() -> Result<std::string> {
        const Result<void> result = ZentrovaSDK::getInstance().initialize(config);
        if (result.isError())
            return result.error();
        return std::string(ZentrovaObject::ROOT_OBJECT_ID);
    });
}

Result<void> Zentrova::deinitialize() {
    return guarded<void>([] { return ZentrovaSDK::getInstance().deinitialize(); });
}

Result<std::string> Zentrova::createEngine(const ZVAnyMap& config) {
    return guarded<std::string>([&] { return ZentrovaSDK::getInstance().createEngine(config); });
}

Result<void> Zentrova::destroyEngine(const std::string& engineID) {
    return guarded<void>([&] { return ZentrovaSDK::getInstance().destroyEngine(engineID); });
}

Result<ZVAny> Zentrova::getValue(const std::string& objectURI, const std::string& key) {
    ensureRoot();
    ZentrovaObject* object = findObject(objectURI);
    if (object == nullptr) {
        state().unknownForGet.log([&] {
            return "[Zentrova] Could not get value from unknown object with URI: " +
                   RepeatedLog::quoted(objectURI);
        });
        return notFound(objectURI);
    }
    try {
        return object->getValue(key);
    } catch (const std::exception& e) {
        return caught(state().failedGet,
                      "Could not get value for key '" + RepeatedLog::quoted(key) + "': " + e.what());
    }
}

Result<void> Zentrova::setValue(const std::string& objectURI, const std::string& key, const ZVAny& value) {
    ensureRoot();
    ZentrovaObject* object = findObject(objectURI);
    if (object == nullptr) {
        state().unknownForSet.log([&] {
            return "[Zentrova] Could not set value on unknown object with URI: " +
                   RepeatedLog::quoted(objectURI);
        });
        return notFound(objectURI);
    }
    if (std::optional<Error> refused = NodeFactoryRegistry::checkValue(*object, key, value))
        return caught(state().failedSet, refused->message);
    try {
        return object->setValue(key, value);
    } catch (const std::bad_any_cast& e) {
        // A registered property says what it takes; an object's own conversion that failed is
        // answered by the type its type information gives for the key.
        return caught(state().failedSet, "Could not set value for key '" + RepeatedLog::quoted(key) + "': " +
                      (dynamic_cast<const ValueTypeError*>(&e) != nullptr
                           ? std::string(e.what())
                           : SchemaValueCheck::typeRefusal(
                                 key, SchemaValueCheck::typeOf(ObjectCreationMap::declaredEntry(*object, key)))));
    } catch (const std::exception& e) {
        return caught(state().failedSet,
                      "Could not set value for key '" + RepeatedLog::quoted(key) + "': " + e.what());
    }
}

std::optional<bool> Zentrova::answersValueAtOnce(const std::string& objectURI, const std::string& key,
                                                 ZentrovaObject::ValueAccess access) {
    ensureRoot();
    const ZentrovaObject* object = findObject(objectURI);
    if (object == nullptr)
        return std::nullopt;
    return object->answersValueAtOnce(access, key);
}

Result<ZVAny> Zentrova::callAction(const std::string& objectURI, const std::string& actionName,
                                   const ZVAnyMap& parameters) {
    ensureRoot();
    ZentrovaObject* object = findObject(objectURI);
    if (object == nullptr) {
        state().unknownForAction.log([&] {
            return "[Zentrova] Could not call action on unknown object with URI: " +
                   RepeatedLog::quoted(objectURI);
        });
        return notFound(objectURI);
    }
    try {
        return object->callAction(actionName, parameters);
    } catch (const std::exception& e) {
        return caught(state().failedAction,
                      "Could not call action '" + RepeatedLog::quoted(actionName) + "': " + e.what());
    }
}

Result<uint32_t> Zentrova::addEventListener(const std::string& objectURI, const std::string& eventName,
                                            EventCallback callback) {
    ensureRoot();
    if (objectURI == WILDCARD) {
        if (eventName != WILDCARD)
            return Error{"When using wildcard objectURI '*', eventName must also be '*'"};
        auto listener = std::make_unique<GlobalEventListener>();
        GlobalEventListener* raw = listener.get();
        const uint32_t id = state().wildcardCounter.getNext();
        state().wildcardListeners[id] = std::move(listener);
        raw->setCallback([callback](const std::string& uri, const std::string& name, const ZVAny& data) {
            const Event event = makeEvent(uri, name, data);
            if (Logger::isEnabled(LogLevel::Trace))
                Logger::trace("[Zentrova] Global event listener received event '" + name + "' from object '" + uri + "'");
            callback(event);
        });
        return id;
    }
    ZentrovaObject* object = findObject(objectURI);
    if (object == nullptr) {
        state().unknownForListener.log([&] {
            return "[Zentrova] Could not add event listener to unknown object with URI: " +
                   RepeatedLog::quoted(objectURI);
        });
        return notFound(objectURI);
    }
    return object->addEventListener(eventName, [objectURI, callback](const std::string& name, const ZVAny& data) {
        callback(makeEvent(objectURI, name, data));
    });
}

Result<void> Zentrova::removeEventListener(const std::string& objectURI, uint32_t listenerID) {
    ensureRoot();
    if (objectURI == WILDCARD) {
        auto& listeners = state().wildcardListeners;
        auto it = listeners.find(listenerID);
        if (it == listeners.end())
            return Error{"Could not find global event listener with ID: " + std::to_string(listenerID)};
        it->second->setCallback(nullptr);
        listeners.erase(it);
        return {};
    }
    ZentrovaObject* object = findObject(objectURI);
    if (object == nullptr) {
        state().unknownForRemoval.log([&] {
            return "[Zentrova] Could not remove event listener from unknown object with URI: " +
                   RepeatedLog::quoted(objectURI);
        });
        return notFound(objectURI);
    }
    if (!object->removeEventListener(listenerID)) {
        state().unknownListener.log(
            [&] { return "[Zentrova] Could not remove listener with ID: " + std::to_string(listenerID); });
        return Error{"Could not remove listener with ID: " + std::to_string(listenerID)};
    }
    return {};
}

} // namespace zentrova
