// The resampler node: its format rules as a table, and its blocks against libsamplerate's linear
// converter driven directly with the same arguments.
#include <zentrova/nodes/ResamplerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>

#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include "../support/AllocationCounter.h"
#include "../support/CapturingLogDestination.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class ResamplerNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// A rate of 0 leaves its key out of the map altogether, so the node sees an unset rate and not a
// rate of zero: rates(0, 16000) holds outputSampleRate alone.
ZVAnyMap rates(unsigned input, unsigned output) {
    ZVAnyMap config;
    if (input != 0)
        config.set("inputSampleRate", ZVAny(input));
    if (output != 0)
        config.set("outputSampleRate", ZVAny(output));
    return config;
}

// One call of setBusFormat: the rates given to the constructor, the two formats passed in, and the
// verdict, formats and log line that must come back. The call edits its arguments in place, so the
// expected formats count for refused rows too.
struct ResamplerCase {
    const char* name;
    unsigned inputRate, outputRate; // configured; 0 = not set
    // An empty {} stands for a side whose format is not known yet. A known input decides the
    // output; only with an unknown input is the input worked out from the output.
    AudioBusFormat input, output;   // offered
    bool accepted;
    AudioBusFormat expectedInput, expectedOutput;
    const char* log; // the error line expected, or empty for none
};

// Frame counts scale with the rates: 480 * 16000 / 48000 = 160 is whole and accepted, while 512 *
// 48000 / 44100 is about 557.28 and refused. The refused formats show how far negotiation got. A
// fractional or too long result leaves {48000, 1, 0}, with rate and channels filled in but no
// frames, whereas a stereo, mismatched or too long input leaves the output untouched. With both
// sides unknown the answer is a refusal without any log line.
const ResamplerCase kNegotiationCases[] = {
    {"down by three", 48000, 16000, {48000, 1, 480}, {}, true, {48000, 1, 480}, {16000, 1, 160}, ""},
    {"output rate only", 0, 16000, {48000, 1, 480}, {}, true, {48000, 1, 480}, {16000, 1, 160}, ""},
    {"a known output is overwritten",
     0,
     24000,
     {48000, 1, 480},
     {8000, 1, 7},
     true,
     {48000, 1, 480},
     {24000, 1, 240},
     ""},
    {"fractional output",
     0,
     48000,
     {44100, 1, 512},
     {},
     false,
     {44100, 1, 512},
     {48000, 1, 0},
     "[ResamplerNode] Output number of frames cannot have fractional part."},
    {"no output rate",
     0,
     0,
     {48000, 1, 480},
     {},
     false,
     {48000, 1, 480},
     {},
     "[ResamplerNode] Output sample rate must be defined."},
    {"stereo input",
     0,
     16000,
     {48000, 2, 480},
     {},
     false,
     {48000, 2, 480},
     {},
     "[ResamplerNode] Input number of channels must be 1 (mono)."},
    {"input rate differs",
     44100,
     16000,
     {48000, 1, 480},
     {},
     false,
     {48000, 1, 480},
     {},
     "[ResamplerNode] Input bus sample rate must match inputSampleRate setting 44100."},
    {"input from output", 48000, 16000, {}, {16000, 1, 160}, true, {48000, 1, 480}, {16000, 1, 160}, ""},
    {"input from output, stereo",
     48000,
     16000,
     {},
     {16000, 2, 160},
     false,
     {},
     {16000, 2, 160},
     "[ResamplerNode] Output number of channels must be 1 (mono)."},
    {"output rate differs",
     48000,
     16000,
     {},
     {22050, 1, 160},
     false,
     {},
     {22050, 1, 160},
     "[ResamplerNode] Output bus sample rate must match outputSampleRate setting 16000."},
    {"no input rate",
     0,
     16000,
     {},
     {16000, 1, 160},
     false,
     {},
     {16000, 1, 160},
     "[ResamplerNode] Input sample rate must be defined."},
    {"fractional input",
     44100,
     0,
     {},
     {48000, 1, 512},
     false,
     {},
     {48000, 1, 512},
     "[ResamplerNode] Input number of frames cannot have fractional part."},
    {"nothing known", 48000, 16000, {}, {}, false, {}, {}, ""},
    {"converted block too long",
     16000,
     48000,
     {16000, 1, 20000},
     {},
     false,
     {16000, 1, 20000},
     {48000, 1, 0},
     "[ResamplerNode] Number of frames 60000 exceeds the maximum of 48000."},
    {"input block too long",
     0,
     16000,
     {48000, 1, 48001},
     {},
     false,
     {48000, 1, 48001},
     {},
     "[ResamplerNode] Number of frames 48001 exceeds the maximum of 48000."},
};

