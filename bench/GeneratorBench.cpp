// Oscillators and the envelope, per sample of a 4096-sample block. Each waveform runs beside a bare
// sinf loop (the white noise beside a bare std::minstd_rand loop) over the same block in the same
// iteration; "ratio" is the waveform's time over the bare loop's, so it shows what the phase rules,
// the amplitude glide and the virtual sample call cost.
#include <zentrova/nodes/EnvelopeGenerator.h>
#include <zentrova/nodes/ImpulseGenerator.h>
#include <zentrova/nodes/SawtoothGenerator.h>
#include <zentrova/nodes/SineGenerator.h>
#include <zentrova/nodes/SquareGenerator.h>
#include <zentrova/nodes/TriangleGenerator.h>
#include <zentrova/nodes/WhiteNoiseGenerator.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

constexpr unsigned kSamples = 4096;
constexpr unsigned kRate = 48000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Times subject and baseline in every iteration; the iteration time is the subject's.
template <typename Subject, typename Baseline>
void against(benchmark::State& state, Subject subject, Baseline baseline) {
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
    const double samples = static_cast<double>(state.iterations()) * kSamples;
    state.counters["ns_per_sample"] = ours / samples * 1e9;
    state.counters["bare_ns_per_sample"] = theirs / samples * 1e9;
    state.counters["ratio"] = ours / theirs;
}

std::unique_ptr<Generator> make(int kind) {
    switch (GeneratorType(kind)) {
    case GeneratorType::Impulse:
        return std::make_unique<ImpulseGenerator>(440.0f);
    case GeneratorType::Sawtooth:
        return std::make_unique<SawtoothGenerator>(440.0f);
    case GeneratorType::Sine:
        return std::make_unique<SineGenerator>(440.0f);
    case GeneratorType::Square:
        return std::make_unique<SquareGenerator>(440.0f);
    case GeneratorType::Triangle:
        return std::make_unique<TriangleGenerator>(440.0f);
    case GeneratorType::WhiteNoise:
        return std::make_unique<WhiteNoiseGenerator>(1u);
    }
    return nullptr;
}

void BM_Waveform(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    auto generator = make(kind);
    std::vector<float> out(kSamples), bare(kSamples);
    auto subject = [&] {
        generator->generate(out.data(), kSamples, kRate);
        benchmark::DoNotOptimize(out.data());
    };
    if (GeneratorType(kind) == GeneratorType::WhiteNoise) {
        std::minstd_rand random(1u);
        against(state, subject, [&] {
            for (unsigned i = 0; i < kSamples; ++i)
                bare[i] = static_cast<float>(random() - 1) * 9.313225746154785e-10f - 1.0f;
            benchmark::DoNotOptimize(bare.data());
        });
    } else {
        float phase = 0.0f;
        const float increment = 2.0f * 3.14159265f * 440.0f / kRate;
        against(state, subject, [&] {
            for (unsigned i = 0; i < kSamples; ++i) {
                bare[i] = std::sin(phase);
                phase += increment;
                if (phase >= 6.28318531f)
                    phase -= 6.28318531f;
            }
            benchmark::DoNotOptimize(bare.data());
        });
    }
}
BENCHMARK(BM_Waveform)
    ->ArgName("kind") // 1 impulse, 2 sawtooth, 3 sine, 4 square, 5 triangle, 6 white noise
    ->DenseRange(1, 6)
    ->UseManualTime();

// The envelope while a phase moves (a 10 s attack, re-triggered from idle when it ends) and while
// it sustains (a plain fill).
void BM_EnvelopeGenerate(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    EnvelopeGenerator envelope(moving ? 10.0f : 0.0f, 0.0f, 0.0f, 1.0f, 0.5f);
    envelope.trigger();
    std::vector<float> out(kSamples);
    envelope.generate(out.data(), kSamples, kRate);
    for (auto _ : state) {
        envelope.generate(out.data(), kSamples, kRate);
        benchmark::DoNotOptimize(out.data());
        if (moving && envelope.getState() != ADSRState::Attack) {
            state.PauseTiming();
            envelope.release();
            envelope.generate(out.data(), 1, kRate);
            envelope.trigger();
            state.ResumeTiming();
        }
    }
    // Seconds per sample, shown with an SI prefix (8n is 8 ns).
    state.counters["time_per_sample"] =
        benchmark::Counter(static_cast<double>(kSamples) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnvelopeGenerate)->ArgName("moving")->Arg(1)->Arg(0);

} // namespace
