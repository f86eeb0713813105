// The resampler node, the resampled source and the resampled sink, mono, at 16 -> 48 kHz,
// 48 -> 16 kHz and 44.1 -> 48 kHz, per frame of the outer block, beside a bare src_process loop
// (SRC_LINEAR) over the same data in the same iteration, in alternating batches. "ratio" is the
// node's median time over the bare loop's: what the node adds to the conversion itself (held-over
// input, the ring, the wrapped node).
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/nodes/ResampledSinkNode.h>
#include <zentrova/nodes/ResampledSourceNode.h>
#include <zentrova/nodes/ResamplerNode.h>

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A mono block of a tone at a rate.
struct Mono {
    Mono(unsigned frames, unsigned rate)
        : samples(frames), pointer(samples.data()), buffer(1, frames, false, rate, &pointer) {
        for (unsigned f = 0; f < frames; ++f)
            samples[f] = static_cast<float>(0.5 * std::sin(0.03 * f));
    }
    std::vector<float> samples;
    float* pointer;
    AudioBuffer<float> buffer;
};

// The bare conversion the nodes are measured against: one mono SRC_LINEAR state, the same block in
// per call. Its output has room for twice the block, so that every call converts the whole input,
// as the nodes do with what they hold over: with room for only one block the converter stops
// wherever the room runs out, and its work, and so the baseline, changes from call to call.
class BareConverter {
public:
    BareConverter(unsigned fromRate, unsigned toRate, unsigned inputFrames, unsigned outputFrames)
        : state_(src_new(SRC_LINEAR, 1, &error_)), input_(inputFrames, fromRate), output_(2 * outputFrames) {
        data_.data_in = input_.samples.data();
        data_.input_frames = inputFrames;
        data_.data_out = output_.data();
        data_.output_frames = static_cast<long>(output_.size());
        data_.src_ratio = static_cast<double>(toRate) / fromRate;
    }
    ~BareConverter() { src_delete(state_); }
    void run() {
        src_process(state_, &data_);
        benchmark::DoNotOptimize(output_.data());
    }

private:
    int error_ = 0;
    SRC_STATE* state_;
    Mono input_;
    std::vector<float> output_;
    SRC_DATA data_{};
};

// A wrapped source that copies a prepared block, and a wrapped sink that only looks at one sample,
// so that the measured time is the resampled nodes' own.
class BlockSource : public SingleBusAudioSourceNode {
public:
    bool setBusFormat(AudioBusFormat&) override { return true; }
    bool produce(AudioBus& output) noexcept override {
        AudioBuffer<float>& out = *output.getBuffer();
        std::memcpy(out.getWritePointer(0), tone_.data(), out.getNumberOfFrames() * sizeof(float));
        return true;
    }

private:
    std::vector<float> tone_ = Mono(48000, 48000).samples;
};

class GlanceSink : public SingleBusAudioSinkNode {
public:
    bool setBusFormat(AudioBusFormat&) override { return true; }
    bool consume(AudioBus& input) noexcept override {
        benchmark::DoNotOptimize(input.getBuffer()->getSample(0, 0));
        return true;
    }
};

// One measured step beside the bare conversion, with the counters every benchmark here reports.
// Each iteration times a batch of node steps and a batch of bare calls, in turns (which goes first
// alternates), after a warm-up of both; the figures are the batches' medians, so that a preemption
// lands in one batch of one side and moves no median.
template <typename Step>
void measure(benchmark::State& state, unsigned outerFrames, BareConverter& bare, Step&& step) {
    constexpr int kBatch = 32;
    const auto batch = [](auto&& call) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            call();
        return seconds(Clock::now() - t0) / kBatch;
    };
    for (int warm = 0; warm < 8; ++warm) {
        batch(step);
        batch([&] { bare.run(); });
    }
    std::vector<double> ours, theirs;
    bool nodeFirst = true;
    for (auto _ : state) {
        double node = 0.0, plain = 0.0;
        if (nodeFirst) {
            node = batch(step);
            plain = batch([&] { bare.run(); });
        } else {
            plain = batch([&] { bare.run(); });
            node = batch(step);
        }
        nodeFirst = !nodeFirst;
        ours.push_back(node);
        theirs.push_back(plain);
        state.SetIterationTime(node);
    }
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    if (ours.empty())
        return;
    const double node = median(ours), plain = median(theirs);
    state.counters["ns_per_frame"] = node / outerFrames * 1e9;
    state.counters["src_ns_per_frame"] = plain / outerFrames * 1e9;
    state.counters["ratio"] = node / plain;
}

// Arguments: the rate converted from, the rate converted to.
unsigned framesAt(unsigned rate) {
    return rate / 100; // 10 ms blocks
}

void BM_ResamplerNode(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    const auto from = static_cast<unsigned>(state.range(0)), to = static_cast<unsigned>(state.range(1));
    ResamplerNode node(ZVAnyMap{{"inputSampleRate", ZVAny(from)}, {"outputSampleRate", ZVAny(to)}});
    Mono in(framesAt(from), from), out(framesAt(to), to);
    AudioBus input(&in.buffer), output(&out.buffer);
    BareConverter bare(from, to, framesAt(from), framesAt(to));
    measure(state, framesAt(to), bare, [&] {
        node.process(input, output);
        benchmark::DoNotOptimize(out.samples.data());
    });
}

void BM_ResampledSource(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    const auto from = static_cast<unsigned>(state.range(0)), to = static_cast<unsigned>(state.range(1));
    // The wrapped source runs at `from`, the graph at `to`; blocks have the outer frame count.
    ResampledSourceNode node(ZVAnyMap{{"sampleRate", ZVAny(from)}});
    BlockSource inner;
    node.setSourceNode(&inner);
    AudioBusFormat format(to, 1, framesAt(to));
    node.setBusFormat(format);
    Mono out(framesAt(to), to);
    AudioBus output(&out.buffer);
    BareConverter bare(from, to, framesAt(from), framesAt(to));
    measure(state, framesAt(to), bare, [&] {
        node.produce(output);
        benchmark::DoNotOptimize(out.samples.data());
    });
}

void BM_ResampledSink(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    const auto from = static_cast<unsigned>(state.range(0)), to = static_cast<unsigned>(state.range(1));
    // The graph runs at `from`, the wrapped sink at `to`.
    ResampledSinkNode node(ZVAnyMap{{"sampleRate", ZVAny(to)}});
    GlanceSink inner;
    node.setSinkNode(&inner);
    AudioBusFormat format(from, 1, framesAt(from));
    node.setBusFormat(format);
    Mono in(framesAt(from), from);
    AudioBus input(&in.buffer);
    BareConverter bare(from, to, framesAt(from), framesAt(to));
    measure(state, framesAt(from), bare, [&] { node.consume(input); });
}

void conversions(benchmark::internal::Benchmark* b) {
    b->ArgNames({"from", "to"})
        ->Args({16000, 48000})
        ->Args({48000, 16000})
        ->Args({44100, 48000})
        ->UseManualTime()
        ->MinTime(0.5);
}

BENCHMARK(BM_ResamplerNode)->Apply(conversions);
BENCHMARK(BM_ResampledSource)->Apply(conversions);
BENCHMARK(BM_ResampledSink)->Apply(conversions);

} // namespace
