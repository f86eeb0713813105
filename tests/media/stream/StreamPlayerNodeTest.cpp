/*
 * Checks a stream player node end to end against a test HTTP server that hands out generated MP3
 * files. Most tests build a graph rig, render blocks until sound arrives, wait for enough queued
 * packets and then judge the output by its silence, tone frequency or level. The download runs
 * while blocks are rendered, so a measurement taken without those waits could see gaps that only
 * mean late data. The policy and allocation tests drive a bare node instead of the rig.
 */
#include <zentrova/media/stream/StreamPlayerNode.h>

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/media/stream/AudioStreamer.h>

#include <zentrova/core/AudioBus.h>

#include <zentrova/core/NetworkPolicy.h>

#include "../../support/AllocationCounter.h"
#include "../../support/OwnAddressListener.h"
#include "StreamEngineRig.h"

#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class StreamPlayerNodeTest : public ::testing::Test {
protected:
    // Runs once before the first test. Calling streamServer() here makes the MP3 files up front,
    // so the encoding tools do not run in the middle of a test.
    static void SetUpTestSuite() {
        startSdkOnce();
        streamServer();
    }
};

// Compares with exact zero, so even a faint residue counts as sound. An empty vector counts as
// silent.
bool silent(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
}

// The frequency of the interleaved float samples [from, from + frames).
double frequencyOf(const std::vector<float>& out, size_t from, size_t frames, double rate, double* rms = nullptr) {
    double frequency = 0, level = 0;
    // `from` counts frames while the data is interleaved stereo, hence the factor 2: from = 24000
    // starts at float 48000. Channel 0, the left one, is measured.
    measureTone(out.data() + 2 * from, frames, 0, rate, frequency, level);
    if (rms != nullptr)
        *rms = level;
    return frequency;
}

} // namespace

TEST_F(StreamPlayerNodeTest, TypeInformationAndItsPlaceAmongTheBuiltInNodes) {
    const NodeTypeInfo info = StreamPlayerNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.StreamPlayer");
    EXPECT_EQ(info.displayName, "Stream Player");
    EXPECT_EQ(info.description, "Plays online live streams.");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Generation", "Music"}));
    EXPECT_EQ(info.getConfiguration("url").get<std::string>("description"), "The URL of the stream to load on start");
    EXPECT_TRUE(info.properties.empty());
    EXPECT_TRUE(info.events.empty());
    // The action description is nested: its "parameters" entry maps each parameter name to a map
    // of its own, so two conversions are needed to reach the one for "url".
    const ZVAnyMap url = ZVAny::convert<ZVAnyMap>(ZVAny::convert<ZVAnyMap>(info.getAction("load").at("parameters")).at("url"));
    EXPECT_EQ(url.get<std::string>("type"), "string");
    EXPECT_FALSE(url.get<bool>("isOptional"));
    for (const char* action : {"load", "play", "stop", "pause"})
        EXPECT_EQ(info.getAction(action).get<std::string>("returnType"), "boolean") << action;
    // Pins the zero-based position in the list as well as the name, so adding a type ahead of this
    // one makes the check fail.
    EXPECT_EQ(ZentrovaNodeFactory::getBuiltInNodeTypeNames().at(41), "StreamPlayer");
    EXPECT_TRUE(ZentrovaNodeFactory().hasNodeType("StreamPlayer"));
}

