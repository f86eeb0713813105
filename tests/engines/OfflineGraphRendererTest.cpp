#include <zentrova/engines/OfflineGraphRenderer.h>

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/AssetManager.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/media/Mp3Decoder.h>
#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/media/WavEncoder.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/objects/ZentrovaRuntime.h>
#include <tests/core/ScratchDirectory.h>
#include <tests/support/BindMount.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// inputNode -> gain 0.5 -> outputNode.
ZVAnyMap halfGainGraph(const std::string& id, ZVAnyMap settings = {}) {
    settings.set("id", ZVAny(id));
    settings.set("nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                                          {"id", ZVAny(id + "-gain")},
                                                          {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(0.5f)}})}})}));
    settings.set("connections",
                 ZVAny(ZVAnyVector{
                     ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny(id + "-gain")}}),
                     ZVAny(ZVAnyMap{{"sourceNode", ZVAny(id + "-gain")}, {"destinationNode", ZVAny("outputNode")}}),
                 }));
    return settings;
}

// sine -> gain 0.5 -> outputNode, for renders without input files.
ZVAnyMap sineGraph(const std::string& id) {
    ZVAnyMap graph = halfGainGraph(id, {{"numberOfInputs", ZVAny(0)}});
    graph.set("nodes", ZVAny(ZVAnyVector{
                           ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.SineGenerator")}, {"id", ZVAny(id + "-sine")}}),
                           ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                          {"id", ZVAny(id + "-gain")},
                                          {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(0.5f)}})}}),
                       }));
    graph.set("connections",
              ZVAny(ZVAnyVector{
                  ZVAny(ZVAnyMap{{"sourceNode", ZVAny(id + "-sine")}, {"destinationNode", ZVAny(id + "-gain")}}),
                  ZVAny(ZVAnyMap{{"sourceNode", ZVAny(id + "-gain")}, {"destinationNode", ZVAny("outputNode")}}),
              }));
    return graph;
}

// Distinct even 16-bit values, so half of each is exact in the output file.
short marker(size_t frame, unsigned channel) {
    return static_cast<short>(((frame * 37 + channel * 5003) % 30000) * 2 - 30000);
}

void writeWav(const std::string& path, unsigned rate, unsigned channels, size_t frames) {
    std::vector<short> samples(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            samples[f * channels + c] = marker(f, c);
    const std::vector<uint8_t> bytes = WavEncoder::encode(samples, rate, channels);
    ASSERT_TRUE(writeBytes(path, bytes));
}

// A 16-bit PCM WAV of no frames: the header alone, as sox writes one.
std::vector<uint8_t> headerOnlyWav(uint32_t rate, uint16_t channels) {
    std::vector<uint8_t> bytes;
    auto text = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    auto number = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    };
    text("RIFF");
    number(36, 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);
    number(1, 2); // PCM
    number(channels, 2);
    number(rate, 4);
    number(rate * channels * 2u, 4);
    number(channels * 2u, 2);
    number(16, 2);
    text("data");
    number(0, 4);
    return bytes;
}

struct Decoded {
    std::vector<float> samples;
    unsigned rate = 0, channels = 0;
    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

Decoded readWav(const std::string& path) {
    Decoded d;
    EXPECT_TRUE(WavDecoder::decode(path, d.samples, d.rate, d.channels)) << path;
    return d;
}

std::unique_ptr<AudioGraph> createGraph(const ZVAnyMap& config) {
    std::unique_ptr<ZentrovaObject> created(ZentrovaObjectFactory::createGraph(config, nullptr));
    auto* graph = dynamic_cast<AudioGraph*>(created.get());
    EXPECT_NE(graph, nullptr);
    created.release();
    return std::unique_ptr<AudioGraph>(graph);
}

ZVAnyMap fileEntry(const std::string& path, unsigned channels = 2, unsigned rate = 0) {
    return ZVAnyMap{{"filePath", ZVAny(path)}, {"numberOfChannels", ZVAny(channels)}, {"sampleRate", ZVAny(rate)}};
}

// Records the block indices a render reports and whether the engine called itself running then.
struct Progress {
    std::vector<uint32_t> blocks;
    bool runningDuringRender = true;
    OfflineGraphRenderer* engine = nullptr;
    static void update(uint32_t block, void* user) {
        auto* self = static_cast<Progress*>(user);
        self->blocks.push_back(block);
        const Result<ZVAny> running = self->engine->getValue("isRunning");
        self->runningDuringRender = self->runningDuringRender && running.isSuccess() &&
                                    ZVAny::convert<bool>(running.value());
    }
    bool counted(size_t expected) const {
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i] != i)
                return false;
        return blocks.size() == expected;
    }
};

class OfflineGraphRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ZentrovaSDK::isInitialized()) {
            ASSERT_TRUE(Zentrova::initialize(ZVAnyMap{}).isSuccess());
        }
    }
    void SetUp() override {
        // The SDK temporary directory is one of our own, where what a render left would show.
        previousTemporaryDirectory_ = ZentrovaSDK::getTemporaryDirectoryPath();
        std::filesystem::create_directories(dir.file("tmp"));
        ZentrovaSDK::getInstance().setTemporaryDirectoryPath(dir.file("tmp"));
    }
    void TearDown() override {
        ZentrovaSDK::setFilePathsRestricted(false);
        ZentrovaSDK::getInstance().setTemporaryDirectoryPath(previousTemporaryDirectory_);
    }

    std::unique_ptr<OfflineGraphRenderer> engine(const ZVAnyMap& config) {
        auto e = std::make_unique<OfflineGraphRenderer>("offline-" + std::to_string(++engines_), config);
        progress.engine = e.get();
        e->setProgressUpdateFunction(&Progress::update);
        e->setUserPointer(&progress);
        return e;
    }

    bool temporaryFilesLeft() const {
        return !std::filesystem::is_empty(dir.file("tmp"));
    }

    TemporaryDirectory dir;
    Progress progress;
    std::string previousTemporaryDirectory_;
    int engines_ = 0;
};

} // namespace

