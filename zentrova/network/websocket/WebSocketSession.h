#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace zentrova::websocket {

// One WebSocket endpoint as its users see it, whether an accepted server connection or an outgoing
// client connection. The owner assigns the handlers before the session starts; they then run on the
// endpoint's network thread. send and close may be called from any thread and complete asynchronously.
class WebSocketSession {
public:
    virtual ~WebSocketSession() = default;

    std::string path;              // request path, set by a server session when it upgrades
    // Both read when the session opens, and taken as at most 100 years (HeartbeatMonitor::LONGEST_WAIT).
    uint64_t pingIntervalMs = 4000; // pause between the end of one heartbeat cycle and the next ping
    uint64_t pongTimeoutMs = 2000;  // how long a cycle waits for the pong

    std::function<void()> onOpenHandler = [] {};
    std::function<void()> onCloseHandler = [] {};
    std::function<void(const std::vector<uint8_t>& payload, bool isText)> onMessageHandler =
        [](const std::vector<uint8_t>&, bool) {};
    std::function<void(const std::string& message)> onErrorHandler = [](const std::string&) {};

    // Sends one message, cut into frames of at most maxFrameSize payload bytes (opcode 1 for text,
    // 2 for binary). Callers in the system pass 104857600.
    virtual void send(const std::vector<uint8_t>& payload, bool isText, std::size_t maxFrameSize) = 0;
    // Sends a close frame carrying the payload.
    virtual void close(const std::vector<uint8_t>& payload) = 0;
    virtual std::string getPath() const { return path; }

protected:
    // Endpoints run every handler through here: an empty callable is skipped, and whatever a handler
    // throws is logged and swallowed, so an owner's mistake never ends the network thread.
    template <typename Handler, typename... Args>
    void callHandler(const char* name, const Handler& handler, Args&&... args) const noexcept {
        if (!handler)
            return;
        try {
            handler(std::forward<Args>(args)...);
        } catch (const std::exception& e) {
            reportHandlerFailure(name, e.what());
        } catch (...) {
            reportHandlerFailure(name, "unknown exception");
        }
    }

private:
    static void reportHandlerFailure(const char* name, const char* what) noexcept;
};

} // namespace zentrova::websocket
