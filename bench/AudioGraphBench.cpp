// Block cost of a running graph: chains of pass-through processors and a many-source mix, per block
// and per frame per node, at the graph's own rate and behind the fixed-rate resampler.
#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/AudioSourceNode.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

// Copies each input bus to the output bus of the same index.
class PassThrough : public AudioProcessorNode {
public:
    // The chain uses the default of one input bus; the mix asks for one bus per source. The output
    // is a single bus in both cases.
    explicit PassThrough(uint32_t inputs = 1) : AudioProcessorNode(inputs, 1) {}
    bool setBusFormats(AudioBusFormatList& in, AudioBusFormatList& out) override {
        return AudioBusFormatList::matchBusFormats(in, out);
    }
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override {
        AudioBuffer<float>* out = outputs.getBus(0).getBuffer();
        // Without an output buffer there is nothing to fill, and the block still counts as
        // processed.
        if (out == nullptr)
            return true;
        const unsigned frames = out->getNumberOfFrames();
        // Cleared first because the loops below add to the output; otherwise its old contents
        // would end up in the sum.
        for (unsigned c = 0; c < out->getNumberOfChannels(); ++c)
            std::fill_n(out->getWritePointer(c), frames, 0.0f);
        // Sums its inputs: with one input a copy, with many a mix.
        for (unsigned i = 0; i < inputs.getNumberOfBuses(); ++i) {
            const AudioBuffer<float>* in = inputs.getBus(i).getBuffer();
            // A bus without a buffer adds nothing, just as silence would.
            if (in == nullptr)
                continue;
            for (unsigned c = 0; c < out->getNumberOfChannels(); ++c) {
                // An input with fewer channels repeats its last one: for a mono input under a
                // stereo output, min(0, 0) and min(1, 0) both give channel 0. This counts on the
                // input having at least one channel.
                const float* s = in->getReadPointer(std::min(c, in->getNumberOfChannels() - 1));
                float* d = out->getWritePointer(c);
                for (unsigned f = 0; f < frames; ++f)
                    d[f] += s[f];
            }
        }
        return true;
    }
};

// Source for the mix. Producing a block is a plain fill, so the sources add little to the cost of
// summing them.
class Constant : public AudioSourceNode {
public:
    Constant() : AudioSourceNode(1) {}
    bool setBusFormats(AudioBusFormatList& out) override { return AudioBusFormatList::matchBusFormats(out); }
    bool produce(AudioBusList& outputs) noexcept override {
        if (AudioBuffer<float>* out = outputs.getBus(0).getBuffer())
            for (unsigned c = 0; c < out->getNumberOfChannels(); ++c)
                std::fill_n(out->getWritePointer(c), out->getNumberOfFrames(), 0.125f);
        return true;
    }
};

// A started graph with its nodes and the host-side buffers, ready for processBuffer.
struct Rig {
    // Each vector holds two planar channels back to back: with 128 frames it has 256 floats, and
    // channel 1 starts at 128. The buffers are built from the pointer arrays, so the vectors and
    // the arrays must be declared before them.
    Rig(int nodes, bool mix, unsigned frames, unsigned graphRate)
        : input(2 * frames), output(2 * frames), inPointers{ input.data(), input.data() + frames },
          outPointers{ output.data(), output.data() + frames },
          inBuffer(2, frames, false, 44100, inPointers), outBuffer(2, frames, false, 44100, outPointers) {
        ZentrovaSDK::markInitializedForTesting();
        // Room for the largest block used here, 4096 frames.
        ZVAnyMap configuration{ { "maxNumberOfFrames", ZVAny(8192u) } };
        // Zero leaves rate and buffer size out of the configuration. With 48000 the graph runs at
        // another rate than the 44100 Hz buffers, so 512 frames outside are about 557 inside.
        if (graphRate != 0) {
            configuration.set("sampleRate", ZVAny(graphRate));
            configuration.set("bufferSize", ZVAny(256u));
        }
        graph = std::make_unique<AudioGraph>("bench", configuration);
        if (mix) {
            // All sources feed this one node, each through its own connection, so it needs as many
            // input buses as there are sources.
            auto mixer = std::make_unique<PassThrough>(static_cast<uint32_t>(nodes));
            mixer->setObjectID("mix");
            graph->addNode(*mixer, false);
            for (int i = 0; i < nodes; ++i) {
                auto source = std::make_unique<Constant>();
                source->setObjectID("source" + std::to_string(i));
                graph->addNode(*source, false);
                graph->connect(*source, std::nullopt, *mixer, std::nullopt);
                // Moving the unique_ptr leaves the node at the same address, so the references
                // handed to the graph stay valid.
                kept.push_back(std::move(source));
            }
            graph->connect(*mixer, std::nullopt, graph->getOutputNode(), std::nullopt);
            kept.push_back(std::move(mixer));
        } else {
            // Walks from the graph's input to its output: 8 nodes make 9 connections.
            AudioNode* previous = &graph->getInputNode();
            for (int i = 0; i < nodes; ++i) {
                auto node = std::make_unique<PassThrough>();
                node->setObjectID("node" + std::to_string(i));
                graph->addNode(*node, false);
                graph->connect(*previous, std::nullopt, *node, std::nullopt);
                // Taken before the move below, which leaves node null.
                previous = node.get();
                kept.push_back(std::move(node));
            }
            graph->connect(*previous, std::nullopt, graph->getOutputNode(), std::nullopt);
        }
        graph->start();
        graph->processBuffer(&inBuffer, &outBuffer); // the first block negotiates
    }
    // The graph is stopped and destroyed while the nodes in kept are still alive, whatever the
    // order of the members.
    ~Rig() {
        graph->stop();
        graph.reset();
    }

