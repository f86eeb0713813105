/*
 * Checks that the synth's output is a sine multiplied, sample by sample, by an ADSR envelope. Most
 * tests set the envelope times, open the gate with trigger(), pull blocks with produce() and
 * compare them with a reference built outside the node. The oscillator advances with every block
 * produced, even while the envelope is silent, so a reference must be read from the number of
 * frames already produced and not from the moment of the trigger. The remaining tests cover the
 * type information, property conversion, both buffer layouts and allocations.
 */
#include <zentrova/nodes/EnvelopeGenerator.h>
#include <zentrova/nodes/SineGenerator.h>
#include <zentrova/nodes/SynthNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/builtin/ZentrovaNodeFactory.h>

#include "../support/AllocationCounter.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kSynthRate = 48000;

// The plain oscillator the synth multiplies: a new 440 Hz sine, `frames` samples.
std::vector<float> plainSine(unsigned frames) {
    // 440 Hz is the node's default frequency, so a synth whose frequency was never set can be
    // compared sample for sample.
    SineGenerator sine(440.0f);
    std::vector<float> out(frames);
    sine.generate(out.data(), frames, kSynthRate);
    return out;
}

// One block from the node into a fresh planar stereo block pre-filled with a marker.
void produceInto(SynthNode& synth, Block& block) {
    // The marker lies outside the range of a sine at level 1, so a sample that produce() left
    // unwritten fails the comparison that follows.
    block.fill(-9.0f);
    AudioBus bus(&block.buffer);
    ASSERT_TRUE(synth.produce(bus));
}

class SynthNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

} // namespace

TEST_F(SynthNodeTest, TypeInformationAndTheValuesANewNodeReallyHas) {
    const NodeTypeInfo info = SynthNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.Synth");
    EXPECT_EQ(info.displayName, "Synth");
    EXPECT_EQ(info.description, "Generates a sine wave modulated by an ADSR envelope.");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Generation", "Music"}));
    EXPECT_TRUE(info.configuration.empty() && info.actions.empty() && info.events.empty());
    struct Row {
        const char* key;
        float defaultValue, min, max;
        float initial;   // what a new node answers
    };
    const Row rows[] = {{"frequency", 440.0f, 10.0f, 2000.0f, 440.0f}, {"attack", 0.0f, 0.0f, 2.0f, 0.0f},
                        {"decay", 0.0f, 0.0f, 2.0f, 0.0f},          {"release", 0.0f, 0.0f, 2.0f, 0.0f},
                        {"peakLevel", 1.0f, 0.0f, 1.0f, 1.0f},      {"sustain", 1.0f, 0.0f, 1.0f, 1.0f}};
    // The configuration asks for an attack of 0.5, yet the row for attack still expects 0.0 from
    // the new node.
    SynthNode synth(ZVAnyMap{{"attack", ZVAny(0.5f)}});   // configuration is not read
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const ZVAnyMap entry = info.getProperty(row.key);
        EXPECT_EQ(entry.get<std::string>("type"), "float");
        EXPECT_EQ(entry.get<float>("default"), row.defaultValue);
        EXPECT_EQ(entry.get<float>("min"), row.min);
        EXPECT_EQ(entry.get<float>("max"), row.max);
        EXPECT_FALSE(entry.get<bool>("readOnly"));
        EXPECT_FALSE(entry.hasKey("unit"));
        EXPECT_EQ(floatValue(synth, row.key), row.initial);
    }
    EXPECT_EQ(info.getProperty("peakLevel").get<std::string>("description"),
              "The peak level of the generated envelope (the level reached by attack) in the range of 0.0..1.0.");
}

