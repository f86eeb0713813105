// `zentrova play` as a process of its own: a WAV file through the example graph on the simulated
// device (fast pacing) into a WAV file, then the usage errors.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zentrova::test::HostResult;
using zentrova::test::kGraph;

using PlayCommand = zentrova::test::HostTest;

// Returns the samples interleaved by channel, or an empty vector if the file cannot be opened.
// Callers assert on `info.frames` before they index the samples.
std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    // Callers pass an uninitialised SF_INFO, and libsndfile expects `format` to be zero when it
    // opens an ordinary file for reading.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    // This call counts in frames while the vector is sized in samples: 96000 stereo frames fill
    // 192000 floats.
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST_F(PlayCommand, PlaysTheExampleGraphFromAWavIntoAWav) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", in, "synth", "2", "sine", "1000", "vol", "0.5"});
    const HostResult played = host({"play", "--graph", kGraph, "--in", in, "--out", out, "--pacing", "fast"});
    // An assertion, not an expectation, because `parse` throws on text that is not JSON and would
    // hide the reason given on standard error.
    ASSERT_EQ(played.exitCode, 0) << played.err;
    const nlohmann::json summary = nlohmann::json::parse(played.out);
    // Two seconds at 48000 Hz are 96000 frames. It is a lower bound because the device may run on
    // past the end of the input; the surplus is checked for silence below.
    EXPECT_GE(summary["frames"].get<int64_t>(), 96000);
    EXPECT_EQ(summary["missedDeadlines"].get<int64_t>(), 0);
    EXPECT_EQ(summary["sampleRate"].get<int64_t>(), 48000);
    // A play that went well says nothing of errors.
    EXPECT_EQ(played.err.find("[error]"), std::string::npos) << played.err;

    SF_INFO inInfo, outInfo;
    const std::vector<float> input = readWav(in, inInfo), output = readWav(out, outInfo);
    ASSERT_EQ(inInfo.frames, 96000);
    // The loop below indexes `output` by the input's length, so a shorter output has to end the
    // test here.
    ASSERT_GE(outInfo.frames, inInfo.frames);
    // Exact comparison is possible because halving such a float only lowers its exponent: a 16-bit
    // sample of 16384 reads as 0.5 and must come out as 0.25. Comparing equal indices also rules
    // out any delay or lead-in between input and output.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(output[i], 0.5f * input[i]) << "sample " << i;
    for (size_t i = input.size(); i < output.size(); ++i)
        ASSERT_EQ(output[i], 0.0f);

    // The float file is one every reader takes without a word: sox reads it, and its samples,
    // warning of nothing (as of a float format chunk without its extension's size).
    for (const std::vector<std::string>& sox : {std::vector<std::string>{"sox", "--i", out},
                                                std::vector<std::string>{"sox", out, "-n", "stat"}}) {
        const zentrova::test::ToolResult read = zentrova::test::runTool(sox, 60);
        EXPECT_EQ(read.exitCode, 0) << read.err;
        // sox can print a warning and still exit with 0, so its status alone would not show one.
        EXPECT_EQ(read.err.find("WARN"), std::string::npos) << read.err;
    }
}

