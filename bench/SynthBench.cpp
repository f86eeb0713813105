// The Synth node beside a SineGenerator node on 48 kHz stereo blocks of 128, 512 and 4096 frames,
// per frame, both in the same iteration. The synth is held in its sustain (a constant envelope
// fill and a multiply per sample) and, separately, kept in a moving attack, where the envelope's
// ramp steps once per sample. "ratio" is the synth's time over the sine node's: what the envelope
// adds to the same oscillator.
#include <zentrova/core/AudioBus.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/nodes/SineGeneratorNode.h>
#include <zentrova/nodes/SynthNode.h>

#include <benchmark/benchmark.h>

#include <chrono>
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
        : left(frames), right(frames), pointers{left.data(), right.data()}, buffer(2, frames, false, kRate, pointers),
          bus(&buffer) {}
    std::vector<float> left, right;
    float* pointers[2];
    AudioBuffer<float> buffer;
    AudioBus bus;
};

void synthBesideSine(benchmark::State& state, bool moving) {
    ZentrovaSDK::markInitializedForTesting();
    const unsigned frames = static_cast<unsigned>(state.range(0));
    SynthNode synth(ZVAnyMap{});
    SineGeneratorNode sine(ZVAnyMap{});
    // 2000 s of attack never ends within a run; 0 s jumps straight to the sustain.
    synth.setAttackSeconds(moving ? 2000.0f : 0.0f);
    synth.trigger();
    Stereo ours(frames), theirs(frames);
    synth.produce(ours.bus);
    sine.produce(theirs.bus);
    double synthTime = 0.0, sineTime = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        synth.produce(ours.bus);
        benchmark::DoNotOptimize(ours.left.data());
        const auto t1 = Clock::now();
        sine.produce(theirs.bus);
        benchmark::DoNotOptimize(theirs.left.data());
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(t1 - t0));
        synthTime += seconds(t1 - t0);
        sineTime += seconds(t2 - t1);
    }
    const double total = static_cast<double>(state.iterations()) * frames;
    state.counters["ns_per_frame"] = synthTime / total * 1e9;
    state.counters["sine_node_ns_per_frame"] = sineTime / total * 1e9;
    state.counters["ratio"] = synthTime / sineTime;
}

void BM_SynthSustain(benchmark::State& state) {
    synthBesideSine(state, false);
}
BENCHMARK(BM_SynthSustain)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

void BM_SynthAttack(benchmark::State& state) {
    synthBesideSine(state, true);
}
BENCHMARK(BM_SynthAttack)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

} // namespace
