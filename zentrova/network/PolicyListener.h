#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova {

namespace websocket {
class WebSocketServer;
}

// The WebSocket server of a listener that a peer may open through the object model (the
// WebSocket audio engine, the WebSocket server node). Under the process's network policy it binds
// the policy's host and admits an upgrade only as the control server would (token, origins,
// Host); without a policy it listens on every interface and admits everyone.
class PolicyListener {
public:
    // Bound and listening, not started. Throws what the server's constructor throws (a port that
    // is taken, a host that does not resolve). logPrefix starts the refusal log lines.
    static std::unique_ptr<websocket::WebSocketServer> create(uint32_t port, const std::string& logPrefix);
};

} // namespace zentrova
