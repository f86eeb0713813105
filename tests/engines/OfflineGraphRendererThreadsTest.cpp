#include <zentrova/engines/OfflineGraphRenderer.h>

#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/media/WavEncoder.h>
#include <tests/support/FreshProcess.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Each render runs with a temporary folder of its own, so that what a recorder leaves there shows;
// the SDK's folder is given back however the test ends.
class OfflineGraphRendererThreads : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ZentrovaSDK::isInitialized()) {
            ASSERT_TRUE(Zentrova::initialize(ZVAnyMap{}).isSuccess());
        }
        previous_ = ZentrovaSDK::getTemporaryDirectoryPath();
        std::filesystem::create_directories(dir.file("tmp"));
        ZentrovaSDK::getInstance().setTemporaryDirectoryPath(dir.file("tmp"));
    }
    void TearDown() override { ZentrovaSDK::getInstance().setTemporaryDirectoryPath(previous_); }

    TemporaryDirectory dir;

private:
    std::string previous_;
};

// A render without end (a sine for ten hours) that another thread stops once it is under way:
// the render answers at the next block, and leaves neither output nor temporary recording.
TEST_F(OfflineGraphRendererThreads, AnotherThreadStopsARenderUnderWay) {

    const ZVAnyMap graphConfig{
        {"numberOfInputs", ZVAny(0)},
        {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.SineGenerator")}, {"id", ZVAny("sine")}})})},
        {"connections",
         ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("sine")}, {"destinationNode", ZVAny("outputNode")}})})},
    };
    std::unique_ptr<ZentrovaObject> created(ZentrovaObjectFactory::createGraph(graphConfig, nullptr));
    auto* graph = dynamic_cast<AudioGraph*>(created.get());
    ASSERT_NE(graph, nullptr);
    const std::string out = dir.file("out.wav");
    OfflineGraphRenderer engine("endless", ZVAnyMap{
                                               {"sampleRate", ZVAny(8000u)},
                                               {"maxNumberOfSecondsToRender", ZVAny(36000.0)},
                                               {"outputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{
                                                                   {"filePath", ZVAny(out)},
                                                                   {"numberOfChannels", ZVAny(1u)}})})},
                                           });
    std::atomic<uint32_t> blocks{0};
    engine.setUserPointer(&blocks);
    engine.setProgressUpdateFunction([](uint32_t block, void* user) {
        static_cast<std::atomic<uint32_t>*>(user)->store(block + 1);
    });

    Result<void> rendered;
    std::thread render([&] { rendered = engine.processGraph(*graph); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blocks.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.requestStop();
    render.join();

    ASSERT_TRUE(rendered.isError());
    EXPECT_EQ(rendered.error().message.rfind("Render stopped after ", 0), 0u) << rendered.error().message;
    EXPECT_GE(blocks.load(), 100u);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
    EXPECT_FALSE(graph->isRunning());
}

// A host ending on a signal stops every render of the process, on whichever engine, from another
// thread: the one under way answers at its next block, one started afterwards before its first,
// and neither leaves an output. Process-wide for good, so in a process of its own.
TEST_F(OfflineGraphRendererThreads, AStopOfEveryRenderStopsThoseUnderWayAndLaterOnes) {
    if (!test::inFreshProcess())
        return;
    const ZVAnyMap graphConfig{
        {"numberOfInputs", ZVAny(0)},
        {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.SineGenerator")}, {"id", ZVAny("sine")}})})},
        {"connections",
         ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("sine")}, {"destinationNode", ZVAny("outputNode")}})})},
    };
    std::unique_ptr<ZentrovaObject> created(ZentrovaObjectFactory::createGraph(graphConfig, nullptr));
    auto* graph = dynamic_cast<AudioGraph*>(created.get());
    ASSERT_NE(graph, nullptr);
    auto engineFor = [&](const std::string& id, const std::string& out) {
        return std::make_unique<OfflineGraphRenderer>(
            id, ZVAnyMap{{"sampleRate", ZVAny(8000u)},
                         {"maxNumberOfSecondsToRender", ZVAny(36000.0)},
                         {"outputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(out)},
                                                                           {"numberOfChannels", ZVAny(1u)}})})}});
    };
    const std::string first = dir.file("first.wav");
    const std::unique_ptr<OfflineGraphRenderer> engine = engineFor("endless", first);
    std::atomic<uint32_t> blocks{0};
    engine->setUserPointer(&blocks);
    engine->setProgressUpdateFunction([](uint32_t block, void* user) {
        static_cast<std::atomic<uint32_t>*>(user)->store(block + 1);
    });
    Result<void> rendered;
    std::thread render([&] { rendered = engine->processGraph(*graph); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blocks.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread stopper([] { OfflineGraphRenderer::requestStopOfEveryRender(); });
    stopper.join();
    render.join();
    ASSERT_TRUE(rendered.isError());
    EXPECT_EQ(rendered.error().message.rfind("Render stopped after ", 0), 0u) << rendered.error().message;
    EXPECT_FALSE(std::filesystem::exists(first));

    const std::string later = dir.file("later.wav");
    const Result<void> next = engineFor("later", later)->processGraph(*graph);
    ASSERT_TRUE(next.isError());
    EXPECT_EQ(next.error().message, "Render stopped after 0 blocks");
    EXPECT_FALSE(std::filesystem::exists(later));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
}

// A streamed player in a graph rendered offline, far faster than real time: its reader thread
// cannot keep up, so the rendering thread waits for the file, and every frame reaches the output
// (played through a gain of 0.5, against the file as it is; before, most blocks were silence).
// Looped, the file plays over and over without a gap as well.
TEST_F(OfflineGraphRendererThreads, AStreamedPlayerInTheGraphDeliversEveryFrame) {

    // 1.5 s of distinct even 16-bit values, so half of each is exact in the output.
    constexpr unsigned kRate = 44100, kFrames = 66150;
    auto value = [](size_t frame, unsigned channel) {
        return short(((frame * 37 + channel * 5003) % 30000) * 2 - 30000);
    };
    std::vector<short> samples(size_t(kFrames) * 2);
    for (size_t f = 0; f < kFrames; ++f)
        for (unsigned c = 0; c < 2; ++c)
            samples[f * 2 + c] = value(f, c);
    const std::string in = dir.file("in.wav");
    ASSERT_TRUE(writeBytes(in, WavEncoder::encode(samples, kRate, 2)));

    for (const bool looping : {false, true}) {
        SCOPED_TRACE(looping ? "looping" : "once");
        const ZVAnyMap graphConfig{
            {"numberOfInputs", ZVAny(0)},
            {"nodes",
             ZVAny(ZVAnyVector{
                 ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.AudioPlayer")},
                                {"id", ZVAny("streamed")},
                                {"config", ZVAny(ZVAnyMap{{"audioFilePath", ZVAny(in)},
                                                          {"stream", ZVAny(true)},
                                                          {"isLoopingEnabled", ZVAny(looping)}})}}),
                 ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                {"id", ZVAny("half")},
                                {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(0.5f)}})}}),
             })},
            {"connections",
             ZVAny(ZVAnyVector{
                 ZVAny(ZVAnyMap{{"sourceNode", ZVAny("streamed")}, {"destinationNode", ZVAny("half")}}),
                 ZVAny(ZVAnyMap{{"sourceNode", ZVAny("half")}, {"destinationNode", ZVAny("outputNode")}}),
             })},
        };
        std::unique_ptr<ZentrovaObject> created(ZentrovaObjectFactory::createGraph(graphConfig, nullptr));
        auto* graph = dynamic_cast<AudioGraph*>(created.get());
        ASSERT_NE(graph, nullptr);
        const std::string out = dir.file("out.wav");
        const double seconds = looping ? 4.0 : 1.5;
        OfflineGraphRenderer engine("streamed-render",
                                    ZVAnyMap{{"sampleRate", ZVAny(kRate)},
                                             {"maxNumberOfSecondsToRender", ZVAny(seconds)},
                                             {"outputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(out)}})})}});
        const Result<void> rendered = engine.processGraph(*graph);
        ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;

        std::vector<float> written;
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(WavDecoder::decode(out, written, rate, channels));
        ASSERT_EQ(channels, 2u);
        ASSERT_EQ(written.size(), size_t(seconds * kRate) * 2);
        size_t wrong = 0;
        for (size_t f = 0; f < written.size() / 2; ++f)
            for (unsigned c = 0; c < 2; ++c)
                wrong += std::fabs(written[f * 2 + c] - float(value(f % kFrames, c)) / 2.0f / 32768.0f) > 1.0f / 32768;
        EXPECT_EQ(wrong, 0u) << "of " << written.size() << " samples";
    }
}

} // namespace
