// The real-time road on the simulated device, one device cycle at a time: capture into the rings,
// render from them, the bridge, and a graph joining its input to its output; against a bare loop
// making the device's and the wrapper's copies. Device cycles run in stepped batches of 200.
// Then how long ZVAudioEngine::stop() takes on a clocked device (about one block period).
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/platform/apple/audio/AudioEngineV2.h>
#include <zentrova/platform/apple/audio/ZVAudioEngine.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace zentrova;

constexpr size_t kBatch = 200;

std::unique_ptr<AudioGraph> throughGraph() {
    if (!ZentrovaSDK::isInitialized())
        Zentrova::initialize({});
    const ZVAnyMap config{{"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")},
                                                                          {"destinationNode", ZVAny("outputNode")}})})}};
    return std::unique_ptr<AudioGraph>(dynamic_cast<AudioGraph*>(ZentrovaObjectFactory::createGraph(config, nullptr)));
}

void BM_RealtimeRoadCycle(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    sim::AudioHardwareSettings settings;
    settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
    settings.input = sim::AudioHardwareSettings::Input::Sine;
    settings.framesPerCycle = frames;
    auto hardware = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(hardware);
    auto graph = throughGraph();
    {
        auto bridge = ZVAudioEngine::create();
        bridge->setMicrophoneEnabled(true);
        bridge->startAudioGraph(graph.get());
        auto& backEnd = static_cast<AudioEngineV2&>(bridge->engine());
        backEnd.audioQueue().drainUntilIdle();
        hardware->runCycles(2); // the first block negotiates the graph's formats
        for (auto _ : state)
            hardware->runCycles(kBatch);
        std::thread stepper([&] { hardware->runCycles(4); });
        bridge->stop();
        stepper.join();
    }
    sim::AudioHardware::install(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["frames/cycle"] = frames;
}
BENCHMARK(BM_RealtimeRoadCycle)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->UseRealTime();

void BM_BareRoadCopies(benchmark::State& state) {
    const auto frames = static_cast<size_t>(state.range(0));
    constexpr size_t kRing = 4097;
    std::vector<float> mic(2 * frames, 0.25f), speaker(2 * frames), capture(2 * 4096), ring(2 * kRing);
    size_t position = 0;
    for (auto _ : state) {
        for (size_t b = 0; b < kBatch; ++b) {
            std::fill(speaker.begin(), speaker.end(), 0.0f);
            for (size_t c = 0; c < 2; ++c) {
                std::copy_n(mic.data() + c * frames, frames, capture.data() + c * 4096);
                for (size_t i = 0; i < frames; ++i)
                    ring[c * kRing + (position + i) % kRing] = capture[c * 4096 + i];
                for (size_t i = 0; i < frames; ++i)
                    speaker[c * frames + i] = ring[c * kRing + (position + i) % kRing];
            }
            position = (position + frames) % kRing;
            benchmark::DoNotOptimize(speaker.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["frames/cycle"] = static_cast<double>(frames);
}
BENCHMARK(BM_BareRoadCopies)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);

// Clocked 48 kHz device, 480-frame cycles (10 ms): the stop waits for the next block only.
void BM_StopLatencyClocked(benchmark::State& state) {
    sim::AudioHardwareSettings settings;
    settings.input = sim::AudioHardwareSettings::Input::Sine;
    auto hardware = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(hardware);
    auto graph = throughGraph();
    auto bridge = ZVAudioEngine::create();
    auto& backEnd = static_cast<AudioEngineV2&>(bridge->engine());
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        bridge->startAudioGraph(graph.get());
        backEnd.audioQueue().drainUntilIdle();
        const uint64_t seen = hardware->cycleCount();
        while (hardware->cycleCount() < seen + 2)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        bridge->stop();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        state.PauseTiming();
        backEnd.audioQueue().drainUntilIdle();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
    state.counters["block_ms"] = 10.0;
    bridge.reset();
    sim::AudioHardware::install(nullptr);
}
BENCHMARK(BM_StopLatencyClocked)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
