/*
 * Runs a real server on a loopback port inside the test process and talks to it over plain
 * sockets, as WebSocket sessions and as raw HTTP requests. The fixture lays out a small asset
 * tree, starts the server and keeps its port for the clients; objects registered in the SDK's
 * store supply the events that sessions listen to. The tests check the order and text of answers,
 * when listeners and idle sessions end, how asset paths, uploads and caches are handled, which
 * requests the access rules admit, what reaches the log, and how starting and stopping behave.
 */
#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <tests/network/control/ControlTestSupport.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

using test::exchange;
using test::HttpAnswer;
using test::TestClient;

// An object that puts itself into the global store under the given id, so that a session can name
// it as objectURI and the test can emit its events directly. The store outlives a single test, so
// each emitter here has an id of its own.
class Emitter : public ZentrovaObject {
public:
    explicit Emitter(const std::string& id) : ZentrovaObject("node") {
        setObjectID(id);
        ZentrovaObjectStore::getInstance().addObject(this);
    }
};

// Sends one text request and takes the next frame as its reply, without comparing ids. It
// therefore fits only where nothing else is on its way to the session: a notification already
// queued would be returned in place of the reply. When no frame comes, the placeholder text makes
// the caller's comparison fail with something readable.
std::string serverRpc(TestClient& client, const std::string& request) {
    client.sendFrame(1, request);
    const auto frame = client.readDataFrame();
    return frame ? frame->text() : "<no reply>";
}

class ZentrovaWebSocketServerTest : public ::testing::Test {
protected:
    // Runs before each test and writes every file anew, so a test may replace or rename one
    // without harm to the next. The directory user-secrets is not one: it is a file beside the
    // alias directories, as is outside.txt, and both are there to be asked for and never served.
    void SetUp() override {
        test::assetTree();
        std::filesystem::create_directories(assets() / "user/sub");
        assets().write("user/a b.wav", "RIFF a b");
        assets().write("user/notes.txt", "notes");
        assets().write("user/sub/deep.wav", "deep");
        assets().write("user-secrets", "secret"); // a sibling sharing the alias's prefix
        assets().write("outside.txt", "outside");
    }
    // Empties the three alias directories but keeps the directories themselves, which the next
    // test writes into. Uploads and symbolic links made by a test go with them; without this, a
    // second upload test could find its file name taken and get a numbered one.
    void TearDown() override {
        for (const char* alias : {"system", "user", "output"})
            for (const auto& entry : std::filesystem::directory_iterator(assets() / alias))
                std::filesystem::remove_all(entry.path());
    }
    const test::ScratchDirectory& assets() { return test::assetTree(); }

    // Starts a server on loopback whatever host the caller's access names; the struct is passed by
    // value, so the caller's own stays as it was. Port 0 is asked for, and the port really in use
    // is read back into the fixture, where the clients find it. The caller must keep the returned
    // pointer, since the server lives only as long as it does.
    std::unique_ptr<ZentrovaWebSocketServer> startServer(const std::unordered_set<std::string>& origins = {"*"},
                                                         ZentrovaWebSocketServer::Access access = {}) {
        access.host = "127.0.0.1";
        auto server = std::make_unique<ZentrovaWebSocketServer>(0, origins, access);
        server->start();
        port = static_cast<uint16_t>(server->getPort());
        return server;
    }

    // The port of the server started last through startServer; 0 until then.
    uint16_t port = 0;
};

TEST_F(ZentrovaWebSocketServerTest, RepliesToEveryTextMessageInOrderAndIgnoresBinary) {
    auto server = startServer();
    TestClient client(port);
    ASSERT_NE(client.upgrade("/any/path").find("101"), std::string::npos);
    // The binary message holds a request that would be valid as text, so only its opcode can
    // account for the missing answer. Were it answered, the first reply read below would carry id
    // 9 and not id 1.
    client.sendFrame(2, R"({"jsonrpc":"2.0","id":9,"method":"getValue","params":{"objectURI":"zentrova","key":"versionName"}})");
    client.sendFrame(1, R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"versionName"}})");
    client.sendFrame(1, "not json");
    client.sendFrame(1, R"({"jsonrpc":"2.0","id":"x","method":"nope","params":{}})");
    const auto first = client.readDataFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), R"({"id":1,"jsonrpc":"2.0","result":"1.0.0"})");
    const auto second = client.readDataFrame();
    ASSERT_TRUE(second);
    // JSON-RPC reserves -32700 for text that does not parse and -32601 for an unknown method.
    // Neither error ends the session: the request after each mistake is still read.
    EXPECT_NE(second->text().find("-32700"), std::string::npos);
    const auto third = client.readDataFrame();
    ASSERT_TRUE(third);
    EXPECT_NE(third->text().find(R"("id":"x")"), std::string::npos);
    EXPECT_NE(third->text().find("-32601"), std::string::npos);
    // All three answers have been taken, so a fourth frame here would be a late answer to the
    // binary message.
    EXPECT_FALSE(client.readDataFrame(std::chrono::milliseconds(200)));
}

