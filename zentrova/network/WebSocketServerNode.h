#pragma once

#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

namespace async {
class TaskRunner;
}
namespace websocket {
class WebSocketServer;
}

// The built-in node "Zentrova.WebSocketServer": a mono sink that runs its own WebSocket server and
// streams its input to every connected client. The audio thread drops each block into a ring; a
// task thread empties the ring every 100 ms and broadcasts what it took as one binary message of
// the WebSocket audio payload. The server runs from construction until "stop" or destruction,
// whatever the graph does.
//
// Threads: consume on the audio thread (ring producer, no lock, no allocation); the broadcast on
// the task thread (ring consumer); session handlers on the server's network thread (they only
// log); construction, the actions and destruction on the control thread.
class WebSocketServerNode : public SingleBusAudioSinkNode {
public:
    static constexpr uint32_t RING_FRAMES = 48000;
    static constexpr uint64_t BROADCAST_INTERVAL_MS = 100;

    // With "port": a server on that port (0: one the system picks; outside 0 to 65535
    // std::invalid_argument, never a wrapped port), and whatever the bind throws leaves here.
    // Under the process's network policy the server binds the policy's host and admits listeners
    // as the control server does (see NetworkPolicy). Without: the lowest pooled port that can be bound; with none left,
    // std::runtime_error ("... no available port."), so the node's creation fails and says why.
    explicit WebSocketServerNode(const ZVAnyMap& configuration);
    // Ends the broadcasts, then the server, then gives a pooled port back.
    ~WebSocketServerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. Start or stop the server and the broadcasts; nothing without a server.
    void start();
    void stop();

    // The port the server listens on; 0 without a server.
    uint32_t getPort() const { return port_; }
    // Blocks dropped because the ring was full (read from any thread).
    uint64_t getDroppedBlocks() const { return droppedBlocks_.load(std::memory_order_relaxed); }

    // Control thread, in the negotiation: true for one channel only.
    bool setBusFormat(AudioBusFormat& format) override;
    // Audio thread. Always true; an unconnected bus writes nothing.
    bool consume(AudioBus& input) noexcept override;

private:
    // Takes pooled ports until one can be bound; the failed ones stay taken.
    void createServerOnPooledPort(uint16_t& port);
    void broadcast();

    // First, so it is given back only after the server and the task have ended.
    ResourceLimits::NodeThreads threads_;
    std::unique_ptr<websocket::WebSocketServer> server_;
    AudioRingBuffer<float> ring_;
    std::unique_ptr<async::TaskRunner> taskRunner_;
    uint32_t port_ = 0;
    bool portFromPool_ = false;
    // Task thread only.
    std::vector<float> scratch_;
    // Audio thread writes, anyone reads.
    std::atomic<uint64_t> droppedBlocks_{0};
};

} // namespace zentrova
