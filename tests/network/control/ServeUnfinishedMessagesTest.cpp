// Unfinished messages took the whole receive room: sessions that each sent the first fragment of a
// large message (or part of a large frame) and never the rest, answering pings meanwhile, held all
// of `--max-receive-queue-bytes`, and from then on no other session's request was read (a
// bystander's getValue timed out on every try) while no attacker was ever closed. Every session now
// keeps a reserve in which a small request is always read, and a message not whole within
// `--message-timeout-seconds` ends its session with close code 1008 naming the setting, its room
// given back.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::test {
namespace {

using Clock = std::chrono::steady_clock;

// How an attacker leaves its message unfinished.
enum class Unfinished {
    FirstFragment, // a text frame without FIN, and no continuation ever
    PartOfAFrame,  // a frame announcing twice what is sent of it
};

// The bytes an attacker sends: `bytes` of a message that never ends.
std::vector<uint8_t> unfinishedMessage(Unfinished shape, std::size_t bytes) {
    const std::string start = R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"note":")";
    if (shape == Unfinished::FirstFragment)
        return TestClient::frame(1, start + std::string(bytes - start.size(), 'u'), false);
    std::vector<uint8_t> frame = TestClient::frame(1, start + std::string(2 * bytes - start.size(), 'u'));
    frame.resize(frame.size() - bytes);
    return frame;
}

// Sessions that each send an unfinished message from a thread of their own (one the server does
// not read from blocks in send), then answer the server's pings until they are told to stop or
// their session ends, keeping the first close frame they get.
class Attackers {
public:
    Attackers(uint16_t port, int count, Unfinished shape, std::size_t bytes) {
        for (int i = 0; i < count; ++i) {
            clients_.push_back(std::make_unique<TestClient>(port));
            if (clients_.back()->upgrade("/").find(" 101 ") == std::string::npos)
                throw std::runtime_error("attacker not upgraded");
        }
        closes_.resize(clients_.size());
        const std::vector<uint8_t> message = unfinishedMessage(shape, bytes);
        for (std::size_t i = 0; i < clients_.size(); ++i)
            threads_.emplace_back([this, i, message] { attack(i, message); });
    }
    ~Attackers() { stop(); }

