// The fixture nodes the graph tests build on: they must do exactly what their comments promise.
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/engines/ZentrovaSDK.h>

#include "../support/TestEventNode.h"
#include "../support/TestNodeFactory.h"
#include "../support/TestProcessorNode.h"
#include "../support/TestSinkNode.h"
#include "../support/TestSourceNode.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Planar test buffer that owns its memory: one vector per channel, filled with -1 so that a sample
// nobody wrote shows up as neither silence nor a plausible result.
struct Block {
    // The buffer is given pointers.data() while the entries are still null, and the loop fills
    // them afterwards. This relies on the buffer keeping the array's address instead of reading
    // the entries at construction.
    Block(unsigned channels, unsigned frames)
        : storage(channels, std::vector<float>(frames, -1.0f)), pointers(channels),
          buffer(channels, frames, false, 48000, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c)
            pointers[c] = storage[c].data();
    }
    // Members are initialised in declaration order, so storage and pointers have to stay ahead of
    // the buffer that is built over them.
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// The arguments are sample rate, channels and frames per block. The two formats differ in channel
// count only, so a mismatch between them is always about channels.
const AudioBusFormat kStereo(48000, 2, 4);
const AudioBusFormat kMono(48000, 1, 4);

class TestNodes : public ::testing::Test {
protected:
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }
};

} // namespace

TEST_F(TestNodes, SourceFormatRules) {
    struct Case {
        FormatBehaviour behaviour;
        AudioBusFormat preferred;
        std::vector<AudioBusFormat> given;
        bool accepted;
        std::vector<AudioBusFormat> after;
    };
    // The rows cover in turn: unset buses take the preferred format; a bus already set to
    // something else is refused and left alone; without a preference an unset bus copies the one
    // that is set; with nothing set anywhere the call succeeds and leaves the bus unset. The last
    // two rows force a refusal and an acceptance that fills nothing in.
    const Case cases[] = {
        {FormatBehaviour::Accept, kStereo, {{}, {}}, true, {kStereo, kStereo}},
        {FormatBehaviour::Accept, kStereo, {kMono}, false, {kMono}},
        {FormatBehaviour::Accept, {}, {{}, kMono}, true, {kMono, kMono}},
        {FormatBehaviour::Accept, {}, {{}}, true, {{}}},
        {FormatBehaviour::Refuse, kStereo, {{}}, false, {{}}},
        {FormatBehaviour::LeaveUnset, kStereo, {{}}, true, {{}}},
    };
    for (const auto& c : cases) {
        // The row's list of given formats also decides how many outputs the source has, so both
        // always agree in size.
        TestSourceNode source(static_cast<uint32_t>(c.given.size()), c.behaviour, c.preferred);
        AudioBusFormatVector formats(c.given);
        EXPECT_EQ(source.setBusFormats(formats), c.accepted);
        EXPECT_EQ(formats, AudioBusFormatVector(c.after)) << formats.toString();
        // Checked for refused rows too: the source remembers the formats as they stood when the
        // call ended, whatever it answered.
        EXPECT_EQ(source.getNegotiatedFormats(), c.after);
    }
}

TEST_F(TestNodes, SourceRampContinuesAcrossBlocksAndSkipsUnconnectedBuses) {
    TestSourceNode source(2);
    source.setLevel(1.0f);
    source.setChannelStep(10.0f);
    source.setBusStep(100.0f);
    source.setRampStep(0.5f);
    Block bus1(2, 4);
    // Bus 0 gets no buffer, so produce has to pass over it and still number bus 1 as the second
    // bus, which is where the 100 in the expected sample comes from.
    AudioBusVector outputs(2);
    outputs.getBus(1).setBuffer(&bus1.buffer);

    source.produce(outputs);
    source.produce(outputs);
    EXPECT_EQ(source.getProduceCalls(), 2u);
    // Two blocks of four frames; the unconnected first bus does not keep the frame count from
    // advancing.
    EXPECT_EQ(source.getFramesProduced(), 8u);
    // second block, bus 1, channel 1, frame 3: 1 + 100 + 10 + 0.5 * 7
    EXPECT_EQ(bus1.buffer.getSample(1, 3), 114.5f);
}

TEST_F(TestNodes, ProcessorFollowsItsInputsOrChangesTheChannelCount) {
    TestProcessorNode follower;
    AudioBusFormatVector in1({kStereo}), out1(1);
    EXPECT_TRUE(follower.setBusFormats(in1, out1));
    EXPECT_EQ(out1.getBusFormat(0), kStereo);
    AudioBusFormatVector none(1), none2(1);
    EXPECT_FALSE(follower.setBusFormats(none, none2)) << "nothing set anywhere";

    // One input, two outputs and a fixed output channel count of 1. Rate and block size still come
    // from the input, so stereo at 48000 with 4 frames becomes kMono on both outputs.
    TestProcessorNode toMono(1, 2, FormatBehaviour::Accept, 1);
    AudioBusFormatVector in2({kStereo}), out2(2);
    EXPECT_TRUE(toMono.setBusFormats(in2, out2));
    EXPECT_EQ(out2.getBusFormat(1), kMono);
    // The first output is already stereo, which contradicts the fixed mono output, so the call
    // must refuse rather than overwrite it.
    AudioBusFormatVector in3({kStereo}), out3({kStereo, {}});
    EXPECT_FALSE(toMono.setBusFormats(in3, out3));
}

