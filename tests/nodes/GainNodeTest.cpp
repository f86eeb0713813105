/*
 * Checks the gain node by sending blocks of ones through it, so that the output samples are the
 * gain factors themselves. Most tests negotiate a format, change the gain or the ramp duration
 * between blocks and then look at which frame the glide reaches its target: the default 100 ms are
 * 4800 frames at 48 kHz. Others cover the property descriptions, the conversion and refusal of
 * values, missing buffers and creation through the factory. One test runs a bare `GainProcessor`
 * beside the node and compares the two bit for bit.
 */
#include <zentrova/nodes/GainNode.h>

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/nodes/GeneratorNode.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace zentrova;

namespace {

class GainNodeTest : public ::testing::Test {
protected:
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }

    // One block of `frames` stereo frames of ones through the node; the factors of channel 0.
    std::vector<float> block(GainNode& node, unsigned frames) {
        // Both channels get the same input and are processed in place, so they must come out
        // equal, and the left one alone can stand for the result.
        std::vector<float> left(frames, 1.0f), right(frames, 1.0f);
        float* channels[2] = {left.data(), right.data()};
        AudioBuffer<float> buffer(2, frames, false, 48000, channels);
        AudioBus in(&buffer), out(&buffer);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(node.process(in, out));
        EXPECT_EQ(left, right);
        return left;
    }

    // `out` starts as an empty format and must come back equal to the input. A failed ASSERT ends
    // only this helper, not the test that called it.
    void negotiate(GainNode& node, unsigned rate) {
        AudioBusFormat in(rate, 2, 512), out;
        ASSERT_TRUE(node.setBusFormat(in, out));
        EXPECT_EQ(out, in);
    }
};

TEST_F(GainNodeTest, TypeInformationDescribesTwoWritableProperties) {
    const NodeTypeInfo info = GainNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.Gain");
    EXPECT_EQ(info.displayName, "Gain");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Audio Processing", "Utility"}));
    EXPECT_TRUE(info.configuration.empty());
    EXPECT_TRUE(info.actions.empty());
    EXPECT_TRUE(info.events.empty());
    const ZVAnyMap gain = info.getProperty("gain");
    EXPECT_EQ(gain.get<std::string>("type"), "float");
    // The maximum describes the property but does not limit it: another test stores 2.5.
    EXPECT_EQ(gain.get<float>("max"), 1.0f);
    EXPECT_FALSE(gain.get<bool>("readOnly"));
    EXPECT_FALSE(gain.hasKey("default"));
    const ZVAnyMap ramp = info.getProperty("rampDurationMs");
    EXPECT_EQ(ramp.get<std::string>("type"), "int");
    EXPECT_EQ(ramp.get<int>("min"), 0);
    EXPECT_FALSE(ramp.hasKey("max"));
}

// Every gain node lists its two properties as the type information describes them, with its own
// values.
TEST_F(GainNodeTest, EachNodeListsItsPropertiesAsDescribedWithItsOwnValues) {
    // The braces matter: `GainNode first(ZVAnyMap())` would declare a function.
    GainNode first{ZVAnyMap()}, second{ZVAnyMap()};
    ASSERT_TRUE(first.setValue("gain", ZVAny(0.5f)).isSuccess());
    ASSERT_TRUE(second.setValue("rampDurationMs", ZVAny(7)).isSuccess());
    const NodeTypeInfo info = GainNode::getNodeTypeInfo();
    // Builds the expected listing entry from the type's description plus the name and the node's
    // current value. Entries are compared as JSON text, so a key that is missing or added on one
    // side fails too.
    auto described = [&](const char* name, const ZVAny& value) {
        ZVAnyMap entry = info.getProperty(name);
        entry.set("name", ZVAny(name));
        entry.set("value", value);
        return ZVAnyMap::mapToJson(entry);
    };
    // Each node had only one property changed, so the other must still list its default, a ramp of
    // 100 ms or a gain of 1.0, and neither node may show the other's value.
    const auto firstListing = ZVAny::convert<ZVAnyMap>(first.callAction("getProperties", {}).value());
    const auto secondListing = ZVAny::convert<ZVAnyMap>(second.callAction("getProperties", {}).value());
    EXPECT_EQ(ZVAnyMap::mapToJson(firstListing.get<ZVAnyMap>("gain")), described("gain", ZVAny(0.5f)));
    EXPECT_EQ(ZVAnyMap::mapToJson(firstListing.get<ZVAnyMap>("rampDurationMs")),
              described("rampDurationMs", ZVAny(100)));
    EXPECT_EQ(ZVAnyMap::mapToJson(secondListing.get<ZVAnyMap>("gain")), described("gain", ZVAny(1.0f)));
    EXPECT_EQ(ZVAnyMap::mapToJson(secondListing.get<ZVAnyMap>("rampDurationMs")),
              described("rampDurationMs", ZVAny(7)));
}

