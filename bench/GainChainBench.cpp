// The manual engine rendering 48 kHz stereo through a chain of gain nodes, one "process" action
// per block. Time per iteration is one block; "per_frame_node" divides it by frames x nodes. Half
// the nodes glide all the time (their gain toggles every block), half sit at rest.
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace zentrova;

ZVAnyMap chainGraph(int nodes) {
    ZVAnyVector nodeList;
    ZVAnyVector connections;
    std::string previous = "inputNode";
    for (int i = 0; i < nodes; ++i) {
        const std::string id = "gain" + std::to_string(i);
        nodeList.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")}, {"objectID", ZVAny(id)}}));
        connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny(id)}}));
        previous = id;
    }
    connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny("outputNode")}}));
    return ZVAnyMap{{"nodes", ZVAny(nodeList)}, {"connections", ZVAny(connections)}};
}

void BM_ManualEngineGainChain(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const unsigned frames = static_cast<unsigned>(state.range(1));
    static const bool started = Zentrova::initialize(ZVAnyMap()).isSuccess();
    if (!started) {
        state.SkipWithError("SDK did not start");
        return;
    }
    const Result<std::string> engineID = Zentrova::createEngine(
        ZVAnyMap{{"type", ZVAny("Zentrova.Manual")}, {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(chainGraph(nodes))}})}});
    if (engineID.isError()) {
        state.SkipWithError(engineID.error().message.c_str());
        return;
    }
    ZentrovaObject* engine = *ZentrovaObjectStore::getInstance().findObjectByID(engineID.value());

    std::vector<float> left(frames, 0.5f), right(frames, -0.5f), outLeft(frames), outRight(frames);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const ZVAnyMap params{{"numChannels", ZVAny(2)},
                          {"numFrames", ZVAny(static_cast<int>(frames))},
                          {"sampleRate", ZVAny(48000)},
                          {"inputBuffer", ZVAny(reinterpret_cast<float*>(inputs))},
                          {"outputBuffer", ZVAny(reinterpret_cast<float*>(outputs))}};
    std::vector<ZentrovaObject*> gliding;
    for (int i = 0; i < nodes; i += 2)
        gliding.push_back(*ZentrovaObjectStore::getInstance().findObjectByID("gain" + std::to_string(i)));

    bool high = false;
    for (auto _ : state) {
        state.PauseTiming();
        high = !high;
        for (ZentrovaObject* node : gliding)
            node->setValue("gain", ZVAny(high ? 1.0f : 0.5f));
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine->callAction("process", params));
        benchmark::DoNotOptimize(outLeft.data());
    }
    state.counters["per_frame_node"] =
        benchmark::Counter(static_cast<double>(frames) * nodes * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Zentrova::destroyEngine(engineID.value());
}

BENCHMARK(BM_ManualEngineGainChain)
    ->ArgNames({"nodes", "frames"})
    ->ArgsProduct({{1, 8, 32}, {128, 512, 4096}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
