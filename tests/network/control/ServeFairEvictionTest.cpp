// Busy peers could evict an honest listener on another address: with every slot taken by sessions
// from 16 addresses each sending a request every 4 s, the one session of a quiet client on
// 127.0.0.1, holding one listener, was the only idle one, so the next newcomer closed it with 1013,
// and its reconnect got 503. A session now goes only from an address holding more than its share
// of the slots, and a newcomer whose address holds less than its share is owed one. With one busy
// session on each of a thousand addresses, the quiet listener's one session still went, as if one
// were more than its address's share of fewer slots than addresses: one never is, and the newcomer
// gets 503.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zentrova::test {
namespace {

using nlohmann::json;

// Answers the server's pings and passes over anything else that came; false once a close frame
// came or the connection ended.
bool stillOpen(TestClient& session, std::chrono::milliseconds wait) {
    while (const auto frame = session.readFrame(wait)) {
        if (frame->opcode == 8)
            return false;
        if (frame->opcode == 9)
            session.sendFrame(10, frame->text());
        wait = std::chrono::milliseconds(1);
    }
    return !session.ended();
}

// A session's upgrade from `from`: the status of its answer (101, 503, or 0 for none).
int upgradeFrom(uint16_t port, const char* from, std::unique_ptr<TestClient>& session) {
    session = std::make_unique<TestClient>(port, "127.0.0.1", 0, from);
    const std::string head = session->upgrade("/");
    return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
}

// A request from each open session of the crowd: none of them is idle.
void keepEveryoneBusy(const std::vector<std::unique_ptr<TestClient>>& crowd) {
    for (const auto& session : crowd)
        if (!session->ended())
            (void)rpcCall(*session, "getValue", {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}},
                          std::chrono::seconds(20), true);
}

TEST(ServeFairEviction, AQuietListenerOnItsOwnAddressOutlastsBusyCrowdsAndIsAdmittedAgain) {
    ScratchDirectory root;
    for (const char* alias : {"system", "user", "output"})
        std::filesystem::create_directories(root / (std::string("assets/") + alias));
    constexpr int kSlots = 12;
    ServeProcess server(root / "assets", {"--max-connections", std::to_string(kSlots),
                                          "--max-address-connections", "4", "--idle-session-seconds", "2"});
    const uint16_t port = server.port();

    std::unique_ptr<TestClient> honest;
    ASSERT_EQ(upgradeFrom(port, "127.0.0.1", honest), 101);
    const json listening =
        rpcCall(*honest, "addEventListener", {{"objectURI", "zentrova"}, {"eventName", "*"}});
    ASSERT_TRUE(listening.contains("result")) << listening.dump();

    // The crowd takes every other slot from three addresses, 4, 4 and 3, and keeps every session
    // busy: a request from each, far more often than the idle time.
    const char* const crowdAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<TestClient>> crowd;
    for (int i = 0; i < kSlots - 1; ++i) {
        std::unique_ptr<TestClient> session;
        ASSERT_EQ(upgradeFrom(port, crowdAddresses[i / 4], session), 101) << i;
        crowd.push_back(std::move(session));
    }
    const auto keepBusy = [&] { keepEveryoneBusy(crowd); };

    // Newcomers of the crowd, on full addresses and on the one with room, for several idle times:
    // each is refused, and the quiet listener stays.
    int refused = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        keepBusy();
        for (const char* from : crowdAddresses) {
            std::unique_ptr<TestClient> newcomer;
            if (upgradeFrom(port, from, newcomer) == 503)
                ++refused;
        }
        ASSERT_TRUE(stillOpen(*honest, std::chrono::milliseconds(100))) << "the quiet listener was closed";
    }
    EXPECT_GT(refused, 0);
    const json answered =
        rpcCall(*honest, "getValue", {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}});
    EXPECT_TRUE(answered.contains("result")) << answered.dump();

    // Its address holds less than its share: a second session of its own is admitted, a quiet
    // session of an address holding four giving up its slot.
    keepBusy();
    std::unique_ptr<TestClient> second;
    EXPECT_EQ(upgradeFrom(port, "127.0.0.1", second), 101);
    EXPECT_TRUE(stillOpen(*honest, std::chrono::milliseconds(100)));
    int crowdClosed = 0;
    for (const auto& session : crowd)
        if (!stillOpen(*session, std::chrono::milliseconds(200)))
            ++crowdClosed;
    EXPECT_EQ(crowdClosed, 1);
    EXPECT_TRUE(server.running());
}

TEST(ServeFairEviction, WithOneSessionOnEveryAddressTheNewcomerIsRefusedAndTheQuietListenerStays) {
    ScratchDirectory root;
    for (const char* alias : {"system", "user", "output"})
        std::filesystem::create_directories(root / (std::string("assets/") + alias));
    constexpr int kSlots = 8;
    ServeProcess server(root / "assets", {"--max-connections", std::to_string(kSlots),
                                          "--max-address-connections", "4", "--idle-session-seconds", "2"});
    const uint16_t port = server.port();

    std::unique_ptr<TestClient> honest;
    ASSERT_EQ(upgradeFrom(port, "127.0.0.1", honest), 101);
    const json listening = rpcCall(*honest, "addEventListener", {{"objectURI", "zentrova"}, {"eventName", "*"}});
    ASSERT_TRUE(listening.contains("result")) << listening.dump();

    // Every other slot: one busy session on each of seven addresses.
    std::vector<std::string> crowdAddresses;
    std::vector<std::unique_ptr<TestClient>> crowd;
    for (int i = 0; i < kSlots - 1; ++i) {
        crowdAddresses.push_back("127.1.0." + std::to_string(i + 1));
        std::unique_ptr<TestClient> session;
        ASSERT_EQ(upgradeFrom(port, crowdAddresses.back().c_str(), session), 101) << i;
        crowd.push_back(std::move(session));
    }
    const auto keepBusy = [&] { keepEveryoneBusy(crowd); };

    // Newcomers from fresh addresses, for several idle times: each is refused, and the quiet
    // listener stays.
    int refused = 0;
    int attempts = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < until) {
        keepBusy();
        std::unique_ptr<TestClient> newcomer;
        const std::string from = "127.2.0." + std::to_string(++attempts);
        const int status = upgradeFrom(port, from.c_str(), newcomer);
        EXPECT_NE(status, 101) << "newcomer " << from << " was admitted";
        if (status == 503)
            ++refused;
        ASSERT_TRUE(stillOpen(*honest, std::chrono::milliseconds(100))) << "the quiet listener was closed";
    }
    EXPECT_EQ(refused, attempts);
    const json answered = rpcCall(*honest, "getValue", {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}});
    EXPECT_TRUE(answered.contains("result")) << answered.dump();
    for (const auto& session : crowd)
        EXPECT_TRUE(stillOpen(*session, std::chrono::milliseconds(50)));
    EXPECT_TRUE(server.running());
}

} // namespace
} // namespace zentrova::test
