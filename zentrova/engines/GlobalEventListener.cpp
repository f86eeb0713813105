#include <zentrova/engines/GlobalEventListener.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/Published.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <mutex>

namespace zentrova {

struct GlobalEventListener::Shared {
    // Writers of the callback, one at a time; never taken by a delivery.
    std::mutex mutex;
    Published<Callback> callback{std::make_unique<const Callback>()};
};

// One object's subscription: its listener's ID and the object's URI as deliveries report it.
struct GlobalEventListener::Subscription {
    explicit Subscription(std::string objectURI) : uri(std::make_unique<const std::string>(std::move(objectURI))) {}
    uint32_t id = 0;
    // Written on the control thread only.
    Published<std::string> uri;
};

GlobalEventListener::GlobalEventListener() : shared_(std::make_shared<Shared>()) {
    ZentrovaObjectStore& store = ZentrovaObjectStore::getInstance();
    for (ZentrovaObject* object : store.getAllObjects())
        subscribe(object);
    store.addDelegate(this);
}

GlobalEventListener::~GlobalEventListener() {
    ZentrovaObjectStore::getInstance().removeDelegate(this);
    for (const auto& [object, subscription] : subscriptions_)
        unsubscribe(object, *subscription);
    subscriptions_.clear();
    setCallback(nullptr);
}

void GlobalEventListener::setCallback(Callback callback) {
    auto replacement = std::make_unique<const Callback>(std::move(callback));
    std::lock_guard lock(shared_->mutex);
    shared_->callback.publish(std::move(replacement));
}

void GlobalEventListener::subscribe(ZentrovaObject* object) {
    auto subscription = std::make_shared<Subscription>(object->getURI());
    subscription->id = object->addEventListener(
        "*", [shared = shared_, subscription](const std::string& eventName, const ZVAny& data) {
            const Published<Callback>::Read read(shared->callback);
            // Looked at once: a second look may find a newer callback (or none).
            const Callback& callback = *read;
            if (!callback)
                return;
            const Published<std::string>::Read uri(subscription->uri);
            callback(*uri, eventName, data);
        });
    subscriptions_[object] = std::move(subscription);
}

void GlobalEventListener::unsubscribe(ZentrovaObject* object, const Subscription& subscription) {
    if (!object->removeEventListener(subscription.id)) {
        Logger::warning("[GlobalEventListener] Could not remove event listener with ID: " +
                        std::to_string(subscription.id) + " from object with URI: " + subscription.uri.current());
    }
}

void GlobalEventListener::objectStoreDidAddObject(ZentrovaObject* object) {
    subscribe(object);
}

void GlobalEventListener::objectStoreWillRemoveObject(ZentrovaObject* object) {
    auto it = subscriptions_.find(object);
    if (it == subscriptions_.end())
        return;
    unsubscribe(object, *it->second);
    subscriptions_.erase(it);
}

void GlobalEventListener::objectStoreDidChangeAddress(ZentrovaObject* object) {
    auto it = subscriptions_.find(object);
    if (it != subscriptions_.end())
        it->second->uri.publish(std::make_unique<const std::string>(object->getURI()));
}

} // namespace zentrova
