#pragma once

#include <zentrova/core/ZVAny.h>
#include <zentrova/objects/ZentrovaObjectStoreDelegate.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zentrova {

// Follows every object in the object store, present now or filed later, and reports each event
// any of them emits as (object URI, event name, data). Built and destroyed by the facade's
// wildcard listener operations.
//
// Subscriptions are made and dropped on the control thread (construction, destruction and the
// store's observer calls). Events arrive on whichever thread emits them, the audio thread
// included: a delivery takes no lock and allocates nothing there. Each object's URI is made when
// it is subscribed and made again when the store says its address changed; the callback and the
// URIs are published values that deliveries read, and what they replace is freed on the control
// side once no delivery can hold it. The emitter may still run a subscription that is being
// dropped on the same thread, so the subscriptions hold what they read, not this listener.
class GlobalEventListener : public ZentrovaObjectStoreDelegate {
public:
    using Callback = std::function<void(const std::string& objectURI, const std::string& eventName, const ZVAny& data)>;
    // An event of the object that was dropped before any listener got it (EventEmitter::dropEvent).
    using DroppedCallback = std::function<void(const std::string& objectURI, const std::string& eventName)>;

    // Subscribes every stored object, then observes the store. Control thread.
    GlobalEventListener();
    // Stops observing, then drops every subscription: once it returns, the callback is not running
    // on another thread and is never called again. Control thread.
    ~GlobalEventListener() override;

    GlobalEventListener(const GlobalEventListener&) = delete;
    GlobalEventListener& operator=(const GlobalEventListener&) = delete;

    // An empty callback silences the listener. Any thread. Once it returns, no delivery starts the
    // old callbacks; a delivery under way on another thread finishes with the callbacks it started
    // with (the destructor waits for those). The old callbacks are destroyed on the control side, by
    // a later change or the destructor, never by a delivery. Dropped events are passed over without
    // `dropped`.
    void setCallback(Callback callback, DroppedCallback dropped = nullptr);

    void objectStoreDidAddObject(ZentrovaObject* object) override;
    void objectStoreWillRemoveObject(ZentrovaObject* object) override;
    void objectStoreDidChangeAddress(ZentrovaObject* object) override;

private:
    struct Callbacks;
    struct Shared;
    struct Subscription;

    void subscribe(ZentrovaObject* object);
    void unsubscribe(ZentrovaObject* object, const Subscription& subscription);

    std::shared_ptr<Shared> shared_;
    // Control thread only.
    std::map<ZentrovaObject*, std::shared_ptr<Subscription>> subscriptions_;
};

} // namespace zentrova
