/*
 * Exercises a node that broadcasts audio over WebSocket: the port it listens on, what its
 * listeners receive, when it drops blocks, and which formats and messages it refuses. Samples
 * enter through `consume` and wait in a ring until a broadcast sends them to the connected peers,
 * which are scripted clients. A test therefore connects its listeners before it feeds. The tests
 * share one port pool, so ports taken from it by hand must go back, and the lowest free one is
 * looked up, not assumed.
 */
#include <zentrova/network/WebSocketServerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/network/PortPool.h>
#include <tests/network/audio/NetworkAudioSupport.h>
#include <tests/support/AllocationCounter.h>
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

constexpr const char* kServerPeer = "tests/network/websocket/peers/ws_peer.js";

// A listening socket of our own on every IPv4 address; -1 when the port is busy. Connections of
// earlier tests that still linger on the port (TIME_WAIT) do not make it busy.
int holdPort(uint16_t port) {
    // Port 0 lets the system choose; the caller then reads the number with getsockname. The caller
    // owns the returned descriptor and closes it to free the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes the next port and returns it at once, so the number is a prediction that holds only until
// someone else takes from the pool. The pool must not be empty here.
uint16_t lowestFreePooledPort() {
    const auto port = PortPool::shared().take();
    PortPool::shared().give_back(*port);
    return *port;
}

std::unique_ptr<NodePeer> listener(uint32_t port) {
    auto peer = std::make_unique<NodePeer>(
        kServerPeer, std::vector<std::string>{"client", "ws://127.0.0.1:" + std::to_string(port)});
    // A missing "open" is recorded as a failure but does not stop the test: the peer is returned
    // all the same.
    EXPECT_FALSE(peer->waitFor("open").is_null());
    // The server marks the session open just after it sent the 101; broadcasts before that miss it.
    std::this_thread::sleep_for(100ms);
    return peer;
}

// Feeds the node mono blocks of consecutive values from `next` on.
void feed(WebSocketServerNode& node, float& next, uint32_t frames, int blocks) {
    // `next` is the caller's and advances even for blocks the node drops, so a lost block shows up
    // as a gap in the values received.
    test::MonoBlock block(frames);
    AudioBus bus(&block.buffer);
    for (int b = 0; b < blocks; ++b) {
        for (auto& s : block.samples)
            s = next++;
        node.consume(bus);
    }
}

// Collects what the listener receives until `count` samples came.
std::vector<float> receive(NodePeer& peer, std::size_t count) {
    // Message boundaries are not fixed, so whole messages are appended until there are enough
    // samples. The result can be longer than `count`, and is shorter when a wait times out;
    // comparing it with the exact expected vector catches both.
    std::vector<float> all;
    while (all.size() < count) {
        const auto message = peer.waitFor("message");
        if (message.is_null())
            break;
        const auto samples = message["floats"].get<std::vector<float>>();
        all.insert(all.end(), samples.begin(), samples.end());
    }
    return all;
}

class WebSocketServerNodeTest : public ::testing::Test {
protected:
    void SetUp() override { test::prepareNetworkAudioTests(); }
};

TEST_F(WebSocketServerNodeTest, TakesPooledPortsInOrderReusesThemAndSkipsAnOccupiedOne) {
    test::CapturingLogDestination log;
    const uint16_t first = lowestFreePooledPort();
    {
        auto a = std::make_unique<WebSocketServerNode>(ZVAnyMap{});
        WebSocketServerNode b(ZVAnyMap{});
        EXPECT_EQ(a->getPort(), first);
        EXPECT_EQ(b.getPort(), first + 1u);
        EXPECT_TRUE(log.contains("[WebSocketServerNode] Auto-allocated port " + std::to_string(first) + " from shared pool."));
        // Destroying the node is what returns its port. `b` still holds the next one, so `c` can
        // only get `first` if it really came back.
        a.reset();
        WebSocketServerNode c(ZVAnyMap{});
        EXPECT_EQ(c.getPort(), first) << "the port went back when the first node went";
    }
    // Something else holds the lowest pooled port: the node moves on, and that port stays out.
    const int held = holdPort(first);
    // Both nodes of the block above are gone by now, so `first` is free to be bound here.
    ASSERT_GE(held, 0);
    {
        WebSocketServerNode d(ZVAnyMap{});
        EXPECT_EQ(d.getPort(), first + 1u);
        EXPECT_TRUE(log.contains("[WebSocketServerNode] Port " + std::to_string(first) + " could not be bound ("));
    }
    ::close(held);
    // `first` can be bound again, yet the pool no longer offers it; `d` gave back `first + 1`,
    // which is therefore the lowest left.
    WebSocketServerNode e(ZVAnyMap{});
    EXPECT_EQ(e.getPort(), first + 1u) << "a port that could not be bound is not handed out again";
}

TEST_F(WebSocketServerNodeTest, AnEmptyPoolFailsTheConstructionAndTheEngineThatAsksForTheNode) {
    std::vector<uint16_t> taken;
    while (const auto port = PortPool::shared().take())
        taken.push_back(*port);
    EXPECT_THROW(WebSocketServerNode(ZVAnyMap{}), std::runtime_error);
    // Through the object model: the graph's "addNode" answers the failure and adds nothing.
    std::unique_ptr<ZentrovaObject> graph(ZentrovaObjectFactory::createGraph(ZVAnyMap{{"id", ZVAny("poolless-graph")}}, nullptr));
    ASSERT_NE(graph, nullptr);
    const Result<ZVAny> added = Zentrova::callAction(
        "poolless-graph", "addNode", ZVAnyMap{{"type", ZVAny("Zentrova.WebSocketServer")}, {"id", ZVAny("poolless")}});
    // Returned before the result is checked: a failing ASSERT_TRUE leaves the test at once and
    // would otherwise keep the pool empty for later tests.
    for (const uint16_t port : taken)
        PortPool::shared().give_back(port);
    ASSERT_TRUE(added.isError());
    EXPECT_NE(added.error().message.find("no available port"), std::string::npos) << added.error().message;
    EXPECT_TRUE(Zentrova::getValue("poolless", "port").isError()) << "no such node";
    // With ports again, the same node is made.
    EXPECT_NO_THROW(WebSocketServerNode(ZVAnyMap{}));
}

TEST_F(WebSocketServerNodeTest, ARefusedConfiguredPortFailsTheConstruction) {
    const int held = holdPort(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    // Unlike a pooled port, a configured one is not replaced by the next free one: the bind error
    // reaches the caller.
    EXPECT_THROW(WebSocketServerNode(ZVAnyMap{{"port", ZVAny(static_cast<unsigned>(ntohs(address.sin_port)))}}),
                 std::system_error);
    ::close(held);
}

TEST_F(WebSocketServerNodeTest, RefusesAConfiguredPortOutOfRangeInsteadOfWrappingIt) {
    // Cut to 16 bits, 70000 would become 4464, 65537 would become 1 and -1 would become 65535, all
    // usable ports; 2.5 would truncate to 2.
    for (const ZVAny& port : {ZVAny(70000), ZVAny(65537), ZVAny(-1), ZVAny(2.5), ZVAny("eighty")}) {
        try {
            WebSocketServerNode node(ZVAnyMap{{"port", port}});
            ADD_FAILURE() << "listens on " << ZVAny::convert<unsigned>(node.getValue("port").value());
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid port ", 0), 0u) << e.what();
        }
    }
}

TEST_F(WebSocketServerNodeTest, BroadcastsWhatAccumulatedAsOneBinaryMessageToEveryListener) {
    WebSocketServerNode node(ZVAnyMap{{"port", ZVAny(0u)}});
    ASSERT_NE(node.getPort(), 0u);
    EXPECT_EQ(ZVAny::convert<unsigned>(node.getValue("port").value()), node.getPort());
    EXPECT_TRUE(node.setValue("port", ZVAny(1u)).isError()) << "read-only";
    auto one = listener(node.getPort());
    auto two = listener(node.getPort());
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(one->waitFor("message", 50ms).is_null()) << "nothing is sent while nothing came in";

    float next = 1.0f;
    feed(node, next, 480, 10);
    // Ten blocks of 480 frames make 4800 samples, counted up from 1.
    const auto expected = test::ramp(4800);
    EXPECT_EQ(receive(*one, 4800), expected);
    EXPECT_EQ(receive(*two, 4800), expected);
}

TEST_F(WebSocketServerNodeTest, StopEndsTheConnectionsAndStartResumesTheBroadcasts) {
    WebSocketServerNode node(ZVAnyMap{{"port", ZVAny(0u)}});
    auto before = listener(node.getPort());
    ASSERT_TRUE(node.callAction("stop", {}).isSuccess());
    EXPECT_FALSE(before->waitFor("close").is_null());
    ASSERT_TRUE(node.callAction("start", {}).isSuccess());
    auto after = listener(node.getPort());
    float next = 1.0f;
    feed(node, next, 100, 3);
    EXPECT_EQ(receive(*after, 300), test::ramp(300));
}

TEST_F(WebSocketServerNodeTest, DropsABlockUnlessTheRingHasStrictlyMoreRoom) {
    WebSocketServerNode node(ZVAnyMap{{"port", ZVAny(0u)}});
    node.stop(); // no broadcast empties the ring meanwhile
    float next = 0.0f;
    feed(node, next, 1000, 47);
    // 47 blocks of 1000 leave 47000 frames waiting with 1000 free. A block of 1000 is dropped
    // because the room must exceed its size; 999 fits.
    EXPECT_EQ(node.getDroppedBlocks(), 0u);
    feed(node, next, 1000, 1); // exactly 1000 frames of room
    EXPECT_EQ(node.getDroppedBlocks(), 1u);
    feed(node, next, 999, 1);
    EXPECT_EQ(node.getDroppedBlocks(), 1u);
    AudioBus unconnected;
    EXPECT_TRUE(node.consume(unconnected));
}

TEST_F(WebSocketServerNodeTest, AcceptsMonoFormatsOnly) {
    test::CapturingLogDestination log;
    WebSocketServerNode node(ZVAnyMap{{"port", ZVAny(0u)}});
    AudioBusFormat mono(16000, 1, 160), stereo(16000, 2, 160);
    EXPECT_TRUE(node.setBusFormat(mono));
    EXPECT_FALSE(node.setBusFormat(stereo));
    EXPECT_TRUE(log.contains("[WebSocketServerNode] The number of channels in the bus format must be 1."));
}

TEST_F(WebSocketServerNodeTest, ConsumeAllocatesNothing) {
    WebSocketServerNode node(ZVAnyMap{{"port", ZVAny(0u)}});
    test::MonoBlock block(160);
    AudioBus bus(&block.buffer);
    // One call before counting starts, so that anything set up on first use is not counted.
    node.consume(bus);
    test::AllocationCounter counter;
    for (int i = 0; i < 200; ++i)
        node.consume(bus);
    EXPECT_EQ(counter.getAllocationCount(), 0u);
}

TEST_F(WebSocketServerNodeTest, ClosesAListenerWhoseMessageExceeds16MiB) {
    WebSocketServerNode node(ZVAnyMap{{"port", ZVAny(0u)}});
    auto peer = listener(node.getPort());
    // Four past 16 MiB (16777216), just over the limit; 1009 is the WebSocket close code for a
    // message too big.
    peer->command({{"op", "send"}, {"zeros", 16777216 + 4}});
    const auto closed = peer->waitFor("close");
    ASSERT_FALSE(closed.is_null());
    EXPECT_EQ(closed["code"], 1009);
}

} // namespace