// Block lengths, limits and the frames that reach the output file, as a table.
TEST_F(OfflineGraphRendererTest, RendersTheBlocksItsSettingsGive) {
    const std::string second44k = dir.file("in44k.wav");
    writeWav(second44k, 44100, 2, 44100);
    const std::string half44k = dir.file("half44k.wav");
    writeWav(half44k, 44100, 2, 22050);
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        ZVAnyMap settings;
        size_t blocks;
        size_t blockFrames;
        unsigned outputRate = 0; // 0: the render rate
    };
    const Case cases[] = {
        // A render with inputs ends at the block in which the first player finds its file played
        // out: one block after the one holding its last frame.
        {"until the input plays out, 441-frame blocks", {second44k}, {}, 101, 441},
        {"a limit below the input", {second44k}, {{"maxNumberOfSecondsToRender", ZVAny(0.5)}}, 50, 441},
        {"a limit beyond any count", {second44k}, {{"maxNumberOfSecondsToRender", ZVAny(1e12)}}, 101, 441},
        {"a positive limit below one block", {second44k}, {{"maxNumberOfSecondsToRender", ZVAny(0.001)}}, 1, 441},
        {"a shorter second input does not end it", {second44k, half44k}, {}, 101, 441},
        {"no inputs: rate and limit", {}, {{"sampleRate", ZVAny(48000)}, {"maxNumberOfSecondsToRender", ZVAny(1.0)}},
         100, 480},
        {"22050 Hz in 3 ms blocks",
         {},
         {{"sampleRate", ZVAny(22050)}, {"bufferDurationMs", ZVAny(3)}, {"maxNumberOfSecondsToRender", ZVAny(1.0)}},
         333,
         66},
        {"the render rate over the input's", {second44k}, {{"sampleRate", ZVAny(48000)}, {"bufferDurationMs", ZVAny(20)}},
         51, 960},
        {"an output at its own rate",
         {},
         {{"sampleRate", ZVAny(48000)}, {"maxNumberOfSecondsToRender", ZVAny(0.3)}},
         30,
         480,
         16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZVAnyMap config = c.settings;
        ZVAnyVector inputs;
        for (const std::string& path : c.inputs)
            inputs.push_back(ZVAny(fileEntry(path)));
        config.set("inputFiles", ZVAny(inputs));
        const std::string out = dir.file("out.wav");
        config.set("outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(out, 2, c.outputRate))}));
        config.set("graph", ZVAny(c.inputs.empty() ? sineGraph("table")
                                                   : halfGainGraph("table", {{"numberOfInputs",
                                                                              ZVAny(unsigned(c.inputs.size()))}})));
        progress = Progress();
        auto e = engine(config);
        const Result<ZVAny> rendered = e->callAction("process", {});
        ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
        EXPECT_TRUE(ZVAny::convert<bool>(rendered.value()));
        EXPECT_TRUE(progress.counted(c.blocks)) << progress.blocks.size() << " blocks";
        EXPECT_TRUE(progress.runningDuringRender);
        EXPECT_FALSE(ZVAny::convert<bool>(e->getValue("isRunning").value()));
        EXPECT_EQ(e->getRenderFormat().blockFrames, c.blockFrames);

        const Decoded d = readWav(out);
        EXPECT_EQ(d.channels, 2u);
        const unsigned renderRate = e->getRenderFormat().sampleRate;
        if (c.outputRate == 0) {
            EXPECT_EQ(d.rate, renderRate);
            EXPECT_EQ(d.frames(), c.blocks * c.blockFrames);
        } else {
            EXPECT_EQ(d.rate, c.outputRate);
            const double expected = double(c.blocks * c.blockFrames) * c.outputRate / renderRate;
            EXPECT_NEAR(double(d.frames()), expected, 64.0);
        }
        EXPECT_FALSE(temporaryFilesLeft()) << "recorders delete their temporary files";
    }
}

TEST_F(OfflineGraphRendererTest, HalvesEveryInputSampleExactly) {
    const std::string in = dir.file("in.wav");
    writeWav(in, 48000, 2, 48000);
    auto e = engine(ZVAnyMap{
        {"graph", ZVAny(halfGainGraph("exact"))},
        {"inputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(in))})},
        {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(dir.file("out.wav")))})},
    });
    ASSERT_TRUE(e->callAction("process", {}).isSuccess());
    const Decoded d = readWav(dir.file("out.wav"));
    // 100 blocks of the file and the block in which the player finds it played out.
    ASSERT_EQ(d.frames(), 48480u);
    for (size_t f = 0; f < d.frames(); ++f)
        for (unsigned c = 0; c < 2; ++c)
            ASSERT_NEAR(d.samples[f * 2 + c], f < 48000 ? float(marker(f, c)) / 2.0f / 32768.0f : 0.0f, 1.0 / 32768)
                << f << "/" << c;

    // A second render plays the inputs from their start again.
    const std::vector<uint8_t> first = readBytes(dir.file("out.wav"));
    std::filesystem::remove(dir.file("out.wav"));
    ASSERT_TRUE(e->callAction("process", {}).isSuccess());
    EXPECT_EQ(readBytes(dir.file("out.wav")), first);
}

