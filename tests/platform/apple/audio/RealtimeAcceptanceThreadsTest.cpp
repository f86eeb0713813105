// The real-time engine end to end on the simulated device: a WAV file into the microphone, a graph
// halving it, the speaker into a WAV file, driven through the host facade and through JSON-RPC.
#include "BridgeTestSupport.h"

#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <zentrova/platform/apple/host/ZVZentrova.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSString.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

namespace zentrova {
namespace {

using namespace std::chrono_literals;

// Returns the samples interleaved, so frame i of a stereo file sits at 2i and 2i + 1 and 96000
// frames give 192000 floats. A file that does not open gives an empty vector and leaves no frames
// in info, which the callers' frame checks then catch.
std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    // libsndfile wants the format field zeroed before a file is opened for reading.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// Runs sox with its stats effect, which prints to stderr, and takes the first figure on the RMS
// line, the one for all channels together. A failed run, or a level printed as -inf, gives NAN;
// since NAN compares false with everything, the EXPECT_NEAR on the difference then fails.
double rmsDb(const std::vector<std::string>& soxArguments) {
    const test::ToolResult stats = test::runTool(soxArguments, 60);
    std::smatch match;
    static const std::regex line(R"(RMS lev dB\s+(-?[0-9.]+))");
    if (stats.exitCode != 0 || !std::regex_search(stats.err, match, line))
        return NAN;
    return std::stod(match[1].str());
}

// One gain node between the graph's input and output. A gain of 0.5 is 20 * log10(0.5) = -6.02 dB,
// the figure the level check relies on.
const char* kGraphJson =
    R"({"nodes":[{"type":"Zentrova.Gain","id":"acceptance-gain","properties":{"gain":0.5}}],)"
    R"("connections":[{"sourceNode":"inputNode","destinationNode":"acceptance-gain"},)"
    R"({"sourceNode":"acceptance-gain","destinationNode":"outputNode"}]})";

class RealtimeAcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initializeSdkOnce();
        // The session is shared by the whole process, so state left by an earlier test has to go
        // first.
        sim::AVAudioSession::sharedInstance()->reset();
        in = dir.file("in.wav");
        out = dir.file("out.wav");
    }
    // Takes the test's device out again, so that it does not stay installed for the next test.
    void TearDown() override { sim::AudioHardware::install(nullptr); }
    void makeInput() {
        ZENTROVA_REQUIRE_TOOL("sox", "sox");
        // Two seconds at 48000 Hz make the 96000 frames that checkOutput expects; change the
        // length or the rate and that number must follow.
        ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", in, "synth", "2", "sine", "1000",
                                 "vol", "0.5"});
    }
    // out = 0.5 x in over the input's length, silence after it, and 6.02 dB less RMS.
    void checkOutput(const std::vector<float>& output, int64_t outputFrames) {
        // The assertions here leave only this helper, not the test that called it, so the caller's
        // later checks still run after a failure.
        SF_INFO info;
        const std::vector<float> input = readWav(in, info);
        ASSERT_EQ(info.frames, 96000);
        // Also keeps the sample loop in bounds: with two channels on both sides, output holds at
        // least as many floats as input.
        ASSERT_GE(outputFrames, info.frames);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(output[i], 0.5f * input[i]) << "sample " << i;
        // The device runs on between the end of the input and the stop, so the output may be
        // longer; those extra frames must be zero.
        for (size_t i = input.size(); i < output.size(); ++i)
            ASSERT_EQ(output[i], 0.0f) << "sample " << i << " after the input";
    }

    test::TemporaryDirectory dir;
    std::string in, out;
};