// Down by three, up by three, and 44.1 to 48 kHz, in blocks whose frame counts come out whole.
struct Conversion {
    // Both frame counts span the same time, so inputFrames * outputRate / inputRate must equal
    // outputFrames exactly: 441 * 48000 / 44100 = 480. A row that breaks this fails at
    // negotiation, before a block is processed.
    unsigned inputRate, outputRate, inputFrames, outputFrames;
};
const Conversion kConversions[] = {{48000, 16000, 480, 160}, {16000, 48000, 160, 480}, {44100, 48000, 441, 480}};

// Drives the converter as the node is meant to: each block appended to what the converter left,
// converted as a final chunk into at most `outputFrames`, the used input removed.
class DirectLinearConverter {
public:
    DirectLinearConverter() : state_(src_new(SRC_LINEAR, 1, &error_)) {}
    ~DirectLinearConverter() { src_delete(state_); }

    // Returns outputFrames samples however many the converter produced, since the vector is sized
    // and zeroed beforehand. The converter state and the unused input both carry over to the next
    // call, so one object must serve a single stream, with its blocks given in order.
    std::vector<float> convert(const std::vector<float>& block, double ratio, unsigned outputFrames) {
        pending_.insert(pending_.end(), block.begin(), block.end());
        std::vector<float> out(outputFrames, 0.0f);
        SRC_DATA data{};
        // Taken after the insert above, which may move the vector's storage.
        data.data_in = pending_.data();
        data.input_frames = static_cast<long>(pending_.size());
        data.data_out = out.data();
        data.output_frames = static_cast<long>(outputFrames);
        // libsamplerate wants output rate over input rate, so 48000 to 16000 is one third and not
        // three.
        data.src_ratio = ratio;
        data.end_of_input = 1;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(src_process(state_, &data), 0);
        // The converter may use fewer frames than it was offered, and the rest must lead the next
        // block or samples would go missing. With one channel a frame is one float, so the frame
        // count serves directly as an iterator offset.
        pending_.erase(pending_.begin(), pending_.begin() + data.input_frames_used);
        return out;
    }

private:
    // Must stay declared before state_: members are initialised in this order, and src_new writes
    // its error code here. The other way round, the 0 would overwrite that code.
    int error_ = 0;
    SRC_STATE* state_;
    std::vector<float> pending_;
};

} // namespace

TEST_F(ResamplerNodeTest, NegotiationFollowsTheConfiguredRates) {
    for (const ResamplerCase& c : kNegotiationCases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, made before the node so that lines logged while the node is
        // built count as well.
        CapturingLogDestination log;
        ResamplerNode node(rates(c.inputRate, c.outputRate));
        // Copies, because setBusFormat writes to both arguments and the table is const.
        AudioBusFormat input = c.input, output = c.output;
        EXPECT_EQ(node.setBusFormat(input, output), c.accepted);
        EXPECT_EQ(input, c.expectedInput) << input.toString();
        EXPECT_EQ(output, c.expectedOutput) << output.toString();
        const auto lines = log.lines();
        if (*c.log == '\0') {
            // The streamed text is evaluated only when the check fails, that is when there is a
            // line, so front() is not called on an empty list.
            EXPECT_TRUE(lines.empty()) << lines.front().second;
        } else {
            // Fatal, since the two checks after it read the first line. A failure here ends the
            // whole test, and later rows do not run.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines.front().first, LogLevel::Error);
            EXPECT_EQ(lines.front().second, c.log);
        }
    }
}

