// Peers ask `zentrova serve` to create and hold more than a control server should: a player
// loading a small file that decodes to hundreds of megabytes, engines by the dozen, a graph of
// hundreds of nodes, a diagnostic recorder keeping half an hour of samples, a render of 30,000 s.
// Each is refused with an error naming its limit and the setting, the server's peak memory hardly
// moves, a bystander's /health is answered at once, and an option changes a limit.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <iostream>
#include <string>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;

// What the attacks may add to the server's peak resident memory. Decoded whole, the file below
// alone would add some 160 MB (twice that while its storage grows).
constexpr long kRefusedGrowthKilobytes = 64 * 1024;

std::string rpcText(TestClient& session, const std::string& method, const std::string& params) {
    static int id = 0;
    session.sendFrame(1, R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":")" + method +
                             R"(","params":)" + params + "}");
    for (;;) {
        auto frame = session.readFrame(std::chrono::seconds(60));
        if (!frame)
            return {};
        if (frame->opcode == 9) {
            session.sendFrame(10, frame->text());
            continue;
        }
        return frame->text();
    }
}

std::string errorText(const std::string& reply) {
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("error"))
        return {};
    return parsed["error"]["message"].get<std::string>();
}

std::string manualEngine(const std::string& config) {
    return R"({"config":{"type":"Zentrova.Manual","config":)" + config + "}}";
}

using ServeLimits = ServeMemoryTest;