// A client that sends its requests without waiting for the answers (hundreds in one write, with a
// binary message, a ping and a close among them) gets one answer for each text message, in order,
// the pong where the ping was read, and the close after the last answer.
TEST_F(ZentrovaWebSocketServerTest, AnswersRequestsSentWithoutWaitingInOrder) {
    auto server = startServer();
    TestClient client(port);
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    constexpr int kRequests = 400;
    std::vector<uint8_t> burst;
    // Appends one complete frame to the burst, so that the whole conversation can leave in a
    // single send and the server finds many messages in what it reads at once.
    const auto add = [&burst](uint8_t opcode, const std::string& payload) {
        const auto frame = TestClient::frame(opcode, payload);
        burst.insert(burst.end(), frame.begin(), frame.end());
    };
    // The remainder of the id by 3 picks the kind: id 1 names an unknown method, id 2 is cut off
    // after a comma and does not parse, id 3 asks for the version. Mixing them shows that an error
    // answer neither overtakes nor delays its neighbours.
    for (int id = 1; id <= kRequests; ++id) {
        // Answers of three kinds: a value, a parse error and an unknown method.
        const std::string text =
            id % 3 == 0   ? R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                              R"(,"method":"getValue","params":{"objectURI":"zentrova","key":"versionName"}})"
            : id % 3 == 1 ? R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"nope","params":{}})"
                          : R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
        add(1, text);
        // After request 200 come a binary message and a ping. An answer to the binary one would
        // make 401 answers in all, and the ping marks a place in the stream that the pong must
        // keep.
        if (id == kRequests / 2) {
            add(2, R"({"jsonrpc":"2.0","id":0,"method":"nope","params":{}})");
            add(9, "half");
        }
    }
    // The two bytes are close code 1000 in network byte order: 0x03e8, the normal end of a
    // session. It is sent long before the answers are read, so the server has to finish them
    // first.
    add(8, std::string("\x03\xe8", 2));
    client.send(burst);

    std::vector<std::string> answers;
    // Holds how many answers had arrived when the pong did; -1 stays if no pong comes, which the
    // comparison with 200 then reports.
    int pongAfter = -1;
    bool closed = false;
    // Reads until the close frame, or until 20 seconds pass without a frame. An answer sent after
    // the close would not be collected and would show as a missing one in the count.
    while (!closed) {
        const auto frame = client.readDataFrame(std::chrono::seconds(20));
        if (!frame)
            break;
        if (frame->opcode == 10 && frame->text() == "half")
            pongAfter = static_cast<int>(answers.size());
        else if (frame->opcode == 8)
            closed = true;
        else if (frame->opcode == 1)
            answers.push_back(frame->text());
    }
    EXPECT_TRUE(closed);
    // The pong has to come after exactly 200 answers: fewer would mean it overtook answers, more
    // that it was held back behind later requests.
    EXPECT_EQ(pongAfter, kRequests / 2);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRequests));
    // Answer number id - 1 must belong to request id, so one swapped pair already fails. Parse
    // errors are told by their code alone, as the request's id could not be read from broken JSON.
    for (int id = 1; id <= kRequests; ++id) {
        const std::string& answer = answers[static_cast<std::size_t>(id - 1)];
        SCOPED_TRACE(answer);
        if (id % 3 == 0) {
            EXPECT_EQ(answer, R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":"1.0.0"})");
        } else if (id % 3 == 1) {
            EXPECT_NE(answer.find(R"("id":)" + std::to_string(id) + ","), std::string::npos);
            EXPECT_NE(answer.find("-32601"), std::string::npos);
        } else {
            EXPECT_NE(answer.find("-32700"), std::string::npos);
        }
    }
}

TEST_F(ZentrovaWebSocketServerTest, AListenerNotifiesOnlyItsSessionAndNothingAfterClose) {
    Emitter emitter("control-emitter");
    auto server = startServer();
    TestClient listening(port);
    TestClient other(port);
    ASSERT_NE(listening.upgrade().find("101"), std::string::npos);
    ASSERT_NE(other.upgrade().find("101"), std::string::npos);
    EXPECT_EQ(
        serverRpc(
            listening,
            R"({"id":1,"method":"addEventListener","params":{"objectURI":"control-emitter","eventName":"tick"}})"),
        R"({"id":1,"jsonrpc":"2.0","result":1})");
    // Emitted directly on the object, not through a request: the server has to carry the event to
    // the session by itself. Only the session that added the listener may get it, which the quiet
    // 200 ms on the other session confirm.
    emitter.emitEvent("tick", ZVAny(7));
    const auto note = listening.readDataFrame();
    ASSERT_TRUE(note);
    EXPECT_NE(note->text().find(R"("method":"processEvent")"), std::string::npos);
    EXPECT_NE(note->text().find(R"("data":7)"), std::string::npos);
    EXPECT_FALSE(other.readDataFrame(std::chrono::milliseconds(200)));

    // Closing the session removes its processor and with it the listener.
    listening.sendFrame(8, std::string("\x03\xe8", 2));
    // The frame read here is the server's answer to the close.
    ASSERT_TRUE(listening.readDataFrame());
    ASSERT_TRUE(test::eventually([&] { return emitter.removeEventListener(1) == false; }));
    emitter.emitEvent("tick", ZVAny(8));
    EXPECT_FALSE(other.readDataFrame(std::chrono::milliseconds(200)));
}

// Events an audio thread emits reach a session as the same texts as ever, byte for byte but for
// their number and time: members in byte order, the data as JSON, no top-level "id".
TEST_F(ZentrovaWebSocketServerTest, ANotificationFromAnAudioThreadKeepsItsText) {
    Emitter node("text-emitter");
    auto server = startServer();
    TestClient client(port);
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    // The event name "*" subscribes to every event of the object, so the one listener gets both
    // "tick" and "end" below.
    EXPECT_EQ(
        serverRpc(
            client,
            R"({"id":1,"method":"addEventListener","params":{"objectURI":"text-emitter","eventName":"*"}})"),
        R"({"id":1,"jsonrpc":"2.0","result":1})");
    // Emits from a thread other than the one that made the object and the server. It is joined
    // before anything is read, so both events have been emitted by then and only their delivery
    // remains to be waited for.
    std::thread audio([&] {
        // The map is written with "value" first, while the text expected below has "at" first:
        // members come out in byte order, not in the order they were given.
        node.emitEvent("tick", ZVAny(ZVAnyMap{{"value", ZVAny(3)}, {"at", ZVAny(1.5)}}));
        node.emitEvent("end", ZVAny());
    });
    audio.join();
    // The raw string has the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote, which would end an ordinary raw string early. The number and the
    // timestamp are matched by shape only; the data and the event name are captured for an exact
    // comparison. As regex_match needs the whole text to fit, an added or moved member fails too.
    const std::regex shape(
        R"re(\{"jsonrpc":"2\.0","method":"processEvent","params":\{"data":(.*),"eventName":"([a-z]+)","id":"[0-9]+","objectURI":"text-emitter","timestamp":[0-9]{13}\}\})re");
    const std::pair<const char*, const char*> expected[] = {{R"({"at":1.5,"value":3})", "tick"}, {"null", "end"}};
    for (const auto& [data, name] : expected) {
        const auto note = client.readDataFrame();
        ASSERT_TRUE(note);
        std::smatch parts;
        const std::string text = note->text();
        ASSERT_TRUE(std::regex_match(text, parts, shape)) << text;
        EXPECT_EQ(parts[1], data);
        EXPECT_EQ(parts[2], name);
    }
}

