#include <zentrova/engines/GlobalEventListener.h>

#include <zentrova/core/Logger.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <mutex>

namespace zentrova {

struct GlobalEventListener::CallbackSlot {
    // Held only to swap or copy the pointer, never while the callback runs.
    std::mutex mutex;
    std::shared_ptr<const Callback> callback;

    std::shared_ptr<const Callback> load() {
        std::lock_guard lock(mutex);
        return callback;
    }
};

GlobalEventListener::GlobalEventListener() : slot_(std::make_shared<CallbackSlot>()) {
    ZentrovaObjectStore& store = ZentrovaObjectStore::getInstance();
    for (ZentrovaObject* object : store.getAllObjects())
        addEventListener(object);
    store.addDelegate(this);
}

GlobalEventListener::~GlobalEventListener() {
    ZentrovaObjectStore::getInstance().removeDelegate(this);
    const auto subscriptions = subscriptions_;
    for (const auto& [object, id] : subscriptions)
        removeEventListener(object, id);
    subscriptions_.clear();
    setCallback(nullptr);
}

void GlobalEventListener::setCallback(Callback callback) {
    std::shared_ptr<const Callback> replacement;
    if (callback)
        replacement = std::make_shared<const Callback>(std::move(callback));
    std::shared_ptr<const Callback> previous;
    {
        std::lock_guard lock(slot_->mutex);
        previous = std::exchange(slot_->callback, std::move(replacement));
    }
    // `previous` is released here, outside the lock (a delivery may still hold it).
}

void GlobalEventListener::addEventListener(ZentrovaObject* object) {
    std::weak_ptr<CallbackSlot> slot = slot_;
    const uint32_t id = object->addEventListener(
        "*", [slot, object](const std::string& eventName, const ZVAny& data) {
            const std::shared_ptr<CallbackSlot> held = slot.lock();
            if (held == nullptr)
                return;
            const std::shared_ptr<const Callback> callback = held->load();
            if (callback != nullptr && *callback)
                (*callback)(object->getURI(), eventName, data);
        });
    subscriptions_[object] = id;
}

void GlobalEventListener::removeEventListener(ZentrovaObject* object, uint32_t id) {
    if (!object->removeEventListener(id)) {
        Logger::warning("[GlobalEventListener] Could not remove event listener with ID: " + std::to_string(id) +
                        " from object with URI: " + object->getURI());
    }
}

void GlobalEventListener::objectStoreDidAddObject(ZentrovaObject* object) {
    addEventListener(object);
}

void GlobalEventListener::objectStoreWillRemoveObject(ZentrovaObject* object) {
    auto it = subscriptions_.find(object);
    if (it == subscriptions_.end())
        return;
    removeEventListener(object, it->second);
    subscriptions_.erase(it);
}

} // namespace zentrova
