#include <zentrova/core/Counter.h>
#include <zentrova/core/EventEmitter.h>

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

// One thread emits (as the audio thread does for node events) while another adds and removes
// listeners; some listeners remove themselves. Under ThreadSanitizer this shows the table is never
// touched without the lock and that no listener is freed while it runs.
TEST(EventEmitterThreads, ListenersChangeWhileAnotherThreadEmits) {
    constexpr int kEmissions = 20000;
    EventEmitter emitter;
    std::atomic<int> steadyCalls{0};
    std::atomic<int> transientCalls{0};
    std::atomic<int> selfRemovals{0};
    int selfRemoversAdded = 0;
    std::atomic<bool> emitting{true};

    emitter.addEventListener("tick", [&](const std::string&, const ZVAny& data) {
        steadyCalls.fetch_add(ZVAny::convert<int>(data), std::memory_order_relaxed);
    });

    std::thread control([&] {
        std::vector<uint32_t> ids;
        for (int round = 0; emitting.load(std::memory_order_acquire) || round < 100; ++round) {
            const auto payload = std::make_shared<std::vector<int>>(16, round);
            ids.push_back(emitter.addEventListener(round % 2 ? "tick" : "*",
                                                   [&, payload](const std::string&, const ZVAny&) {
                                                       transientCalls.fetch_add((*payload)[0] >= 0 ? 1 : 0);
                                                   }));
            ++selfRemoversAdded;
            auto selfId = std::make_shared<std::atomic<uint32_t>>(0);
            selfId->store(emitter.addEventListener("tick", [&, selfId](const std::string&, const ZVAny&) {
                if (const uint32_t id = selfId->load(); id != 0 && emitter.removeEventListener(id))
                    selfRemovals.fetch_add(1);
            }));
            if (ids.size() > 8) {
                EXPECT_TRUE(emitter.removeEventListener(ids.front()));
                ids.erase(ids.begin());
            }
            if (round > 5000)
                break;
        }
        for (uint32_t id : ids)
            EXPECT_TRUE(emitter.removeEventListener(id));
    });

    const ZVAny one(1);
    for (int i = 0; i < kEmissions; ++i)
        emitter.emitEvent("tick", one);
    emitting.store(false, std::memory_order_release);
    control.join();

    EXPECT_EQ(steadyCalls.load(), kEmissions);

    // One more emission lets every remaining self-remover go: each removed itself exactly once.
    const int transientBefore = transientCalls.load();
    emitter.emitEvent("tick", one);
    EXPECT_EQ(selfRemovals.load(), selfRemoversAdded);
    EXPECT_EQ(transientCalls.load(), transientBefore);
    EXPECT_EQ(steadyCalls.load(), kEmissions + 1);
}