TEST_F(StreamPlayerNodeTest, LoadRefusesMissingEmptyAndInvalidUrls) {
    StreamEngineRig rig(48000, "");
    ASSERT_NE(rig.node(), nullptr);
    EXPECT_EQ(errorOf(rig.object().callAction("load", {})), "Missing 'url' parameter for 'load' action");
    EXPECT_EQ(errorOf(rig.object().callAction("load", {{"url", ZVAny("")}})), "Empty 'url' parameter for 'load' action");
    // A wrong scheme and plain text that is no URL get the same message, which differs from those
    // for a missing or empty value.
    for (const char* bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"})
        EXPECT_EQ(errorOf(rig.object().callAction("load", {{"url", ZVAny(bad)}})),
                  "Invalid 'url' parameter for 'load' action")
            << bad;
    // The transport actions succeed even though every load above was refused and there is no
    // stream to act on.
    for (const char* action : {"play", "pause", "stop"})
        EXPECT_TRUE(rig.object().callAction(action, {}).isSuccess()) << action;
    // The rig renders whole blocks, so 4800 frames become 38 blocks, or 4864 frames.
    EXPECT_TRUE(silent(rig.render(4800)));
}

TEST_F(StreamPlayerNodeTest, PlaysAToneAtTheGraphRate) {
    // The file is 44.1 kHz, so the 48000 pass needs a rate conversion while the 44100 pass does
    // not. A missing conversion would shift the tone far beyond the 2 Hz tolerance.
    for (uint32_t rate : {48000u, 44100u}) {
        StreamEngineRig rig(rate, streamServer().http("/cl/tone1k.mp3"));
        ASSERT_NE(rig.node(), nullptr);
        ASSERT_GE(rig.renderUntilSound(), 0) << rate;
        // An MP3 packet at this rate holds 1152 frames, so 150 packets are about 3.9 s, well more
        // than the one second rendered next.
        ASSERT_TRUE(rig.waitForPackets(150)) << rate;
        const std::vector<float> out = rig.render(rate);
        double rms = 0;
        // Measures only the second half of the second, away from the start of playback. At 48000
        // that is 24000 frames, or 500 periods of the tone.
        const double frequency = frequencyOf(out, rate / 2, rate / 2, rate, &rms);
        EXPECT_NEAR(frequency, 1000.0, 2.0) << rate;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The 0.5 dB tolerance
        // admits roughly 0.334 to 0.375.
        EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.5) << rate;
        EXPECT_TRUE(rig.node()->getStreamer()->isPlaying());
    }
}

TEST_F(StreamPlayerNodeTest, PauseThenPlayResumesLaterInTheStream) {
    const uint32_t rate = 44100;
    StreamEngineRig rig(rate, streamServer().http("/cl/steps.mp3"));
    ASSERT_GE(rig.renderUntilSound(), 0);
    ASSERT_TRUE(rig.waitForPackets(300));  // 12 s of 44.1 kHz packets are 459; the rest is near
    // Stream time ~0 now. Step 1 plays from 1 s to 2 s.
    const std::vector<float> first = rig.render(rate * 3 / 2);
    // The window runs from 1.2 s to 1.45 s, inside step 1 (600 Hz) and clear of the step edges
    // even if the start is slightly off.
    EXPECT_NEAR(frequencyOf(first, rate * 12 / 10, rate / 4, rate), stepFrequency(1), 3.0);
    EXPECT_TRUE(rig.object().callAction("pause", {}).isSuccess());
    // These two seconds of silence still use up stream time: 1.5 s played plus 2 s paused gives
    // the 3.5 s expected below.
    EXPECT_TRUE(silent(rig.render(rate * 2)));
    EXPECT_TRUE(rig.object().callAction("play", {}).isSuccess());
    // Playing again at ~3.5 s of the stream: step 3, not step 1 where it paused.
    const std::vector<float> after = rig.render(rate / 2);
    // Covers about 3.6 s to 3.85 s of the stream, where step 3 gives 1000 Hz. Resuming at the
    // paused position would give 600 Hz.
    EXPECT_NEAR(frequencyOf(after, rate / 10, rate / 4, rate), stepFrequency(3), 3.0);
}

TEST_F(StreamPlayerNodeTest, StopThenPlayPlaysNothingNew) {
    StreamEngineRig rig(48000, streamServer().http("/cl/steps.mp3"));
    ASSERT_GE(rig.renderUntilSound(), 0);
    // Unlike pause, stop empties the packet queue, and play on its own does not load the stream
    // again. Hence the silence and the count of zero below.
    EXPECT_TRUE(rig.object().callAction("stop", {}).isSuccess());
    EXPECT_TRUE(rig.object().callAction("play", {}).isSuccess());
    EXPECT_TRUE(silent(rig.render(48000)));
    EXPECT_EQ(rig.node()->getStreamer()->getQueuedPacketCount(), 0u);
}

TEST_F(StreamPlayerNodeTest, LoadThenPlayStartsANodeBuiltWithoutUrl) {
    StreamEngineRig rig(44100, "");
    // With an empty URL the rig leaves "url" out of the node configuration, so nothing is loaded
    // and the blocks are silent.
    EXPECT_TRUE(silent(rig.render(4410)));
    ASSERT_TRUE(rig.object().callAction("load", {{"url", ZVAny(streamServer().http("/chunked/tone1k.mp3"))}}).isSuccess());
    EXPECT_TRUE(rig.object().callAction("play", {}).isSuccess());
    EXPECT_GE(rig.renderUntilSound(), 0);
}

