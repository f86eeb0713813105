// The offline renderer and the recorder.
//
// OfflineRenderProcess/wav|mp3: the whole `zentrova render GAIN.json -i IN -o OUT.wav` process
// against the whole `sox IN OUT.wav vol 0.5` process on the same 60 s of 48 kHz stereo (a WAV
// file, or an MP3 made from it), alternated round by round after a warm-up round of each, as
// median processor times of the whole processes (user and system, from wait4, as /usr/bin/time
// measures them); "ratio" is ours over sox's (at most 1.0 is the goal for WAV), "wall_ratio" the
// same of the median wall times (goal: at most 1.2 for WAV), with each side's peak resident memory.
// OfflineRenderStartProcess/0|1: a render of 1 s against sox on the same file, and `zentrova
// --version` against `sox --version`, whole processes alternated likewise: "ratio" of the median
// processor times (goals: 1.3 and 1.3), and each side's median page faults ("*_faults"), which
// unlike times do not change with the load of the machine, and context switches ("*_switches").
// OfflineRenderInProcess: the same render through the engine in this process, at 10 and 100 ms
// blocks, as times real time (no sox figure here: a process is not an in-process call).
// OfflineRenderShortLimit: the engine render of that file limited to 0.01 s against the whole
// render, alternated (the order swapped every round) after a warm-up round of each; "ratio" is the
// short render's median over the whole one's (goal: under 0.05). Each render writes a new file,
// the previous one removed untimed: replacing a file that was just written waits on the file
// system for the old one, milliseconds for a whole render's, which would flatter the ratio.
// OfflineRenderShortLimitProcess: the same two renders as whole `zentrova render` processes, with
// and without `--seconds 0.01`, alternated likewise, each writing a new file; "ratio" as above,
// start-up and exit of the process included on both sides. A third process in each round,
// `zentrova --version`, is the host's own floor (loading the program and its libraries, starting
// and ending, no SDK): "start_ms", and "start_share" is it over the whole render.
// OfflineRenderPeakMemory: the peak resident memory of `zentrova render` processes of 10 s and of
// 10 minutes of input; "growth_MB" is the difference (goal: under 10 MB).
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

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

// `seconds` of a 48 kHz stereo sine as 16-bit WAV, written in pieces.
std::string makeSineWav(const std::string& name, unsigned seconds) {
    const std::string file = workDirectory().file(name);
    std::ofstream out(file, std::ios::binary);
    // A plain 44-byte PCM header, then the samples a second at a time.
    std::vector<uint8_t> head;
    auto text = [&](const char* t) { head.insert(head.end(), t, t + 4); };
    auto number = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            head.push_back(uint8_t(value >> (8 * i)));
    };
    const uint32_t dataBytes = seconds * 48000u * 4u;
    text("RIFF");
    number(36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);
    number(1, 2);
    number(2, 2);
    number(48000, 4);
    number(48000 * 4, 4);
    number(4, 2);
    number(16, 2);
    text("data");
    number(dataBytes, 4);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    std::vector<short> piece(48000 * 2);
    for (size_t second = 0; second < seconds; ++second) {
        for (size_t f = 0; f < 48000; ++f)
            piece[f * 2] = piece[f * 2 + 1] = short(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(f) / 48000.0));
        out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size() * sizeof(short)));
    }
    return file;
}

const std::string& sixtySecondInput() {
    static const std::string path = makeSineWav("in60.wav", 60);
    return path;
}

const std::string& sixtySecondMp3() {
    static const std::string path = [] {
        const std::string file = workDirectory().file("in60.mp3");
        (void)test::runTool({"sox", sixtySecondInput(), file});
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

const std::string& gainGraphFile() {
    static const std::string path = [] {
        const std::string file = workDirectory().file("gain.json");
        std::ofstream(file) << ZVAnyMap::mapToJson(gainGraph());
        return file;
    }();
    return path;
}

// The host program: ZENTROVA_HOST, else tools/zentrova of the build this program belongs to.
std::string hostProgram() {
    if (const char* given = std::getenv("ZENTROVA_HOST"))
        return given;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "tools" / "zentrova").string();
}

// One child process run to its end, its output thrown away.
struct ProcessRun {
    double seconds = 0;    // wall time, from the spawn to the reaping
    double cpuSeconds = 0; // processor time of the child, user and system, as /usr/bin/time gives it
    double peakMB = 0;
    double pageFaults = 0; // minor and major, as the child counted them
    double switches = 0;   // context switches, voluntary and not: a thread's start and end show here
    int status = -1;
};

// The peak resident memory of a live process (its VmHWM), in MB; 0 once it is gone.
double peakResidentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024 / 1e6;
    return 0;
}