TEST_F(ZentrovaWebSocketServerTest, ASessionThatOnlyListensIsIdleOnceItsListenersHearNothing) {
    // A listener made its session busy for good: sessions that each listened to an event that
    // never comes held their address's slots, and newcomers got 503 for as long as they stayed.
    // Now a session is served while events reach it, and idle once none has for the idle time.
    Emitter silent("silent-emitter");
    Emitter ticking("ticking-emitter");
    ZentrovaWebSocketServer::Access access;
    access.host = "127.0.0.1";
    ZentrovaWebSocketServer server(0, {"*"}, access);
    ZentrovaWebSocketServer::Limits limits = server.getLimits();
    // Two silent listeners and the served one fill all three slots of the address, so a fourth
    // connection can get in only when one of them is given up. The limits are set before start, so
    // they hold from the first connection on.
    limits.maxConnectionsPerAddress = 3;
    limits.idleSessionEviction = std::chrono::milliseconds(1000);
    server.setLimits(limits);
    server.start();
    port = static_cast<uint16_t>(server.getPort());

    std::vector<std::unique_ptr<TestClient>> silentListeners;
    for (int i = 0; i < 2; ++i) {
        silentListeners.push_back(std::make_unique<TestClient>(port));
        ASSERT_NE(silentListeners.back()->upgrade().find("101"), std::string::npos);
        EXPECT_NE(
            serverRpc(
                *silentListeners.back(),
                R"({"id":1,"method":"addEventListener","params":{"objectURI":"silent-emitter","eventName":"tick"}})")
                .find(R"("result":)"),
            std::string::npos);
    }
    TestClient served(port);
    ASSERT_NE(served.upgrade().find("101"), std::string::npos);
    EXPECT_NE(
        serverRpc(
            served,
            R"({"id":1,"method":"addEventListener","params":{"objectURI":"ticking-emitter","eventName":"tick"}})")
            .find(R"("result":)"),
        std::string::npos);
    std::atomic<bool> emitting{true};
    // An event every 100 ms gives the served session about ten within the idle time of 1000 ms, so
    // it stays well clear of being counted idle even when some ticks come late.
    std::thread ticks([&] {
        for (int n = 0; emitting.load(); ++n) {
            ticking.emitEvent("tick", ZVAny(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // A newcomer of the same address finds every slot taken until a silent listener has been idle
    // for a second: then it takes that one's slot.
    std::string answer;
    std::unique_ptr<TestClient> newcomer;
    // Each failed try waits at least 20 ms on each silent listener, so a hundred tries last
    // several times the idle time of one second. Assigning the new client destroys the refused
    // one, whose connection is thereby closed before the next try.
    for (int n = 0; n < 100; ++n) {
        newcomer = std::make_unique<TestClient>(port);
        answer = newcomer->upgrade();
        if (answer.find(" 101 ") != std::string::npos)
            break;
        // Every listener answers its heartbeat, as live clients do: they stay open.
        for (auto& listener : silentListeners)
            while (auto frame = listener->readFrame(std::chrono::milliseconds(20)))
                if (frame->opcode == 9)
                    listener->sendFrame(10, frame->text());
        while (auto frame = served.readFrame(std::chrono::milliseconds(20)))
            if (frame->opcode == 9)
                served.sendFrame(10, frame->text());
    }
    EXPECT_NE(answer.find(" 101 "), std::string::npos) << answer;
    // The session events reach is still served.
    for (int n = 0; n < 3; ++n) {
        // Pings may lie between the events; they are answered and skipped, so that each of the
        // three rounds ends with a notification or with nothing at all.
        auto note = served.readFrame();
        while (note && note->opcode == 9) {
            served.sendFrame(10, note->text());
            note = served.readFrame();
        }
        ASSERT_TRUE(note) << "the listener that hears events was closed";
        EXPECT_NE(note->text().find(R"("method":"processEvent")"), std::string::npos) << note->text();
    }
    // The flag has to fall before the join, since the loop ends by nothing else, and the thread
    // has to be gone before the emitter it refers to is destroyed.
    emitting.store(false);
    ticks.join();
}

TEST_F(ZentrovaWebSocketServerTest, AnswersTheHealthCheck) {
    auto server = startServer();
    // Sends an Origin on purpose: although the server admits every origin, the health answer
    // carries no header that would let a page read it.
    const HttpAnswer answer = exchange(port, "GET", "/health", {{"Origin", "http://x"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), "text/plain");
    EXPECT_EQ(answer.body, "OK - Zentrova SDK Version 1.0.0 (build 1)");
    EXPECT_FALSE(answer.has("access-control-allow-origin"));
}

TEST_F(ZentrovaWebSocketServerTest, ServesAssetsOfTheThreeAliases) {
    auto server = startServer();
    // The encoded space must be decoded to find the file and appear as a plain space in the quoted
    // file name. The request for "a+b.wav" further down reaches the same file, so a plus sign in
    // the path is read as a space as well.
    const HttpAnswer spaced = exchange(port, "GET", "/assets/user/a%20b.wav", {{"Origin", "http://page"}});
    EXPECT_EQ(spaced.status, 200);
    EXPECT_EQ(spaced.body, "RIFF a b");
    EXPECT_EQ(spaced.header("content-disposition"), "attachment; filename=\"a b.wav\"");
    EXPECT_EQ(spaced.header("access-control-allow-origin"), "*");
    EXPECT_EQ(spaced.header("access-control-allow-methods"), "POST, GET, HEAD, OPTIONS");
    EXPECT_EQ(exchange(port, "GET", "/assets/user/a+b.wav").body, "RIFF a b");
    EXPECT_EQ(exchange(port, "GET", "/assets/user/sub/deep.wav").body, "deep");
    const HttpAnswer head = exchange(port, "HEAD", "/assets/user/notes.txt");
    EXPECT_EQ(head.status, 200);
    // A HEAD answer gives the length the GET would have, 5 for "notes", while its body stays
    // empty.
    EXPECT_EQ(head.header("content-length"), "5");
    EXPECT_EQ(head.body, "");
    // Downloads take no query: the same path without "?x=1" was answered 200 above.
    EXPECT_EQ(exchange(port, "GET", "/assets/user/a%20b.wav?x=1").status, 404);
    // An alias that does not exist, an upload path with a trailing slash and a method the routes
    // do not know all end in the same 404.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/assets/temp/a.wav"}, {"POST", "/assets/user/"}, {"PUT", "/assets/user/notes.txt"}})
        EXPECT_EQ(exchange(port, method, target).status, 404) << method << " " << target;
}

TEST_F(ZentrovaWebSocketServerTest, AssetRequestsStayInsideTheirDirectory) {
    // Two links that lie inside the user directory but lead out of it, one to a file beside the
    // aliases and one to another alias's directory. Comparing the request path as text would let
    // both pass; only the resolved location gives them away.
    std::filesystem::create_symlink(assets() / "outside.txt", assets() / "user/out.txt");
    std::filesystem::create_symlink(assets() / "system", assets() / "user/sys");
    assets().write("system/s.txt", "system file");
    auto server = startServer();
    // The paths leave by dot segments, plain and percent-encoded, and by links. The path to
    // user-secrets catches a check that compares only the beginning of a path, for "user-secrets"
    // begins with "user". An encoded zero byte could cut the name to notes.txt in a C call, a
    // newline is no part of a served name, and a directory is not a file to send.
    const char* refused[] = {
        "/assets/user/%2e%2e/%2e%2e/etc/passwd",
        "/assets/user/../outside.txt",
        "/assets/user/%2e%2e/outside.txt",
        "/assets/user/out.txt",
        "/assets/user/%2e%2e/user-secrets",
        "/assets/user/sys/s.txt",
        "/assets/user/notes.txt%00.wav",
        "/assets/user/notes%0a.txt",
        "/assets/user/sub",
    };
    for (const char* target : refused) {
        const HttpAnswer answer = exchange(port, "GET", target);
        // Either refusal will do, as the paths may fail at different checks; what matters as well
        // is that no body repeats the content of the file that was aimed at.
        EXPECT_TRUE(answer.status == 404 || answer.status == 403) << target << ": " << answer.status;
        EXPECT_EQ(answer.body.find("outside"), std::string::npos) << target;
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << target;
        EXPECT_EQ(answer.body.find("system file"), std::string::npos) << target;
    }
    // The file is served under its own alias, so the refusal through the link was due to the way
    // taken and not to a missing file.
    EXPECT_EQ(exchange(port, "GET", "/assets/system/s.txt").body, "system file");
}

TEST_F(ZentrovaWebSocketServerTest, StoresUploadsInTheAliasDirectory) {
    auto server = startServer();
    // The file name tries to climb out of the directory. Only its last part is kept, so the upload
    // lands as output/up.wav.
    const std::string body = "--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"../up.wav\"\r\n\r\nUP\r\n--b1--\r\n";
    const HttpAnswer answer = exchange(port, "POST", "/assets/output",
                                       {{"Content-Type", "multipart/form-data; boundary=b1"}, {"Origin", "http://page"}}, body);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
    EXPECT_EQ(test::readAll(assets() / "output/up.wav"), "UP");
    // The same name a second time does not overwrite: the new file becomes up_1.wav, and the first
    // stays as it was.
    EXPECT_EQ(exchange(port, "POST", "/assets/output", {{"Content-Type", "multipart/form-data; boundary=b1"}}, body).status, 201);
    EXPECT_EQ(test::readAll(assets() / "output/up_1.wav"), "UP");
    // The last 8 characters are the closing line, "--b1--" with its line end. Without it the form
    // is incomplete and the upload is refused as malformed.
    EXPECT_EQ(exchange(port, "POST", "/assets/output", {{"Content-Type", "multipart/form-data; boundary=b1"}},
                       body.substr(0, body.size() - 8))
                  .status,
              400);
}

TEST_F(ZentrovaWebSocketServerTest, AnswersPreflights) {
    auto server = startServer();
    // A preflight is an OPTIONS request with an Origin. As every origin is allowed, the answer is
    // the same for all of them, so it needs no Vary header, and it grants no credentials.
    const HttpAnswer download = exchange(port, "OPTIONS", "/assets/user/x.wav", {{"Origin", "http://page"}});
    EXPECT_EQ(download.status, 204);
    EXPECT_EQ(download.header("access-control-allow-origin"), "*");
    EXPECT_EQ(download.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(download.header("access-control-allow-headers"), "Range, Content-Type");
    EXPECT_EQ(download.header("access-control-max-age"), "86400");
    EXPECT_FALSE(download.has("access-control-allow-credentials"));
    EXPECT_FALSE(download.has("vary"));
    // The methods offered depend on the path: a file can be fetched, while the directory of an
    // alias takes uploads only.
    EXPECT_EQ(exchange(port, "OPTIONS", "/assets/output", {{"Origin", "http://page"}}).header("access-control-allow-methods"),
              "POST, OPTIONS");
    // Without an Origin no page is asking, so OPTIONS gets an empty 200 in place of the 204.
    const HttpAnswer plain = exchange(port, "OPTIONS", "/assets/user/x.wav");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "");
}

// The routes whose use the access rules decide, and the answer each gives when admitted.
enum class Route { Upgrade, Download, Head, Upload, Preflight };

// One request of the route with exactly the given headers ("" leaves a header out); the status of
// its answer (101 for an upgrade that went through).
int statusOf(uint16_t port, Route route, const std::string& origin, const std::string& host,
             const std::string& authorization) {
    // Kept across calls, so each upload brings a file name of its own (t1.txt, t2.txt and so on)
    // and no case depends on what an earlier one stored.
    static int uploads = 0;
    std::string headers;
    if (!host.empty())
        headers += "Host: " + host + "\r\n";
    if (!origin.empty())
        headers += "Origin: " + origin + "\r\n";
    if (!authorization.empty())
        headers += "Authorization: " + authorization + "\r\n";
    std::string request;
    switch (route) {
    case Route::Upgrade:
        request = "GET / HTTP/1.1\r\n" + headers +
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n";
        break;
    case Route::Download:
        request = "GET /assets/user/notes.txt HTTP/1.1\r\n" + headers + "\r\n";
        break;
    case Route::Head:
        request = "HEAD /assets/user/notes.txt HTTP/1.1\r\n" + headers + "\r\n";
        break;
    case Route::Upload: {
        const std::string body = "--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"t" +
                                 std::to_string(++uploads) + ".txt\"\r\n\r\nUP\r\n--b1--\r\n";
        request = "POST /assets/output HTTP/1.1\r\n" + headers +
                  "Content-Type: multipart/form-data; boundary=b1\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body;
        break;
    }
    case Route::Preflight:
        request = "OPTIONS /assets/user/notes.txt HTTP/1.1\r\n" + headers + "\r\n";
        break;
    }
    TestClient client(port);
    client.send(request);
    const std::string head = client.readHead();
    // The status stands after the nine characters of "HTTP/1.1 ", in positions 9 to 11. A head
    // shorter than 12 characters, such as the empty one of a closed connection, gives 0, which no
    // case expects.
    return head.size() >= 12 ? std::stoi(head.substr(9, 3)) : 0;
}

// What each route answers once the access rules let the request through. Only the preflight
// depends on the origin: 204 for a page, 200 when none is named. Download and Head share the
// default.
int admittedStatus(Route route, const std::string& origin) {
    switch (route) {
    case Route::Upgrade:
        return 101;
    case Route::Upload:
        return 201;
    case Route::Preflight:
        return origin.empty() ? 200 : 204;
    default:
        return 200;
    }
}

TEST_F(ZentrovaWebSocketServerTest, OriginHostAndTokenDecideEveryRoute) {
    struct Setting {
        const char* name;
        std::unordered_set<std::string> origins;
        ZentrovaWebSocketServer::Access access;
    };
    // The first two members of each access are the host and the token. The host is left empty here
    // because every server gets loopback before it starts.
    const Setting library{"library defaults", {"*"}, {}};
    const Setting listed{"listed origins", {"http://allowed"}, {}};
    const Setting safe{"safe, no page", {}, {"", "", true, true}};
    const Setting safeListed{"safe, one page", {"http://app.example:8080"}, {"", "", true, true}};
    const Setting safeToken{"safe with a token", {}, {"", "tok", true, true}};
    const Setting openToken{"'*' with a token", {"*"}, {"", "tok", true, true}};
    struct Case {
        const Setting* setting;
        std::string origin, host, authorization;
        int refusal; // 0: admitted
        bool preflightAsked = true; // preflights never carry the token
    };
    const std::string local = "127.0.0.1";
    // With "*" or a plain list, the Host is not looked at, and a request without Origin passes.
    // The "safe" settings without a token want a Host that names loopback: port, letter case and a
    // final dot do not matter, while a missing Host, "[::1]" or a second colon is refused. A
    // listed origin makes its own host acceptable too. With a token the Host may be anything, but
    // a page that is not listed gets 403 even with the right token. The scheme's case and extra
    // spaces around the token are forgiven.
    const std::vector<Case> cases{
        {&library, "http://evil", "evil.example", "", 0},
        {&library, "", "", "", 0},
        {&listed, "http://allowed", local, "", 0},
        {&listed, "http://evil", local, "", 403},
        {&listed, "", "evil.example", "", 0},
        {&safe, "", local, "", 0},
        {&safe, "", "127.0.0.1:1234", "", 0},
        {&safe, "", "LocalHost:99", "", 0},
        {&safe, "", "localhost.", "", 0},
        {&safe, "http://127.0.0.1:1234", local, "", 403},
        {&safe, "null", local, "", 403},
        {&safe, "", "evil.example", "", 403},
        {&safe, "", "evil.example:1234", "", 403},
        {&safe, "", "[::1]", "", 403},
        {&safe, "", "127.0.0.1:12:34", "", 403},
        {&safe, "", "", "", 403},
        {&safeListed, "http://app.example:8080", "app.example:8080", "", 0},
        {&safeListed, "http://app.example:8080", local, "", 0},
        {&safeListed, "http://app.example", local, "", 403},
        {&safeListed, "http://evil", "app.example", "", 403},
        {&safeToken, "", "evil.example", "Bearer tok", 0},
        {&safeToken, "", local, "", 401},
        {&safeToken, "", local, "Bearer wrong", 401},
        {&safeToken, "http://evil", local, "Bearer tok", 403},
        {&openToken, "http://evil", "evil.example", "bearer  tok ", 0},
        {&openToken, "http://evil", "evil.example", "", 401},
    };
    for (const Case& c : cases) {
        // Copied, as several cases point to the same setting and the host is filled in here.
        Setting setting = *c.setting;
        setting.access.host = "127.0.0.1";
        ZentrovaWebSocketServer server(0, setting.origins, setting.access);
        server.start();
        const auto serverPort = static_cast<uint16_t>(server.getPort());
        for (const Route route : {Route::Upgrade, Route::Download, Route::Head, Route::Upload, Route::Preflight}) {
            const bool tokenRefusal = c.refusal == 401;
            // A browser sends its preflight without the Authorization header, so a missing or
            // wrong token must not stop it: where the other routes expect 401, the preflight
            // expects its admitted status. A refusal with 403 holds for the preflight as well.
            const bool admitted = c.refusal == 0 || (tokenRefusal && route == Route::Preflight);
            const int expected = admitted ? admittedStatus(route, c.origin) : c.refusal;
            EXPECT_EQ(statusOf(serverPort, route, c.origin, c.host, c.authorization), expected)
                << setting.name << ", route " << static_cast<int>(route) << ", Origin '" << c.origin << "', Host '"
                << c.host << "', Authorization '" << c.authorization << "'";
        }
        // The health check stays open to monitors whatever they send.
        TestClient health(serverPort);
        // Both headers are ones that the stricter settings refuse on the other routes, and no
        // token is sent.
        health.send("GET /health HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://evil\r\n\r\n");
        EXPECT_EQ(health.readHead().substr(0, 15), "HTTP/1.1 200 OK") << setting.name;
    }
    // The asset answers name only the allowed origin.
    auto server = startServer({"http://allowed"});
    EXPECT_EQ(exchange(port, "GET", "/assets/user/notes.txt", {{"Origin", "http://allowed"}}).header("access-control-allow-origin"),
              "http://allowed");
}

TEST_F(ZentrovaWebSocketServerTest, AnUploadFromAPageNotListedStoresNothing) {
    auto server = startServer({"http://allowed"});
    const std::string body = "--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"planted.wav\"\r\n\r\nX\r\n--b1--\r\n";
    const HttpAnswer answer = exchange(port, "POST", "/assets/output",
                                       {{"Content-Type", "multipart/form-data; boundary=b1"}, {"Origin", "http://evil"}}, body);
    EXPECT_EQ(answer.status, 403);
    // The refusal alone would not show whether the file had been written before the answer; the
    // directory does.
    EXPECT_FALSE(std::filesystem::exists(assets() / "output/planted.wav"));
}

TEST_F(ZentrovaWebSocketServerTest, RefusesOnTheRequestHeadWithoutWaitingForTheBody) {
    auto server = startServer({"*"}, {"", "tok"});
    // Heads announcing bodies that never come: each answer must come at once, not when the body
    // would have been read (or timed out).
    struct Case {
        std::string head;
        int status;
    };
    // The token is judged before the 50 million announced bytes matter. Routes that take no body
    // answer 413 even to 5 bytes, and the preflight does so without a token. An unknown path is
    // 404 whatever it announces. The requests that carry no token and still get 413 or 404 show
    // which routes do not ask for one.
    const std::vector<Case> cases{
        {"POST /assets/user HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
         "Content-Length: 50000000\r\n\r\n",
         401},
        {"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", 413},
        {"GET /assets/user/notes.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\nContent-Length: 5\r\n\r\n", 413},
        {"OPTIONS /assets/user HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", 413},
        {"POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", 404},
    };
    for (const Case& c : cases) {
        TestClient client(port);
        const auto sent = std::chrono::steady_clock::now();
        client.send(c.head);
        const std::string head = client.readHead();
        EXPECT_EQ(head.size() >= 12 ? std::stoi(head.substr(9, 3)) : 0, c.status) << c.head;
        // The bound is generous for a busy machine and still shows that the answer did not wait
        // for a body, since none is ever sent.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5)) << c.head;
    }
}

// A peer that sends `Expect: 100-continue` waits before its body: it hears 100 Continue when the
// body will be read, and the refusal at once when it will not, before any byte of the body is sent.
TEST_F(ZentrovaWebSocketServerTest, AnUploadThatExpectsContinueHearsItOnlyWhenItsBodyWillBeRead) {
    auto server = startServer({"*"}, {"", "tok"});
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"cont.wav\"\r\n\r\nCONT\r\n--b--\r\n";
    // Builds an upload head on its own, so that a test decides whether and when a body follows,
    // and can announce a length that has nothing to do with it.
    const auto head = [&](const std::string& version, const std::string& token, const std::string& expect,
                          uint64_t length) {
        return "POST /assets/output " + version + "\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: multipart/form-data; boundary=b\r\nExpect: " + expect +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    struct Case {
        std::string head;
        int status; // the final answer; the body is sent only after a 100 Continue
    };
    // The second case varies the letter case and adds a space, which must not change the meaning.
    // The last announces 2 to the power of 40 bytes, a tebibyte; the shift starts from a 64-bit
    // one because a plain int could not hold the result.
    const Case cases[] = {
        {head("HTTP/1.1", "tok", "100-continue", body.size()), 201},
        {head("HTTP/1.1", "tok", "100-Continue ", body.size()), 201},
        {head("HTTP/1.1", "wrong", "100-continue", body.size()), 401},
        {head("HTTP/1.1", "tok", "100-continue", uint64_t{1} << 40), 413},
    };
    for (const Case& c : cases) {
        TestClient client(port);
        client.send(c.head);
        std::string first = client.readHead();
        // Only an upload that will be stored gets the interim answer, and its body goes out after
        // that. In the refused cases the first head read is already the final one.
        if (c.status == 201) {
            EXPECT_EQ(first, "HTTP/1.1 100 Continue\r\n\r\n") << c.head;
            client.send(body);
            first = client.readHead();
        }
        EXPECT_EQ(first.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.head;
        EXPECT_EQ(first.find("Continue"), std::string::npos) << c.head;
        // Reads on until the server closes the connection, so an interim answer sent late, after
        // the final one, would be noticed too.
        EXPECT_EQ(client.readUntilClosed().find("Continue"), std::string::npos) << c.head;
    }
    EXPECT_EQ(test::readAll(assets() / "output/cont.wav"), "CONT");
    // HTTP/1.0 knows no interim answer: the body comes with the head, the final answer alone back.
    TestClient old(port);
    old.send(head("HTTP/1.0", "tok", "100-continue", body.size()) + body);
    const std::string answer = old.readUntilClosed();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 201") << answer;
    EXPECT_EQ(answer.find("Continue"), std::string::npos) << answer;
}

// Assets carry their validators, and a cache that asks with them is answered 304 without the file;
// with a token the answer is private, and a wrong token is refused whatever the cache holds.
TEST_F(ZentrovaWebSocketServerTest, AssetsRevalidateThroughTheirValidators) {
    {
        // The block ends this server before the one with a token starts; both serve the same file.
        auto server = startServer();
        const HttpAnswer first = exchange(port, "GET", "/assets/user/notes.txt");
        EXPECT_EQ(first.header("cache-control"), "no-cache");
        const std::string tag = first.header("etag");
        ASSERT_FALSE(tag.empty());
        ASSERT_FALSE(first.header("last-modified").empty());
        // The tag from the first answer is sent back. The 304 repeats it and still carries the
        // header for the asking page, without which a browser could not hand the cached file to
        // that page's script, but it has neither a body nor a length.
        const HttpAnswer again = exchange(port, "GET", "/assets/user/notes.txt", {{"If-None-Match", tag}, {"Origin", "http://page"}});
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
        EXPECT_EQ(again.header("etag"), tag);
        EXPECT_FALSE(again.has("content-length"));
        EXPECT_EQ(again.header("access-control-allow-origin"), "*");
        EXPECT_EQ(exchange(port, "GET", "/assets/user/notes.txt", {{"If-Modified-Since", first.header("last-modified")}}).status, 304);
        // The new content has the same length as the old, 5 bytes, so a tag made from the size
        // alone would still match. The rename puts another file in place under the same name in
        // one step.
        assets().write("user/next.txt", "NOTES");
        std::filesystem::rename(assets() / "user/next.txt", assets() / "user/notes.txt");
        const HttpAnswer changed = exchange(port, "GET", "/assets/user/notes.txt", {{"If-None-Match", tag}});
        EXPECT_EQ(changed.status, 200);
        EXPECT_EQ(changed.body, "NOTES");
    }
    auto server = startServer({"*"}, {"", "tok"});
    const HttpAnswer guarded = exchange(port, "GET", "/assets/user/notes.txt", {{"Authorization", "Bearer tok"}});
    EXPECT_EQ(guarded.status, 200);
    // With a token in force, "private" keeps shared caches from storing the file and handing it to
    // someone who has none.
    EXPECT_EQ(guarded.header("cache-control"), "private, no-cache");
    const std::string tag = guarded.header("etag");
    EXPECT_EQ(exchange(port, "GET", "/assets/user/notes.txt", {{"Authorization", "Bearer tok"}, {"If-None-Match", tag}}).status, 304);
    // The token is checked before the validator: a 304 here would tell a caller without access
    // that the file is unchanged.
    EXPECT_EQ(exchange(port, "GET", "/assets/user/notes.txt", {{"Authorization", "Bearer wrong"}, {"If-None-Match", tag}}).status, 401);
}

TEST_F(ZentrovaWebSocketServerTest, ATokenGuardsUpgradesAndAssetsButNotHealthOrPreflights) {
    // Captures from the most detailed level, so that the check at the end covers whatever the
    // requests of this test leave in the log.
    test::CapturingLogDestination log(LogLevel::Trace);
    auto server = startServer({"*"}, {"", "s3cret-token"});
    TestClient without(port);
    const std::string refused = without.upgrade("/");
    // Position 9 is where the status begins, right after "HTTP/1.1 ". Finding "401" there rules
    // out a chance match later in the head.
    EXPECT_EQ(refused.find("401"), 9u);
    EXPECT_NE(refused.find("WWW-Authenticate: Bearer"), std::string::npos);
    TestClient wrong(port);
    // Differs from the token only in the case of its last letter: tokens are compared exactly.
    EXPECT_EQ(wrong.upgrade("/?token=s3cret-tokeN").find("401"), 9u);
    TestClient byQuery(port);
    // The token may also come in the query of an upgrade, since a browser's WebSocket cannot set
    // an Authorization header. It is found behind another parameter, and its encoded hyphen is
    // decoded before the comparison.
    EXPECT_EQ(byQuery.upgrade("/?a=1&token=s3cret%2Dtoken").find("101"), 9u);
    TestClient byHeader(port);
    byHeader.send("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nAuthorization: Bearer s3cret-token\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(byHeader.readHead().find("101"), 9u);

    const HttpAnswer anonymous = exchange(port, "GET", "/assets/user/notes.txt");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.header("www-authenticate"), "Bearer");
    // The right token in the query of an asset request does not count; there only the header does.
    EXPECT_EQ(exchange(port, "GET", "/assets/user/notes.txt?token=s3cret-token").status, 401);
    EXPECT_EQ(exchange(port, "GET", "/assets/user/notes.txt", {{"Authorization", "bearer s3cret-token"}}).body, "notes");
    EXPECT_EQ(exchange(port, "POST", "/assets/user", {{"Content-Type", "multipart/form-data; boundary=b"}}, "--b--\r\n").status, 401);
    EXPECT_EQ(exchange(port, "GET", "/health").status, 200);
    const HttpAnswer preflight = exchange(port, "OPTIONS", "/assets/user/notes.txt", {{"Origin", "http://page"}});
    EXPECT_EQ(preflight.status, 204);
    // With a token set, Authorization joins the headers a page may send; the server without one,
    // in AnswersPreflights, leaves it out.
    EXPECT_EQ(preflight.header("access-control-allow-headers"), "Range, Content-Type, Authorization");
    // Searching for the first part of the token also finds shortened copies and the near miss from
    // the query.
    EXPECT_FALSE(log.contains("s3cret"));
}

TEST_F(ZentrovaWebSocketServerTest, LogsRequestsWithoutTheAppSecret) {
    test::CapturingLogDestination log(LogLevel::Debug);
    auto server = startServer();
    TestClient client(port);
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    // This request parses, so it is logged with the value of appSecret replaced. That the object
    // does not exist makes no difference to the logging.
    serverRpc(
        client,
        R"({"id":1,"method":"setValue","params":{"objectURI":"nowhere","key":"x","value":{"appSecret":"hush-1"}}})");
    // Ends after a comma and does not parse, so there is no member whose value could be replaced.
    // The last check expects that its text is not logged as a message at all.
    serverRpc(client, R"({"id":2,"appSecret":"hush-2",)");
    EXPECT_TRUE(log.contains("[ZentrovaServer] session onMessage: "));
    EXPECT_TRUE(log.contains("[redacted]"));
    EXPECT_FALSE(log.contains("hush-1"));
    EXPECT_FALSE(log.contains("[ZentrovaServer] session onMessage: {\"id\":2"));
}

TEST_F(ZentrovaWebSocketServerTest, StartAndStopKeepTheirStateAndServeAgain) {
    test::CapturingLogDestination log(LogLevel::Info);
    // The restriction on file paths belongs to the whole process, not to one server. It is lifted
    // first so that the test can see who turns it on: a server that is only constructed leaves it
    // off, one that starts sets it.
    ZentrovaSDK::setFilePathsRestricted(false);
    {
        ZentrovaWebSocketServer idle(0, {"*"}, {"127.0.0.1", ""});
        EXPECT_FALSE(idle.isRunning());
        // A port is known before any start, although 0 was asked for.
        EXPECT_NE(idle.getPort(), 0u);
    }
    EXPECT_TRUE(log.contains("[ZentrovaServer] WebSocket server is not running."));
    EXPECT_FALSE(ZentrovaSDK::areFilePathsRestricted());

    auto server = startServer();
    EXPECT_TRUE(server->isRunning());
    EXPECT_TRUE(ZentrovaSDK::areFilePathsRestricted());
    EXPECT_TRUE(log.contains("[ZentrovaServer] WebSocket server started on port " + std::to_string(port)));
    // Clears the start message, so that what follows can only come from the second start, which
    // changes nothing and says so.
    log.clear();
    server->start();
    EXPECT_TRUE(log.contains("[ZentrovaServer] WebSocket server is already running."));

    Emitter emitter("restart-emitter");
    {
        TestClient client(port);
        ASSERT_NE(client.upgrade().find("101"), std::string::npos);
        serverRpc(
            client,
            R"({"id":1,"method":"addEventListener","params":{"objectURI":"restart-emitter","eventName":"*"}})");
        // Stops while a session with a listener is still open, so the server has to end the
        // session itself and take the listener away before stop returns; the checks below do not
        // wait.
        server->stop();
        EXPECT_FALSE(server->isRunning());
        // The processor went with the stop: its listener is gone.
        EXPECT_FALSE(emitter.removeEventListener(1));
        // With the processor gone, this event has nobody to reach; a listener left behind would be
        // called here after its session had ended.
        emitter.emitEvent("tick", ZVAny(1));
    }
    // The same server object starts a second time, and the client connects to the port noted at
    // the first start, so that port has to stay the same.
    server->start();
    TestClient again(port);
    ASSERT_NE(again.upgrade().find("101"), std::string::npos);
    EXPECT_EQ(
        serverRpc(again,
                  R"({"id":3,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})"),
        R"({"id":3,"jsonrpc":"2.0","result":1})");
}

// Before start-up the health check answers and the asset routes say why they cannot. The SDK
// starts once per process, so this runs in a fresh one.
TEST(ZentrovaWebSocketServerBeforeStartUp, AnswersHealthAndRefusesAssetsWith503) {
    // In this style the test program is run again for the child, so it begins without the threads
    // and the SDK state of the tests before it. The default style would fork the process as it
    // stands.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The checks run in the child, where a failed expectation would not reach the parent, so they
    // are gathered in one flag and reported as the exit code. Each is skipped once an earlier one
    // has failed. The first makes sure that the SDK has not started, as the 503 answers would
    // otherwise mean nothing.
    EXPECT_EXIT(
        {
            Logger::setLogLevel(LogLevel::None);
            ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
            server.start();
            const auto port = static_cast<uint16_t>(server.getPort());
            bool ok = !ZentrovaSDK::isInitialized();
            ok = ok && exchange(port, "GET", "/health").status == 200;
            const HttpAnswer download = exchange(port, "GET", "/assets/user/a.wav");
            ok = ok && download.status == 503 && download.reason == "Service Unavailable" && download.body == "SDK not initialized";
            ok = ok && exchange(port, "POST", "/assets/user", {{"Content-Type", "multipart/form-data; boundary=b"}}, "--b--").status == 503;
            server.stop();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zentrova
