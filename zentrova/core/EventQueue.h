#pragma once

#include <zentrova/core/ZVAny.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace zentrova {

// Carries events from the threads that emit them (an engine's audio thread among them) to the
// queue's own thread, where their receivers turn them into whatever they send. Emitting takes no
// lock and, in the steady state, allocates nothing: the cells are made with the queue, each with
// room for a name and an address of kTextRoom bytes, and an event's data is held by sharing its
// record (ZVAny), never copied a level at a time. A longer text grows its cell once, for good.
//
// Any number of threads may push. One thread's events reach a receiver in the order it pushed
// them, and events of all threads in the order their cells were taken. A full queue takes nothing:
// the event is counted against its receiver, and the receiver is told how many it missed, once,
// before the next event of its that the queue takes and delivers.
//
// The queue's thread sleeps while there is nothing to deliver; a push wakes it only then, with one
// exchange of a word and a futex call, never a lock.
class EventQueue {
public:
    static constexpr std::size_t kTextRoom = 128;

    // Where a queued event goes, on the queue's thread. Shared by the cells that hold its events,
    // so it lives until the last of them is delivered or dropped.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        // One event. `objectURI` is the text pushed with it (empty when none was).
        virtual void receive(const std::string& objectURI, const std::string& eventName, const ZVAny& data,
                             int64_t timestamp) = 0;
        // `count` events for this receiver found the queue full since it was last told.
        virtual void missed(uint64_t count) = 0;

        // Any thread: events still queued for the receiver are not delivered (one being delivered
        // on the queue's thread goes on to its end). What it missed and was not told is answered,
        // for its owner to say.
        uint64_t retire() noexcept;
        bool retired() const noexcept { return retired_.load(std::memory_order_acquire); }
        // Any thread, no lock: an event for the receiver that never reached a queue (its emitter
        // dropped it), told with those a full queue took nothing of.
        void countMissed() noexcept { missed_.fetch_add(1, std::memory_order_relaxed); }

    private:
        friend class EventQueue;
        std::atomic<bool> retired_{false};
        std::atomic<uint64_t> missed_{0};
    };

    // `capacity` is rounded up to a power of two. Starts the queue's thread.
    explicit EventQueue(std::size_t capacity);
    // Stops the thread: the event being delivered ends, those still queued are dropped (their
    // receivers let go of, none called). No push may run or follow.
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Any thread, no lock. False when the queue is full: the event is counted as missed by its
    // receiver. `timestamp` is passed through as given.
    bool push(const std::shared_ptr<Receiver>& receiver, const std::string& objectURI, const std::string& eventName,
              const ZVAny& data, int64_t timestamp) noexcept;

    std::size_t capacity() const noexcept { return mask_ + 1; }
    // Whether the calling thread is the queue's own (a receiver acting from inside a delivery).
    bool onQueueThread() const noexcept;

private:
    struct Cell;

    // The queue's thread: delivers, then sleeps until a push wakes it.
    void run();
    bool takeNext(Cell& into);
    bool nextReady() const noexcept;

    const std::size_t mask_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::size_t> pushAt_{0};
    alignas(64) std::size_t takeAt_ = 0; // the queue's thread only
    // 1 while the queue's thread sleeps (or is about to): the one word a push looks at.
    alignas(64) std::atomic<uint32_t> sleeping_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace zentrova
