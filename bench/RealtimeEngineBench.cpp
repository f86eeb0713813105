// The real-time road on the simulated device, one device cycle at a time: the capture, the render
// (the unit writes the microphone's samples straight into the device's output buffers: the rings
// hold nothing in a steady run), the bridge, and a graph joining its input to its output; against
// a bare loop making the device's and the unit's copies (the speaker zeroed, the microphone copied
// into it). Device cycles run in stepped batches of 200.
// BM_RealtimeOverManual runs the same chain of eight gains on the "Zentrova.Realtime" engine and on
// the "Zentrova.Manual" engine (one "process" action on the caller's buffers), in alternating warmed
// rounds, and prints the ratios of their median times per block:
//   realtime_over_manual  a device cycle as the audio thread spends it in the unit (the capture,
//                         the render with the microphone's samples, the bridge with its copy of
//                         the input, the graph), measured by the device around its client's cycle;
//                         what the framework costs per cycle
//   round_over_manual     the whole stepped round per cycle besides: the simulated device's own
//                         microphone and speaker work and the hand-over to its thread included
// The manual engine's buffers, like the simulated device's, start on cache lines of their own.
// Then how long ZVAudioEngine::stop() takes on a clocked device (about one block period).
#include "DeviceRoad.h"

#include <zentrova/core/Logger.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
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
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zentrova;

constexpr size_t kBatch = 200;

void BM_RealtimeRoadCycle(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    sim::AudioHardwareSettings settings;
    settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
    settings.input = sim::AudioHardwareSettings::Input::Sine;
    settings.framesPerCycle = frames;
    auto hardware = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(hardware);
    auto graph = bench::throughGraph();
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
    std::vector<float> mic(2 * frames, 0.25f), speaker(2 * frames);
    for (auto _ : state) {
        for (size_t b = 0; b < kBatch; ++b) {
            std::fill(speaker.begin(), speaker.end(), 0.0f);
            for (size_t c = 0; c < 2; ++c)
                std::copy_n(mic.data() + c * frames, frames, speaker.data() + c * frames);
            benchmark::DoNotOptimize(speaker.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["frames/cycle"] = static_cast<double>(frames);
}
BENCHMARK(BM_BareRoadCopies)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);

ZVAnyMap gainChain(const std::string& prefix, int nodes) {
    ZVAnyVector nodeList;
    ZVAnyVector connections;
    std::string previous = "inputNode";
    for (int i = 0; i < nodes; ++i) {
        const std::string id = prefix + std::to_string(i);
        nodeList.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                          {"objectID", ZVAny(id)},
                                          {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(0.9f)}})}}));
        connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny(id)}}));
        previous = id;
    }
    connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny("outputNode")}}));
    return ZVAnyMap{{"nodes", ZVAny(nodeList)}, {"connections", ZVAny(connections)}};
}

constexpr int kChainGains = 8;
constexpr size_t kRoundBlocks = 500;
constexpr int kWarmRounds = 20;

