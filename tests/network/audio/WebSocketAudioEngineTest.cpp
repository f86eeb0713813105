/*
 * Drives the WebSocket audio engine from outside, mostly through a scripted client process that
 * sends blocks and reports the events it sees. The graph used doubles each sample, so a reply can
 * be checked exactly against its input. Sessions open and close on the server a little apart from
 * what the client sees, so tests poll the connection state instead of reading it once. Later tests
 * cover the port: one the system picks, one from the shared pool, one already taken and values out
 * of range.
 */
#include <zentrova/network/WebSocketAudioEngine.h>

#include <zentrova/engines/Zentrova.h>
#include <zentrova/network/PortPool.h>
#include <tests/network/audio/NetworkAudioSupport.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/NodePeer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace zentrova;
using zentrova::test::NodePeer;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPeer = "tests/network/websocket/peers/ws_peer.js";

class WebSocketAudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override { test::prepareNetworkAudioTests(); }

    // A started engine on a port the system picks, with the doubling graph.
    std::unique_ptr<WebSocketAudioEngine> startedEngine(uint32_t maxFrames = 4096) {
        // Port 0 avoids clashes between runs, and clients learn the real port from
        // getListeningPort().
        auto engine = std::make_unique<WebSocketAudioEngine>(
            "wsengine", ZVAnyMap{{"graph", ZVAny(test::doublingGraph("g", maxFrames))}, {"port", ZVAny(0u)}});
        const auto started = engine->callAction("start", {});
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed start the engine is still returned and the failure is
        // recorded.
        EXPECT_TRUE(started.isSuccess()) << (started.isError() ? started.error().message : "");
        return engine;
    }

    static std::unique_ptr<NodePeer> connectedClient(WebSocketAudioEngine& engine) {
        auto peer = std::make_unique<NodePeer>(
            kPeer, std::vector<std::string>{"client", "ws://127.0.0.1:" + std::to_string(engine.getListeningPort())});
        // A null event means that "open" did not arrive, so the returned client is connected
        // unless this check has failed.
        EXPECT_FALSE(peer->waitFor("open").is_null());
        return peer;
    }

    // Sends one block and takes the next "message" event as its answer. That pairing holds only
    // while each send gets exactly one reply and none is left over from before.
    static nlohmann::json roundTrip(NodePeer& peer, const nlohmann::json& send) {
        nlohmann::json command = send;
        command["op"] = "send";
        peer.command(command);
        return peer.waitFor("message");
    }

    static bool hasClients(WebSocketAudioEngine& engine) {
        return ZVAny::convert<bool>(engine.getValue("hasConnectedClients").value());
    }

    // The server counts a session once its open handler ran, which may be just after the client
    // saw the 101.
    static bool becomes(WebSocketAudioEngine& engine, bool connected) {
        // Polls for at most 200 x 10 ms, or 2 s, and works for both connecting and disconnecting.
        for (int i = 0; i < 200 && hasClients(engine) != connected; ++i)
            std::this_thread::sleep_for(10ms);
        // Reads the state once more, so running out of time gives false instead of an error.
        return hasClients(engine) == connected;
    }
};

TEST_F(WebSocketAudioEngineTest, AnswersEachBlockWithTheGraphsOutputSampleBySample) {
    auto engine = startedEngine();
    auto peer = connectedClient(*engine);
    EXPECT_TRUE(becomes(*engine, true));
    EXPECT_TRUE(ZVAny::convert<bool>(engine->getValue("isRunning").value()));
    // 3.0e-5 is smaller than one step of 16-bit audio (1/32768, about 3.05e-5), so a detour
    // through integer samples would show. Doubling a float here only changes its exponent, which
    // allows an exact comparison.
    const std::vector<float> input{0.5f, -0.25f, 0.125f, 1.0f, -1.0f, 0.0f, 3.0e-5f};
    const auto reply = roundTrip(*peer, {{"floats", input}});
    ASSERT_FALSE(reply.is_null());
    EXPECT_TRUE(reply["binary"].get<bool>());
    const auto output = reply["floats"].get<std::vector<float>>();
    // Fatal, because the loop below indexes the output by the input's size.
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(output[i], 2.0f * input[i]) << "sample " << i;

    engine->callAction("stop", {});
    // No polling here: once stop has returned, the sessions must already be gone.
    EXPECT_FALSE(hasClients(*engine));
    EXPECT_FALSE(ZVAny::convert<bool>(engine->getValue("isRunning").value()));
}