TEST_F(OfflineGraphRendererTest, RefusesSettingsItCannotRenderBeforeTheGraphStarts) {
    const std::string in = dir.file("in.wav");
    writeWav(in, 48000, 2, 4800);
    const std::string in100 = dir.file("in100.wav");
    writeWav(in100, 100, 2, 100);
    const std::string in768k = dir.file("in768k.wav");
    writeWav(in768k, 768000, 1, 7680);
    struct Case {
        const char* name;
        ZVAnyMap settings;
        std::vector<ZVAnyMap> inputs;
        std::vector<ZVAnyMap> outputs;
        std::string error;
    };
    const std::string out = dir.file("o.wav");
    const std::string noRate = "sampleRate value must be set on an OfflineGraphRenderer when there are no input files";
    const std::string finite = "maxNumberOfSecondsToRender must be a finite number of seconds, at least 0";
    const Case cases[] = {
        {"no inputs, no rate, no limit", {}, {}, {fileEntry(out)}, noRate},
        {"no inputs, no limit",
         {{"sampleRate", ZVAny(48000)}},
         {},
         {fileEntry(out)},
         "maxNumberOfSecondsToRender value must be set on an OfflineGraphRenderer to a non-zero value when there are "
         "no input files"},
        {"blocks of no frames",
         {{"bufferDurationMs", ZVAny(0)}},
         {fileEntry(in)},
         {fileEntry(out)},
         "bufferDurationMs must give between 1 and 48000 frames per block at 48000 Hz"},
        {"blocks above 48000 frames",
         {{"bufferDurationMs", ZVAny(1001)}},
         {fileEntry(in)},
         {fileEntry(out)},
         "bufferDurationMs must give between 1 and 48000 frames per block at 48000 Hz"},
        {"a negative limit", {{"maxNumberOfSecondsToRender", ZVAny(-1.0)}}, {fileEntry(in)}, {fileEntry(out)}, finite},
        {"an infinite limit",
         {{"maxNumberOfSecondsToRender", ZVAny(std::numeric_limits<double>::infinity())}},
         {fileEntry(in)},
         {fileEntry(out)},
         finite},
        {"a limit that is no number",
         {{"maxNumberOfSecondsToRender", ZVAny(std::numeric_limits<double>::quiet_NaN())}},
         {fileEntry(in)},
         {fileEntry(out)},
         finite},
        {"an input of 65 channels", {}, {fileEntry(in, 65)}, {fileEntry(out)},
         "Input file " + in + " is to be read as 65 channels (its \"numberOfChannels\"); an input is played with 1 or 2"},
        {"an input of 1025 channels", {}, {fileEntry(in, 1025)}, {fileEntry(out)}, "Invalid audio file settings: " + in},
        {"an output of no channels", {}, {fileEntry(in)}, {fileEntry(out, 0)}, "Invalid audio file settings: " + out},
        // As many channels as a WAV file holds, whatever the codec.
        {"an output of 1025 channels", {}, {fileEntry(in)}, {fileEntry(out, 1025)},
         "Output file " + out + " is to hold 1025 channels (its \"numberOfChannels\"): a WAV file holds at most 1024 "
         "channels, not 1025"},
        {"an output at 999 Hz", {}, {fileEntry(in)}, {fileEntry(out, 2, 999)}, "Invalid audio file settings: " + out},
        {"an output above 768 kHz",
         {},
         {fileEntry(in)},
         {fileEntry(out, 2, 768001)},
         "Invalid audio file settings: " + out},
        {"a missing input", {}, {fileEntry(dir.file("none.wav"))}, {fileEntry(out)},
         "Could not load input file: " + dir.file("none.wav") + ": No such file or directory"},
        // The graph here has one input bus and one output bus; the limits keep the renders that
        // used to go ahead short.
        {"two inputs for one input bus",
         {{"maxNumberOfSecondsToRender", ZVAny(0.1)}},
         {fileEntry(in), fileEntry(in)},
         {fileEntry(out)},
         "The input files (2) do not match the graph's input buses (1)"},
        {"two outputs for one output bus",
         {{"maxNumberOfSecondsToRender", ZVAny(0.1)}},
         {fileEntry(in)},
         {fileEntry(out), fileEntry(dir.file("o2.wav"))},
         "The output files (2) do not match the graph's output buses (1)"},
        {"an input 480 times below the render rate",
         {{"sampleRate", ZVAny(48000)}, {"maxNumberOfSecondsToRender", ZVAny(0.1)}},
         {fileEntry(in100)},
         {fileEntry(out)},
         "Input file " + in100 + " is at 100 Hz, more than 256 times away from the render rate of 48000 Hz"},
        {"an input 768 times above the render rate",
         {{"sampleRate", ZVAny(1000)}, {"maxNumberOfSecondsToRender", ZVAny(0.1)}},
         {fileEntry(in768k, 1)},
         {fileEntry(out)},
         "Input file " + in768k + " is at 768000 Hz, more than 256 times away from the render rate of 1000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZVAnyMap config = c.settings;
        ZVAnyVector inputs, outputs;
        for (const ZVAnyMap& entry : c.inputs)
            inputs.push_back(ZVAny(entry));
        for (const ZVAnyMap& entry : c.outputs)
            outputs.push_back(ZVAny(entry));
        config.set("inputFiles", ZVAny(inputs));
        config.set("outputFiles", ZVAny(outputs));
        auto e = engine(config);
        AudioGraph graph(2, 48000, 0, 480);
        const Result<void> rendered = e->processGraph(graph);
        ASSERT_TRUE(rendered.isError());
        EXPECT_EQ(rendered.error().message, c.error);
        EXPECT_FALSE(graph.isRunning());
        EXPECT_TRUE(progress.blocks.empty());
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(dir.file("o2.wav")));
    }
}

