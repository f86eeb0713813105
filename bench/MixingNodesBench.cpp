// Mixing and layout nodes against plain loops doing the same arithmetic on the same buffers:
// Mixer (2, 4 and 8 inputs), MultiChannelToMono, Crossfader, StereoBusMerger and the VU meter
// (mono), over 128-, 512- and 4096-frame 48 kHz blocks (stereo unless said). Each iteration times a
// batch of node blocks and then the same batch of the plain loop; "ns_per_frame" is the node,
// "plain_ns_per_frame" the loop and "ratio" node over loop, all from the same run.
//
// BM_Mix32Sources: a whole graph, inputNode -> BusSplitter(32) -> 32 x Gain (each its own factor,
// at rest) -> Mixer(32) -> outputNode, run by AudioGraph::processBuffer on stereo blocks of 64 to
// 4096 frames, beside the plain loop floor of the same mix: the output set to the input times the
// first factor, then the input times each further factor added, one pass per source (the order of
// the graph's sums, so both give the same samples). Batches of both alternate, which goes first
// changing every iteration; "graph_ns_per_frame", "floor_ns_per_frame" and "ratio" come from the
// batches' medians, and "same_samples" is 1 when the graph's output equals the floor's exactly.
#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/core/LevelMath.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/nodes/CrossfaderNode.h>
#include <zentrova/nodes/MixerNode.h>
#include <zentrova/nodes/MultiChannelToMonoNode.h>
#include <zentrova/nodes/StereoBusMergerNode.h>
#include <zentrova/nodes/VUMeterNode.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;

// Planar storage viewed as one AudioBuffer; filled with a ramp so no value is special.
struct Planar {
    // Members are initialised in declaration order, so pointers already has its full length when
    // its address goes to buffer. The body only writes the entries and never resizes the vector,
    // so that address stays valid.
    Planar(unsigned channels, unsigned frames)
        : samples(channels, std::vector<float>(frames)), pointers(channels),
          buffer(channels, frames, false, kRate, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c) {
            pointers[c] = samples[c].data();
            // The remainder runs from 0 to 996, so samples lie between -0.5 and about 0.496.
            // Channel 1, frame 142 gives 994 + 13 = 1007, remainder 10, sample -0.49. Every Planar
            // of the same shape holds the same values.
            for (unsigned f = 0; f < frames; ++f)
                samples[c][f] = 0.001f * static_cast<float>((f * 7 + c * 13) % 997) - 0.5f;
        }
    }
    // One inner vector per channel. Resizing one after construction would leave its entry in
    // pointers dangling.
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// The static local runs initialize once per process and keeps the outcome, so a failed start is
// reported by every later call and not tried again.
bool startSdk() {
    static const bool started = Zentrova::initialize(ZVAnyMap()).isSuccess();
    return started;
}

// Times `node` and `plain` over the same number of blocks per iteration (at least 16384 frames, so
// the clock's own cost stays small) and reports both per frame and their ratio.
void compare(benchmark::State& state, unsigned frames, const std::function<void()>& node,
             const std::function<void()>& plain) {
    if (!startSdk()) {
        state.SkipWithError("SDK did not start");
        return;
    }
    // 128 frames give 128 blocks per batch and 4096 give 4. The lower bound of 1 keeps a block
    // longer than 16384 frames from making an empty batch.
    const unsigned batch = std::max(1u, 16384u / frames);
    // One untimed call of each comes first, so work done only on a first block stays out of the
    // figures.
    node();
    plain();
    double nodeSeconds = 0.0, plainSeconds = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (unsigned b = 0; b < batch; ++b)
            node();
        // Makes the compiler treat the output memory as read, so the stores of the batch cannot be
        // dropped. It comes before the clock is read, so those stores count.
        benchmark::ClobberMemory();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // Only the node's time is the iteration time, which is why the callers register with
        // UseManualTime. The plain loop's time reaches the counters alone.
        state.SetIterationTime(elapsed);
        nodeSeconds += elapsed;
        start = Clock::now();
        for (unsigned b = 0; b < batch; ++b)
            plain();
        benchmark::ClobberMemory();
        plainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Both sides ran the same number of frames, so one total serves both: 1000 iterations of 128
    // blocks of 128 frames are 16,384,000 frames.
    const double totalFrames = static_cast<double>(state.iterations()) * batch * frames;
    state.counters["ns_per_frame"] = nodeSeconds * 1e9 / totalFrames;
    state.counters["plain_ns_per_frame"] = plainSeconds * 1e9 / totalFrames;
    state.counters["ratio"] = nodeSeconds / plainSeconds;
}