// Two threads emit without a pause: each emission's listener returns only once the other thread has
// begun another one, so at every moment some emission is under way. Meanwhile listeners are added
// and removed thousands of times, each change made once the emissions under way at the one before
// have ended. What the emitter holds of those changes (all of it allocated and freed on the changing
// thread) stays within a few tables, however many changes were made.
TEST(EventEmitterThreads, WhatChangesLeaveBehindStaysBoundedWhileEmissionsNeverPause) {
    constexpr int kCycles = 2000;
    EventEmitter emitter;
    // Names that every table lists, so that each table costs something to keep.
    for (int n = 0; n < 64; ++n)
        emitter.addEventListener("steady" + std::to_string(n), [](const std::string&, const ZVAny&) {});
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> entered{0};
    emitter.addEventListener("tick", [&](const std::string&, const ZVAny&) {
        const uint64_t mine = entered.fetch_add(1) + 1;
        entered.notify_all();
        for (uint64_t now = entered.load(); now == mine && !stop.load(); now = entered.load())
            entered.wait(now);
    });
    std::atomic<uint64_t> completed[2] = {0, 0};
    std::vector<std::thread> emitters;
    for (int t = 0; t < 2; ++t)
        emitters.emplace_back([&, t] {
            const ZVAny one(1);
            while (!stop.load()) {
                emitter.emitEvent("tick", one);
                completed[t].fetch_add(1);
                completed[t].notify_all();
            }
        });
    for (uint64_t now = entered.load(); now < 2; now = entered.load())
        entered.wait(now);

    // Waits until every emission under way now has ended (each thread emits one at a time).
    auto awaitEmissionsUnderWay = [&] {
        for (auto& count : completed) {
            const uint64_t before = count.load();
            for (uint64_t now = before; now == before; now = count.load())
                count.wait(now);
        }
    };
    uint64_t peak = 0;
    uint64_t allocated = 0;
    {
        test::AllocationCounter counter;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const uint32_t id = emitter.addEventListener("other", [](const std::string&, const ZVAny&) {});
            awaitEmissionsUnderWay();
            EXPECT_TRUE(emitter.removeEventListener(id));
            awaitEmissionsUnderWay();
        }
        peak = counter.getPeakBytes();
        allocated = counter.getAllocatedBytes();
    }
    stop.store(true);
    entered.fetch_add(1);
    entered.notify_all();
    for (auto& thread : emitters)
        thread.join();

    const uint64_t perChange = allocated / (2 * kCycles);
    EXPECT_LT(peak, 8 * perChange) << "held at most " << peak << " bytes, of " << allocated
                                   << " allocated by the changes";
}

// A listener whose call another thread has begun: removal waits for that call to end, and no call
// starts after it returns, so the owner may then destroy what the listener captured.
TEST(EventEmitterThreads, RemovalWaitsForACallUnderWayOnAnotherThread) {
    EventEmitter emitter;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    const uint32_t id = emitter.addEventListener("tick", [&](const std::string&, const ZVAny&) {
        inside.store(true);
        while (!release.load())
            std::this_thread::yield();
        calls.fetch_add(1);
        inside.store(false);
    });

    std::thread audio([&] { emitter.emitEvent("tick", ZVAny(1)); });
    while (!inside.load())
        std::this_thread::yield();

    std::atomic<bool> removed{false};
    std::thread control([&] {
        EXPECT_TRUE(emitter.removeEventListener(id));
        // The call under way has ended, whatever the scheduling.
        EXPECT_FALSE(inside.load());
        EXPECT_EQ(calls.load(), 1);
        removed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(removed.load()) << "removal returned while the listener was still running";
    release.store(true);
    control.join();
    audio.join();

    emitter.emitEvent("tick", ZVAny(2));
    EXPECT_EQ(calls.load(), 1);
}

// Removal from inside the listener (its own call, or a nested emission of it on the same thread)
// does not wait for itself.
TEST(EventEmitterThreads, ListenerRemovingItselfInANestedEmissionDoesNotWait) {
    EventEmitter emitter;
    uint32_t id = 0;
    int depth = 0;
    id = emitter.addEventListener("tick", [&](const std::string&, const ZVAny&) {
        if (++depth == 1)
            emitter.emitEvent("tick", ZVAny(0)); // the same listener, one level deeper
        else
            EXPECT_TRUE(emitter.removeEventListener(id));
    });
    emitter.emitEvent("tick", ZVAny(0));
    EXPECT_EQ(depth, 2);
    EXPECT_FALSE(emitter.removeEventListener(id));
}

TEST(EventEmitterThreads, CounterNeverRepeatsAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    Counter counter;
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            seen[t].reserve(kEach);
            for (int i = 0; i < kEach; ++i)
                seen[t].push_back(counter.getNext());
        });
    for (auto& t : threads)
        t.join();
    std::vector<uint32_t> all;
    for (const auto& s : seen)
        all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(all.front(), 1u);
    EXPECT_EQ(all.back(), static_cast<uint32_t>(kThreads * kEach));
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
}

} // namespace
} // namespace zentrova
