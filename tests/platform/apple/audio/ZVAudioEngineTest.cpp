/*
 * Tests the audio bridge and the buffer-copying processor without a running device: the tests
 * themselves play the audio thread by calling the callback directly. Most of them put a recording
 * back end under the bridge, start a graph, pass in blocks that are processed in place, and then
 * read the samples, the flags, the back end's counts and the captured log. One test uses the
 * simulated audio session instead, to follow route changes to the delegate. The processor is
 * tested by itself, with hand-built buffer lists and a delegate that notes what it was given.
 */
#include "BridgeTestSupport.h"

#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/platform/apple/audio/ZVAudioEngine.h>
#include <zentrova/platform/apple/audio/ZVAudioEngineDelegate.h>
#include <zentrova/platform/apple/audio/ZVAudioProcessor.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>

#include <tests/support/CapturingLogDestination.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using test::RecordingBackEnd;

// Two planar channels of 480 frames, filled with a ramp.
struct Block {
    // Channel 0 rises from 0.001 to 0.48 and channel 1 is its negative, so no sample starts at
    // zero and swapped channels would show.
    Block() {
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < 480; ++i)
                data[c][i] = static_cast<float>(i + 1) / 1000.0f * (c == 0 ? 1.0f : -1.0f);
    }
    // Processes the block in place and returns the callback's answer: false when the bridge
    // silenced the block, true when it went to the graph.
    bool run(ZVAudioEngine& bridge) { return bridge.audioProcessingCallback(pointers.data(), 2, 2, 480, 48000, 0); }
    bool allZero() const {
        for (const auto& channel : data)
            for (float s : channel)
                if (s != 0.0f)
                    return false;
        return true;
    }
    std::array<std::array<float, 480>, 2> data{};
    // Must stay declared after data, whose addresses it takes. A copied Block would still point
    // into the block it was copied from, so build a new one instead.
    std::array<float*, 2> pointers{data[0].data(), data[1].data()};
};

class ZVAudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override { test::initializeSdkOnce(); }
    // The fixture keeps its own reference to the back end, so a test can read the counts even
    // after the bridge is gone.
    std::shared_ptr<ZVAudioEngine> makeBridge() {
        backEnd = std::make_shared<RecordingBackEnd>();
        return ZVAudioEngine::make(backEnd, [] {});
    }
    test::CapturingLogDestination log{LogLevel::Debug};
    std::shared_ptr<RecordingBackEnd> backEnd;
};