TEST_F(ServeLimits, WhatAPeerMayMakeTheServerCreateIsBoundedAndEachRefusalNamesItsSetting) {
    // Fifteen minutes of silence at 44.1 kHz: a few dozen kilobytes of Ogg Vorbis, 159 MB decoded.
    const std::string ogg = root_ / "assets/user/silence.ogg";
    ASSERT_EQ(std::system(("head -c 79380000 /dev/zero | oggenc -Q -q -1 --raw --raw-chan=1 --raw-rate=44100 -o '" +
                           ogg + "' -")
                              .c_str()),
              0);
    ASSERT_LT(fs::file_size(ogg), 1u << 20);

    ServeProcess server(assets());
    ServeProcess quiet(assets());
    TestClient session(server.port());
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
    const long before = server.statusKilobytes("VmHWM");
    ASSERT_GT(before, 0);
    // After each attack, a bystander's /health, five times, each beside a server nobody attacks.
    HealthWatch health(server.port(), quiet.port(), std::chrono::seconds(5));
    const auto checkHealth = [&] {
        for (int i = 0; i < 5; ++i)
            health.check();
    };

    const std::string player = rpcText(session, "createEngine",
                                   manualEngine(R"({"graph":{"nodes":[{"type":"Zentrova.AudioPlayer","id":"player"}]}})"));
    ASSERT_TRUE(errorText(player).empty()) << player;
    const std::string loaded =
        rpcText(session, "callAction", R"({"objectURI":"player","actionName":"load","params":{"audioFilePath":"@user/silence.ogg"}})");
    EXPECT_NE(errorText(loaded).find("exceeds the limit of 134217728 bytes (setting maxDecodedAudioBytes)"), std::string::npos)
        << loaded;
    checkHealth();

    // 32 engines alive at once, the player's among them: the 32nd is the last one made.
    std::vector<std::string> made;
    std::string refused;
    for (int i = 0; i < 40 && refused.empty(); ++i) {
        const std::string reply = rpcText(session, "createEngine", manualEngine("{}"));
        if (errorText(reply).empty())
            made.push_back(nlohmann::json::parse(reply)["result"].get<std::string>());
        else
            refused = errorText(reply);
    }
    EXPECT_EQ(made.size(), 31u);
    EXPECT_EQ(refused, "Could not create engine: One more engine exceeds the limit of 32 engines alive at once "
                       "(setting maxEngines)");
    checkHealth();
    for (const std::string& engine : made)
        EXPECT_TRUE(errorText(rpcText(session, "callAction",
                                R"({"objectURI":"zentrova","actionName":"destroyEngine","params":{"engineID":")" +
                                    engine + R"("}})"))
                        .empty());

    // Whole graphs of too many nodes are not built (an engine drops a graph it cannot make);
    // nodes added one by one are refused by name.
    std::string nodes;
    for (int i = 0; i < 254; ++i)
        nodes += std::string(i == 0 ? "" : ",") + R"({"type":"Zentrova.Gain"})";
    const std::string full = rpcText(session, "createEngine", R"({"config":{"type":"Zentrova.Offline","id":"full","config":)"
                                                          R"({"graph":{"id":"fullGraph","nodes":[)" + nodes + "]}}}}");
    ASSERT_TRUE(errorText(full).empty()) << full;
    const std::string added =
        rpcText(session, "callAction", R"({"objectURI":"fullGraph","actionName":"addNode","params":{"type":"Zentrova.Gain"}})");
    EXPECT_EQ(errorText(added), "Could not add node to audio graph: A graph of 257 nodes exceeds the limit of 256 nodes "
                              "per graph (setting maxNodesPerGraph)");

    const std::string diag = rpcText(session, "createEngine",
                                 R"({"config":{"type":"Zentrova.Offline","id":"diag","config":{"graph":{"id":"diagGraph"}}}})");
    ASSERT_TRUE(errorText(diag).empty()) << diag;
    const std::string recorder = rpcText(session, "callAction",
                                     R"({"objectURI":"diagGraph","actionName":"addNode","params":)"
                                     R"({"type":"Zentrova.DiagnosticRecorder","config":{"sampleSeconds":2000}}})");
    EXPECT_NE(errorText(recorder).find("sampleSeconds 2000 exceeds the limit of 60 seconds (setting maxSampleSeconds)"),
              std::string::npos)
        << recorder;

    const std::string render = rpcText(
        session, "createEngine",
        R"({"config":{"type":"Zentrova.Offline","id":"long","config":{"sampleRate":48000,"maxNumberOfSecondsToRender":30000,"graph":{}}}})");
    ASSERT_TRUE(errorText(render).empty()) << render;
    const std::string rendered =
        rpcText(session, "callAction", R"({"objectURI":"long","actionName":"process","params":{}})");
    EXPECT_EQ(errorText(rendered), "A render of 30000 seconds exceeds the limit of 3600 seconds (setting maxRenderSeconds)");
    checkHealth();

    const long after = server.statusKilobytes("VmHWM");
    std::cout << "peak resident memory " << before << " kB before, " << after << " kB after; " << health.summary()
              << "\n";
    EXPECT_LT(after - before, kRefusedGrowthKilobytes);
    // Answered at once: within 100 ms of twice what the machine takes anyway, at the median and at
    // the 90th percentile. A loaded machine may hold up a check now and then, never the run of them,
    // where a server that decodes the file or builds what it was asked for holds up every check made
    // after that attack.
    EXPECT_EQ(health.unanswered(), 0);
    EXPECT_LT(health.attacked(0.5), 100.0 + 2 * health.quiet(0.5)) << health.summary();
    EXPECT_LT(health.attacked(0.9), 100.0 + 2 * health.quiet(0.9)) << health.summary();
    EXPECT_TRUE(server.running());
}

