// A request that finishes at once (setting a value its object sets at once) has one answer, the
// same wherever it runs: on the network thread while the request thread has nothing to do, or on
// the request thread behind another request, also while what the server may hold to send is full.
#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <tests/network/control/ControlTestSupport.h>
#include <tests/support/QueuedEvents.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using test::TestClient;

class RoomEmitter : public ZentrovaObject {
public:
    RoomEmitter() : ZentrovaObject("node") {
        setObjectID("one-answer-emitter");
        ZentrovaObjectStore::getInstance().addObject(this);
    }
};

std::string rpcText(int id, const std::string& method, const nlohmann::json& params) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

std::string setVersionText(int id) {
    return rpcText(id, "setValue",
                   {{"objectURI", "zentrova"},
                    {"key", "hostAppVersion"},
                    {"value", "one-answer-" + std::to_string(id)}});
}

// A request that does not finish at once and whose reply is a few bytes: refused, naming the
// setting, exactly when what the server holds to send leaves no room for any reply.
std::string roomProbeText(int id) {
    return rpcText(id, "callAction",
                   {{"objectURI", "one-answer-emitter"}, {"actionName", "none"}, {"params", {}}});
}

bool refusedForSendRoom(const std::string& answer) {
    return answer.find("Reply refused") != std::string::npos &&
           answer.find("(setting maxTotalSendQueueBytes)") != std::string::npos;
}

TEST(OneAnswerThreads, AQuickSetValueHasTheSameSingleAnswerWhereverItRunsWithTheSendRoomFull) {
    // The send room was checked on the request thread for every request but a few kinds of
    // question: a setValue that waited there behind another request was refused ("Reply
    // refused ... try again later") while the same setValue, answered on the network thread when
    // the request thread had nothing to do, was set.
    RoomEmitter emitter;
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    ZentrovaWebSocketServer::Limits limits = server.getLimits();
    limits.maxTotalSendQueueBytes = 256 * 1024;
    server.setLimits(limits);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());

    TestClient honest(port);
    ASSERT_NE(honest.upgrade().find("101"), std::string::npos);
    std::map<int, std::vector<std::string>> answers;
    int lastId = 0;
    // The answers up to and including the one to `id`, filed by their ids; the heartbeat's pings
    // answered on the way.
    const auto readUpTo = [&](int id) {
        for (;;) {
            const auto frame = honest.readFrame(std::chrono::seconds(30));
            if (!frame)
                return false;
            if (frame->opcode == 9) {
                honest.sendFrame(10, frame->text());
                continue;
            }
            const nlohmann::json answer = nlohmann::json::parse(frame->text(), nullptr, false);
            const int answered = answer.is_object() ? answer.value("id", -1) : -1;
            answers[answered].push_back(frame->text());
            if (answered == id)
                return true;
        }
    };
    honest.sendFrame(1,
                     rpcText(++lastId, "getValue", {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}}));
    ASSERT_TRUE(readUpTo(lastId));
    const nlohmann::json version = nlohmann::json::parse(answers[lastId].front());
    ASSERT_TRUE(version.contains("result")) << version.dump();

    // A peer that listens, then reads nothing: one event far larger than its socket takes (small
    // segments keep the kernel's share to some 100 KiB) stays held to be sent, as one message, so
    // the server never ends the session to make room, and fills the room of 256 KiB.
    TestClient listener(port, "127.0.0.1", 4096, nullptr, 536);
    ASSERT_NE(listener.upgrade().find("101"), std::string::npos);
    listener.sendFrame(
        1, rpcText(1, "addEventListener", {{"objectURI", "one-answer-emitter"}, {"eventName", "fill"}}));
    const auto listening = listener.readDataFrame();
    ASSERT_TRUE(listening);
    ASSERT_NE(listening->text().find(R"("result":)"), std::string::npos) << listening->text();
    emitter.emitEvent("fill", ZVAny(std::string(3 * 1024 * 1024, 'f')));
    test::waitForQueuedEvents(); // the event thread handed it to the session

    // Each setValue alone (the request thread idle: the network thread answers it), then behind a
    // request that waits for the request thread in the same read (there it is answered). A probe
    // beside each shows the room full all along.
    std::vector<int> setIds;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int set = ++lastId;
        setIds.push_back(set);
        honest.sendFrame(1, setVersionText(set));
        ASSERT_TRUE(readUpTo(set));
        const int after = ++lastId;
        const int behind = ++lastId;
        setIds.push_back(behind);
        std::vector<uint8_t> both = TestClient::frame(1, roomProbeText(after));
        const std::vector<uint8_t> second = TestClient::frame(1, setVersionText(behind));
        both.insert(both.end(), second.begin(), second.end());
        honest.send(both);
        ASSERT_TRUE(readUpTo(behind));
        ASSERT_EQ(answers[after].size(), 1u);
        ASSERT_TRUE(refusedForSendRoom(answers[after].front()))
            << "the room was not full: " << answers[after].front();
    }
    // Nothing more comes for any of them: the next answer is the last question's.
    const int last = ++lastId;
    honest.sendFrame(1, rpcText(last, "getValue", {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}}));
    ASSERT_TRUE(readUpTo(last));
    EXPECT_EQ(answers[last], std::vector<std::string>{R"({"id":)" + std::to_string(last) +
                                                      R"(,"jsonrpc":"2.0","result":"one-answer-)" +
                                                      std::to_string(setIds.back()) + R"("})"});
    for (const int id : setIds)
        EXPECT_EQ(answers[id], std::vector<std::string>{R"({"id":)" + std::to_string(id) +
                                                        R"(,"jsonrpc":"2.0","result":null})"})
            << "setValue " << id;
    EXPECT_EQ(answers.count(-1), 0u) << answers[-1].front();

    honest.sendFrame(
        1, rpcText(++lastId, "setValue",
                   {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}, {"value", version["result"]}}));
    EXPECT_TRUE(readUpTo(lastId));
    server.stop();
}

} // namespace
} // namespace zentrova
