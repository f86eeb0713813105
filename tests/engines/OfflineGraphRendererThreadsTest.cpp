#include <zentrova/engines/OfflineGraphRenderer.h>

#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// A render without end (a sine for ten hours) that another thread stops once it is under way:
// the render answers at the next block, and leaves neither output nor temporary recording.
TEST(OfflineGraphRendererThreads, AnotherThreadStopsARenderUnderWay) {
    if (!ZentrovaSDK::isInitialized()) {
        ASSERT_TRUE(Zentrova::initialize(ZVAnyMap{}).isSuccess());
    }
    TemporaryDirectory dir;
    const std::string previous = ZentrovaSDK::getTemporaryDirectoryPath();
    std::filesystem::create_directories(dir.file("tmp"));
    ZentrovaSDK::getInstance().setTemporaryDirectoryPath(dir.file("tmp"));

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
    ZentrovaSDK::getInstance().setTemporaryDirectoryPath(previous);
}

} // namespace
