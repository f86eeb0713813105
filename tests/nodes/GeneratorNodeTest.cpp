/*
 * Checks the generator nodes from the outside: their type descriptions, their properties and the
 * samples they write into a bus. A test builds a node directly or through the factory, sets
 * properties with setValue(), then calls produce() on a StereoOut and inspects its two channels.
 * Nodes keep their signal state between calls, so blocks produced one after another form one
 * continuous signal. Whether a property is set before or after the first block matters, because an
 * amplitude set beforehand applies at once while a later change glides.
 */
#include <zentrova/nodes/GeneratorNode.h>
#include <zentrova/nodes/SineGeneratorNode.h>
#include <zentrova/nodes/WhiteNoiseGeneratorNode.h>

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <tests/support/AllocationCounter.h>
#include <tests/support/CapturingLogDestination.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace zentrova;
using zentrova::test::errorOf;
using zentrova::test::floatValue;

namespace {

// At this rate the blocks of 480 frames used below last 10 ms.
constexpr unsigned kGeneratorNodeRate = 48000;

// A planar stereo output bus of `frames` frames at 48 kHz.
struct StereoOut {
    // The fill value of -9 lies outside what the generators put out here, so a frame they skipped
    // stands out. Each member refers to the one declared before it (pointers to the channels,
    // buffer to the pointers, bus to the buffer), so the declaration order must stay and the
    // object must not be copied.
    explicit StereoOut(unsigned frames)
        : left(frames, -9.0f), right(frames, -9.0f), pointers{left.data(), right.data()},
          buffer(2, frames, false, kGeneratorNodeRate, pointers), bus(&buffer) {}
    std::vector<float> left, right;
    float* pointers[2];
    AudioBuffer<float> buffer;
    AudioBus bus;
};

class GeneratorNodeTest : public ::testing::Test {
protected:
    // Runs before each test body, so the nodes built there find the SDK marked as initialized.
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }
};

} // namespace

TEST_F(GeneratorNodeTest, TypeInformationOfTheTwoRegisteredTypes) {
    const NodeTypeInfo sine = SineGeneratorNode::getNodeTypeInfo();
    EXPECT_EQ(sine.getFQTypeName(), "Zentrova.SineGenerator");
    EXPECT_EQ(sine.displayName, "Sine Generator");
    EXPECT_EQ(sine.description, "Generates a sine wave with the given frequency and amplitude.");
    EXPECT_EQ(sine.categories, std::vector<std::string>{"Generation"});
    EXPECT_TRUE(sine.configuration.empty() && sine.actions.empty() && sine.events.empty());
    const ZVAnyMap frequency = sine.getProperty("frequency");
    EXPECT_EQ(frequency.get<std::string>("type"), "float");
    EXPECT_EQ(frequency.get<float>("default"), 440.0f);
    EXPECT_EQ(frequency.get<float>("min"), 0.0f);
    EXPECT_EQ(frequency.get<float>("max"), 22000.0f);
    EXPECT_FALSE(frequency.get<bool>("readOnly"));
    // The unit is left out of the property and appears only in the description text.
    EXPECT_FALSE(frequency.hasKey("unit"));
    EXPECT_EQ(frequency.get<std::string>("description"), "The frequency of the sine wave in Hz.");
    EXPECT_EQ(sine.getProperty("amplitude").get<std::string>("description"),
              "The amplitude of the sine wave in the range of [0, 1].");

    const NodeTypeInfo noise = WhiteNoiseGeneratorNode::getNodeTypeInfo();
    EXPECT_EQ(noise.getFQTypeName(), "Zentrova.WhiteNoiseGenerator");
    EXPECT_EQ(noise.displayName, "White Noise Generator");
    EXPECT_EQ(noise.description, "Generates white noise.");
    EXPECT_TRUE(noise.properties.empty());
}