// Each list fills the graph's buses one for one, and may be empty (a render without inputs, or
// one without outputs); anything else is refused before the graph starts.
TEST_F(OfflineGraphRendererTest, FileListsMatchTheGraphsBuses) {
    const std::string in = dir.file("in.wav");
    writeWav(in, 8000, 1, 800);
    struct Case {
        const char* name;
        unsigned graphInputs, graphOutputs, inputs, outputs;
        std::string error; // empty: renders
    };
    const Case cases[] = {
        {"one each", 1, 1, 1, 1, ""},
        {"two each", 2, 2, 2, 2, ""},
        {"no outputs from a graph whose output node takes nothing", 1, 0, 1, 0, ""},
        {"no outputs from a graph that gives one", 1, 1, 1, 0,
         "The output files (0) do not match the graph's output buses (1)"},
        {"one input for two input buses", 2, 1, 1, 1, "The input files (1) do not match the graph's input buses (2)"},
        {"three outputs for two output buses", 1, 2, 1, 3,
         "The output files (3) do not match the graph's output buses (2)"},
        {"an output for a graph without outputs", 1, 0, 1, 1,
         "The output files (1) do not match the graph's output buses (0)"},
    };
    // Without output buses the gain feeds nothing: the graph is then the input and the gain only.
    auto graphConfig = [](const Case& c) {
        ZVAnyMap config = halfGainGraph(
            "buses", {{"numberOfInputs", ZVAny(c.graphInputs)}, {"numberOfOutputs", ZVAny(c.graphOutputs)}});
        if (c.graphOutputs == 0)
            config.set("connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")},
                                                                      {"destinationNode", ZVAny("buses-gain")}})}));
        return config;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OfflineGraphRenderer::AudioFile> inputs, outputs;
        for (unsigned i = 0; i < c.inputs; ++i)
            inputs.emplace_back(in, Codec::WAV, 1, 0);
        for (unsigned i = 0; i < c.outputs; ++i)
            outputs.emplace_back(dir.file("o" + std::to_string(i) + ".wav"), Codec::WAV, 1, 0);
        const std::unique_ptr<AudioGraph> graph = createGraph(graphConfig(c));
        progress = Progress();
        auto e = engine(ZVAnyMap{{"maxNumberOfSecondsToRender", ZVAny(0.05)}});
        const Result<void> rendered = e->process(*graph, inputs, outputs);
        if (c.error.empty()) {
            EXPECT_TRUE(rendered.isSuccess()) << rendered.error().message;
            EXPECT_EQ(progress.blocks.size(), 5u);
        } else {
            ASSERT_TRUE(rendered.isError());
            EXPECT_EQ(rendered.error().message, c.error);
            EXPECT_TRUE(progress.blocks.empty());
            EXPECT_FALSE(std::filesystem::exists(dir.file("o0.wav")));
        }
        EXPECT_FALSE(graph->isRunning());
        std::filesystem::remove(dir.file("o0.wav"));
    }
}

// Two outputs that are one file would leave one bus's audio in it and lose the other's, or count
// the file twice against the asset limit: refused before anything is rendered, naming both, with
// the user's file untouched.
TEST_F(OfflineGraphRendererTest, TwoOutputsThatAreOneFileAreRefusedNamingBoth) {
    const std::string in = dir.file("in.wav");
    writeWav(in, 8000, 1, 800);
    std::filesystem::create_directories(dir.file("sub"));
    const std::string kept = dir.file("kept.wav");
    std::ofstream(kept, std::ios::binary) << "the user's file";
    std::filesystem::create_hard_link(kept, dir.file("linked.wav"));
    const std::string pairs[][2] = {
        {kept, kept},
        {kept, dir.file("./kept.wav")},
        {kept, dir.file("sub/../kept.wav")},
        {kept, dir.file("linked.wav")},
        {dir.file("new.wav"), dir.file("sub/../new.wav")},
    };
    const std::unique_ptr<AudioGraph> graph =
        createGraph(halfGainGraph("twice", {{"numberOfInputs", ZVAny(2)}, {"numberOfOutputs", ZVAny(2)}}));
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(second);
        progress = Progress();
        auto e = engine(ZVAnyMap{{"maxNumberOfSecondsToRender", ZVAny(0.05)}});
        const Result<void> rendered =
            e->process(*graph, {{in, Codec::WAV, 1, 0}, {in, Codec::WAV, 1, 0}},
                       {{first, Codec::WAV, 1, 0}, {second, Codec::WAV, 1, 0}});
        ASSERT_TRUE(rendered.isError());
        EXPECT_EQ(rendered.error().message, "Output files 0 (" + first + ") and 1 (" + second +
                                                ") are one file: each output needs a file of its own");
        EXPECT_TRUE(progress.blocks.empty());
        EXPECT_EQ(test::readAll(kept), "the user's file");
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.wav")));
    }
    // A folder seen through a bind mount is the folder, though no text says so.
    std::filesystem::create_directories(dir.file("mounted"));
    const test::BindMount mount(dir.path(), dir.file("mounted"));
    if (mount.isMounted()) {
        auto e = engine(ZVAnyMap{{"maxNumberOfSecondsToRender", ZVAny(0.05)}});
        const Result<void> rendered =
            e->process(*graph, {{in, Codec::WAV, 1, 0}, {in, Codec::WAV, 1, 0}},
                       {{dir.file("new.wav"), Codec::WAV, 1, 0}, {dir.file("mounted/new.wav"), Codec::WAV, 1, 0}});
        ASSERT_TRUE(rendered.isError());
        EXPECT_EQ(rendered.error().message, "Output files 0 (" + dir.file("new.wav") + ") and 1 (" +
                                                dir.file("mounted/new.wav") +
                                                ") are one file: each output needs a file of its own");
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.wav")));
    }
    // Two files of their own render as before.
    auto e = engine(ZVAnyMap{{"maxNumberOfSecondsToRender", ZVAny(0.05)}});
    EXPECT_TRUE(e->process(*graph, {{in, Codec::WAV, 1, 0}, {in, Codec::WAV, 1, 0}},
                           {{dir.file("a.wav"), Codec::WAV, 1, 0}, {dir.file("b.wav"), Codec::WAV, 1, 0}})
                    .isSuccess());
    if (!mount.isMounted())
        GTEST_SKIP() << "no bind mount (" << mount.failure() << "): the mounted folder was not tried";
}

