#pragma once

#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

namespace async {
class TaskRunner;
}
namespace websocket {
class WebSocketClient;
}

// The built-in node "Zentrova.WebSocketClient": a mono processor that connects as a WebSocket
// client once created, plays the audio the server sends (WebSocket audio payload, one sample per
// frame) and sends its input to the server. The connection does not follow the graph or engine,
// and it is not retried: after its end the output is silent once the queue has drained.
//
// What the server sends counts against the process's buffered-audio budget (ResourceLimits) from
// each frame's header until its message is in the ring; a message that would pass the budget ends
// the connection with 1013 (try again later), the refusal logged.
//
// Threads: received samples cross from the client's network thread to the audio thread in the
// receive ring; input samples cross from the audio thread to a 100 ms task thread in the send
// ring, which sends what it holds as one binary message while connected (and empties the ring
// while not). process takes no lock and allocates nothing.
class WebSocketClientNode : public SingleBusAudioProcessorNode {
public:
    static constexpr uint32_t RING_FRAMES = 48000;
    static constexpr uint64_t SEND_INTERVAL_MS = 100;
    static constexpr const char* DEFAULT_URL = "ws://127.0.0.1:12324";

    // "url" (text; DEFAULT_URL when absent). A value that is not text, a URL that does not parse
    // or a trust store that cannot be loaded throws, and the node is not created.
    explicit WebSocketClientNode(const ZVAnyMap& configuration);
    // Ends the sends, then the client (no close frame), then the rings.
    ~WebSocketClientNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. Replaces the client with a new one on the URL and starts it.
    void createWebSocketClient(const std::string& url);

    // Any thread: the connection is open.
    bool isConnected() const;

    // Control thread, in the negotiation: both formats made to agree, and mono.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Audio thread. Plays a whole block from the receive ring or silence (the queued frames wait),
    // and queues the input block for sending when the send ring has room for all of it.
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    void onMessage(const std::vector<uint8_t>& payload, bool isText);
    void sendQueued();

    // First, so it is given back only after the client and the task have ended.
    ResourceLimits::NodeThreads threads_;
    std::unique_ptr<websocket::WebSocketClient> client_;
    AudioRingBuffer<float> sendRing_;
    AudioRingBuffer<float> receiveRing_;
    std::unique_ptr<async::TaskRunner> sendTask_;
    // Task thread only.
    std::vector<float> sendScratch_;
    // The client's network thread only.
    std::vector<float> receiveScratch_;
    // Audio thread writes, anyone reads.
    std::atomic<uint64_t> droppedInputBlocks_{0};
};

} // namespace zentrova
