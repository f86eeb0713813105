// A VU meter on a side branch whose 60 s window the buffered-audio budget refused failed its format
// at negotiation: the graph then answered silence on every output and negotiated again every block,
// building text and logging an error line on the thread that runs the graph each time, while
// "process" answered success, the meter froze and its property still reported the refused window.
// A limit now refuses the request that would pass it and never silences what runs: a property set
// that needs more than the budget admits is answered with the refusal and keeps its earlier value,
// and a negotiation that would pass it leaves the meter measuring over the window it holds,
// reporting that window, with the rest of the graph heard and the refusal logged once.
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/OfflineGraphRenderer.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/nodes/VUMeter.h>
#include <tests/core/ScratchDirectory.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

constexpr unsigned kFrames = 128;
constexpr unsigned kRate = 48000;
// 60 s of 128-frame blocks at 48 kHz: 22,500 readings.
constexpr uint64_t kMinuteWindowBytes = uint64_t(22500) * sizeof(VUMeter::Levels);

ZVAny node(const std::string& type, const std::string& id, ZVAnyMap config = {}) {
    return ZVAny(ZVAnyMap{{"type", ZVAny(type)}, {"id", ZVAny(id)}, {"config", ZVAny(std::move(config))}});
}

ZVAny connection(const std::string& source, const std::string& destination) {
    return ZVAny(ZVAnyMap{{"sourceNode", ZVAny(source)}, {"destinationNode", ZVAny(destination)}});
}

ZVAny connection(const std::string& source, uint32_t sourceBus, const std::string& destination) {
    return ZVAny(ZVAnyMap{{"sourceNode", ZVAny(source)},
                          {"sourceBusIndex", ZVAny(sourceBus)},
                          {"destinationNode", ZVAny(destination)}});
}

// inputNode -> split -> pass -> outputNode, and the split's second bus to a meter on a branch of
// its own.
ZVAnyMap engineWithMeter(const std::string& id, float windowMs, bool ownRate = false) {
    ZVAnyMap graph{
        {"nodes", ZVAny(ZVAnyVector{node("Zentrova.BusSplitter", id + "Split", {{"numberOfOutputs", ZVAny(2u)}}),
                                    node("Zentrova.Passthrough", id + "Pass"),
                                    node("Zentrova.VUMeter", id + "Meter", {{"smoothingDurationMs", ZVAny(windowMs)}})})},
        {"connections", ZVAny(ZVAnyVector{connection("inputNode", id + "Split"),
                                          connection(id + "Split", 0, id + "Pass"),
                                          connection(id + "Pass", "outputNode"),
                                          connection(id + "Split", 1, id + "Meter")})},
    };
    if (ownRate) {
        graph.set("sampleRate", ZVAny(kRate));
        graph.set("bufferSize", ZVAny(kFrames));
        graph.set("maxNumberOfChannels", ZVAny(1u));
        graph.set("maxNumberOfFrames", ZVAny(kFrames));
    }
    return {{"type", ZVAny("Zentrova.Manual")}, {"id", ZVAny(id)}, {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(graph)}})}};
}

// How many logged lines contain `text`, and all of them, for a failure's message.
size_t countLines(const test::CapturingLogDestination& log, const std::string& text) {
    size_t count = 0;
    for (const auto& [level, message] : log.lines())
        count += message.find(text) != std::string::npos ? 1 : 0;
    return count;
}

std::string allLines(const test::CapturingLogDestination& log) {
    std::string text;
    for (const auto& [level, message] : log.lines())
        text += message + "\n";
    return text;
}

class NegotiatedStorageRefusalTest : public ::testing::Test {
protected:
    NegotiatedStorageRefusalTest() {
        if (!ZentrovaSDK::isInitialized())
            EXPECT_TRUE(Zentrova::initialize({{"tempDirPath", ZVAny(scratch_.path())}}).isSuccess());
    }
    ~NegotiatedStorageRefusalTest() override { ResourceLimits::set({}); }

    // Only `room` more bytes of audio may be held than are now.
    static void leaveRoom(uint64_t room) {
        ResourceLimits::Settings limits;
        limits.maxBufferedAudioBytes = ResourceLimits::bufferedAudioBytesHeld() + room;
        ResourceLimits::set(limits);
    }

