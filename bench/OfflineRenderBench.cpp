// The offline renderer and the recorder.
//
// OfflineRender: 60 s of 48 kHz stereo WAV -> gain 0.5 -> WAV at 10 and 100 ms blocks, as times
// real time, beside `sox in.wav out.wav vol 0.5` run as a child process on the same file in the
// same loop. "ratio" is sox's time over ours: above 1, the renderer is faster.
// RecorderConsume: RecorderNode::consume (real-time mode: the audio thread's ring copy) per
// 512-frame stereo block, beside a memcpy of the same block into a buffer of the ring's size.
// RecorderStopAfterTenMinutes: the time stop takes to encode 10 minutes of recorded stereo and the
// peak resident memory it reaches doing so (grown over what the process held before the stop).

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/Logger.h>
#include <zentrova/engines/OfflineGraphRenderer.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/media/RecorderNode.h>
#include <zentrova/media/WavEncoder.h>

#include <tests/support/ToolRunner.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One SDK for the program, its temporary directory and the input file in a directory of its own.
const test::TemporaryDirectory& workDirectory() {
    static const test::TemporaryDirectory dir;
    static const bool started = [] {
        Logger::setLogLevel(LogLevel::Error);
        std::filesystem::create_directories(dir.file("tmp"));
        return Zentrova::initialize(ZVAnyMap{{"tempDirPath", ZVAny(dir.file("tmp"))}}).isSuccess();
    }();
    (void)started;
    return dir;
}

// 60 s of a 48 kHz stereo sine as 16-bit WAV, made once.
const std::string& sixtySecondInput() {
    static const std::string path = [] {
        const std::string file = workDirectory().file("in60.wav");
        std::vector<short> samples(size_t(60 * 48000) * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = short(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(i / 2) / 48000.0));
        const std::vector<uint8_t> bytes = WavEncoder::encode(samples, 48000, 2);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }();
    return path;
}

ZVAnyMap gainGraph() {
    return ZVAnyMap{
        {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                                  {"id", ZVAny("bench-gain")},
                                                  {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(0.5f)}})}})})},
        {"connections",
         ZVAny(ZVAnyVector{
             ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny("bench-gain")}}),
             ZVAny(ZVAnyMap{{"sourceNode", ZVAny("bench-gain")}, {"destinationNode", ZVAny("outputNode")}}),
         })},
    };
}

void OfflineRender(benchmark::State& state) {
    const std::string& input = sixtySecondInput();
    const std::string output = workDirectory().file("out.wav");
    const std::string soxOutput = workDirectory().file("sox.wav");
    OfflineGraphRenderer engine("bench-offline",
                                ZVAnyMap{{"bufferDurationMs", ZVAny(unsigned(state.range(0)))},
                                         {"inputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(input)}})})},
                                         {"outputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(output)}})})},
                                         {"graph", ZVAny(gainGraph())}});
    double ours = 0, sox = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const Result<ZVAny> rendered = engine.callAction("process", ZVAnyMap());
        ours += secondsSince(start);
        if (rendered.isError()) {
            state.SkipWithError(rendered.error().message.c_str());
            return;
        }
        start = Clock::now();
        const test::ToolResult r = test::runTool({"sox", input, soxOutput, "vol", "0.5"});
        sox += secondsSince(start);
        if (r.exitCode != 0) {
            state.SkipWithError(("sox failed: " + r.err).c_str());
            return;
        }
    }
    const double iterations = double(state.iterations());
    state.counters["x_real_time"] = 60.0 * iterations / ours;
    state.counters["sox_x_real_time"] = 60.0 * iterations / sox;
    state.counters["ratio"] = sox / ours;
}
BENCHMARK(OfflineRender)->Arg(10)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecorderConsume(benchmark::State& state) {
    workDirectory();
    constexpr unsigned kFrames = 512;
    std::vector<float> left(kFrames, 0.25f), right(kFrames, -0.25f);
    float* channels[2] = {left.data(), right.data()};
    AudioBuffer<float> block(2, kFrames, false, 48000, channels);
    AudioBus bus(&block);
    RecorderNode recorder(ZVAnyMap{{"numberOfRecordedChannels", ZVAny(2)}, {"recordingSampleRate", ZVAny(48000)}});
    recorder.start();
    std::vector<float> ring(size_t(RecorderNode::RING_FRAMES) * 2);
    size_t at = 0;
    const std::string path = workDirectory().file("consume.wav");
    double ours = 0, copy = 0;
    uint64_t blocks = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        recorder.consume(bus);
        ours += secondsSince(start);
        start = Clock::now();
        std::memcpy(ring.data() + at, left.data(), kFrames * sizeof(float));
        std::memcpy(ring.data() + at + kFrames, right.data(), kFrames * sizeof(float));
        benchmark::DoNotOptimize(ring.data());
        copy += secondsSince(start);
        at = (at + 2 * kFrames) % (ring.size() - 2 * kFrames);
        // Well before the ring fills (the writer thread drains it only once a second), the
        // recording starts over, so every block timed is one the ring takes.
        if (++blocks % 200 == 0) {
            state.PauseTiming();
            recorder.stop(path, Codec::WAV);
            recorder.start();
            state.ResumeTiming();
        }
    }
    if (blocks % 200 != 0) // a recording without blocks writes no file
        recorder.stop(path, Codec::WAV);
    const double n = double(state.iterations());
    state.counters["ns_per_block"] = ours * 1e9 / n;
    state.counters["memcpy_ns_per_block"] = copy * 1e9 / n;
    state.counters["ratio"] = ours / copy;
}
BENCHMARK(RecorderConsume);

// Resident memory now, and its peak since the last reset, in bytes (Linux /proc).
uint64_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stoull(line.substr(prefix.size())) * 1024;
    return 0;
}

void RecorderStopAfterTenMinutes(benchmark::State& state) {
    workDirectory();
    constexpr unsigned kFrames = 4800;
    std::vector<float> left(kFrames), right(kFrames);
    for (unsigned f = 0; f < kFrames; ++f)
        left[f] = right[f] = float(0.3 * std::sin(2.0 * M_PI * 440.0 * f / 48000.0));
    float* channels[2] = {left.data(), right.data()};
    AudioBuffer<float> block(2, kFrames, false, 48000, channels);
    AudioBus bus(&block);
    const std::string path = workDirectory().file("ten-minutes.wav");
    double stopSeconds = 0;
    uint64_t peakGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RecorderNode recorder(ZVAnyMap{{"numberOfRecordedChannels", ZVAny(2)}});
        AudioBusFormat format(48000, 2, kFrames);
        recorder.setBusFormat(format);
        recorder.setIsRealtime(false);
        recorder.start();
        for (unsigned i = 0; i < 10 * 60 * 10; ++i)
            recorder.consume(bus);
        const uint64_t before = statusBytes("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to what is resident now
        state.ResumeTiming();
        const auto start = Clock::now();
        const bool written = recorder.stop(path, Codec::WAV);
        stopSeconds += secondsSince(start);
        const uint64_t peak = statusBytes("VmHWM");
        peakGrowth = std::max<uint64_t>(peakGrowth, peak > before ? peak - before : 0);
        if (!written)
            state.SkipWithError("the recording was not written");
    }
    state.counters["stop_ms"] = stopSeconds * 1e3 / double(state.iterations());
    state.counters["peak_growth_MB"] = double(peakGrowth) / 1e6;
    state.counters["recorded_MB"] = 10.0 * 60 * 48000 * 2 * 4 / 1e6;
}
BENCHMARK(RecorderStopAfterTenMinutes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
