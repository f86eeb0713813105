#include <zentrova/core/Counter.h>
#include <zentrova/core/EventEmitter.h>

#include <map>
#include <mutex>

namespace zentrova {

namespace {
const std::string kWildcard = "*";
} // namespace

class EventEmitter::Impl {
public:
    // Shared so that an emission can hold on to a listener that is removed (by itself or another
    // thread) while it runs.
    using Entry = std::map<uint32_t, std::shared_ptr<const Listener>>;

    std::mutex mutex_;
    std::map<std::string, Entry> listeners_; // entries stay once created, even when empty
    Counter ids_;

    // The first listener of `eventName` with an ID above `after`, or null.
    std::shared_ptr<const Listener> next(const std::string& eventName, uint32_t& after) {
        std::lock_guard lock(mutex_);
        auto entry = listeners_.find(eventName);
        if (entry == listeners_.end())
            return nullptr;
        auto it = entry->second.upper_bound(after);
        if (it == entry->second.end())
            return nullptr;
        after = it->first;
        return it->second;
    }

    void callAll(const std::string& listenersOf, const std::string& eventName, const ZVAny& data) {
        uint32_t after = 0;
        while (auto listener = next(listenersOf, after))
            (*listener)(eventName, data);
    }
};

EventEmitter::EventEmitter() : impl_(std::make_unique<Impl>()) {}

EventEmitter::~EventEmitter() = default;

uint32_t EventEmitter::addEventListener(const std::string& eventName, Listener listener) {
    auto shared = std::make_shared<const Listener>(std::move(listener));
    const uint32_t id = impl_->ids_.getNext();
    std::lock_guard lock(impl_->mutex_);
    impl_->listeners_[eventName][id] = std::move(shared);
    return id;
}

bool EventEmitter::removeEventListener(uint32_t id) {
    std::shared_ptr<const Listener> removed;
    {
        std::lock_guard lock(impl_->mutex_);
        for (auto& [name, entry] : impl_->listeners_) {
            auto it = entry.find(id);
            if (it != entry.end()) {
                removed = std::move(it->second);
                entry.erase(it);
                break;
            }
        }
    }
    // `removed` may be the last owner: its captures are destroyed here, outside the lock, in case
    // their destructors use this emitter.
    return removed != nullptr;
}

void EventEmitter::emitEvent(const std::string& eventName, const ZVAny& data) {
    impl_->callAll(eventName, eventName, data);
    impl_->callAll(kWildcard, eventName, data);
}

} // namespace zentrova
