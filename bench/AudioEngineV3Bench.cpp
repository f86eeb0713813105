// The two back ends' roads on the simulated device, one device cycle at a time, through the bridge
// and a graph joining its input to its output: AudioEngineV2 (the I/O unit's callbacks and rings)
// beside AudioEngineV3 (the platform audio engine pulling its chain: input node, input mixer, the
// custom unit and its processor, main mixer). Device cycles run in stepped batches of 200, so the
// hand-over to the device thread is spread over them. BM_V3OverV2 prints the ratio of the two
// per-cycle times measured by the runs before it, for each block size.
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/platform/apple/audio/AudioEngineV2.h>
#include <zentrova/platform/apple/audio/AudioEngineV3.h>
#include <zentrova/platform/apple/audio/ZVAudioEngine.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace zentrova;

constexpr size_t kBatch = 200;

// Nanoseconds per device cycle measured for (back end, frames).
std::map<std::pair<bool, int64_t>, double>& measured() {
    static std::map<std::pair<bool, int64_t>, double> table;
    return table;
}

std::unique_ptr<AudioGraph> throughGraph() {
    if (!ZentrovaSDK::isInitialized())
        Zentrova::initialize({});
    const ZVAnyMap config{{"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")},
                                                                          {"destinationNode", ZVAny("outputNode")}})})}};
    return std::unique_ptr<AudioGraph>(dynamic_cast<AudioGraph*>(ZentrovaObjectFactory::createGraph(config, nullptr)));
}

void drain(ZVAudioEngine& bridge, bool v3) {
    if (v3)
        static_cast<AudioEngineV3&>(bridge.engine()).audioQueue().drainUntilIdle();
    else
        static_cast<AudioEngineV2&>(bridge.engine()).audioQueue().drainUntilIdle();
}

void runRoad(benchmark::State& state, bool v3) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    sim::AudioHardwareSettings settings;
    settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
    settings.input = sim::AudioHardwareSettings::Input::Sine;
    settings.sampleRate = 48000;
    settings.framesPerCycle = frames;
    auto hardware = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(hardware);
    auto graph = throughGraph();
    {
        auto bridge = ZVAudioEngine::create(!v3);
        bridge->setMicrophoneEnabled(true);
        bridge->startAudioGraph(graph.get());
        drain(*bridge, v3);
        hardware->runCycles(2); // the first block negotiates the graph's formats
        const auto begin = std::chrono::steady_clock::now();
        for (auto _ : state)
            hardware->runCycles(kBatch);
        const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        measured()[{v3, state.range(0)}] = elapsed / static_cast<double>(state.iterations() * kBatch);
        std::thread stepper([&] { hardware->runCycles(4); });
        bridge->stop();
        stepper.join();
        drain(*bridge, v3);
    }
    sim::AudioHardware::install(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations() * kBatch),
                           benchmark::Counter::kIsRate);
}

void BM_V2RoadCycle(benchmark::State& state) { runRoad(state, false); }
void BM_V3RoadCycle(benchmark::State& state) { runRoad(state, true); }

void BM_V3OverV2(benchmark::State& state) {
    for (auto _ : state) {
    }
    const auto v2 = measured().find({false, state.range(0)});
    const auto v3 = measured().find({true, state.range(0)});
    if (v2 == measured().end() || v3 == measured().end() || v2->second <= 0.0) {
        state.SkipWithError("run the two roads first");
        return;
    }
    state.counters["v2_ns_per_cycle"] = v2->second;
    state.counters["v3_ns_per_cycle"] = v3->second;
    state.counters["v3_over_v2"] = v3->second / v2->second;
}

} // namespace

BENCHMARK(BM_V2RoadCycle)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->UseRealTime();
BENCHMARK(BM_V3RoadCycle)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->UseRealTime();
BENCHMARK(BM_V3OverV2)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Iterations(1);
