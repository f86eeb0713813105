// A pipe sink's write plus a pipe source's read of one 48 kHz stereo block (128, 512 and 4096
// frames), per frame, beside a plain copy of the same block from the input into the output in the
// same iteration. "ratio" is the pipe's time over the copy's: the pipe copies twice (into its
// mailbox, out of it), resolves nothing while the registry is unchanged and swaps one atomic word
// per side.
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/nodes/PipeSinkNode.h>
#include <zentrova/nodes/PipeSourceNode.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Stereo {
    explicit Stereo(unsigned frames)
        : left(frames), right(frames), pointers{left.data(), right.data()},
          buffer(2, frames, false, kRate, pointers) {
        for (unsigned f = 0; f < frames; ++f) {
            left[f] = static_cast<float>(std::sin(0.05 * f));
            right[f] = static_cast<float>(std::cos(0.05 * f));
        }
    }
    std::vector<float> left, right;
    float* pointers[2];
    AudioBuffer<float> buffer;
};

void BM_PipeSinkAndSource(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    const auto frames = static_cast<unsigned>(state.range(0));
    PipeSinkNode sink(ZVAnyMap{});
    PipeSourceNode source(ZVAnyMap{});
    (void)sink.setValue("pipeID", ZVAny("bench-pipe"));
    source.setPipeID("bench-pipe");
    AudioBusFormat format(kRate, 2, frames);
    sink.setBusFormat(format);
    source.setBusFormat(format);
    Stereo input(frames), output(frames), plain(frames);
    AudioBus inBus(&input.buffer), outBus(&output.buffer);
    sink.consume(inBus);
    source.produce(outBus);

    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        sink.consume(inBus);
        source.produce(outBus);
        benchmark::DoNotOptimize(output.left.data());
        const auto t1 = Clock::now();
        std::memcpy(plain.left.data(), input.left.data(), frames * sizeof(float));
        std::memcpy(plain.right.data(), input.right.data(), frames * sizeof(float));
        benchmark::DoNotOptimize(plain.left.data());
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(t1 - t0));
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations()) * frames;
    state.counters["ns_per_frame"] = ours / n * 1e9;
    state.counters["copy_ns_per_frame"] = theirs / n * 1e9;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_PipeSinkAndSource)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

} // namespace
