#include <zentrova/core/EventQueue.h>

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

// Keeps what reaches it, in order; may hold the queue's thread at its first event until let go.
class Keeper : public EventQueue::Receiver {
public:
    explicit Keeper(bool holdFirst = false) : holding_(holdFirst) {}

    void receive(const std::string& objectURI, const std::string& eventName, const ZVAny& data,
                 int64_t timestamp) override {
        std::unique_lock lock(mutex_);
        if (holding_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_; });
        }
        log_.push_back({objectURI, eventName, static_cast<int>(data.asNumber().value_or(-1)), timestamp, 0});
        changed_.notify_all();
    }
    void missed(uint64_t count) override {
        std::lock_guard lock(mutex_);
        log_.push_back({"", "", 0, 0, count});
        changed_.notify_all();
    }

    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void letGo() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    void waitForEvents(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events() >= count; });
    }

    struct Entry {
        std::string objectURI;
        std::string eventName;
        int value;
        int64_t timestamp;
        uint64_t missed; // nonzero: a report of missed events, not an event
    };
    std::vector<Entry> entries() {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    std::size_t events() const {
        std::size_t count = 0;
        for (const Entry& entry : log_)
            count += entry.missed == 0 ? 1 : 0;
        return count;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_;
    bool held_ = false;
    std::vector<Entry> log_;
};

// Several threads push at once, as several engines' audio threads do, into a queue too small for
// all they push. Each accepted event arrives once, each thread's in its order, none of them
// allocating; every refused one is counted against its receiver and said.
TEST(EventQueueThreads, ManyWritersKeepTheirOrderAndAllocateNothing) {
    constexpr int kWriters = 4;
    constexpr int kEvents = 3000;
    EventQueue queue(256);
    std::vector<std::shared_ptr<Keeper>> keepers;
    for (int w = 0; w < kWriters; ++w)
        keepers.push_back(std::make_shared<Keeper>());
    std::vector<int> accepted(kWriters, 0);
    std::vector<uint64_t> allocations(kWriters, 0);
    std::latch ready(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const std::string name = "tick";
            const std::string uri = "engine" + std::to_string(w) + ".graph.a-node-with-a-long-name";
            std::vector<ZVAny> values;
            for (int i = 0; i < kEvents; ++i)
                values.emplace_back(i);
            ready.arrive_and_wait();
            test::AllocationCounter counter;
            for (int i = 0; i < kEvents; ++i)
                accepted[static_cast<std::size_t>(w)] += queue.push(keepers[static_cast<std::size_t>(w)], uri, name,
                                                                    values[static_cast<std::size_t>(i)], i)
                                                             ? 1
                                                             : 0;
            allocations[static_cast<std::size_t>(w)] = counter.getAllocationCount();
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    for (int w = 0; w < kWriters; ++w) {
        Keeper& keeper = *keepers[static_cast<std::size_t>(w)];
        keeper.waitForEvents(static_cast<std::size_t>(accepted[static_cast<std::size_t>(w)]));
        EXPECT_EQ(allocations[static_cast<std::size_t>(w)], 0u) << "writer " << w;
        int last = -1;
        int events = 0;
        uint64_t missed = 0;
        for (const Keeper::Entry& entry : keeper.entries()) {
            if (entry.missed != 0) {
                missed += entry.missed;
                continue;
            }
            ++events;
            EXPECT_GT(entry.value, last) << "writer " << w;
            EXPECT_EQ(entry.timestamp, entry.value);
            EXPECT_EQ(entry.eventName, "tick");
            EXPECT_EQ(entry.objectURI, "engine" + std::to_string(w) + ".graph.a-node-with-a-long-name");
            last = entry.value;
        }
        EXPECT_EQ(events, accepted[static_cast<std::size_t>(w)]);
        // What was missed after the last delivered event is said with the next one, or at retirement.
        EXPECT_EQ(missed + keeper.retire(), static_cast<uint64_t>(kEvents - events)) << "writer " << w;
    }
}

// The queue fills while its thread is held in a delivery: the events that do not fit are dropped
// and counted, the receiver is told their number once, and later events arrive as before, to it
// and to another receiver.
TEST(EventQueueThreads, AFullQueueDropsCountsAndTellsOnce) {
    constexpr int kCapacity = 8;
    constexpr int kDropped = 5;
    EventQueue queue(kCapacity);
    ASSERT_EQ(queue.capacity(), static_cast<std::size_t>(kCapacity));
    auto slow = std::make_shared<Keeper>(true);
    auto honest = std::make_shared<Keeper>();
    const std::string uri = "node";
    const std::string name = "tick";
    ASSERT_TRUE(queue.push(slow, uri, name, ZVAny(0), 0));
    slow->waitUntilHeld();
    for (int i = 1; i <= kCapacity; ++i)
        ASSERT_TRUE(queue.push(slow, uri, name, ZVAny(i), 0)) << i;
    for (int i = 0; i < kDropped; ++i)
        EXPECT_FALSE(queue.push(slow, uri, name, ZVAny(100 + i), 0));
    EXPECT_FALSE(queue.push(honest, uri, name, ZVAny(-1), 0));
    slow->letGo();
    slow->waitForEvents(kCapacity + 1);
    EXPECT_TRUE(queue.push(slow, uri, name, ZVAny(kCapacity + 1), 0));
    EXPECT_TRUE(queue.push(honest, uri, name, ZVAny(7), 0));
    slow->waitForEvents(kCapacity + 2);
    honest->waitForEvents(1);

    const std::vector<Keeper::Entry> entries = slow->entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCapacity + 3));
    EXPECT_EQ(entries[0].value, 0);
    EXPECT_EQ(entries[1].missed, static_cast<uint64_t>(kDropped)); // told once, before its next event
    for (int i = 1; i <= kCapacity + 1; ++i)
        EXPECT_EQ(entries[static_cast<std::size_t>(i + 1)].value, i);
    const std::vector<Keeper::Entry> others = honest->entries();
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].missed, 1u);
    EXPECT_EQ(others[1].value, 7);
    EXPECT_EQ(slow->retire(), 0u);
}