    std::vector<float> input, output;
    // Addresses inside input and output, which must therefore not be resized.
    float* inPointers[2];
    float* outPointers[2];
    AudioBuffer<float> inBuffer, outBuffer;
    // Owns the nodes; the graph was given references to them.
    std::vector<std::unique_ptr<Node>> kept;
    std::unique_ptr<AudioGraph> graph;
};

void runBlocks(benchmark::State& state, bool mix, unsigned graphRate) {
    const int nodes = static_cast<int>(state.range(0));
    const unsigned frames = static_cast<unsigned>(state.range(1));
    // Built before the timed loop, so neither the set-up nor the first, negotiating block is
    // measured.
    Rig rig(nodes, mix, frames, graphRate);
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.graph->processBuffer(&rig.inBuffer, &rig.outBuffer));
    // Time per iteration is the time per block; "per_frame_node" is seconds per frame per node.
    const double frameNodes = static_cast<double>(state.iterations()) * frames * nodes;
    state.SetItemsProcessed(static_cast<int64_t>(frameNodes));
    // The rate is frame-nodes per second, and the inversion turns it into seconds per frame-node:
    // 32 nodes at 512 frames are 16384 per block, so a block of 16.384 us shows as 1 ns. In the
    // mix the sources are counted, not the mixer.
    state.counters["per_frame_node"] =
        benchmark::Counter(frameNodes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Chain(benchmark::State& state) { runBlocks(state, false, 0); }
void BM_Mix(benchmark::State& state) { runBlocks(state, true, 0); }
void BM_ChainFixedRate(benchmark::State& state) { runBlocks(state, false, 48000); }
void BM_MixFixedRate(benchmark::State& state) { runBlocks(state, true, 48000); }

// Three chain lengths by three block sizes, nine runs. The order within Args is the one runBlocks
// reads: nodes first, then frames.
void chainArgs(benchmark::internal::Benchmark* b) {
    for (int64_t nodes : { 1, 8, 32 })
        for (int64_t frames : { 128, 512, 4096 })
            b->Args({ nodes, frames });
}
// The source count stays at 32, so the block size is the one thing that varies.
void mixArgs(benchmark::internal::Benchmark* b) {
    for (int64_t frames : { 128, 512, 4096 })
        b->Args({ 32, frames });
}

} // namespace

BENCHMARK(BM_Chain)->Apply(chainArgs)->ArgNames({ "nodes", "frames" });
BENCHMARK(BM_Mix)->Apply(mixArgs)->ArgNames({ "sources", "frames" });
BENCHMARK(BM_ChainFixedRate)->Apply(chainArgs)->ArgNames({ "nodes", "frames" });
BENCHMARK(BM_MixFixedRate)->Apply(mixArgs)->ArgNames({ "sources", "frames" });
