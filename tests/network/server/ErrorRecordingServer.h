#pragma once

#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <tests/network/server/TestClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::test {

// A WebSocket server on a free loopback port, with the given limits, that records the errors each
// session reports by session ID. The records are declared before the server, so they outlive the
// handlers it runs while it stops. A message from any peer holds its one network thread until
// release().
class ErrorRecordingServer {
public:
    explicit ErrorRecordingServer(const websocket::WebSocketServer::Limits& limits) {
        server_.setLimits(limits);
        server_.onNewSession([this](websocket::WebSocketSession& s) {
            const uint32_t id = static_cast<websocket::WebSocketServerSession&>(s).getSessionId();
            // The peers are raw sockets that never answer a ping. Left at its default, the
            // heartbeat would end a peer that reads everything once a test outlasts two pings,
            // which a loaded machine under a sanitizer can make it do.
            s.pingIntervalMs = 3'600'000;
            s.onOpenHandler = [this] { ++opened_; };
            s.onErrorHandler = [this, id](const std::string& text) {
                std::lock_guard lock(mutex_);
                errors_[id].push_back(text);
            };
            s.onMessageHandler = [this](const std::vector<uint8_t>&, bool) {
                holding_ = true;
                while (!released_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        });
        server_.start();
    }

    ~ErrorRecordingServer() { release(); }

    // Nothing is written or read from the time the peer's message arrives until release().
    bool holdNetworkThread(TestClient& peer) {
        peer.sendFrame(1, "hold");
        return eventually([&] { return holding_.load(); });
    }

    void release() { released_ = true; }

    // Connects a peer with the given receive buffer and returns its session once open, or none.
    std::shared_ptr<websocket::WebSocketServerSession> connect(std::vector<std::unique_ptr<TestClient>>& peers,
                                                    int receiveBufferBytes = 0) {
        const int before = opened_.load();
        peers.push_back(std::make_unique<TestClient>(static_cast<uint16_t>(server_.getPort()), "127.0.0.1",
                                                     receiveBufferBytes));
        if (peers.back()->upgrade().find("101") == std::string::npos ||
            !eventually([&] { return opened_.load() == before + 1; }))
            return nullptr;
        return server_.getSession(static_cast<uint32_t>(before));
    }

    std::vector<std::string> errorsOf(uint32_t id) {
        std::lock_guard lock(mutex_);
        return errors_[id];
    }

    // How many of the sessions first .. first + count - 1 reported an error, each of which must
    // have been "Send queue full" alone.
    int endedWithSendQueueFull(uint32_t first, uint32_t count) {
        int ended = 0;
        for (uint32_t id = first; id < first + count; ++id)
            if (const auto errors = errorsOf(id); !errors.empty()) {
                ++ended;
                EXPECT_EQ(errors, std::vector<std::string>{"Send queue full"}) << "session " << id;
            }
        return ended;
    }

    bool anyErrors() {
        std::lock_guard lock(mutex_);
        return std::any_of(errors_.begin(), errors_.end(), [](const auto& entry) { return !entry.second.empty(); });
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, std::vector<std::string>> errors_;
    std::atomic<int> opened_{0};
    std::atomic<bool> holding_{false};
    std::atomic<bool> released_{false};
    websocket::WebSocketServer server_{"127.0.0.1", 0};
};

} // namespace zentrova::test