// With watchMemory, the child's peak resident memory is read from /proc every millisecond until
// it ends (the figure a wait gives would count this program's own memory too, which the child
// shared until its exec); the time is then not the figure to use.
ProcessRun runProcess(const std::vector<std::string>& arguments, bool watchMemory = false) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        pid_t waited = 0;
        // The child's own account of its processor time, which wait4 hands over with its status
        // (as /usr/bin/time reads it): what this program does meanwhile never counts.
        struct rusage usage {};
        if (watchMemory) {
            while ((waited = ::wait4(child, &status, WNOHANG, &usage)) == 0) {
                run.peakMB = std::max(run.peakMB, peakResidentMB(child));
                ::usleep(1000);
            }
        } else {
            waited = ::wait4(child, &status, 0, &usage);
        }
        if (waited == child) {
            run.seconds = secondsSince(start);
            run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
            run.pageFaults = double(usage.ru_minflt + usage.ru_majflt);
            run.switches = double(usage.ru_nvcsw + usage.ru_nivcsw);
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::string> renderCommand(const std::string& input, const std::string& output,
                                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> command{hostProgram(), "render", gainGraphFile(), "-i", input, "-o", output, "--quiet"};
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
}

// Whole process against whole process, alternated (the order swapped every round), after one
// untimed round of each.
void OfflineRenderProcess(benchmark::State& state) {
    const std::string& input = state.range(0) == 0 ? sixtySecondInput() : sixtySecondMp3();
    const std::vector<std::string> ours = renderCommand(input, workDirectory().file("process-out.wav"));
    const std::vector<std::string> sox{"sox", input, workDirectory().file("process-sox.wav"), "vol", "0.5"};
    if (runProcess(ours).status != 0 || runProcess(sox).status != 0) {
        state.SkipWithError("the render or sox failed");
        return;
    }
    std::vector<double> ourTimes, soxTimes, ourWallTimes, soxWallTimes;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool timingOurs = (side == 0) == oursFirst;
            const ProcessRun run = runProcess(timingOurs ? ours : sox);
            (timingOurs ? ourTimes : soxTimes).push_back(run.cpuSeconds);
            (timingOurs ? ourWallTimes : soxWallTimes).push_back(run.seconds);
        }
        oursFirst = !oursFirst;
    }
    // After the timed rounds: watching a process's memory slows it down.
    const double ourPeak = runProcess(ours, true).peakMB;
    const double soxPeak = runProcess(sox, true).peakMB;
    state.SetLabel(state.range(0) == 0 ? "wav" : "mp3");
    state.counters["zentrova_cpu_ms"] = median(ourTimes) * 1e3;
    state.counters["sox_cpu_ms"] = median(soxTimes) * 1e3;
    state.counters["ratio"] = median(ourTimes) / median(soxTimes);
    state.counters["zentrova_wall_ms"] = median(ourWallTimes) * 1e3;
    state.counters["sox_wall_ms"] = median(soxWallTimes) * 1e3;
    state.counters["wall_ratio"] = median(ourWallTimes) / median(soxWallTimes);
    state.counters["zentrova_peak_MB"] = ourPeak;
    state.counters["sox_peak_MB"] = soxPeak;
}
BENCHMARK(OfflineRenderProcess)->Arg(0)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where start-up and exit weigh most, whole process against whole process, alternated as above:
// Arg 0 a render of 1 s of 48 kHz stereo WAV against sox on the same file (goal: CPU ratio at
// most 1.5); Arg 1 `zentrova --version` against `sox --version` (goal: at most 1.3).
void OfflineRenderStartProcess(benchmark::State& state) {
    static const std::string oneSecond = makeSineWav("in1.wav", 1);
    const bool version = state.range(0) == 1;
    const std::vector<std::string> ours =
        version ? std::vector<std::string>{hostProgram(), "--version"}
                : renderCommand(oneSecond, workDirectory().file("start-out.wav"));
    const std::vector<std::string> sox = version ? std::vector<std::string>{"sox", "--version"}
                                                 : std::vector<std::string>{"sox", oneSecond,
                                                                            workDirectory().file("start-sox.wav"),
                                                                            "vol", "0.5"};
    if (runProcess(ours).status != 0 || runProcess(sox).status != 0) {
        state.SkipWithError("the command or sox failed");
        return;
    }
    std::vector<double> ourTimes, soxTimes, ourWallTimes, soxWallTimes, ourFaults, soxFaults, ourSwitches,
        soxSwitches;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool timingOurs = (side == 0) == oursFirst;
            const ProcessRun run = runProcess(timingOurs ? ours : sox);
            (timingOurs ? ourTimes : soxTimes).push_back(run.cpuSeconds);
            (timingOurs ? ourWallTimes : soxWallTimes).push_back(run.seconds);
            (timingOurs ? ourFaults : soxFaults).push_back(run.pageFaults);
            (timingOurs ? ourSwitches : soxSwitches).push_back(run.switches);
        }
        oursFirst = !oursFirst;
    }
    state.SetLabel(version ? "--version" : "1 s wav");
    state.counters["zentrova_cpu_ms"] = median(ourTimes) * 1e3;
    state.counters["sox_cpu_ms"] = median(soxTimes) * 1e3;
    state.counters["ratio"] = median(ourTimes) / median(soxTimes);
    state.counters["zentrova_wall_ms"] = median(ourWallTimes) * 1e3;
    state.counters["sox_wall_ms"] = median(soxWallTimes) * 1e3;
    state.counters["wall_ratio"] = median(ourWallTimes) / median(soxWallTimes);
    state.counters["zentrova_faults"] = median(ourFaults);
    state.counters["sox_faults"] = median(soxFaults);
    state.counters["zentrova_switches"] = median(ourSwitches);
    state.counters["sox_switches"] = median(soxSwitches);
}
BENCHMARK(OfflineRenderStartProcess)->Arg(0)->Arg(1)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();