// A first input of no frames has played out before the first block: the render ends at once and
// writes its outputs without a frame (the limit only bounds a render that would go on).
TEST_F(OfflineGraphRendererTest, AnInputWithoutFramesRendersNothingAndSucceeds) {
    const std::string empty = dir.file("empty.wav");
    ASSERT_TRUE(writeBytes(empty, headerOnlyWav(44100, 2)));
    const std::string out = dir.file("out.wav");
    auto e = engine(ZVAnyMap{
        {"graph", ZVAny(halfGainGraph("empty"))},
        {"maxNumberOfSecondsToRender", ZVAny(10.0)},
        {"inputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(empty))})},
        {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(out))})},
    });
    const Result<ZVAny> rendered = e->callAction("process", {});
    ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
    EXPECT_TRUE(progress.blocks.empty()) << progress.blocks.size() << " blocks";
    const Decoded d = readWav(out);
    EXPECT_EQ(d.rate, 44100u);
    EXPECT_EQ(d.channels, 2u);
    EXPECT_EQ(d.frames(), 0u);
    EXPECT_FALSE(temporaryFilesLeft());
}

// Inputs are read as they play: a WAV file streamed from disk and MP3 and Ogg files decoded a
// piece at a time render the samples of the file decoded whole (an Ogg file's first channel on
// both), the render ending as it always did. A damaged Ogg file fails the render as its whole-file
// load would have.
TEST_F(OfflineGraphRendererTest, InputsReadAsTheyPlayRenderTheWholeFilesSamples) {
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    const std::string wav = dir.file("in.wav");
    writeWav(wav, 44100, 2, 3 * 44100 + 17);
    const std::string mp3 = dir.file("in.mp3");
    const ToolResult encoded = runTool({"lame", "--quiet", wav, mp3});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    const std::string ogg = dir.file("in.ogg");
    const ToolResult vorbis = runTool({"oggenc", "-Q", wav, "-o", ogg});
    ASSERT_EQ(vorbis.exitCode, 0) << vorbis.err;
    for (const auto& [path, codec] :
         {std::pair<std::string, const char*>{wav, "wav"}, {mp3, "mp3"}, {ogg, "ogg"}}) {
        SCOPED_TRACE(codec);
        Decoded whole;
        if (std::string(codec) == "wav")
            whole = readWav(wav);
        else if (std::string(codec) == "mp3")
            ASSERT_TRUE(Mp3Decoder::decode(readBytes(mp3), whole.samples, whole.rate, whole.channels));
        else
            ASSERT_TRUE(OggDecoder::decode(readBytes(ogg), whole.samples, whole.rate, whole.channels));
        const std::string out = dir.file("out.wav");
        progress = Progress();
        auto e = engine(ZVAnyMap{
            {"graph", ZVAny(halfGainGraph("read-as-played"))},
            {"inputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(path)}, {"codec", ZVAny(codec)}})})},
            {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(out))})},
        });
        const Result<ZVAny> rendered = e->callAction("process", {});
        ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
        // The blocks that hold the file, then the one in which the player finds it played out.
        const size_t blocks = (whole.frames() + 440) / 441 + 1;
        EXPECT_EQ(progress.blocks.size(), blocks);
        const Decoded d = readWav(out);
        ASSERT_EQ(d.frames(), blocks * 441);
        size_t wrong = 0;
        for (size_t i = 0; i < d.samples.size(); ++i) {
            const size_t at = (i / 2) * whole.channels + (i % 2) % whole.channels;
            const float expected = at < whole.samples.size() ? whole.samples[at] * 0.5f : 0.0f;
            wrong += std::fabs(d.samples[i] - expected) > 1.5f / 32768;
        }
        EXPECT_EQ(wrong, 0u);
    }

    std::vector<uint8_t> bytes = readBytes(ogg);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
        bytes[i] ^= 0x5A;
    const std::string damaged = dir.file("damaged.ogg");
    ASSERT_TRUE(writeBytes(damaged, bytes));
    Decoded partial;
    ASSERT_FALSE(OggDecoder::decode(bytes, partial.samples, partial.rate, partial.channels))
        << "the whole-file decoder refuses the damaged file";
    std::filesystem::remove(dir.file("out.wav"));
    auto e = engine(ZVAnyMap{
        {"graph", ZVAny(halfGainGraph("damaged"))},
        {"inputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(damaged)}, {"codec", ZVAny("ogg")}})})},
        {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(dir.file("out.wav")))})},
    });
    const Result<ZVAny> rendered = e->callAction("process", {});
    ASSERT_TRUE(rendered.isError());
    EXPECT_EQ(rendered.error().message, "Could not decode input file: " + damaged);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
    EXPECT_FALSE(temporaryFilesLeft());
}