TEST_F(PlayCommand, SineForAFewSecondsAndUsageErrors) {
    const std::string out = dir.file("sine.wav");
    const HostResult played =
        host({"play", "--graph", kGraph, "--sine", "440", "--seconds", "0.25", "--out", out, "--pacing", "fast"});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    SF_INFO info;
    readWav(out, info);
    // A quarter of a second at 48000 Hz is 12000 frames.
    EXPECT_GE(info.frames, 12000);
    EXPECT_LT(info.frames, 48000); // a few silenced blocks while the engine stops, not seconds of them
    EXPECT_EQ(played.err.find("[error]"), std::string::npos) << played.err;

    // Arguments that must be refused, with a part of the message that standard error has to
    // contain.
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    };
    // Each entry lacks or spoils one thing. The third has no --seconds because a WAV input sets
    // the length, so what it runs into is the missing file.
    const Bad bad[] = {
        {{"play", "--sine", "440", "--seconds", "1"}, "play needs --graph FILE"},
        {{"play", "--graph", kGraph}, "play needs --seconds N unless --in names a WAV file"},
        {{"play", "--graph", kGraph, "--in", "/nonexistent.wav"},
         "Could not load input file: /nonexistent.wav: No such file or directory"},
        {{"play", "--graph", kGraph, "--sine", "440", "--seconds", "1", "--pacing", "slow"}, "--pacing must be clocked or fast"},
    };
    for (const Bad& b : bad) {
        const HostResult result = host(b.args);
        EXPECT_EQ(result.exitCode, 2) << b.says;
        EXPECT_NE(result.err.find(b.says), std::string::npos) << result.err;
    }
}

TEST_F(PlayCommand, EveryRateReachesTheMicrophoneWhateverItsCycleLength) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    // The device runs cycles of a hundredth of a second: 441 frames at 44.1 kHz, 1920 at 192 kHz.
    for (const int rate : {44100, 192000}) {
            const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
        ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", in, "synth", "0.5",
                                 "sine", "1000", "vol", "0.5"});
        const HostResult played = host({"play", "--graph", kGraph, "--in", in, "--out", out, "--pacing", "fast"});
    ASSERT_EQ(played.exitCode, 0) << played.err;
        SF_INFO inInfo, outInfo;
        const std::vector<float> input = readWav(in, inInfo), output = readWav(out, outInfo);
        // Half a second is 22050 frames at 44.1 kHz and 96000 at 192 kHz, which is 50 device
        // cycles of 441 or of 1920 frames.
        ASSERT_EQ(inInfo.frames, rate / 2) << rate;
        ASSERT_GE(outInfo.frames, inInfo.frames) << rate;
        EXPECT_EQ(outInfo.samplerate, rate);
        // Neither cycle length is a power of two. A frame lost, repeated or shifted where cycles
        // meet would put the samples after it out of step with the input and fail here.
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(output[i], 0.5f * input[i]) << rate << " Hz, sample " << i;
    }
}

TEST_F(PlayCommand, AMissingOutputFolderIsRefusedBeforeTheDeviceStarts) {
    // `dir.file` only forms a path here; the folder is never created, as the check for an empty
    // directory at the end relies on.
    const std::string out = dir.file("no-such-folder") + "/out.wav";
    // Both pacings are tried, since the refusal must not depend on how the device is clocked.
    for (const char* pacing : {"fast", "clocked"}) {
        const HostResult result =
            host({"play", "--graph", kGraph, "--sine", "440", "--seconds", "1", "--out", out, "--pacing", pacing});
        EXPECT_EQ(result.exitCode, 2) << pacing << ": " << result.err;
        // The whole report, on one line: nothing logged after the refusal follows it.
        EXPECT_EQ(result.err, "zentrova: cannot write '" + out + "': there is no directory '" +
                                  dir.file("no-such-folder") + "'\n")
            << pacing;
        // The JSON summary of a play goes to standard output, so an empty one shows that no play
        // was reported.
        EXPECT_EQ(result.out, "") << pacing;
        // Neither the missing folder nor a partly written file may be left behind.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << pacing;
    }
}

