#include <zentrova/media/RecorderNode.h>

#include <zentrova/engines/ManualGraphRenderer.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include "../support/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kBlock = 480;

// What a real-time recording wrote: whole blocks of the audio thread's ramp (sample = frame index,
// exact in a float below 2^24), in order, each starting on a block boundary. Blocks the ring had no
// room for are missing whole, never in part.
void expectWholeOrderedBlocks(const std::vector<float>& left, const std::vector<float>& right, size_t& frames) {
    ASSERT_EQ(left.size(), right.size());
    ASSERT_EQ(left.size() % kBlock, 0u);
    double previous = -1;
    for (size_t f = 0; f < left.size(); f += kBlock) {
        const double first = left[f];
        ASSERT_EQ(std::fmod(first, kBlock), 0.0) << f;
        ASSERT_GT(first, previous) << f;
        for (size_t i = 0; i < kBlock; ++i) {
            ASSERT_EQ(left[f + i], float(first + double(i))) << f + i;
            ASSERT_EQ(right[f + i], -left[f + i]) << f + i;
        }
        previous = first;
    }
    frames = left.size();
}

} // namespace

// The recorder in its real-time mode inside a running manual engine: an audio thread delivers
// blocks at about twice real time while the control thread starts and stops recordings through the
// node's actions; the writer thread drains the ring about once a second.
TEST(RecorderNodeThreads, RealTimeRecordingInARunningManualEngine) {
    ZentrovaSDK::markInitializedForTesting();
    static const bool registered = [] {
        ZentrovaObjectFactory::addNodeFactory(std::make_shared<ZentrovaNodeFactory>());
        return true;
    }();
    (void)registered;
    TemporaryDirectory dir;
    const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(dir.path());

    const ZVAnyMap graph{
        {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Recorder")}, {"objectID", ZVAny("rec")}})})},
        {"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")},
                                                         {"destinationNode", ZVAny("rec")}})})},
    };
    ManualGraphRenderer engine("recording-engine", ZVAnyMap{{"graph", ZVAny(graph)}});
    auto* recorder = dynamic_cast<RecorderNode*>(ZentrovaObjectStore::getInstance().findObjectByID("rec").value_or(nullptr));
    ASSERT_NE(recorder, nullptr);
    ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> left(kBlock), right(kBlock);
        float* pointers[2] = {left.data(), right.data()};
        for (uint64_t b = 0; !done.load(); ++b) {
            for (unsigned i = 0; i < kBlock; ++i) {
                left[i] = float((b * kBlock + i) % (1u << 22));
                right[i] = -left[i];
            }
            ZVAnyMap params{{"numChannels", ZVAny(2u)}, {"numFrames", ZVAny(kBlock)}, {"sampleRate", ZVAny(48000u)}};
            params.set("inputBuffer", ZVAny(reinterpret_cast<float*>(pointers)));
            EXPECT_TRUE(engine.callAction("process", params).isSuccess());
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // The temporary file holds each take's raw floats until the stop deletes it (a second name
    // made at the start keeps them); the WAV holds them as 16 bits, so the ramp is checked in the
    // former and the frame count in the latter.
    const struct {
        const char* name;
        int milliseconds;
        size_t minimumFrames;
    } takes[] = {{"long.wav", 1300, 20 * kBlock}, {"short.wav", 150, kBlock}};
    for (const auto& take : takes) {
        SCOPED_TRACE(take.name);
        ASSERT_TRUE(recorder->setValue("outputFilePath", ZVAny(dir.file(take.name))).isSuccess());
        ASSERT_TRUE(recorder->callAction("start", {}).isSuccess());
        const std::string kept = dir.file(std::string(take.name) + ".raw");
        std::filesystem::create_hard_link(recorder->getTemporaryFilePath(), kept);
        std::this_thread::sleep_for(std::chrono::milliseconds(take.milliseconds));
        const Result<ZVAny> stopped = recorder->callAction("stop", {});
        ASSERT_TRUE(stopped.isSuccess());
        EXPECT_TRUE(ZVAny::convert<bool>(stopped.value()));
        EXPECT_FALSE(std::filesystem::exists(recorder->getTemporaryFilePath()));

        const std::vector<uint8_t> bytes = readBytes(kept);
        std::vector<float> left, right;
        for (size_t i = 0; i + 2 * sizeof(float) <= bytes.size(); i += 2 * sizeof(float)) {
            float pair[2];
            std::memcpy(pair, bytes.data() + i, sizeof pair);
            left.push_back(pair[0]);
            right.push_back(pair[1]);
        }
        size_t frames = 0;
        expectWholeOrderedBlocks(left, right, frames);
        EXPECT_GE(frames, take.minimumFrames);
        std::vector<float> interleaved;
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(WavDecoder::decode(dir.file(take.name), interleaved, rate, channels));
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(channels, 2u);
        EXPECT_EQ(interleaved.size(), frames * 2);
    }
    done.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 20u);
}