TEST_F(WebSocketAudioEngineTest, StartedOnPortZeroItsPortReadsThePortItListensOn) {
    auto engine = startedEngine();
    const unsigned port = ZVAny::convert<unsigned>(engine->getValue("port").value());
    // The configuration asked for 0, so a value other than 0 shows that the property follows the
    // bound port and not the setting.
    ASSERT_NE(port, 0u) << "a client could not find the engine by its port";
    EXPECT_EQ(port, engine->getListeningPort());
    // A client that knows only the engine's "port" reaches it.
    NodePeer peer(kPeer, std::vector<std::string>{"client", "ws://127.0.0.1:" + std::to_string(port)});
    ASSERT_FALSE(peer.waitFor("open").is_null());
    const auto reply = roundTrip(peer, {{"floats", std::vector<float>{0.25f}}});
    ASSERT_FALSE(reply.is_null());
    EXPECT_EQ(reply["floats"].get<std::vector<float>>(), std::vector<float>{0.5f});

    // Stopped, it listens nowhere: the port asked for again, and the next start picks anew.
    engine->callAction("stop", {});
    // The bound port is forgotten on stop, and the property falls back to the configured 0.
    EXPECT_EQ(ZVAny::convert<unsigned>(engine->getValue("port").value()), 0u);
    ASSERT_TRUE(engine->callAction("start", {}).isSuccess());
    EXPECT_EQ(ZVAny::convert<unsigned>(engine->getValue("port").value()), engine->getListeningPort());
    EXPECT_NE(engine->getListeningPort(), 0u);
}

TEST_F(WebSocketAudioEngineTest, RepliesToEveryPayloadLengthWithoutLeavingTheSession) {
    // Declared before the engine, so it is destroyed after it and can take lines logged until the
    // engine is gone.
    test::CapturingLogDestination log;
    auto engine = startedEngine();
    auto peer = connectedClient(*engine);
    struct Case {
        const char* name;
        std::string hex;
        // Size of the reply in bytes. Zero means that an empty message is sent back, not that no
        // message comes.
        std::size_t replyBytes;
    };
    // Twelve bytes are three whole floats and come back as twelve. Thirteen are not a multiple of
    // 4, so the whole payload is turned down, not just the odd byte.
    const Case cases[] = {
        {"three samples", "0000803f000000400000c03f", 12},
        {"empty", "", 0},
        {"thirteen bytes", "0000803f000000400000c03f00", 0},
    };
    for (const auto& c : cases) {
        const auto reply = roundTrip(*peer, {{"hex", c.hex}});
        // Every payload must get a reply, or a client that waits for one answer per block would
        // hang.
        ASSERT_FALSE(reply.is_null()) << c.name;
        EXPECT_TRUE(reply["binary"].get<bool>()) << c.name;
        EXPECT_EQ(reply["bytes"], c.replyBytes) << c.name;
    }
    EXPECT_TRUE(log.contains("[WebSocketAudioEngine] Payload size is not a multiple of float size (4 bytes)."));
    EXPECT_TRUE(log.contains("[WebSocketAudioEngine] Empty or invalid audio buffer received"));

    // A text message: logged, no reply, and the next block is answered as usual.
    peer->command({{"op", "send"}, {"text", "hello"}});
    // Were the text message answered, that answer would be read here in place of the doubled
    // block, so the match also shows that it got none.
    const auto reply = roundTrip(*peer, {{"floats", {1.0f}}});
    EXPECT_EQ(reply["floats"], nlohmann::json::array({2.0}));
    EXPECT_TRUE(log.contains("[WebSocketAudioEngine] Text messages are not supported; send binary audio blocks."));
    EXPECT_TRUE(hasClients(*engine));
}

TEST_F(WebSocketAudioEngineTest, RunsABlockLongerThanTheGraphInSubBlocksAndAnswersItWhole) {
    // With a capacity of 480 frames, the 4800 samples take ten passes through the graph.
    auto engine = startedEngine(/*maxFrames*/ 480);
    auto peer = connectedClient(*engine);
    // Runs from -2400 to 2399, so every sample differs and a lost, repeated or swapped sub-block
    // shows up. Whole numbers of this size double exactly.
    const std::vector<float> input = test::ramp(4800, -2400.0f);
    const auto reply = roundTrip(*peer, {{"floats", input}});
    const auto output = reply["floats"].get<std::vector<float>>();
    ASSERT_EQ(output.size(), 4800u);
    // Stops at the first mismatch, since a shifted sub-block would otherwise report thousands of
    // samples.
    for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ(output[i], 2.0f * input[i]) << "sample " << i;
}

