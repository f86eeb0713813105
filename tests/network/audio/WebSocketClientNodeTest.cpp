#include <zentrova/network/WebSocketClientNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/NetworkPolicy.h>
#include <zentrova/core/ZVAnyJson.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/network/WebSocketAudioEngine.h>
#include <zentrova/network/WebSocketServerNode.h>
#include <tests/network/audio/NetworkAudioSupport.h>
#include <tests/support/AllocationCounter.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/NodePeer.h>
#include <tests/support/OwnAddressListener.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

using namespace zentrova;
using zentrova::test::NodePeer;
using namespace std::chrono_literals;

namespace {

constexpr const char* kClientPeer = "tests/network/websocket/peers/ws_peer.js";

bool waitConnected(WebSocketClientNode& node) {
    for (int i = 0; i < 500 && !node.isConnected(); ++i)
        std::this_thread::sleep_for(10ms);
    return node.isConnected();
}

// Runs blocks through the node until `count` non-silent samples came out or time ran out; silent
// blocks before the first sound are skipped, silent blocks after it are kept (they are gaps).
std::vector<float> play(WebSocketClientNode& node, std::size_t count, uint32_t frames = 160) {
    test::MonoBlock out(frames);
    AudioBus input, output(&out.buffer);
    std::vector<float> played;
    int silentAfterSound = 0;
    for (int i = 0; i < 1000 && played.size() < count && silentAfterSound < 20; ++i) {
        node.process(input, output);
        const bool silent = std::all_of(out.samples.begin(), out.samples.end(), [](float s) { return s == 0.0f; });
        if (silent) {
            silentAfterSound += played.empty() ? 0 : 1;
            std::this_thread::sleep_for(10ms);
            continue;
        }
        played.insert(played.end(), out.samples.begin(), out.samples.end());
    }
    return played;
}

class WebSocketClientNodeTest : public ::testing::Test {
protected:
    void SetUp() override { test::prepareNetworkAudioTests(); }
};

TEST_F(WebSocketClientNodeTest, ConnectsToPort12324OnThisMachineByDefault) {
    NodePeer server(kClientPeer, {"raw", "12324"});
    ASSERT_EQ(server.port(), 12324);
    WebSocketClientNode node(ZVAnyMap{});
    const auto request = server.waitFor("request");
    ASSERT_FALSE(request.is_null());
    EXPECT_NE(request["head"].get<std::string>().find("\r\nHost: 127.0.0.1:12324\r\n"), std::string::npos);
    const ZVAnyMap state = ZVAny::convert<ZVAnyMap>(node.callAction("getConfiguration", {}).value());
    EXPECT_NE(mapToJsonInternal(state).dump().find("ws://127.0.0.1:12324"), std::string::npos);
}

TEST_F(WebSocketClientNodeTest, UnderThePolicyAURLOnThisMachineIsNotReachedUnlessItsHostIsAllowed) {
    struct ClearPolicy {
        ~ClearPolicy() { NetworkPolicy::clear(); }
    } clearPolicy;
    NodePeer server(kClientPeer, {"server"});
    const std::string port = std::to_string(server.port());
    NetworkPolicy::Settings settings;
    settings.internalFetchHosts = {"127.0.0.1"};
    NetworkPolicy::set(settings);
    for (const std::string host : {"localhost", "0.0.0.0"}) {
        test::CapturingLogDestination log;
        WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://" + host + ":" + port)}});
        const std::string refusal = "[WebSocketClientNode] the network policy refuses " + host + " (";
        for (int i = 0; i < 1000 && !log.contains(refusal); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(log.contains(refusal)) << host;
        EXPECT_FALSE(node.isConnected());
    }
    {
        WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://127.0.0.1:" + port)}});
        EXPECT_TRUE(waitConnected(node)) << "a host the policy names";
    }
    // The server saw exactly that one connection.
    EXPECT_FALSE(server.waitFor("connection").is_null());
    EXPECT_TRUE(server.waitFor("connection", 500ms).is_null());
}

TEST_F(WebSocketClientNodeTest, UnderThePolicyThisMachinesOwnAddressIsNotReachedUnlessItsHostIsAllowed) {
    const std::optional<std::string> own = test::ownNonLoopbackAddress();
    if (!own)
        GTEST_SKIP() << "this machine has no non-loopback interface address to listen on";
    struct ClearPolicy {
        ~ClearPolicy() { NetworkPolicy::clear(); }
    } clearPolicy;
    test::OwnAddressListener server(*own);
    NetworkPolicy::Settings settings;
    settings.internalFetchHosts = {"127.0.0.1", "localhost"};
    NetworkPolicy::set(settings);
    {
        test::CapturingLogDestination log;
        WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://" + server.authority() + "/")}});
        const std::string refusal = "[WebSocketClientNode] the network policy refuses " + *own + " (" + *own + ")";
        for (int i = 0; i < 1000 && !log.contains(refusal); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(log.contains(refusal));
        EXPECT_TRUE(log.contains("an address of this machine"));
        EXPECT_FALSE(server.connectionArrives(300ms));
        EXPECT_FALSE(node.isConnected());
    }
    settings.internalFetchHosts.push_back(*own);
    NetworkPolicy::set(settings);
    WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://" + server.authority() + "/")}});
    EXPECT_TRUE(server.connectionArrives(10s)) << "a host the policy names";
}

TEST_F(WebSocketClientNodeTest, PlaysWholeBlocksOfWhatTheServerSentAndWaitsForTheRest) {
    test::CapturingLogDestination log;
    NodePeer server(kClientPeer, {"server"});
    WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://127.0.0.1:" + std::to_string(server.port()))}});
    ASSERT_TRUE(waitConnected(node));
    server.command({{"op", "send"}, {"text", "ignored"}});
    server.command({{"op", "send"}, {"hex", "0000803f00"}}); // five bytes: dropped
    server.command({{"op", "send"}, {"floats", test::ramp(100)}});
    const std::string dropped =
        "[WebSocketClientNode] Message dropped: Payload size is not a multiple of float size (4 bytes).";
    for (int i = 0; i < 1000 && !log.contains(dropped); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(log.contains(dropped));

    test::MonoBlock out(256);
    AudioBus input, output(&out.buffer);
    out.samples.assign(256, 9.0f);
    node.process(input, output);
    EXPECT_TRUE(std::all_of(out.samples.begin(), out.samples.end(), [](float s) { return s == 0.0f; }))
        << "100 frames queued are not a block of 256";
    server.command({{"op", "send"}, {"floats", test::ramp(156, 101.0f)}});
    // Until the rest arrives each block is silence, and what was queued stays queued.
    for (int i = 0; i < 1000; ++i) {
        out.samples.assign(256, 9.0f);
        node.process(input, output);
        if (!std::all_of(out.samples.begin(), out.samples.end(), [](float s) { return s == 0.0f; }))
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(out.samples, test::ramp(256));
}

TEST_F(WebSocketClientNodeTest, KeepsAtMostTheRingsWorthOfAMessage) {
    NodePeer server(kClientPeer, {"server"});
    WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://127.0.0.1:" + std::to_string(server.port()))}});
    ASSERT_TRUE(waitConnected(node));
    server.command({{"op", "send"}, {"floats", test::ramp(60000)}});
    const auto played = play(node, 60000, 1000);
    EXPECT_EQ(played, test::ramp(48000)) << "the last 12000 samples were dropped";
}

TEST_F(WebSocketClientNodeTest, SendsItsInputToTheServer) {
    NodePeer server(kClientPeer, {"server"});
    WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://127.0.0.1:" + std::to_string(server.port()))}});
    ASSERT_TRUE(waitConnected(node));
    test::MonoBlock in(160);
    AudioBus input(&in.buffer), output;
    float next = 1.0f;
    for (int b = 0; b < 30; ++b) {
        for (auto& s : in.samples)
            s = next++;
        node.process(input, output);
    }
    std::vector<float> received;
    while (received.size() < 4800) {
        const auto message = server.waitFor("message");
        ASSERT_FALSE(message.is_null()) << "after " << received.size() << " samples";
        EXPECT_TRUE(message["binary"].get<bool>());
        const auto samples = message["floats"].get<std::vector<float>>();
        received.insert(received.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(received, test::ramp(4800));
}

TEST_F(WebSocketClientNodeTest, LogsTheServersCloseOnceAndClosesWith1009AboveTheLimit) {
    test::CapturingLogDestination log;
    {
        NodePeer server(kClientPeer, {"server"});
        WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://127.0.0.1:" + std::to_string(server.port()))}});
        ASSERT_TRUE(waitConnected(node));
        server.command({{"op", "close"}, {"code", 1000}});
        for (int i = 0; i < 200 && node.isConnected(); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
    }
    int closes = 0;
    for (const auto& [level, line] : log.lines())
        closes += line == "[WebSocketClientNode] onClose";
    EXPECT_EQ(closes, 1);

    NodePeer server(kClientPeer, {"server"});
    WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://127.0.0.1:" + std::to_string(server.port()))}});
    ASSERT_TRUE(waitConnected(node));
    server.command({{"op", "send"}, {"zeros", 16777216 + 4}});
    const auto closed = server.waitFor("close");
    ASSERT_FALSE(closed.is_null());
    EXPECT_EQ(closed["code"], 1009);
}

TEST_F(WebSocketClientNodeTest, NegotiatesMonoOnly) {
    WebSocketClientNode node(ZVAnyMap{{"url", ZVAny(std::string("ws://127.0.0.1:1"))}});
    AudioBusFormat stereo(16000, 2, 160), mono(16000, 1, 160), unset;
    EXPECT_FALSE(node.setBusFormat(stereo, mono));
    EXPECT_TRUE(node.setBusFormat(mono, unset));
    EXPECT_EQ(unset, mono);
    EXPECT_THROW(WebSocketClientNode(ZVAnyMap{{"url", ZVAny(ZVAnyMap{})}}), std::exception);
}

TEST_F(WebSocketClientNodeTest, ProcessAllocatesNothing) {
    WebSocketClientNode node(ZVAnyMap{{"url", ZVAny(std::string("ws://127.0.0.1:1"))}});
    test::MonoBlock in(160), out(160);
    AudioBus input(&in.buffer), output(&out.buffer);
    node.process(input, output);
    test::AllocationCounter counter;
    for (int i = 0; i < 200; ++i)
        node.process(input, output);
    EXPECT_EQ(counter.getAllocationCount(), 0u);
}

// ---- Nodes and engine together, in one process ---------------------------------------------------

TEST_F(WebSocketClientNodeTest, PlaysAServerNodesStreamWithoutGapsOnceItIsPrimed) {
    AudioGraph sending("sending", test::graphConfig({test::nodeEntry("Zentrova.WebSocketServer", "srv",
                                                                     {{"port", ZVAny(0u)}})},
                                                    {test::link("inputNode", "srv")}));
    auto* server = dynamic_cast<WebSocketServerNode*>(sending.getNodeByID("srv"));
    ASSERT_NE(server, nullptr);
    AudioGraph receiving(
        "receiving",
        test::graphConfig({test::nodeEntry("Zentrova.WebSocketClient", "cli",
                                           {{"url", ZVAny("ws://127.0.0.1:" + std::to_string(server->getPort()))}})},
                          {test::link("cli", "outputNode")}));
    auto* client = dynamic_cast<WebSocketClientNode*>(receiving.getNodeByID("cli"));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(waitConnected(*client));
    ASSERT_TRUE(sending.start().isSuccess());
    ASSERT_TRUE(receiving.start().isSuccess());

    // The client sees its connection open before the server's network thread has marked it open,
    // and what the server sends meanwhile goes to nobody (a listener hears the stream from when it
    // joined). Marker blocks go out until one arrives: the ramp that follows is heard from its start.
    constexpr float kMarker = -1.0f;
    test::MonoBlock in(160), out(160);
    std::fill(in.samples.begin(), in.samples.end(), kMarker);
    bool joined = false;
    for (int b = 0; b < 1000 && !joined; ++b) {
        ASSERT_TRUE(sending.processBuffer(&in.buffer, nullptr));
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(receiving.processBuffer(nullptr, &out.buffer));
        joined = out.samples[0] == kMarker;
    }
    ASSERT_TRUE(joined) << "no marker block arrived";

    // 160-frame blocks at 16 kHz, one every 10 ms; the receiver starts 300 ms late (primed) and
    // then plays one block per block sent. The server sends what it holds every 100 ms, so on an
    // idle machine the 300 ms always cover the wait; a loaded machine may hold up a send for longer.
    // A silent block mid-stream is then a delivery that is late, not lost: the clock of both graphs
    // stops until it arrives (within a generous bound), and no silence is counted as played. What is
    // played must still be every sample sent, once, in order, in whole blocks.
    constexpr int kBlocks = 120;
    float next = 1.0f;
    std::vector<float> played;
    bool sounding = false;
    int late = 0;
    for (int b = 0; b < kBlocks + 60; ++b) {
        if (b < kBlocks) {
            for (auto& s : in.samples)
                s = next++;
            ASSERT_TRUE(sending.processBuffer(&in.buffer, nullptr));
        }
        if (b >= 30) {
            ASSERT_TRUE(receiving.processBuffer(nullptr, &out.buffer));
            const bool midStream = sounding && played.size() < kBlocks * 160u;
            for (int wait = 0; midStream && out.samples[0] == 0.0f && wait < 500; ++wait) {
                if (wait == 0)
                    ++late;
                std::this_thread::sleep_for(10ms);
                ASSERT_TRUE(receiving.processBuffer(nullptr, &out.buffer));
            }
            // The markers still queued come first: the ramp is heard from its first sample.
            sounding = sounding || out.samples[0] > 0.0f;
            if (sounding)
                played.insert(played.end(), out.samples.begin(), out.samples.end());
        }
        std::this_thread::sleep_for(10ms);
    }
    if (late > 0)
        std::cout << late << " deliveries came later than the 300 ms the receiver was primed with\n";
    // Trailing silence after the stream ended is not a gap.
    while (!played.empty() && played.back() == 0.0f)
        played.pop_back();
    EXPECT_EQ(played, test::ramp(kBlocks * 160));
    EXPECT_EQ(server->getDroppedBlocks(), 0u);
    sending.stop();
    receiving.stop();
}

TEST_F(WebSocketClientNodeTest, SendsToAWebSocketEngineAndPlaysItsReplies) {
    WebSocketAudioEngine engine("wsengine", {{"graph", ZVAny(test::doublingGraph("g"))}, {"port", ZVAny(0u)}});
    ASSERT_TRUE(engine.callAction("start", {}).isSuccess());
    WebSocketClientNode node(ZVAnyMap{{"url", ZVAny("ws://127.0.0.1:" + std::to_string(engine.getListeningPort()))}});
    ASSERT_TRUE(waitConnected(node));
    // 160-frame blocks every 10 ms; the output is left unconnected for the first 300 ms so that
    // replies queue up (priming), then one block plays per block sent, silence once the 40 are
    // sent. A loaded machine may hold the engine's replies up for seconds: a silent block is a
    // reply not there yet, not one lost (every reply of the ramp is sound from its first sample),
    // so the blocks that sound are taken until all 40 came or a generous bound passed. What sounds
    // must still be every sample sent, doubled, once and in order.
    test::MonoBlock in(160), out(160);
    AudioBus input(&in.buffer), connected(&out.buffer), unconnected;
    float next = 1.0f;
    std::vector<float> played;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int b = 0; played.size() < 40 * 160 && std::chrono::steady_clock::now() < deadline; ++b) {
        if (b < 40)
            for (auto& s : in.samples)
                s = next++;
        else
            std::fill(in.samples.begin(), in.samples.end(), 0.0f);
        node.process(input, b < 30 ? unconnected : connected);
        if (b >= 30 && out.samples[0] != 0.0f)
            played.insert(played.end(), out.samples.begin(), out.samples.end());
        std::this_thread::sleep_for(10ms);
    }
    played.resize(std::min<std::size_t>(played.size(), 40 * 160));
    std::vector<float> expected = test::ramp(40 * 160);
    for (auto& s : expected)
        s *= 2.0f;
    EXPECT_EQ(played, expected);
}

} // namespace
