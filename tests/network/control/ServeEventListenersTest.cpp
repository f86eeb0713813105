// A peer's event listeners were counted against nothing: four tokenless sessions added two million
// of them, the server grew from 10 to 745 MB, and most of it stayed after they closed. Listeners
// are now bounded per session and for all sessions together, their storage counts against the
// buffered-audio budget, and what a session's listeners held leaves the process when it ends.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::test {
namespace {

using nlohmann::json;

// Names as long as the issue's flood used, each of its own, so the server holds every one.
std::string longEventName(int i) {
    return std::string(3900, 'e') + std::to_string(i);
}

// What the server said when it closed a session: its close frame's code and reason.
std::string closeReason(const ClientFrame& close) {
    if (close.closeCode() == 0)
        return "a close frame without a code";
    return "close " + std::to_string(close.closeCode()) + " \"" + close.text().substr(2) + "\"";
}

// Answers the pings that came meanwhile, as a connected client does; drops anything else. A
// session the server closed fails the test, saying why the server closed it.
void answerPings(TestClient& session, const std::string& name = "the honest session") {
    while (const auto frame = session.readFrame(std::chrono::milliseconds(1))) {
        if (frame->opcode == 8)
            throw std::runtime_error("the server closed " + name + ": " + closeReason(*frame));
        if (frame->opcode == 9)
            session.sendFrame(10, frame->text());
    }
    if (session.ended())
        throw std::runtime_error("the server ended " + name + " without a close frame");
}

// Adds listeners to the root in bursts (the peer does not wait for each answer) until one is
// refused or `most` are held, the pings of `others` answered between bursts. The refusal's
// message; `held` counts those added.
std::string addListenersUntilRefused(TestClient& session, int most, int& held,
                                     const std::vector<TestClient*>& others = {}) {
    constexpr int kBurst = 64;
    static int nextName = 0;
    held = 0;
    while (held < most) {
        const int burst = std::min(kBurst, most - held);
        // Written out, not built as a document and serialized: the names need no escaping, and
        // serializing thousands of them was a large share of what this process did.
        for (int i = 0; i < burst; ++i)
            session.sendFrame(1, R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                                     R"(,"method":"addEventListener","params":{"objectURI":"zentrova","eventName":")" +
                                     longEventName(nextName++) + R"("}})");
        std::string refused;
        for (int i = 0; i < burst; ++i) {
            auto frame = session.readFrame(std::chrono::seconds(60));
            while (frame && frame->opcode == 9) {
                session.sendFrame(10, frame->text());
                frame = session.readFrame(std::chrono::seconds(60));
            }
            if (!frame)
                return "no reply";
            if (frame->opcode == 8)
                return "the server closed the session: " + closeReason(*frame);
            const json reply = json::parse(frame->text(), nullptr, false);
            if (reply.contains("result"))
                ++held;
            else if (refused.empty())
                refused = reply.contains("error") ? reply["error"].value("message", "") : frame->text();
        }
        for (std::size_t i = 0; i < others.size(); ++i)
            answerPings(*others[i], i == 0 ? "the honest session" : "session " + std::to_string(i) + " of the crowd");
        if (!refused.empty())
            return refused;
    }
    return {};
}

class ServeEventListenersTest : public ServeMemoryTest {
protected:
    // A session the server closed fails the test where its client next writes: the log says which
    // closed and why.
    void TearDown() override {
        if (!HasFailure())
            return;
        // The last lines too: a server that ended (a sanitizer's report) closes every session at once.
        std::ifstream in(log());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, 300));
        std::cout << "how the server's sessions ended:\n" << sessionEnds(log()) << "the server's log ends:\n";
        for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
            std::cout << lines[i] << "\n";
        std::cout << serverState() << "\n";
    }
    std::string log() const { return root_ / "serve.log"; }

    // Kept by the fixture, so that a failure can still ask the process whether it ended, and how:
    // a session the server dropped while it runs is a fault of the server's, one it dropped as it
    // ended is not (a stop signal ends it with status 0 and writes nothing to its log).
    std::optional<ServeProcess> server_;

private:
    std::string serverState() {
        if (!server_)
            return "no server was started";
        // A server told to stop ends its sessions at once but takes a while to end itself.
        if (!eventually([&] { return !server_->running(); }, std::chrono::seconds(30)))
            return "the server is still running, 30 s after the failure";
        const int status = server_->endStatus();
        if (WIFSIGNALED(status))
            return "the server had ended, by signal " + std::to_string(WTERMSIG(status)) + " (" +
                   ::strsignal(WTERMSIG(status)) + ")";
        return "the server had ended, with status " + std::to_string(WEXITSTATUS(status));
    }
};

