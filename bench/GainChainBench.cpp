// The manual engine rendering 48 kHz planar stereo through a chain of gain nodes, one "process"
// action per block, timed as whole runs of blocks (a clock read at each block boundary gives the
// per-block p50/p99 without pausing the timer).
//
// Every iteration times, over the same buffers and one after another:
//   engine_rest   the engine's "process" action, every node at rest (the reported time)
//   engine_glide  a second engine of the same chain whose every node glides for the whole run,
//                 each block retargeted first: Zentrova::setValue of every node's "gain" by URI
//   graph         AudioGraph::processBuffer of the resting engine's graph, called directly
//   graph_glide   the gliding engine's graph, called directly, each block retargeted as above
//   gainer_loop   a plain loop of the same glide, once per node: per block a new target, then per
//                 frame a factor for each channel interpolated from the old to the new gain (the
//                 work of a gainer stage in a plain C audio library), over the same frames
//   empty         AudioGraph::processBuffer of a graph with no nodes (input wired to output)
//   floor         a bare multiply loop, once per node, over the same frames
//   kernel        the gain node's own multiply (VectorMath, both channels in one call), each node
//                 reading the previous one's buffer and writing the other of two in turn, as the
//                 graph's nodes do now that a buffer is handed on once its reader has run (gains
//                 0.9 and 1/0.9 in turn, so the samples stay normal numbers run after run)
//   clock         nothing: the cost of the clock read every block time includes
// and prints, from the medians of the block times:
//   *_ns_frame_node    ns per frame per node for each run
//   glide_over_rest    the gliding engine's time over the resting one's
//   glide_over_gainer  the gliding graph's time, retargets included, over the plain gainer loop's
//   engine_fixed_ns    the engine's cost per block over its graph's (rest - graph)
//   graph_empty_ns     the graph's own cost per block with no nodes: its bookkeeping and the copies
//                      from and to the caller's buffers (empty - clock)
//   node_ns            the graph's cost per node per block over the node's own arithmetic
//                      ((graph - empty - (kernel - clock)) / nodes): neither the graph's fixed cost
//                      nor the width of the multiply loop nor the memory of a buffer per node is
//                      counted as the node's: what is left is the node's cost per block. The empty
//                      graph still copies the caller's input to its output, which a chain whose
//                      edges read and write the caller's buffers in place does not: at long blocks
//                      that copy makes this come out below zero
//   graph_over_floor   the graph's time over the bare loop's
//   rest/glide p50/p99 µs per block of the engine at rest and gliding
// Every block time includes one clock read; each difference above leaves none.
#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/VectorMath.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

constexpr int kRunBlocks = 32;
constexpr std::size_t kMaxSamples = 1 << 16;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

ZVAnyMap chainGraph(const std::string& prefix, int nodes, int rampMs) {
    ZVAnyVector nodeList;
    ZVAnyVector connections;
    std::string previous = "inputNode";
    for (int i = 0; i < nodes; ++i) {
        const std::string id = prefix + std::to_string(i);
        nodeList.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                          {"objectID", ZVAny(id)},
                                          {"properties", ZVAny(ZVAnyMap{{"rampDurationMs", ZVAny(rampMs)}})}}));
        connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny(id)}}));
        previous = id;
    }
    connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny("outputNode")}}));
    return ZVAnyMap{{"nodes", ZVAny(nodeList)}, {"connections", ZVAny(connections)}};
}

struct Chain {
    Chain(const std::string& prefix, int nodes, int rampMs) {
        const Result<std::string> created = Zentrova::createEngine(ZVAnyMap{
            {"type", ZVAny("Zentrova.Manual")},
            {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(chainGraph(prefix, nodes, rampMs))}})}});
        if (created.isError()) {
            error = created.error().message;
            return;
        }
        id = created.value();
        ZentrovaObjectStore& store = ZentrovaObjectStore::getInstance();
        engine = *store.findObjectByID(id);
        const std::string graphID = ZVAny::convert<std::string>(engine->getValue("graph").value());
        graph = dynamic_cast<AudioGraph*>(*store.findObjectByID(graphID));
        for (int i = 0; i < nodes; ++i)
            gains.push_back(*store.findObjectByID(prefix + std::to_string(i)));
    }
    ~Chain() {
        if (!id.empty())
            Zentrova::destroyEngine(id);
    }
    std::string error;
    std::string id;
    ZentrovaObject* engine = nullptr;
    AudioGraph* graph = nullptr;
    std::vector<ZentrovaObject*> gains;
};