TEST_F(WebSocketAudioEngineTest, ClosesAConnectionWhoseMessageExceeds16MiB) {
    auto engine = startedEngine();
    auto peer = connectedClient(*engine);
    // One float more than 16 MiB and still a multiple of 4, so only the size limit can be the
    // cause of the close.
    peer->command({{"op", "send"}, {"zeros", 16777216 + 4}});
    const auto closed = peer->waitFor("close");
    ASSERT_FALSE(closed.is_null());
    // 1009 is the WebSocket close code for a message that is too big.
    EXPECT_EQ(closed["code"], 1009);
}

TEST_F(WebSocketAudioEngineTest, CountsOnlyConnectionsThatUpgraded) {
    auto engine = startedEngine();
    // A raw socket is used because the scripted client would perform the upgrade that this test
    // must leave out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(engine->getListeningPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char* http = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_GT(::send(fd, http, std::strlen(http), MSG_NOSIGNAL), 0);
    char answer[256];
    EXPECT_GT(::recv(fd, answer, sizeof answer, 0), 0) << "the HTTP request is answered";
    ::close(fd);
    // Gives the server time to notice the close before the state is read. Reading at once could
    // miss a wrongly counted session.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(hasClients(*engine)) << "an HTTP exchange and its close count for nothing";

    auto peer = connectedClient(*engine);
    // The same engine then counts a real session up and down, which would go wrong if the plain
    // HTTP close had changed the count.
    EXPECT_TRUE(becomes(*engine, true));
    peer->command({{"op", "close"}, {"code", 1000}});
    ASSERT_FALSE(peer->waitFor("close").is_null());
    EXPECT_TRUE(becomes(*engine, false));
}

TEST_F(WebSocketAudioEngineTest, ATakenPortFailsTheStartAndLeavesTheGraphStopped) {
    // Hold a port of our own, then ask the engine for it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port field stays 0, so the system picks a free port. Holding it on all interfaces makes
    // it collide with the engine's own bind.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // Passed in as the size of the buffer and overwritten with the size of the address. The call
    // fills in the port that was picked.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const unsigned port = ntohs(address.sin_port);

    WebSocketAudioEngine engine("wsengine", {{"graph", ZVAny(test::doublingGraph("g"))}, {"port", ZVAny(port)}});
    const auto started = engine.callAction("start", {});
    ASSERT_TRUE(started.isError());
    // Only the start of the message is compared, because the system's reason follows the colon and
    // its wording can vary.
    EXPECT_EQ(started.error().message.rfind("Could not start WebSocket server on port " + std::to_string(port) + ": ", 0),
              0u)
        << started.error().message;
    // A failed bind must not leave the engine half started with a running graph.
    EXPECT_FALSE(ZVAny::convert<bool>(engine.getValue("isRunning").value()));
    ::close(fd);
    // The graph was left stopped: starting again (the port is free now) starts it.
    EXPECT_TRUE(engine.callAction("start", {}).isSuccess());
    // A second start is refused, which also confirms that the one before it really started the
    // graph.
    EXPECT_EQ(engine.callAction("start", {}).error().message, "Could not start audio graph because it is already running.");
}