TEST_F(GeneratorNodeTest, FactorySineWritesTheSameSineIntoBothChannels) {
    ZentrovaNodeFactory factory;
    test::CapturingLogDestination log;
    // Neither key may take effect: the frequency read below is still the default of 440, not 1000.
    auto node = factory.createNode("SineGenerator", ZVAnyMap{{"frequency", ZVAny(1000.0f)}, {"x", ZVAny(1)}});
    auto* sine = dynamic_cast<SineGeneratorNode*>(node.get());
    ASSERT_NE(sine, nullptr);
    // Any line logged at Info or at a level ordered before it fails the test.
    for (const auto& [level, line] : log.lines())
        EXPECT_GT(level, LogLevel::Info) << "configuration keys are ignored silently: " << line;
    EXPECT_EQ(floatValue(*sine, "frequency"), 440.0f);
    EXPECT_EQ(floatValue(*sine, "amplitude"), 1.0f);

    AudioBusFormat format(kGeneratorNodeRate, 2, 480);
    ASSERT_TRUE(sine->setBusFormat(format));
    // setBusFormat() takes the format by reference and could change it; a format it accepts as it
    // stands must come back the same.
    EXPECT_EQ(format, AudioBusFormat(kGeneratorNodeRate, 2, 480));

    std::vector<float> left;
    // One block holds 440 * 480 / 48000 = 4.4 periods, so a phase that started over with each
    // block would miss the reference curve from the second block on.
    for (int block = 0; block < 10; ++block) {
        StereoOut out(480);
        ASSERT_TRUE(sine->produce(out.bus));
        ASSERT_EQ(out.left, out.right);
        left.insert(left.end(), out.left.begin(), out.left.end());
    }
    EXPECT_EQ(left[0], 0.0f);
    // The reference is computed in double from the absolute frame number, so the tolerance also
    // limits the phase error built up over all 4800 frames.
    for (size_t n = 0; n < left.size(); ++n)
        ASSERT_NEAR(left[n], std::sin(2.0 * M_PI * 440.0 * n / kGeneratorNodeRate), 2e-4) << n;
}

TEST_F(GeneratorNodeTest, SineAmplitudeAboveOneIsAcceptedAndReachedAfterTheGlide) {
    SineGeneratorNode node(ZVAnyMap{});
    ASSERT_TRUE(node.setValue("amplitude", ZVAny(2.0)).isSuccess());
    // The text is converted to a number, so a string works as well as a float or a double.
    ASSERT_TRUE(node.setValue("frequency", ZVAny("1000")).isSuccess());
    EXPECT_EQ(node.getAmplitude(), 2.0f);
    EXPECT_EQ(node.getFrequency(), 1000.0f);
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block) { // 100 ms of glide, then 100 ms at 2.0
        StereoOut out(480);
        node.produce(out.bus);
        // Only blocks 10 to 19 count towards the peak. At 1000 Hz a period is exactly 48 samples,
        // so sample 12 of each falls on the crest and the peak can be compared this closely.
        if (block >= 10)
            for (float v : out.left)
                peak = std::max(peak, std::fabs(v));
    }
    EXPECT_NEAR(peak, 2.0f, 1e-5f);
}

TEST_F(GeneratorNodeTest, FloatPropertiesRefuseNonFiniteValuesAndKeepTheOldOne) {
    SineGeneratorNode sine(ZVAnyMap{});
    GeneratorNode square(GeneratorType::Square);
    struct Write {
        ZentrovaObject* node;
        const char* key;
    };
    const Write writes[] = {{&sine, "frequency"},
                            {&sine, "amplitude"},
                            {&square, "frequency"},
                            {&square, "amplitude"},
                            {&square, "dutyCycle"}};
    for (const Write& w : writes) {
        const float before = floatValue(*w.node, w.key);
        // 1e300 is finite as a double but far above the largest float, about 3.4e38, so it is
        // refused like infinity.
        for (const ZVAny& bad : {ZVAny(NAN), ZVAny(INFINITY), ZVAny(-INFINITY), ZVAny("nan"), ZVAny(1e300)}) {
            const Result<void> result = w.node->setValue(w.key, bad);
            EXPECT_EQ(errorOf(result), std::string("Value for '") + w.key + "' must be a finite number.");
        }
        EXPECT_EQ(floatValue(*w.node, w.key), before) << w.key;
        // Callers meet two kinds of failure: a non-finite number comes back as an error result,
        // while text that is not a number throws. The old value must survive both.
        EXPECT_ANY_THROW((void)w.node->setValue(w.key, ZVAny("loud"))) << "conversion failures still throw";
        EXPECT_EQ(floatValue(*w.node, w.key), before) << w.key;
    }
}

TEST_F(GeneratorNodeTest, WhiteNoiseNodeWritesOneNoiseSamplePerFrameIntoEveryChannel) {
    ZentrovaNodeFactory factory;
    auto node = factory.createNode("WhiteNoiseGenerator", ZVAnyMap{{"seed", ZVAny(3)}});
    auto* noise = dynamic_cast<WhiteNoiseGeneratorNode*>(node.get());
    ASSERT_NE(noise, nullptr);
    StereoOut out(4096);
    ASSERT_TRUE(noise->produce(out.bus));
    // Equal channels show that one random value is drawn per frame and not one per channel.
    EXPECT_EQ(out.left, out.right);
    float low = 0, high = 0;
    for (float v : out.left) {
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // Both extremes start at 0, so noise that stayed on one side or covered only part of the range
    // would fail here.
    EXPECT_LT(low, -0.9f);
    EXPECT_GT(high, 0.9f);

    // Interleaved buffers get the same treatment.
    std::vector<float> interleaved(3 * 64, -9.0f);
    AudioBuffer<float> buffer(3, 64, kGeneratorNodeRate, interleaved.data());
    AudioBus bus(&buffer);
    noise->produce(bus);
    for (unsigned f = 0; f < 64; ++f) {
        ASSERT_EQ(interleaved[3 * f], interleaved[3 * f + 1]);
        ASSERT_EQ(interleaved[3 * f], interleaved[3 * f + 2]);
    }
}

TEST_F(GeneratorNodeTest, GeneratorNodeBuildsEveryKindAndRefusesOthers) {
    for (int kind = 1; kind <= 6; ++kind) {
        GeneratorNode node{GeneratorType(kind)};
        EXPECT_EQ(node.getGeneratorType(), GeneratorType(kind));
        EXPECT_EQ(floatValue(node, "frequency"), kind == 6 ? 440.0f : 440.0f);
        EXPECT_EQ(floatValue(node, "amplitude"), 1.0f);
        StereoOut out(256);
        ASSERT_TRUE(node.produce(out.bus));
        EXPECT_EQ(out.left, out.right);
    }
    // These are the values just below and just above the valid range, and the largest 32-bit one,
    // which the message must print as 4294967295 and not as -1.
    for (uint32_t bad : {0u, 7u, 4294967295u}) {
        try {
            // The constructor has to throw; the next line is reached only if it does not.
            GeneratorNode node{GeneratorType(bad)};
            ADD_FAILURE() << "kind " << bad << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown generator type: " + std::to_string(bad));
        }
    }
}

// An amplitude set before the first block is where the signal starts: a tone configured at 0.3
// must not begin at full scale and glide down (a burst 10 dB above what was asked). Each node is
// compared with a twin left at amplitude 1.0, whose samples times 0.3 it must give exactly.
TEST_F(GeneratorNodeTest, AnAmplitudeSetBeforeTheFirstBlockAppliesAtOnce) {
    struct Case {
        const char* name;
        // A factory function and not a finished node, because each case needs two separate nodes
        // that start in the same state.
        std::function<std::unique_ptr<SingleBusAudioSourceNode>()> make;
        // False for noise, whose twin is not expected to give the same samples; there only the
        // amplitude limit is checked.
        bool deterministic;
    };
    const auto kind = [](GeneratorType type) {
        // The type is captured by value because the returned function outlives the parameter.
        return [type] { return std::unique_ptr<SingleBusAudioSourceNode>(new GeneratorNode(type)); };
    };
    const Case cases[] = {
        {"sine node", [] { return std::unique_ptr<SingleBusAudioSourceNode>(new SineGeneratorNode(ZVAnyMap{})); },
         true},
        {"impulse", kind(GeneratorType::Impulse), true},
        {"sawtooth", kind(GeneratorType::Sawtooth), true},
        {"sine", kind(GeneratorType::Sine), true},
        {"square", kind(GeneratorType::Square), true},
        {"triangle", kind(GeneratorType::Triangle), true},
        {"white noise", kind(GeneratorType::WhiteNoise), false},
    };
    constexpr float kAmplitude = 0.3f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node = c.make();
        const auto twin = c.make();
        ASSERT_TRUE(node->setValue("amplitude", ZVAny(kAmplitude)).isSuccess());
        for (int block = 0; block < 12; ++block) { // past the 100 ms a glide would take
            StereoOut out(480), reference(480);
            ASSERT_TRUE(node->produce(out.bus));
            ASSERT_TRUE(twin->produce(reference.bus));
            for (unsigned f = 0; f < 480; ++f) {
                // A glide down from 1.0 would break this limit within the first blocks, for noise
                // as well.
                ASSERT_LE(std::fabs(out.left[f]), kAmplitude) << "block " << block << " frame " << f;
                if (c.deterministic) {
                    // Exact equality holds only if the amplitude is a plain factor on the finished
                    // sample and the signal does not otherwise depend on it.
                    ASSERT_EQ(out.left[f], reference.left[f] * kAmplitude) << "block " << block << " frame " << f;
                }
            }
        }
    }
}

