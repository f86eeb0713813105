#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/control/YieldCounter.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentrova {
namespace {

using test::TestClient;

class Emitter : public ZentrovaObject {
public:
    Emitter() : ZentrovaObject("node") {
        setObjectID("threads-emitter");
        ZentrovaObjectStore::getInstance().addObject(this);
    }
};

// Sessions come and go, closed by their peers, dropped, or ended by stop(), while another thread
// emits events to their listeners without pause, as an audio thread emits node events.
TEST(ZentrovaWebSocketServerThreads, SessionsEndWhileAnotherThreadEmits) {
    Logger::setLogLevel(LogLevel::None);
    Emitter emitter;
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());

    std::atomic<bool> stop{false};
    std::atomic<int> emitted{0};
    std::thread audio([&] {
        while (!stop.load()) {
            emitter.emitEvent("tick", ZVAny(emitted.load()));
            emitted.fetch_add(1);
            std::this_thread::yield();
        }
    });

    int notified = 0;
    for (int round = 0; round < 12; ++round) {
        std::vector<std::unique_ptr<TestClient>> clients;
        for (int i = 0; i < 4; ++i) {
            auto client = std::make_unique<TestClient>(port);
            ASSERT_NE(client->upgrade().find("101"), std::string::npos);
            client->sendFrame(1, R"({"id":1,"method":"addEventListener","params":{"objectURI":"threads-emitter","eventName":"tick"}})");
            clients.push_back(std::move(client));
        }
        for (auto& client : clients) {
            // The first notification may overtake the reply: the emitting thread does not wait
            // for the network thread.
            for (int frames = 0; frames < 2; ++frames) {
                const auto frame = client->readDataFrame(std::chrono::seconds(5));
                if (frame && frame->text().find("processEvent") != std::string::npos) {
                    ++notified;
                    break;
                }
            }
        }
        // Half end with a close handshake, half just drop the connection.
        for (std::size_t i = 0; i < clients.size(); i += 2)
            clients[i]->sendFrame(8, std::string("\x03\xe8", 2));
        if (round % 4 == 3) {
            server.stop(); // the rest are cut without any report
            server.start();
        }
        clients.clear();
    }
    stop.store(true);
    audio.join();
    server.stop();
    EXPECT_GT(emitted.load(), 0);
    EXPECT_EQ(notified, 12 * 4);
}

// Downloads find their asset directory on the network thread while requests on the request thread
// create and destroy engines, filing and withdrawing objects in the store.
TEST(ZentrovaWebSocketServerThreads, DownloadsWhileRequestsCreateAndDestroyEngines) {
    const std::string user = test::assetTree() / "user";
    {
        std::ofstream file(user + "/threads.txt");
        file << "hello";
    }
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());

    std::atomic<bool> stop{false};
    std::atomic<int> served{0}, failed{0};
    std::thread downloads([&] {
        while (!stop.load()) {
            const test::HttpAnswer answer = test::exchange(port, "GET", "/assets/user/threads.txt");
            (answer.status == 200 && answer.body == "hello" ? served : failed).fetch_add(1);
        }
    });
    TestClient session(port);
    ASSERT_NE(session.upgrade().find("101"), std::string::npos);
    for (int i = 0; i < 40; ++i) {
        const nlohmann::json made = test::rpcCall(
            session, "createEngine", {{"config", {{"type", "Zentrova.Manual"}, {"config", nlohmann::json::object()}}}});
        ASSERT_TRUE(made.contains("result") && made["result"].is_string()) << made.dump();
        const nlohmann::json destroyed =
            test::rpcCall(session, "callAction",
                          {{"objectURI", "zentrova"}, {"actionName", "destroyEngine"}, {"params", {{"engineID", made["result"]}}}});
        EXPECT_FALSE(destroyed.contains("error")) << destroyed.dump();
    }
    // A few downloads at least overlap the requests, however the threads are scheduled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (served.load() + failed.load() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    downloads.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(served.load(), 0);
}