// An engine rendering the 60 s input at the block length, to an output of its own name.
OfflineGraphRenderer& inProcessEngine(unsigned bufferDurationMs, const std::string& outputName = "out.wav") {
    static std::map<std::string, std::unique_ptr<OfflineGraphRenderer>> engines;
    const std::string key = std::to_string(bufferDurationMs) + "-" + outputName;
    std::unique_ptr<OfflineGraphRenderer>& engine = engines[key];
    if (engine == nullptr)
        engine = std::make_unique<OfflineGraphRenderer>(
            "bench-offline-" + std::to_string(engines.size()),
            ZVAnyMap{{"bufferDurationMs", ZVAny(bufferDurationMs)},
                     {"inputFiles", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(sixtySecondInput())}})})},
                     {"outputFiles",
                      ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"filePath", ZVAny(workDirectory().file(outputName))}})})},
                     {"graph", ZVAny(gainGraph())}});
    return *engine;
}

// Seconds one in-process render takes, with the engine's limit set first and, when given, the
// file it writes removed first.
double timeRender(OfflineGraphRenderer& engine, double limitSeconds, benchmark::State& state,
                  const std::string& output = "") {
    engine.setMaxNumberOfSecondsToRender(limitSeconds);
    if (!output.empty())
        std::filesystem::remove(output);
    const auto start = Clock::now();
    const Result<ZVAny> rendered = engine.callAction("process", ZVAnyMap());
    const double took = secondsSince(start);
    if (rendered.isError())
        state.SkipWithError(rendered.error().message.c_str());
    return took;
}