TEST_F(GeneratorNodeTest, DutyCycleActsOnTheSquareKindOnly) {
    GeneratorNode square(GeneratorType::Square);
    EXPECT_EQ(floatValue(square, "dutyCycle"), 0.5f);
    // A value above 1 is limited to 1 and still reported as a success, unlike the non-finite
    // values, which are refused.
    ASSERT_TRUE(square.setValue("dutyCycle", ZVAny(1.5f)).isSuccess());
    EXPECT_EQ(floatValue(square, "dutyCycle"), 1.0f);
    StereoOut out(480);
    square.produce(out.bus);
    // With a duty cycle of 1 the square never reaches its low part, so all 4.4 periods in the
    // block stay at 1.0.
    for (float v : out.left)
        ASSERT_EQ(v, 1.0f);

    for (GeneratorType other : {GeneratorType::Impulse, GeneratorType::Sawtooth, GeneratorType::Sine,
                                GeneratorType::Triangle, GeneratorType::WhiteNoise}) {
        GeneratorNode node(other);
        EXPECT_EQ(floatValue(node, "dutyCycle"), 0.0f);
        // The other kinds accept the write without an error but keep reading 0, so a caller cannot
        // tell from the result that it had no effect.
        EXPECT_TRUE(node.setValue("dutyCycle", ZVAny(0.25f)).isSuccess());
        EXPECT_EQ(floatValue(node, "dutyCycle"), 0.0f);
    }
}

TEST_F(GeneratorNodeTest, UnconnectedOutputIsLeftAlone) {
    SineGeneratorNode sine(ZVAnyMap{});
    WhiteNoiseGeneratorNode noise(ZVAnyMap{});
    GeneratorNode square(GeneratorType::Square);
    // This bus has no buffer behind it. produce() must still report success, so an output that
    // nobody connected is not an error.
    AudioBus unconnected;
    EXPECT_TRUE(sine.produce(unconnected));
    EXPECT_TRUE(noise.produce(unconnected));
    EXPECT_TRUE(square.produce(unconnected));
}

TEST_F(GeneratorNodeTest, SteadyBlocksAllocateNothing) {
    SineGeneratorNode sine(ZVAnyMap{});
    WhiteNoiseGeneratorNode noise(ZVAnyMap{});
    GeneratorNode triangle(GeneratorType::Triangle);
    StereoOut out(512);
    // The first block of each node runs before the counter exists, so anything set up once on
    // first use is not counted.
    sine.produce(out.bus);
    noise.produce(out.bus);
    triangle.produce(out.bus);
    // Set after a block has been produced, so the change glides. The 20 blocks cover 10240 frames,
    // enough for the 4800 frames of a 100 ms glide and the steady signal after it.
    sine.setAmplitude(0.5f); // a glide in progress is steady state too
    // Must be created after the nodes and the output block, whose own vectors allocate. The loop
    // reuses that one block for the same reason.
    test::AllocationCounter counter;
    for (int block = 0; block < 20; ++block) {
        sine.produce(out.bus);
        noise.produce(out.bus);
        triangle.produce(out.bus);
    }
    EXPECT_EQ(counter.getAllocationCount(), 0u);
}