void BM_Mixer(benchmark::State& state) {
    if (!startSdk())
        return state.SkipWithError("SDK did not start");
    // The arguments arrive in the order given to ArgsProduct below: inputs first, then frames.
    const unsigned inputs = static_cast<unsigned>(state.range(0));
    const unsigned frames = static_cast<unsigned>(state.range(1));
    MixerNode mixer(ZVAnyMap{{"numberOfInputs", ZVAny(inputs)}});
    std::vector<std::unique_ptr<Planar>> in;
    AudioBusVector inBuses(inputs);
    for (unsigned i = 0; i < inputs; ++i) {
        // Each Planar is held by pointer because the bus is given the address of its buffer, and
        // growing the vector must not move it.
        in.push_back(std::make_unique<Planar>(2, frames));
        inBuses.getBus(i).setBuffer(&in.back()->buffer);
    }
    Planar out(2, frames);
    AudioBusVector outBuses(out.buffer);
    compare(
        state, frames, [&] { mixer.process(inBuses, outBuses); },
        [&] {
            // The first input copied, the others added, channel by channel.
            for (unsigned c = 0; c < 2; ++c) {
                float* o = out.pointers[c];
                const float* first = in[0]->pointers[c];
                for (unsigned f = 0; f < frames; ++f)
                    o[f] = first[f];
                // Starts at 1 because input 0 was copied above, which also clears what the
                // previous block left in the output.
                for (unsigned i = 1; i < inputs; ++i) {
                    const float* x = in[i]->pointers[c];
                    for (unsigned f = 0; f < frames; ++f)
                        o[f] += x[f];
                }
            }
        });
}
// Three input counts times three block sizes make nine runs.
BENCHMARK(BM_Mixer)
    ->ArgNames({"inputs", "frames"})
    ->ArgsProduct({{2, 4, 8}, {128, 512, 4096}})
    ->UseManualTime();

void BM_MultiChannelToMono(benchmark::State& state) {
    if (!startSdk())
        return state.SkipWithError("SDK did not start");
    const unsigned frames = static_cast<unsigned>(state.range(0));
    MultiChannelToMonoNode node(ZVAnyMap{});
    Planar in(2, frames), out(1, frames);
    AudioBus inBus(&in.buffer), outBus(&out.buffer);
    compare(
        state, frames, [&] { node.process(inBus, outBus); },
        [&] {
            // The ramp stays within half of full scale, so the clamp below never changes a value
            // here; it is present for its cost.
            const float* l = in.pointers[0];
            const float* r = in.pointers[1];
            float* o = out.pointers[0];
            // The average, held to the finite range as the node holds it.
            for (unsigned f = 0; f < frames; ++f)
                o[f] = std::min(std::max((l[f] + r[f]) * 0.5f, -FLT_MAX), FLT_MAX);
        });
}
BENCHMARK(BM_MultiChannelToMono)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

void BM_Crossfader(benchmark::State& state) {
    if (!startSdk())
        return state.SkipWithError("SDK did not start");
    const unsigned frames = static_cast<unsigned>(state.range(0));
    CrossfaderNode node;
    // Must equal r in the plain loop, or the two sides would compute different mixes.
    node.setCrossfadeRatio(0.3);
    Planar a(2, frames), b(2, frames), out(2, frames);
    AudioBusVector inBuses(2), outBuses(out.buffer);
    inBuses.getBus(0).setBuffer(&a.buffer);
    inBuses.getBus(1).setBuffer(&b.buffer);
    compare(
        state, frames, [&] { node.process(inBuses, outBuses); },
        [&] {
            // The weights are doubles, so each sample is widened, mixed and narrowed back to
            // float: 0.7 of a plus 0.3 of b.
            const double r = 0.3;
            for (unsigned c = 0; c < 2; ++c)
                for (unsigned f = 0; f < frames; ++f)
                    out.pointers[c][f] =
                        static_cast<float>(a.pointers[c][f] * (1.0 - r) + b.pointers[c][f] * r);
        });
}
BENCHMARK(BM_Crossfader)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

void BM_StereoBusMerger(benchmark::State& state) {
    if (!startSdk())
        return state.SkipWithError("SDK did not start");
    const unsigned frames = static_cast<unsigned>(state.range(0));
    StereoBusMergerNode node(ZVAnyMap{});
    // Two stereo inputs side by side need four output channels.
    Planar a(2, frames), b(2, frames), out(4, frames);
    AudioBusVector inBuses(2), outBuses(out.buffer);
    inBuses.getBus(0).setBuffer(&a.buffer);
    inBuses.getBus(1).setBuffer(&b.buffer);
    compare(
        state, frames, [&] { node.process(inBuses, outBuses); },
        [&] {
            for (unsigned c = 0; c < 4; ++c) {
                // Output channels 0 and 1 come from a, 2 and 3 from b; channel 3, for example, is
                // channel 1 of b.
                const float* source = (c < 2 ? a : b).pointers[c % 2];
                for (unsigned f = 0; f < frames; ++f)
                    out.pointers[c][f] = source[f];
            }
        });
}
BENCHMARK(BM_StereoBusMerger)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

