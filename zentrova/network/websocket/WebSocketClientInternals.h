#pragma once

// Private to WebSocketClient (WebSocketClient.cpp, WebSocketClientFrames.cpp).

#include <zentrova/network/websocket/DirectPayload.h>
#include <zentrova/network/websocket/HeartbeatMonitor.h>
#include <zentrova/network/websocket/ReceiveBudget.h>
#include <zentrova/network/websocket/SessionStream.h>
#include <zentrova/network/websocket/WebSocketClient.h>
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::websocket {

// Everything of a client but its handlers. Shared between the client and its network thread, so
// that a client destroyed from one of its own handlers can leave the thread to finish with this
// state alive. Handlers capture a raw pointer: they only ever run on the thread, which holds a
// reference for as long as it runs.
class WebSocketClient::Internals {
public:
    Internals(WebSocketClient& owner, const std::string& url, const std::vector<std::string>& subprotocols,
              const std::string& caFile);
    ~Internals();

    // ---- Owner side (WebSocketClient.cpp) ----
    void start(const std::shared_ptr<Internals>& self);
    void stopClient();
    bool onNetworkThread() const;
    // The owner is gone (destroyed on the network thread): no handler may run any more.
    void detachOwner();

    // ---- Any thread (WebSocketClientFrames.cpp) ----
    void sendMessage(const std::vector<uint8_t>& payload, uint8_t opcode, std::size_t maxFrameSize, bool requireOpen);
    void requestClose(const std::vector<uint8_t>& payload, bool closeRequested);
    void closeWithoutHandlers();
    bool isOpen() const { return open_.load() && !closed_.load(); }

    // Set by the owner before start.
    std::chrono::milliseconds handshakeTimeout_{30'000};
    uint64_t maxMessageBytes_ = WebSocketFrame::kDefaultMaxPayloadSize;
    WebSocketClient::EndpointCheck endpointCheck_;
    bool receivedCountsAsBufferedAudio_ = false;

private:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        uint8_t opcode = 0;   // the message's opcode (the first frame's, also for continuations)
        uint64_t accounted = 0;
    };
    using ReadStep = std::function<void(const std::error_code&)>;

    // ---- Connecting and handshaking (WebSocketClient.cpp); strand ----
    void run();
    // A step of the loop threw: the connection ends and its owner hears why, as from a failed read.
    void failFromException(const std::string& what);
    void beginConnect();
    void onResolved(const std::error_code& ec, const asio::ip::tcp::resolver::results_type& endpoints);
    void onConnected(const std::error_code& ec, const asio::ip::tcp::endpoint& endpoint);
    void sendHandshake();
    void readResponseHead(std::size_t searchFrom);
    void onResponseHead(const std::string& head);
    void onHandshakeTimeout(const std::error_code& ec);
    void failBeforeOpen(const std::string& logPrefix, const std::string& text);
    void startHeartbeatMonitor();
    // Strand, with the monitor present. True when the lost heartbeat reported at `postedAt` may be
    // no fault of the server's: a frame of its has been arriving within a pong time-out (its pong
    // can only follow that frame), or our own delay (HeartbeatMonitor::lossIsOwners: our pings
    // waited in the send queue, or this task ran late), unless the server has taken nothing we
    // wrote for a whole pong time-out.
    bool heartbeatLossIsOurs(std::chrono::steady_clock::time_point postedAt) const;

    // ---- Frames in and out (WebSocketClientFrames.cpp); strand ----
    void readFrame();
    void readStep(const std::shared_ptr<WebSocketFrame>& frame);
    void readAtLeast(std::size_t bytes, ReadStep step);
    // A payload above 64 KiB: read into storage of its own (DirectPayload), not through receive_.
    void readPayloadDirect(const std::shared_ptr<WebSocketFrame>& frame);
    void readPayloadPiece(const std::shared_ptr<WebSocketFrame>& frame, std::shared_ptr<DirectPayload> payload);
    bool messageWithinLimit(const WebSocketFrame& frame) const;
    void dispatch(const std::shared_ptr<WebSocketFrame>& frame);
    void handleData(WebSocketFrame& frame);
    // Room in the buffered-audio budget for `bytes` of a data frame's payload that arrived, where
    // the owner asked for it: refused, the connection ends with 1013 (false).
    bool takeReceiveBudget(const WebSocketFrame& frame, uint64_t bytes);
    // The message delivered or dropped: what it held leaves the budget.
    void letGoOfReceived();
    // Nothing more of the message under way will come: its storage goes too.
    void dropReceived();
    void failWithClose(FrameError error);
    // Reports `text` as the error (once) and closes with `code` and `text` as the reason.
    void failWithClose(uint16_t code, const char* text);
    // Frames already counted in queuedBytes_ (their bytes plus an entry cost each).
    void enqueueFrames(std::vector<std::vector<uint8_t>> frames, uint8_t opcode);
    // One frame of the client's own (pong, close echo, refusal, ping), counted here.
    void queueFrame(std::vector<uint8_t> frame, uint8_t opcode);
    void writeFront();
    void onWritten(const std::error_code& ec);
    void errorHandler(const std::error_code& ec, const std::string& message);
    void closeLocally();
    void lingerThenClose();
    void drainUntilClosed();
    // The owner's handlers, each run from a copy (a handler may replace itself or destroy the
    // client); nothing runs once the owner is gone.
    void notifyOpen();
    void reportClose();
    void reportError(const std::string& text);
    void deliverMessage(const std::vector<uint8_t>& payload, bool isText);
    // True when the handler just run stopped or destroyed the client: nothing more may be done.
    bool abandoned() const { return owner_ == nullptr || io_.stopped(); }

    WebSocketClient* owner_;
    asio::io_context io_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::ip::tcp::resolver resolver_;
    asio::ssl::context tlsContext_;
    SessionStream stream_;
    asio::streambuf receive_;
    asio::steady_timer handshakeTimer_;

    // Strand only.
    std::vector<uint8_t> message_;
    ReceiveBudget receivedBudget_{"[WebSocketClient]"}; // what the message's bytes that arrived count
    bool fragmented_ = false;
    bool fragmentedIsText_ = false;
    bool closeRequested_ = false;
    bool closeQueued_ = false; // a close frame is queued or written: nothing may follow it
    bool ended_ = false;        // a failure before open was reported: pending steps do nothing
    bool socketClosed_ = false;
    bool writing_ = false;
    std::chrono::steady_clock::time_point lastWriteProgress_{}; // the socket last took bytes
    // A frame's header was read and its payload is not all in: the server can send no pong before
    // the frame ends. When bytes of such a frame last arrived (its last bytes too).
    bool frameArriving_ = false;
    std::chrono::steady_clock::time_point frameBytesArrivedAt_{};
    std::deque<Outgoing> outbox_;
    std::string key_;
    std::string negotiatedProtocol_;
    std::unique_ptr<HeartbeatMonitor> heartbeat_;

    // Set at construction.
    bool secure_ = false;
    std::string host_;        // as written in the URL (an IPv6 literal keeps its brackets)
    std::string connectHost_; // what is resolved and verified (brackets removed)
    std::string port_;
    std::string hostHeader_;
    std::string requestPath_;
    std::vector<std::string> subprotocols_;
    std::mt19937 generator_;

    // Any thread.
    std::atomic<bool> closed_{false}; // the end has been reported (or suppressed)
    std::atomic<bool> open_{false};
    std::atomic<bool> started_{false};
    std::atomic<uint64_t> queuedBytes_{0};
    std::thread thread_;
    bool letGo_ = false; // network thread only: the owner was destroyed on it
};

} // namespace zentrova::websocket