void BM_RealtimeOverManual(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto frames = static_cast<uint32_t>(state.range(0));
    if (!ZentrovaSDK::isInitialized())
        Zentrova::initialize({});
    Logger::setLogLevel(LogLevel::None); // the back end's start logs a few lines at error level
    // Silence in and nothing out: the device's own work stays as small as a real device's is to us.
    sim::AudioHardwareSettings settings;
    settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
    settings.sampleRate = 48000;
    settings.framesPerCycle = frames;
    auto hardware = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(hardware);

    const std::string tag = std::to_string(frames);
    const std::string realtimeID = "bench-rt-" + tag, manualID = "bench-manual-" + tag;
    const auto made = Zentrova::createEngine(ZVAnyMap{
        {"type", ZVAny("Zentrova.Realtime")},
        {"id", ZVAny(realtimeID)},
        {"config", ZVAny(ZVAnyMap{{"microphoneEnabled", ZVAny(true)}, {"graph", ZVAny(gainChain("rt" + tag + "-", kChainGains))}})}});
    const auto manual = Zentrova::createEngine(ZVAnyMap{
        {"type", ZVAny("Zentrova.Manual")},
        {"id", ZVAny(manualID)},
        {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(gainChain("man" + tag + "-", kChainGains))}})}});
    if (made.isError() || manual.isError() || Zentrova::callAction(realtimeID, "start", {}).isError()) {
        state.SkipWithError("the engines could not be made or started");
        sim::AudioHardware::install(nullptr);
        return;
    }
    ZentrovaObject* manualEngine = *ZentrovaObjectStore::getInstance().findObjectByID(manualID);

    bench::AlignedPlanes left(1, frames, 0.5f), right(1, frames, -0.5f), out(2, frames, 0.0f);
    float* inputs[2] = {left.pointers()[0], right.pointers()[0]};
    float* outputs[2] = {out.pointers()[0], out.pointers()[1]};
    const ZVAnyMap params{{"numChannels", ZVAny(2)},
                          {"numFrames", ZVAny(static_cast<int>(frames))},
                          {"sampleRate", ZVAny(48000)},
                          {"inputBuffer", ZVAny(reinterpret_cast<float*>(inputs))},
                          {"outputBuffer", ZVAny(reinterpret_cast<float*>(outputs))}};
    double roundNs = 0.0;
    auto realtimeRound = [&] {
        const uint64_t busy = hardware->clientNanoseconds();
        const auto begin = Clock::now();
        hardware->runCycles(kRoundBlocks);
        roundNs = std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / kRoundBlocks;
        return static_cast<double>(hardware->clientNanoseconds() - busy) / kRoundBlocks;
    };
    auto manualRound = [&] {
        const auto begin = Clock::now();
        for (size_t b = 0; b < kRoundBlocks; ++b)
            benchmark::DoNotOptimize(manualEngine->callAction("process", params));
        return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / kRoundBlocks;
    };
    for (int round = 0; round < kWarmRounds; ++round) {
        realtimeRound();
        manualRound();
    }
    std::vector<double> realtimeNs, manualNs, roundsNs;
    bool realtimeFirst = true;
    for (auto _ : state) {
        // Each side goes first in every other round, so neither always follows the other's cache.
        double rt = 0.0, man = 0.0;
        if (realtimeFirst) {
            rt = realtimeRound();
            man = manualRound();
        } else {
            man = manualRound();
            rt = realtimeRound();
        }
        realtimeFirst = !realtimeFirst;
        realtimeNs.push_back(rt);
        roundsNs.push_back(roundNs);
        manualNs.push_back(man);
        state.SetIterationTime(rt * 1e-9 * kRoundBlocks);
    }

    bench::stopWhileStepping(*hardware, [&] { (void)Zentrova::callAction(realtimeID, "stop", {}); });
    (void)Zentrova::destroyEngine(realtimeID);
    (void)Zentrova::destroyEngine(manualID);
    sim::AudioHardware::install(nullptr);

    const double rt = bench::median(realtimeNs), man = bench::median(manualNs), round = bench::median(roundsNs);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRoundBlocks));
    state.counters["frames"] = frames;
    state.counters["realtime_ns_per_cycle"] = rt;
    state.counters["manual_ns_per_block"] = man;
    state.counters["round_ns_per_cycle"] = round;
    state.counters["realtime_over_manual"] = man > 0.0 ? rt / man : 0.0;
    state.counters["round_over_manual"] = man > 0.0 ? round / man : 0.0;
}
BENCHMARK(BM_RealtimeOverManual)
    ->Arg(128)->Arg(256)->Arg(512)->Arg(1024)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Clocked 48 kHz device, 480-frame cycles (10 ms): the stop waits for the next block only.
void BM_StopLatencyClocked(benchmark::State& state) {
    sim::AudioHardwareSettings settings;
    settings.input = sim::AudioHardwareSettings::Input::Sine;
    auto hardware = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(hardware);
    auto graph = bench::throughGraph();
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
