/*
 * Checks a stereo noise gate at two levels: through its graph node, with formats, properties, log
 * lines and odd buses, and directly on the gate object with interleaved samples. Constant-level
 * blocks go through in place, and the tests compare the samples, gain or state with values worked
 * out from the default times. The gate advances in whole blocks and carries its state from one to
 * the next, so the order and number of blocks matter. Node tests negotiate a format before they
 * process audio, and usually send two loud blocks, one to ramp up and one to pass unchanged,
 * before they test closing.
 */
#include <zentrova/nodes/NoiseGate.h>
#include <zentrova/nodes/NoiseGateNode.h>

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <tests/support/AllocationCounter.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using GateState = NoiseGate::State;

namespace {

constexpr unsigned kGateRate = 48000;

// Converts decibels to linear amplitude: -20 gives 0.1, -40 gives 0.01 and -60 gives 0.001. With
// the default thresholds of -40 and -49 dB, -20 is loud, -60 is quiet and -45 lies between the
// two.
float dB(float level) {
    return std::pow(10.0f, level / 20.0f);
}

// One planar stereo block through the node: each channel holds +-level (alternating per frame) and
// keeps the factor the gate applied per frame.
struct GateBlock {
    GateBlock(const GateBlock&) = delete; // the view points into the block's own vectors
    GateBlock(float leftLevel, float rightLevel, unsigned frames)
        : left(frames), right(frames), pointers{left.data(), right.data()},
          buffer(2, frames, false, kGateRate, pointers), bus(&buffer) {
        for (unsigned f = 0; f < frames; ++f) {
            const float sign = f % 2 == 0 ? 1.0f : -1.0f;
            left[f] = sign * leftLevel;
            right[f] = sign * rightLevel;
        }
        // The copies are taken before processing because the gate overwrites left and right in
        // place. factor() divides by them, so it is meaningful only for a block with a nonzero
        // left level.
        inputLeft = left;
        inputRight = right;
    }
    // The factor on frame f of the left channel.
    float factor(unsigned f) const { return left[f] / inputLeft[f]; }

    std::vector<float> left, right, inputLeft, inputRight;
    // Members are initialized in declaration order: the vectors must have their size before
    // pointers takes their addresses, and buffer and bus each build on the member before them.
    // Keep this order.
    float* pointers[2];
    AudioBuffer<float> buffer;
    AudioBus bus;
};

class NoiseGateNodeTest : public ::testing::Test {
protected:
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }

    // A failed ASSERT here returns only from this helper, so the calling test carries on with a
    // node that has no agreed format.
    static void negotiate(NoiseGateNode& node, unsigned frames) {
        AudioBusFormat in(kGateRate, 2, frames), out;
        ASSERT_TRUE(node.setBusFormat(in, out));
    }

    // Runs one block in place (input and output share the buffer, as a graph may not, which the
    // node must not care about).
    static std::unique_ptr<GateBlock> run(NoiseGateNode& node, float level, unsigned frames = 480,
                                          float right = -1.0f) {
        // A negative right level means "same as left", which leaves 0.0f free to ask for a truly
        // silent right channel.
        auto block = std::make_unique<GateBlock>(level, right < 0.0f ? level : right, frames);
        // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(node.process(block->bus, block->bus));
        return block;
    }

    // Keeps info and error lines and drops other levels, so tests can compare the whole list
    // exactly.
    static std::vector<std::string> infoLines(const test::CapturingLogDestination& log) {
        std::vector<std::string> lines;
        for (const auto& [level, line] : log.lines())
            if (level == LogLevel::Info || level == LogLevel::Error)
                lines.push_back(line);
        return lines;
    }
};

} // namespace

