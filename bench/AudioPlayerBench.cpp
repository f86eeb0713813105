// AudioPlayer::process per stereo output frame at 128, 512 and 4096-frame blocks, each beside its
// baseline timed in the same loop: a plain memcpy of the same samples for a source at the output
// rate, a bare src_process loop over the same material for 44.1 -> 48 kHz, and a memcpy again for
// a short loop with a 10 ms crossfade. "ratio" is the player's time over the baseline's.
// Then the streamed file source: its slowest read of a 512-frame block, and the reader's refill
// latency (from a seek until the first read that delivers samples).

#include <zentrova/core/Logger.h>
#include <zentrova/media/AudioPlayer.h>
#include <zentrova/media/AudioPlayerFileSource.h>
#include <zentrova/media/WavEncoder.h>

#include <tests/support/ToolRunner.h>

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace zentrova;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned kChannels = 2;

std::vector<float> stereoSignal(unsigned rate, double seconds) {
    std::vector<float> samples(static_cast<size_t>(rate * seconds) * kChannels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i / kChannels) / rate));
    return samples;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills the counters shared by the three player benchmarks.
void report(benchmark::State& state, unsigned frames, double ours, double baseline) {
    const double totalFrames = double(state.iterations()) * frames;
    state.counters["ns_per_frame"] = ours * 1e9 / totalFrames;
    state.counters["baseline_ns_per_frame"] = baseline * 1e9 / totalFrames;
    state.counters["ratio"] = ours / baseline;
    state.SetItemsProcessed(static_cast<int64_t>(totalFrames));
}

// A looping player over a buffer, one block processed before timing (it negotiates nothing, but
// fills the ring and primes the converter).
struct LoopingPlayer {
    std::vector<float> samples;
    AudioPlayer player;
    LoopingPlayer(unsigned rate, double seconds, double loopEnd, double crossfadeMs) : samples(stereoSignal(rate, seconds)) {
        player.load(AudioBuffer<float>(kChannels, unsigned(samples.size() / kChannels), rate, samples.data()), false);
        player.setLoopingEnabled(true);
        player.setStartPosition(0.05);
        player.setEndPosition(loopEnd);
        player.setLoopCrossfade(crossfadeMs);
        player.play();
    }
};

void playerAgainstMemcpy(benchmark::State& state, double loopEnd, double crossfadeMs) {
    const auto frames = static_cast<unsigned>(state.range(0));
    LoopingPlayer p(48000, 10.0, loopEnd, crossfadeMs);
    std::vector<float> out(size_t(frames) * kChannels), copy(out.size());
    p.player.process(out.data(), frames, kChannels, 48000);
    const size_t span = p.samples.size() - copy.size();
    size_t at = 0;
    double ours = 0, baseline = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        p.player.process(out.data(), frames, kChannels, 48000);
        benchmark::DoNotOptimize(out.data());
        const double a = secondsSince(start);
        start = Clock::now();
        std::memcpy(copy.data(), p.samples.data() + at, copy.size() * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        const double b = secondsSince(start);
        at = (at + copy.size()) % span;
        ours += a;
        baseline += b;
        state.SetIterationTime(a);
    }
    report(state, frames, ours, baseline);
}

void BM_PlayerSameRate(benchmark::State& state) {
    playerAgainstMemcpy(state, 10.0, 0.0);
}

void BM_PlayerLoopCrossfade(benchmark::State& state) {
    // A 100 ms loop: one crossfade of 480 frames in every 4800.
    playerAgainstMemcpy(state, 0.15, 10.0);
}

void BM_PlayerResampled(benchmark::State& state) {
    const auto frames = static_cast<unsigned>(state.range(0));
    LoopingPlayer p(44100, 10.0, 10.0, 0.0);
    std::vector<float> out(size_t(frames) * kChannels);
    p.player.process(out.data(), frames, kChannels, 48000);

    // The baseline converts the same material in the same pass sizes, straight from the buffer.
    const unsigned perPass = static_cast<unsigned>(std::lround(frames * 44100.0 / 48000.0));
    int error = 0;
    SRC_STATE* src = src_new(SRC_LINEAR, kChannels, &error);
    std::vector<float> converted(size_t(frames + 16) * kChannels);
    const size_t passes = p.samples.size() / kChannels / perPass;
    size_t pass = 0;
    double ours = 0, baseline = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        p.player.process(out.data(), frames, kChannels, 48000);
        benchmark::DoNotOptimize(out.data());
        const double a = secondsSince(start);
        start = Clock::now();
        SRC_DATA data{};
        data.data_in = p.samples.data() + pass * perPass * kChannels;
        data.input_frames = perPass;
        data.data_out = converted.data();
        data.output_frames = static_cast<long>(frames + 16);
        data.src_ratio = 48000.0 / 44100.0;
        src_process(src, &data);
        benchmark::DoNotOptimize(converted.data());
        const double b = secondsSince(start);
        pass = (pass + 1) % passes;
        ours += a;
        baseline += b;
        state.SetIterationTime(a);
    }
    src_delete(src);
    report(state, frames, ours, baseline);
}

const test::TemporaryDirectory& scratchDirectory() {
    static const test::TemporaryDirectory dir;
    return dir;
}

// Ten seconds of 48 kHz stereo, 16-bit.
const std::string& streamedWav() {
    static const std::string path = [] {
        const std::string p = scratchDirectory().file("streamed.wav");
        const std::vector<float> samples = stereoSignal(48000, 10.0);
        std::vector<short> shorts(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            shorts[i] = static_cast<short>(samples[i] * 32767.0f);
        test::writeBytes(p, WavEncoder::encode(shorts, 48000, kChannels));
        return p;
    }();
    return path;
}

void BM_FileSourceRead(benchmark::State& state) {
    Logger::setLogLevel(LogLevel::Error);
    AudioPlayerFileSource source(streamedWav(), Codec::WAV);
    source.setLoopingEnabled(true);
    std::vector<float> out(512 * kChannels);
    double worst = 0, total = 0;
    int64_t reads = 0;
    for (auto _ : state) {
        // Reads run far faster than real time; let the reader keep up outside the timed part so
        // every timed read delivers a full block, as on a real audio thread.
        state.PauseTiming();
        while (source.getNumberOfBufferedSamples() < out.size())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
        const auto start = Clock::now();
        const unsigned got = source.read(out.data(), 512);
        const double elapsed = secondsSince(start);
        benchmark::DoNotOptimize(got);
        worst = std::max(worst, elapsed);
        total += elapsed;
        ++reads;
    }
    state.counters["worst_read_us"] = worst * 1e6;
    state.counters["mean_read_us"] = total * 1e6 / double(std::max<int64_t>(reads, 1));
}

void BM_FileSourceRefillLatency(benchmark::State& state) {
    Logger::setLogLevel(LogLevel::Error);
    AudioPlayerFileSource source(streamedWav(), Codec::WAV);
    std::vector<float> out(64 * kChannels);
    double worst = 0;
    int seek = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        source.setPosition(double(seek++ % 9));
        while (source.read(out.data(), 64) == 0)
            std::this_thread::yield();
        const double elapsed = secondsSince(start);
        worst = std::max(worst, elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["worst_ms"] = worst * 1e3;
}

} // namespace

BENCHMARK(BM_PlayerSameRate)->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();
BENCHMARK(BM_PlayerResampled)->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();
BENCHMARK(BM_PlayerLoopCrossfade)->Arg(128)->Arg(512)->Arg(4096)->UseManualTime();
BENCHMARK(BM_FileSourceRead)->Iterations(20000);
BENCHMARK(BM_FileSourceRefillLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
