// The synchronized player per frame on 48 kHz stereo blocks of 128 and 512 frames, fed a running
// timeline signal over a 10 s file, beside a plain copy of the same file frames into the same
// planar output (a deinterleaving loop) in the same iteration. "ratio" is the player's time over
// the copy's: what reading the 64-bit position, the offset and repeat rules and the channel
// mapping cost per frame.
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/TimelinePosition.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/media/SynchronizedAudioPlayerNode.h>
#include <zentrova/media/WavEncoder.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;
constexpr unsigned kFileFrames = kRate * 10;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Planar {
    explicit Planar(unsigned frames)
        : left(frames), right(frames), pointers{left.data(), right.data()}, buffer(2, frames, false, kRate, pointers),
          bus(&buffer) {}
    std::vector<float> left, right;
    float* pointers[2];
    AudioBuffer<float> buffer;
    AudioBus bus;
};

void BM_SynchronizedPlayer(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    const unsigned frames = static_cast<unsigned>(state.range(0));
    std::vector<float> file(size_t(kFileFrames) * 2);
    for (unsigned f = 0; f < kFileFrames; ++f) {
        file[2 * f] = 0.5f * static_cast<float>(std::sin(0.01 * f));
        file[2 * f + 1] = 0.5f * static_cast<float>(std::cos(0.013 * f));
    }
    const std::string path = "/tmp/zentrova-sync-bench-" + std::to_string(getpid()) + ".wav";
    {
        const std::vector<uint8_t> bytes = WavEncoder::encode(file, kRate, 2);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    SynchronizedAudioPlayerNode player(ZVAnyMap{});
    AudioBusFormat in(kRate, 2, frames), out;
    player.setBusFormat(in, out);
    const bool loaded = player.load(path, Codec::WAV).isSuccess();
    std::remove(path.c_str());
    if (!loaded) {
        state.SkipWithError("the file did not load");
        return;
    }
    Planar positions(frames), ours(frames), copy(frames);
    int64_t position = 0;
    auto advance = [&] {
        for (unsigned f = 0; f < frames; ++f)
            TimelinePosition::write(position + f, positions.left[f], positions.right[f]);
    };
    advance();
    player.process(positions.bus, ours.bus);
    double playerTime = 0.0, copyTime = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        player.process(positions.bus, ours.bus);
        benchmark::DoNotOptimize(ours.left.data());
        const auto t1 = Clock::now();
        const float* source = file.data() + size_t(position) * 2;
        for (unsigned f = 0; f < frames; ++f) {
            copy.left[f] = source[2 * f];
            copy.right[f] = source[2 * f + 1];
        }
        benchmark::DoNotOptimize(copy.left.data());
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(t1 - t0));
        playerTime += seconds(t1 - t0);
        copyTime += seconds(t2 - t1);
        position += frames;
        if (position + frames > kFileFrames)
            position = 0;
        advance();   // untimed: the timeline's part
    }
    const double total = static_cast<double>(state.iterations()) * frames;
    state.counters["ns_per_frame"] = playerTime / total * 1e9;
    state.counters["copy_ns_per_frame"] = copyTime / total * 1e9;
    state.counters["ratio"] = playerTime / copyTime;
}
BENCHMARK(BM_SynchronizedPlayer)->ArgName("frames")->Arg(128)->Arg(512)->UseManualTime();

} // namespace