void BM_VUMeter(benchmark::State& state) {
    if (!startSdk())
        return state.SkipWithError("SDK did not start");
    const unsigned frames = static_cast<unsigned>(state.range(0));
    VUMeterNode node(ZVAnyMap{});
    // One mono format with the rate and block length of the buffer below. It is set before compare
    // makes its first call to consume.
    AudioBusFormatVector format(std::vector<AudioBusFormat>{AudioBusFormat(kRate, 1, frames)});
    static_cast<AudioSinkNode&>(node).setBusFormats(format);
    Planar in(1, frames);
    AudioBus bus(&in.buffer);
    // Lives outside the lambda so that the result of each block has somewhere to go; DoNotOptimize
    // then keeps the whole calculation alive.
    float published = 0.0f;
    compare(
        state, frames, [&] { node.consume(bus); },
        [&] {
            // Peak and RMS over the block and the two logarithms, without the window or the table.
            const float* s = in.pointers[0];
            float peak = 0.0f, sum = 0.0f;
            for (unsigned f = 0; f < frames; ++f) {
                peak = std::max(peak, std::fabs(s[f]));
                sum += s[f] * s[f];
            }
            // Ten times each logarithm, added, is the mean of the RMS and peak levels in decibels.
            // RMS 0.25 with peak 1 gives about -6 dB. The ramp is never silent, so neither
            // logarithm sees zero.
            published =
                10.0f * std::log10(std::sqrt(sum / static_cast<float>(frames))) + 10.0f * std::log10(peak);
            benchmark::DoNotOptimize(published);
        });
}
BENCHMARK(BM_VUMeter)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

} // namespace

namespace {

// Sets the splitter's outputs, the mixer's inputs, the number of gain nodes and the passes of the
// floor, which have to agree.
constexpr unsigned kSources = 32;

// Runs from 0.02 for source 0 to about 0.95 for source 31, so no factor is 0 or 1. The graph and
// the floor both take their factors from here, which the exact comparison of samples relies on.
float sourceGain(unsigned i) {
    return 0.02f + 0.03f * static_cast<float>(i);
}

// Describes the graph as nested maps. The two ends are wired first, then the loop adds gain node i
// between splitter output i and mixer input i.
ZVAnyMap mixEngine() {
    ZVAnyVector nodes{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.BusSplitter")},
                                     {"objectID", ZVAny("mixSplit")},
                                     {"config", ZVAny(ZVAnyMap{{"numberOfOutputs", ZVAny(kSources)}})}}),
                      ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Mixer")},
                                     {"objectID", ZVAny("mixSum")},
                                     {"config", ZVAny(ZVAnyMap{{"numberOfInputs", ZVAny(kSources)}})}})};
    ZVAnyVector connections{
        ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny("mixSplit")}}),
        ZVAny(ZVAnyMap{{"sourceNode", ZVAny("mixSum")}, {"destinationNode", ZVAny("outputNode")}})};
    for (unsigned i = 0; i < kSources; ++i) {
        const std::string id = "mixGain" + std::to_string(i);
        // The ramp duration is 0 because the floor multiplies by a constant; a gain still gliding
        // would give other samples.
        nodes.push_back(ZVAny(ZVAnyMap{
            {"type", ZVAny("Zentrova.Gain")},
            {"objectID", ZVAny(id)},
            {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(sourceGain(i))}, {"rampDurationMs", ZVAny(0)}})}}));
        connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny("mixSplit")},
                                             {"sourceBusIndex", ZVAny(i)},
                                             {"destinationNode", ZVAny(id)}}));
        // The input index follows the source index, so that the mixer's inputs line up with the
        // passes of the floor. Float addition depends on order, and another order could change the
        // last bits.
        connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(id)},
                                             {"destinationNode", ZVAny("mixSum")},
                                             {"destinationBusIndex", ZVAny(i)}}));
    }
    // The engine gets no objectID here, so the caller must use the ID that createEngine returns.
    return ZVAnyMap{{"type", ZVAny("Zentrova.Manual")},
                    {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(ZVAnyMap{{"nodes", ZVAny(nodes)},
                                                                       {"connections", ZVAny(connections)}})}})}};
}

