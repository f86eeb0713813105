/*
 * Checks the order, timing, cancellation and lifetime of a serial dispatch queue that runs blocks
 * on its own worker thread. Blocks record what they did in a Journal or in local counters, and a
 * test reads these after draining the queue, destroying it or waiting on a future. Delayed blocks
 * follow a manual clock, so time passes only when a test advances it, and a drain is needed
 * afterwards to let the due blocks finish. Objects that blocks capture by reference are declared
 * before the queue and so outlive it.
 */
#include <zentrova/platform/sim/dispatch/DispatchOnce.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/ManualClock.h>

#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::sim {
namespace {

// What ran, in order; blocks append from the queue's thread, the test reads after a drain.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> entries() const {
        // Returns a copy made under the lock, so a test can compare it while blocks go on
        // appending.
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

using Entries = std::vector<std::string>;

TEST(DispatchQueue, RunsBlocksInSubmissionOrderUnderItsLabel) {
    Journal journal;
    auto queue = DispatchQueue::make("com.zentrova.test");
    EXPECT_EQ(DispatchQueue::currentLabel(), "");
    for (int i = 0; i < 5; ++i)
        queue->async([&journal, i, &queue] {
            journal.add(std::to_string(i) + "@" + DispatchQueue::currentLabel() + (queue->isCurrent() ? "+" : "-"));
        });
    queue->drainUntilIdle();
    EXPECT_EQ(journal.entries(), (Entries{"0@com.zentrova.test+", "1@com.zentrova.test+", "2@com.zentrova.test+",
                                          "3@com.zentrova.test+", "4@com.zentrova.test+"}));
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST(DispatchQueue, DelayedBlocksWaitForTheManualClockAndCancelledOnesNeverRun) {
    ScopedManualClock clock;
    Journal journal;
    auto queue = DispatchQueue::make("delays");
    auto cancelled = DispatchWorkItem::make([&] { journal.add("cancelled"); });
    queue->asyncAfterSeconds(2.0, [&] { journal.add("2s"); });
    queue->asyncAfterSeconds(1.0, [&] { journal.add("1s-a"); });
    queue->asyncAfterSeconds(1.0, cancelled);
    queue->asyncAfterSeconds(1.0, [&] { journal.add("1s-b"); });
    queue->async([&] { journal.add("now"); });
    cancelled->cancel();

    queue->drainUntilIdle();
    // Draining does not wait for blocks whose time has not come; otherwise it would never return
    // while the clock stands still.
    EXPECT_EQ(journal.entries(), Entries{"now"});
    // The three live delayed blocks and the cancelled one, which stays counted until its time
    // comes.
    EXPECT_EQ(queue->pendingCount(), 4u);

    clock->advanceSeconds(0.999);
    queue->drainUntilIdle();
    EXPECT_EQ(journal.entries(), Entries{"now"});

    // The clock now reaches one second. Blocks due at the same time keep their submission order,
    // and the cancelled item leaves the count without running, so only the two-second block is
    // pending.
    clock->advanceSeconds(0.001);
    queue->drainUntilIdle();
    EXPECT_EQ(journal.entries(), (Entries{"now", "1s-a", "1s-b"}));
    EXPECT_EQ(queue->pendingCount(), 1u);

    clock->advanceSeconds(5.0);
    queue->drainUntilIdle();
    EXPECT_EQ(journal.entries(), (Entries{"now", "1s-a", "1s-b", "2s"}));
    EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST(DispatchQueue, AnItemCancelledWhileWaitingDoesNotRunButOneAlreadyRunningFinishes) {
    ScopedManualClock clock;
    Journal journal;
    auto queue = DispatchQueue::make("cancel");
    std::shared_ptr<DispatchWorkItem> self;
    // The block captures self by reference: a captured copy would make the item own itself and
    // never be freed.
    self = DispatchWorkItem::make([&] {
        self->cancel(); // cancelling itself does not stop the running block
        journal.add(self->isCancelled() ? "ran, now cancelled" : "ran");
    });
    queue->async(self);
    queue->drainUntilIdle();
    EXPECT_EQ(journal.entries(), Entries{"ran, now cancelled"});
    queue->async(self); // a cancelled item stays cancelled
    queue->drainUntilIdle();
    EXPECT_EQ(journal.entries(), Entries{"ran, now cancelled"});
}

TEST(DispatchQueue, DestructionRunsSubmittedBlocksAndDropsDelayedOnes) {
    ScopedManualClock clock;
    Journal journal;
    {
        auto queue = DispatchQueue::make("dying");
        queue->async([&] { journal.add("submitted"); });
        queue->asyncAfterSeconds(0.5, [&] { journal.add("delayed"); });
    }
    clock->advanceSeconds(1.0);
    // No drain comes first, so the queue's destructor must itself have waited for the submitted
    // block. The clock is past 0.5 seconds, so a delayed block that survived the queue would be
    // due.
    EXPECT_EQ(journal.entries(), Entries{"submitted"});
}

TEST(DispatchQueue, ReleasingTheLastReferenceInsideItsOwnBlockEndsTheWorkerDetached) {
    Journal journal;
    // The queue pointer sits in a shared holder so that a block can release the queue's last
    // reference from inside.
    auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(DispatchQueue::make("self-release"));
    std::shared_ptr<DispatchQueue>& queue = *holder;
    // Shared with the second block, so the promise outlives set_value even if the test wakes and
    // returns first.
    auto after = std::make_shared<std::promise<void>>();
    std::future<void> done = after->get_future();
    std::promise<void> gate; // holds the first block until both are submitted
    std::shared_future<void> submitted = gate.get_future().share();
    // Without the wait, this block could empty the holder before the second async call goes
    // through it.
    queue->async([holder, submitted, &journal] {
        submitted.wait();
        journal.add("first");
        holder->reset(); // the queue is destroyed here, on its own worker
        journal.add("after release");
    });
    queue->async([after, &journal] {
        journal.add("second"); // submitted before the release: still runs
        after->set_value();
    });
    // Drops the test's share, leaving the first block's copy as the holder's owner. The queue
    // reference must not be used after this.
    holder.reset();
    gate.set_value();
    // A drain is impossible once the queue is gone, so the second block signals the end; it writes
    // its entry before it signals.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(journal.entries(), (Entries{"first", "after release", "second"}));
}

TEST(DispatchQueue, AThrowingBlockIsLoggedAndTheQueueGoesOn) {
    test::CapturingLogDestination log;
    Journal journal;
    auto queue = DispatchQueue::make("throws");
    // An exception that left the worker's thread function would terminate the process, so the
    // queue has to catch it around each block.
    queue->async([] { throw std::runtime_error("boom"); });
    queue->async([&] { journal.add("next"); });
    queue->drainUntilIdle();
    EXPECT_EQ(journal.entries(), Entries{"next"});
    EXPECT_TRUE(log.contains("[DispatchQueue] A block on 'throws' threw: boom"));
}

TEST(DispatchQueue, BlocksFromManyThreadsRunOneAtATimeInEachThreadsOrder) {
    auto queue = DispatchQueue::make("many");
    std::vector<int> seen[4]; // written only on the queue's worker
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                queue->async([&, t, i] {
                    // fetch_add returns the earlier value, so anything but zero means another
                    // block was still between its add and its sub.
                    if (inside.fetch_add(1) != 0)
                        overlaps.fetch_add(1);
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                });
        });
    for (auto& s : submitters)
        s.join();
    queue->drainUntilIdle();
    EXPECT_EQ(overlaps.load(), 0);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), 200u);
        // Only the order within one submitter is fixed; blocks of different threads may interleave
        // freely, hence one list per thread.
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(list[static_cast<size_t>(i)], i);
    }
}

TEST(DispatchOnce, RunsTheBlockOnceWhateverThreadsRaceForIt) {
    static DispatchOnceToken token;
    std::atomic<int> runs{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i)
        racers.emplace_back([&] { dispatchOnce(token, [&] { runs.fetch_add(1); }); });
    // All racers have returned before the count is read, so a second run could not slip in later.
    for (auto& r : racers)
        r.join();
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
} // namespace zentrova::sim
