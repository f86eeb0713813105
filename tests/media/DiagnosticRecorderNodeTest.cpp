#include <zentrova/media/DiagnosticRecorderNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/builtin/ZentrovaNodeFactory.h>

#include "../support/AllocationCounter.h"
#include "../support/CapturingLogDestination.h"
#include "MediaSdk.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <filesystem>
#include <stdexcept>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// A planar block whose channel c carries signal(frame, c) for frames counted from `first`.
struct DiagnosticBlock {
    DiagnosticBlock(unsigned channels, unsigned frames, unsigned rate)
        : storage(channels, std::vector<float>(frames, 0.0f)),
          out(channels, std::vector<float>(frames, 0.0f)), inPointers(channels), outPointers(channels),
          input(channels, frames, false, rate, pointers(storage, inPointers)),
          output(channels, frames, false, rate, pointers(out, outPointers)), inputBus(&input),
          outputBus(&output) {}
    static float** pointers(std::vector<std::vector<float>>& blocks, std::vector<float*>& array) {
        for (size_t c = 0; c < blocks.size(); ++c)
            array[c] = blocks[c].data();
        return array.data();
    }
    template <typename Signal> void fill(uint64_t first, Signal signal) {
        for (size_t c = 0; c < storage.size(); ++c)
            for (size_t f = 0; f < storage[c].size(); ++f)
                storage[c][f] = signal(first + f, unsigned(c));
    }
    std::vector<std::vector<float>> storage, out;
    std::vector<float*> inPointers, outPointers;
    AudioBuffer<float> input, output;
    AudioBus inputBus, outputBus;
};

// Distinct, 16-bit-exact values: frame f of channel c.
float marker(uint64_t frame, unsigned channel) {
    return float(int((frame * 7 + channel * 1000) % 20000) - 10000) / 32768.0f;
}

// Runs `frames` frames through the node (or a tap) in blocks, from frame `first` on.
template <typename Processor>
void feed(Processor& node, uint64_t first, uint64_t frames, unsigned channels, unsigned rate, unsigned block = 480) {
    DiagnosticBlock b(channels, block, rate);
    for (uint64_t done = 0; done < frames; done += block) {
        b.fill(first + done, marker);
        node.process(b.inputBus, b.outputBus);
        EXPECT_EQ(b.out, b.storage) << "passes its input through";
    }
}

// The decoded dump of a WAV and its rate and channels.
struct Dumped {
    std::vector<float> samples;
    unsigned rate = 0, channels = 0;
    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

Dumped readDump(const std::string& path) {
    Dumped d;
    d.samples = decodedWav(path, &d.rate, &d.channels);
    return d;
}

// The dump holds frames [first, first + count) of marker, channel by channel.
void expectMarkers(const Dumped& d, uint64_t first, uint64_t count) {
    ASSERT_EQ(d.frames(), count);
    for (uint64_t f = 0; f < count; ++f)
        for (unsigned c = 0; c < d.channels; ++c)
            ASSERT_NEAR(d.samples[f * d.channels + c], marker(first + f, c), 1.5 / 32768)
                << "frame " << f << " channel " << c;
}

class DiagnosticRecorderNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startSdkOnce(); }
    void TearDown() override { ZentrovaSDK::setFilePathsRestricted(false); }
    TemporaryDirectory dir;
};

} // namespace