TEST_F(NoiseGateNodeTest, OpensHoldsReleasesAndClosesBlockByBlock) {
    test::CapturingLogDestination log;
    NoiseGateNode node(ZVAnyMap{});
    negotiate(node, 480);

    auto first = run(node, dB(-20));
    for (unsigned f = 0; f < 480; ++f)
        ASSERT_NEAR(first->factor(f), f / 480.0f, 1e-5f) << "one attack step ramps 0 -> 1 across the block";
    // The gate counts as open from its first attack block, before the gain has reached 1.
    EXPECT_TRUE(node.isOpen());
    EXPECT_EQ(infoLines(log), std::vector<std::string>{"[NoiseGateNode] Gate opened."});

    auto second = run(node, dB(-20));
    EXPECT_EQ(second->left, second->inputLeft) << "open: unchanged";
    EXPECT_EQ(second->right, second->inputRight);
    // -45 dB is about 0.0056, below the opening threshold (0.01) but above the closing one (about
    // 0.0035).
    auto between = run(node, dB(-45));
    EXPECT_EQ(between->left, between->inputLeft) << "the closing threshold applies while open";

    log.clear();
    std::vector<float> firstFactor, lastFactor;
    std::vector<bool> open;
    // 37 blocks cover the whole way down: indices 0 to 18 hold, 19 to 34 are the 16 ramp-down
    // blocks, and 35 and 36 are silent.
    for (int block = 1; block <= 37; ++block) {
        auto quiet = run(node, dB(-60));
        firstFactor.push_back(quiet->factor(0));
        lastFactor.push_back(quiet->factor(479));
        open.push_back(ZVAny::convert<bool>(node.getValue("isOpen").value()));
    }
    EXPECT_EQ(infoLines(log), std::vector<std::string>{"[NoiseGateNode] Gate closed."})
        << "at the first quiet block";
    // isOpen turns false as soon as the release starts, although the hold still passes audio at
    // factor 1. It follows the state, not the gain.
    EXPECT_FALSE(open[0]);
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(firstFactor[i], 1.0f) << "hold, release block " << i + 1;
        EXPECT_EQ(lastFactor[i], 1.0f) << "hold, release block " << i + 1;
    }
    // The 20th release block is the first whose summed hold time passes 0.2 s: it ramps down by 1/15.
    EXPECT_EQ(firstFactor[19], 1.0f);
    // The 0.15 s release is 15 blocks of 10 ms, hence steps of 1/15. Frame 479 is one frame short
    // of the full step, so the factor is about 0.9335 and not 0.9333.
    EXPECT_NEAR(lastFactor[19], 1.0f - (1.0f / 15) * 479 / 480, 1e-5f);
    EXPECT_GT(lastFactor[33], 0.0f) << "15 steps of 1/15 leave a residue";
    EXPECT_LT(firstFactor[34], 1e-6f);
    EXPECT_LT(lastFactor[34], 1e-9f) << "the 16th ramp-down block heads for exactly 0";
    EXPECT_EQ(firstFactor[35], 0.0f);
    EXPECT_EQ(lastFactor[35], 0.0f);
}

TEST_F(NoiseGateNodeTest, ClosedAndReleasingGatesUseTheOpeningThreshold) {
    NoiseGateNode node(ZVAnyMap{});
    negotiate(node, 480);
    // The same level passes unchanged through an open gate in the test above; here it must not
    // open a closed one.
    auto quietTone = run(node, dB(-45));
    EXPECT_FALSE(node.isOpen());
    for (float v : quietTone->left)
        ASSERT_EQ(v, 0.0f) << "a closed gate is silent";
}

TEST_F(NoiseGateNodeTest, AttackCountsWholeBlocks) {
    // Attack blocks before the first block that passes the tone unchanged.
    const struct {
        unsigned frames;
        int attackBlocks;
    } rows[] = {{512, 1}, {480, 1}, {64, 4}, {16, 15}};
    // The default attack of 0.005 s is 240 frames at 48 kHz, and a started block counts as a whole
    // one: 240/512 and 240/480 give 1, 240/64 = 3.75 gives 4, and 240/16 gives 15.
    for (const auto& row : rows) {
        NoiseGateNode node(ZVAnyMap{});
        negotiate(node, row.frames);
        int attackBlocks = 0;
        // The bound ends the loop if the gate never opens; the count of 100 then fails the
        // comparison below.
        while (attackBlocks < 100) {
            auto block = run(node, dB(-20), row.frames);
            if (block->left == block->inputLeft)
                break;
            ++attackBlocks;
        }
        EXPECT_EQ(attackBlocks, row.attackBlocks) << row.frames << " frames";
    }
}

TEST_F(NoiseGateNodeTest, ThresholdAboveFullScaleIsTestedAsOne) {
    NoiseGateNode node(ZVAnyMap{});
    negotiate(node, 480);
    ASSERT_TRUE(node.setValue("openThresholdDB", ZVAny(6.0f)).isSuccess());
    // The property keeps the value that was set; the limit applies only when the level is
    // compared. 6 dB would be about 2.0, which full-scale samples never reach.
    EXPECT_EQ(node.getOpenThresholdDB(), 6.0f);
    run(node, 0.99f);
    EXPECT_FALSE(node.isOpen());
    // A level equal to the threshold is enough to open the gate.
    run(node, 1.0f);
    EXPECT_TRUE(node.isOpen());
}

