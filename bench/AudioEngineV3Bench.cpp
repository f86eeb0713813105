// The two back ends' roads on the simulated device, one device cycle at a time, through the bridge
// and a graph joining its input to its output: AudioEngineV2 (the I/O unit's callbacks and rings)
// beside AudioEngineV3 (the platform audio engine pulling its chain: input node, input mixer, the
// custom unit and its processor, main mixer). Device cycles run in stepped batches of 200, so the
// hand-over to the device thread is spread over them. BM_V3OverV2 runs both roads in the same run,
// each on a device of its own, in alternating rounds after a warm-up, and prints the ratio of their
// median cycle times for each block size.
#include "DeviceRoad.h"

#include <zentrova/graph/AudioGraph.h>
#include <zentrova/platform/apple/audio/AudioEngineV2.h>
#include <zentrova/platform/apple/audio/AudioEngineV3.h>
#include <zentrova/platform/apple/audio/ZVAudioEngine.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace zentrova;

constexpr size_t kBatch = 200;

constexpr int kWarmRounds = 20;
constexpr int kRounds = 120;

void drain(ZVAudioEngine& bridge, bool v3) {
    if (v3)
        static_cast<AudioEngineV3&>(bridge.engine()).audioQueue().drainUntilIdle();
    else
        static_cast<AudioEngineV2&>(bridge.engine()).audioQueue().drainUntilIdle();
}

// One back end's road on a stepped device of its own: both roads run in one program, so their
// rounds can alternate.
struct Road {
    Road(bool v3_, uint32_t frames) : v3(v3_) {
        sim::AudioHardwareSettings settings;
        settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
        settings.input = sim::AudioHardwareSettings::Input::Sine;
        settings.sampleRate = 48000;
        settings.framesPerCycle = frames;
        hardware = std::make_shared<sim::AudioHardware>(settings);
        // Each back end takes the process's device when it starts, and keeps it while it runs.
        sim::AudioHardware::install(hardware);
        graph = bench::throughGraph();
        bridge = ZVAudioEngine::create(!v3);
        bridge->setMicrophoneEnabled(true);
        bridge->startAudioGraph(graph.get());
        drain(*bridge, v3);
        hardware->runCycles(2); // the first block negotiates the graph's formats
    }
    ~Road() {
        bench::stopWhileStepping(*hardware, [&] { bridge->stop(); });
        drain(*bridge, v3);
        bridge.reset();
    }
    // Nanoseconds per device cycle over one round.
    double round() {
        const auto begin = std::chrono::steady_clock::now();
        hardware->runCycles(kBatch);
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() / kBatch;
    }
    const bool v3;
    std::shared_ptr<sim::AudioHardware> hardware;
    std::unique_ptr<AudioGraph> graph;
    std::shared_ptr<ZVAudioEngine> bridge;
};

void runRoad(benchmark::State& state, bool v3) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    {
        Road road(v3, frames);
        for (int round = 0; round < kWarmRounds; ++round)
            road.round();
        for (auto _ : state)
            state.SetIterationTime(road.round() * 1e-9 * kBatch);
    }
    sim::AudioHardware::install(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations() * kBatch),
                           benchmark::Counter::kIsRate);
}

void BM_V2RoadCycle(benchmark::State& state) { runRoad(state, false); }
void BM_V3RoadCycle(benchmark::State& state) { runRoad(state, true); }

// Both roads at once, each on its own device, in alternating warmed rounds (each going first in
// every other round): the ratio of the median cycle times.
void BM_V3OverV2(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    std::vector<double> v2Ns, v3Ns;
    {
        Road v2(false, frames);
        Road v3(true, frames);
        for (int round = 0; round < kWarmRounds; ++round) {
            v2.round();
            v3.round();
        }
        bool v2First = true;
        for (auto _ : state) {
            if (v2First) {
                v2Ns.push_back(v2.round());
                v3Ns.push_back(v3.round());
            } else {
                v3Ns.push_back(v3.round());
                v2Ns.push_back(v2.round());
            }
            v2First = !v2First;
            state.SetIterationTime((v2Ns.back() + v3Ns.back()) * 1e-9 * kBatch);
        }
    }
    sim::AudioHardware::install(nullptr);
    const double v2 = bench::median(v2Ns), v3 = bench::median(v3Ns);
    state.counters["v2_ns_per_cycle"] = v2;
    state.counters["v3_ns_per_cycle"] = v3;
    state.counters["v3_over_v2"] = v2 > 0.0 ? v3 / v2 : 0.0;
}

} // namespace

BENCHMARK(BM_V2RoadCycle)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_V3RoadCycle)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_V3OverV2)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Iterations(kRounds)->UseManualTime();