TEST_F(ServeLimits, AnOptionChangesALimitAndZeroLiftsIt) {
    ServeProcess server(assets(), {"--max-engines", "3", "--max-nodes-per-graph", "0", "--max-node-threads", "2",
                                   "--max-output-bytes", "1000"});
    TestClient session(server.port());
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
    EXPECT_TRUE(errorText(rpcText(session, "createEngine", manualEngine("{}"))).empty());
    std::string nodes;
    for (int i = 0; i < 300; ++i)
        nodes += std::string(i == 0 ? "" : ",") + R"({"type":"Zentrova.Gain"})";
    const std::string big = rpcText(session, "createEngine", R"({"config":{"type":"Zentrova.Offline","id":"big","config":)"
                                                         R"({"graph":{"id":"bigGraph","nodes":[)" + nodes + "]}}}}");
    EXPECT_TRUE(errorText(big).empty()) << big.substr(0, 300);
    const std::string added =
        rpcText(session, "callAction", R"({"objectURI":"bigGraph","actionName":"addNode","params":{"type":"Zentrova.Gain"}})");
    EXPECT_TRUE(errorText(added).empty()) << added;
    // A WebSocket server node holds two threads (its network thread and its broadcast task).
    const std::string servers = rpcText(session, "createEngine", R"({"config":{"type":"Zentrova.Offline","id":"ws","config":)"
                                                             R"({"graph":{"id":"wsGraph"}}}})");
    ASSERT_TRUE(errorText(servers).empty()) << servers;
    const std::string node = R"({"objectURI":"wsGraph","actionName":"addNode","params":{"type":"Zentrova.WebSocketServer","config":{"port":0}}})";
    const std::string first = rpcText(session, "callAction", node);
    EXPECT_TRUE(errorText(first).empty()) << first;
    const std::string second = rpcText(session, "callAction", node);
    EXPECT_NE(errorText(second).find("exceeds the limit of 2 threads (setting maxNodeThreads)"), std::string::npos) << second;
    EXPECT_NE(errorText(rpcText(session, "createEngine", manualEngine("{}"))).find("(setting maxEngines)"), std::string::npos);

    // Uploads into the output directory are refused on their announced length.
    const std::string body = "--zb\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n\r\n" +
                             std::string(2000, 'x') + "\r\n--zb--\r\n";
    TestClient upload(server.port());
    upload.send("POST /assets/output HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=zb\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const HttpAnswer answer = parseAnswer(upload.readUntilClosed(std::chrono::seconds(10)));
    EXPECT_EQ(answer.status, 413);
    EXPECT_NE(answer.body.find("(setting maxOutputBytes)"), std::string::npos) << answer.body;
    EXPECT_FALSE(fs::exists(root_ / "assets/output/big.bin"));
}

TEST_F(ServeLimits, PeersThatStopReadingAreHeldToTheTotalOfRepliesWaitingToBeSent) {
    // Eight engines with 256 KiB names make the list of engines a 2 MiB reply to a request of a
    // hundred bytes. Six peers ask for it eight times each and read nothing: each alone may hold
    // 64 MiB, and together they would hold 96 MiB. Over the total given here, a reply that finds no
    // room is refused before it is made, or the sessions holding the most are ended until the rest
    // fits, and a session that reads is served all the while.
    const std::string log = root_ / "serve.log";
    ServeProcess server(assets(), {"--max-send-queue-bytes", "8388608"}, log);
    TestClient session(server.port());
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
    for (int i = 0; i < 8; ++i) {
        const std::string id = std::to_string(i) + std::string(256 * 1024, 'e');
        const std::string made = rpcText(session, "createEngine",
                                     R"({"config":{"type":"Zentrova.Manual","id":")" + id + R"(","config":{}}})");
        ASSERT_TRUE(errorText(made).empty()) << made.substr(0, 200);
    }
    const long before = server.statusKilobytes("VmHWM");
    ASSERT_GT(before, 0);

    const std::vector<uint8_t> list = TestClient::frame(
        1, R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"engines"}})");
    std::vector<std::unique_ptr<TestClient>> stalled;
    for (int i = 0; i < 6; ++i) {
        stalled.push_back(std::make_unique<TestClient>(server.port(), "127.0.0.1", 4096));
        ASSERT_NE(stalled.back()->upgrade("/").find(" 101 "), std::string::npos);
        for (int n = 0; n < 8; ++n)
            stalled.back()->send(list);
    }
    const auto logHolds = [&](const std::string& text) {
        std::ifstream in(log);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.find(text) != std::string::npos;
    };
    // Each session stays far within its own 64 MiB: an end for a full queue, or a reply refused
    // before it is made for want of room, is the total's doing.
    const std::string ended = "session onError: Send queue full";
    const std::string refused = "would exceed the limit of 8388608 bytes (setting maxTotalSendQueueBytes)";
    bool heldToTheTotal = false;
    for (int n = 0; n < 600 && !heldToTheTotal; ++n) {
        // The session that reads is answered meanwhile.
        const std::string reply = rpcText(session, "getValue", R"({"objectURI":"zentrova","key":"buildNumber"})");
        EXPECT_NE(reply.find(R"("result":1})"), std::string::npos) << reply;
        heldToTheTotal = logHolds(ended) || logHolds(refused);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(heldToTheTotal);
    // Then until the server has made what it still takes on, waiting on answers rather than on its
    // processor time (a server the loaded machine gives no processor uses none either): the reader
    // asks for the list itself and reads its answer, and once the server's peak memory stayed as it was
    // around two such answers in a row, the server had turns at what the peers left it and held no
    // more for it.
    long peak = server.statusKilobytes("VmHWM");
    for (int n = 0, still = 0; n < 100 && still < 2; ++n) {
        const std::string reply = rpcText(session, "getValue", R"({"objectURI":"zentrova","key":"engines"})");
        // The list, or its refusal while the peers' replies hold the total.
        EXPECT_TRUE(reply.find(R"("result":[)") != std::string::npos || reply.find(refused) != std::string::npos)
            << reply.substr(0, 200);
        const long now = server.statusKilobytes("VmHWM");
        still = now == peak ? still + 1 : 0;
        peak = now;
    }
    const long after = server.statusKilobytes("VmHWM");
    std::cout << "peak resident memory " << before << " kB before, " << after << " kB with six peers not reading\n";
    // The total, a reply being built and sent on, and the allocator's ways; far below the 96 MiB
    // the peers would make the server hold.
    EXPECT_LT(after - before, 48l * 1024);
    EXPECT_TRUE(server.running());
}