// Runs kRunBlocks blocks of `block`, noting each block's time; returns the run's time.
template <typename Block>
double run(Block&& block, std::vector<double>& perBlock) {
    Clock::time_point previous = Clock::now();
    const Clock::time_point start = previous;
    for (int b = 0; b < kRunBlocks; ++b) {
        block();
        const Clock::time_point now = Clock::now();
        if (perBlock.size() < kMaxSamples)
            perBlock.push_back(seconds(now - previous));
        previous = now;
    }
    return seconds(previous - start);
}

double percentileMicros(std::vector<double>& values, double p) {
    if (values.empty())
        return 0.0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k] * 1e6;
}

void BM_ManualEngineGainChain(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const unsigned frames = static_cast<unsigned>(state.range(1));
    static const bool started = Zentrova::initialize(ZVAnyMap()).isSuccess();
    if (!started) {
        state.SkipWithError("SDK did not start");
        return;
    }
    // The resting chain never glides; the gliding one takes minutes to reach any target.
    Chain rest("rest", nodes, 0);
    Chain glide("glide", nodes, 600000);
    Chain empty("empty", 0, 0);
    if (!rest.error.empty() || !glide.error.empty() || !empty.error.empty()) {
        state.SkipWithError((rest.error + glide.error + empty.error).c_str());
        return;
    }

    std::vector<float> left(frames, 0.5f), right(frames, -0.5f), outLeft(frames), outRight(frames);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const ZVAnyMap params{{"numChannels", ZVAny(2)},
                          {"numFrames", ZVAny(static_cast<int>(frames))},
                          {"sampleRate", ZVAny(48000)},
                          {"inputBuffer", ZVAny(reinterpret_cast<float*>(inputs))},
                          {"outputBuffer", ZVAny(reinterpret_cast<float*>(outputs))}};
    // The kernel's buffers: two planar stereo pairs, written in turn along the chain.
    std::vector<std::vector<float>> chain(4, std::vector<float>(frames, 0.5f));
    const float* kernelSources[2][2] = {{chain[0].data(), chain[1].data()}, {chain[2].data(), chain[3].data()}};
    float* kernelDestinations[2][2] = {{chain[0].data(), chain[1].data()}, {chain[2].data(), chain[3].data()}};
    AudioBuffer<float> inView(2, frames, false, 48000, inputs);
    AudioBuffer<float> outView(2, frames, false, 48000, outputs);

    // Every block of a gliding run first gives every node a new target, as a host moving a fader
    // does; the glide takes minutes, so every block glides.
    std::vector<std::string> glideURIs;
    for (ZentrovaObject* node : glide.gains)
        glideURIs.push_back(node->getURI());
    const std::string gainKey = "gain";
    const ZVAny targets[2] = {ZVAny(0.9f), ZVAny(0.6f)};
    unsigned retargets = 0;
    bool retargetFailed = false;
    const auto retarget = [&] {
        const ZVAny& target = targets[++retargets & 1u];
        for (const std::string& uri : glideURIs)
            retargetFailed |= Zentrova::setValue(uri, gainKey, target).isError();
    };
    // The plain loop's state per node: each channel's gain before and after the change, and the
    // frames since it (of a glide as long as the engine's).
    struct LoopGainer {
        float from[2] = {1.0f, 1.0f};
        float to[2] = {1.0f, 1.0f};
        uint32_t done = 0;
    };
    constexpr uint32_t kGlideFrames = 600000u * 48u;
    std::vector<LoopGainer> gainers(static_cast<std::size_t>(nodes));
    const float loopTargets[2] = {0.9f, 0.6f};
    unsigned loopRetargets = 0;

    std::vector<double> restBlocks, glideBlocks, graphBlocks, graphGlideBlocks, gainerBlocks, emptyBlocks,
        floorBlocks, kernelBlocks, clockBlocks;
    for (auto* v : {&restBlocks, &glideBlocks, &graphBlocks, &graphGlideBlocks, &gainerBlocks, &emptyBlocks,
                    &floorBlocks, &kernelBlocks, &clockBlocks})
        v->reserve(kMaxSamples);
    for (auto _ : state) {
        state.SetIterationTime(
            run([&] { benchmark::DoNotOptimize(rest.engine->callAction("process", params)); }, restBlocks));
        run(
            [&] {
                retarget();
                benchmark::DoNotOptimize(glide.engine->callAction("process", params));
            },
            glideBlocks);
        run(
            [&] {
                retarget();
                benchmark::DoNotOptimize(glide.graph->processBuffer(&inView, &outView));
            },
            graphGlideBlocks);
        run(
            [&] {
                const float target = loopTargets[++loopRetargets & 1u];
                const float* inL = left.data();
                const float* inR = right.data();
                for (LoopGainer& gainer : gainers) {
                    // The new glide starts where the running one has got to.
                    const float a = static_cast<float>(gainer.done) / static_cast<float>(kGlideFrames);
                    for (int c = 0; c < 2; ++c) {
                        gainer.from[c] = gainer.from[c] + (gainer.to[c] - gainer.from[c]) * a;
                        gainer.to[c] = target;
                    }
                    gainer.done = 0;
                    const float step = 1.0f / static_cast<float>(kGlideFrames);
                    float t = 0.0f;
                    for (unsigned f = 0; f < frames; ++f) {
                        outLeft[f] = inL[f] * (gainer.from[0] + (gainer.to[0] - gainer.from[0]) * t);
                        outRight[f] = inR[f] * (gainer.from[1] + (gainer.to[1] - gainer.from[1]) * t);
                        t += step;
                    }
                    gainer.done += frames;
                    inL = outLeft.data();
                    inR = outRight.data();
                    benchmark::ClobberMemory();
                }
            },
            gainerBlocks);
        run([&] { benchmark::DoNotOptimize(rest.graph->processBuffer(&inView, &outView)); }, graphBlocks);
        run([&] { benchmark::DoNotOptimize(empty.graph->processBuffer(&inView, &outView)); }, emptyBlocks);
        run(
            [&] {
                const float* inL = left.data();
                const float* inR = right.data();
                for (int n = 0; n < nodes; ++n) {
                    for (unsigned f = 0; f < frames; ++f) {
                        outLeft[f] = inL[f] * 0.9f;
                        outRight[f] = inR[f] * 0.9f;
                    }
                    inL = outLeft.data();
                    inR = outRight.data();
                    benchmark::ClobberMemory();
                }
            },
            floorBlocks);
        run(
            [&] {
                for (int n = 0; n < nodes; ++n) {
                    // Gains whose product over two nodes is about one: the two buffers are written
                    // back and forth for the whole run, and a steady 0.9 would sink them into
                    // subnormal numbers, which multiply many times slower.
                    math::VectorMath::multiplyChannels(kernelSources[n % 2], kernelDestinations[(n + 1) % 2], 2,
                                                       n % 2 == 0 ? 0.9f : 1.0f / 0.9f, frames);
                    benchmark::ClobberMemory();
                }
            },
            kernelBlocks);
        run([] {}, clockBlocks);
    }
    if (retargetFailed) {
        state.SkipWithError("setValue failed");
        return;
    }
    // Medians: on a shared machine the means carry every preemption.
    const double restUs = percentileMicros(restBlocks, 0.5);
    const double glideUs = percentileMicros(glideBlocks, 0.5);
    const double graphUs = percentileMicros(graphBlocks, 0.5);
    const double graphGlideUs = percentileMicros(graphGlideBlocks, 0.5);
    const double gainerUs = percentileMicros(gainerBlocks, 0.5);
    const double emptyUs = percentileMicros(emptyBlocks, 0.5);
    const double floorUs = percentileMicros(floorBlocks, 0.5);
    const double kernelUs = percentileMicros(kernelBlocks, 0.5);
    const double clockUs = percentileMicros(clockBlocks, 0.5);
    const double perFrameNode = 1e3 / (static_cast<double>(frames) * nodes);
    state.counters["rest_ns_frame_node"] = restUs * perFrameNode;
    state.counters["glide_ns_frame_node"] = glideUs * perFrameNode;
    state.counters["graph_ns_frame_node"] = graphUs * perFrameNode;
    state.counters["floor_ns_frame_node"] = floorUs * perFrameNode;
    state.counters["glide_over_rest"] = glideUs / restUs;
    state.counters["graph_glide_ns_frame_node"] = graphGlideUs * perFrameNode;
    state.counters["gainer_ns_frame_node"] = gainerUs * perFrameNode;
    state.counters["glide_over_gainer"] = (graphGlideUs - clockUs) / (gainerUs - clockUs);
    state.counters["graph_over_floor"] = graphUs / floorUs;
    state.counters["engine_fixed_ns"] = (restUs - graphUs) * 1e3;
    state.counters["graph_empty_ns"] = (emptyUs - clockUs) * 1e3;
    state.counters["kernel_ns_frame_node"] = kernelUs * perFrameNode;
    state.counters["node_ns"] = (graphUs - emptyUs - (kernelUs - clockUs)) * 1e3 / nodes;
    state.counters["rest_p50_us"] = restUs;
    state.counters["rest_p99_us"] = percentileMicros(restBlocks, 0.99);
    state.counters["glide_p50_us"] = glideUs;
    state.counters["glide_p99_us"] = percentileMicros(glideBlocks, 0.99);
}

BENCHMARK(BM_ManualEngineGainChain)
    ->ArgNames({"nodes", "frames"})
    ->ArgsProduct({{1, 8, 32}, {64, 128, 512, 4096}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
