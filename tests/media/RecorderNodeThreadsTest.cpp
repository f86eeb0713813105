#include <zentrova/media/RecorderNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>

#include <zentrova/engines/ManualGraphRenderer.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include "../support/CapturingLogDestination.h"
#include "../support/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kBlock = 480;

// What a real-time recording wrote: whole blocks of the audio thread's ramp (sample = frame index
// modulo 2^22, exact in a float), in order, each starting on a block boundary and at its time: as
// many frames after the first block as the ramp moved on. Blocks the ring had no room for are
// silence whole, never in part.
void expectWholeOrderedBlocks(const std::vector<float>& left, const std::vector<float>& right, size_t& frames) {
    ASSERT_EQ(left.size(), right.size());
    ASSERT_EQ(left.size() % kBlock, 0u);
    constexpr double kWrap = 1u << 22;
    double base = -1;
    size_t baseFrame = 0;
    for (size_t f = 0; f < left.size(); f += kBlock) {
        const bool silent = std::all_of(left.begin() + std::ptrdiff_t(f), left.begin() + std::ptrdiff_t(f + kBlock),
                                        [](float v) { return v == 0.0f; }) &&
                            std::all_of(right.begin() + std::ptrdiff_t(f), right.begin() + std::ptrdiff_t(f + kBlock),
                                        [](float v) { return v == 0.0f; });
        if (silent)
            continue;
        const double first = left[f];
        ASSERT_EQ(std::fmod(first, kBlock), 0.0) << f;
        if (base < 0) {
            base = first;
            baseFrame = f;
        }
        ASSERT_EQ(std::fmod(first - base + kWrap, kWrap), double(f - baseFrame)) << "block at " << f << " out of time";
        for (size_t i = 0; i < kBlock; ++i) {
            ASSERT_EQ(left[f + i], float(first + double(i))) << f + i;
            ASSERT_EQ(right[f + i], -left[f + i]) << f + i;
        }
    }
    frames = left.size();
}

// A running manual engine whose graph is one recorder, "rec", fed by its input node; the SDK
// temporary directory is dir while the recorder is made.
struct RecordingEngine {
    explicit RecordingEngine(const TemporaryDirectory& dir) {
        ZentrovaSDK::markInitializedForTesting();
        static const bool registered = [] {
            ZentrovaObjectFactory::addNodeFactory(std::make_shared<ZentrovaNodeFactory>());
            return true;
        }();
        (void)registered;
        const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
        ZentrovaRuntime::setTemporaryDirectoryPath(dir.path());
        const ZVAnyMap graph{
            {"nodes",
             ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Recorder")}, {"objectID", ZVAny("rec")}})})},
            {"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")},
                                                             {"destinationNode", ZVAny("rec")}})})},
        };
        engine = std::make_unique<ManualGraphRenderer>("recording-engine", ZVAnyMap{{"graph", ZVAny(graph)}});
        recorder = dynamic_cast<RecorderNode*>(ZentrovaObjectStore::getInstance().findObjectByID("rec").value_or(nullptr));
        ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
    }
    std::unique_ptr<ManualGraphRenderer> engine;
    RecorderNode* recorder = nullptr;
};

} // namespace