TEST_F(ResamplerNodeTest, FramesAreComputedInSinglePrecision) {
    EXPECT_FLOAT_EQ(ResamplerNode::getNumberOfFrames(48000, 16000, 480), 160.0f);
    // The fraction is kept and not rounded away, which is what lets a block of 512 frames from
    // 44100 to 48000 be recognised as not fitting. The tolerance leaves room for float, whose
    // values near 557 lie about 0.00006 apart.
    EXPECT_NEAR(ResamplerNode::getNumberOfFrames(44100, 48000, 512), 557.2789f, 1e-3);
}

TEST_F(ResamplerNodeTest, UnknownKeysAreLoggedAndKnownOnesRead) {
    CapturingLogDestination log;
    // The output rate is given as text and must still read as the number 16000. The unknown key x
    // costs a log line but does not stop the node from being built.
    ResamplerNode node(
        {{"inputSampleRate", ZVAny(44100)}, {"outputSampleRate", ZVAny("16000")}, {"x", ZVAny(1)}});
    EXPECT_EQ(node.getInputSampleRate(), 44100u);
    EXPECT_EQ(node.getOutputSampleRate(), 16000u);
    EXPECT_TRUE(log.contains("[ResamplerNode] Unknown configuration key: x"));
    // A value that cannot be read as a rate, here a nested map, makes the constructor throw,
    // unlike an unknown key.
    EXPECT_THROW(ResamplerNode({{"inputSampleRate", ZVAny(ZVAnyMap{})}}), std::exception);
}

// No format is negotiated first: process is called straight on the buses. The result must equal
// the input exactly, so equal rates may not send samples through arithmetic that rounds.
TEST_F(ResamplerNodeTest, EqualRatesCopyTheBlock) {
    ResamplerNode node(rates(48000, 48000));
    Block in(1, 64), out(1, 64);
    for (unsigned f = 0; f < 64; ++f)
        in.storage[0][f] = 0.01f * static_cast<float>(f);
    AudioBus input(&in.buffer), output(&out.buffer);
    EXPECT_TRUE(node.process(input, output));
    EXPECT_EQ(out.storage[0], in.storage[0]);
}

TEST_F(ResamplerNodeTest, BlocksMatchTheLinearConverterDrivenDirectly) {
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(std::to_string(c.inputRate) + " -> " + std::to_string(c.outputRate));
        ResamplerNode node(rates(c.inputRate, c.outputRate));
        AudioBusFormat inputFormat(c.inputRate, 1, c.inputFrames), outputFormat;
        ASSERT_TRUE(node.setBusFormat(inputFormat, outputFormat));
        ASSERT_EQ(outputFormat.numberOfFrames, c.outputFrames);

        // Lives across all 100 blocks of a conversion, as the node does. Made anew inside the loop
        // it would lose its position and left-over input, and the two would part after the first
        // block.
        DirectLinearConverter reference;
        Block in(1, c.inputFrames, c.inputRate), out(1, c.outputFrames, c.outputRate);
        AudioBus input(&in.buffer), output(&out.buffer);
        // Counts on through the blocks, so the signal does not start over at each one.
        uint64_t n = 0;
        for (int block = 0; block < 100; ++block) {
            // A chirp-like signal, so that every interpolated value differs from its neighbours.
            for (unsigned f = 0; f < c.inputFrames; ++f, ++n)
                in.storage[0][f] =
                    std::sin(0.001f * static_cast<float>(n) * (1.0f + 0.0001f * static_cast<float>(n)));
            // Samples the conversion does not write must come out as silence, not as these.
            out.fill(5.0f);
            ASSERT_TRUE(node.process(input, output));
            // The cast comes before the division: in whole numbers 16000 / 48000 would be 0 and
            // 48000 / 44100 would be 1.
            const std::vector<float> expected = reference.convert(
                in.storage[0], static_cast<double>(c.outputRate) / c.inputRate, c.outputFrames);
            // Compared exactly, with no tolerance, so the node has to feed the converter the same
            // chunks and the same ratio as the reference does.
            ASSERT_EQ(out.storage[0], expected) << "block " << block;
        }
    }
}