TEST_F(GainNodeTest, PropertiesConvertAndStoreWithoutClamping) {
    // Created before the node, so that anything logged while constructing it with these
    // configuration keys would be caught.
    test::CapturingLogDestination log;
    GainNode node(ZVAnyMap{{"gain", ZVAny(0.1f)}, {"anything", ZVAny("x")}});
    EXPECT_EQ(node.getGain(), 1.0f) << "the configuration is not read";
    EXPECT_TRUE(log.lines().empty());

    // Text and a double are converted to the property's own type, float for the gain and int for
    // the ramp.
    ASSERT_TRUE(node.setValue("gain", ZVAny("2.5")).isSuccess());
    EXPECT_EQ(node.getGain(), 2.5f);
    ASSERT_TRUE(node.setValue("rampDurationMs", ZVAny(250.0)).isSuccess());
    EXPECT_EQ(ZVAny::convert<int>(node.getValue("rampDurationMs").value()), 250);
    EXPECT_EQ(ZVAny::convert<float>(node.getValue("gain").value()), 2.5f);

    // Text that is no number at all throws, whereas text such as "nan", which converts but is not
    // finite, gives an error result.
    EXPECT_ANY_THROW((void)node.setValue("gain", ZVAny("loud")));
    EXPECT_EQ(node.getGain(), 2.5f);
}

TEST_F(GainNodeTest, GainChangeBetweenBlocksGlidesOverTheRampDuration) {
    GainNode node(ZVAnyMap{});
    negotiate(node, 48000);
    // A block at gain 1 runs first, so the change below falls between two blocks.
    block(node, 256);
    node.setGain(0.0f);
    std::vector<float> factors;
    // 12 blocks of 512 are 6144 frames, enough to cover the 4800 of the glide and the level held
    // after it.
    for (int i = 0; i < 12; ++i) {
        const std::vector<float> b = block(node, 512);
        factors.insert(factors.end(), b.begin(), b.end());
    }
    EXPECT_EQ(factors[0], 1.0f);
    // Frame n of the glide has the factor 1 - n / 4800, so the first frame still has the old gain
    // and frame 4799 is the last one above 0.
    EXPECT_NEAR(factors[1], 1.0f - 1.0f / 4800.0f, 1e-6f);
    EXPECT_GT(factors[4799], 0.0f);
    for (size_t i = 4800; i < factors.size(); ++i)
        ASSERT_EQ(factors[i], 0.0f) << i;
}

TEST_F(GainNodeTest, ZeroRampAppliesAtTheNextBlockAndRenegotiationEndsAGlide) {
    GainNode node(ZVAnyMap{});
    node.setRampDurationMs(0);
    negotiate(node, 48000);
    // A negative gain is accepted and inverts the signal.
    node.setGain(-1.0f);
    for (float v : block(node, 64))
        ASSERT_EQ(v, -1.0f);

    node.setRampDurationMs(100);
    node.setGain(0.5f);
    block(node, 64); // gliding
    // Only 64 of the 4800 glide frames have been played. Negotiating again drops the rest, so the
    // next block starts at the target of 0.5.
    negotiate(node, 96000);
    for (float v : block(node, 64))
        ASSERT_EQ(v, 0.5f);
}