// An input decoded as it plays (MP3, Ogg) knows its length only once read to its end; before, it
// is what a header claims (a VBR file's Info frame) or what has been decoded. A WAV output of such
// a render begins as RF64, which becomes a plain WAV file at its close when it fits (the room the
// larger header took kept as a chunk every reader skips), rather than a plain WAV file chosen from
// a length that may be short. A WAV input's length is known: its output is a plain WAV file from
// the start.
TEST_F(OfflineGraphRendererTest, AWavOutputOfAnInputOfUncertainLengthBeginsAsRf64) {
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    const std::string wav = dir.file("in.wav");
    writeWav(wav, 44100, 2, 44100 / 2);
    const std::string mp3 = dir.file("in.mp3");
    const ToolResult encoded = runTool({"lame", "--quiet", "-V", "4", wav, mp3});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    for (const auto& [path, codec, firstChunk] :
         {std::tuple<std::string, const char*, const char*>{wav, "wav", "fmt "}, {mp3, "mp3", "JUNK"}}) {
        SCOPED_TRACE(codec);
        const std::string out = dir.file(std::string("out-") + codec + ".wav");
        auto e = engine(ZVAnyMap{
            {"graph", ZVAny(halfGainGraph(std::string("length-") + codec))},
            {"inputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(path)}, {"codec", ZVAny(codec)}})})},
            {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(out))})},
        });
        const Result<ZVAny> rendered = e->callAction("process", {});
        ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
        const std::vector<uint8_t> bytes = readBytes(out);
        ASSERT_GE(bytes.size(), 16u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), firstChunk);
        EXPECT_GE(readWav(out).frames(), 44100u / 2);
    }
}

TEST_F(OfflineGraphRendererTest, TemporaryGraphsAndTheEngineGraph) {
    const std::string in = dir.file("in.wav");
    writeWav(in, 16000, 1, 1600);
    auto e = engine(ZVAnyMap{
        {"inputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(in, 1))})},
        {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(dir.file("a.wav"), 1))})},
    });
    Result<ZVAny> answer = e->callAction("process", {});
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.error().message, "Audio graph is not set.");
    answer = e->callAction("process", {{"graph", ZVAny(ZVAnyMap{{"maxNumberOfChannels", ZVAny(-1)}})}});
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.error().message, "Could not create audio graph. Could not configure audio graph: "
                                      "maxNumberOfChannels must be between 0 and 4294967295.");

    ASSERT_TRUE(e->setValue("graph", ZVAny(halfGainGraph("own"))).isSuccess());
    ASSERT_TRUE(e->callAction("process", {{"graph", ZVAny(halfGainGraph("temporary"))}}).isSuccess());
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("temporary").has_value());
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("temporary-gain").has_value());
    EXPECT_EQ(ZVAny::convert<std::string>(e->getValue("graph").value()), "own");
    EXPECT_EQ(readWav(dir.file("a.wav")).frames(), 1760u); // 10 blocks of the file, 1 to find its end

    // A second list of inputs joins the first: two input buses now, the graph takes one of them.
    ASSERT_TRUE(e->setValue("inputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(in, 1))})).isSuccess());
    EXPECT_EQ(e->getInputFiles().size(), 2u);
    EXPECT_EQ(ZVAny::convert<double>(e->getValue("maxNumberOfSecondsToRender").value()), 0.0);
}

TEST_F(OfflineGraphRendererTest, FileListsTakeCheckedPaths) {
    // Unknown keys are logged and the entry kept; an unknown codec throws.
    CapturingLogDestination log;
    const OfflineGraphRenderer::AudioFile file(
        ZVAnyMap{{"filePath", ZVAny("x.ogg")}, {"codec", ZVAny("ogg")}, {"gain", ZVAny(1)}});
    EXPECT_EQ(file.codec, Codec::OGG);
    EXPECT_TRUE(log.contains("[OfflineGraphRenderer::AudioFile] Unknown parameter: gain"));
    EXPECT_THROW(OfflineGraphRenderer::AudioFile(ZVAnyMap{{"codec", ZVAny("flac")}}), std::invalid_argument);

    OfflineGraphRenderer e("paths");
    EXPECT_THROW((void)e.setValue("outputFiles", ZVAny(5)), std::exception);
    ZentrovaSDK::setFilePathsRestricted(true);
    const Result<void> refused =
        e.setValue("outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(dir.file("a.wav"))), ZVAny(fileEntry("/x"))}));
    ASSERT_TRUE(refused.isError());
    EXPECT_NE(refused.error().message.find("Permission denied"), std::string::npos) << refused.error().message;
    EXPECT_TRUE(e.getOutputFiles().empty());

    // Lists handed to process directly are checked there.
    ZentrovaSDK::setFilePathsRestricted(true);
    e.setSampleRate(8000);
    e.setMaxNumberOfSecondsToRender(0.1);
    AudioGraph graph(2, 48000, 0, 480);
    const Result<void> rendered = e.process(graph, {}, {OfflineGraphRenderer::AudioFile(dir.file("b.wav"), Codec::WAV, 1, 0)});
    ASSERT_TRUE(rendered.isError());
    EXPECT_NE(rendered.error().message.find("Permission denied"), std::string::npos);
    EXPECT_FALSE(graph.isRunning());
}

TEST_F(OfflineGraphRendererTest, FailuresMidRenderLeaveNothingBehindAndTheNextRenderWorks) {
    const std::string in = dir.file("in.wav");
    writeWav(in, 48000, 2, 9600);
    const std::string out = dir.file("out.wav");
    auto e = engine(ZVAnyMap{
        {"inputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(in))})},
        {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(out))})},
    });
    // A graph that takes at most 100 frames a block refuses the first 480-frame block.
    const std::unique_ptr<AudioGraph> graph = createGraph(halfGainGraph("small", {{"maxNumberOfFrames", ZVAny(100)}}));
    AudioGraph& small = *graph;
    Result<void> rendered = e->processGraph(small);
    ASSERT_TRUE(rendered.isError());
    EXPECT_EQ(rendered.error().message, "Audio graph could not process block 0: the graph's buffers could not be prepared");
    EXPECT_FALSE(small.isRunning());
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(temporaryFilesLeft());
    e->setBufferDurationMs(2); // 96 frames
    rendered = e->processGraph(small);
    ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
    EXPECT_EQ(readWav(out).frames(), 9696u);

    // The outputs are encoded as they are rendered: a temporary folder that cannot be used does not
    // matter to a render.
    std::filesystem::remove(out);
    ZentrovaSDK::getInstance().setTemporaryDirectoryPath(dir.file("tmp/none/deeper"));
    rendered = e->processGraph(small);
    ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
    EXPECT_EQ(readWav(out).frames(), 9696u);
    ZentrovaSDK::getInstance().setTemporaryDirectoryPath(dir.file("tmp"));

    // An output that cannot be made ends the render before its first block, naming the file and the
    // system's reason: no other output is written, the graph stops, the players go.
    const std::string unwritable = dir.file("missing/dir/x.wav");
    const std::string second = dir.file("second.wav");
    const std::unique_ptr<AudioGraph> pair =
        createGraph(halfGainGraph("pair", {{"maxNumberOfFrames", ZVAny(100)}, {"numberOfOutputs", ZVAny(2)}}));
    for (const bool unwritableFirst : {true, false}) {
        std::vector<OfflineGraphRenderer::AudioFile> outputs{OfflineGraphRenderer::AudioFile(unwritable, Codec::WAV, 2, 0),
                                                             OfflineGraphRenderer::AudioFile(second, Codec::WAV, 2, 0)};
        if (!unwritableFirst)
            std::swap(outputs[0], outputs[1]);
        rendered = e->process(*pair, e->getInputFiles(), outputs);
        ASSERT_TRUE(rendered.isError());
        EXPECT_EQ(rendered.error().message, "Could not write output file: " + unwritable + ": No such file or directory");
        EXPECT_FALSE(std::filesystem::exists(second));
        EXPECT_FALSE(pair->isRunning());
        EXPECT_FALSE(e->isRendering());
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    EXPECT_FALSE(temporaryFilesLeft());
}

TEST_F(OfflineGraphRendererTest, TheEngineFactoryBuildsItUnderBothNames) {
    int n = 0;
    for (const char* type : {"Zentrova.Offline", "Zentrova.OfflineGraphRenderer"}) {
        SCOPED_TRACE(type);
        ++n;
        const Result<std::string> id = Zentrova::createEngine(ZVAnyMap{
            {"type", ZVAny(type)},
            {"config", ZVAny(ZVAnyMap{{"sampleRate", ZVAny(8000)},
                                      {"maxNumberOfSecondsToRender", ZVAny(0.25)},
                                      {"graph", ZVAny(sineGraph("factory" + std::to_string(n)))},
                                      {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(dir.file("f.wav")))})}})},
        });
        ASSERT_TRUE(id.isSuccess()) << id.error().message;
        EXPECT_FALSE(ZVAny::convert<bool>(Zentrova::getValue(id.value(), "isRunning").value()));
        const Result<ZVAny> state = Zentrova::callAction(id.value(), "getState", {});
        ASSERT_TRUE(state.isSuccess()) << state.error().message;
        const Result<ZVAny> rendered = Zentrova::callAction(id.value(), "process", {});
        ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
        EXPECT_EQ(readWav(dir.file("f.wav")).frames(), 2000u);
        EXPECT_TRUE(Zentrova::destroyEngine(id.value()).isSuccess());
    }
}