TEST_F(ServeEventListenersTest, SessionsAreRefusedAtEachBoundAndTheirMemoryLeavesWithThem) {
    constexpr int kPerSession = 1500;
    constexpr int kAll = 3750;
    ServeProcess& server =
        server_.emplace(assets(),
                        std::vector<std::string>{"--max-session-listeners", std::to_string(kPerSession),
                                                 "--max-event-listeners", std::to_string(kAll)},
                        log());
    // The honest client listens to a counter before the crowd comes.
    TestClient honest(server.port());
    ASSERT_NE(honest.upgrade("/").find(" 101 "), std::string::npos);
    const json created = rpcCall(honest, "createEngine",
                                 {{"config",
                                   {{"type", "Zentrova.Manual"},
                                    {"objectID", "listenedEngine"},
                                    {"config",
                                     {{"graph",
                                       {{"nodes", json::array({{{"type", "Zentrova.Counter"},
                                                                {"objectID", "listenedCounter"}}})}}}}}}}});
    ASSERT_EQ(created.value("result", ""), "listenedEngine") << created.dump();
    const json listening = rpcCall(honest, "addEventListener",
                                   {{"objectURI", "listenedCounter"}, {"eventName", "valueChanged"}});
    ASSERT_TRUE(listening.contains("result")) << listening.dump();
    const long residentBefore = server.statusKilobytes("VmRSS");
    ASSERT_GT(residentBefore, 0);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<TestClient>> crowd;
        std::vector<int> held;
        std::vector<std::string> refusals;
        const auto filling = std::chrono::steady_clock::now();
        // Two sessions fill their own bound; the third finds every session's bound taken.
        for (int i = 0; i < 3; ++i) {
            crowd.push_back(std::make_unique<TestClient>(server.port()));
            ASSERT_NE(crowd.back()->upgrade("/").find(" 101 "), std::string::npos);
            held.push_back(0);
            std::vector<TestClient*> others{&honest};
            for (const auto& session : crowd)
                others.push_back(session.get());
            refusals.push_back(
                addListenersUntilRefused(*crowd.back(), kPerSession + 10, held.back(), others));
        }
        const auto filled = std::chrono::steady_clock::now() - filling;
        std::cout << "filled in " << std::chrono::duration_cast<std::chrono::milliseconds>(filled).count()
                  << " ms\n";
        EXPECT_EQ(held[0], kPerSession);
        EXPECT_EQ(held[1], kPerSession);
        EXPECT_EQ(held[2], kAll - 2 * kPerSession - 1) << "the honest listener counts too";
        for (int i = 0; i < 2; ++i)
            EXPECT_NE(refusals[i].find("One more event listener exceeds the limit of " +
                                       std::to_string(kPerSession) +
                                       " event listeners per session (setting maxEventListenersPerSession)"),
                      std::string::npos)
                << refusals[i];
        EXPECT_NE(refusals[2].find("exceeds the limit of " + std::to_string(kAll) +
                                   " event listeners of all sessions together (setting maxEventListeners)"),
                  std::string::npos)
            << refusals[2];
        const long residentHeld = server.statusKilobytes("VmRSS");

        // The honest listener is still served: the counter's event reaches it.
        const json incremented = rpcCall(
            *crowd[0], "callAction",
            {{"objectURI", "listenedCounter"}, {"actionName", "increment"}, {"params", json::object()}});
        ASSERT_TRUE(incremented.contains("result")) << incremented.dump();
        const auto note = honest.readDataFrame(std::chrono::seconds(30));
        ASSERT_TRUE(note);
        EXPECT_NE(note->text().find(R"("method":"processEvent")"), std::string::npos) << note->text();
        EXPECT_NE(note->text().find(R"("eventName":"valueChanged")"), std::string::npos) << note->text();

        // The crowd leaves; the memory its listeners held leaves the process with it. The figure
        // printed is the first one within the bound, taken while the server may still be ending
        // the sessions one by one: it sits near the bound by design, not by a narrow margin (once
        // all three have ended, an ASan build holds about 9 MB more than before, mostly the
        // sanitizer's shadow of the heap pages used at the peak, which it never returns).
        crowd.clear();
        long residentAfter = 0;
        // Ending the sessions takes the server a minute on a loaded machine: the honest session
        // answers the heartbeat meanwhile, as any client does, or it is closed for its silence.
        const bool returned = eventually(
            [&] {
                answerPings(honest);
                residentAfter = server.statusKilobytes("VmRSS");
                return residentAfter - residentBefore < 48 * 1024;
            },
            std::chrono::seconds(60));
        std::cout << "resident: " << residentBefore << " kB before, " << residentHeld << " kB with " << kAll
                  << " listeners, " << residentAfter << " kB when first within 48 MB of the start after they went\n";
        EXPECT_TRUE(returned) << residentAfter - residentBefore << " kB more than before";
    }
    EXPECT_TRUE(server.running());
}

// Storage counts too: a few hundred listeners with long names take a small budget.
TEST_F(ServeEventListenersTest, ListenerStorageCountsAgainstTheBufferedAudioBudget) {
    constexpr long kBudget = 4l * 1024 * 1024;
    ServeProcess server(assets(), {"--max-buffered-audio-bytes", std::to_string(kBudget)});
    TestClient honest(server.port());
    ASSERT_NE(honest.upgrade("/").find(" 101 "), std::string::npos);
    const json added = rpcCall(honest, "addEventListener", {{"objectURI", "zentrova"}, {"eventName", "x"}});
    EXPECT_TRUE(added.contains("result")) << added.dump();
    // Fills the budget from a session of its own: how many it held, and what refused the next.
    const auto fill = [&](std::string& refusal) {
        TestClient crowd(server.port());
        if (crowd.upgrade("/").find(" 101 ") == std::string::npos)
            return -1;
        int held = 0;
        refusal = addListenersUntilRefused(crowd, 1000, held);
        return held;
    };
    std::string refusal;
    const int held = fill(refusal);
    EXPECT_NE(refusal.find("Could not add event listener: Event listener storage: "), std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("exceeds the limit of " + std::to_string(kBudget) +
                           " bytes (setting maxBufferedAudioBytes)"),
              std::string::npos)
        << refusal;
    // Each holds its name several times over: far fewer than the session's bound fit.
    EXPECT_GT(held, 100);
    EXPECT_LT(held, 300);
    // What the session held comes back whole once it has ended.
    EXPECT_TRUE(eventually([&] { return fill(refusal) == held; }, std::chrono::seconds(30))) << refusal;
}

} // namespace
} // namespace zentrova::test
