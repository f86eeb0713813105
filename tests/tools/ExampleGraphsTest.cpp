// The graphs in examples/graphs, run the way examples/graphs/README.md shows: render files through
// the JSON graphs, and the JSON-RPC request files with `zentrova rpc` from the top of a tree that
// has the examples (here a folder of the test's own, so nothing is written into the sources).
#include "HostTest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace zentrova::test;

namespace {

namespace fs = std::filesystem;

struct Sound {
    std::vector<float> samples; // interleaved
    int channels = 0;
    int rate = 0;
    size_t frames() const { return channels == 0 ? 0 : samples.size() / size_t(channels); }
};

Sound readSound(const std::string& path) {
    Sound sound;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return sound;
    }
    sound.samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    return sound;
}

// RMS of frames [from, to) over every channel.
double rms(const Sound& sound, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from * size_t(sound.channels); i < to * size_t(sound.channels) && i < sound.samples.size(); ++i, ++n)
        sum += double(sound.samples[i]) * sound.samples[i];
    return n == 0 ? 0.0 : std::sqrt(sum / double(n));
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class ExampleGraphsTest : public HostTest {
protected:
    void SetUp() override {
        fs::create_directories(work + "/build/run");
        fs::create_directory_symlink(kExamples, work + "/examples");
    }

    // `zentrova ARGS` from the top of the work tree, with a temporary folder of its own.
    HostResult inWork(std::vector<std::string> arguments) {
        Run how;
        how.directory = work;
        return host(std::move(arguments), how);
    }

    // A 16-bit WAV file made by sox: "synth" and its arguments.
    std::string sox(const std::string& name, int rate, int channels, const std::vector<std::string>& synth) {
        const std::string path = dir.file(name);
        std::vector<std::string> arguments{"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                           "-b", "16", path, "synth"};
        arguments.insert(arguments.end(), synth.begin(), synth.end());
        const ToolResult made = runTool(arguments);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }

    void TearDown() override { EXPECT_TRUE(fs::is_empty(tmp)) << "the runs left files in their temporary folder"; }

    const std::string work = dir.file("work");
};

} // namespace

// Input 0 and input 1 summed, at half gain; the render ends with input 0.
TEST_F(ExampleGraphsTest, TwoInputsMixed) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    const std::string a = sox("a.wav", 44100, 2, {"2", "sine", "440", "vol", "0.3"});
    const std::string b = sox("b.wav", 44100, 2, {"3", "sine", "660", "vol", "0.3"});
    const std::string out = dir.file("mix.wav");
    const HostResult r = inWork({"render", "examples/graphs/mix-two-inputs.json", "-i", a, "-i", b, "-o", out, "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Sound first = readSound(a), second = readSound(b), mix = readSound(out);
    ASSERT_EQ(mix.channels, 2);
    EXPECT_EQ(mix.frames(), 88641u) << "201 blocks of 441 frames";
    for (size_t i = 0; i < first.samples.size(); ++i)
        ASSERT_NEAR(mix.samples[i], 0.5f * (first.samples[i] + second.samples[i]), 2.0 / 32768) << i;
}

// A tone at -20 dBFS passes untouched; once it falls to -50 dBFS the gate closes after its hold
// and release, and the rest is silence.
TEST_F(ExampleGraphsTest, NoiseGate) {
    const std::string loud = sox("loud.wav", 48000, 2, {"1", "sine", "440", "vol", "0.1"});
    const std::string quiet = sox("quiet.wav", 48000, 2, {"1", "sine", "440", "vol", "0.003"});
    const std::string input = dir.file("gate-in.wav");
    ASSERT_EQ(runTool({"sox", loud, quiet, input}).exitCode, 0);
    const std::string out = dir.file("gated.wav");
    const HostResult r = inWork({"render", "examples/graphs/noise-gate.json", "-i", input, "-o", out, "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Sound in = readSound(input), gated = readSound(out);
    EXPECT_NEAR(rms(gated, 4800, 48000) / rms(in, 4800, 48000), 1.0, 0.001);
    EXPECT_GT(rms(in, 62400, 96000), 0.002);
    EXPECT_EQ(rms(gated, 62400, 96000), 0.0) << "closed 0.3 s after the tone fell";
}

// Taken down to 16 kHz for a gain at that rate and back up: the tone keeps its pitch and length,
// at half its level.
TEST_F(ExampleGraphsTest, ResampledInput) {
    const std::string input = sox("mono.wav", 48000, 1, {"2", "sine", "440", "vol", "0.5"});
    const std::string out = dir.file("resampled.wav");
    const HostResult r = inWork({"render", "examples/graphs/resampled-input.json", "-i", input, "-o", out, "--channels",
                               "1", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Sound in = readSound(input), resampled = readSound(out);
    ASSERT_EQ(resampled.channels, 1);
    EXPECT_EQ(resampled.rate, 48000);
    EXPECT_EQ(resampled.frames(), 96480u);
    EXPECT_NEAR(20 * std::log10(rms(resampled, 4800, 91200) / rms(in, 4800, 91200)), -6.02, 0.1);
    size_t crossings = 0;
    for (size_t i = 4801; i < 91200; ++i)
        crossings += resampled.samples[i - 1] < 0.0f && resampled.samples[i] >= 0.0f;
    EXPECT_NEAR(double(crossings) / 1.8, 440.0, 2.0);
}

// An offline render driven over JSON-RPC, and the meter's levels read back after it.
TEST_F(ExampleGraphsTest, VuMeterReadOverRpc) {
    const HostResult r = inWork({"rpc", "examples/graphs/vu-meter.jsonl"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<nlohmann::json> replies = jsonLines(r.out);
    ASSERT_EQ(replies.size(), 6u) << r.out;
    for (const nlohmann::json& reply : replies)
        EXPECT_TRUE(reply.contains("result")) << reply;
    const double levelDBFS = replies[2]["result"], peakDBFS = replies[3]["result"], level = replies[4]["result"];
    EXPECT_GT(levelDBFS, -12.0);
    EXPECT_LT(levelDBFS, 0.0);
    EXPECT_GE(peakDBFS, levelDBFS);
    EXPECT_GT(level, 0.0);
    EXPECT_LT(level, 1.0);
}

// Two synchronized players on one timeline, the second half a second behind: three seconds into
// build/run/timeline.wav, the echo joining after 0.5 s.
TEST_F(ExampleGraphsTest, TimelineWithSynchronizedPlayers) {
    const HostResult r = inWork({"rpc", "examples/graphs/timeline.jsonl"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<nlohmann::json> replies = jsonLines(r.out);
    ASSERT_EQ(replies.size(), 7u) << r.out;
    for (const nlohmann::json& reply : replies)
        EXPECT_TRUE(reply.contains("result")) << reply;
    EXPECT_EQ(replies[5]["result"], 3.0) << "the timeline's position after the render";
    const Sound out = readSound(work + "/build/run/timeline.wav");
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 48000);
    EXPECT_EQ(out.frames(), 144000u);
    const double alone = rms(out, 2400, 24000), both = rms(out, 28800, 144000);
    EXPECT_GT(alone, 0.1);
    EXPECT_NEAR(both / alone, 2.0, 0.35) << "the echo joins at 0.5 s";
}
