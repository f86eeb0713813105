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
// included. The emitter may still run a subscription that is being dropped on another thread, so
// the subscriptions hold the callback slot, not this listener: once the callback is cleared or the
// listener destroyed, late deliveries find the slot empty and do nothing.
class GlobalEventListener : public ZentrovaObjectStoreDelegate {
public:
    using Callback = std::function<void(const std::string& objectURI, const std::string& eventName, const ZVAny& data)>;

    // Subscribes every stored object, then observes the store. Control thread.
    GlobalEventListener();
    // Stops observing, then drops every subscription. Control thread.
    ~GlobalEventListener() override;

    GlobalEventListener(const GlobalEventListener&) = delete;
    GlobalEventListener& operator=(const GlobalEventListener&) = delete;

    // An empty callback silences the listener. Any thread; a delivery under way on another thread
    // finishes with the callback it started with.
    void setCallback(Callback callback);

    void addEventListener(ZentrovaObject* object);
    void removeEventListener(ZentrovaObject* object, uint32_t id);

    void objectStoreDidAddObject(ZentrovaObject* object) override;
    void objectStoreWillRemoveObject(ZentrovaObject* object) override;

private:
    struct CallbackSlot;

    std::shared_ptr<CallbackSlot> slot_;
    // Control thread only.
    std::map<ZentrovaObject*, uint32_t> subscriptions_;
};

} // namespace zentrova
