// Encoding and decoding speed of the codecs, as multiples of real time for 60 s of 44.1 kHz mono
// audio. The command-line encoders (lame at its default CBR, oggenc -q 1) run as child processes on
// the same samples, so each MP3 and Ogg encoding result also carries the ratio of our time to
// theirs (the goal is at most 1.1). The child's time includes its start-up and file I/O.
//
// The decoders are compared at 44.1 and 48 kHz (60 s; WAV stereo from a file, MP3 mono from
// memory) with `sox in.wav -n` and `lame --decode in.mp3 /dev/null` as child processes, each tool's
// start-up (the same command on a file of a few ms, best of five) subtracted from its time:
// "ratio_to_tool" is ours over the rest.

#include <zentrova/core/Logger.h>
#include <zentrova/media/Mp3Decoder.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/OggEncoder.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/media/WavEncoder.h>

#include <tests/support/AllocationCounter.h>
#include <tests/support/ToolRunner.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

using namespace zentrova;
using Clock = std::chrono::steady_clock;

namespace {

// Rate of the shared mono signal. The comparisons with the command-line decoders take their rate
// from the benchmark argument instead.
constexpr unsigned kRate = 44100;
// The x_realtime counters divide this by the time of one run, so material timed for them has to be
// exactly this long.
constexpr double kSeconds = 60.0;

// Something with the spectral spread of music: a few partials with vibrato and a little noise.
const std::vector<short>& signal() {
    // Built on the first call and shared afterwards: 44100 * 60 = 2,646,000 samples. The encoders
    // and the tools thus work on the same material.
    static const std::vector<short> samples = [] {
        std::vector<short> out(static_cast<size_t>(kRate * kSeconds));
        // The fixed seed repeats the same noise from run to run, which keeps results comparable.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 0.02);
        for (size_t i = 0; i < out.size(); ++i) {
            const double t = double(i) / kRate;
            const double f = 220.0 * (1.0 + 0.01 * std::sin(2 * M_PI * 5 * t));
            double v = 0.3 * std::sin(2 * M_PI * f * t) + 0.15 * std::sin(2 * M_PI * 3 * f * t) +
                       0.08 * std::sin(2 * M_PI * 7.1 * f * t) + noise(random);
            // The partials reach at most 0.53, but normal noise has no bound, so the sum is
            // clamped before the cast; a value outside the range of short would not convert
            // reliably. Full scale maps to +/-32767.
            out[i] = static_cast<short>(std::max(-1.0, std::min(1.0, v)) * 32767);
        }
        return out;
    }();
    return samples;
}

// One directory for the whole program, made on first use, so files written by one benchmark can be
// used by another.
const test::TemporaryDirectory& scratchDirectory() {
    static const test::TemporaryDirectory dir;
    return dir;
}

const std::string& signalWavPath() {
    // Written once, on the first call; later calls just return the path.
    static const std::string path = [] {
        const std::string p = scratchDirectory().file("signal.wav");
        test::writeBytes(p, WavEncoder::encode(signal(), kRate, 1));
        return p;
    }();
    return path;
}

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs our encoder and then the child process in each iteration, and sums the two times
// separately. Our time alone is reported as the iteration time. The tool's start-up stays in its
// total, unlike in decodeAgainstTool.
template <typename Encode>
void encodeAgainstTool(benchmark::State& state, Encode encode, const std::vector<std::string>& tool) {
    Logger::setLogLevel(LogLevel::Error);
    // Called for its side effect: the samples and the file exist before the first timing starts.
    // Otherwise the first encode could include the synthesis of the signal.
    signalWavPath();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<uint8_t> bytes = encode();
        const double elapsed = secondsOf(Clock::now() - start);
        benchmark::DoNotOptimize(bytes.data());
        state.SetIterationTime(elapsed);
        ours += elapsed;
        start = Clock::now();
        test::ToolResult result = test::runTool(tool, 600);
        theirs += secondsOf(Clock::now() - start);
        // A failed run has no meaningful time, so the benchmark ends here without setting its
        // counters.
        if (result.exitCode != 0) {
            state.SkipWithError(("command-line encoder failed: " + tool[0]).c_str());
            return;
        }
    }
    // Three iterations taking 1.5 s in total give 0.5 s each, which is 60 / 0.5 = 120 times real
    // time. The ratio needs no division by n, as both sums cover the same iterations.
    const double n = double(state.iterations());
    state.counters["x_realtime"] = kSeconds / (ours / n);
    state.counters["tool_x_realtime"] = kSeconds / (theirs / n);
    state.counters["ratio_to_tool"] = ours / theirs;
}