TEST_F(SynthNodeTest, PropertiesReachTheOscillatorAndEnvelopeAndRefuseNonFiniteValues) {
    SynthNode synth(ZVAnyMap{});
    struct Row {
        const char* key;
        // The value is read back through the typed getter, so the row also proves that the key
        // reaches the matching field.
        float (SynthNode::*get)() const noexcept;
    };
    const Row rows[] = {{"frequency", &SynthNode::getFrequency}, {"attack", &SynthNode::getAttackSeconds},
                        {"decay", &SynthNode::getDecaySeconds},   {"release", &SynthNode::getReleaseSeconds},
                        {"peakLevel", &SynthNode::getPeakLevel},  {"sustain", &SynthNode::getSustainLevel}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // The value arrives as a string and must be converted. 0.75 is exact in binary, which
        // allows a comparison for equality. For the frequency it lies below the declared minimum
        // of 10 and is still taken as given.
        ASSERT_TRUE(synth.setValue(row.key, ZVAny("0.75")).isSuccess());
        EXPECT_EQ((synth.*row.get)(), 0.75f);
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
            const Result<void> refused = synth.setValue(row.key, ZVAny(bad));
            ASSERT_TRUE(refused.isError());
            EXPECT_EQ(refused.error().message, std::string("Value for '") + row.key + "' must be a finite number.");
            // A refused value must leave the one set before in place.
            EXPECT_EQ((synth.*row.get)(), 0.75f);
        }
    }
    EXPECT_TRUE(synth.callAction("trigger", {}).isError());   // no action opens the gate
}

TEST_F(SynthNodeTest, ANewSynthInARunningGraphWritesOnlyZeros) {
    ManualRig rig("synth-engine",
                  graphOf("synth-graph", {nodeEntry("Zentrova.Synth", "synth")},
                          {connection("synth", 0, "outputNode", 0)}),
                  2, 512);
    // These silent blocks still move the oscillator on, by 4 * 512 = 2048 samples.
    for (int block = 0; block < 4; ++block) {
        ASSERT_TRUE(rig.process());
        EXPECT_TRUE(rig.output.allEqual(0.0f)) << block;
    }
    // The gate is reachable from application code only: the same node then plays.
    storedNode<SynthNode>("synth").trigger();
    ASSERT_TRUE(rig.process());
    // The fifth block therefore starts at sample 2048 of the plain sine. A phase reset by
    // trigger() would make it start at sample 0 and fail here.
    const std::vector<float> sine = plainSine(512 * 5);
    for (unsigned f = 0; f < 512; ++f)
        ASSERT_EQ(rig.output.storage[0][f], sine[512 * 4 + f]) << f;
    EXPECT_EQ(rig.output.storage[0], rig.output.storage[1]);
}

TEST_F(SynthNodeTest, TriggerPlaysThePlainSineAtOnceAndReleaseSilencesTheNextBlock) {
    SynthNode synth(ZVAnyMap{});
    Block block(2, 480);
    produceInto(synth, block);
    EXPECT_TRUE(block.allEqual(0.0f));

    // With an attack of 0 the level is 1 from the first frame on. One silent block came before, so
    // the output starts at sample 480 of the sine.
    synth.trigger();
    produceInto(synth, block);
    const std::vector<float> sine = plainSine(480 * 3);
    for (unsigned f = 0; f < 480; ++f) {
        ASSERT_EQ(block.storage[0][f], sine[480 + f]) << f;
        ASSERT_EQ(block.storage[1][f], sine[480 + f]) << f;
    }
    synth.release();
    produceInto(synth, block);
    EXPECT_TRUE(block.allEqual(0.0f));
}