TEST_F(ZVAudioEngineTest, WalksItsStatesAndSilencesEveryBlockOutsideARun) {
    auto bridge = makeBridge();
    auto graph = test::makeGainGraph("bridge-states", 0.5f);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(backEnd->audioDelegate(), bridge.get());
    EXPECT_FALSE(bridge->isRunning());
    // At rest the stop request is down and the stopped flag is up; the same pair must return after
    // a stop, even one that timed out.
    EXPECT_FALSE(bridge->stopAudioThreadFlag());
    EXPECT_TRUE(bridge->stoppedAudioThreadFlag());

    Block before;
    EXPECT_FALSE(before.run(*bridge)); // no start yet: silenced
    EXPECT_TRUE(before.allZero());

    bridge->startAudioGraph(graph.get());
    EXPECT_TRUE(bridge->isRunning());
    EXPECT_FALSE(bridge->stoppedAudioThreadFlag());
    EXPECT_TRUE(graph->isRunning());
    EXPECT_EQ(backEnd->starts.load(), 1);
    // The start above names no duration, so this is the default.
    EXPECT_EQ(backEnd->lastDuration, 10.0);
    // The logged value is the state before this start took effect.
    EXPECT_TRUE(log.contains("[ZVAudioEngine] startAudioGraph called, _isRunning = 0"));

    Block block;
    // A second, untouched ramp to compare with, because the callback overwrites the samples of
    // block.
    const Block original;
    EXPECT_TRUE(block.run(*bridge));
    for (size_t i = 0; i < 480; ++i)
        ASSERT_EQ(block.data[1][i], 0.5f * original.data[1][i]);

    // Starting a running engine is refused before it reaches the back end, whose count stays at 1.
    bridge->startAudioGraph(graph.get(), 5.0);
    EXPECT_TRUE(log.contains("[ZVAudioEngine] start is called but the engine is already running \u2014 returning early "
                             "(stuck _isRunning?)"));
    EXPECT_EQ(backEnd->starts.load(), 1);

    // No block comes: the stop waits its second, warns, and still stops the back end and the graph.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(bridge->stop());
    // A little under the full second, to allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(990));
    EXPECT_TRUE(log.contains("Could not stop audio graph gracefully - timeout"));
    EXPECT_EQ(backEnd->stops.load(), 1);
    EXPECT_FALSE(graph->isRunning());
    EXPECT_FALSE(bridge->isRunning());
    EXPECT_FALSE(bridge->stopAudioThreadFlag());
    EXPECT_TRUE(bridge->stoppedAudioThreadFlag());

    Block after;
    EXPECT_FALSE(after.run(*bridge));
    EXPECT_TRUE(after.allZero());

    // Cleared so that the next check can match only what the second stop writes.
    log.clear();
    // Stopping an idle engine counts as success, but the back end is not stopped a second time.
    EXPECT_TRUE(bridge->stop());
    EXPECT_TRUE(log.contains("[ZVAudioEngine] stop is called but the engine is not running"));
    EXPECT_EQ(backEnd->stops.load(), 1);
}

TEST_F(ZVAudioEngineTest, UnconnectedOutputLeavesTheDeviceSilent) {
    auto bridge = makeBridge();
    // The last argument leaves the gain node unconnected to the output, as the two assertions
    // below confirm.
    auto graph = test::makeGainGraph("bridge-open", 0.5f, false);
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(graph->isInputNodeConnected());
    ASSERT_FALSE(graph->isOutputNodeConnected());
    bridge->startAudioGraph(graph.get());
    Block block;
    // True says that the graph ran, not that it made sound; the block must still come back as
    // zeros and not as the untouched input.
    EXPECT_TRUE(block.run(*bridge));
    EXPECT_TRUE(block.allZero());
    // Done by hand while the graph is alive: at the end of the scope the graph, declared later,
    // would be destroyed before the bridge that is running it.
    bridge.reset(); // a running bridge stops on its way out
    EXPECT_EQ(backEnd->stops.load(), 1);
}