TEST_F(TestNodes, ProcessorAppliesGainAndSilencesOutputsWithoutInput) {
    TestProcessorNode processor(1, 1);
    processor.setValue("gain", ZVAny(2.0f));
    Block in(2, 4), out(2, 4);
    // Channel 0 holds 1, 2, 3, 4 and channel 1 a constant -1, so with a gain of 2 frame 3 of
    // channel 0 becomes 8 and channel 1 becomes -2. Different contents would expose swapped
    // channels.
    for (unsigned f = 0; f < 4; ++f) {
        in.buffer.setSample(0, f, 1.0f + f);
        in.buffer.setSample(1, f, -1.0f);
    }
    AudioBusVector inputs(in.buffer), outputs(out.buffer);
    processor.process(inputs, outputs);
    EXPECT_EQ(out.buffer.getSample(0, 3), 8.0f);
    EXPECT_EQ(out.buffer.getSample(1, 0), -2.0f);

    // The output still holds 8 from the previous call, so reading 0 proves that silence was
    // written and the block not merely skipped.
    AudioBusVector disconnected(1);
    processor.process(disconnected, outputs);
    EXPECT_EQ(out.buffer.getSample(0, 3), 0.0f);
}

TEST_F(TestNodes, SinkRecordsTheLastBlockAndAHistory) {
    // The final argument, 6, is how many samples the history keeps. Two blocks of four bring
    // eight, so 0 to 5 are stored and the last two are only counted as overflow.
    TestSinkNode sink(1, FormatBehaviour::Accept, {}, 4, 6);
    Block in(1, 4);
    AudioBusVector inputs(in.buffer);
    for (int block = 0; block < 2; ++block) {
        for (unsigned f = 0; f < 4; ++f)
            in.buffer.setSample(0, f, static_cast<float>(block * 4 + f));
        sink.consume(inputs);
    }
    EXPECT_EQ(sink.getLastBlockFormat(0), AudioBusFormat(48000, 1, 4));
    // Only the latest block answers here: frame 2 of the second block is 1 * 4 + 2 = 6, where the
    // first block had 2.
    EXPECT_EQ(sink.getSample(0, 0, 2), 6.0f);
    EXPECT_EQ(sink.getSample(0, 1, 2), 0.0f) << "no such channel";
    EXPECT_EQ(sink.getHistory(), (std::vector<float>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(sink.getHistoryOverflow(), 2u);
}

TEST_F(TestNodes, EventNodeEmitsTicksAndRecordsWhatItReceives) {
    TestEventNode node;
    int seen = -1;
    node.addEventListener("tick", [&](const std::string&, const ZVAny& data) {
        seen = ZVAny::convert<ZVAnyMap>(data).get<int>("value");
    });
    // The listener writes to a local variable that is read on the next line, so the event has to
    // be delivered before callAction returns.
    ASSERT_TRUE(node.callAction("emit", ZVAnyMap{{"value", ZVAny(7)}}).isSuccess());
    EXPECT_EQ(seen, 7);
    node.emitTick(9);
    EXPECT_EQ(seen, 9);
    ASSERT_TRUE(node.callAction("receive", ZVAnyMap{{"value", ZVAny(3)}}).isSuccess());
    EXPECT_EQ(node.getReceivedCount(), 1u);
    EXPECT_EQ(node.getLastReceived().get<int>("value"), 3);
    EXPECT_EQ(node.getNumberOfInputs(), 0u);
}

TEST_F(TestNodes, FactoryBuildsEachFixtureFromItsConfiguration) {
    TestNodeFactory factory;
    auto source =
        factory.createNode("Source", ZVAnyMap{{"numberOfOutputs", ZVAny(3)}, {"behaviour", ZVAny("refuse")}});
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->getNumberOfOutputs(), 3u);
    AudioBusFormatVector formats(3);
    // The cast is unchecked and holds only while the factory builds a TestSourceNode for "Source".
    // All three buses are unset, so the refusal can come only from the configured behaviour.
    EXPECT_FALSE(static_cast<TestSourceNode&>(*source).setBusFormats(formats));

    auto sink = factory.createNode("Sink", ZVAnyMap{{"sampleRate", ZVAny(44100)},
                                                    {"numberOfChannels", ZVAny(2)},
                                                    {"numberOfFrames", ZVAny(128)}});
    // The single bus starts unset, so the format read back must be the one assembled from the
    // three configuration values.
    AudioBusFormatVector sinkFormats(1);
    EXPECT_TRUE(static_cast<TestSinkNode&>(*sink).setBusFormats(sinkFormats));
    EXPECT_EQ(sinkFormats.getBusFormat(0), AudioBusFormat(44100, 2, 128));

    EXPECT_NE(factory.createNode("Events", {}), nullptr);
    // The gain goes in as a double and is read as a float; 0.5 is exact in both, so comparing for
    // equality is sound.
    EXPECT_EQ(ZVAny::convert<float>(
                  factory.createNode("Processor", ZVAnyMap{{"gain", ZVAny(0.5)}})->getValue("gain").value()),
              0.5f);
}
