// A subgraph processor whose inner graph holds one Gain, beside that Gain node alone, per frame of a
// 48 kHz stereo block (128, 512 and 4096 frames), both in the same iteration. "ratio" is the
// subgraph's time over the Gain's: the cost of nesting (the inner graph's block, its input and
// output copies).
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/nodes/GainNode.h>
#include <zentrova/nodes/SubgraphProcessorNode.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

// Shared by the sample buffers and the bus formats, so both nodes are set up at the rate their
// buffers declare.
constexpr unsigned kRate = 48000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Planar two-channel block that owns its samples. The vectors are declared before pointers and
// buffer because members initialise in declaration order and pointers takes their data(). Resizing
// a vector, or copying the struct, would leave pointers aimed at the wrong storage.
struct Stereo {
    explicit Stereo(unsigned frames)
        : left(frames), right(frames), pointers{left.data(), right.data()},
          buffer(2, frames, false, kRate, pointers) {
        for (unsigned f = 0; f < frames; ++f) {
            // 0.05 radians per frame is about 382 Hz at 48 kHz (0.05 * 48000 / 2π).
            left[f] = static_cast<float>(std::sin(0.05 * f));
            right[f] = static_cast<float>(std::cos(0.05 * f));
        }
    }
    std::vector<float> left, right;
    float* pointers[2];
    AudioBuffer<float> buffer;
};

void prepare() {
    ZentrovaSDK::markInitializedForTesting();
    // The benchmark function can be entered many times in one process; the static initialiser
    // makes the factory registration happen once.
    static const bool registered = [] {
        ZentrovaObjectFactory::addNodeFactory(std::make_shared<ZentrovaNodeFactory>());
        return true;
    }();
    (void)registered;
}

// One connection of the inner graph, by node id; the ids must match those in its node list.
ZVAny entry(const char* source, const char* destination) {
    return ZVAny(ZVAnyMap{{"sourceNode", ZVAny(source)}, {"destinationNode", ZVAny(destination)}});
}

void BM_SubgraphGainBesideGain(benchmark::State& state) {
    prepare();
    const auto frames = static_cast<unsigned>(state.range(0));
    // Gain 0.5 with no ramp, the same settings given to the node alone below. Change both
    // together, or the ratio compares different work.
    const ZVAny gain(
        ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                 {"id", ZVAny("g")},
                 {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(0.5f)}, {"rampDurationMs", ZVAny(0)}})}});
    const ZVAnyMap inner{
        {"config", ZVAny(ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{gain})},
                                  {"connections",
                                   ZVAny(ZVAnyVector{entry("inputNode", "g"), entry("g", "outputNode")})}})}};
    SubgraphProcessorNode subgraph(ZVAnyMap{{"graph", ZVAny(inner)}});
    GainNode alone(ZVAnyMap{});
    alone.setGain(0.5f);
    alone.setRampDurationMs(0);

    Stereo input(frames), viaSubgraph(frames), viaGain(frames);
    AudioBusVector inputs(input.buffer), outputs(viaSubgraph.buffer);
    AudioBusFormatVector inputFormats(std::vector<AudioBusFormat>{AudioBusFormat(kRate, 2, frames)});
    AudioBusFormatVector outputFormats(1);
    subgraph.setBusFormats(inputFormats, outputFormats);
    AudioBusFormat in(kRate, 2, frames), out;
    alone.setBusFormat(in, out);
    // Both nodes read the same input samples but write to separate outputs.
    AudioBus inBus(&input.buffer), outBus(&viaGain.buffer);
    // The first block negotiates inside the inner graph.
    if (!subgraph.process(inputs, outputs))
        state.SkipWithError("the inner graph did not process");

    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        subgraph.process(inputs, outputs);
        benchmark::DoNotOptimize(viaSubgraph.left.data());
        // t1 ends the subgraph's span and starts the Gain's, so three clock reads time both.
        const auto t1 = Clock::now();
        alone.process(inBus, outBus);
        benchmark::DoNotOptimize(viaGain.left.data());
        const auto t2 = Clock::now();
        // Only the subgraph's span becomes the benchmark's own time; the Gain's is kept for the
        // counters.
        state.SetIterationTime(seconds(t1 - t0));
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    // Total frames processed: 1000 iterations of 512 frames give 512000, so 1.024 ms in all would
    // be 2 ns per frame.
    const double n = static_cast<double>(state.iterations()) * frames;
    state.counters["ns_per_frame"] = ours / n * 1e9;
    state.counters["gain_ns_per_frame"] = theirs / n * 1e9;
    state.counters["ratio"] = ours / theirs;
}
// Manual time is needed because the loop body also runs the Gain.
BENCHMARK(BM_SubgraphGainBesideGain)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

} // namespace