TEST_F(ZVAudioEngineTest, BlocksOfEveryShapeComeOutAsTheGraphMakesThem) {
    // Blocks of up to two channels and 4096 frames go to the graph through a copy of their input;
    // wider and longer ones in place. Either way a gain of 0.5 halves every sample.
    struct Case {
        uint32_t channels;
        uint32_t frames;
    };
    // The shapes lie on both sides of the limits: 2 x 4096 is the largest that is copied, 2 x 4100
    // is too long, and 3 and 4 channels are too wide.
    const Case cases[] = {{1, 480}, {2, 64}, {2, 4096}, {2, 4100}, {3, 480}, {4, 1024}};
    // The factory hands over a raw pointer that the caller owns. The channel maximum of 4 is there
    // for the widest case. The object is declared before the bridge, so it outlives it even when
    // an assertion ends the test early.
    std::unique_ptr<ZentrovaObject> made(ZentrovaObjectFactory::createGraph(
        ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                                          {"id", ZVAny("shapes-gain")},
                                                          {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(0.5f)}})}})})},
                 {"connections",
                  ZVAny(ZVAnyVector{
                      ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny("shapes-gain")}}),
                      ZVAny(ZVAnyMap{{"sourceNode", ZVAny("shapes-gain")}, {"destinationNode", ZVAny("outputNode")}})})},
                 {"maxNumberOfChannels", ZVAny(4)}},
        nullptr));
    auto* graph = dynamic_cast<AudioGraph*>(made.get());
    ASSERT_NE(graph, nullptr);
    auto bridge = makeBridge();
    bridge->startAudioGraph(graph);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels of " + std::to_string(c.frames) + " frames");
        std::vector<std::vector<float>> data(c.channels, std::vector<float>(c.frames));
        std::vector<float*> pointers;
        for (auto& channel : data)
            pointers.push_back(channel.data());
        // Two blocks with different contents, so that a copy left over from the first would show
        // in the second.
        for (int block = 0; block < 2; ++block) {
            // Gives values from -0.5 to 0.499 that differ by block and channel. Block 1, channel
            // 2, frame 5 is (7 + 6 + 5) / 1000 - 0.5 = -0.482, and must come out as -0.241. The
            // check calls it again because the input has been overwritten by then.
            auto sample = [&](uint32_t ch, uint32_t i) {
                return static_cast<float>((block * 7 + ch * 3 + i) % 1000) / 1000.0f - 0.5f;
            };
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                for (uint32_t i = 0; i < c.frames; ++i)
                    data[ch][i] = sample(ch, i);
            ASSERT_TRUE(bridge->audioProcessingCallback(pointers.data(), c.channels, c.channels, c.frames, 48000, 0));
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                for (uint32_t i = 0; i < c.frames; ++i)
                    ASSERT_EQ(data[ch][i], 0.5f * sample(ch, i)) << "block " << block << " channel " << ch << " frame " << i;
        }
    }
    EXPECT_TRUE(bridge->stop());
}

TEST_F(ZVAudioEngineTest, MapsItsSwitchesOntoTheBackEnd) {
    auto bridge = makeBridge();
    bridge->setMicrophoneEnabled(true);
    EXPECT_TRUE(backEnd->record);
    EXPECT_TRUE(bridge->microphoneEnabled());
    EXPECT_TRUE(bridge->isMicrophoneEnabled());
    // The back end's switch has the opposite sense: voice processing on means thirdParty off, and
    // the reverse.
    bridge->setVoiceProcessingEnabled(true);
    EXPECT_FALSE(backEnd->thirdParty);
    EXPECT_TRUE(bridge->voiceProcessingEnabled());
    bridge->setVoiceProcessingEnabled(false);
    EXPECT_TRUE(backEnd->thirdParty);
    EXPECT_FALSE(bridge->voiceProcessingEnabled());
    bridge->setAllowBluetoothA2DP(true);
    EXPECT_TRUE(backEnd->a2dp);
    bridge->setMixWithOthersEnabled(true);
    EXPECT_TRUE(bridge->mixWithOthersEnabled());
    EXPECT_EQ(bridge->currentOutputRoute(), "Speaker");
    EXPECT_EQ(bridge->currentInputRoute(), "MicrophoneBuiltIn");
}

// A zero or negative figure makes the whole result 0 instead of a partial sum.
TEST_F(ZVAudioEngineTest, RoundTripLatencyNeedsAllThreeFigures) {
    auto bridge = makeBridge();
    EXPECT_EQ(bridge->roundTripLatencySeconds(), 0.0);
    auto state = [](double in, double out, double io) {
        return std::make_shared<const AudioSessionState>("c", "m", "[]", 48000.0, in, out, io, false, false, "r");
    };
    backEnd->state = state(0.005, 0.010, 0.005);
    // The plain sum of the three is 0.020, so one of the 5 ms figures counts twice in the expected
    // 0.025.
    EXPECT_DOUBLE_EQ(bridge->roundTripLatencySeconds(), 0.025);
    backEnd->state = state(0.005, 0.0, 0.005);
    EXPECT_EQ(bridge->roundTripLatencySeconds(), 0.0);
    backEnd->state = state(0.005, 0.010, -1.0);
    EXPECT_EQ(bridge->roundTripLatencySeconds(), 0.0);
}