TEST_F(WebSocketAudioEngineTest, APooledPortTakenByAnotherProgramMovesTheStartToTheNextPooledPort) {
    // No port is configured, so the engine takes one from the shared pool on creation. An explicit
    // port, as in the test before, fails instead of moving on.
    WebSocketAudioEngine engine("wsengine", {{"graph", ZVAny(test::doublingGraph("g"))}});
    // Read before the start, while the property still shows the pooled port that is about to be
    // blocked.
    const unsigned pooled = ZVAny::convert<unsigned>(engine.getValue("port").value());
    // Another program (another server, say) listens on the engine's pooled port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR lets the bind succeed even if connections from an earlier test still linger on
    // this port.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(pooled));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    const auto started = engine.callAction("start", {});
    ASSERT_TRUE(started.isSuccess()) << started.error().message;
    // Read again after the start, because the property now shows the port the engine moved to.
    const unsigned moved = ZVAny::convert<unsigned>(engine.getValue("port").value());
    EXPECT_NE(moved, pooled);
    // The new port must still come from the pool's range, 12346 to 12446, and not be one picked by
    // the system.
    EXPECT_GE(moved, 12346u);
    EXPECT_LE(moved, 12446u);
    EXPECT_EQ(engine.getListeningPort(), moved);
    // Shows that the engine really serves on the new port and does not merely report it.
    auto peer = connectedClient(engine);
    EXPECT_EQ(roundTrip(*peer, {{"floats", {0.25}}})["floats"], nlohmann::json({0.5}));
    ::close(fd);
    engine.callAction("stop", {});
    // The port the other program held is not handed out again; the one moved to goes back.
    WebSocketAudioEngine next("wsengine2", {});
    EXPECT_NE(ZVAny::convert<unsigned>(next.getValue("port").value()), pooled);
}

TEST_F(WebSocketAudioEngineTest, WithoutAGraphStartFailsAndTheRestDoesNothing) {
    // The port is valid, so the missing graph is the only reason for the start to fail.
    WebSocketAudioEngine engine("wsengine", {{"port", ZVAny(0u)}});
    EXPECT_EQ(engine.callAction("start", {}).error().message, "No audio graph has been configured.");
    EXPECT_TRUE(engine.callAction("stop", {}).isSuccess());
    // Four bytes are one whole sample, so the empty result comes from the missing graph and not
    // from a bad payload size.
    EXPECT_TRUE(engine.processPayload({0, 0, 0x80, 0x3f}).empty());
    const ZVAnyMap state = ZVAny::convert<ZVAnyMap>(engine.callAction("getState", {}).value());
    // The key is present with an empty value, so a reader of the state need not tell a missing key
    // from a missing graph.
    ASSERT_TRUE(state.hasKey("graph"));
    EXPECT_EQ(state.getAny("graph").type(), ZVAnyType::Empty);

    // A graph that cannot be built leaves the engine without one, even if it had one.
    ASSERT_TRUE(engine.setValue("graph", ZVAny(test::doublingGraph("g"))).isSuccess());
    EXPECT_EQ(engine.setValue("graph", ZVAny(ZVAnyMap{{"config", ZVAny(ZVAnyMap{{"maxNumberOfFrames", ZVAny(-1)}})}}))
                  .error()
                  .message,
              "Failed to create AudioGraph from provided configuration. Could not configure audio graph: "
              "maxNumberOfFrames must be between 0 and 4294967295.");
    // The same error as with no graph at all: the earlier one is not kept as a fallback.
    EXPECT_EQ(engine.callAction("start", {}).error().message, "No audio graph has been configured.");

    ASSERT_TRUE(engine.setValue("graph", ZVAny(test::doublingGraph("g"))).isSuccess());
    ASSERT_TRUE(engine.callAction("start", {}).isSuccess());
    // Replacement is refused while running, although the same call succeeded just before the
    // start.
    EXPECT_EQ(engine.setValue("graph", ZVAny(test::doublingGraph("h"))).error().message,
              "Cannot replace the graph while the engine is running.");
}

TEST_F(WebSocketAudioEngineTest, TakesItsPortFromThePoolAndGivesItBackOnce) {
    PortPool& pool = PortPool::shared();
    // Takes a port and returns it at once to learn which one comes next. The test relies on the
    // pool handing the same one to the following taker.
    const auto lowest = pool.take();
    ASSERT_TRUE(lowest.has_value());
    pool.give_back(*lowest);
    // Counted after the port went back, so it is the full number that each later check compares
    // with.
    const std::size_t free = pool.available();
    {
        WebSocketAudioEngine engine("wsengine", {});
        EXPECT_EQ(ZVAny::convert<unsigned>(engine.getValue("port").value()), *lowest);
        EXPECT_EQ(pool.available(), free - 1);
        // An explicit port releases the pooled one at once, not only when the engine is destroyed.
        ASSERT_TRUE(engine.setValue("port", ZVAny(40000u)).isSuccess());
        EXPECT_EQ(pool.available(), free) << "the pooled port went back";
        // 40000 did not come from the pool, so replacing it must not return anything. Handing back
        // the old port a second time would raise the count.
        ASSERT_TRUE(engine.setValue("port", ZVAny(40001u)).isSuccess());
        EXPECT_EQ(pool.available(), free) << "nothing more goes back";
        ASSERT_TRUE(engine.setValue("sampleRate", ZVAny(48000u)).isSuccess());
        EXPECT_EQ(ZVAny::convert<unsigned>(engine.getValue("sampleRate").value()), 48000u);
    }
    {
        // Keeps its pooled port to the end of the block, so here the destructor has to return it.
        WebSocketAudioEngine engine("wsengine", {});
        EXPECT_EQ(pool.available(), free - 1);
    }
    EXPECT_EQ(pool.available(), free) << "destruction gives the pooled port back";
}