// Eight peers send requests of 600 KiB at once to a server that holds 1 MiB of them: most wait
// unread while the request thread answers the others and lets go of them from its own thread. Two
// peers drop their connection as soon as their request is sent, so a request may outlive its
// session; every other peer is answered, and the server stops with nothing left waiting.
TEST(ZentrovaWebSocketServerThreads, RequestsBeyondTheTotalWaitAndAreAnsweredAsOthersAre) {
    Logger::setLogLevel(LogLevel::None);
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    ZentrovaWebSocketServer::Limits limits;
    limits.maxTotalReceiveQueueBytes = 1u << 20;
    server.setLimits(limits);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    constexpr int kPeers = 8;
    const std::vector<uint8_t> request = TestClient::frame(
        1, R"({"jsonrpc":"2.0","id":5,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber",)"
           R"("note":")" + std::string(600 * 1024, 'n') + R"("}})");
    std::vector<std::unique_ptr<TestClient>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<TestClient>(port));
        ASSERT_NE(peers.back()->upgrade().find("101"), std::string::npos);
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> sending;
    for (int i = 0; i < kPeers; ++i)
        sending.emplace_back([&, i] {
            auto& peer = peers[static_cast<std::size_t>(i)];
            try {
                peer->send(request);
                if (i % 4 == 1) {
                    peer.reset();
                    return;
                }
                const auto reply = peer->readDataFrame(std::chrono::seconds(60));
                if (reply && reply->text().find(R"("id":5)") != std::string::npos)
                    answered.fetch_add(1);
            } catch (const std::exception&) {
            }
        });
    for (auto& thread : sending)
        thread.join();
    EXPECT_EQ(answered.load(), kPeers - 2);
    // A session opened now is still served: nothing of the total stayed taken.
    TestClient late(port);
    ASSERT_NE(late.upgrade().find("101"), std::string::npos);
    late.send(request);
    const auto reply = late.readDataFrame(std::chrono::seconds(60));
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->text().find(R"("id":5)"), std::string::npos);
    server.stop();
}

// One peer's session with the server, and its request for a value, answered as one exchange.
class ValueReads : public ::testing::Test {
protected:
    ~ValueReads() override { server.stop(); }

    void SetUp() override { ASSERT_NE(session.upgrade().find("101"), std::string::npos); }

    void exchange(int i) {
        session.sendFrame(1, request);
        const auto reply = session.readDataFrame(std::chrono::seconds(10));
        ASSERT_TRUE(reply.has_value()) << "request " << i;
        ASSERT_NE(reply->text().find("\"result\""), std::string::npos) << reply->text();
    }

    static uint16_t started(ZentrovaWebSocketServer& server) {
        Logger::setLogLevel(LogLevel::None);
        server.start();
        return static_cast<uint16_t>(server.getPort());
    }

    ZentrovaWebSocketServer server{0, {"*"}, {"127.0.0.1", ""}};
    TestClient session{started(server)};
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})";
    const std::string setRequest =
        R"({"jsonrpc":"2.0","id":2,"method":"setValue","params":{"objectURI":"zentrova","key":"logLevel","value":"none"}})";
};

// A peer's requests one at a time, then 64 at a time without waiting: no thread of the server
// waits for the next piece of work by yielding its core (with another process ready on that core,
// each yield would cost the peer a whole time slice of waiting). Batches come from handling all
// that is ready when a thread wakes, never from looking for more.
TEST_F(ValueReads, NoThreadYieldsWhileServingRequests) {
    test::countYieldsOfOtherThreads();
    for (int i = 0; i < 200; ++i)
        ASSERT_NO_FATAL_FAILURE(exchange(i));
    std::vector<uint8_t> burst;
    for (int i = 0; i < 64; ++i) {
        const auto frame = TestClient::frame(1, request);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    for (int round = 0; round < 10; ++round) {
        session.send(burst);
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(session.readDataFrame(std::chrono::seconds(10)).has_value()) << "round " << round;
    }
    EXPECT_EQ(test::countedYields(), 0);
}

// Times each thread of this process but the calling one went to sleep of its own accord, by id.
std::map<long, long> sleepsOfOtherThreads() {
    std::map<long, long> sleeps;
    const long self = static_cast<long>(::syscall(SYS_gettid));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const long tid = std::stol(task.path().filename().string());
        if (tid == self)
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps[tid] = std::stol(line.substr(line.find(':') + 1));
    }
    return sleeps;
}

// How often each thread but the calling one went to sleep while `run` ran, by id.
template <typename Run>
std::map<long, long> sleepsOfOtherThreadsDuring(const Run& run) {
    const auto before = sleepsOfOtherThreads();
    run();
    std::map<long, long> slept;
    for (const auto& [tid, count] : sleepsOfOtherThreads())
        slept[tid] = count - (before.count(tid) != 0 ? before.at(tid) : 0);
    return slept;
}

