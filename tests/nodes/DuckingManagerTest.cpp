/*
 * Tests how triggered signals become a ducking level that drops at once, holds, then climbs back
 * to 0 dB in steps, and how that level reaches a delegate and a compressor. Triggers set flags
 * that the next calculation consumes, so each block triggers first and calculates after. State
 * carries over from block to block, and a new manager ignores triggers in its first three blocks,
 * which is why many tests trigger in the fourth. Amounts from 0 to 1 map to 0 to -48 dB, so 0.5 is
 * -24 dB.
 */
#include <zentrova/nodes/DuckingManager.h>
#include <zentrova/nodes/DuckingManagerDelegate.h>
#include <zentrova/nodes/SimpleDuckingCompressor.h>

#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

constexpr unsigned kRate = 48000;
// 480 frames at 48000 Hz last 10 ms, and 2 s / 10 ms = 200.
constexpr unsigned kFrames = 480; // the default 2 s hold is 200 blocks

// Equality compares the floats exactly, so whole-call comparisons suit only values that come out
// exact, such as 0.
struct Call {
    std::string what;
    float amount;
    bool operator==(const Call&) const = default;
};

// Both callbacks append to one list, so the order between a change and a reached target can be
// checked as well.
class RecordingDelegate : public DuckingManagerDelegate {
public:
    void duckingAmountChanged(float amount) override { calls.push_back({"changed", amount}); }
    void duckingTargetReached(float amount) override { calls.push_back({"reached", amount}); }
    std::vector<Call> calls;
};

// Records calls as text. std::to_string writes floats with six decimals, hence "threshold
// 0.000000" in the expected list.
class RecordingCompressor : public DuckingCompressor {
public:
    void setSampleRate(unsigned rate) override { calls.push_back("rate " + std::to_string(rate)); }
    void setThresholdDb(float dB) override { calls.push_back("threshold " + std::to_string(dB)); }
    void process(float*, unsigned frames) override { calls.push_back("process " + std::to_string(frames)); }
    std::vector<std::string> calls;
};

// Levels the manager gives over `blocks` blocks, triggering `signals` in the blocks `when` says.
std::vector<float> levels(DuckingManager& manager, int blocks, const std::vector<unsigned>& signals,
                          const std::function<bool(int)>& when) {
    // Block numbers start at 0 in each call, while the manager keeps its state: a second call on
    // the same manager continues from the level the first one left.
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        if (when(b))
            for (unsigned s : signals)
                manager.triggerDucking(s);
        // Calculated in silent blocks too, since hold and release advance by one block with each
        // call.
        out.push_back(manager.calculateDuckingAmount(kRate, kFrames));
    }
    return out;
}

struct RequestCase {
    std::vector<unsigned> triggered;
    float level;
};

} // namespace

// Signal 0 is set to 0.5 (-24 dB) and signal 1 is left unset (-48 dB), so triggering both must
// give -48. checkDuckingAmount() answers on its first call; the three-block wait applies only to
// calculateDuckingAmount().
TEST(DuckingManager, DeepestTriggeredSignalWinsAndUnsetAmountsMeanFullDucking) {
    const RequestCase cases[] = {{{1}, -48.0f}, {{0, 1}, -48.0f}, {{0}, -24.0f}, {{}, 0.0f}, {{5}, 0.0f}};
    for (const RequestCase& c : cases) {
        DuckingManager manager;
        manager.setNumberOfDuckingSignals(2);
        manager.setDuckingAmount(0.5f, 0);
        for (unsigned s : c.triggered)
            manager.triggerDucking(s); // 5 is beyond the two signals: ignored
        EXPECT_EQ(manager.checkDuckingAmount(), c.level) << "signals triggered: " << c.triggered.size();
        EXPECT_EQ(manager.checkDuckingAmount(), 0.0f) << "the flags are consumed";
    }
    // Without a set number of signals, even index 0 is out of range and its trigger is ignored.
    DuckingManager none;
    none.triggerDucking(0);
    EXPECT_EQ(none.checkDuckingAmount(), 0.0f);
}