    // Stops the threads (a send still blocked ends with its socket).
    void stop() {
        stopping_.store(true);
        for (const auto& client : clients_)
            ::shutdown(client->fd(), SHUT_RDWR);
        for (auto& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

    int sent() const { return sent_.load(); }
    std::size_t size() const { return clients_.size(); }
    // The first close frame attacker `i` got, once its thread has stopped.
    const std::optional<ClientFrame>& close(std::size_t i) const { return closes_[i]; }

private:
    void attack(std::size_t i, const std::vector<uint8_t>& message) {
        TestClient& client = *clients_[i];
        try {
            client.send(message);
            ++sent_;
            while (!stopping_.load() && !client.ended()) {
                const auto frame = client.readFrame(std::chrono::milliseconds(100));
                if (!frame)
                    continue;
                if (frame->opcode == 9)
                    client.sendFrame(10, frame->text());
                if (frame->opcode == 8 && !closes_[i])
                    closes_[i] = frame;
            }
        } catch (const std::exception&) {
        }
    }

    std::vector<std::unique_ptr<TestClient>> clients_;
    std::vector<std::optional<ClientFrame>> closes_; // each written by its own thread only
    std::vector<std::thread> threads_;
    std::atomic<int> sent_{0};
    std::atomic<bool> stopping_{false};
};

// A bystander's getValue, timed: milliseconds, or nothing when no answer came within `timeout`.
std::optional<double> timedGetValue(TestClient& session, std::chrono::milliseconds timeout) {
    const auto start = Clock::now();
    nlohmann::json reply;
    try {
        reply = rpcCall(session, "getValue", {{"objectURI", "zentrova"}, {"key", "buildNumber"}},
                        std::chrono::duration_cast<std::chrono::seconds>(timeout), true);
    } catch (const std::exception&) {
        return std::nullopt; // the session ended
    }
    if (!reply.contains("result"))
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value at a share of their sorted order: 0.5 the median, 0.9 the 90th percentile.
double at(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(static_cast<std::size_t>(share * static_cast<double>(values.size())), values.size() - 1)];
}

constexpr std::size_t kRoom = 16u * 1024 * 1024;

class ServeUnfinishedMessages : public ServeMemoryTest, public ::testing::WithParamInterface<Unfinished> {};

TEST_P(ServeUnfinishedMessages, ABystanderIsAnsweredAtOnceWhileUnfinishedMessagesHoldAllTheRoom) {
    // Ten sessions each send 2 MiB of a message they never finish, 20 MiB against a room of
    // 16 MiB: they hold all of it (the last ones wait, the server reads no more from them). A
    // bystander's getValue is answered all along as fast as the same request to a server nobody
    // attacks (asked right after): within 100 ms of twice its time at the median and at the 90th
    // percentile. What a machine busy with other work adds weighs on both and may hold up an
    // answer now and then; a server that reads no request while the room is full holds up all.
    ServeProcess server(assets(), {"--max-receive-queue-bytes", std::to_string(kRoom)});
    ServeProcess quiet(assets());
    TestClient bystander(server.port());
    ASSERT_NE(bystander.upgrade("/").find(" 101 "), std::string::npos);
    ASSERT_TRUE(timedGetValue(bystander, std::chrono::seconds(30)));

    Attackers attackers(server.port(), 10, GetParam(), 2u * 1024 * 1024);
    // Until the room is full: every attacker's bytes are in the server or in its socket.
    EXPECT_TRUE(eventually([&] { return attackers.sent() >= 7; }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The control's session opens only now: idle through the attack's start (seconds on a loaded
    // machine), it would have been ended by its heartbeat for the pings it did not answer.
    TestClient control(quiet.port());
    ASSERT_NE(control.upgrade("/").find(" 101 "), std::string::npos);
    std::vector<double> attackedMs;
    std::vector<double> quietMs;
    int unanswered = 0;
    for (int i = 0; i < 20; ++i) {
        const std::optional<double> attacked = timedGetValue(bystander, std::chrono::seconds(5));
        const std::optional<double> unattacked = timedGetValue(control, std::chrono::seconds(5));
        ASSERT_TRUE(unattacked) << "the server nobody attacks did not answer";
        if (!attacked) {
            // A few are enough to tell: the rest would only wait as long.
            if (++unanswered == 3)
                break;
            continue;
        }
        attackedMs.push_back(*attacked);
        quietMs.push_back(*unattacked);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::cout << attackedMs.size() << " answers beside the attack, median " << at(attackedMs, 0.5)
              << " ms, 90th percentile " << at(attackedMs, 0.9) << " ms; the server nobody attacks: median "
              << at(quietMs, 0.5) << " ms, 90th percentile " << at(quietMs, 0.9) << " ms; " << unanswered
              << " unanswered\n";
    EXPECT_EQ(unanswered, 0);
    EXPECT_LE(at(attackedMs, 0.5), 100 + 2 * at(quietMs, 0.5));
    EXPECT_LE(at(attackedMs, 0.9), 100 + 2 * at(quietMs, 0.9));
    attackers.stop();
    // The attackers held what they could: none was closed meanwhile.
    for (std::size_t i = 0; i < attackers.size(); ++i)
        EXPECT_FALSE(attackers.close(i)) << "attacker " << i;
    EXPECT_TRUE(server.running());
}

TEST_P(ServeUnfinishedMessages, AMessageNotCompletedInTimeEndsItsSessionWithACloseNamingTheSetting) {
    // With a room of 4 MiB, an attacker holds 3 MiB of a message it never finishes: a peer's
    // request of 2 MiB waits for room. Two seconds later the attacker's session ends with close
    // code 1008, its reason naming the setting, and the waiting request is answered. A request
    // sent in two fragments a second apart, well within the time, is answered as ever.
    ServeProcess server(assets(), {"--max-receive-queue-bytes", std::to_string(4u * 1024 * 1024),
                                   "--message-timeout-seconds", "2"});
    TestClient honest(server.port());
    ASSERT_NE(honest.upgrade("/").find(" 101 "), std::string::npos);
    const std::string first = R"({"jsonrpc":"2.0","id":5,"method":"getValue",)";
    honest.sendFrame(1, first, false);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    honest.sendFrame(0, R"("params":{"objectURI":"zentrova","key":"buildNumber"}})");
    const auto answer = honest.readDataFrame(std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->text().find(R"("id":5)"), std::string::npos) << answer->text();

    const auto begun = Clock::now();
    Attackers attacker(server.port(), 1, GetParam(), 3u * 1024 * 1024);
    ASSERT_TRUE(eventually([&] { return attacker.sent() == 1; }, std::chrono::seconds(30)));
    TestClient waiting(server.port());
    ASSERT_NE(waiting.upgrade("/").find(" 101 "), std::string::npos);
    const nlohmann::json reply = rpcCall(waiting, "getValue",
                                         {{"objectURI", "zentrova"}, {"key", "buildNumber"},
                                          {"note", std::string(2u * 1024 * 1024, 'n')}},
                                         std::chrono::seconds(60), true);
    EXPECT_TRUE(reply.contains("result")) << reply.dump().substr(0, 300);
    const double waitedS = std::chrono::duration<double>(Clock::now() - begun).count();
    attacker.stop();
    ASSERT_TRUE(attacker.close(0)) << "the attacker's session was not closed";
    const std::vector<uint8_t>& close = attacker.close(0)->payload;
    ASSERT_GE(close.size(), 2u);
    EXPECT_EQ((close[0] << 8) | close[1], 1008);
    const std::string reason(close.begin() + 2, close.end());
    EXPECT_EQ(reason, "Message not completed within 2000 ms (setting messageTimeout)");
    std::cout << "the waiting request was answered " << waitedS << " s after the attack began\n";
    EXPECT_TRUE(server.running());
}

INSTANTIATE_TEST_SUITE_P(Shapes, ServeUnfinishedMessages,
                         ::testing::Values(Unfinished::FirstFragment, Unfinished::PartOfAFrame),
                         [](const ::testing::TestParamInfo<Unfinished>& info) {
                             return info.param == Unfinished::FirstFragment ? std::string("FirstFragment")
                                                                            : std::string("PartOfAFrame");
                         });

} // namespace
} // namespace zentrova::test
