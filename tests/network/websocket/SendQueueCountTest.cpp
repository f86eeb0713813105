// What a connection holds to send is counted in several figures that must move together: its own,
// its largest message's, the server's total and the buffered-audio budget. Checked here without
// sockets, through every way the count moves.
#include <zentrova/network/websocket/SendQueueCount.h>

#include <zentrova/core/ResourceLimits.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

using namespace zentrova;
using zentrova::websocket::SendQueueCount;

namespace {

constexpr uint64_t kBound = 1000;

class SendQueueCountTest : public ::testing::Test {
protected:
    void SetUp() override { ResourceLimits::set({}); }
    void TearDown() override {
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
        ResourceLimits::set({});
    }

    // Every figure agrees with the connection's own.
    void expectInStep(const SendQueueCount& count, bool countsAsBufferedAudio) {
        EXPECT_EQ(serverTotal_.load(), count.bytes());
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), countsAsBufferedAudio ? count.bytes() : 0u);
        EXPECT_LE(count.bytesBeyondOneMessage(), count.bytes());
    }

    std::atomic<uint64_t> serverTotal_{0};
};

TEST_F(SendQueueCountTest, EveryFigureMovesTogetherAndWhatIsLeftGoesWithTheCount) {
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "counted as buffered audio" : "not counted as buffered audio");
        {
            SendQueueCount count(&serverTotal_, counted);
            EXPECT_EQ(count.takeMessage(300, kBound, "[test]"), SendQueueCount::Refused::No);
            expectInStep(count, counted);
            count.add(140); // a pong, counted whatever the limits
            expectInStep(count, counted);
            EXPECT_EQ(count.takeMessage(5000, kBound, "[test]"), SendQueueCount::Refused::No);
            expectInStep(count, counted);
            count.giveBack(300);
            expectInStep(count, counted);
            EXPECT_EQ(count.bytes(), 5140u);
            // Frames still queued when the connection goes leave every figure with it.
        }
        EXPECT_EQ(serverTotal_.load(), 0u);
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
    }

    // A connection of a server that keeps no total counts all the same.
    SendQueueCount alone(nullptr, true);
    EXPECT_EQ(alone.takeMessage(10, kBound, "[test]"), SendQueueCount::Refused::No);
    EXPECT_EQ(alone.bytes(), 10u);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 10u);
    alone.giveBack(10);
}

TEST_F(SendQueueCountTest, TheLargestMessageIsTakenWholeAndOnlyWhatLiesBeyondItMeetsTheBound) {
    SendQueueCount count(&serverTotal_, false);
    // A small message ahead (a ping) does not make the large reply behind it count as backlog.
    EXPECT_EQ(count.takeMessage(100, kBound, "[test]"), SendQueueCount::Refused::No);
    EXPECT_EQ(count.takeMessage(50'000, kBound, "[test]"), SendQueueCount::Refused::No);
    EXPECT_EQ(count.bytesBeyondOneMessage(), 100u);
    EXPECT_EQ(count.takeMessage(900, kBound, "[test]"), SendQueueCount::Refused::No);
    EXPECT_EQ(count.bytesBeyondOneMessage(), 1000u);

    // One byte more than the bound beyond the largest: refused, every figure as it was.
    EXPECT_EQ(count.takeMessage(1, kBound, "[test]"), SendQueueCount::Refused::Bound);
    EXPECT_EQ(count.bytes(), 51'000u);
    EXPECT_EQ(serverTotal_.load(), 51'000u);
    EXPECT_EQ(count.bytesBeyondOneMessage(), 1000u);

    // What is written is counted off the largest first: the ping written, a little of the large
    // reply counts as backlog until it goes, never less than what lies beyond it.
    count.giveBack(100);
    EXPECT_EQ(count.bytes(), 50'900u);
    EXPECT_EQ(count.bytesBeyondOneMessage(), 1000u);
    count.giveBack(50'000);
    EXPECT_EQ(count.bytes(), 900u);
    EXPECT_EQ(count.bytesBeyondOneMessage(), 900u);
    count.giveBack(900);
    EXPECT_EQ(count.bytes(), 0u);
    EXPECT_EQ(count.bytesBeyondOneMessage(), 0u);
    EXPECT_EQ(serverTotal_.load(), 0u);

    // Emptied, it takes a message of any size whole again.
    EXPECT_EQ(count.takeMessage(1'000'000, kBound, "[test]"), SendQueueCount::Refused::No);
    count.giveBack(1'000'000);
}

TEST_F(SendQueueCountTest, AMessageThatWouldPassTheBudgetIsRefusedAndCountsNowhere) {
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = 4096;
    ResourceLimits::set(limits);
    SendQueueCount count(&serverTotal_, true);
    EXPECT_EQ(count.takeMessage(4000, kBound, "[test]"), SendQueueCount::Refused::No);
    EXPECT_EQ(count.takeMessage(200, kBound, "[test]"), SendQueueCount::Refused::Budget);
    EXPECT_EQ(count.bytes(), 4000u);
    expectInStep(count, true);
    // Refused by the bound, a message given back its budget too.
    EXPECT_EQ(count.takeMessage(50, 0, "[test]"), SendQueueCount::Refused::Bound);
    expectInStep(count, true);
    // What must be held (a close frame) is counted past the budget.
    count.add(200);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 4200u);
    expectInStep(count, true);
    count.giveBack(4200);
    expectInStep(count, true);
}

TEST_F(SendQueueCountTest, TheWaitStartsWhenTheEmptyCountTakesSomethingAndProgressRestartsIt) {
    SendQueueCount count(&serverTotal_, false);
    const auto before = std::chrono::steady_clock::now();
    count.add(10);
    const auto started = count.waitingSince();
    EXPECT_GE(started, before);
    // More queued behind it does not restart the wait: nothing went out.
    count.add(10);
    EXPECT_EQ(count.waitingSince(), started);
    const auto progress = std::chrono::steady_clock::now();
    count.noteProgress();
    EXPECT_GE(count.waitingSince(), progress);
    count.giveBack(20);
}

} // namespace