TEST(DuckingManager, AmountsAreStoredOnTheDecibelScaleAndRefusedOutsideZeroToOne) {
    test::CapturingLogDestination log;
    DuckingManager manager;
    EXPECT_EQ(manager.getDuckingAmount(3), 1.0f);
    manager.setDuckingAmount(0.25f, 0);
    EXPECT_EQ(manager.getDuckingAmount(0), 0.25f);
    // Above the range, below it and not a number: each is refused and leaves the stored 0.25 in
    // place.
    manager.setDuckingAmount(1.5f, 0);
    manager.setDuckingAmount(-0.1f, 0);
    manager.setDuckingAmount(std::nanf(""), 0);
    EXPECT_EQ(manager.getDuckingAmount(0), 0.25f);
    // The attempt is logged even for a value that is then refused.
    EXPECT_TRUE(log.contains("Setting ducking amount to: 1.500000 for signal index: 0"));
    int refusals = 0;
    for (const auto& [level, line] : log.lines())
        if (level == LogLevel::Error) {
            EXPECT_EQ(line, "New ducking amount is out of range (0,1) for signal index: 0");
            ++refusals;
        }
    EXPECT_EQ(refusals, 3);
    // Both ends of the range are accepted.
    manager.setDuckingAmount(0.0f, 0);
    EXPECT_EQ(manager.getDuckingAmount(0), 0.0f);
    manager.setDuckingAmount(1.0f, 7); // any index, also beyond the signal count
    EXPECT_EQ(manager.getDuckingAmount(7), 1.0f);
    EXPECT_EQ(manager.getLinearValueFromDbScale(-12.0f), 0.25f);
}