    // One block of a ramp through the engine: whether every output sample is its input sample
    // (`exactly`), or any is sound at all (through a graph's own resampler, which delays it).
    static bool blockIsHeard(const std::string& engine, bool exactly = true) {
        std::vector<float> input(kFrames), output(kFrames, 0.0f);
        for (unsigned f = 0; f < kFrames; ++f)
            input[f] = 0.5f + 0.001f * float(f);
        const ZVAnyMap params{{"numChannels", ZVAny(1u)},          {"numFrames", ZVAny(kFrames)},
                              {"sampleRate", ZVAny(kRate)},        {"inputBuffer", ZVAny(input.data())},
                              {"outputBuffer", ZVAny(output.data())}};
        const Result<ZVAny> processed = Zentrova::callAction(engine, "process", params);
        EXPECT_TRUE(processed.isSuccess()) << (processed.isError() ? processed.error().message : "");
        if (exactly)
            return output == input;
        for (const float sample : output)
            if (sample != 0.0f)
                return true;
        return false;
    }

    static float floatValue(const std::string& object, const std::string& key) {
        const Result<ZVAny> value = Zentrova::getValue(object, key);
        EXPECT_TRUE(value.isSuccess());
        return value.isSuccess() ? ZVAny::convert<float>(value.value()) : -1.0f;
    }

    test::ScratchDirectory scratch_;
};

TEST_F(NegotiatedStorageRefusalTest, AWindowTheBudgetRefusesAtNegotiationSilencesNothing) {
    ASSERT_TRUE(Zentrova::createEngine(engineWithMeter("side", 60000.0f)).isSuccess());
    leaveRoom(kMinuteWindowBytes / 4);
    test::CapturingLogDestination log(LogLevel::Error);
    const uint64_t held = ResourceLimits::bufferedAudioBytesHeld();
    for (int block = 0; block < 50; ++block)
        ASSERT_TRUE(blockIsHeard("side")) << "block " << block << ": the graph went silent";
    // The meter measures over what the budget left it, and says over how long.
    EXPECT_GT(floatValue("sideMeter", "level"), 0.0f);
    const float inEffect = floatValue("sideMeter", "smoothingDurationMs");
    EXPECT_GT(inEffect, 0.0f);
    EXPECT_LT(inEffect, 60000.0f / 4 + 1.0f);
    EXPECT_LE(ResourceLimits::bufferedAudioBytesHeld(), ResourceLimits::get().maxBufferedAudioBytes);
    EXPECT_GE(ResourceLimits::bufferedAudioBytesHeld(), held);
    // One refusal, one line: not one per block, and no failed negotiation at all.
    EXPECT_EQ(countLines(log, "A VU meter's window of 22500 readings"), 1u) << allLines(log);
    EXPECT_EQ(countLines(log, "(setting maxBufferedAudioBytes)"), 1u) << allLines(log);
    EXPECT_EQ(countLines(log, "Could not set audio formats"), 0u) << allLines(log);
    ASSERT_TRUE(Zentrova::destroyEngine("side").isSuccess());
}

TEST_F(NegotiatedStorageRefusalTest, ALongerWindowSetLaterIsRefusedAndTheEarlierOneKept) {
    ASSERT_TRUE(Zentrova::createEngine(engineWithMeter("later", 100.0f)).isSuccess());
    ASSERT_TRUE(blockIsHeard("later"));
    leaveRoom(kMinuteWindowBytes / 4);
    const uint64_t held = ResourceLimits::bufferedAudioBytesHeld();
    const Result<void> refused = Zentrova::setValue("laterMeter", "smoothingDurationMs", ZVAny(60000.0f));
    ASSERT_TRUE(refused.isError());
    EXPECT_NE(refused.error().message.find("A VU meter's window of 22500 readings: "), std::string::npos)
        << refused.error().message;
    EXPECT_NE(refused.error().message.find("(setting maxBufferedAudioBytes)"), std::string::npos);
    EXPECT_EQ(floatValue("laterMeter", "smoothingDurationMs"), 100.0f);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), held);
    for (int block = 0; block < 5; ++block)
        ASSERT_TRUE(blockIsHeard("later"));
    EXPECT_EQ(floatValue("laterMeter", "smoothingDurationMs"), 100.0f);

    // A window the budget admits is taken when it is set, and counted from then on.
    leaveRoom(2 * kMinuteWindowBytes);
    ASSERT_TRUE(Zentrova::setValue("laterMeter", "smoothingDurationMs", ZVAny(60000.0f)).isSuccess());
    EXPECT_EQ(floatValue("laterMeter", "smoothingDurationMs"), 60000.0f);
    EXPECT_GE(ResourceLimits::bufferedAudioBytesHeld(), held + kMinuteWindowBytes - 16 * 1024);
    ASSERT_TRUE(Zentrova::destroyEngine("later").isSuccess());
    EXPECT_LT(ResourceLimits::bufferedAudioBytesHeld(), held);
}