// The node hands its control words to the processor only when they (or the format) changed; its
// output must be the very samples of a processor handed the words at every block.
TEST_F(GainNodeTest, SkippingUnchangedControlWordsChangesNoSample) {
    // One round of the script: the changes that are set are made in the order gain, ramp, format,
    // and then a block of `frames` is processed.
    struct Step {
        std::optional<float> gain;
        std::optional<unsigned> rampMs;
        unsigned rate; // a new format when set
        unsigned frames;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto gain = [](float g) { return Step{g, std::nullopt, 0, 64}; };
    const auto ramp = [](unsigned ms) { return Step{std::nullopt, ms, 0, 64}; };
    const auto format = [](unsigned rate) { return Step{std::nullopt, std::nullopt, rate, 64}; };
    const Step same{std::nullopt, std::nullopt, 0, 64};
    // The script mixes repeated values, changes in the middle of a glide and changes of format.
    // For example 3 ms at 48 kHz are 144 frames, so that glide spans blocks of 64. -0.0 and 0.0
    // compare equal as floats but differ in their bits.
    const Step script[] = {
        format(48000), gain(0.5f), same, same, gain(0.5f), ramp(3), same, Step{0.25f, 3u, 0, 200}, same, ramp(0),
        gain(0.75f), same, ramp(20), gain(0.1f), same, format(44100), same, gain(0.9f), gain(-0.0f), gain(0.0f),
        same, gain(nan), same, gain(nan), gain(1.0f), same, same, Step{std::nullopt, 1u, 96000, 64}, gain(0.3f),
        same, same, Step{0.3f, 1u, 0, 480}, same,
        // A new rate under unchanged words: the duration is derived again from the milliseconds (1 ms
        // at 44.1 kHz is 44 samples, rescaled to 96 kHz 95, counted afresh 96).
        format(44100), ramp(1), gain(0.8f), same, format(96000), gain(0.2f), same, same,
    };
    GainNode node(ZVAnyMap{});
    // The reference starts from the node's own defaults, so the two agree before the first step.
    GainProcessor reference(node.getGain(), node.getRampDurationMs());
    unsigned step = 0;
    for (const Step& s : script) {
        // Failures carry the index of the step in the script.
        SCOPED_TRACE(step++);
        if (s.gain) {
            // A NaN gain is refused and the node keeps its gain, so no sample ever becomes NaN.
            const float before = node.getGain();
            EXPECT_EQ(node.setGain(*s.gain), !std::isnan(*s.gain));
            if (std::isnan(*s.gain)) {
                EXPECT_EQ(node.getGain(), before);
            }
        }
        if (s.rampMs)
            node.setRampDurationMs(*s.rampMs);
        if (s.rate != 0) {
            negotiate(node, s.rate);
            // Follows the node's negotiation: the reference restarts at the current gain and the
            // new rate, with the step's gain change already made.
            reference.reset(node.getGain(), s.rate);
        }
        std::vector<float> expected(s.frames, 1.0f);
        AudioBuffer<float> view(1, s.frames, 48000, expected.data());
        // Called before every block, changed or not; this is the behaviour the node has to match.
        reference.update(node.getGain(), node.getRampDurationMs());
        reference.process(view, view);
        std::vector<float> got(s.frames, 1.0f);
        AudioBuffer<float> buffer(1, s.frames, 48000, got.data());
        AudioBus in(&buffer), out(&buffer);
        ASSERT_TRUE(node.process(in, out));
        for (size_t i = 0; i < got.size(); ++i) {
            // NaN needs its own check, since two identical NaNs would pass the comparison of bits.
            ASSERT_FALSE(std::isnan(got[i])) << i;
            // Compares the bits, as a plain comparison would take -0.0 for 0.0.
            ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(expected[i])) << i;
        }
    }
}

// A gain that is not a finite number would turn every later sample into NaN: the property refuses
// it in every form it can arrive in, and the node keeps sounding at its old gain.
TEST_F(GainNodeTest, NonFiniteGainsAreRefusedAndTheOldGainKept) {
    // The values arrive as float, double and text. 1e39 is finite as a double but beyond the float
    // maximum of about 3.4e38, so it is refused as well.
    const std::pair<const char*, ZVAny> refused[] = {
        {"NaN", ZVAny(std::numeric_limits<float>::quiet_NaN())},
        {"infinity", ZVAny(std::numeric_limits<float>::infinity())},
        {"-infinity", ZVAny(-std::numeric_limits<double>::infinity())},
        {"text nan", ZVAny("nan")},
        {"text inf", ZVAny("inf")},
        {"text -inf", ZVAny("-inf")},
        {"1e39 as a double", ZVAny(1e39)},
    };
    GainNode node(ZVAnyMap{});
    // Without a ramp a gain that was stored by mistake would be heard in the very next block.
    node.setRampDurationMs(0);
    negotiate(node, 48000);
    ASSERT_TRUE(node.setValue("gain", ZVAny(0.5f)).isSuccess());
    for (const auto& [label, value] : refused) {
        SCOPED_TRACE(label);
        const Result<void> result = node.setValue("gain", value);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error().message, "Value for 'gain' must be a finite number.");
        EXPECT_EQ(ZVAny::convert<float>(node.getValue("gain").value()), 0.5f);
        for (float v : block(node, 64))
            ASSERT_EQ(v, 0.5f);
    }
    // The direct setter reports the refusal by returning false, where the property returns an
    // error with a message.
    EXPECT_FALSE(node.setGain(std::numeric_limits<float>::infinity()));
    EXPECT_EQ(node.getGain(), 0.5f);
}

