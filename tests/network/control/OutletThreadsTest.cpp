// A control session's outlet between the thread that hands a large reply over and the thread that
// delivers the session's events (an engine's audio thread): the reply's frames are built before
// the outlet's lock is taken, so an event never waits for that copy.
#include <zentrova/network/Outlet.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <tests/network/server/TestClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zentrova {
namespace {

using test::eventually;
using test::TestClient;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(OutletThreads, ALargeReplyBeingFramedNeverHoldsUpAnEventDeliveredFromAnotherThread) {
    websocket::WebSocketServer server("127.0.0.1", 0);
    std::mutex mutex;
    std::shared_ptr<websocket::WebSocketServerSession> opened;
    server.onNewSession([&](websocket::WebSocketSession& session) {
        auto* serverSession = dynamic_cast<websocket::WebSocketServerSession*>(&session);
        session.onOpenHandler = [&mutex, &opened, serverSession] {
            std::lock_guard lock(mutex);
            opened = serverSession->shared_from_this();
        };
    });
    server.start();
    // A session whose peer reads nothing: what it is sent waits in its queue.
    const auto openSession = [&](TestClient& client) -> std::shared_ptr<websocket::WebSocketServerSession> {
        if (client.upgrade().find("101") == std::string::npos)
            return nullptr;
        if (!eventually([&] {
                std::lock_guard lock(mutex);
                return opened != nullptr;
            }))
            return nullptr;
        std::lock_guard lock(mutex);
        return std::move(opened);
    };

    // A reply the size of a large download's (its frames a copy of the whole text), handed over
    // while another thread delivers short events without pause. The longest a delivery took is
    // compared with the time the reply took to be handed over: a delivery that waited for the
    // copy takes most of it. The best of a few rounds, so that a thread put off by a loaded machine
    // in one round does not decide.
    const std::string reply(48u * 1024 * 1024, 'r');
    const std::string event = R"({"jsonrpc":"2.0","method":"event","params":{"name":"tick"}})";
    double bestShare = 1e9;
    for (int round = 0; round < 3; ++round) {
        // A session each round, so that no queue holds more than one reply.
        TestClient client(static_cast<uint16_t>(server.getPort()));
        std::shared_ptr<websocket::WebSocketServerSession> session = openSession(client);
        ASSERT_NE(session, nullptr);
        auto outlet = std::make_shared<Outlet>(session);
        std::atomic<bool> replied{false};
        std::promise<void> delivering;
        double longestDeliveryMs = 0;
        int deliveries = 0;
        std::thread audio([&] {
            outlet->deliver(event);
            delivering.set_value();
            while (!replied.load()) {
                const auto started = Clock::now();
                outlet->deliver(event);
                longestDeliveryMs = std::max(longestDeliveryMs, millisecondsSince(started));
                ++deliveries;
            }
        });
        delivering.get_future().wait();
        const auto started = Clock::now();
        outlet->reply(reply);
        const double replyMs = millisecondsSince(started);
        replied.store(true);
        audio.join();
        std::cout << "round " << round << ": the reply took " << replyMs << " ms to hand over; " << deliveries
                  << " events delivered meanwhile, the longest in " << longestDeliveryMs << " ms\n";
        ASSERT_GT(deliveries, 0);
        bestShare = std::min(bestShare, longestDeliveryMs / replyMs);
        // Once detached, the outlet hands the session to its caller and nothing more to it.
        EXPECT_EQ(outlet->detach(), session);
        outlet->deliver(event);
        outlet->reply(event);
    }
    EXPECT_LT(bestShare, 0.25) << "an event waited for the reply's frames to be built";
    server.stop();
}

} // namespace
} // namespace zentrova