TEST_F(NoiseGateNodeTest, EitherChannelOpensTheGateForBoth) {
    NoiseGateNode node(ZVAnyMap{});
    negotiate(node, 480);
    run(node, 0.0f, 480, dB(-20));
    EXPECT_TRUE(node.isOpen());
    auto b = run(node, dB(-60), 480, dB(-20));
    EXPECT_EQ(b->left, b->inputLeft) << "the quiet left channel passes too";
}

TEST_F(NoiseGateNodeTest, DisabledGatePassesThroughAndFreezes) {
    NoiseGateNode node(ZVAnyMap{});
    negotiate(node, 480);
    run(node, dB(-20));
    ASSERT_TRUE(node.isOpen());
    test::CapturingLogDestination log;
    ASSERT_TRUE(node.setValue("enabled", ZVAny("false")).isSuccess());
    EXPECT_FALSE(ZVAny::convert<bool>(node.getValue("enabled").value()));
    // 50 blocks last 0.5 s, longer than hold and release together (0.35 s), so a gate that was
    // still running would have gone silent.
    for (int i = 0; i < 50; ++i) {
        auto b = run(node, dB(-60));
        ASSERT_EQ(b->left, b->inputLeft);
        ASSERT_EQ(b->right, b->inputRight);
    }
    EXPECT_TRUE(ZVAny::convert<bool>(node.getValue("isOpen").value())) << "the state is frozen";
    EXPECT_TRUE(infoLines(log).empty());
}

TEST_F(NoiseGateNodeTest, NegotiationWantsStereoWithinTheFrameLimit) {
    NoiseGateNode node(ZVAnyMap{});
    AudioBusFormat mono(kGateRate, 1, 480), out;
    EXPECT_FALSE(node.setBusFormat(mono, out));
    AudioBusFormat none, none2;
    EXPECT_FALSE(node.setBusFormat(none, none2));
    // An output format that is already set must agree with the input; an unset one is filled in
    // from it, as the last case shows.
    AudioBusFormat in(kGateRate, 2, 480), other(44100, 2, 480);
    EXPECT_FALSE(node.setBusFormat(in, other));

    test::CapturingLogDestination log;
    AudioBusFormat big(kGateRate, 2, 48001), bigOut;
    EXPECT_FALSE(node.setBusFormat(big, bigOut));
    EXPECT_EQ(infoLines(log), std::vector<std::string>{
                                  "[NoiseGateNode] Number of frames 48001 exceeds the maximum of 48000."});
    // At 96 kHz this block lasts only half a second, so the limit counts frames, not time.
    AudioBusFormat limit(96000, 2, 48000), limitOut;
    EXPECT_TRUE(node.setBusFormat(limit, limitOut));
    EXPECT_EQ(limitOut, limit);
}

TEST_F(NoiseGateNodeTest, SampleRateFollowsTheNegotiatedFormat) {
    NoiseGateNode node(ZVAnyMap{});
    AudioBusFormat in(16000, 2, 160), out; // 10 ms blocks: the 150 ms release takes 15 blocks
    ASSERT_TRUE(node.setBusFormat(in, out));
    // With no hold, the first quiet block already ramps down.
    node.setHoldTimeSeconds(0.0f);
    run(node, dB(-20), 160);
    run(node, dB(-20), 160);
    auto quiet = run(node, dB(-60), 160);
    // Had the node stayed at 48 kHz, 160 frames would last a third as long and the release would
    // take 45 steps, leaving a factor near 0.978 instead of 0.934.
    EXPECT_NEAR(quiet->factor(159), 1.0f - (1.0f / 15) * 159 / 160, 1e-5f);
}