// 192 kHz blocks delivered at their real pace to a real-time recording: the ring holds seconds of
// them whether the rate was known when the recording started from the format or only from the
// blocks that came before the start, and the writer thread drains it often enough, so every frame
// reaches the file. (A recorder started before it ever saw a block or a format sizes its ring for
// 48 kHz: at 192 kHz that holds 0.75 s, which a loaded machine can hold its writer up for.)
TEST(RecorderNodeThreads, RealTimeRecordingAt192kHzLosesNothing) {
    constexpr unsigned kRate = 192000, kFrames = 1920, kBlocks = 150;   // 10 ms blocks, 1.5 s
    for (const bool formatBeforeStart : {true, false}) {
        SCOPED_TRACE(formatBeforeStart ? "rate known at start" : "rate known from the blocks");
        TemporaryDirectory dir;
        ZentrovaSDK::markInitializedForTesting();
        const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
        ZentrovaRuntime::setTemporaryDirectoryPath(dir.path());
        RecorderNode recorder(ZVAnyMap{{"numberOfRecordedChannels", ZVAny(2u)}});
        if (formatBeforeStart) {
            AudioBusFormat format(kRate, 2, kFrames);
            ASSERT_TRUE(recorder.setBusFormat(format));
        } else {
            // A block before the start, as a running graph hands one: not recorded, but its rate noted.
            std::vector<float> left(kFrames, 0.5f), right(kFrames, 0.5f);
            float* pointers[2] = {left.data(), right.data()};
            AudioBuffer<float> buffer(2, kFrames, false, kRate, pointers);
            AudioBus bus(&buffer);
            recorder.consume(bus);
        }
        recorder.start();
        ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
        const std::string kept = dir.file("kept.raw");
        std::filesystem::create_hard_link(recorder.getTemporaryFilePath(), kept);

        std::thread audio([&] {
            std::vector<float> left(kFrames), right(kFrames);
            float* pointers[2] = {left.data(), right.data()};
            AudioBuffer<float> buffer(2, kFrames, false, kRate, pointers);
            AudioBus bus(&buffer);
            auto next = std::chrono::steady_clock::now();
            for (unsigned b = 0; b < kBlocks; ++b) {
                for (unsigned i = 0; i < kFrames; ++i) {
                    left[i] = float(b * kFrames + i);
                    right[i] = -left[i];
                }
                recorder.consume(bus);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        audio.join();
        ASSERT_TRUE(recorder.stop(dir.file("out.wav"), Codec::WAV));
        EXPECT_EQ(recorder.getDroppedFrameCount(), 0u);
        EXPECT_GE(uint64_t(recorder.getRingFrames()), uint64_t(kRate) * RecorderNode::RING_SECONDS);

        const std::vector<uint8_t> bytes = readBytes(kept);
        ASSERT_EQ(bytes.size(), size_t(kBlocks) * kFrames * 2 * sizeof(float));
        std::vector<float> left, right;
        for (size_t i = 0; i < bytes.size(); i += 2 * sizeof(float)) {
            float pair[2];
            std::memcpy(pair, bytes.data() + i, sizeof pair);
            left.push_back(pair[0]);
            right.push_back(pair[1]);
        }
        for (size_t f = 0; f < left.size(); ++f) {
            ASSERT_EQ(left[f], float(f)) << f;
            ASSERT_EQ(right[f], -float(f)) << f;
        }
        std::vector<float> interleaved;
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(WavDecoder::decode(dir.file("out.wav"), interleaved, rate, channels));
        EXPECT_EQ(rate, kRate);
        EXPECT_EQ(interleaved.size(), size_t(kBlocks) * kFrames * 2);
    }
}

// "isRealTime" switched while a running graph's audio thread feeds the recorder, before and during
// recordings: a recording started in non-real-time mode writes on the audio thread, and its stop on
// the control thread must neither drain beside it nor close the file under it.
TEST(RecorderNodeThreads, SwitchingRealTimeWhileAGraphRunsIsSafe) {
    TemporaryDirectory dir;
    RecordingEngine rig(dir);
    ASSERT_NE(rig.recorder, nullptr);
    RecorderNode& recorder = *rig.recorder;

    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    // Large blocks, back to back: in a non-real-time recording the audio thread is inside a write
    // most of the time, so the stops meet it there.
    constexpr unsigned kLarge = 16384;
    std::thread audio([&] {
        std::vector<float> left(kLarge), right(kLarge);
        float* pointers[2] = {left.data(), right.data()};
        for (uint64_t b = 0; !done.load(); ++b) {
            for (unsigned i = 0; i < kLarge; ++i) {
                left[i] = float((b * kLarge + i) % (1u << 22));
                right[i] = -left[i];
            }
            ZVAnyMap params{{"numChannels", ZVAny(2u)}, {"numFrames", ZVAny(kLarge)}, {"sampleRate", ZVAny(48000u)}};
            params.set("inputBuffer", ZVAny(reinterpret_cast<float*>(pointers)));
            EXPECT_TRUE(rig.engine->callAction("process", params).isSuccess());
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (blocks.load() < 5)
        std::this_thread::yield();

    for (int take = 0; take < 24; ++take) {
        SCOPED_TRACE(take);
        const bool realtime = take % 3 == 0;
        ASSERT_TRUE(recorder.setValue("isRealTime", ZVAny(realtime)).isSuccess());
        const std::string path = dir.file("take" + std::to_string(take) + ".wav");
        ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(path)).isSuccess());
        ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
        const uint64_t first = blocks.load(std::memory_order_relaxed);
        // The switch during a recording applies from the next start.
        ASSERT_TRUE(recorder.setValue("isRealTime", ZVAny(!realtime)).isSuccess());
        // Relaxed: the wait orders nothing between the threads, the recorder must.
        while (blocks.load(std::memory_order_relaxed) < first + 2)
            std::this_thread::yield();
        const Result<ZVAny> stopped = recorder.callAction("stop", {});
        if (realtime && stopped.isError()) {
            // Fed far faster than real time, a real-time take may find its ring full: the blocks
            // dropped are silence in the file, and the stop says so.
            EXPECT_NE(stopped.error().message.find("s of audio were dropped"), std::string::npos)
                << stopped.error().message;
        } else {
            ASSERT_TRUE(stopped.isSuccess()) << stopped.error().message;
            EXPECT_TRUE(ZVAny::convert<bool>(stopped.value()));
        }
        std::vector<float> interleaved;
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(WavDecoder::decode(path, interleaved, rate, channels));
        EXPECT_EQ(interleaved.size() % (2 * kLarge), 0u) << "whole blocks only";
        EXPECT_GE(interleaved.size(), size_t(2) * kLarge);
        EXPECT_FALSE(std::filesystem::exists(recorder.getTemporaryFilePath()));
    }
    done.store(true);
    audio.join();
}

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
        const uint64_t blocksAtStart = blocks.load();
        const std::string kept = dir.file(std::string(take.name) + ".raw");
        std::filesystem::create_hard_link(recorder->getTemporaryFilePath(), kept);
        std::this_thread::sleep_for(std::chrono::milliseconds(take.milliseconds));
        // A loaded machine may give the audio thread fewer blocks in that time: the take lasts until
        // it has had the blocks it is checked for (the one under way at the start may miss it).
        const uint64_t wanted = take.minimumFrames / kBlock + 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (blocks.load() - blocksAtStart < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Result<ZVAny> stopped = recorder->callAction("stop", {});
        if (stopped.isError()) {
            // A writer starved on a loaded machine: the blocks its ring had no room for are silence.
            EXPECT_NE(stopped.error().message.find("s of audio were dropped"), std::string::npos)
                << stopped.error().message;
        } else {
            EXPECT_TRUE(ZVAny::convert<bool>(stopped.value()));
        }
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

namespace {

// A log that holds the recorder's writer thread inside its first "Successfully written" line until
// released: a writer that has fallen behind, with the audio thread going on.
class HoldingLog : public CapturingLogDestination {
public:
    HoldingLog() : CapturingLogDestination(LogLevel::Trace) {}
    void log(LogLevel level, const std::string& message) override {
        if (message.find("Successfully written") != std::string::npos) {
            std::unique_lock lock(mutex_);
            if (!released_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }
            return;
        }
        CapturingLogDestination::log(level, message);
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

} // namespace

// The writer thread held back while the audio thread goes on: the blocks the full ring has no
// room for are dropped whole and saved as silence of their length, and every frame after them
// keeps its time, to the frame. The stop saves the recording and answers false, the run of drops
// is logged once, and the audio thread itself only counted.
TEST(RecorderNodeThreads, BlocksDroppedWhileTheWriterIsHeldBackKeepTheirPlaceAsSilence) {
    constexpr unsigned kFrames = 4800, kRate = 48000;
    TemporaryDirectory dir;
    ZentrovaSDK::markInitializedForTesting();
    const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(dir.path());
    RecorderNode recorder(ZVAnyMap{{"numberOfRecordedChannels", ZVAny(1u)}});
    ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
    AudioBusFormat format(kRate, 1, kFrames);
    ASSERT_TRUE(recorder.setBusFormat(format));
    HoldingLog log;
    recorder.start();
    const std::string kept = dir.file("kept.raw");
    std::filesystem::create_hard_link(recorder.getTemporaryFilePath(), kept);

    // Frame n of the audio thread's stream is n + 1 (exact in a float): never silence, never alike.
    std::atomic<uint64_t> fed{0};
    std::vector<float> samples(kFrames);
    float* pointers[1] = {samples.data()};
    AudioBuffer<float> buffer(1, kFrames, false, kRate, pointers);
    AudioBus bus(&buffer);
    auto feed = [&](unsigned blocks) {
        std::thread audio([&] {
            for (unsigned b = 0; b < blocks; ++b) {
                const uint64_t first = fed.load(std::memory_order_relaxed);
                for (unsigned i = 0; i < kFrames; ++i)
                    samples[i] = float(first + i + 1);
                recorder.consume(bus);
                fed.store(first + kFrames, std::memory_order_relaxed);
            }
        });
        audio.join();
    };
    // A third of the ring and more: the writer drains, fills its first file block and is held
    // while writing it out.
    feed(12);
    ASSERT_TRUE(log.waitUntilHeld());
    // Far more than the ring holds, the writer still held: the blocks past its room are dropped.
    feed(60);
    const uint64_t dropped = recorder.getDroppedFrameCount();
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(dropped % kFrames, 0u) << "whole blocks";
    log.release();
    // The run of drops ends at the first drain that finds no new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log.contains("Dropped") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    feed(10);
    EXPECT_FALSE(recorder.stop(dir.file("out.wav"), Codec::WAV));
    EXPECT_TRUE(recorder.hasLostAudio());
    EXPECT_EQ(recorder.getDroppedFrameCount(), dropped) << "the ring was drained before the last blocks";

    size_t dropLines = 0;
    for (const auto& [level, message] : log.lines())
        dropLines += message.find("Dropped") != std::string::npos;
    EXPECT_EQ(dropLines, 1u) << "one line for the run of drops";
    EXPECT_TRUE(log.contains("[RecorderNode] Dropped " + std::to_string(dropped) +
                             " frames: the recording ring had no room for them (" + std::to_string(dropped) +
                             " in this recording); they are kept as silence."));

    const std::vector<uint8_t> bytes = readBytes(kept);
    ASSERT_EQ(bytes.size(), fed.load() * sizeof(float)) << "every frame fed has its place";
    std::vector<float> raw(bytes.size() / sizeof(float));
    std::memcpy(raw.data(), bytes.data(), bytes.size());
    uint64_t silent = 0;
    for (size_t f = 0; f < raw.size(); ++f) {
        if (raw[f] == 0.0f) {
            ++silent;
            continue;
        }
        ASSERT_EQ(raw[f], float(f + 1)) << "frame " << f << " out of its place";
    }
    EXPECT_EQ(silent, dropped);
    std::vector<float> interleaved;
    unsigned rate = 0, channels = 0;
    ASSERT_TRUE(WavDecoder::decode(dir.file("out.wav"), interleaved, rate, channels));
    EXPECT_EQ(interleaved.size(), fed.load());
}