// Block after block the node must give one continuous stream: a constant stays that constant
// after the first block, and a sine has no gap or step where one block meets the next. (Matching a
// reference that is driven the same way cannot show a gap both make.)
TEST_F(ResamplerNodeTest, ConsecutiveBlocksJoinWithoutAGap) {
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(std::to_string(c.inputRate) + " -> " + std::to_string(c.outputRate));
        // With these values the step limit below is about 0.13 at 16000 Hz and 0.043 at 48000 Hz.
        // A run of zeros near a crest of 0.5 goes far beyond either.
        constexpr double kFrequency = 440.0, kAmplitude = 0.5;
        // The largest step between neighbouring samples of the sine at the output rate, with room
        // for the interpolation.
        const double maxStep = 1.5 * 2.0 * M_PI * kFrequency / c.outputRate * kAmplitude;
        // The constant reveals samples that are missing or too small, and the sine also reveals
        // ones that are skipped or repeated, which a constant would hide.
        for (bool sine : {false, true}) {
            SCOPED_TRACE(sine ? "sine" : "constant");
            ResamplerNode node(rates(c.inputRate, c.outputRate));
            AudioBusFormat inputFormat(c.inputRate, 1, c.inputFrames), outputFormat;
            ASSERT_TRUE(node.setBusFormat(inputFormat, outputFormat));
            Block in(1, c.inputFrames, c.inputRate), out(1, c.outputFrames, c.outputRate);
            AudioBus input(&in.buffer), output(&out.buffer);
            // All output blocks end to end, so a join becomes an ordinary pair of neighbours, such
            // as frames 159 and 160 when blocks hold 160.
            std::vector<float> stream;
            uint64_t n = 0;
            for (int block = 0; block < 50; ++block) {
                for (unsigned f = 0; f < c.inputFrames; ++f, ++n)
                    in.storage[0][f] = sine ? static_cast<float>(kAmplitude * std::sin(2.0 * M_PI * kFrequency *
                                                                                       double(n) / c.inputRate))
                                            : 0.5f;
                // Well outside both limits, so a sample the node leaves unwritten fails the check
                // instead of passing with a value from the block before.
                out.fill(5.0f);
                ASSERT_TRUE(node.process(input, output));
                stream.insert(stream.end(), out.storage[0].begin(), out.storage[0].end());
            }
            // Skips the first block, where the converter is still starting up. The first step
            // measured for the sine is the join itself, from the last frame of block 0 to the
            // first of block 1.
            for (size_t i = c.outputFrames; i < stream.size(); ++i) {
                if (sine)
                    ASSERT_LE(std::fabs(stream[i] - stream[i - 1]), maxStep) << "output frame " << i;
                else
                    ASSERT_NEAR(stream[i], 0.5f, 1e-6f) << "output frame " << i;
            }
        }
    }
}

TEST_F(ResamplerNodeTest, OutputFramesBeyondTheConversionAreSilent) {
    // An output block longer than the conversion gives (as after a rate change the graph has not
    // negotiated yet): the tail is silence, not what the buffer held.
    ResamplerNode node(rates(0, 16000));
    // 480 frames at 48000 Hz make 160 at 16000 Hz, 40 fewer than the output holds. The 3.0 is
    // there to show up wherever the tail is not cleared.
    Block in(1, 480, 48000, 0.5f), out(1, 200, 16000, 3.0f);
    AudioBus input(&in.buffer), output(&out.buffer);
    ASSERT_TRUE(node.process(input, output));
    EXPECT_NEAR(out.storage[0][100], 0.5f, 1e-6f);
    // Begins at 161, so frame 160, right at the end of the conversion, is not checked either way.
    for (unsigned f = 161; f < 200; ++f)
        ASSERT_EQ(out.storage[0][f], 0.0f) << f;
}

