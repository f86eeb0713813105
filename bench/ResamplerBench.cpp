// Per 512-frame stereo block: the block resampler and the resampling FIFO beside a bare
// src_process loop over the same data, so the wrappers' overhead reads as a ratio of the times.
#include <zentrova/core/Resampler.h>
#include <zentrova/core/ResamplingFIFO.h>

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <vector>

namespace {

using namespace zentrova;

constexpr unsigned kFrames = 512;
constexpr unsigned kChannels = 2;

std::vector<float> signal() {
    std::vector<float> samples(kFrames * kChannels);
    for (unsigned i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(0.5 * std::sin(0.03 * i));
    }
    return samples;
}

void BM_BareSrcProcess(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(1)) / static_cast<double>(state.range(0));
    const auto input = signal();
    std::vector<float> output(4 * kFrames * kChannels);
    int error = 0;
    SRC_STATE* src = src_new(SRC_LINEAR, kChannels, &error);
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = kFrames;
    data.data_out = output.data();
    data.output_frames = static_cast<long>(output.size() / kChannels);
    data.src_ratio = ratio;
    src_process(src, &data);
    for (auto _ : state) {
        src_process(src, &data);
        benchmark::DoNotOptimize(data.output_frames_gen);
    }
    src_delete(src);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

void BM_Resampler(benchmark::State& state) {
    const auto inputRate = static_cast<unsigned>(state.range(0));
    const auto outputRate = static_cast<unsigned>(state.range(1));
    const auto input = signal();
    std::vector<float> output(4 * kFrames * kChannels);
    Resampler resampler(kChannels, 48000);
    const auto room = static_cast<unsigned>(output.size() / kChannels);
    resampler.process(input.data(), output.data(), inputRate, outputRate, kFrames, room, kChannels, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler.process(input.data(), output.data(), inputRate, outputRate,
                                                   kFrames, room, kChannels, false));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

void BM_ResamplingFIFO(benchmark::State& state) {
    const auto inputRate = static_cast<int>(state.range(0));
    const auto outputRate = static_cast<int>(state.range(1));
    const auto input = signal();
    std::vector<float> output(4 * kFrames * kChannels);
    audio::ResamplingFIFO fifo(kChannels, 48000);
    fifo.setRatio(inputRate, outputRate);
    auto block = [&] {
        fifo.pushBuffer(input.data(), kFrames);
        fifo.popBuffer(output.data(), fifo.getNumberOfFramesReady());
    };
    block();
    for (auto _ : state) {
        block();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

void rates(benchmark::internal::Benchmark* b) {
    b->Args({44100, 48000})->Args({48000, 16000})->ArgNames({"in", "out"});
}

BENCHMARK(BM_BareSrcProcess)->Apply(rates);
BENCHMARK(BM_Resampler)->Apply(rates);
BENCHMARK(BM_ResamplingFIFO)->Apply(rates);

} // namespace
