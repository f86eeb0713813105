#pragma once

// Records what a WebSocketClient reports through its four handlers, for tests to wait on.

#include <zentrova/network/websocket/WebSocketClient.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova::websocket::test {

class ClientEvents {
public:
    struct Message {
        std::vector<uint8_t> payload;
        bool isText;
        std::string text() const { return std::string(payload.begin(), payload.end()); }
    };

    void attach(WebSocketClient& client) {
        client.onOpenHandler = [this] { note([&] { ++opens; }); };
        client.onCloseHandler = [this] { note([&] { ++closes; }); };
        client.onErrorHandler = [this](const std::string& text) { note([&] { errors.push_back(text); }); };
        client.onMessageHandler = [this](const std::vector<uint8_t>& payload, bool isText) {
            note([&] { messages.push_back({payload, isText}); });
        };
    }

    // True when the condition held within the time; the condition runs under the lock.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, condition);
    }
    bool waitOpen() { return waitUntil([&] { return opens > 0; }); }
    bool waitMessages(std::size_t n) { return waitUntil([&] { return messages.size() >= n; }); }
    bool waitEnd() { return waitUntil([&] { return closes > 0 || !errors.empty(); }); }

    // Read under the lock, or after the client is stopped.
    std::mutex& mutex() { return mutex_; }
    int opens = 0;
    int closes = 0;
    std::vector<std::string> errors;
    std::vector<Message> messages;

private:
    template <typename F> void note(F change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
};

} // namespace zentrova::websocket::test