TEST_F(ResamplerNodeTest, NestingAndRateNodesDescribeThemselves) {
    struct Described {
        const char* type;
        const char* displayName;
        const char* description;
    };
    const Described table[] = {
        {"Resampler", "Resampler",
         "Resamples audio between two audio nodes running with different sample rates. At least one of the "
         "input "
         "and output sample rate settings has to be set."},
        {"ResampledSource", "Resampled Source",
         "Encapsulates a SingleBusAudioSourceNode and provides environment for it with specified sample "
         "rate."},
        {"ResampledSink", "Resampled Sink",
         "Encapsulates a SingleBusAudioSinkNode and provides environment for it with specified sample rate."},
        {"SubgraphSource", "Subgraph Source", "Encapsulates multiple nodes into a SourceNode."},
        {"SubgraphSink", "Subgraph Sink", "Encapsulates multiple nodes into a SinkNode."},
        {"SubgraphProcessor", "Subgraph Processor", "Encapsulates multiple nodes into a ProcessorNode."},
    };
    ZentrovaNodeFactory factory;
    for (const Described& d : table) {
        SCOPED_TRACE(d.type);
        const auto types = factory.getNodeTypes();
        // Looked up by type, so the factory may list further types and in any order.
        const auto it =
            std::find_if(types.begin(), types.end(), [&](const NodeTypeInfo& i) { return i.type == d.type; });
        ASSERT_NE(it, types.end());
        EXPECT_EQ(it->displayName, d.displayName);
        EXPECT_EQ(it->description, d.description);
        // All six types share these two categories, and the vector comparison also fixes their
        // order.
        EXPECT_EQ(it->categories, (std::vector<std::string>{"Audio Processing", "Utility"}));
        EXPECT_TRUE(it->properties.empty());
        EXPECT_TRUE(it->configuration.empty());
    }
}

// A graph whose resampler refuses the caller's rate negotiates again on every block (a mended graph
// plays at once); the refusal, logged at the first block, builds no text and allocates nothing on
// the blocks after it.
TEST_F(ResamplerNodeTest, ARefusalRepeatedOnEveryBlockIsLoggedOnceAndAllocatesNothing) {
    CapturingLogDestination log(LogLevel::Warning);
    ResamplerNode node(rates(44100, 48000));
    node.setObjectID("r");
    AudioGraph graph("refused", ZVAnyMap());
    ASSERT_TRUE(graph.addNode(node, false).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, node, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(node, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    Block in(1, 480, 48000, 0.25f), out(1, 480, 48000, -1.0f);
    // start() succeeded above although the rates clash: the caller's 48000 meets the configured
    // 44100 only once a block arrives.
    EXPECT_FALSE(graph.processBuffer(&in.buffer, &out.buffer));
    const std::string refusal = "[ResamplerNode] Input bus sample rate must match inputSampleRate setting 44100.";
    EXPECT_TRUE(log.contains(refusal));
    // Read after the first refused block, so the 300 added below are those of the loop alone.
    const uint64_t failedBefore = graph.getFailedBlockCount();
    {
        // Starts after the first block, which is the one that builds and logs the text. Anything
        // added to this scope must not allocate, or the count of zero fails.
        test::AllocationCounter counter;
        for (int block = 0; block < 300; ++block)
            EXPECT_FALSE(graph.processBuffer(&in.buffer, &out.buffer));
        EXPECT_EQ(counter.getAllocationCount(), 0u);
    }
    EXPECT_EQ(graph.getFailedBlockCount(), failedBefore + 300);
    // The buffer began at -1, so a refused block has to write silence and not merely leave the
    // output alone.
    EXPECT_TRUE(out.allEqual(0.0f));
    // Counts exact matches over all 301 refused blocks; contains() above would be content with any
    // number of repeats.
    size_t refusals = 0;
    for (const auto& [level, message] : log.lines())
        refusals += message == refusal ? 1 : 0;
    EXPECT_EQ(refusals, 1u);
    ASSERT_TRUE(graph.stop().isSuccess());
}