// The sleeps of the thread that slept most but one (the network thread sleeps up to once a
// request, as it waits for the next) while `count` requests were exchanged one at a time.
template <typename Exchange>
long sleepsOfASecondThread(int count, const Exchange& exchange) {
    const auto slept = sleepsOfOtherThreadsDuring([&] {
        for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); ++i)
            exchange(i);
    });
    std::vector<long> woken;
    for (const auto& [tid, sleeps] : slept)
        woken.push_back(sleeps);
    std::sort(woken.rbegin(), woken.rend());
    return woken.size() > 1 ? woken[1] : 0;
}

// A peer that reads values one at a time wakes the network thread once per request and no other
// thread: handing each to the request thread and the reply back costs two more wake-ups, each of
// which waits its turn on a core shared with a busy process.
TEST_F(ValueReads, OneAtATimeWakeOnlyTheNetworkThread) {
    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(exchange(i));

    constexpr int kRequests = 300;
    const long second = sleepsOfASecondThread(kRequests, [&](int i) { exchange(i); });
    ASSERT_FALSE(HasFatalFailure());
    // Every thread but the network thread (the request thread, heartbeats, a sanitizer's own)
    // sleeps only now and then.
    EXPECT_LT(second, kRequests / 5) << "a second thread woke for the requests";
}

// A peer that keeps 64 requests in flight has each burst taken whole: the network thread reads
// every message its wake-up brought in before it wakes the request thread, that thread answers all
// it finds, and the replies come back in one hand-over. Handed over one at a time, each request
// would cost a wake-up of either thread (on a single core, a switch between them), and a burst
// would be answered a few requests at a time.
TEST_F(ValueReads, PipelinedBurstsWakeEachThreadAboutOnceABurst) {
    std::vector<uint8_t> burst;
    for (int i = 0; i < 64; ++i) {
        const auto frame = TestClient::frame(1, i % 2 == 0 ? request : setRequest);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    const auto round = [&](int r) {
        session.send(burst);
        for (int i = 0; i < 64; ++i) {
            const auto reply = session.readDataFrame(std::chrono::seconds(10));
            ASSERT_TRUE(reply.has_value()) << "round " << r << ", reply " << i;
            ASSERT_NE(reply->text().find("\"result\""), std::string::npos) << reply->text();
        }
    };
    ASSERT_NO_FATAL_FAILURE(round(-1));

    constexpr int kRounds = 40;
    const auto slept = sleepsOfOtherThreadsDuring([&] {
        for (int r = 0; r < kRounds && !HasFatalFailure(); ++r)
            round(r);
    });
    ASSERT_FALSE(HasFatalFailure());
    long total = 0;
    for (const auto& [tid, sleeps] : slept)
        total += sleeps;
    // A few a burst (the network thread may see a burst arrive in pieces); one a request when
    // each is handed over alone.
    EXPECT_LT(total, kRounds * 64 / 4) << total << " sleeps of the server's threads for " << kRounds * 64
                                       << " requests";
}

// A peer that sets a plain setting one value at a time wakes only the network thread too: the
// setting says it is set at once, so it is set there, as values are read.
TEST_F(ValueReads, OneAtATimeSetsOfAPlainSettingWakeOnlyTheNetworkThread) {
    const std::string plainSet =
        R"({"jsonrpc":"2.0","id":3,"method":"setValue","params":{"objectURI":"zentrova","key":"hostAppVersion","value":"one"}})";
    const auto set = [&](int i) {
        session.sendFrame(1, plainSet);
        const auto reply = session.readDataFrame(std::chrono::seconds(10));
        ASSERT_TRUE(reply.has_value()) << "request " << i;
        ASSERT_EQ(reply->text(), R"({"id":3,"jsonrpc":"2.0","result":null})");
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(set(i));

    constexpr int kRequests = 300;
    const long second = sleepsOfASecondThread(kRequests, set);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LT(second, kRequests / 5) << "a second thread woke for the requests";
}

// An object with a plain value "plain", set at once, and a value "slow" whose setting takes a while
// (as one that writes a file or opens a device does). Each setting notes its thread, its order and
// whether another setting was under way meanwhile.
class SettingsProbe : public ZentrovaObject {
public:
    SettingsProbe() : ZentrovaObject("node") {
        setObjectID("settings-probe");
        ZentrovaObjectStore::getInstance().addObject(this);
    }
    bool answersValueAtOnce(ValueAccess access, const std::string& key) const override {
        return access == ValueAccess::Write && key == "plain";
    }
    Result<void> setValue(const std::string& key, const ZVAny& value) override {
        if (key != "plain" && key != "slow")
            return ZentrovaObject::setValue(key, value);
        if (inside.exchange(true))
            overlaps.fetch_add(1);
        if (key == "slow") {
            slowStarted.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        {
            std::lock_guard lock(mutex);
            settings.push_back({key, ZVAny::convert<int>(value), static_cast<long>(::syscall(SYS_gettid))});
        }
        (key == "plain" ? plain : slowValue) = ZVAny::convert<int>(value);
        inside.store(false);
        return {};
    }
    Result<ZVAny> getValue(const std::string& key) override {
        if (key == "plain")
            return ZVAny(plain);
        return ZentrovaObject::getValue(key);
    }

    struct Setting {
        std::string key;
        int value;
        long thread;
    };
    std::vector<Setting> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(settings, {});
    }

    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::atomic<bool> slowStarted{false};

private:
    std::mutex mutex;
    std::vector<Setting> settings;
    int plain = 0;
    int slowValue = 0;
};

std::string probeSet(const char* key, int value, int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"setValue","params":{"objectURI":"settings-probe","key":")" +
           key + R"(","value":)" + std::to_string(value) + "}}";
}