void BM_Mix32Sources(benchmark::State& state) {
    if (!startSdk())
        return state.SkipWithError("SDK did not start");
    const unsigned frames = static_cast<unsigned>(state.range(0));
    const Result<std::string> created = Zentrova::createEngine(mixEngine());
    if (created.isError())
        return state.SkipWithError(created.error().message.c_str());
    ZentrovaObjectStore& store = ZentrovaObjectStore::getInstance();
    ZentrovaObject* engine = *store.findObjectByID(created.value());
    // The engine's "graph" value is itself an object ID, so reaching the graph takes a second
    // lookup in the store.
    auto* graph = dynamic_cast<AudioGraph*>(
        *store.findObjectByID(ZVAny::convert<std::string>(engine->getValue("graph").value())));
    // Graph and floor read the same input but write to separate outputs, so the two results can be
    // compared afterwards.
    Planar in(2, frames), out(2, frames), floorOut(2, frames);
    // Worked out beforehand, so the floor spends no time on computing factors.
    float gains[kSources];
    for (unsigned i = 0; i < kSources; ++i)
        gains[i] = sourceGain(i);
    const auto runGraph = [&] { benchmark::DoNotOptimize(graph->processBuffer(&in.buffer, &out.buffer)); };
    const auto runFloor = [&] {
        for (unsigned c = 0; c < 2; ++c) {
            const float* x = in.pointers[c];
            float* o = floorOut.pointers[c];
            for (unsigned f = 0; f < frames; ++f)
                o[f] = x[f] * gains[0];
            // One whole pass over the block per source, matching the order of sums in the graph.
            // Merging the passes into one loop over frames would make it a different floor.
            for (unsigned i = 1; i < kSources; ++i) {
                const float g = gains[i];
                for (unsigned f = 0; f < frames; ++f)
                    o[f] += x[f] * g;
            }
        }
        // Sits inside the run, so every block of a batch has to be written and not just the last.
        benchmark::ClobberMemory();
    };
    // 64 frames give 256 blocks per batch and 4096 give 4, so every registered size handles 16384
    // frames per batch.
    const unsigned batch = std::max(1u, 16384u / frames);
    // Returns the seconds of a whole batch, not of one block. Being generic, it calls each lambda
    // directly, without the std::function that compare goes through.
    const auto timed = [&](auto&& run) {
        const auto start = Clock::now();
        for (unsigned b = 0; b < batch; ++b)
            run();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // The times are thrown away. These batches warm both sides and also leave in out and floorOut
    // the blocks compared next.
    for (int warm = 0; warm < 4; ++warm) {
        timed(runGraph);
        timed(runFloor);
    }
    // Checked before the timed loop, on the last warm-up block. There is no tolerance: one
    // differing sample in either channel makes the result false.
    bool same = true;
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned f = 0; f < frames; ++f)
            same = same && out.samples[c][f] == floorOut.samples[c][f];
    std::vector<double> graphTimes, floorTimes;
    // Swapping the order each iteration keeps one side from always running on the caches the other
    // has just left.
    bool graphFirst = true;
    for (auto _ : state) {
        double g = 0.0, p = 0.0;
        if (graphFirst) {
            g = timed(runGraph);
            p = timed(runFloor);
        } else {
            p = timed(runFloor);
            g = timed(runGraph);
        }
        graphFirst = !graphFirst;
        graphTimes.push_back(g);
        floorTimes.push_back(p);
        // The graph's batch alone is the iteration time, whichever side ran first; the floor
        // appears only in the counters.
        state.SetIterationTime(g);
    }
    // From here on graph must not be used, so runGraph may not be called again. The figures below
    // need only the recorded times.
    Zentrova::destroyEngine(created.value());
    // Reorders the vector it is given and needs at least one value. For an even count it takes the
    // upper of the two middle values: of four times, the third smallest.
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    // Without a recorded iteration there is no middle element to read.
    if (graphTimes.empty())
        return;
    // Turns the seconds of a batch into nanoseconds per frame. With 16384 frames in a batch, 1 ms
    // becomes about 61 ns.
    const double perFrame = 1e9 / (static_cast<double>(batch) * frames);
    const double graphMedian = median(graphTimes), floorMedian = median(floorTimes);
    state.counters["graph_ns_per_frame"] = graphMedian * perFrame;
    state.counters["floor_ns_per_frame"] = floorMedian * perFrame;
    state.counters["ratio"] = graphMedian / floorMedian;
    state.counters["same_samples"] = same ? 1.0 : 0.0;
}
BENCHMARK(BM_Mix32Sources)->ArgName("frames")->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->UseManualTime();

} // namespace