TEST_F(ServeLimits, TheSendStallTimeIsTheOptionsAndAPeerThatTakesNothingEndsAfterIt) {
    // Two peers each ask once for an 8 MiB reply and answer the heartbeat's pings until it begins to
    // come, then neither read nor answer a ping. Their heartbeats fail after some 12 s. One server
    // gives such peers the default (6 s): by then they have taken nothing for longer, so their
    // sessions end and give their room back. The other is told to give them an hour: its peers are
    // still there after 20 s. A reader is served throughout.
    struct Server {
        std::string log;
        std::unique_ptr<ServeProcess> process;
        std::unique_ptr<TestClient> session;
        std::unique_ptr<TestClient> stalled;
    };
    Server servers[2];
    for (int s = 0; s < 2; ++s) {
        Server& server = servers[s];
        server.log = root_ / ("serve" + std::to_string(s) + ".log");
        const std::vector<std::string> options =
            s == 0 ? std::vector<std::string>{} : std::vector<std::string>{"--send-stall-seconds", "3600"};
        server.process = std::make_unique<ServeProcess>(assets(), options, server.log);
        TestClient setup(server.process->port());
        ASSERT_NE(setup.upgrade("/").find(" 101 "), std::string::npos);
        for (int i = 0; i < 8; ++i) {
            const std::string id = std::to_string(i) + std::string(1024 * 1024, 'e');
            const std::string made = rpcText(setup, "createEngine",
                                         R"({"config":{"type":"Zentrova.Manual","id":")" + id + R"(","config":{}}})");
            ASSERT_TRUE(errorText(made).empty()) << made.substr(0, 200);
        }
    }
    for (Server& server : servers) {
        server.stalled = std::make_unique<TestClient>(server.process->port(), "127.0.0.1", 4096);
        ASSERT_NE(server.stalled->upgrade("/").find(" 101 "), std::string::npos);
        server.stalled->send(TestClient::frame(
            1, R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"engines"}})"));
    }
    // Making the reply takes seconds on a loaded machine. A peer that left the pings written meanwhile
    // unanswered would be ended by its heartbeat for them, whatever the send stall time, as soon as
    // the reply had been out for a pong time-out: its pings are answered until the reply's first
    // bytes come. From then on the pings wait behind the reply, and only the stall time judges it.
    bool began[2] = {false, false};
    const auto asked = std::chrono::steady_clock::now();
    while (!(began[0] && began[1])) {
        ASSERT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(240)) << "no reply began";
        for (int s = 0; s < 2; ++s) {
            if (began[s])
                continue;
            TestClient& stalled = *servers[s].stalled;
            const auto frame = stalled.readFrame(std::chrono::milliseconds(100));
            if (frame && frame->opcode == 9)
                stalled.sendFrame(10, frame->text());
            began[s] = (frame && frame->opcode != 9) || (!frame && !stalled.buffered().empty());
            ASSERT_FALSE(stalled.ended()) << "a peer asking for the list was ended before its reply came";
        }
    }
    // The readers come only now: one that answered no ping while the other server was set up (seconds
    // on a loaded machine) would have been ended by its heartbeat.
    for (Server& server : servers) {
        server.session = std::make_unique<TestClient>(server.process->port());
        ASSERT_NE(server.session->upgrade("/").find(" 101 "), std::string::npos);
    }
    const auto ended = [](const Server& server) {
        std::ifstream in(server.log);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.find("session onError: Send queue full") != std::string::npos;
    };
    const auto start = std::chrono::steady_clock::now();
    while (!ended(servers[0]) && std::chrono::steady_clock::now() - start < std::chrono::seconds(90)) {
        for (Server& server : servers) {
            const std::string reply = rpcText(*server.session, "getValue", R"({"objectURI":"zentrova","key":"buildNumber"})");
            EXPECT_NE(reply.find(R"("result":1})"), std::string::npos) << reply;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended(servers[0])) << "the default send stall time ends a peer that takes nothing; its log:\n"
                                   << sessionEnds(servers[0].log);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended(servers[1])) << "an hour's send stall time keeps it";
    for (Server& server : servers)
        EXPECT_TRUE(server.process->running());
}