// A stop requested while a render runs (here by its own progress function, as the host does on
// SIGINT) ends it before the next block: no output file (the private ones its outputs were being
// encoded into, beside their names, go), nothing in the temporary folder at any time, the graph
// stopped, and the next render runs whole.
TEST_F(OfflineGraphRendererTest, AStopRequestEndsTheRenderAtTheNextBlockAndWritesNothing) {
    const std::string in = dir.file("in.wav");
    writeWav(in, 48000, 2, 48000);
    const std::string out = dir.file("out.wav");
    auto e = engine(ZVAnyMap{
        {"inputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(in))})},
        {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(out)), ZVAny(fileEntry(dir.file("out2.wav"), 1))})},
    });
    const std::unique_ptr<AudioGraph> graph = createGraph(halfGainGraph("stopped", {{"numberOfOutputs", ZVAny(2)}}));
    struct Stopper {
        OfflineGraphRenderer* engine;
        uint32_t atBlock;
        bool temporaryFilesWhileRendering = false;
        std::string temporaryDirectory;
        std::string outputDirectory;
        size_t privateFilesWhileRendering = 0;
        static void update(uint32_t block, void* user) {
            auto* self = static_cast<Stopper*>(user);
            if (block != self->atBlock)
                return;
            self->temporaryFilesWhileRendering = !std::filesystem::is_empty(self->temporaryDirectory);
            for (const auto& entry : std::filesystem::directory_iterator(self->outputDirectory))
                if (entry.path().filename().string().ends_with(".partial"))
                    ++self->privateFilesWhileRendering;
            self->engine->requestStop();
        }
    } stopper{e.get(), 9, false, dir.file("tmp"), dir.path()};
    e->setProgressUpdateFunction(&Stopper::update);
    e->setUserPointer(&stopper);

    Result<void> rendered = e->processGraph(*graph);
    ASSERT_TRUE(rendered.isError());
    EXPECT_EQ(rendered.error().message, "Render stopped after 10 blocks");
    EXPECT_FALSE(stopper.temporaryFilesWhileRendering);
    EXPECT_EQ(stopper.privateFilesWhileRendering, 2u);
    EXPECT_FALSE(temporaryFilesLeft());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out2.wav")));
    EXPECT_FALSE(graph->isRunning());
    EXPECT_FALSE(e->isRendering());

    // A stop asked for between renders does not carry over.
    e->requestStop();
    stopper.atBlock = std::numeric_limits<uint32_t>::max();
    rendered = e->processGraph(*graph);
    ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
    EXPECT_EQ(readWav(out).frames(), 48480u);
    EXPECT_FALSE(temporaryFilesLeft());
}