TEST_F(DiagnosticRecorderNodeTest, TypeInformationAndRegistration) {
    const NodeTypeInfo info = DiagnosticRecorderNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.DiagnosticRecorder");
    EXPECT_EQ(info.displayName, "DiagnosticRecorder");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Utility"}));
    EXPECT_EQ(info.getConfiguration("sampleSeconds").get<int>("default"), 30);
    EXPECT_TRUE(info.getProperty("currentFrames").get<bool>("readOnly"));
    const ZVAnyMap dump = info.getAction("dump");
    EXPECT_EQ(dump.get<std::string>("returnType"), "string");
    const ZVAnyMap path = ZVAny::convert<ZVAnyMap>(ZVAny::convert<ZVAnyMap>(dump.at("parameters")).at("filePath"));
    EXPECT_TRUE(path.get<bool>("isOptional"));
    EXPECT_EQ(path.get<std::string>("description").find("/tmp"), std::string::npos);
    EXPECT_EQ(ZentrovaNodeFactory::getBuiltInNodeTypeNames().at(14), "DiagnosticRecorder");
    EXPECT_TRUE(ZentrovaNodeFactory().hasNodeType("DiagnosticRecorder"));

    for (const int seconds : {0, -1, 100000}) {
        try {
            DiagnosticRecorderNode node(ZVAnyMap{{"sampleSeconds", ZVAny(seconds)}});
            ADD_FAILURE() << seconds << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("sampleSeconds"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(DiagnosticRecorderNode(ZVAnyMap{}).getSampleSeconds(), 30u);
}

TEST_F(DiagnosticRecorderNodeTest, DumpActionPathsAndAnswers) {
    auto created = ZentrovaNodeFactory().createNode("DiagnosticRecorder", {{"sampleSeconds", ZVAny(1)}});
    auto& node = dynamic_cast<DiagnosticRecorderNode&>(*created);
    node.setObjectID("diag");

    // Nothing has passed yet.
    Result<ZVAny> answer = node.callAction("dump", {});
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.error().message, "dump failed or already in progress");

    feed(node, 0, 4800, 2, 48000);
    // The whole 64-bit count, not its low 32 bits.
    EXPECT_EQ(std::any_cast<long long>(node.getValue("currentFrames").value().toAny()), 4800);
    CapturingLogDestination log;
    answer = node.callAction("dump", {});
    ASSERT_TRUE(answer.isSuccess()) << answer.error().message;
    const std::string defaultPath = sdkPath("tmp") + "/diag_recording.wav";
    EXPECT_EQ(ZVAny::convert<std::string>(answer.value()), defaultPath);
    EXPECT_TRUE(log.contains("[DiagnosticRecorderNode] Dumped recording to: " + defaultPath));
    expectMarkers(readDump(defaultPath), 0, 4800);

    answer = node.callAction("dump", {{"filePath", ZVAny(dir.file("x"))}});
    ASSERT_TRUE(answer.isSuccess());
    EXPECT_EQ(ZVAny::convert<std::string>(answer.value()), dir.file("x_recording.wav"));
    expectMarkers(readDump(dir.file("x_recording.wav")), 0, 4800);

    // Asset paths resolve; under the path policy a caller's path must lie in the asset
    // directories, while the default in the SDK temporary directory is still allowed.
    answer = node.callAction("dump", {{"filePath", ZVAny("@output/diag")}});
    ASSERT_TRUE(answer.isSuccess());
    EXPECT_TRUE(std::filesystem::exists(sdkPath("output") + "/diag_recording.wav"));
    ZentrovaSDK::setFilePathsRestricted(true);
    answer = node.callAction("dump", {{"filePath", ZVAny(dir.file("y"))}});
    ASSERT_TRUE(answer.isError());
    EXPECT_NE(answer.error().message.find("Permission denied"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("y_recording.wav")));
    EXPECT_TRUE(node.callAction("dump", {{"filePath", ZVAny("")}}).isSuccess());

    // A directory that does not exist: the write fails and so does the action.
    ZentrovaSDK::setFilePathsRestricted(false);
    answer = node.callAction("dump", {{"filePath", ZVAny(dir.file("none/z"))}});
    ASSERT_TRUE(answer.isError());
    EXPECT_TRUE(log.contains("[DiagnosticRecorderNode] Could not save output file: " + dir.file("none/z_recording.wav")));
}

TEST_F(DiagnosticRecorderNodeTest, KeepsExactlyTheNewestSampleSecondsAndDumpsRepeatably) {
    DiagnosticRecorderNode node(ZVAnyMap{{"sampleSeconds", ZVAny(1)}});
    // 1.5 s of stereo at 48 kHz in blocks of 500 (not a divisor of the capacity).
    feed(node, 0, 72000, 2, 48000, 500);
    ASSERT_TRUE(node.dump(dir.file("a"), Codec::WAV, false));
    const Dumped first = readDump(dir.file("a_recording.wav"));
    EXPECT_EQ(first.rate, 48000u);
    EXPECT_EQ(first.channels, 2u);
    expectMarkers(first, 72000 - 48000, 48000);

    // A second dump sees the same audio again, and what arrived in between.
    ASSERT_TRUE(node.dump(dir.file("b"), Codec::WAV, false));
    expectMarkers(readDump(dir.file("b_recording.wav")), 72000 - 48000, 48000);
    feed(node, 72000, 1000, 2, 48000, 500);
    ASSERT_TRUE(node.dump(dir.file("c"), Codec::WAV, false));
    expectMarkers(readDump(dir.file("c_recording.wav")), 73000 - 48000, 48000);
    EXPECT_EQ(node.getCurrentFrames(), 73000u);

    // A block longer than the buffer leaves only its newest frames.
    feed(node, 100000, 60000, 2, 48000, 60000);
    ASSERT_TRUE(node.dump(dir.file("d"), Codec::WAV, false));
    expectMarkers(readDump(dir.file("d_recording.wav")), 160000 - 48000, 48000);
}

TEST_F(DiagnosticRecorderNodeTest, FormatsBeyondTheStorageStayInBoundsAndFormatChangesEmptyTheBuffer) {
    DiagnosticRecorderNode node(ZVAnyMap{{"sampleSeconds", ZVAny(1)}});
    struct Case {
        unsigned rate, channels;
        uint64_t frames;
        uint64_t kept; // frames the dump holds
        unsigned keptChannels;
    };
    const Case cases[] = {
        {96000, 4, 144000, 48000, 2}, // half a second at 96 kHz; channels 3 and 4 pass through only
        {16000, 1, 8000, 8000, 1},
        {16000, 1, 40000, 16000, 1},
        {44100, 2, 1200, 1200, 2},
    };
    uint64_t first = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        // The previous format's frames are gone: the dump fails until a block of this one arrives.
        feed(node, first, c.frames, c.channels, c.rate, 400);
        ASSERT_TRUE(node.dump(dir.file("f"), Codec::WAV, false));
        const Dumped d = readDump(dir.file("f_recording.wav"));
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_EQ(d.channels, c.keptChannels);
        expectMarkers(d, first + c.frames - c.kept, c.kept);
        first += c.frames;
    }
    // A negotiated format empties the buffer too.
    AudioBusFormat in(44100, 2, 400), out;
    EXPECT_TRUE(node.setBusFormat(in, out));
    EXPECT_EQ(out, in);
    DiagnosticRecorderNode::TapNode* tap = node.createTap("t");
    feed(*tap, 0, 800, 2, 44100, 400);
    EXPECT_TRUE(tap->setBusFormat(in, out));
    EXPECT_FALSE(node.dump(dir.file("g"), Codec::WAV, false)) << "the new tap is empty again";
}

TEST_F(DiagnosticRecorderNodeTest, TapsAreDumpedTogetherUnderOneBasePath) {
    DiagnosticRecorderNode node(ZVAnyMap{{"sampleSeconds", ZVAny(2)}});
    DiagnosticRecorderNode::TapNode* mic = node.createTap("mic");
    DiagnosticRecorderNode::TapNode* unnamed = node.createTap("");
    feed(node, 0, 4800, 2, 48000);
    feed(*mic, 1000, 960, 1, 16000);
    // A tap dumps only through its node.
    EXPECT_FALSE(mic->dump(dir.file("alone"), Codec::WAV));
    EXPECT_FALSE(std::filesystem::exists(dir.file("alone_mic.wav")));

    // The unnamed tap has nothing yet: the dump fails, but every other tap is written.
    EXPECT_FALSE(node.dump(dir.file("s"), Codec::WAV, false));
    expectMarkers(readDump(dir.file("s_recording.wav")), 0, 4800);
    expectMarkers(readDump(dir.file("s_mic.wav")), 1000, 960);
    EXPECT_EQ(readDump(dir.file("s_mic.wav")).rate, 16000u);

    feed(*unnamed, 0, 480, 2, 48000);
    EXPECT_TRUE(node.dump(dir.file("s"), Codec::WAV, false));
    expectMarkers(readDump(dir.file("s.wav")), 0, 480);

    // A dump that waits for the audio thread fails when no block comes to acknowledge it, and the
    // node is free for the next dump.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(node.dump(dir.file("w"), Codec::WAV, true));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_TRUE(node.dump(dir.file("w"), Codec::WAV, false));
}

TEST_F(DiagnosticRecorderNodeTest, BlocksAllocateNothingAcrossFormatChanges) {
    DiagnosticRecorderNode node(ZVAnyMap{{"sampleSeconds", ZVAny(1)}});
    DiagnosticBlock stereo(2, 512, 48000), quad(4, 512, 96000), mono(1, 256, 8000);
    stereo.fill(0, marker);
    quad.fill(0, marker);
    mono.fill(0, marker);
    node.process(stereo.inputBus, stereo.outputBus);
    uint64_t allocations = 0;
    {
        AllocationCounter counter;
        for (int i = 0; i < 300; ++i) {
            DiagnosticBlock& b = i % 3 == 0 ? stereo : i % 3 == 1 ? quad : mono;
            node.process(b.inputBus, b.outputBus);
        }
        allocations = counter.getAllocationCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(node.getCurrentFrames(), 512u + 100 * (512 + 512 + 256));
}