// A retired receiver gets none of its queued events, and says nothing more; events for others
// still come.
TEST(EventQueueThreads, ARetiredReceiverGetsNothingMore) {
    EventQueue queue(16);
    auto gate = std::make_shared<Keeper>(true);
    auto retiring = std::make_shared<Keeper>();
    auto staying = std::make_shared<Keeper>();
    const std::string text = "x";
    ASSERT_TRUE(queue.push(gate, text, text, ZVAny(0), 0));
    gate->waitUntilHeld();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.push(retiring, text, text, ZVAny(i), 0));
    ASSERT_TRUE(queue.push(staying, text, text, ZVAny(9), 0));
    EXPECT_EQ(retiring->retire(), 0u);
    gate->letGo();
    staying->waitForEvents(1);
    EXPECT_TRUE(retiring->entries().empty());
    // The queue let go of the retired receiver's events as it passed them.
    EXPECT_EQ(retiring.use_count(), 1);
}

// The queue is destroyed while its thread is held in a delivery with more events queued: the
// delivery ends, the rest are dropped without a call, and every receiver is let go of.
TEST(EventQueueThreads, DestructionWithEventsQueuedLetsGoOfEverything) {
    auto held = std::make_shared<Keeper>(true);
    auto waiting = std::make_shared<Keeper>();
    auto queue = std::make_unique<EventQueue>(64);
    const std::string text = "x";
    ASSERT_TRUE(queue->push(held, text, text, ZVAny(0), 0));
    held->waitUntilHeld();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(queue->push(waiting, text, text, ZVAny(ZVAnyMap{{"i", ZVAny(i)}}), 0));
        ASSERT_TRUE(queue->push(held, text, text, ZVAny(i + 1), 0));
    }
    std::thread ender([&] { queue.reset(); });
    held->letGo();
    ender.join();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(waiting.use_count(), 1);
    EXPECT_LE(held->entries().size(), 21u);
    EXPECT_FALSE(held->entries().empty());
}

} // namespace
} // namespace zentrova