void OfflineRenderInProcess(benchmark::State& state) {
    OfflineGraphRenderer& engine = inProcessEngine(unsigned(state.range(0)));
    (void)timeRender(engine, 0.0, state); // warm-up
    std::vector<double> times;
    for (auto _ : state)
        times.push_back(timeRender(engine, 0.0, state));
    state.counters["x_real_time"] = 60.0 / median(times);
}
BENCHMARK(OfflineRenderInProcess)->Arg(10)->Arg(100)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void OfflineRenderShortLimit(benchmark::State& state) {
    // Each its own output file, so neither render replaces the other's.
    OfflineGraphRenderer& limited = inProcessEngine(10, "short.wav");
    OfflineGraphRenderer& whole = inProcessEngine(10, "whole.wav");
    const std::string shortOutput = workDirectory().file("short.wav");
    const std::string wholeOutput = workDirectory().file("whole.wav");
    (void)timeRender(limited, 0.01, state, shortOutput);
    (void)timeRender(whole, 0.0, state, wholeOutput);
    std::vector<double> shortTimes, wholeTimes;
    bool shortFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == shortFirst)
                shortTimes.push_back(timeRender(limited, 0.01, state, shortOutput));
            else
                wholeTimes.push_back(timeRender(whole, 0.0, state, wholeOutput));
        }
        shortFirst = !shortFirst;
    }
    state.counters["short_ms"] = median(shortTimes) * 1e3;
    state.counters["whole_ms"] = median(wholeTimes) * 1e3;
    state.counters["ratio"] = median(shortTimes) / median(wholeTimes);
}
BENCHMARK(OfflineRenderShortLimit)->Iterations(21)->Unit(benchmark::kMillisecond)->UseRealTime();

void OfflineRenderShortLimitProcess(benchmark::State& state) {
    const std::string shortOutput = workDirectory().file("process-short.wav");
    const std::string wholeOutput = workDirectory().file("process-whole.wav");
    const std::vector<std::string> limited = renderCommand(sixtySecondInput(), shortOutput, {"--seconds", "0.01"});
    const std::vector<std::string> whole = renderCommand(sixtySecondInput(), wholeOutput);
    if (runProcess(limited).status != 0 || runProcess(whole).status != 0) {
        state.SkipWithError("a render failed");
        return;
    }
    const std::vector<std::string> started{hostProgram(), "--version"};
    if (runProcess(started).status != 0) {
        state.SkipWithError("zentrova --version failed");
        return;
    }
    std::vector<double> shortTimes, wholeTimes, startTimes;
    bool shortFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool timingShort = (side == 0) == shortFirst;
            std::filesystem::remove(timingShort ? shortOutput : wholeOutput);
            const ProcessRun run = runProcess(timingShort ? limited : whole);
            (timingShort ? shortTimes : wholeTimes).push_back(run.seconds);
        }
        startTimes.push_back(runProcess(started).seconds);
        shortFirst = !shortFirst;
    }
    state.counters["short_ms"] = median(shortTimes) * 1e3;
    state.counters["whole_ms"] = median(wholeTimes) * 1e3;
    state.counters["start_ms"] = median(startTimes) * 1e3;
    state.counters["ratio"] = median(shortTimes) / median(wholeTimes);
    state.counters["start_share"] = median(startTimes) / median(wholeTimes);
}
BENCHMARK(OfflineRenderShortLimitProcess)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void OfflineRenderPeakMemory(benchmark::State& state) {
    const std::string tenSeconds = makeSineWav("in10.wav", 10);
    const std::string tenMinutes = makeSineWav("in600.wav", 600);
    const std::string output = workDirectory().file("memory-out.wav");
    double shortPeak = 0, longPeak = 0;
    for (auto _ : state) {
        const ProcessRun a = runProcess(renderCommand(tenSeconds, output), true);
        const ProcessRun b = runProcess(renderCommand(tenMinutes, output), true);
        if (a.status != 0 || b.status != 0)
            state.SkipWithError("a render failed");
        shortPeak = std::max(shortPeak, a.peakMB);
        longPeak = std::max(longPeak, b.peakMB);
    }
    std::filesystem::remove(tenMinutes);
    std::filesystem::remove(output);
    state.counters["peak_10s_MB"] = shortPeak;
    state.counters["peak_10min_MB"] = longPeak;
    state.counters["growth_MB"] = longPeak - shortPeak;
}
BENCHMARK(OfflineRenderPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