// A FIFO as --in that nobody writes to: play waits for its first bytes, and the first SIGINT or
// SIGTERM ends the wait, as it ends a play, with the signal's status.
TEST_F(PlayCommand, TheFirstStopSignalEndsAWaitForAFifoNobodyWritesTo) {
    const std::string fifo = dir.file("in.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Both rounds use the same FIFO. That works because each round waits for its process to end,
    // and nothing is ever written that could be left over for the next.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::unique_ptr<zentrova::test::HostProcess> started =
            start({"play", "--graph", kGraph, "--in", fifo, "--pacing", "fast"});
        zentrova::test::HostProcess& play = *started;
        // Waiting on the FIFO: its open under way, or done and the first bytes waited for.
        const std::string wchan = "/proc/" + std::to_string(play.pid()) + "/wchan";
        const std::string fds = "/proc/" + std::to_string(play.pid()) + "/fd";
        // The signal must not be sent before play has reached the FIFO; sent earlier, it would
        // test the start of the process and not the end of the wait.
        const bool waiting = play.waitFor(
            [&] {
                // On Linux, wchan names the kernel function in which the process's main thread
                // sleeps. Opening a FIFO for reading blocks until a writer opens it, and during
                // that time no descriptor exists yet to be found below.
                std::ifstream in(wchan);
                std::string where;
                std::getline(in, where);
                if (where.find("fifo") != std::string::npos)
                    return true;
                // The second sign is a descriptor whose link in /proc leads to the FIFO, which
                // means the open has returned. The error_code overloads matter because descriptors
                // can close while they are listed: `read_symlink` then gives an empty path, which
                // does not match, instead of throwing.
                std::error_code error;
                for (std::filesystem::directory_iterator entry(fds, error), end; !error && entry != end;
                     entry.increment(error))
                    if (std::filesystem::read_symlink(entry->path(), error) == fifo)
                        return true;
                return false;
            },
            60);
        ASSERT_TRUE(waiting) << play.err();
        play.signal(signal);
        // The shell's convention for an end by signal: 130 for SIGINT (2) and 143 for SIGTERM
        // (15).
        EXPECT_EQ(play.wait(30), 128 + signal) << play.err();
        EXPECT_NE(play.err().find("play stopped by SIG"), std::string::npos) << play.err();
    }
}

// The lines of standard error that say what went wrong ("zentrova: ..."), without warnings and
// without the pointer to the help, with the command's own name read as "render".
std::string mistakeOf(const std::string& err) {
    // A line such as "zentrova: cannot write ..." is kept, and one that begins "zentrova: warning:
    // " is dropped although it shares the prefix. Kept lines stay in order, so two commands
    // compare equal only if they report the same things in the same sequence.
    std::istringstream lines(err);
    std::string said;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("zentrova: ", 0) == 0 && line.rfind("zentrova: warning: ", 0) != 0)
            said += line + "\n";
    // Each search resumes at the replacement, which does not contain "play", so the loop ends. The
    // word is replaced wherever it occurs, even inside a longer word or a path; the test passes
    // both commands' output through here, so such changes fall on both sides alike.
    for (size_t at = said.find("play"); at != std::string::npos; at = said.find("play", at))
        said.replace(at, 4, "render");
    return said;
}