// The graph may reach the node from its output side only (a generator before it has no format of
// its own): the glide must still be counted at the rate the formats settle on.
TEST_F(GainNodeTest, GlideIsCountedAtTheNegotiatedRateFromEitherSide) {
    // An empty format marks the side that is not known yet and is to be filled in by the
    // negotiation.
    struct Case {
        const char* name;
        AudioBusFormat input, output;
        size_t glideFrames; // 100 ms at the negotiated rate
    };
    const Case cases[] = {
        {"input first, 48 kHz", {48000, 2, 512}, {}, 4800},
        {"output first, 48 kHz", {}, {48000, 2, 512}, 4800},
        {"output first, 96 kHz", {}, {96000, 2, 512}, 9600},
        {"output first, 22.05 kHz", {}, {22050, 2, 512}, 2205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GainNode node(ZVAnyMap{});
        // Copies, because `setBusFormat` writes to its arguments and the table is const.
        AudioBusFormat input = c.input, output = c.output;
        ASSERT_TRUE(node.setBusFormat(input, output));
        EXPECT_EQ(input, output);
        // The helper's buffers are marked 48 kHz in every case, so the expected 9600 and 2205
        // frames can only come from the negotiated rate.
        block(node, 64);
        node.setGain(0.0f);
        std::vector<float> factors;
        // Collects at least 1024 frames more than the glide, so that the frame at its end is
        // included at every rate.
        while (factors.size() < c.glideFrames + 1024) {
            const std::vector<float> b = block(node, 512);
            factors.insert(factors.end(), b.begin(), b.end());
        }
        EXPECT_GT(factors[c.glideFrames - 1], 0.0f);
        EXPECT_EQ(factors[c.glideFrames], 0.0f);
    }
}

// The same through a graph, generator -> gain -> output: the output's format reaches the gain
// first. A square wave held at +1 makes the output the glide's factor itself.
TEST_F(GainNodeTest, AfterAGeneratorInAGraphTheGlideTakesItsFullDuration) {
    for (unsigned rate : {48000u, 96000u}) {
        SCOPED_TRACE(rate);
        GeneratorNode constant(GeneratorType::Square);
        constant.setDutyCycle(1.0f);
        constant.setObjectID("gain-glide-constant");
        GainNode gain(ZVAnyMap{});
        gain.setObjectID("gain-glide-gain");
        // Declared after the two nodes, so it is destroyed before them.
        AudioGraph graph("gain-glide-graph", ZVAnyMap());
        ASSERT_TRUE(graph.addNode(constant, false).isSuccess());
        ASSERT_TRUE(graph.addNode(gain, false).isSuccess());
        ASSERT_TRUE(graph.connect(constant, std::nullopt, gain, std::nullopt).isSuccess());
        ASSERT_TRUE(graph.connect(gain, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
        ASSERT_TRUE(graph.start().isSuccess());
        std::vector<float> samples(512);
        AudioBuffer<float> output(1, 512, rate, samples.data());
        // The first block runs at gain 1 and shows that the chain delivers the constant +1, before
        // the gain is changed.
        ASSERT_TRUE(graph.processBuffer(nullptr, &output));
        ASSERT_EQ(samples[0], 1.0f);
        gain.setGain(0.0f);
        std::vector<float> factors;
        // 24 blocks of 512 are 12288 frames, more than the 9600 that 100 ms take at 96 kHz.
        for (int b = 0; b < 24; ++b) {
            ASSERT_TRUE(graph.processBuffer(nullptr, &output));
            factors.insert(factors.end(), samples.begin(), samples.end());
        }
        const size_t glide = rate / 10; // 100 ms
        EXPECT_GT(factors[glide - 1], 0.0f);
        // Halfway through a linear glide from 1 to 0. A glide counted at the wrong rate would miss
        // this value as well as the end.
        EXPECT_NEAR(factors[glide / 2], 0.5f, 1e-4f);
        EXPECT_EQ(factors[glide], 0.0f);
        ASSERT_TRUE(graph.stop().isSuccess());
    }
}

TEST_F(GainNodeTest, MissingBuffersAreNeverTouched) {
    GainNode node(ZVAnyMap{});
    std::vector<float> samples(32, 0.7f);
    AudioBuffer<float> buffer(1, 32, 48000, samples.data());
    AudioBus connected(&buffer), missing;
    // Without an input the node still succeeds and writes silence over the 0.7 in the output, so
    // no old samples are passed on.
    EXPECT_TRUE(node.process(missing, connected));
    for (float v : samples)
        ASSERT_EQ(v, 0.0f);
    // Without an output there is nothing to write, and the call still reports success.
    EXPECT_TRUE(node.process(connected, missing));
}

TEST_F(GainNodeTest, BuiltInFactoryCreatesTheGainNode) {
    ZentrovaNodeFactory factory;
    ASSERT_TRUE(factory.hasNodeType("Gain"));
    const auto node = factory.createNode("Gain", ZVAnyMap{});
    // The cast gives null both for a node of another type and for no node at all, so one check
    // covers both.
    ASSERT_NE(dynamic_cast<GainNode*>(node.get()), nullptr);
}

} // namespace
