#include <zentrova/core/Counter.h>
#include <zentrova/core/EventEmitter.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace zentrova {

namespace {

const std::string kWildcard = "*";

// One registered listener and the number of its calls under way, on every thread.
struct Slot {
    explicit Slot(EventEmitter::Listener l) : listener(std::move(l)) {}
    const EventEmitter::Listener listener;
    std::atomic<uint32_t> calls{0};
};

// The calls under way on this thread, innermost first: a listener that removes itself (or is
// removed by a listener it emits to) must not wait for its own call to end. Frames live on the
// stack of callAll, so keeping the list allocates nothing.
struct CallFrame {
    const Slot* slot;
    CallFrame* outer;
};
thread_local CallFrame* tlsCalls = nullptr;

uint32_t callsOnThisThread(const Slot* slot) noexcept {
    uint32_t count = 0;
    for (const CallFrame* frame = tlsCalls; frame != nullptr; frame = frame->outer)
        if (frame->slot == slot)
            ++count;
    return count;
}

// Marks one call of a slot as under way for as long as it lives, also when the listener throws.
class CallScope {
public:
    explicit CallScope(Slot& slot) noexcept : slot_(slot), frame_{&slot, tlsCalls} { tlsCalls = &frame_; }
    ~CallScope() {
        tlsCalls = frame_.outer;
        // Release: whatever the listener touched happens before its remover sees the count drop.
        slot_.calls.fetch_sub(1, std::memory_order_release);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Slot& slot_;
    CallFrame frame_;
};

} // namespace

class EventEmitter::Impl {
public:
    // Shared so that an emission can hold on to a listener that is removed (by itself or another
    // thread) while it runs.
    using Entry = std::map<uint32_t, std::shared_ptr<Slot>>;

    std::mutex mutex_;
    std::map<std::string, Entry> listeners_; // a name's entry goes with its last listener
    Counter ids_;

    // The first listener of `eventName` with an ID above `after`, or null. Its call is counted
    // under the lock, so a removal that takes the lock afterwards sees it and waits for it.
    std::shared_ptr<Slot> next(const std::string& eventName, uint32_t& after) {
        std::lock_guard lock(mutex_);
        auto entry = listeners_.find(eventName);
        if (entry == listeners_.end())
            return nullptr;
        auto it = entry->second.upper_bound(after);
        if (it == entry->second.end())
            return nullptr;
        after = it->first;
        it->second->calls.fetch_add(1, std::memory_order_relaxed);
        return it->second;
    }

    void callAll(const std::string& listenersOf, const std::string& eventName, const ZVAny& data) {
        uint32_t after = 0;
        while (auto slot = next(listenersOf, after)) {
            CallScope scope(*slot);
            slot->listener(eventName, data);
        }
    }
};

EventEmitter::EventEmitter() : impl_(std::make_unique<Impl>()) {}

EventEmitter::~EventEmitter() = default;

uint32_t EventEmitter::addEventListener(const std::string& eventName, Listener listener) {
    auto shared = std::make_shared<Slot>(std::move(listener));
    const uint32_t id = impl_->ids_.getNext();
    std::lock_guard lock(impl_->mutex_);
    impl_->listeners_[eventName][id] = std::move(shared);
    return id;
}

bool EventEmitter::removeEventListener(uint32_t id) {
    std::shared_ptr<Slot> removed;
    {
        std::lock_guard lock(impl_->mutex_);
        for (auto named = impl_->listeners_.begin(); named != impl_->listeners_.end(); ++named) {
            Impl::Entry& entry = named->second;
            auto it = entry.find(id);
            if (it != entry.end()) {
                removed = std::move(it->second);
                entry.erase(it);
                // A name nobody listens to any more goes too: names are the listeners' to choose
                // (a peer's), and would otherwise stay for the emitter's life. An emission looks
                // its name up again for each listener, so none holds on to the entry.
                if (entry.empty())
                    impl_->listeners_.erase(named);
                break;
            }
        }
    }
    if (removed == nullptr)
        return false;
    // No emission can pick the listener any more; wait for the calls that already did, on other
    // threads. Listeners are short (they run on the audio thread too), so a yielding wait is
    // enough; it sleeps only if a call lingers.
    const uint32_t own = callsOnThisThread(removed.get());
    for (int round = 0; removed->calls.load(std::memory_order_acquire) > own; ++round) {
        if (round < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // `removed` may be the last owner: its captures are destroyed here, outside the lock, in case
    // their destructors use this emitter.
    return true;
}

void EventEmitter::emitEvent(const std::string& eventName, const ZVAny& data) {
    impl_->callAll(eventName, eventName, data);
    impl_->callAll(kWildcard, eventName, data);
}

} // namespace zentrova