// A render without a length of its own runs as long as its first input, but no further than the
// process's render limit: there it ends as a stop does, with the limit named, no output file, no
// temporary recording and the graph stopped; with the limit lifted the same render runs whole.
TEST_F(OfflineGraphRendererTest, InputsPastTheRenderLimitEndTheRenderThereAndWriteNothing) {
    const std::string in = dir.file("in.wav");
    writeWav(in, 48000, 2, 48000);
    const std::string out = dir.file("out.wav");
    auto e = engine(ZVAnyMap{
        {"inputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(in))})},
        {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry(out))})},
    });
    const std::unique_ptr<AudioGraph> graph = createGraph(halfGainGraph("limited"));
    struct Counter {
        static void update(uint32_t, void* user) { ++*static_cast<uint32_t*>(user); }
    };
    uint32_t blocks = 0;
    e->setProgressUpdateFunction(&Counter::update);
    e->setUserPointer(&blocks);

    const ResourceLimits::Settings before = ResourceLimits::get();
    ResourceLimits::Settings limited = before;
    limited.maxRenderSeconds = 0.1;
    ResourceLimits::set(limited);
    Result<void> rendered = e->processGraph(*graph);
    ResourceLimits::set(before);
    ASSERT_TRUE(rendered.isError());
    EXPECT_EQ(rendered.error().message,
              "A render of its inputs exceeds the limit of 0.1 seconds (setting maxRenderSeconds)");
    EXPECT_EQ(blocks, 10u) << "ten 10 ms blocks rendered, none past the limit";
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(temporaryFilesLeft());
    EXPECT_FALSE(graph->isRunning());
    EXPECT_FALSE(e->isRendering());

    blocks = 0;
    rendered = e->processGraph(*graph);
    ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
    EXPECT_EQ(readWav(out).frames(), 48480u);
    EXPECT_EQ(blocks, 101u);
}

// The render admits its output under the asset directories' limit by reserving the most it may
// write, and holds that room until it is over: a write asking for what the render may still need
// is refused while it runs, and afterwards the account holds what the file really took.
TEST_F(OfflineGraphRendererTest, ARenderHoldsTheRoomItMayWriteUntilItIsOver) {
    const AssetManager* assets = ZentrovaSDK::getInstance().getAssetManager();
    ASSERT_NE(assets, nullptr);
    // The SDK's asset directories may lie in a folder an earlier test has removed: what is made
    // again for them goes again however this test ends, since no one else removes it now.
    struct MadeAgain {
        explicit MadeAgain(const std::filesystem::path& directory) {
            for (std::filesystem::path missing = directory; !missing.empty() && !std::filesystem::exists(missing);
                 missing = missing.parent_path())
                top = missing;
            std::filesystem::create_directories(directory);
        }
        ~MadeAgain() {
            std::error_code ignored;
            if (!top.empty())
                std::filesystem::remove_all(top, ignored);
        }
        std::filesystem::path top;
    } outputFolder(assets->getOutputAssetsDirectory());
    const std::string out = assets->getOutputAssetsDirectory() + "/held.wav";
    const uint64_t before = assets->getStoredBytes();
    // One second of 16-bit mono at 8 kHz: 16,000 bytes and a header reserved; under 1,000 more left
    // beside them.
    ResourceLimits::Settings limits;
    limits.maxOutputBytes = before + 16000 + 1000;
    ResourceLimits::set(limits);
    auto e = engine(ZVAnyMap{{"sampleRate", ZVAny(8000)},
                             {"maxNumberOfSecondsToRender", ZVAny(1.0)},
                             {"outputFiles", ZVAny(ZVAnyVector{ZVAny(fileEntry("@output/held.wav", 1))})}});
    const std::unique_ptr<AudioGraph> graph = createGraph(sineGraph("held"));
    struct During {
        bool checked = false;
        bool smallFits = false;
        bool largeRefused = false;
        static void update(uint32_t block, void* user) {
            auto* self = static_cast<During*>(user);
            if (block != 0)
                return;
            self->checked = true;
            self->smallFits = !ZentrovaSDK::checkOutputSpace(500).has_value();
            self->largeRefused = ZentrovaSDK::checkOutputSpace(2000).has_value();
        }
    } during;
    e->setProgressUpdateFunction(&During::update);
    e->setUserPointer(&during);
    const Result<void> rendered = e->processGraph(*graph);
    ResourceLimits::set({});
    ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
    EXPECT_TRUE(during.checked);
    EXPECT_TRUE(during.smallFits);
    EXPECT_TRUE(during.largeRefused);
    EXPECT_EQ(assets->getStoredBytes(), before + std::filesystem::file_size(out));
    EXPECT_TRUE(assets->deleteFile({{"path", ZVAny("@output/held.wav")}}).isSuccess());
    EXPECT_EQ(assets->getStoredBytes(), before);
}
