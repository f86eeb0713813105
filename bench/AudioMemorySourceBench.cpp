// The synchronized player's whole-file conversion: one minute of stereo 44.1 kHz audio converted to
// 48 kHz by AudioMemorySource::setSampleRate, beside one bare libsamplerate src_process call
// (the same linear converter) over the same samples into a buffer that is already there, in the
// same iteration, after a warm-up of both, which one goes first alternating. "ratio" is the source's
// median time over the bare call's: what the chunked conversion, the growing output and the
// held-over input cost. Times are per minute of audio.
#include <zentrova/media/AudioMemorySource.h>
#include <zentrova/media/WavEncoder.h>

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

constexpr unsigned kInputRate = 44100;
constexpr unsigned kOutputRate = 48000;
constexpr unsigned kFrames = kInputRate * 60;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_ConvertOneMinuteStereo44100To48000(benchmark::State& state) {
    std::vector<float> samples(size_t(kFrames) * 2);
    for (unsigned f = 0; f < kFrames; ++f) {
        samples[2 * f] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * f / kInputRate));
        samples[2 * f + 1] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * f / kInputRate));
    }
    AudioMemorySource source;
    if (!source.decode(WavEncoder::encode(samples, kInputRate, 2), Codec::WAV)) {
        state.SkipWithError("the source did not load");
        return;
    }
    // The bare call writes into room made once; the source grows its own output every time.
    std::vector<float> bare(size_t(std::ceil(kFrames * double(kOutputRate) / kInputRate) + 16) * 2);
    int error = 0;
    SRC_STATE* converter = src_new(SRC_LINEAR, 2, &error);
    long generated = 0;
    const auto timeOurs = [&] {
        source.setSampleRate(kInputRate); // back to the original: no conversion, no cost
        const auto t0 = Clock::now();
        source.setSampleRate(kOutputRate);
        return seconds(Clock::now() - t0);
    };
    const auto timeTheirs = [&] {
        const auto t0 = Clock::now();
        src_reset(converter);
        SRC_DATA data{};
        data.data_in = samples.data();
        data.data_out = bare.data();
        data.input_frames = kFrames;
        data.output_frames = static_cast<long>(bare.size() / 2);
        data.src_ratio = double(kOutputRate) / kInputRate;
        data.end_of_input = 1;
        src_process(converter, &data);
        benchmark::DoNotOptimize(bare.data());
        generated = data.output_frames_gen;
        return seconds(Clock::now() - t0);
    };
    // Warm: the first runs of both sides meet fresh pages and cold caches.
    for (int warm = 0; warm < 2; ++warm) {
        timeOurs();
        timeTheirs();
    }
    std::vector<double> ours, theirs;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0.0, b = 0.0;
        if (oursFirst) {
            a = timeOurs();
            b = timeTheirs();
        } else {
            b = timeTheirs();
            a = timeOurs();
        }
        oursFirst = !oursFirst;
        ours.push_back(a);
        theirs.push_back(b);
        state.SetIterationTime(a);
    }
    src_delete(converter);
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    const double oursMedian = median(ours), theirsMedian = median(theirs);
    state.counters["ms_per_minute"] = oursMedian * 1e3;
    state.counters["bare_src_ms_per_minute"] = theirsMedian * 1e3;
    state.counters["ratio"] = oursMedian / theirsMedian;
    state.counters["frames"] = static_cast<double>(source.getNumberOfFrames());
    state.counters["bare_frames"] = static_cast<double>(generated);
}
BENCHMARK(BM_ConvertOneMinuteStereo44100To48000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace
