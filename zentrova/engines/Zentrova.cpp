#include <zentrova/engines/Zentrova.h>

#include <zentrova/core/Counter.h>
#include <zentrova/core/EventQueue.h>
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
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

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
    // A full event queue drops events for as long as it stays full: the listeners say how many
    // they missed at a bounded rate, each adding up what it could not say yet.
    RepeatedLog missedEvents{LogLevel::Warning};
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

Error objectNotFound(const std::string& uri) {
    return Error{"Could not find object with URI: " + uri};
}

// Reads, writes and actions fail for causes of their own: each kind keeps its own rate, so a flood
// of one never hides the first failure of another.
Error caught(RepeatedLog& kind, const std::string& message) {
    kind.log([&] { return "[Zentrova] " + message; });
    return Error{message};
}

Event makeEvent(const std::string& uri, const std::string& eventName, const ZVAny& data, int64_t timestamp) {
    Event event;
    event.timestamp = timestamp;
    event.id = std::to_string(state().eventCounter.getNext());
    event.objectURI = uri;
    event.eventName = eventName;
    event.data = data;
    return event;
}

// What a listener gets in place of `count` events it missed.
Event droppedEvent(const std::string& uri, uint64_t count = 1) {
    return makeEvent(uri, Zentrova::kEventsDroppedEvent,
                     ZVAny(ZVAnyMap{{"count", ZVAny(static_cast<long long>(count))}}),
                     time::Timestamp::now());
}

// Built on first use (by the first Queued listener, on a control thread) and never destroyed, as
// the facade state: its thread delivers as long as the process runs.
EventQueue& eventQueue() {
    static EventQueue* const queue = new EventQueue(Zentrova::kQueuedEvents);
    return *queue;
}

void logGlobalEvent(const std::string& uri, const std::string& name) {
    if (Logger::isEnabled(LogLevel::Trace))
        Logger::trace("[Zentrova] Global event listener received event '" + name + "' from object '" + uri + "'");
}

// A Queued listener, on the event thread: its events become Events there. The object's address is
// the listener's own for a named listener, the one queued with each event for a wildcard listener.
class QueuedListener final : public EventQueue::Receiver {
public:
    QueuedListener(std::optional<std::string> uri, Zentrova::EventCallback callback)
        : uri_(std::move(uri)), callback_(std::move(callback)) {}

    void receive(const std::string& objectURI, const std::string& eventName, const ZVAny& data,
                 int64_t timestamp) override {
        if (!uri_)
            logGlobalEvent(objectURI, eventName);
        callback_(makeEvent(uri_ ? *uri_ : objectURI, eventName, data, timestamp));
    }

    // On the event thread, before the listener's next event: the listener is told in an event of
    // its own, so that a session learns of the gap where it reads its events; the log says it too,
    // at a bounded rate.
    void missed(uint64_t count) override {
        callback_(droppedEvent(uri_ ? *uri_ : std::string(), count));
        logMissed(count);
    }

    // The listener is gone: nothing more is delivered, and what it missed is logged now.
    void end() {
        if (const uint64_t count = retire(); count > 0 || unsaid_.load(std::memory_order_relaxed) > 0)
            logMissed(count);
    }

private:
    void logMissed(uint64_t count) {
        unsaid_.fetch_add(count, std::memory_order_relaxed);
        state().missedEvents.log([&] {
            const uint64_t said = unsaid_.exchange(0, std::memory_order_relaxed);
            return "[Zentrova] " + std::to_string(said) + " events for a listener of " +
                   (uri_ ? "object '" + RepeatedLog::quoted(*uri_) + "'" : std::string("every object")) +
                   " were dropped: the event queue (" + std::to_string(Zentrova::kQueuedEvents) +
                   " events) was full, or every record of the event's data was still held";
        });
    }

    const std::optional<std::string> uri_;
    const Zentrova::EventCallback callback_;
    // Missed and not logged yet: the event thread adds, and so does the listener's removal.
    std::atomic<uint64_t> unsaid_{0};
};

