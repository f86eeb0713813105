#pragma once

#include <zentrova/network/websocket/WebSocketSession.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::websocket {

// The client end of a WebSocket connection (RFC 6455, version 13) over ws, wss or https URLs: it
// resolves, connects (TLS 1.2 or 1.3 for the secure schemes, with the server's certificate checked
// against the host name), performs the opening handshake, then delivers whole messages to
// onMessageHandler, answers pings, watches the server with a heartbeat and takes part in the
// closing handshake.
//
// Threads: the client owns one network thread, on which every handler runs. send, ping, close and
// sendCloseFrame may be called from any thread: they encode on the calling thread and hand the
// frames to the client's strand, where one queue keeps one write in flight, so messages of
// several threads never interleave on the wire. start, stop and the destructor belong to the
// owner's thread; they must not run from a handler (the destructor there logs an error and lets
// the thread end on its own).
//
// What a server can make the client hold is bounded: the response head (16 KiB), each message
// (setMaxMessageBytes; above it the client closes with 1009 "Message too big"), where the owner asks
// for it the buffered-audio budget (setReceivedMessagesCountAsBufferedAudio) and the time from
// start to an open connection (setHandshakeTimeout).
//
// The heartbeat blames the server only for pongs it owes: a ping counts as sent once it reaches
// the socket, not while it waits in the send queue behind what the server reads slowly. A server
// that takes nothing of that queue for a whole pong time-out is lost all the same.
class WebSocketClient : public WebSocketSession {
public:
    // Parses the URL; loads the CA file as the only trust source when it is not empty, else the
    // platform's default trust store (both for every scheme). Opens nothing. Throws
    // std::invalid_argument "Invalid URL format: ..." and std::system_error ("load_verify_file",
    // "set_default_verify_paths").
    WebSocketClient(const std::string& url, const std::vector<std::string>& subprotocols, uint64_t pingIntervalMs,
                    uint64_t pongTimeoutMs, const std::string& caFile);
    // Stops (see stop) and releases everything; never sends a close frame.
    ~WebSocketClient() override;

    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Sees each address the URL's host resolves to, before it is connected: an error text refuses
    // the address. When every address is refused, the connection fails with that text.
    using EndpointCheck = std::function<std::optional<std::string>(const std::string& host, const std::string& address)>;

    // Owner thread, before start.
    void setHandshakeTimeout(std::chrono::milliseconds timeout);
    void setMaxMessageBytes(uint64_t bytes);
    void setEndpointCheck(EndpointCheck check);
    // True: every data frame's bytes the client reads count against the process's buffered-audio
    // budget (ResourceLimits) as they arrive, never from what its header announces, until its
    // message has been delivered (or the connection ends). Bytes that would pass the budget end
    // the connection: the client closes with 1013 (try again later) and reports the error, the
    // refusal logged. For
    // owners whose servers send audio, so that what they hold counts with every other audio buffer.
    void setReceivedMessagesCountAsBufferedAudio(bool counted);

    // Owner thread. Resolves, connects and handshakes on the network thread it creates. Once per
    // client: a second call logs a warning and does nothing.
    void start();

    // Owner thread, never a handler. Stops the network thread and joins it; sends nothing. No
    // handler runs after it returns.
    void stop() const;

    // Any thread. One message, opcode 1 (isText) or 2, in frames of at most maxFrameSize payload
    // bytes (0 is taken as "one frame"). Dropped with a warning unless the connection is open.
    void send(const std::vector<uint8_t>& payload, bool isText, std::size_t maxFrameSize) override;
    // Any thread. A ping carrying the payload.
    void ping(const std::vector<uint8_t>& payload);
    // Any thread. Starts the closing handshake with the payload as given (status code and reason
    // already encoded by the caller); the connection ends when the server's close frame arrives.
    void close(const std::vector<uint8_t>& payload) override;
    // Any thread. A close frame after which the connection ends as soon as it is written.
    void sendCloseFrame(const std::vector<uint8_t>& payload);
    // Any thread. Ends the connection without a close frame and without any handler.
    void close() const;

    // Any thread. The handshake succeeded and the end has not been reported.
    bool isOpen() const;

    class Internals;

private:
    std::shared_ptr<Internals> internals_;
};

} // namespace zentrova::websocket
