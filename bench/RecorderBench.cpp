// The recorder's share of an offline render: 60 s of 48 kHz stereo consumed in 100 ms blocks in
// non-real-time mode, then stopped into a 16-bit WAV file (the temporary file written, read back
// and converted). The baseline does the same work the plain way, in the same run, alternating
// with the recorder round by round: each block interleaved and handed to a stdio stream with its
// usual buffer, the file read back in 16384-frame pieces and written through libsndfile's
// sf_writef_short. "ratio" is the recorder's median round over the baseline's (below 1 is faster).

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/media/RecorderNode.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <tests/support/ToolRunner.h>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace zentrova;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned kRate = 48000, kChannels = 2, kBlock = 4800;
constexpr unsigned kBlocks = 600;   // 60 s

struct Signal {
    Signal() : left(kBlock), right(kBlock), pointers{left.data(), right.data()},
               buffer(kChannels, kBlock, false, kRate, pointers) {
        for (unsigned i = 0; i < kBlock; ++i) {
            left[i] = float(0.5 * std::sin(2 * M_PI * 440.0 * i / kRate));
            right[i] = -left[i];
        }
    }
    std::vector<float> left, right;
    float* pointers[2];
    AudioBuffer<float> buffer;
};

const test::TemporaryDirectory& scratch() {
    static const test::TemporaryDirectory dir;
    return dir;
}

double recordWithRecorder(Signal& signal) {
    const auto start = Clock::now();
    RecorderNode recorder(ZVAnyMap{{"numberOfRecordedChannels", ZVAny(kChannels)}, {"recordingSampleRate", ZVAny(kRate)}});
    AudioBusFormat format(kRate, kChannels, kBlock);
    recorder.setBusFormat(format);
    recorder.setIsRealtime(false);
    recorder.start();
    AudioBus bus(&signal.buffer);
    for (unsigned b = 0; b < kBlocks; ++b)
        recorder.consume(bus);
    if (!recorder.stop(scratch().file("recorder.wav"), Codec::WAV))
        throw std::runtime_error("the recorder did not write its file");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double recordPlainly(Signal& signal) {
    const auto start = Clock::now();
    const std::string raw = scratch().file("plain.raw");
    std::FILE* file = std::fopen(raw.c_str(), "wb");
    std::vector<float> interleaved(size_t(kBlock) * kChannels);
    for (unsigned b = 0; b < kBlocks; ++b) {
        conversion::interleave<float>(signal.buffer.getReadPointer(), interleaved.data(), kChannels, kBlock);
        std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file);
    }
    std::fclose(file);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(scratch().file("plain.wav").c_str(), SFM_WRITE, &info);
    sf_command(out, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    file = std::fopen(raw.c_str(), "rb");
    constexpr size_t kPiece = 16384;
    std::vector<float> samples(kPiece * kChannels);
    std::vector<short> converted(samples.size());
    for (size_t frames; (frames = std::fread(samples.data(), sizeof(float) * kChannels, kPiece, file)) != 0;) {
        conversion::floatToShortInt(samples.data(), converted.data(), unsigned(frames * kChannels));
        sf_writef_short(out, converted.data(), sf_count_t(frames));
    }
    std::fclose(file);
    sf_close(out);
    std::remove(raw.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void RecorderAgainstPlainLoop(benchmark::State& state) {
    Logger::setLogLevel(LogLevel::Error);
    ZentrovaSDK::markInitializedForTesting();
    ZentrovaRuntime::setTemporaryDirectoryPath(scratch().path());
    Signal signal;
    // Warm: page cache, allocator, code.
    recordWithRecorder(signal);
    recordPlainly(signal);
    std::vector<double> ours, plain;
    for (auto _ : state) {
        ours.push_back(recordWithRecorder(signal));
        plain.push_back(recordPlainly(signal));
    }
    state.counters["recorder_ms"] = median(ours) * 1000;
    state.counters["plain_ms"] = median(plain) * 1000;
    state.counters["ratio"] = median(ours) / median(plain);
}

} // namespace

BENCHMARK(RecorderAgainstPlainLoop)->Iterations(15)->Unit(benchmark::kMillisecond);