// Times one call of run per iteration. inputBytes is what a single call consumes, and gives the
// throughput figure.
template <typename Run>
void realTime(benchmark::State& state, Run run, size_t inputBytes) {
    Logger::setLogLevel(LogLevel::Error);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        run();
        const double elapsed = secondsOf(Clock::now() - start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    state.counters["x_realtime"] = kSeconds / (total / double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inputBytes));
}

void BM_WavEncode(benchmark::State& state) {
    // Two bytes per 16-bit sample. The size is evaluated before realTime starts, so the signal
    // already exists when the first encode is timed.
    realTime(state, [] { benchmark::DoNotOptimize(WavEncoder::encode(signal(), kRate, 1)); }, signal().size() * 2);
}

void BM_WavDecode(benchmark::State& state) {
    // Encoded outside the timed part.
    const std::vector<uint8_t> bytes = WavEncoder::encode(signal(), kRate, 1);
    realTime(state, [&] {
        // A fresh vector each time, so allocating and growing the output, and freeing it again,
        // belong to the measured cost.
        std::vector<float> samples;
        unsigned rate, channels;
        WavDecoder::decode(bytes, samples, rate, channels);
        benchmark::DoNotOptimize(samples.data());
    }, bytes.size());
}

void BM_Mp3Encode(benchmark::State& state) {
    // The tool's argument list is built before the call, which also creates the WAV file it names.
    // Each iteration writes to the same output path.
    encodeAgainstTool(state, [] { return Mp3Encoder::encode(signal(), kRate); },
                      {"lame", "--quiet", signalWavPath(), scratchDirectory().file("lame.mp3")});
}

void BM_OggEncode(benchmark::State& state) {
    encodeAgainstTool(state, [] { return OggEncoder::encode(signal(), kRate); },
                      {"oggenc", "-Q", "-q", "1", signalWavPath(), "-o", scratchDirectory().file("oggenc.ogg")});
}

void BM_Mp3Decode(benchmark::State& state) {
    // The input comes from our own encoder, so a change in what that produces can also move the
    // decoding figure.
    const std::vector<uint8_t> bytes = Mp3Encoder::encode(signal(), kRate);
    realTime(state, [&] {
        std::vector<float> samples;
        unsigned rate, channels;
        Mp3Decoder::decode(bytes, samples, rate, channels);
        benchmark::DoNotOptimize(samples.data());
    }, bytes.size());
}

void BM_OggDecode(benchmark::State& state) {
    // As with MP3, the stream is our own encoder's and is made before timing.
    const std::vector<uint8_t> bytes = OggEncoder::encode(signal(), kRate);
    realTime(state, [&] {
        std::vector<float> samples;
        unsigned rate, channels;
        OggDecoder::decode(bytes, samples, rate, channels);
        benchmark::DoNotOptimize(samples.data());
    }, bytes.size());
}