TEST_F(WebSocketAudioEngineTest, RefusesPortsAndRatesOutOfRangeInsteadOfWrappingThem) {
    // Starts from a known valid port, so that every refusal below can be shown to leave the value
    // as it was.
    WebSocketAudioEngine engine("wsengine", {{"port", ZVAny(40000u)}});
    // As JSON-RPC hands them over: no silent wrap (70000 is not 4464, 65537 not 1, -1 not 2^32-1).
    const ZVAny badPorts[] = {ZVAny(70000), ZVAny(65536), ZVAny(65537), ZVAny(-1), ZVAny(1.5), ZVAny(4294967296LL),
                              ZVAny("eighty"), ZVAny(true)};
    for (const ZVAny& port : badPorts) {
        const Result<void> set = engine.setValue("port", port);
        ASSERT_TRUE(set.isError());
        // Compares only the fixed start of the message, since the rest depends on the value.
        EXPECT_EQ(set.error().message.rfind("Invalid port ", 0), 0u) << set.error().message;
        EXPECT_EQ(ZVAny::convert<unsigned>(engine.getValue("port").value()), 40000u);
    }
    // The edges of the accepted range. Zero is valid and asks the system for a port at start.
    for (const unsigned port : {0u, 1u, 65535u})
        EXPECT_TRUE(engine.setValue("port", ZVAny(port)).isSuccess()) << port;

    // Negative, zero, fractional and far too large values. A fraction such as 44100.5 is refused
    // and not rounded.
    const ZVAny badRates[] = {ZVAny(-5), ZVAny(0), ZVAny(0.5), ZVAny(44100.5), ZVAny(999999999)};
    for (const ZVAny& rate : badRates) {
        const Result<void> set = engine.setValue("sampleRate", rate);
        ASSERT_TRUE(set.isError());
        EXPECT_EQ(set.error().message.rfind("Invalid sampleRate ", 0), 0u) << set.error().message;
        // No rate was configured, so 16000 is the default, and the refused values leave it in
        // place.
        EXPECT_EQ(ZVAny::convert<unsigned>(engine.getValue("sampleRate").value()), 16000u);
    }

    // In a configuration the refusal fails the creation, with the reason.
    for (const auto& [key, value] : {std::pair{"port", ZVAny(70000)}, std::pair{"sampleRate", ZVAny(-5)}}) {
        // The creation returns an error instead of an engine that quietly runs on a default value.
        const Result<std::string> id = Zentrova::createEngine(
            {{"type", ZVAny("Zentrova.WebSocket")}, {"config", ZVAny(ZVAnyMap{{key, value}})}});
        ASSERT_TRUE(id.isError()) << key;
        // Searches anywhere in the message, so text put around the engine's own reason does not
        // matter.
        EXPECT_NE(id.error().message.find(std::string("Invalid ") + key), std::string::npos) << id.error().message;
    }
}

TEST_F(WebSocketAudioEngineTest, IsBuiltByTheEngineFactoryAsZentrovaWebSocket) {
    // From here on the engine is known only by its id, and each call goes through the SDK's static
    // functions.
    Result<std::string> id = Zentrova::createEngine(
        {{"type", ZVAny("Zentrova.WebSocket")},
         {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(test::doublingGraph("fg"))}, {"port", ZVAny(0u)}})}});
    ASSERT_TRUE(id.isSuccess()) << id.error().message;
    EXPECT_EQ(ZVAny::convert<std::string>(Zentrova::getValue(id.value(), "type").value()), "Zentrova.WebSocket");
    EXPECT_TRUE(Zentrova::callAction(id.value(), "start", {}).isSuccess());
    // The engine is still running, so destroying it must work without a stop first.
    EXPECT_TRUE(Zentrova::destroyEngine(id.value()).isSuccess());
}

} // namespace