TEST(DuckingManager, LevelsOverTime) {
    struct Row {
        const char* name;
        float amount; // of signal 0
        float holdSeconds;
        int blocks;
        std::function<bool(int)> triggerAt;
        std::vector<std::pair<int, float>> expected; // block, level
    };
    // Worked example for the third row: the last trigger is in block 9, so blocks 10 to 209 hold
    // -48. Block 210 makes the first 0.5 dB step to -47.5, and after 96 steps block 305 is at 0.
    // In the last row -0.2 + 0.5 would pass 0, so the level stops there.
    const Row rows[] = {
        {"a new manager applies no trigger in its first three blocks",
         0.5f,
         2.0f,
         6,
         [](int) { return true; },
         {{0, 0.0f}, {1, 0.0f}, {2, 0.0f}, {3, -24.0f}, {4, -24.0f}, {5, -24.0f}}},
        {"a single trigger in the third block is lost",
         0.5f,
         2.0f,
         6,
         [](int b) { return b == 2; },
         {{2, 0.0f}, {3, 0.0f}, {5, 0.0f}}},
        {"hold of 200 blocks after the last trigger, then 0.5 dB per block up from -48 (96 blocks)",
         1.0f,
         2.0f,
         10 + 200 + 96 + 5,
         [](int b) { return b >= 4 && b < 10; },
         {{3, 0.0f}, {4, -48.0f}, {9, -48.0f}, {209, -48.0f}, {210, -47.5f}, {305, 0.0f}, {304, -0.5f}}},
        {"a hold of 0 s releases in the first block without a trigger",
         1.0f,
         0.0f,
         8,
         [](int b) { return b >= 3 && b < 5; },
         {{4, -48.0f}, {5, -47.5f}, {6, -47.0f}}},
        {"a level of -1.2 dB releases in three blocks",
         0.025f,
         0.0f,
         10,
         [](int b) { return b == 3; },
         {{3, -1.2f}, {4, -0.7f}, {5, -0.2f}, {6, 0.0f}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh manager for each row, because the first-blocks rule and the hold depend on
        // earlier calls.
        DuckingManager manager;
        manager.setNumberOfDuckingSignals(1);
        manager.setDuckingAmount(row.amount, 0);
        manager.setNumSecondsToHoldDucking(row.holdSeconds);
        const std::vector<float> got = levels(manager, row.blocks, {0}, row.triggerAt);
        // Levels are looked up by block number, so the pairs may stand in any order, but each
        // block must be below the row's block count.
        for (const auto& [block, level] : row.expected)
            EXPECT_NEAR(got[block], level, 1e-5f) << "block " << block;
    }
}

TEST(DuckingManager, ShallowerRequestIsReachedByTheReleaseAndHeldThere) {
    DuckingManager manager;
    manager.setNumberOfDuckingSignals(2);
    manager.setDuckingAmount(1.0f, 0);    // -48 dB
    manager.setDuckingAmount(0.9375f, 1); // -45 dB
    manager.setNumSecondsToHoldDucking(0.0f);
    // Five blocks are enough: the first three ignore the trigger, and the last two are at -48.
    const std::vector<float> deep = levels(manager, 5, {0}, [](int) { return true; });
    EXPECT_EQ(deep.back(), -48.0f);
    // The same manager goes on from -48. Steps of 0.5 dB give -47.5 in the first block and -45 in
    // the sixth, where the request stops the release.
    const std::vector<float> shallow = levels(manager, 12, {1}, [](int) { return true; });
    EXPECT_EQ(shallow[0], -47.5f) << "no jump up: the release steps towards the request";
    EXPECT_EQ(shallow[5], -45.0f);
    EXPECT_EQ(shallow.back(), -45.0f) << "held at the request";
}

TEST(DuckingManager, DelegateHearsChangesAndReachedTargets) {
    DuckingManager manager;
    RecordingDelegate delegate;
    manager.setDelegate(&delegate);
    EXPECT_EQ(manager.getDelegate(), &delegate);
    manager.setNumberOfDuckingSignals(1);
    manager.setDuckingAmount(0.025f, 0); // -1.2 dB
    manager.setNumSecondsToHoldDucking(0.0f);
    // Block 3 ducks to -1.2 dB and gives two calls, blocks 4 and 5 give one change each, and block
    // 6 gives the last two. Blocks without a change in level stay silent, which makes six in all.
    levels(manager, 8, {0}, [](int b) { return b == 3; });
    ASSERT_EQ(delegate.calls.size(), 6u);
    EXPECT_EQ(delegate.calls[0].what, "changed");
    EXPECT_EQ(delegate.calls[1].what, "reached");
    EXPECT_FLOAT_EQ(delegate.calls[0].amount, 0.025f);
    EXPECT_EQ(delegate.calls[1].amount, delegate.calls[0].amount);
    EXPECT_EQ(delegate.calls[2].what, "changed");
    // The delegate hears amounts on the 0 to 1 scale: -0.7 dB is 0.7 / 48, about 0.0146.
    EXPECT_NEAR(delegate.calls[2].amount, 0.7f / 48, 1e-6f);
    EXPECT_EQ(delegate.calls[3].what, "changed");
    EXPECT_EQ((delegate.calls[4]), (Call{"changed", 0.0f})) << "the step that reaches 0 calls both";
    EXPECT_EQ((delegate.calls[5]), (Call{"reached", 0.0f}));
}

TEST(DuckingManager, TimeDuckedStopsAt500AndResetsAtZero) {
    DuckingManager manager;
    manager.setNumberOfDuckingSignals(1);
    manager.setDuckingAmount(0.01f, 0); // -0.48 dB: released in one step
    manager.setNumSecondsToHoldDucking(0.0f);
    // 697 of the 700 blocks are ducked, well past the limit of 500.
    levels(manager, 700, {0}, [](int) { return true; });
    EXPECT_EQ(manager.getState().at("timeDucked"), "500");
    // One block without a trigger releases the level: -0.48 + 0.5 would pass 0, so it ends at
    // exactly 0 and the count starts over.
    levels(manager, 1, {0}, [](int) { return false; });
    EXPECT_EQ(manager.getState().at("currentDuckingAmount"), "0.000000");
    EXPECT_EQ(manager.getState().at("timeDucked"), "0");
}

// The hold is 2 s from the start, but duckHoldBuffers reads 0 because no block has yet given a
// rate and a frame count to convert it with.
TEST(DuckingManager, StateTextsOfANewManager) {
    const DuckingManager manager;
    const std::map<std::string, std::string> expected = {
        {"currentDuckingAmount", "0.000000"},
        {"previousDuckingAmount", "0.000000"},
        {"buffersOverDuckThreshold", "0"},
        {"duckHoldBuffers", "0"},
        {"numSecondsToHoldDucking", "2.000000"},
        {"maxDuckedTime", "500"},
        {"timeDucked", "0"},
        {"duckReleaseAmount", "0.500000"},
    };
    EXPECT_EQ(manager.getState(), expected);
}

TEST(DuckingManager, ZeroFrameBlockHoldsForNoBlocks) {
    DuckingManager manager;
    manager.setNumberOfDuckingSignals(1);
    // The fourth block is the first to apply its trigger, at full depth since no amount is set.
    // The hold setting is still 2 s, yet blocks of zero frames give a hold of 0 blocks.
    for (int b = 0; b < 4; ++b) {
        manager.triggerDucking(0);
        manager.calculateDuckingAmount(kRate, 0);
    }
    EXPECT_EQ(manager.getState().at("currentDuckingAmount"), "-48.000000");
    EXPECT_EQ(manager.getState().at("duckHoldBuffers"), "0");
    EXPECT_EQ(manager.calculateDuckingAmount(kRate, 0), -47.5f) << "released at the next block";
}

TEST(DuckingManager, NonFiniteSettingsAreRefused) {
    test::CapturingLogDestination log;
    DuckingManager manager;
    // Refused values leave the defaults of 2 s and 0.5 dB in force.
    manager.setNumSecondsToHoldDucking(INFINITY);
    manager.setDuckReleaseAmount(std::nanf(""));
    EXPECT_EQ(manager.getNumSecondsToHoldDucking(), 2.0f);
    EXPECT_EQ(manager.getDuckReleaseAmount(), 0.5f);
    manager.setDuckReleaseAmount(3.0f);
    EXPECT_EQ(manager.getDuckReleaseAmount(), 3.0f);
    EXPECT_TRUE(log.contains("Setting duckReleaseAmount to: 3.000000"));
}

TEST(DuckingManager, ProcessFeedsTheCompressorInOrder) {
    DuckingManager manager;
    RecordingCompressor compressor;
    manager.process(kRate, kFrames, nullptr); // no compressor: nothing to call
    manager.setCompressor(&compressor);
    EXPECT_EQ(manager.getCompressor(), &compressor);
    std::vector<float> samples(2 * kFrames, 1.0f);
    manager.process(kRate, kFrames, samples.data());
    // With null samples the compressor still gets the rate and the threshold, but process() is not
    // called on it. The threshold is 0 dB because nothing was triggered.
    manager.process(44100, 64, nullptr);
    EXPECT_EQ(compressor.calls, (std::vector<std::string>{"rate 48000", "threshold 0.000000", "process 480",
                                                          "rate 44100", "threshold 0.000000"}));
}

TEST(SimpleDuckingCompressor, MultipliesInterleavedStereoByTheLevelAsAGain) {
    SimpleDuckingCompressor compressor;
    EXPECT_EQ(compressor.getGain(), 1.0f);
    compressor.setSampleRate(48000);
    // Three stereo frames are 6 samples, so the last two of the 8 show whether processing runs
    // past its frames.
    std::vector<float> samples(8, 1.0f);
    compressor.setThresholdDb(-48.0f);
    compressor.process(samples.data(), 3);
    // -48 dB as a gain is 10^(-48/20), about 0.003981.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(samples[i], 0.003981f, 1e-6f) << i;
    EXPECT_EQ(samples[6], 1.0f) << "only 2 x frames samples";
    // A positive threshold never amplifies: the gain stays at 1, while the threshold reads back as
    // it was set.
    compressor.setThresholdDb(6.0f);
    EXPECT_EQ(compressor.getGain(), 1.0f);
    EXPECT_EQ(compressor.getThresholdDb(), 6.0f);
    // Null samples must be accepted without being read or written.
    compressor.process(nullptr, 3);
}
