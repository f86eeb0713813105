#include <zentrova/core/EventQueue.h>

#include <zentrova/core/Logger.h>

#include <bit>
#include <exception>
#include <utility>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zentrova {

namespace {

// The queue's thread sleeps in the kernel while the word holds `value`, checked there, so a wake
// between its last look and its sleep is never lost. Not std::atomic::wait: the library spins and
// yields before it sleeps, costing a core (and, with another process ready on it, a time slice)
// every time the queue runs dry.
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) noexcept {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wakeOne(std::atomic<uint32_t>& word) noexcept {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

} // namespace

// One event's place. `sequence` says whose turn it is: equal to a position, the cell is free for
// the push that took that position; one more, it holds that push's event for the queue's thread.
struct EventQueue::Cell {
    std::atomic<std::size_t> sequence{0};
    std::shared_ptr<Receiver> receiver;
    std::string objectURI;
    std::string eventName;
    ZVAny data;
    int64_t timestamp = 0;
};

uint64_t EventQueue::Receiver::retire() noexcept {
    retired_.store(true, std::memory_order_release);
    return missed_.exchange(0, std::memory_order_relaxed);
}

EventQueue::EventQueue(std::size_t capacity)
    : mask_(std::bit_ceil(capacity < 2 ? std::size_t{2} : capacity) - 1), cells_(new Cell[mask_ + 2]) {
    // One cell beyond the ring is the queue's thread's own, where it takes each event out.
    for (std::size_t i = 0; i <= mask_ + 1; ++i) {
        cells_[i].sequence.store(i, std::memory_order_relaxed);
        cells_[i].objectURI.reserve(kTextRoom);
        cells_[i].eventName.reserve(kTextRoom);
    }
    thread_ = std::thread([this] { run(); });
}

EventQueue::~EventQueue() {
    stopping_.store(true);
    sleeping_.store(0);
    wakeOne(sleeping_);
    thread_.join();
}

bool EventQueue::onQueueThread() const noexcept {
    return std::this_thread::get_id() == thread_.get_id();
}

bool EventQueue::push(const std::shared_ptr<Receiver>& receiver, const std::string& objectURI,
                      const std::string& eventName, const ZVAny& data, int64_t timestamp) noexcept {
    std::size_t at = pushAt_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
        cell = &cells_[at & mask_];
        const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<std::ptrdiff_t>(sequence - at);
        if (lead == 0) {
            if (pushAt_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed))
                break;
        } else if (lead < 0) {
            // The cell still holds the event one lap earlier: the queue is full.
            receiver->countMissed();
            return false;
        } else {
            at = pushAt_.load(std::memory_order_relaxed);
        }
    }
    // The queue's thread emptied the cell, keeping the texts' room: these copies fit in it, and the
    // receiver and the data are shared, not copied.
    try {
        cell->receiver = receiver;
        cell->objectURI.assign(objectURI);
        cell->eventName.assign(eventName);
        cell->data = data;
    } catch (...) {
        // Only a text beyond the cell's room (growing it) or data holding a function (copied)
        // allocates; if that fails the event goes to nobody, but the cell must still be handed on.
        cell->receiver = nullptr;
        receiver->countMissed();
    }
    cell->timestamp = timestamp;
    // Sequentially consistent with the sleeping word: either the queue's thread sees this event
    // before it sleeps, or this push sees it asleep and wakes it.
    cell->sequence.store(at + 1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) != 0 && sleeping_.exchange(0, std::memory_order_seq_cst) != 0)
        wakeOne(sleeping_);
    return true;
}

bool EventQueue::nextReady() const noexcept {
    return cells_[takeAt_ & mask_].sequence.load(std::memory_order_seq_cst) == takeAt_ + 1;
}

bool EventQueue::takeNext(Cell& into) {
    Cell& cell = cells_[takeAt_ & mask_];
    if (cell.sequence.load(std::memory_order_acquire) != takeAt_ + 1)
        return false;
    into.receiver = std::move(cell.receiver);
    // Swapped, so that the cell keeps a text's room for the next push and `into` its own.
    into.objectURI.swap(cell.objectURI);
    into.eventName.swap(cell.eventName);
    into.data = std::move(cell.data);
    into.timestamp = cell.timestamp;
    cell.sequence.store(takeAt_ + mask_ + 1, std::memory_order_release);
    ++takeAt_;
    return true;
}

void EventQueue::run() {
    Cell& event = cells_[mask_ + 1];
    for (;;) {
        while (!stopping_.load(std::memory_order_relaxed) && takeNext(event)) {
            const std::shared_ptr<Receiver> receiver = std::move(event.receiver);
            if (receiver != nullptr && !receiver->retired()) {
                try {
                    if (const uint64_t missed = receiver->missed_.exchange(0, std::memory_order_relaxed))
                        receiver->missed(missed);
                    receiver->receive(event.objectURI, event.eventName, event.data, event.timestamp);
                } catch (const std::exception& e) {
                    Logger::error(std::string("[EventQueue] An event's receiver failed: ") + e.what());
                } catch (...) {
                    Logger::error("[EventQueue] An event's receiver failed.");
                }
            }
            // The data's last holder may be this cell: its record goes here, not on the emitter.
            event.data = ZVAny();
        }
        if (stopping_.load())
            break;
        sleeping_.store(1, std::memory_order_seq_cst);
        if (nextReady() || stopping_.load()) {
            sleeping_.store(0, std::memory_order_relaxed);
            continue;
        }
        sleepWhile(sleeping_, 1);
    }
    // What is left is dropped here, its receivers and data let go of on this thread.
    while (takeNext(event)) {
        event.receiver = nullptr;
        event.data = ZVAny();
    }
}

} // namespace zentrova
