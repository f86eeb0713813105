/*
 * Forwards the events of every object in the store to one replaceable callback. The constructor
 * subscribes to the objects already present and then joins the store as a delegate, whose notices
 * add and remove subscriptions or update their URIs. Deliveries read the callbacks and the URI
 * through Published, so they do not wait for the mutex that setCallback takes.
 */
#include <zentrova/engines/GlobalEventListener.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/Published.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <mutex>

namespace zentrova {

// The two callbacks are replaced as a pair by a single publish.
struct GlobalEventListener::Callbacks {
    Callback callback;
    DroppedCallback dropped;
};

// Each listener lambda owns a share of this, so a delivery still running while the
// GlobalEventListener is destroyed does not lose the callbacks it reads.
struct GlobalEventListener::Shared {
    // Writers of the callbacks, one at a time; never taken by a delivery.
    std::mutex mutex;
    Published<Callbacks> callbacks{std::make_unique<const Callbacks>()};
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
    // Leaving the store first keeps its notices from changing subscriptions_ during the walk
    // below.
    ZentrovaObjectStore::getInstance().removeDelegate(this);
    for (const auto& [object, subscription] : subscriptions_)
        unsubscribe(object, *subscription);
    subscriptions_.clear();
    // A delivery that reads the callbacks after this finds them empty and returns without calling
    // anything.
    setCallback(nullptr);
}

void GlobalEventListener::setCallback(Callback callback, DroppedCallback dropped) {
    // The new pair is built before the lock is taken, so the mutex covers only the publishing.
    auto replacement = std::make_unique<const Callbacks>(Callbacks{std::move(callback), std::move(dropped)});
    std::lock_guard lock(shared_->mutex);
    shared_->callbacks.publish(std::move(replacement));
}

void GlobalEventListener::subscribe(ZentrovaObject* object) {
    auto subscription = std::make_shared<Subscription>(object->getURI());
    // The lambdas need the subscription before its ID exists, so the ID is filled in once
    // addEventListener returns. They never read it; only unsubscribe does.
    subscription->id = object->addEventListener(
        "*",
        [shared = shared_, subscription](const std::string& eventName, const ZVAny& data) {
            // `read` has to stay in scope until the call ends, because `callback` is a reference
            // into what it gives access to.
            const Published<Callbacks>::Read read(shared->callbacks);
            // Looked at once: a second look may find a newer callback (or none).
            const Callback& callback = read->callback;
            if (!callback)
                return;
            const Published<std::string>::Read uri(subscription->uri);
            callback(*uri, eventName, data);
        },
        [shared = shared_, subscription](const std::string& eventName) {
            const Published<Callbacks>::Read read(shared->callbacks);
            const DroppedCallback& dropped = read->dropped;
            if (!dropped)
                return;
            const Published<std::string>::Read uri(subscription->uri);
            dropped(*uri, eventName);
        });
    subscriptions_[object] = std::move(subscription);
}

void GlobalEventListener::unsubscribe(ZentrovaObject* object, const Subscription& subscription) {
    // A failed removal is only logged, and the callers drop the subscription all the same.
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
    // The lambdas share this subscription, so later deliveries report the new URI while the
    // listener and its ID stay as they are.
    if (it != subscriptions_.end())
        it->second->uri.publish(std::make_unique<const std::string>(object->getURI()));
}

} // namespace zentrova
