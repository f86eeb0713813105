// Sample layout and encoding conversions, reported per sample moved.
#include <zentrova/core/SampleConversion.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace zentrova;

// Times conversions between planar and interleaved floats, between floats and 16-bit integers, and
// from channels to mono. Each benchmark fills a Blocks before its loop, repeats one conversion
// over that memory, and ends with perSample(), which turns the run into a time per sample.
// shapes() gives them the same six block sizes, so their figures can be compared.
struct Blocks {
    Blocks(unsigned channels, unsigned frames)
        : interleaved(channels * frames), planar(channels, std::vector<float>(frames)), pointers(channels),
          shorts(channels * frames), mono(frames) {
        for (unsigned c = 0; c < channels; ++c) {
            for (unsigned f = 0; f < frames; ++f) {
                // The channel index shifts the phase by one radian, so the channels hold different
                // data.
                planar[c][f] = static_cast<float>(std::sin(0.01 * f + c));
                // Frame 3 of channel 1 in a stereo block lands at 3 * 2 + 1 = 7.
                interleaved[f * channels + c] = planar[c][f];
            }
            // Points into planar's own vectors: resizing one, or copying a Blocks, would leave
            // pointers to the old storage.
            pointers[c] = planar[c].data();
        }
    }
    std::vector<float> interleaved;
    std::vector<std::vector<float>> planar;
    std::vector<float*> pointers;
    std::vector<short> shorts;
    std::vector<float> mono;
};

// Call this after the timed loop, because it reads the iteration count.
void perSample(benchmark::State& state, unsigned samples) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * samples);
    // Seconds per sample, shown with an SI prefix (for example 250p is a quarter of a nanosecond).
    state.counters["time_per_sample"] =
        benchmark::Counter(static_cast<double>(samples),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Interleave(benchmark::State& state) {
    const auto channels = static_cast<unsigned>(state.range(0));
    const auto frames = static_cast<unsigned>(state.range(1));
    Blocks b(channels, frames);
    for (auto _ : state) {
        conversion::interleave<float>(b.pointers.data(), b.interleaved.data(), channels, frames);
        // Makes the compiler treat the written memory as read, so that the conversion is not
        // dropped as unused work.
        benchmark::ClobberMemory();
    }
    perSample(state, channels * frames);
}

void BM_Deinterleave(benchmark::State& state) {
    const auto channels = static_cast<unsigned>(state.range(0));
    const auto frames = static_cast<unsigned>(state.range(1));
    Blocks b(channels, frames);
    for (auto _ : state) {
        conversion::deinterleave<float>(b.interleaved.data(), b.pointers.data(), channels, frames);
        benchmark::ClobberMemory();
    }
    perSample(state, channels * frames);
}

void BM_FloatToShort(benchmark::State& state) {
    const auto channels = static_cast<unsigned>(state.range(0));
    const auto frames = static_cast<unsigned>(state.range(1));
    Blocks b(channels, frames);
    for (auto _ : state) {
        conversion::floatToShortInt(b.interleaved.data(), b.shorts.data(), channels * frames);
        benchmark::ClobberMemory();
    }
    perSample(state, channels * frames);
}

void BM_ShortToFloat(benchmark::State& state) {
    const auto channels = static_cast<unsigned>(state.range(0));
    const auto frames = static_cast<unsigned>(state.range(1));
    Blocks b(channels, frames);
    // A new Blocks has zeros in shorts, so they are filled from the sine first, outside the
    // timing. The loop may then overwrite interleaved, since shorts is its source.
    conversion::floatToShortInt(b.interleaved.data(), b.shorts.data(), channels * frames);
    for (auto _ : state) {
        conversion::shortIntToFloat(b.shorts.data(), b.interleaved.data(), channels * frames);
        benchmark::ClobberMemory();
    }
    perSample(state, channels * frames);
}

void BM_MixdownPlanar(benchmark::State& state) {
    const auto channels = static_cast<unsigned>(state.range(0));
    const auto frames = static_cast<unsigned>(state.range(1));
    Blocks b(channels, frames);
    for (auto _ : state) {
        conversion::multichannelToMono<float>(b.pointers.data(), b.mono.data(), channels, frames, true);
        benchmark::ClobberMemory();
    }
    // Counts the samples read, not the mono ones written: 2 channels of 512 frames count as 1024
    // for 512 results.
    perSample(state, channels * frames);
}

void BM_MixdownInterleaved(benchmark::State& state) {
    const auto channels = static_cast<unsigned>(state.range(0));
    const auto frames = static_cast<unsigned>(state.range(1));
    Blocks b(channels, frames);
    for (auto _ : state) {
        conversion::multichannelToMonoInterleaved(b.interleaved.data(), b.mono.data(), channels, frames,
                                                  true);
        benchmark::ClobberMemory();
    }
    perSample(state, channels * frames);
}

void shapes(benchmark::internal::Benchmark* b) {
    // The runs range from 128 samples (1 x 128) to 8192 (2 x 4096).
    for (int channels : {1, 2}) {
        for (int frames : {128, 512, 4096}) {
            b->Args({channels, frames});
        }
    }
    b->ArgNames({"channels", "frames"});
}

BENCHMARK(BM_Interleave)->Apply(shapes);
BENCHMARK(BM_Deinterleave)->Apply(shapes);
BENCHMARK(BM_FloatToShort)->Apply(shapes);
BENCHMARK(BM_ShortToFloat)->Apply(shapes);
BENCHMARK(BM_MixdownPlanar)->Apply(shapes);
BENCHMARK(BM_MixdownInterleaved)->Apply(shapes);

} // namespace