// A 10 MB stream (our 60 s stream repeated: MP3 frames concatenate) decoded whole: throughput in
// MB/s of input, and the most memory held at once through operator new during the decode.
void BM_Mp3Decode10MB(benchmark::State& state) {
    Logger::setLogLevel(LogLevel::Error);
    const std::vector<uint8_t> once = Mp3Encoder::encode(signal(), kRate);
    std::vector<uint8_t> bytes;
    // Appends whole copies, so no frame is cut and the total may overshoot: copies of 960,000
    // bytes would stop after 11, at 10,560,000. Ending the loop depends on the encoded stream not
    // being empty. The input_MB counter shows the real size.
    while (bytes.size() < 10u * 1000 * 1000)
        bytes.insert(bytes.end(), once.begin(), once.end());
    uint64_t peak = 0;
    size_t decoded = 0;
    for (auto _ : state) {
        std::vector<float> samples;
        unsigned rate, channels;
        // Created after the input is in place and just before the decode, so that the peak
        // describes the decode itself.
        test::AllocationCounter counter;
        Mp3Decoder::decode(bytes, samples, rate, channels);
        peak = std::max(peak, counter.getPeakBytes());
        decoded = samples.size();
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["input_MB"] = double(bytes.size()) / 1e6;
    state.counters["peak_alloc_MB"] = double(peak) / 1e6;
    // Size of the decoded floats, to set beside peak_alloc_MB: the closer the two are, the less
    // was held besides the result.
    state.counters["output_MB"] = double(decoded * sizeof(float)) / 1e6;
}

// Stereo music-like samples at `rate`, `seconds` long, interleaved.
std::vector<short> stereoSignal(unsigned rate, double seconds) {
    // Two values per frame: 60 s at 48 kHz are 2,880,000 frames and 5,760,000 values.
    std::vector<short> out(2 * static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < out.size() / 2; ++i) {
        const double t = double(i) / rate;
        const double f = 220.0 * (1.0 + 0.01 * std::sin(2 * M_PI * 5 * t));
        // The left channel peaks at 9000 + 3000 = 12000 and the right at 9000, well inside the
        // range of short, so no clamp is needed here.
        out[2 * i] = static_cast<short>(9000 * std::sin(2 * M_PI * f * t) + 3000 * std::sin(2 * M_PI * 3 * f * t));
        // Another pitch than the left, so the two channels carry different data.
        out[2 * i + 1] = static_cast<short>(9000 * std::sin(2 * M_PI * 1.5 * f * t));
    }
    return out;
}

std::vector<short> monoSignal(unsigned rate, double seconds) {
    // Keeps the left channel, the even positions 0, 2, 4 and so on.
    const std::vector<short> stereo = stereoSignal(rate, seconds);
    std::vector<short> out(stereo.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = stereo[2 * i];
    return out;
}

double toolSeconds(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const test::ToolResult result = test::runTool(argv, 600);
    const double elapsed = secondsOf(Clock::now() - start);
    // A negative time marks a failed run; a steady clock cannot produce one.
    return result.exitCode == 0 ? elapsed : -1.0;
}

// The tool's fixed cost: the same command on a file of a few ms, best of five.
double toolStartup(std::vector<std::string> argv, size_t fileArgument, const std::string& tinyFile) {
    // argv is a copy, so the caller's command keeps its full-length file. The index counts the
    // program name as 0.
    argv[fileArgument] = tinyFile;
    double best = 1e9;
    for (int i = 0; i < 5; ++i)
        best = std::min(best, toolSeconds(argv));
    return best;
}

// Measures the tool's start-up once, runs both sides untimed, then times our decoder and the tool
// in turn. fileArgument is the position of the input path in argv, where toolStartup puts
// tinyFile.
template <typename Decode>
void decodeAgainstTool(benchmark::State& state, const std::string& tool, Decode decode,
                       const std::vector<std::string>& argv, size_t fileArgument, const std::string& tinyFile) {
    Logger::setLogLevel(LogLevel::Error);
    // A missing tool is reported by name before anything is measured.
    if (!test::toolAvailable(tool)) {
        state.SkipWithError((tool + " is not installed").c_str());
        return;
    }
    const double startup = toolStartup(argv, fileArgument, tinyFile);
    // One untimed run of each first, so both read files from the page cache.
    decode();
    // The result is ignored here; a tool that fails is caught inside the loop.
    toolSeconds(argv);
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        const auto start = Clock::now();
        decode();
        const double elapsed = secondsOf(Clock::now() - start);
        state.SetIterationTime(elapsed);
        ours.push_back(elapsed);
        const double toolTime = toolSeconds(argv);
        if (toolTime < 0) {
            state.SkipWithError((tool + " failed").c_str());
            return;
        }
        // A run of 0.50 s with 0.02 s of start-up counts as 0.48 s. The floor covers a run no
        // longer than the measured start-up, which would otherwise give zero or a negative time
        // and spoil the ratio.
        theirs.push_back(std::max(toolTime - startup, 1e-6));
    }
    // Medians: on a busy machine a single slow run would otherwise decide the ratio.
    auto median = [](std::vector<double> v) {
        // Sorts its own copy. With 9 values it picks index 4 and with 5 index 2, the true middle;
        // it needs at least one value.
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["x_realtime"] = kSeconds / median(ours);
    state.counters["tool_startup_ms"] = startup * 1e3;
    // Start-up is already taken off here; add tool_startup_ms for the time of the whole command.
    state.counters["tool_ms"] = median(theirs) * 1e3;
    state.counters["ratio_to_tool"] = median(ours) / median(theirs);
}

void BM_WavDecodeFileAgainstSox(benchmark::State& state) {
    const auto rate = static_cast<unsigned>(state.range(0));
    // The rate is part of the name, so the 44.1 and 48 kHz runs do not overwrite each other's
    // files.
    const std::string path = scratchDirectory().file("stereo" + std::to_string(rate) + ".wav");
    const std::string tiny = scratchDirectory().file("tiny" + std::to_string(rate) + ".wav");
    test::writeBytes(path, WavEncoder::encode(stereoSignal(rate, kSeconds), rate, 2));
    // 441 frames at 44.1 kHz and 480 at 48 kHz: next to no decoding, which leaves the start-up.
    test::writeBytes(tiny, WavEncoder::encode(stereoSignal(rate, 0.01), rate, 2));
    decodeAgainstTool(
        state, "sox",
        [&] {
            std::vector<float> samples;
            unsigned r, channels;
            // Given the path and not the bytes, so our time includes reading the file, as sox's
            // does.
            WavDecoder::decode(path, samples, r, channels);
            benchmark::DoNotOptimize(samples.data());
        },
        {"sox", path, "-n"}, 1, tiny);
}

void BM_Mp3DecodeAgainstLame(benchmark::State& state) {
    const auto rate = static_cast<unsigned>(state.range(0));
    // Despite the name, the file holds one channel.
    const std::string path = scratchDirectory().file("stereo" + std::to_string(rate) + ".mp3");
    const std::string tiny = scratchDirectory().file("tiny" + std::to_string(rate) + ".mp3");
    // Kept in memory for our decoder, while lame reads the same bytes from the file. Its time
    // therefore includes file reading and ours does not.
    const std::vector<uint8_t> bytes = Mp3Encoder::encode(monoSignal(rate, kSeconds), rate);
    test::writeBytes(path, bytes);
    // 2205 samples at 44.1 kHz or 2400 at 48 kHz, about two MP3 frames of 1152.
    test::writeBytes(tiny, Mp3Encoder::encode(monoSignal(rate, 0.05), rate));
    decodeAgainstTool(
        state, "lame",
        [&] {
            std::vector<float> samples;
            unsigned r, channels;
            Mp3Decoder::decode(bytes, samples, r, channels);
            benchmark::DoNotOptimize(samples.data());
        },
        {"lame", "--quiet", "--decode", path, "/dev/null"}, 3, tiny);
}

} // namespace

// Manual time, because the loop body also runs the child process, which must not count as ours.
// The odd iteration count gives the median a real middle value.
BENCHMARK(BM_WavDecodeFileAgainstSox)->ArgName("rate")->Arg(44100)->Arg(48000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_Mp3DecodeAgainstLame)->ArgName("rate")->Arg(44100)->Arg(48000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WavEncode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WavDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// Each iteration also waits for a full run of the command-line encoder, so the real duration is
// longer than the reported times suggest.
BENCHMARK(BM_Mp3Encode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OggEncode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mp3Decode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OggDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// No manual time here: the library times the whole loop body, including the allocation counter and
// the freeing of the samples.
BENCHMARK(BM_Mp3Decode10MB)->Unit(benchmark::kMillisecond)->Iterations(1);