TEST_F(NoiseGateNodeTest, PropertiesAndTheIgnoredConfiguration) {
    const NodeTypeInfo info = NoiseGateNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.NoiseGate");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Audio Processing", "Effects"}));
    EXPECT_EQ(info.getProperty("openThresholdDB").get<std::string>("unit"), "dB");
    EXPECT_EQ(info.getProperty("closeThresholdDB").get<float>("min"), -96.0f);
    EXPECT_TRUE(info.getProperty("isOpen").get<bool>("readOnly"));
    EXPECT_FALSE(info.getProperty("isOpen").hasKey("default"));
    EXPECT_EQ(info.getProperty("enabled").get<std::string>("type"), "boolean");

    ZentrovaNodeFactory factory;
    // The -30 given here must have no effect: the first row below still expects the default of
    // -40.
    auto created = factory.createNode("NoiseGate", ZVAnyMap{{"openThresholdDB", ZVAny(-30.0f)}});
    auto* node = dynamic_cast<NoiseGateNode*>(created.get());
    ASSERT_NE(node, nullptr);
    const struct {
        const char* key;
        float value;
    } initial[] = {{"openThresholdDB", -40.0f},
                   {"closeThresholdDB", -49.0f},
                   {"attackTimeSeconds", 0.005f},
                   {"holdTimeSeconds", 0.2f},
                   {"releaseTimeSeconds", 0.15f}};
    for (const auto& row : initial) {
        EXPECT_EQ(ZVAny::convert<float>(node->getValue(row.key).value()), row.value) << row.key;
        const Result<void> refused = node->setValue(row.key, ZVAny(-INFINITY));
        ASSERT_TRUE(refused.isError()) << row.key;
        EXPECT_EQ(refused.error().message,
                  std::string("Value for '") + row.key + "' must be a finite number.");
        // A refused value leaves the old one in place.
        EXPECT_EQ(ZVAny::convert<float>(node->getValue(row.key).value()), row.value) << row.key;
    }
    EXPECT_TRUE(node->setValue("holdTimeSeconds", ZVAny(0.5)).isSuccess());
    EXPECT_EQ(node->getHoldTimeSeconds(), 0.5f);
    EXPECT_TRUE(node->setValue("isOpen", ZVAny(true)).isError()) << "read-only";
    // A value that cannot be converted to a boolean throws, whereas a non-finite number or a
    // read-only property comes back as an error result.
    EXPECT_ANY_THROW((void)node->setValue("enabled", ZVAny(ZVAnyMap{})));
}

TEST_F(NoiseGateNodeTest, UnconnectedBusesAndOddBlocks) {
    NoiseGateNode node(ZVAnyMap{});
    negotiate(node, 480);
    GateBlock tone(dB(-20), dB(-20), 480);
    AudioBus unconnected;
    EXPECT_TRUE(node.process(tone.bus, unconnected));
    EXPECT_TRUE(node.isOpen()) << "the gate follows the input even with nothing to write";
    EXPECT_EQ(tone.left, tone.inputLeft) << "the input is never written";

    // Filled with 0.5 so that zeros afterwards prove the node wrote the output.
    GateBlock out(0.5f, 0.5f, 480);
    EXPECT_TRUE(node.process(unconnected, out.bus));
    for (float v : out.left)
        ASSERT_EQ(v, 0.0f) << "an unconnected input is silence";
    EXPECT_TRUE(node.process(unconnected, unconnected));

    std::vector<float> monoSamples(480, 0.5f);
    AudioBuffer<float> mono(1, 480, kGateRate, monoSamples.data());
    AudioBus monoBus(&mono);
    EXPECT_FALSE(node.process(monoBus, monoBus));
    for (float v : monoSamples)
        ASSERT_EQ(v, 0.0f) << "a block the gate cannot take is silenced";

    // Interleaved stereo is gated in place.
    NoiseGateNode fresh(ZVAnyMap{});
    negotiate(fresh, 4);
    // A zero attack still ramps across one block: over 4 frames the factors are 0, 0.25, 0.5 and
    // 0.75, which turn 0.5 into 0, 0.125, 0.25 and 0.375 on both channels.
    fresh.setAttackTimeSeconds(0.0f);
    std::vector<float> interleaved = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    AudioBuffer<float> view(2, 4, kGateRate, interleaved.data());
    AudioBus viewBus(&view);
    EXPECT_TRUE(fresh.process(viewBus, viewBus));
    EXPECT_EQ(interleaved, (std::vector<float>{0.0f, 0.0f, 0.125f, 0.125f, 0.25f, 0.25f, 0.375f, 0.375f}));
}

TEST(NoiseGate, GainReachesExactlyZeroAndTheGateClosesOneBlockLater) {
    NoiseGate gate(kGateRate);
    std::vector<float> block(960);
    // Refills the block on every call because the gate works in place and the last result would
    // otherwise become the next input. The 960 samples are 480 interleaved stereo frames.
    auto runBlock = [&](float level) {
        std::fill(block.begin(), block.end(), level);
        gate.process(block.data(), block.data(), 480);
    };
    runBlock(0.1f);
    runBlock(0.1f);
    EXPECT_EQ(gate.getState(), GateState::Open);
    EXPECT_EQ(gate.getVolume(), 1.0f);
    // The hold is part of the Release state: the volume stays at 1 while the state has already
    // changed.
    for (int releaseBlock = 1; releaseBlock <= 19; ++releaseBlock) {
        runBlock(0.001f);
        ASSERT_EQ(gate.getState(), GateState::Release);
        ASSERT_EQ(gate.getVolume(), 1.0f) << "hold, release block " << releaseBlock;
    }
    for (int step = 1; step <= 15; ++step) {
        runBlock(0.001f);
        ASSERT_NEAR(gate.getVolume(), 1.0f - step / 15.0f, 1e-6f) << "ramp-down block " << step;
    }
    EXPECT_GT(gate.getVolume(), 0.0f) << "15 steps of 1/15 leave a residue";
    runBlock(0.001f);
    EXPECT_EQ(gate.getVolume(), 0.0f) << "16th ramp-down block";
    // The state is decided before the gain moves, so the block that reaches zero still ends in
    // Release and the next one closes the gate.
    EXPECT_EQ(gate.getState(), GateState::Release);
    runBlock(0.001f);
    EXPECT_EQ(gate.getState(), GateState::Closed);
    for (float v : block)
        ASSERT_EQ(v, 0.0f);
}

