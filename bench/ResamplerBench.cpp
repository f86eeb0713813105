// Stereo blocks of 64, 128, 512 and 4096 frames through the block resampler and the resampling
// FIFO, each timed in the same iteration as a bare src_process loop over the same data, so the
// wrappers' overhead reads as "ratio" (ours over the bare loop's time); "bare_ns_frame" is the bare
// loop's time per frame.
#include <zentrova/core/Resampler.h>
#include <zentrova/core/ResamplingFIFO.h>

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

// Measures what two resampling wrappers cost on top of plain libsamplerate. Each benchmark builds
// its wrapper once and hands against() a callable that converts one block. against() owns the
// signal, the output buffer and the bare converter, runs the two sides back to back and writes the
// counters. Both sides read the same input and write to the same output buffer, so nothing may
// rely on its contents between calls.
constexpr unsigned kChannels = 2;
constexpr unsigned kMaxFrames = 48000;

// The sine runs over the interleaved index, so the two channels differ: frame 10 holds 0.5 *
// sin(0.60) and 0.5 * sin(0.63).
std::vector<float> signal(unsigned frames) {
    std::vector<float> samples(frames * kChannels);
    for (unsigned i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.5 * std::sin(0.03 * i));
    return samples;
}

// The bare libsamplerate loop: one src_process per block on a converter of its own.
class BareSrc {
public:
    // Keeps the vectors' data pointers and no copies, so both must outlive this object and must
    // not be resized.
    BareSrc(const std::vector<float>& input, std::vector<float>& output, unsigned frames, double ratio) {
        int error = 0;
        src_ = src_new(SRC_LINEAR, kChannels, &error);
        data_.data_in = input.data();
        data_.input_frames = frames;
        data_.data_out = output.data();
        data_.output_frames = static_cast<long>(output.size() / kChannels);
        data_.src_ratio = ratio;
    }
    ~BareSrc() { src_delete(src_); }
    void block() {
        // data_ is reused as it stands: src_process reports through input_frames_used and
        // output_frames_gen and leaves the lengths alone. end_of_input stays 0, so the blocks form
        // one continuous stream.
        src_process(src_, &data_);
        benchmark::DoNotOptimize(data_.output_frames_gen);
    }

private:
    SRC_STATE* src_ = nullptr;
    SRC_DATA data_{};
};

template <typename Ours> void against(benchmark::State& state, unsigned frames, double ratio, Ours ours) {
    const auto input = signal(frames);
    // Room for the largest ratio in shapes(), 48000 / 44100: 64 frames become about 70, and the
    // buffer holds 256.
    std::vector<float> output(4 * frames * kChannels);
    BareSrc bare(input, output, frames, ratio);
    // One untimed run of each side keeps first-use work out of the totals.
    ours(input, output);
    bare.block();
    Clock::duration oursTime{}, bareTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours(input, output);
        const auto t1 = Clock::now();
        bare.block();
        const auto t2 = Clock::now();
        oursTime += t1 - t0;
        bareTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
    state.counters["ratio"] = std::chrono::duration<double>(oursTime) / std::chrono::duration<double>(bareTime);
    state.counters["bare_ns_frame"] = std::chrono::duration<double, std::nano>(bareTime).count() /
                                      (static_cast<double>(state.iterations()) * frames);
}

void BM_Resampler(benchmark::State& state) {
    const auto frames = static_cast<unsigned>(state.range(0));
    const auto inputRate = static_cast<unsigned>(state.range(1));
    const auto outputRate = static_cast<unsigned>(state.range(2));
    Resampler resampler(kChannels, kMaxFrames);
    against(state, frames, static_cast<double>(outputRate) / inputRate,
            [&](const std::vector<float>& input, std::vector<float>& output) {
                const auto room = static_cast<unsigned>(output.size() / kChannels);
                benchmark::DoNotOptimize(resampler.process(input.data(), output.data(), inputRate, outputRate, frames,
                                                           room, kChannels, false));
            });
}

void BM_ResamplingFIFO(benchmark::State& state) {
    const auto frames = static_cast<unsigned>(state.range(0));
    const auto inputRate = static_cast<int>(state.range(1));
    const auto outputRate = static_cast<int>(state.range(2));
    audio::ResamplingFIFO fifo(kChannels, kMaxFrames);
    fifo.setRatio(inputRate, outputRate);
    against(state, frames, static_cast<double>(outputRate) / inputRate,
            [&](const std::vector<float>& input, std::vector<float>& output) {
                fifo.pushBuffer(input.data(), static_cast<int>(frames));
                // Taking whatever is ready after each push keeps frames from piling up in the
                // FIFO. The count can vary, since 64 frames at 44100 -> 48000 come to 69.66.
                fifo.popBuffer(output.data(), fifo.getNumberOfFramesReady());
                benchmark::ClobberMemory();
            });
}

void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"frames", "in", "out"});
    for (long frames : {64, 128, 512, 4096})
        b->Args({frames, 44100, 48000})->Args({frames, 48000, 16000});
    // Needed for SetIterationTime() in against() to count; otherwise the reported time would
    // include the bare block.
    b->UseManualTime();
}

BENCHMARK(BM_Resampler)->Apply(shapes);
BENCHMARK(BM_ResamplingFIFO)->Apply(shapes);

} // namespace