// Held only by what the emitter keeps for the listener (and, for a wildcard listener, by its
// callback): once that goes, the listener's queued events go undelivered.
struct QueuedSubscription {
    explicit QueuedSubscription(std::shared_ptr<QueuedListener> l) : listener(std::move(l)) {}
    ~QueuedSubscription() { listener->end(); }
    QueuedSubscription(const QueuedSubscription&) = delete;
    QueuedSubscription& operator=(const QueuedSubscription&) = delete;
    const std::shared_ptr<QueuedListener> listener;
};

const std::string kNoURI;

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
        return objectNotFound(objectURI);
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
        return objectNotFound(objectURI);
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
        return objectNotFound(objectURI);
    }
    try {
        return object->callAction(actionName, parameters);
    } catch (const std::exception& e) {
        return caught(state().failedAction,
                      "Could not call action '" + RepeatedLog::quoted(actionName) + "': " + e.what());
    }
}

bool Zentrova::onEventThread() {
    return eventQueue().onQueueThread();
}

Result<uint32_t> Zentrova::addEventListener(const std::string& objectURI, const std::string& eventName,
                                            EventCallback callback, EventDelivery delivery) {
    ensureRoot();
    const bool queued = delivery == EventDelivery::Queued;
    if (objectURI == WILDCARD) {
        if (eventName != WILDCARD)
            return Error{"When using wildcard objectURI '*', eventName must also be '*'"};
        auto listener = std::make_unique<GlobalEventListener>();
        GlobalEventListener* raw = listener.get();
        const uint32_t id = state().wildcardCounter.getNext();
        state().wildcardListeners[id] = std::move(listener);
        if (queued) {
            EventQueue& queue = eventQueue();
            auto subscription = std::make_shared<QueuedSubscription>(
                std::make_shared<QueuedListener>(std::nullopt, std::move(callback)));
            raw->setCallback(
                [&queue, subscription](const std::string& uri, const std::string& name, const ZVAny& data) {
                    queue.push(subscription->listener, uri, name, data, time::Timestamp::now());
                },
                [subscription](const std::string&, const std::string&) {
                    subscription->listener->countMissed();
                });
            return id;
        }
        raw->setCallback(
            [callback](const std::string& uri, const std::string& name, const ZVAny& data) {
                const Event event = makeEvent(uri, name, data, time::Timestamp::now());
                logGlobalEvent(uri, name);
                callback(event);
            },
            [callback](const std::string& uri, const std::string&) { callback(droppedEvent(uri)); });
        return id;
    }
    ZentrovaObject* object = findObject(objectURI);
    if (object == nullptr) {
        state().unknownForListener.log([&] {
            return "[Zentrova] Could not add event listener to unknown object with URI: " +
                   RepeatedLog::quoted(objectURI);
        });
        return objectNotFound(objectURI);
    }
    if (queued) {
        EventQueue& queue = eventQueue();
        auto subscription = std::make_shared<QueuedSubscription>(
            std::make_shared<QueuedListener>(objectURI, std::move(callback)));
        return object->addEventListener(
            eventName,
            [&queue, subscription](const std::string& name, const ZVAny& data) {
                queue.push(subscription->listener, kNoURI, name, data, time::Timestamp::now());
            },
            [subscription](const std::string&) { subscription->listener->countMissed(); });
    }
    return object->addEventListener(
        eventName,
        [objectURI, callback](const std::string& name, const ZVAny& data) {
            callback(makeEvent(objectURI, name, data, time::Timestamp::now()));
        },
        [objectURI, callback](const std::string&) { callback(droppedEvent(objectURI)); });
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
        return objectNotFound(objectURI);
    }
    if (!object->removeEventListener(listenerID)) {
        state().unknownListener.log(
            [&] { return "[Zentrova] Could not remove listener with ID: " + std::to_string(listenerID); });
        return Error{"Could not remove listener with ID: " + std::to_string(listenerID)};
    }
    return {};
}

} // namespace zentrova