TEST_F(ServeLimits, RequestsWaitingToBeAnsweredAreHeldToATotalAndEveryPeerIsAnswered) {
    // A long render holds the request thread while sixteen peers each send a request of 8 MiB:
    // each session may hold one, and together they would make the server hold 128 MiB. Over the
    // total given here, the next request is read only once the request thread has answered others,
    // so its peer waits instead, and every peer gets its answer in the end.
    ServeProcess server(assets(), {"--max-receive-queue-bytes", "8388608"});
    TestClient requester(server.port());
    ASSERT_NE(requester.upgrade("/").find(" 101 "), std::string::npos);
    const std::string created = rpcText(requester, "createEngine",
                                    R"({"config":{"type":"Zentrova.Offline","config":{"sampleRate":48000,)"
                                    R"("bufferDurationMs":1,"maxNumberOfSecondsToRender":1000,"graph":{}}}})");
    ASSERT_TRUE(errorText(created).empty()) << created;
    const std::string engine = nlohmann::json::parse(created)["result"].get<std::string>();
    const long before = server.statusKilobytes("VmHWM");
    ASSERT_GT(before, 0);
    // A thousand seconds of audio in blocks of 1 ms: seconds of work on the request thread.
    requester.sendFrame(1, R"({"jsonrpc":"2.0","id":1,"method":"callAction","params":{"objectURI":")" + engine +
                               R"(","actionName":"process","params":{}}})");

    constexpr int kPeers = 16;
    const std::vector<uint8_t> request = TestClient::frame(
        1, R"({"jsonrpc":"2.0","id":7,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber",)"
           R"("note":")" + std::string(8u * 1024 * 1024 - 256, 'n') + R"("}})");
    std::vector<std::unique_ptr<TestClient>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<TestClient>(server.port()));
        ASSERT_NE(peers.back()->upgrade("/").find(" 101 "), std::string::npos);
    }
    // Each peer from a thread of its own: one the server does not read from yet blocks in send.
    std::vector<std::string> replies(kPeers);
    std::vector<std::thread> sending;
    for (int i = 0; i < kPeers; ++i)
        sending.emplace_back([&, i] {
            TestClient& peer = *peers[static_cast<std::size_t>(i)];
            try {
                peer.send(request);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
                while (std::chrono::steady_clock::now() < deadline && !peer.ended()) {
                    const auto frame = peer.readFrame(std::chrono::milliseconds(200));
                    if (!frame)
                        continue;
                    if (frame->opcode == 9) {
                        peer.sendFrame(10, frame->text());
                        continue;
                    }
                    replies[static_cast<std::size_t>(i)] = frame->text();
                    return;
                }
            } catch (const std::exception& e) {
                replies[static_cast<std::size_t>(i)] = std::string("<closed: ") + e.what() + ">";
            }
        });
    for (auto& thread : sending)
        thread.join();
    const long after = server.statusKilobytes("VmHWM");
    std::cout << "peak resident memory " << before << " kB before, " << after
              << " kB after sixteen requests of 8 MiB behind a render\n";
    for (int i = 0; i < kPeers; ++i)
        EXPECT_NE(replies[static_cast<std::size_t>(i)].find(R"("id":7)"), std::string::npos)
            << "peer " << i << ": " << replies[static_cast<std::size_t>(i)].substr(0, 200);
    // The total, the request being answered (about four times its size while parsed), its copy on
    // the way to the request thread and the allocator's ways; far below the 128 MiB the peers would
    // make the server hold.
    EXPECT_LT(after - before, 88l * 1024);
    EXPECT_TRUE(server.running());
}

