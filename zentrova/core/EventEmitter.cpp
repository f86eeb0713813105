#include <zentrova/core/Counter.h>
#include <zentrova/core/EventEmitter.h>
#include <zentrova/core/Published.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zentrova {

namespace {

const std::string kWildcard = "*";

// One registered listener, the number of its calls under way on every thread, and whether it was
// removed (a table an emission still reads may list it after that).
struct Slot {
    Slot(EventEmitter::Listener l, EventEmitter::DroppedListener d)
        : listener(std::move(l)), dropped(std::move(d)) {}
    // Both emptied by its removal once no call of them runs (the removing thread's own aside).
    EventEmitter::Listener listener;
    EventEmitter::DroppedListener dropped;
    std::atomic<uint32_t> calls{0};
    std::atomic<bool> removed{false};
};

struct Listed {
    uint32_t id;
    std::shared_ptr<Slot> slot;
};

// One name's listeners in ID order. Never changed once published: a change makes a new one.
struct Named {
    std::string name;
    std::vector<Listed> listeners;
};

// Every name's listeners, by name. Never changed once published, as its entries.
struct Table {
    std::vector<std::shared_ptr<const Named>> names;

    const Named* find(const std::string& name) const {
        auto it = std::lower_bound(names.begin(), names.end(), name,
                                   [](const std::shared_ptr<const Named>& n, const std::string& key) { return n->name < key; });
        return it != names.end() && (*it)->name == name ? it->get() : nullptr;
    }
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
// The call was counted before the slot was found not removed.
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

// Emissions read the published table without a lock, counted as its reads: a replaced table (with
// the listeners it alone still holds) is freed by a later change once no emission that could read
// it is under way, never by an emission.
class EventEmitter::Impl {
public:
    // Changes, one at a time; never taken by an emission.
    std::mutex mutex_;
    Published<Table> table_{std::make_unique<const Table>()};
    Counter ids_;

    // The first listener of `eventName` with an ID above `after` that is not removed, its call
    // counted; null when there is none.
    static Slot* next(const Published<Table>::Read& table, const std::string& eventName, uint32_t& after) {
        for (;;) {
            const Named* named = table->find(eventName);
            if (named == nullptr)
                return nullptr;
            auto it = std::upper_bound(named->listeners.begin(), named->listeners.end(), after,
                                       [](uint32_t id, const Listed& l) { return id < l.id; });
            if (it == named->listeners.end())
                return nullptr;
            after = it->id;
            Slot* slot = it->slot.get();
            // Counted, then checked: a removal that marks the slot afterwards sees the count and waits.
            slot->calls.fetch_add(1, std::memory_order_seq_cst);
            if (!slot->removed.load(std::memory_order_seq_cst))
                return slot;
            slot->calls.fetch_sub(1, std::memory_order_release);
        }
    }

    // Calls `call` with each listener of `listenersOf` (a name, or "*"), in ID order.
    template <typename Call>
    static void callEach(const Published<Table>::Read& table, const std::string& listenersOf, Call&& call) {
        uint32_t after = 0;
        while (Slot* slot = next(table, listenersOf, after)) {
            CallScope scope(*slot);
            call(*slot);
        }
    }
};

EventEmitter::EventEmitter() : impl_(std::make_unique<Impl>()) {}

EventEmitter::~EventEmitter() = default;

uint32_t EventEmitter::addEventListener(const std::string& eventName, Listener listener,
                                        DroppedListener dropped) {
    auto slot = std::make_shared<Slot>(std::move(listener), std::move(dropped));
    const uint32_t id = impl_->ids_.getNext();
    std::lock_guard lock(impl_->mutex_);
    const Table& current = impl_->table_.current();
    auto next = std::make_unique<Table>(current);
    auto at = std::lower_bound(next->names.begin(), next->names.end(), eventName,
                               [](const std::shared_ptr<const Named>& n, const std::string& key) { return n->name < key; });
    auto named = std::make_shared<Named>();
    named->name = eventName;
    if (at != next->names.end() && (*at)->name == eventName) {
        named->listeners.reserve((*at)->listeners.size() + 1);
        named->listeners = (*at)->listeners;
        *at = named;
    } else {
        next->names.insert(at, named);
    }
    // IDs only grow, but two threads adding at once may take the lock in either order.
    auto place = std::upper_bound(named->listeners.begin(), named->listeners.end(), id,
                                  [](uint32_t key, const Listed& l) { return key < l.id; });
    named->listeners.insert(place, Listed{id, std::move(slot)});
    impl_->table_.publish(std::move(next));
    return id;
}

bool EventEmitter::removeEventListener(uint32_t id) {
    std::shared_ptr<Slot> removed;
    {
        std::lock_guard lock(impl_->mutex_);
        const Table& current = impl_->table_.current();
        for (std::size_t n = 0; removed == nullptr && n < current.names.size(); ++n) {
            const Named& named = *current.names[n];
            for (std::size_t l = 0; l < named.listeners.size(); ++l) {
                if (named.listeners[l].id != id)
                    continue;
                removed = named.listeners[l].slot;
                auto next = std::make_unique<Table>(current);
                // A name nobody listens to any more goes too: names are the listeners' to choose
                // (a peer's), and would otherwise stay for the emitter's life.
                if (named.listeners.size() == 1) {
                    next->names.erase(next->names.begin() + static_cast<std::ptrdiff_t>(n));
                } else {
                    auto rest = std::make_shared<Named>();
                    rest->name = named.name;
                    rest->listeners.reserve(named.listeners.size() - 1);
                    for (std::size_t k = 0; k < named.listeners.size(); ++k)
                        if (k != l)
                            rest->listeners.push_back(named.listeners[k]);
                    next->names[n] = std::move(rest);
                }
                removed->removed.store(true, std::memory_order_seq_cst);
                // `current` may be freed here: nothing reads it after.
                impl_->table_.publish(std::move(next));
                break;
            }
        }
    }
    if (removed == nullptr)
        return false;
    // No emission starts a call of the listener any more; wait for the calls that already did, on
    // other threads. Listeners are short (they run on the audio thread too), so a yielding wait is
    // enough; it sleeps only if a call lingers.
    const uint32_t own = callsOnThisThread(removed.get());
    for (int round = 0; removed->calls.load(std::memory_order_seq_cst) > own; ++round) {
        if (round < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Its captures go here, outside the lock (their destructors may use this emitter), unless the
    // listener is running on this thread: then with the last table that lists it.
    if (own == 0) {
        Listener doomed = std::move(removed->listener);
        removed->listener = nullptr;
        DroppedListener alsoDoomed = std::move(removed->dropped);
        removed->dropped = nullptr;
    }
    return true;
}

void EventEmitter::emitEvent(const std::string& eventName, const ZVAny& data) {
    const Published<Table>::Read table(impl_->table_);
    const auto call = [&](Slot& slot) { slot.listener(eventName, data); };
    Impl::callEach(table, eventName, call);
    Impl::callEach(table, kWildcard, call);
}

void EventEmitter::dropEvent(const std::string& eventName) {
    const Published<Table>::Read table(impl_->table_);
    const auto tell = [&](Slot& slot) {
        if (slot.dropped)
            slot.dropped(eventName);
    };
    Impl::callEach(table, eventName, tell);
    Impl::callEach(table, kWildcard, tell);
}

} // namespace zentrova