// Setting a value its object does not say is set at once stays on the request thread, every time;
// a plain one is set beside it on the network thread when the request thread has nothing to do.
// Either way the rule of the request thread holds: never two at once, in the order they came, on
// one session and across sessions.
TEST_F(ValueReads, PlainSetsSkipTheRequestThreadYetNeverOvertakeOrRunBesideOtherRequests) {
    SettingsProbe probe;
    const auto exchangeText = [&](TestClient& peer, const std::string& text) {
        peer.sendFrame(1, text);
        const auto reply = peer.readDataFrame(std::chrono::seconds(30));
        return reply ? reply->text() : std::string("no reply");
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(exchangeText(session, probeSet("slow", i, 1)), R"({"id":1,"jsonrpc":"2.0","result":null})");
    const auto slow = probe.taken();
    ASSERT_EQ(slow.size(), 5u);
    const long requestThread = slow[0].thread;
    for (const auto& setting : slow)
        EXPECT_EQ(setting.thread, requestThread) << "a slow setting left the request thread";
    // One at a time, a plain setting finds the request thread idle (nearly always: it may still be
    // finishing the one before).
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(exchangeText(session, probeSet("plain", i, 2)), R"({"id":2,"jsonrpc":"2.0","result":null})");
    const auto plain = probe.taken();
    ASSERT_EQ(plain.size(), 50u);
    EXPECT_GT(std::count_if(plain.begin(), plain.end(), [&](const auto& s) { return s.thread != requestThread; }), 25)
        << "plain settings went to the request thread";

    // In one write: a slow setting, a plain one, a read of it. In order, each after the one before.
    std::vector<uint8_t> burst;
    for (const std::string& text :
         {probeSet("slow", 10, 3), probeSet("plain", 11, 4),
          std::string(R"({"jsonrpc":"2.0","id":5,"method":"getValue","params":{"objectURI":"settings-probe","key":"plain"}})")}) {
        const auto frame = TestClient::frame(1, text);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    session.send(burst);
    for (const char* expected : {R"({"id":3,"jsonrpc":"2.0","result":null})", R"({"id":4,"jsonrpc":"2.0","result":null})",
                                 R"({"id":5,"jsonrpc":"2.0","result":11})"}) {
        const auto reply = session.readDataFrame(std::chrono::seconds(30));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text(), expected);
    }
    auto order = probe.taken();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].key, "slow");
    EXPECT_EQ(order[1].key, "plain");

    // Another session's plain setting, sent while this one's slow setting runs, waits for it.
    TestClient other(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(other.upgrade().find("101"), std::string::npos);
    probe.slowStarted.store(false);
    session.sendFrame(1, probeSet("slow", 20, 6));
    for (int i = 0; i < 10000 && !probe.slowStarted.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(probe.slowStarted.load());
    EXPECT_EQ(exchangeText(other, probeSet("plain", 21, 7)), R"({"id":7,"jsonrpc":"2.0","result":null})");
    const auto reply = session.readDataFrame(std::chrono::seconds(30));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text(), R"({"id":6,"jsonrpc":"2.0","result":null})");
    order = probe.taken();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].key, "slow");
    EXPECT_EQ(order[1].key, "plain");
    EXPECT_EQ(probe.overlaps.load(), 0);
}

} // namespace
} // namespace zentrova