TEST_F(SynthNodeTest, AnAttackRisesLinearlyFromZeroOnEveryChannel) {
    SynthNode synth(ZVAnyMap{});
    // 0.1 s at 48 kHz is 4800 frames, which the loop covers in ten blocks of 480. Frame 0 has
    // level 0 and frame 2400 has level 0.5.
    ASSERT_TRUE(synth.setValue("attack", ZVAny(0.1)).isSuccess());
    synth.trigger();
    const std::vector<float> sine = plainSine(4800);
    for (unsigned first = 0; first < 4800; first += 480) {
        Block block(3, 480);
        produceInto(synth, block);
        for (unsigned f = 0; f < 480; ++f) {
            const unsigned n = first + f;
            const float expected = sine[n] * (static_cast<float>(n) / 4800.0f);
            ASSERT_NEAR(block.storage[0][f], expected, 5e-5f) << n;   // the ramp steps in floats
            ASSERT_EQ(block.storage[1][f], block.storage[0][f]);
            ASSERT_EQ(block.storage[2][f], block.storage[0][f]);
        }
    }
}

TEST_F(SynthNodeTest, ABlockLongerThanTheScratchIsEnvelopedWithoutASeam) {
    // A 2 s attack is still rising at the end of a 65536-frame block, so every piece boundary lies
    // inside one moving ramp.
    constexpr unsigned kFrames = 65536;
    SynthNode synth(ZVAnyMap{});
    synth.setAttackSeconds(2.0f);
    synth.trigger();
    Block block(2, kFrames);
    produceInto(synth, block);

    // The reference has the synth's envelope settings but fills all its levels in one call.
    // Equality holds only if the node carries the ramp across its pieces without restarting,
    // skipping or repeating a step.
    EnvelopeGenerator envelope(2.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    envelope.trigger();
    std::vector<float> levels(kFrames);
    envelope.generate(levels.data(), kFrames, kSynthRate);
    const std::vector<float> sine = plainSine(kFrames);
    for (unsigned f = 0; f < kFrames; ++f) {
        ASSERT_EQ(block.storage[0][f], sine[f] * levels[f]) << f;
        ASSERT_EQ(block.storage[1][f], block.storage[0][f]) << f;
    }
    // One frame adds 1/96000, about 1.04e-5, so the tolerance is a tenth of a step and a flat ramp
    // would fail.
    EXPECT_NEAR(levels[48000] - levels[47999], 1.0f / 96000.0f, 1e-6f);
}

TEST_F(SynthNodeTest, InterleavedBuffersAreEnvelopedPerFrame) {
    SynthNode synth(ZVAnyMap{});
    synth.setAttackSeconds(0.01f);
    synth.trigger();
    std::vector<float> samples(2 * 960, -9.0f);
    AudioBuffer<float> buffer(2, 960, kSynthRate, samples.data());
    AudioBus bus(&buffer);
    ASSERT_TRUE(synth.produce(bus));
    const std::vector<float> sine = plainSine(960);
    for (unsigned f = 0; f < 960; ++f) {
        // 0.01 s is 480 frames, so frame 240 has level 0.5 and the level stays at 1 from frame 480
        // on. Stepping the envelope once per sample instead of per frame would end the ramp at
        // frame 240.
        const float level = f < 480 ? static_cast<float>(f) / 480.0f : 1.0f;
        ASSERT_NEAR(samples[2 * f], sine[f] * level, 1e-5f) << f;
        ASSERT_EQ(samples[2 * f + 1], samples[2 * f]) << f;
    }
}

TEST_F(SynthNodeTest, SteadyBlocksAllocateNothing) {
    SynthNode synth(ZVAnyMap{});
    synth.setAttackSeconds(0.05f);
    synth.setReleaseSeconds(0.05f);
    Block block(2, 512);
    AudioBus bus(&block.buffer);
    // The first block is produced before the counter exists, so that one-time setup is not
    // counted.
    synth.produce(bus);
    AllocationCounter counter;
    for (int i = 0; i < 200; ++i) {
        // The gate changes every ten blocks, or 5120 frames. A ramp of 0.05 s takes 2400 frames,
        // so the count covers moving ramps as well as steady levels.
        if (i % 20 == 0)
            synth.trigger();
        if (i % 20 == 10)
            synth.release();
        synth.produce(bus);
    }
    EXPECT_EQ(counter.getAllocationCount(), 0u);
}