// One mistake made with `render` and with `play` gets one answer: the same exit status, the same
// words.
TEST_F(PlayCommand, PlayAndRenderAnswerAMistakeAlike) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    const std::string stereo = dir.file("stereo.wav"), four = dir.file("four.wav"), out = dir.file("out.wav");
    ZENTROVA_RUN_TOOL(madeStereo, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", stereo, "synth", "0.2", "sine", "440"});
    ZENTROVA_RUN_TOOL(madeFour, {"sox", "-n", "-r", "48000", "-c", "4", "-b", "16", four, "synth", "0.2", "sine", "440"});
    const std::string meter = dir.file("meter.json");
    // The temporary stream closes at the end of the statement, so the graph is complete on disk
    // before a command reads it. It has no connection to outputNode, which is why the commands
    // that use it name no output file.
    std::ofstream(meter) << R"({"nodes":[{"type":"Zentrova.VUMeter","id":"meter"}],)"
                            R"("connections":[{"sourceNode":"inputNode","destinationNode":"meter"}]})";
    const std::string notAudio = dir.file("text.wav");
    std::ofstream(notAudio) << "no audio here\n";
    const std::string twoInputs = std::string(ZENTROVA_SOURCE_DIR) + "/examples/graphs/mix-two-inputs.json";
    const std::string twoOutputs = dir.file("two-outputs.json");
    std::ofstream(twoOutputs) << R"({"numberOfOutputs":2,"nodes":[{"type":"Zentrova.BusSplitter","id":"split"}],)"
                                 R"("connections":[{"sourceNode":"inputNode","destinationNode":"split"},)"
                                 R"({"sourceNode":"split","sourceBusIndex":0,"destinationNode":"outputNode","destinationBusIndex":0},)"
                                 R"({"sourceNode":"split","sourceBusIndex":1,"destinationNode":"outputNode","destinationBusIndex":1}]})";
    // The same mistake written for each command: `render` takes the graph as a plain argument and
    // its files as -i and -o, `play` takes --graph, --in and --out.
    struct Mistake {
        const char* what;
        std::vector<std::string> render;
        std::vector<std::string> play;
    };
    // Apart from the mistake itself, the arguments of a pair should be valid for both commands; a
    // second error in one of them would make the answers differ for another reason. In the last
    // pair, render is given a sample rate and play a sine, as neither has an input file.
    const Mistake mistakes[] = {
        {"an input of four channels",
         {"render", kGraph, "-i", four, "-o", out},
         {"play", "--graph", kGraph, "--in", four, "--out", out, "--pacing", "fast"}},
        {"an input that is not there",
         {"render", kGraph, "-i", dir.file("none.wav"), "-o", out},
         {"play", "--graph", kGraph, "--in", dir.file("none.wav"), "--out", out, "--pacing", "fast"}},
        {"an input that holds no audio",
         {"render", kGraph, "-i", notAudio, "-o", out},
         {"play", "--graph", kGraph, "--in", notAudio, "--out", out, "--pacing", "fast"}},
        {"an output folder that is not there",
         {"render", kGraph, "-i", stereo, "-o", dir.file("missing/out.wav")},
         {"play", "--graph", kGraph, "--in", stereo, "--out", dir.file("missing/out.wav"), "--pacing", "fast"}},
        {"a graph whose node takes none of the formats it is given",
         {"render", meter, "-i", stereo},
         {"play", "--graph", meter, "--in", stereo, "--pacing", "fast"}},
        {"a graph of two input buses",
         {"render", twoInputs, "-i", stereo, "-o", out},
         {"play", "--graph", twoInputs, "--in", stereo, "--out", out, "--pacing", "fast"}},
        {"a graph of two output buses",
         {"render", twoOutputs, "-i", stereo, "-o", out},
         {"play", "--graph", twoOutputs, "--in", stereo, "--out", out, "--pacing", "fast"}},
        {"a length that is no number",
         {"render", kGraph, "-i", stereo, "-o", out, "--seconds", "1e3"},
         {"play", "--graph", kGraph, "--in", stereo, "--out", out, "--seconds", "1e3", "--pacing", "fast"}},
        {"a length of 0 without an input to end it",
         {"render", kGraph, "-o", out, "--sample-rate", "48000", "--seconds", "0"},
         {"play", "--graph", kGraph, "--sine", "440", "--out", out, "--seconds", "0", "--pacing", "fast"}},
    };
    for (const Mistake& mistake : mistakes) {
        SCOPED_TRACE(mistake.what);
        const HostResult rendered = host(mistake.render);
        const HostResult played = host(mistake.play);
        EXPECT_EQ(played.exitCode, rendered.exitCode) << "render: " << rendered.err << "play: " << played.err;
        // This check and the next keep the comparisons from passing emptily: two commands that
        // both succeeded, or both failed without a word, would otherwise count as alike.
        EXPECT_NE(rendered.exitCode, 0) << rendered.err;
        EXPECT_NE(mistakeOf(rendered.err), "") << rendered.err;
        EXPECT_EQ(mistakeOf(played.err), mistakeOf(rendered.err));
        // The path is shared by the cases and never cleared between them, so a file left by one
        // mistake would make every later case fail here too.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

} // namespace