// A request is bounded by its size, not refused for the memory its many small values take: with
// the node limit lifted, a 4,000-node chain (some 400 KB of JSON, several megabytes once parsed) is
// built, and the graph answers for its last node.
TEST_F(ServeLimits, AGraphOfThousandsOfNodesIsBuiltWhenTheNodeLimitIsLifted) {
    std::string nodes;
    std::string connections = R"({"sourceNode":"inputNode","destinationNode":"g0"})";
    const int count = 4000;
    for (int i = 0; i < count; ++i) {
        const std::string id = "g" + std::to_string(i);
        nodes += (i == 0 ? "" : ",") + std::string(R"({"type":"Zentrova.Gain","id":")") + id +
                 R"(","properties":{"gain":0.5}})";
        const std::string next = i + 1 == count ? "outputNode" : "g" + std::to_string(i + 1);
        connections += R"(,{"sourceNode":")" + id + R"(","destinationNode":")" + next + R"("})";
    }
    const std::string params = R"({"config":{"type":"Zentrova.Manual","id":"chain","config":{"graph":{"nodes":[)" +
                               nodes + "],\"connections\":[" + connections + "]}}}}";
    ASSERT_GT(params.size(), 380000u);

    ServeProcess server(assets(), {"--max-nodes-per-graph", "0"});
    TestClient session(server.port());
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
    const std::string created = rpcText(session, "createEngine", params);
    EXPECT_EQ(errorText(created), "");
    EXPECT_NE(created.find(R"("result":"chain")"), std::string::npos) << created.substr(0, 300);
    EXPECT_EQ(errorText(rpcText(session, "getValue", R"({"objectURI":"g3999","key":"gain"})")), "");

    // With the default limit the same request is refused for its nodes, by the setting's name.
    ServeProcess limited(assets());
    TestClient other(limited.port());
    ASSERT_NE(other.upgrade("/").find(" 101 "), std::string::npos);
    const std::string refused = errorText(rpcText(other, "createEngine", params));
    EXPECT_NE(refused.find("(setting maxNodesPerGraph)"), std::string::npos) << refused;
}

} // namespace
} // namespace zentrova::test