// Keeps the changes in the order they arrive, with the direction as a prefix, so one comparison
// checks order, direction and port together.
class RouteListener : public ZVAudioEngineDelegate {
public:
    void inputRouteChanged(ZVAudioEngine&, const std::string& t) override { seen.push_back("in:" + t); }
    void outputRouteChanged(ZVAudioEngine&, const std::string& t) override { seen.push_back("out:" + t); }
    std::vector<std::string> seen;
};

TEST_F(ZVAudioEngineTest, ForwardsRouteChangesToItsDelegate) {
    auto bridge = makeBridge();
    // The back end tells the bridge from the moment it is made, not from its first start.
    ASSERT_EQ(backEnd->routeChangeDelegate(), bridge);
    EXPECT_EQ(backEnd->starts.load(), 0);
    backEnd->routeChangeDelegate()->outputRouteChanged(*backEnd, "Headphones"); // no delegate: nothing
    auto listener = std::make_shared<RouteListener>();
    bridge->setDelegate(listener);
    backEnd->routeChangeDelegate()->outputRouteChanged(*backEnd, "Headphones");
    backEnd->routeChangeDelegate()->inputRouteChanged(*backEnd, "None");
    // Two entries, not three: the change sent before the listener was set is not delivered later.
    EXPECT_EQ(listener->seen, (std::vector<std::string>{"out:Headphones", "in:None"}));
}

TEST_F(ZVAudioEngineTest, RouteChangesOfTheSessionReachTheDelegateBeforeAnyStart) {
    auto session = sim::AVAudioSession::sharedInstance();
    // Starts from the default route, whatever an earlier test did to the shared session.
    session->reset();
    {
        auto bridge = ZVAudioEngine::create(true);
        auto listener = std::make_shared<RouteListener>();
        bridge->setDelegate(listener);
        auto ports = [](const char* type) {
            return sim::AVAudioSessionPorts{sim::AVAudioSessionPortDescription::make(type, type)};
        };
        // Inputs are passed first, yet the listener hears of the output first, as the expected
        // order below shows.
        session->changeRoute(ports(sim::AVAudioSessionPortHeadsetMic), ports(sim::AVAudioSessionPortHeadphones), 1);
        EXPECT_FALSE(bridge->isRunning());
        EXPECT_EQ(listener->seen, (std::vector<std::string>{std::string("out:") + sim::AVAudioSessionPortHeadphones,
                                                            std::string("in:") + sim::AVAudioSessionPortHeadsetMic}));
        EXPECT_EQ(bridge->currentOutputRoute(), sim::AVAudioSessionPortHeadphones);
    }
    // Runs after the inner scope has released the bridge and the listener, so this reset is not
    // part of what they observe.
    session->reset();
}

// Stands in for the bridge and remembers the arguments of the latest call. The address of the
// first buffer shows whether the processor handed over the output's memory or the input's. It
// reads buffers[0], so it needs at least one channel.
class ChannelCounter : public AudioProcessorDelegate {
public:
    bool audioProcessingCallback(float* const* buffers, uint32_t in, uint32_t out, uint32_t frames, uint32_t rate,
                                 uint64_t hostTime) noexcept override {
        ++calls;
        channels = in;
        sameCounts = in == out;
        this->frames = frames;
        this->rate = rate;
        host = hostTime;
        first = buffers[0];
        return true;
    }
    int calls = 0;
    uint32_t channels = 0, frames = 0, rate = 0;
    bool sameCounts = false;
    uint64_t host = 0;
    float* first = nullptr;
};

