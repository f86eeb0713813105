// NoiseGate and MusicDucking nodes on 48 kHz stereo blocks of 128, 512 and 4096 frames, per frame.
// Each runs beside a plain gain multiply over the same buffers in the same iteration: the gate (open,
// so its gain is a constant 1 reached through interleaving and a ramped multiply) beside a ramped
// multiply, the ducking (steadily ducked) beside a constant multiply. "ratio" is the node's time
// over the plain multiply's; for the ducking it shows the cost of the envelope, the voice detector and
// the decibel law (one powf per distinct envelope value, so a held level costs one per block).
// The ducking also runs during its attack, where every frame has a new value and its own powf.
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/core/Ramp.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/nodes/MusicDuckingNode.h>
#include <zentrova/nodes/NoiseGateNode.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Stereo {
    explicit Stereo(unsigned frames, float level)
        : left(frames), right(frames), pointers{left.data(), right.data()},
          buffer(2, frames, false, kRate, pointers) {
        for (unsigned f = 0; f < frames; ++f) {
            left[f] = level * static_cast<float>(std::sin(0.05 * f));
            right[f] = level * static_cast<float>(std::cos(0.05 * f));
        }
    }
    std::vector<float> left, right;
    float* pointers[2];
    AudioBuffer<float> buffer;
};

template <typename Subject, typename Baseline>
void against(benchmark::State& state, unsigned frames, Subject subject, Baseline baseline) {
    subject();
    baseline();
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        subject();
        const auto t1 = Clock::now();
        baseline();
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(t1 - t0));
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations()) * frames;
    state.counters["ns_per_frame"] = ours / n * 1e9;
    state.counters["plain_ns_per_frame"] = theirs / n * 1e9;
    state.counters["ratio"] = ours / theirs;
}

void BM_NoiseGateOpen(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    const auto frames = static_cast<unsigned>(state.range(0));
    NoiseGateNode gate(ZVAnyMap{});
    AudioBusFormat in(kRate, 2, frames), out;
    gate.setBusFormat(in, out);
    Stereo input(frames, 0.5f), output(frames, 0.0f), plain(frames, 0.0f);
    AudioBus inBus(&input.buffer), outBus(&output.buffer);
    for (int i = 0; i < 4; ++i)
        gate.process(inBus, outBus); // open
    float gain = 0.9f;
    against(
        state, frames,
        [&] {
            gate.process(inBus, outBus);
            benchmark::DoNotOptimize(output.left.data());
        },
        [&] {
            const float next = gain == 0.9f ? 1.0f : 0.9f;
            math::Ramp::rampMultiply(input.left.data(), plain.left.data(), gain, next, frames);
            math::Ramp::rampMultiply(input.right.data(), plain.right.data(), gain, next, frames);
            gain = next;
            benchmark::DoNotOptimize(plain.left.data());
        });
}
BENCHMARK(BM_NoiseGateOpen)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

void BM_MusicDuckingDucked(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    const auto frames = static_cast<unsigned>(state.range(0));
    MusicDuckingNode ducking(ZVAnyMap{});
    Stereo music(frames, 0.5f), output(frames, 0.0f), plain(frames, 0.0f);
    std::vector<float> voice(frames, 0.5f);
    AudioBuffer<float> voiceBuffer(1, frames, kRate, voice.data());
    AudioBusVector inputs(2), outputs(output.buffer);
    inputs.getBus(0).setBuffer(&music.buffer);
    inputs.getBus(1).setBuffer(&voiceBuffer);
    for (unsigned done = 0; done < kRate; done += frames)
        ducking.process(inputs, outputs); // past the 280 ms attack
    const float gain = 0.2440619f;
    against(
        state, frames,
        [&] {
            ducking.process(inputs, outputs);
            benchmark::DoNotOptimize(output.left.data());
        },
        [&] {
            for (unsigned f = 0; f < frames; ++f) {
                plain.left[f] = music.left[f] * gain;
                plain.right[f] = music.right[f] * gain;
            }
            benchmark::DoNotOptimize(plain.left.data());
        });
}
BENCHMARK(BM_MusicDuckingDucked)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

// Forced ducking switched every 280 ms with attack and release at 280 ms: the envelope is always
// moving, so every frame converts its own value.
void BM_MusicDuckingMoving(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    const auto frames = static_cast<unsigned>(state.range(0));
    MusicDuckingNode ducking(ZVAnyMap{});
    Stereo music(frames, 0.5f), output(frames, 0.0f), plain(frames, 0.0f);
    AudioBusVector inputs(2), outputs(output.buffer);
    inputs.getBus(0).setBuffer(&music.buffer);
    unsigned done = 0;
    float gain = 0.9f;
    against(
        state, frames,
        [&] {
            done += frames;
            ducking.setForcedDuckingEnabled((done / 13440) % 2 == 0);
            ducking.process(inputs, outputs);
            benchmark::DoNotOptimize(output.left.data());
        },
        [&] {
            const float next = gain == 0.9f ? 1.0f : 0.9f;
            math::Ramp::rampMultiply(music.left.data(), plain.left.data(), gain, next, frames);
            math::Ramp::rampMultiply(music.right.data(), plain.right.data(), gain, next, frames);
            gain = next;
            benchmark::DoNotOptimize(plain.left.data());
        });
}
BENCHMARK(BM_MusicDuckingMoving)->ArgName("frames")->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();

} // namespace