TEST_F(StreamPlayerNodeTest, ErrorPagesAndHtmlPlayNothing) {
    // Declared outside the loop so that it captures the log lines of every rig.
    CapturedLog log;
    for (const char* path : {"/404", "/html", "/cl/missing.mp3"}) {
        StreamEngineRig rig(48000, streamServer().http(path));
        // Gives the server time to answer. Silence rendered before any answer came would prove
        // nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(silent(rig.render(48000))) << path;
        EXPECT_EQ(rig.node()->getStreamer()->getQueuedPacketCount(), 0u) << path;
    }
    EXPECT_TRUE(log.capture.contains("URLSession task error: HTTP status 404"));
}

TEST_F(StreamPlayerNodeTest, UnderThePolicyThisMachinesOwnAddressIsNotFetchedUnlessTheHostIsAllowed) {
    const std::optional<std::string> own = ownNonLoopbackAddress();
    if (!own)
        GTEST_SKIP() << "this machine has no non-loopback interface address to serve a stream on";
    // The policy is shared by the whole process, so a destructor clears it even when a failed
    // ASSERT leaves the test early.
    struct ClearPolicy {
        ~ClearPolicy() { NetworkPolicy::clear(); }
    } clearPolicy;
    OwnAddressListener server(*own);
    const std::string url = "http://" + server.authority() + "/tone1k.mp3";
    NetworkPolicy::Settings settings;
    // Only loopback names are allowed at first, so the machine's other address falls under the
    // refusal.
    settings.internalFetchHosts = {"127.0.0.1", "localhost"};
    NetworkPolicy::set(settings);
    {
        CapturedLog log;
        StreamPlayerNode node(ZVAnyMap{});
        const Result<ZVAny> loaded = node.callAction("load", {{"url", ZVAny(url)}});
        ASSERT_TRUE(loaded.isSuccess()) << errorOf(loaded);
        EXPECT_TRUE(ZVAny::convert<bool>(loaded.value())) << "a refused load still answers true";
        // The refusal ends the load as a failed load ends: on the failure line of the download.
        const std::string failure = "URLSession task error: the network policy refuses " + *own + " (" + *own + ")";
        // The load returns before the refusal is logged, so the log is polled for up to 1000 x 10
        // ms, or 10 s.
        for (int i = 0; i < 1000 && !log.capture.contains(failure); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(log.capture.contains(failure));
        EXPECT_TRUE(log.capture.contains("an address of this machine"));
        // The log alone would not show that nothing was sent, so the listener also waits 300 ms
        // for a connection that must not come.
        EXPECT_FALSE(server.connectionArrives(std::chrono::milliseconds(300)));
    }
    // Same URL and same server: the added host is the only change, so the connection below is due
    // to it.
    settings.internalFetchHosts.push_back(*own);
    NetworkPolicy::set(settings);
    StreamPlayerNode node(ZVAnyMap{});
    ASSERT_TRUE(node.callAction("load", {{"url", ZVAny(url)}}).isSuccess());
    EXPECT_TRUE(server.connectionArrives(std::chrono::seconds(10))) << "a host the policy names";
}

TEST_F(StreamPlayerNodeTest, PlayingBlocksAllocateNothing) {
    // The node is driven without the rig, whose block() allocates vectors and parameter maps that
    // would spoil the count.
    StreamPlayerNode node({{"url", ZVAny(streamServer().http("/cl/tone1k.mp3"))}});
    std::vector<float> left(StreamEngineRig::kBlock), right(StreamEngineRig::kBlock);
    float* pointers[2] = {left.data(), right.data()};
    AudioBuffer<float> buffer(2, StreamEngineRig::kBlock, false, 48000, pointers);
    AudioBus bus(&buffer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    // Runs until the left channel carries sound or 6 s pass. The assertion after the loop tells
    // the two exits apart.
    while (std::all_of(left.begin(), left.end(), [](float s) { return s == 0.0f; }) &&
           std::chrono::steady_clock::now() < deadline) {
        node.produce(bus);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(std::all_of(left.begin(), left.end(), [](float s) { return s == 0.0f; }));
    // 400 blocks of 128 frames: about 45 of them convert a packet.
    AllocationCounter counter;
    bool sound = true;
    for (int i = 0; i < 400; ++i) {
        node.produce(bus);
        // One silent block turns the flag false for good. Collecting the result here keeps test
        // assertions out of the counted loop.
        sound = sound && std::any_of(left.begin(), left.end(), [](float s) { return s != 0.0f; });
    }
    EXPECT_EQ(counter.getAllocationCount(), 0u);
    EXPECT_TRUE(sound);
}