// A buffer list of `n` buffers over the given storage, each `floats` long.
struct List {
    // The list ends in an array of variable length, so it is laid out in a byte vector sized for
    // the number of buffers. It only points into the storage, which must outlive it and must not
    // be resized.
    List(std::vector<std::vector<float>>& storage, uint32_t floats) : bytes(sim::audioBufferListSize(static_cast<uint32_t>(storage.size()))) {
        list()->mNumberBuffers = static_cast<uint32_t>(storage.size());
        for (size_t i = 0; i < storage.size(); ++i)
            list()->mBuffers[i] = sim::AudioBuffer{1, floats * 4, storage[i].data()};
    }
    sim::AudioBufferList* list() { return reinterpret_cast<sim::AudioBufferList*>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

TEST_F(ZVAudioEngineTest, AudioProcessorCopiesWithinBothListsAndCallsTheDelegate) {
    ZVAudioProcessor processor;
    ChannelCounter delegate;
    std::vector<std::vector<float>> in(2, std::vector<float>(64, 0.25f)), out(2, std::vector<float>(64, 0.0f));
    List input(in, 64), output(out, 64);
    sim::AudioTimeStamp stamp;
    stamp.mHostTime = 777;
    // The copy does not depend on a delegate, so input reaches output even with none set.
    processor.process(64, input.list(), output.list(), &stamp, 48000); // no delegate: copies only
    EXPECT_EQ(out[1][63], 0.25f);
    EXPECT_EQ(delegate.calls, 0);

    processor.setDelegate(&delegate);
    processor.process(64, input.list(), output.list(), &stamp, 44100);
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_EQ(delegate.channels, 2u);
    EXPECT_TRUE(delegate.sameCounts);
    EXPECT_EQ(delegate.frames, 64u);
    EXPECT_EQ(delegate.rate, 44100u);
    EXPECT_EQ(delegate.host, 777u);
    // The delegate works on the output buffers, after the input has been copied into them.
    EXPECT_EQ(delegate.first, out[0].data());

    // Three inputs onto one shorter output: one buffer, within its 16 floats.
    std::vector<std::vector<float>> three(3, std::vector<float>(64, 0.5f)), shortOut(1, std::vector<float>(20, -1.0f));
    // The smaller side wins in both directions: min(3, 1) = 1 buffer, and min(64, 16) = 16 frames.
    // The output vector really has 20 floats, so the last four act as guards.
    List threeIn(three, 64), oneOut(shortOut, 16);
    processor.process(64, threeIn.list(), oneOut.list(), &stamp, 48000);
    EXPECT_EQ(delegate.channels, 1u);
    EXPECT_EQ(delegate.frames, 16u);
    EXPECT_EQ(shortOut[0][15], 0.5f);
    // The first guard value, which a copy running past the declared size would have overwritten.
    EXPECT_EQ(shortOut[0][16], -1.0f);

    // A buffer that is its own output is processed in place.
    List same(in, 64);
    // The missing time stamp is allowed and reaches the delegate as host time 0, replacing the 777
    // of the earlier calls.
    processor.process(64, same.list(), same.list(), nullptr, 48000);
    EXPECT_EQ(delegate.first, in[0].data());
    EXPECT_EQ(delegate.host, 0u);

    // More than 64 channels: the first 64.
    std::vector<std::vector<float>> many(70, std::vector<float>(8, 1.0f)), manyOut(70, std::vector<float>(8, 0.0f));
    List manyIn(many, 8), manyOutList(manyOut, 8);
    processor.process(8, manyIn.list(), manyOutList.list(), nullptr, 48000);
    EXPECT_EQ(delegate.channels, 64u);
    EXPECT_EQ(manyOut[63][7], 1.0f);
    // Channel 64 is the first one past the limit and keeps its initial zeros, while channel 63
    // above was copied.
    EXPECT_EQ(manyOut[64][7], 0.0f);
    // The processor was given a plain pointer, and the delegate, declared later, is destroyed
    // first; clearing it leaves no pointer to a dead object.
    processor.setDelegate(nullptr);
}

} // namespace
} // namespace zentrova
