// Renders to MP3 and Ogg as whole `zentrova render` processes, the figures read from wait4.
//
// RenderEncodePeakMemory/mp3|ogg: the peak resident memory (ru_maxrss) of a render of 10 s and of
// 60 minutes of 44.1 kHz stereo (a 16-bit WAV made here) through a gain of 0.5 to an MP3 or Ogg
// file; "growth_MB" is the hour's peak over the ten seconds' (goal: under 20 MB). Both figures
// include what the spawning program held at the spawn, the same on both sides.
// RenderEncodeCpu/mp3|ogg: the processor time (user + system, from wait4) of a render of 60 s of
// 44.1 kHz mono WAV through a gain of 0.5 to MP3 against `lame --quiet -m m --scale 0.5 -b B` at
// the bit rate B our file carries (read from its first frame), or to Ogg against `oggenc -Q -q 1`
// (the encoder's quality 0.1 on oggenc's scale of tenths) of the same signal at half its level,
// made beforehand (oggenc has no gain of its own), whole process against whole process,
// alternated round by round (the order swapped every round) after an untimed round of each;
// "ratio" is the median of ours over the median of theirs (goal: at most 1.2). For Ogg,
// "ratio_unscaled" is ours over `oggenc` of the input as it is, a third process in each round.
//
// The host program is ZENTROVA_HOST, else tools/zentrova of the build this program belongs to.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A directory of this program's own, removed at exit.
struct WorkDirectory {
    WorkDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/render-encode-XXXXXX";
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back('\0');
        if (::mkdtemp(text.data()) != nullptr)
            path = text.data();
        std::filesystem::create_directories(path + "/tmp");
    }
    ~WorkDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

const WorkDirectory& work() {
    static const WorkDirectory directory;
    return directory;
}

// `seconds` of a 44.1 kHz sine (with a slow second tone, so the encoders have some work) as 16-bit
// WAV, written a second at a time; `scale` times that signal (0.5: what a gain of 0.5 makes of it).
std::string makeWav(const std::string& name, unsigned seconds, unsigned channels, double scale = 1.0) {
    const std::string path = work().file(name);
    if (std::filesystem::exists(path))
        return path;
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> head;
    auto text = [&](const char* t) { head.insert(head.end(), t, t + 4); };
    auto number = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            head.push_back(uint8_t(value >> (8 * i)));
    };
    constexpr uint32_t kRate = 44100;
    const uint32_t dataBytes = seconds * kRate * 2 * channels;
    text("RIFF");
    number(36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);
    number(1, 2);
    number(channels, 2);
    number(kRate, 4);
    number(kRate * 2 * channels, 4);
    number(2 * channels, 2);
    number(16, 2);
    text("data");
    number(dataBytes, 4);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    std::vector<short> piece(size_t(kRate) * channels);
    for (unsigned second = 0; second < seconds; ++second) {
        for (size_t f = 0; f < kRate; ++f) {
            const double t = double(second) + double(f) / kRate;
            const double value = 9000.0 * std::sin(2.0 * M_PI * 440.0 * t) + 3000.0 * std::sin(2.0 * M_PI * 3.7 * t) *
                                                                                  std::sin(2.0 * M_PI * 1234.5 * t);
            for (unsigned c = 0; c < channels; ++c)
                piece[f * channels + c] = short(scale * value * (c == 0 ? 1.0 : 0.8));
        }
        out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size() * sizeof(short)));
    }
    return path;
}

std::string gainGraph() {
    const std::string path = work().file("gain.json");
    std::ofstream(path) << R"({"nodes":[{"type":"Zentrova.Gain","id":"gain","properties":{"gain":0.5}}],)"
                           R"("connections":[{"sourceNode":"inputNode","destinationNode":"gain"},)"
                           R"({"sourceNode":"gain","destinationNode":"outputNode"}]})";
    return path;
}

std::string hostProgram() {
    if (const char* given = std::getenv("ZENTROVA_HOST"))
        return given;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "tools" / "zentrova").string();
}

struct ProcessRun {
    int status = -1;
    double cpuSeconds = 0;
    double peakMB = 0;
};

// One child run to its end with its output thrown away; its processor time and peak resident
// memory as wait4 reports them.
ProcessRun run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v)
        if (std::string(*v).rfind("TMPDIR=", 0) != 0)
            variables.push_back(*v);
    variables.push_back("TMPDIR=" + work().file("tmp"));
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun result;
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        struct rusage usage {};
        if (::wait4(child, &status, 0, &usage) == child) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
            result.peakMB = double(usage.ru_maxrss) * 1024 / 1e6;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