// A graph at a rate of its own knows its blocks before any arrives: the window it needs is reserved
// as it starts, and a reservation the budget refuses refuses the engine, by name.
TEST_F(NegotiatedStorageRefusalTest, AGraphAtItsOwnRateIsRefusedAtCreationWhenItsWindowWouldPassTheBudget) {
    const uint64_t before = ResourceLimits::bufferedAudioBytesHeld();
    ASSERT_TRUE(Zentrova::createEngine(engineWithMeter("short", 100.0f, true)).isSuccess());
    for (int block = 0; block < 4; ++block)
        (void)blockIsHeard("short", false);
    ASSERT_TRUE(blockIsHeard("short", false));
    const uint64_t graphBytes = ResourceLimits::bufferedAudioBytesHeld() - before;
    ASSERT_TRUE(Zentrova::destroyEngine("short").isSuccess());

    leaveRoom(graphBytes + kMinuteWindowBytes / 2);
    const Result<std::string> refused = Zentrova::createEngine(engineWithMeter("long", 60000.0f, true));
    ASSERT_TRUE(refused.isError());
    EXPECT_NE(refused.error().message.find("A VU meter's window of 22500 readings: "), std::string::npos)
        << refused.error().message;
    EXPECT_NE(refused.error().message.find("(setting maxBufferedAudioBytes)"), std::string::npos);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), before);

    // With room for it, the same engine is made and heard, its window counted while it lives.
    leaveRoom(graphBytes + 2 * kMinuteWindowBytes);
    ASSERT_TRUE(Zentrova::createEngine(engineWithMeter("long", 60000.0f, true)).isSuccess());
    EXPECT_GE(ResourceLimits::bufferedAudioBytesHeld(), before + kMinuteWindowBytes);
    for (int block = 0; block < 4; ++block)
        (void)blockIsHeard("long", false);
    ASSERT_TRUE(blockIsHeard("long", false));
    EXPECT_EQ(floatValue("longMeter", "smoothingDurationMs"), 60000.0f);
    ASSERT_TRUE(Zentrova::destroyEngine("long").isSuccess());
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), before);
}

// An offline render knows its blocks before the graph starts: a window the budget refuses fails
// the render with the refusal, before any file is written, rather than render with a short one.
TEST_F(NegotiatedStorageRefusalTest, AnOfflineRenderIsRefusedBeforeItsFirstBlockWhenItsWindowWouldPassTheBudget) {
    const std::string out = scratch_.path() + "/render.wav";
    const ZVAnyMap graph{
        {"numberOfInputs", ZVAny(0u)},
        {"maxNumberOfChannels", ZVAny(1u)},
        {"maxNumberOfFrames", ZVAny(480u)},
        {"nodes", ZVAny(ZVAnyVector{node("Zentrova.SineGenerator", "renderSine"),
                                    node("Zentrova.BusSplitter", "renderSplit", {{"numberOfOutputs", ZVAny(2u)}}),
                                    node("Zentrova.VUMeter", "renderMeter", {{"smoothingDurationMs", ZVAny(60000.0f)}})})},
        {"connections", ZVAny(ZVAnyVector{connection("renderSine", "renderSplit"),
                                          connection("renderSplit", 0, "outputNode"),
                                          connection("renderSplit", 1, "renderMeter")})},
    };
    // 480-frame blocks at 48 kHz: a minute is 6,000 readings.
    constexpr uint64_t kWindowBytes = uint64_t(6000) * sizeof(VUMeter::Levels);
    const ZVAnyMap config{
        {"sampleRate", ZVAny(48000u)},
        {"bufferDurationMs", ZVAny(10u)},
        {"maxNumberOfSecondsToRender", ZVAny(0.5)},
        {"outputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(out)}, {"numberOfChannels", ZVAny(1u)}})})},
        {"graph", ZVAny(graph)},
    };
    OfflineGraphRenderer engine("render-budget", config);
    leaveRoom(64 * 1024); // the graph's few buffers of 480 frames, not the window
    static_assert(kWindowBytes > 64 * 1024);
    const Result<ZVAny> refused = engine.callAction("process", {});
    ASSERT_TRUE(refused.isError());
    EXPECT_NE(refused.error().message.find("A VU meter's window of 6000 readings: "), std::string::npos)
        << refused.error().message;
    EXPECT_NE(refused.error().message.find("(setting maxBufferedAudioBytes)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));

    // A budget with room for the graph's storage as well renders it whole.
    leaveRoom(kWindowBytes + 8u * 1024 * 1024);
    const Result<ZVAny> rendered = engine.callAction("process", {});
    ASSERT_TRUE(rendered.isSuccess()) << rendered.error().message;
    EXPECT_GT(std::filesystem::file_size(out), 48000u);
}

} // namespace