TEST_F(RealtimeAcceptanceTest, PlaysAWavThroughTheHostFacadeInRealTime) {
    makeInput();
    sim::AudioHardwareSettings settings = sim::AudioHardwareSettings::parse("in=wav:" + in + ";out=wav:" + out);
    auto device = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(device);

    // SetUp has been through the SDK initialization already, so the "already initialized" error
    // counts as a pass too.
    auto initialized = ZVZentrova::initializeWithConfig(std::make_shared<sim::NSDictionary>());
    EXPECT_TRUE(initialized->success() ||
                initialized->error()->localizedDescription() == "ZentrovaSDK has already been initialized.");
    // The graph is spliced in as a nested JSON object, not as a quoted string; the two closing
    // braces end config and the outer object.
    const std::string create = std::string(R"({"type":"Zentrova.Realtime","id":"acceptance","config":{)") +
                               R"("microphoneEnabled":true,"graph":)" + kGraphJson + "}}";
    auto created = ZVZentrova::createEngineWithJSON(create.c_str());
    ASSERT_TRUE(created->success()) << created->error()->localizedDescription();

    // Taken before the start, so the measured time covers the whole run. 96000 frames at 48000 Hz
    // last 2 s, and the 1900 ms bound below leaves 100 ms of slack.
    const auto begin = std::chrono::steady_clock::now();
    auto started = ZVZentrova::callActionWithObject("acceptance", "start", nullptr);
    ASSERT_TRUE(started->success()) << started->error()->localizedDescription();
    const auto limit = begin + 20s;
    // The limit turns a device that never finishes into a failed assertion instead of a hang.
    while (!device->inputFinished() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(device->inputFinished());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1900ms); // played in real time, not faster
    // Stop and destroy come before the output is read, because the file is complete only once the
    // device has ended.
    EXPECT_TRUE(ZVZentrova::callActionWithObject("acceptance", "stop", nullptr)->success());
    EXPECT_TRUE(ZVZentrova::destroyEngineWithObjectID("acceptance")->success());
    EXPECT_FALSE(device->isRunning()); // the file is complete

    SF_INFO info;
    const std::vector<float> output = readWav(out, info);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    checkOutput(output, info.frames);
    const double inputDb = rmsDb({"sox", in, "-n", "stats"});
    // Only the first 96000 samples are measured: the silence after them would pull the RMS down
    // and make the difference larger than 6.02 dB.
    const double outputDb = rmsDb({"sox", out, "-n", "trim", "0", "96000s", "stats"});
    EXPECT_NEAR(inputDb - outputDb, 6.02, 0.05) << inputDb << " " << outputDb;
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0);
}

TEST_F(RealtimeAcceptanceTest, PlaysAWavThroughJsonRpcOnASteppedDevice) {
    makeInput();
    sim::AudioHardwareSettings settings = sim::AudioHardwareSettings::parse("in=wav:" + in);
    // The device moves on only when the test calls runCycles, so this run does not depend on the
    // clock for its pace.
    settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
    settings.output = sim::AudioHardwareSettings::Output::Memory;
    // Room for the 96000 input frames and 4000 more; with less than 96000, checkOutput would
    // reject the length.
    settings.memoryFrames = 100000;
    auto device = std::make_shared<sim::AudioHardware>(settings);
    sim::AudioHardware::install(device);

    ZentrovaJSONRPC rpc;
    // Params must already be valid JSON, as both arguments are pasted in without escaping.
    auto call = [&](const std::string& method, const std::string& params) {
        return rpc.processCommand(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
    };
    const std::string created = call("createEngine", std::string(R"({"config":{"type":"Zentrova.Realtime","id":"rpc-rt",)") +
                                                        R"("config":{"microphoneEnabled":true,"graph":)" + kGraphJson + "}}}");
    // Success is judged by the text "error" being absent from the response, so no id or method
    // used here may contain that word.
    ASSERT_EQ(created.find("error"), std::string::npos) << created;
    const std::string started = call("callAction", R"({"objectID":"rpc-rt","actionName":"start"})");
    ASSERT_EQ(started.find("error"), std::string::npos) << started;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!device->inputFinished() && std::chrono::steady_clock::now() < limit) {
        if (device->isRunning())
            device->runCycles(10);
        else
            std::this_thread::sleep_for(1ms); // the unit starts on the engine's queue
    }
    ASSERT_TRUE(device->inputFinished());
    std::atomic<bool> stopping{true};
    // The stop waits for a device block to acknowledge it, and a stepped device makes none by
    // itself. This thread keeps stepping while the call below blocks; otherwise the stop would
    // wait for its time-out.
    std::thread stepper([&] {
        while (stopping.load() && device->isRunning())
            device->runCycles(1);
    });
    const std::string stopped = call("callAction", R"({"objectID":"rpc-rt","actionName":"stop"})");
    stopping.store(false);
    stepper.join();
    EXPECT_EQ(stopped.find("error"), std::string::npos) << stopped;
    EXPECT_TRUE(Zentrova::destroyEngine("rpc-rt").isSuccess()); // JSON-RPC has no method for it

    const auto memory = device->memoryOutput();
    ASSERT_EQ(memory.size(), 2u);
    // The memory output is one vector per channel; it is woven into the layout readWav gives, so
    // checkOutput can serve both tests.
    std::vector<float> interleaved(memory[0].size() * 2);
    for (size_t i = 0; i < memory[0].size(); ++i) {
        interleaved[2 * i] = memory[0][i];
        interleaved[2 * i + 1] = memory[1][i];
    }
    checkOutput(interleaved, static_cast<int64_t>(memory[0].size()));
}

} // namespace
} // namespace zentrova