// The hold ends only once the time summed in Release exceeds it: a block that brings the sum to
// exactly the hold time still holds. Block lengths whose durations sum exactly in 32 bits show it.
TEST(NoiseGate, AHoldThatSumsExactlyStillHoldsItsLastBlock) {
    struct Case {
        unsigned rate, frames;
        float holdSeconds;
        int holdingBlocks; // quiet blocks whose summed time has not passed the hold
    };
    // In the first case two blocks sum to 0.0625 + 0.0625 = 0.125 s, equal to the hold and so
    // still held; the third brings 0.1875 s and ramps down.
    const Case cases[] = {
        {48000, 3000, 0.125f, 2},   // 0.0625 s a block
        {32000, 4000, 0.25f, 2},    // 0.125 s a block
        {48000, 1500, 0.09375f, 3}, // 0.03125 s a block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
        NoiseGate gate(c.rate);
        gate.setHoldTimeSeconds(c.holdSeconds);
        std::vector<float> block(2 * c.frames);
        auto runBlock = [&](float level) {
            std::fill(block.begin(), block.end(), level);
            gate.process(block.data(), block.data(), c.frames);
        };
        runBlock(0.1f);
        runBlock(0.1f);
        ASSERT_EQ(gate.getState(), GateState::Open);
        for (int quiet = 1; quiet <= c.holdingBlocks; ++quiet) {
            runBlock(0.001f);
            ASSERT_EQ(gate.getVolume(), 1.0f) << "quiet block " << quiet << " is held";
            ASSERT_EQ(block.back(), 0.001f) << "quiet block " << quiet << " passes unchanged";
        }
        runBlock(0.001f);
        EXPECT_LT(gate.getVolume(), 1.0f) << "the first block past the hold ramps down";
    }
}

TEST(NoiseGate, ZeroFrameBlockChangesNothingAndStepCountsStayUsable) {
    NoiseGate gate(48000);
    std::vector<float> tone(960, 0.5f);
    // At 0.5 the tone is well above the opening threshold, so only the zero frame count keeps the
    // gate closed.
    gate.process(tone.data(), tone.data(), 0);
    EXPECT_EQ(gate.getState(), GateState::Closed);
    EXPECT_EQ(tone[0], 0.5f);

    // These values go straight to the gate, without the node's check for finite numbers. NaN has
    // no usable step count, and 1e30 s would be about 1e32 blocks, far more than a 32-bit integer
    // holds.
    for (float bad : {-1.0f, std::nanf(""), 1e30f}) {
        NoiseGate odd(48000);
        odd.setAttackTimeSeconds(bad);
        std::vector<float> block(960, 0.5f);
        odd.process(block.data(), block.data(), 480);
        EXPECT_EQ(odd.getState(), GateState::Attack) << bad;
        EXPECT_TRUE(std::isfinite(odd.getVolume())) << bad;
        EXPECT_GE(odd.getVolume(), 0.0f) << bad;
    }
    NoiseGate negative(48000);
    negative.setAttackTimeSeconds(-1.0f);
    std::vector<float> block(960, 0.5f);
    negative.process(block.data(), block.data(), 480);
    EXPECT_EQ(negative.getVolume(), 1.0f) << "a negative attack opens within one block";
}

TEST_F(NoiseGateNodeTest, SteadyBlocksAllocateNothing) {
    NoiseGateNode node(ZVAnyMap{});
    negotiate(node, 512);
    test::CapturingLogDestination log(LogLevel::Error); // the transitions below are info lines
    GateBlock tone(dB(-20), dB(-20), 512);
    node.process(tone.bus, tone.bus);
    // Counting starts after the first block, so its setup and opening are left out. That block's
    // ramp stays in the samples, but the later frames remain near 0.1, which keeps the gate open
    // for all 100 repeats.
    test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        node.process(tone.bus, tone.bus);
    EXPECT_EQ(counter.getAllocationCount(), 0u);
}
