// One device cycle of the simulated hardware with the I/O unit wrapper on it (microphone on, an
// empty audio delegate), against a bare loop making the same copies: the microphone fill, the
// cleared speaker buffers, the capture copy, the ring write and the ring read, two channels each.
// The device cycles run in batches of 200 stepped cycles per iteration, so the hand-over to the
// device thread is shared out over the batch.
#include <zentrova/platform/apple/audio/AudioProcessorDelegate.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <memory>
#include <vector>

namespace {

using namespace zentrova;

class EmptyDelegate : public AudioProcessorDelegate {
public:
    bool audioProcessingCallback(float* const* buffers, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t) noexcept override {
        benchmark::DoNotOptimize(buffers[0][0]);
        return true;
    }
};

constexpr size_t kBatch = 200;

void BM_DeviceCycleWithWrapper(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    sim::AudioHardwareSettings settings;
    settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
    settings.framesPerCycle = frames;
    auto hardware = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(hardware);
    EmptyDelegate delegate;
    {
        ZVIOSAudioIO io;
        io.setAudioDelegate(&delegate);
        io.configure(false, true, 48000.0f, 2);
        io.start();
        hardware->runCycles(1);
        for (auto _ : state)
            hardware->runCycles(kBatch);
        io.stop();
        io.setAudioDelegate(nullptr);
    }
    sim::AudioHardware::install(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["frames/cycle"] = frames;
}
BENCHMARK(BM_DeviceCycleWithWrapper)->Arg(64)->Arg(128)->Arg(256)->Arg(480)->Arg(512)->Arg(1024)->UseRealTime();

void BM_BareCopyLoop(benchmark::State& state) {
    const auto frames = static_cast<size_t>(state.range(0));
    constexpr size_t kRing = 4097;
    std::vector<float> mic(2 * frames), speaker(2 * frames), capture(2 * 4096), ring(2 * kRing);
    size_t write = 0, read = 0;
    for (auto _ : state) {
        for (size_t b = 0; b < kBatch; ++b) {
            std::fill(mic.begin(), mic.end(), 0.0f);
            std::fill(speaker.begin(), speaker.end(), 0.0f);
            for (size_t c = 0; c < 2; ++c) {
                std::copy_n(mic.data() + c * frames, frames, capture.data() + c * 4096);
                for (size_t i = 0; i < frames; ++i)
                    ring[c * kRing + (write + i) % kRing] = capture[c * 4096 + i];
                for (size_t i = 0; i < frames; ++i)
                    speaker[c * frames + i] = ring[c * kRing + (read + i) % kRing];
            }
            write = (write + frames) % kRing;
            read = write;
            benchmark::DoNotOptimize(speaker.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["frames/cycle"] = static_cast<double>(frames);
}
BENCHMARK(BM_BareCopyLoop)->Arg(64)->Arg(128)->Arg(256)->Arg(480)->Arg(512)->Arg(1024);

// Ten thousand clocked cycles of 64 frames at 192 kHz (a third of a millisecond each): how many
// deadlines the device thread missed, with the wrapper and an empty delegate on it.
void BM_ClockedMissedDeadlines(benchmark::State& state) {
    for (auto _ : state) {
        sim::AudioHardwareSettings settings;
        settings.sampleRate = 192000;
        settings.framesPerCycle = 64;
        auto hardware = std::make_shared<sim::AudioHardware>(settings);
        sim::AudioHardware::install(hardware);
        EmptyDelegate delegate;
        ZVIOSAudioIO io;
        io.setAudioDelegate(&delegate);
        io.configure(false, true, 192000.0f, 2);
        io.start();
        while (hardware->cycleCount() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        io.stop();
        io.setAudioDelegate(nullptr);
        state.counters["cycles"] = static_cast<double>(hardware->cycleCount());
        state.counters["missed"] = static_cast<double>(hardware->missedDeadlines());
        sim::AudioHardware::install(nullptr);
    }
}
BENCHMARK(BM_ClockedMissedDeadlines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