std::vector<std::string> render(const std::string& input, const std::string& output, unsigned channels) {
    return {hostProgram(), "render", gainGraph(), "-i", input, "-o", output, "--channels", std::to_string(channels),
            "--quiet"};
}

const char* extension(int64_t codec) {
    return codec == 0 ? "mp3" : "ogg";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The bit rate in kbit/s of an MPEG-1 Layer III stream's first frame (no tag precedes it).
int mp3Bitrate(const std::string& path) {
    static const int kBitrates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    std::ifstream in(path, std::ios::binary);
    unsigned char header[4] = {};
    in.read(reinterpret_cast<char*>(header), 4);
    if (!in || header[0] != 0xFF || (header[1] & 0xFE) != 0xFA)
        return 0;
    return kBitrates[header[2] >> 4];
}

void RenderEncodePeakMemory(benchmark::State& state) {
    const std::string shortInput = makeWav("stereo10.wav", 10, 2);
    const std::string longInput = makeWav("stereo3600.wav", 3600, 2);
    const std::string output = work().file(std::string("memory.") + extension(state.range(0)));
    double shortPeak = 0, longPeak = 0;
    for (auto _ : state) {
        const ProcessRun a = run(render(shortInput, output, 2));
        const ProcessRun b = run(render(longInput, output, 2));
        if (a.status != 0 || b.status != 0)
            state.SkipWithError("a render failed");
        shortPeak = std::max(shortPeak, a.peakMB);
        longPeak = std::max(longPeak, b.peakMB);
    }
    std::filesystem::remove(longInput);
    state.counters["peak_10s_MB"] = shortPeak;
    state.counters["peak_60min_MB"] = longPeak;
    state.counters["growth_MB"] = longPeak - shortPeak;
}
BENCHMARK(RenderEncodePeakMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void RenderEncodeCpu(benchmark::State& state) {
    const bool mp3 = state.range(0) == 0;
    const std::string input = makeWav("mono60.wav", 60, 1);
    const std::string ourOutput = work().file(std::string("ours.") + extension(state.range(0)));
    const std::string theirOutput = work().file(std::string("theirs.") + extension(state.range(0)));
    const std::vector<std::string> ours = render(input, ourOutput, 1);
    if (run(ours).status != 0) {
        state.SkipWithError("the render failed");
        return;
    }
    const int bitrate = mp3 ? mp3Bitrate(ourOutput) : 0;
    if (mp3 && bitrate == 0) {
        state.SkipWithError("no MP3 frame at the start of our file");
        return;
    }
    // oggenc scales nothing, so it is given the signal our gain makes, written beforehand: the
    // encoder's work depends on the level (a few per cent more at half the level of this signal).
    const std::string halfInput = mp3 ? input : makeWav("mono60-half.wav", 60, 1, 0.5);
    const std::vector<std::string> theirs =
        mp3 ? std::vector<std::string>{"lame", "--quiet", "-m", "m", "--scale", "0.5", "-b", std::to_string(bitrate),
                                       input, theirOutput}
            : std::vector<std::string>{"oggenc", "-Q", "-q", "1", "-o", theirOutput, halfInput};
    const std::vector<std::string> theirsUnscaled{"oggenc", "-Q", "-q", "1", "-o", theirOutput, input};
    if (run(theirs).status != 0 || (!mp3 && run(theirsUnscaled).status != 0)) {
        state.SkipWithError(mp3 ? "lame failed" : "oggenc failed");
        return;
    }
    std::vector<double> ourTimes, theirTimes, unscaledTimes;
    for (auto _ : state) {
        const bool oursFirst = ourTimes.size() % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool timingOurs = (side == 0) == oursFirst;
            const ProcessRun r = run(timingOurs ? ours : theirs);
            if (r.status != 0)
                state.SkipWithError("a process failed");
            (timingOurs ? ourTimes : theirTimes).push_back(r.cpuSeconds);
        }
        if (!mp3)
            unscaledTimes.push_back(run(theirsUnscaled).cpuSeconds);
    }
    state.counters["ours_cpu_ms"] = median(ourTimes) * 1e3;
    state.counters["theirs_cpu_ms"] = median(theirTimes) * 1e3;
    state.counters["ratio"] = median(ourTimes) / median(theirTimes);
    if (mp3) {
        state.counters["kbps"] = bitrate;
    } else {
        state.counters["unscaled_cpu_ms"] = median(unscaledTimes) * 1e3;
        state.counters["ratio_unscaled"] = median(ourTimes) / median(unscaledTimes);
    }
}
BENCHMARK(RenderEncodeCpu)->Arg(0)->Arg(1)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
