// Frames in and out of an open WebSocketClient: the read loop, dispatch by opcode, reassembly, the
// single-writer send queue, and how a connection ends.
#include <zentrova/network/websocket/WebSocketClientInternals.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/engines/RepeatedLog.h>

#include <asio/ssl/error.hpp>

#include <array>
#include <optional>
#include <utility>

namespace zentrova::websocket {

namespace {

// Frames handed to send() and not yet written may hold at most this much (bytes plus the entry
// cost below) while something is already queued: a server that stops reading cannot make the
// client hold an unbounded backlog.
constexpr uint64_t kMaxQueuedBytes = 64u * 1024 * 1024;
constexpr uint64_t kQueueEntryCost = 128;

uint64_t costOf(const std::vector<std::vector<uint8_t>>& frames) {
    uint64_t total = 0;
    for (const auto& f : frames)
        total += f.size() + kQueueEntryCost;
    return total;
}

// The ends of a connection that are a peer going away, not a failure.
bool isNormalEnd(const std::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

std::vector<uint8_t> closePayload(uint16_t code, const char* reason) {
    std::vector<uint8_t> payload{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
    payload.insert(payload.end(), reason, reason + std::char_traits<char>::length(reason));
    return payload;
}

} // namespace

// ---- Handlers of the owner -------------------------------------------------------------------

void WebSocketClient::Internals::notifyOpen() {
    if (owner_ == nullptr)
        return;
    const auto handler = owner_->onOpenHandler;
    owner_->callHandler("onOpenHandler", handler);
}

void WebSocketClient::Internals::reportClose() {
    if (owner_ == nullptr)
        return;
    const auto handler = owner_->onCloseHandler;
    owner_->callHandler("onCloseHandler", handler);
}

void WebSocketClient::Internals::reportError(const std::string& text) {
    if (owner_ == nullptr)
        return;
    const auto handler = owner_->onErrorHandler;
    owner_->callHandler("onErrorHandler", handler, text);
}

void WebSocketClient::Internals::deliverMessage(const std::vector<uint8_t>& payload, bool isText) {
    if (owner_ == nullptr)
        return;
    const auto handler = owner_->onMessageHandler;
    owner_->callHandler("onMessageHandler", handler, payload, isText);
}

// ---- Reading --------------------------------------------------------------------------------------

void WebSocketClient::Internals::readAtLeast(std::size_t bytes, ReadStep step) {
    // Bytes of this step may already be buffered (they came with the handshake response or the
    // previous frame): read only the shortfall. Buffered steps are posted, not called, so a buffer
    // full of small frames cannot grow the stack.
    if (receive_.size() >= bytes) {
        asio::post(strand_, [step = std::move(step)] { step(std::error_code{}); });
        return;
    }
    // Each piece of a frame that arrives is noted: a frame of the server's that comes slowly keeps
    // its heartbeat misses forgiven (heartbeatLossIsOurs).
    const std::size_t shortfall = bytes - receive_.size();
    auto untilShortfall = [this, shortfall](const std::error_code& ec, std::size_t total) -> std::size_t {
        if (total > 0 && frameArriving_)
            frameBytesArrivedAt_ = std::chrono::steady_clock::now();
        return (ec || total >= shortfall) ? 0 : 65536;
    };
    asio::async_read(stream_, receive_, untilShortfall,
                     [step = std::move(step)](const std::error_code& ec, std::size_t) { step(ec); });
}

void WebSocketClient::Internals::readFrame() {
    auto frame = std::make_shared<WebSocketFrame>();
    frame->maxPayloadSize = maxMessageBytes_;
    readStep(frame);
}

void WebSocketClient::Internals::readStep(const std::shared_ptr<WebSocketFrame>& frame) {
    if (frame->nextStep == WebSocketFrame::Step::Done) {
        dispatch(frame);
        return;
    }
    if (frame->nextStep == WebSocketFrame::Step::Failed) {
        // Refused on the announced length alone: nothing was allocated for it.
        failWithClose(frame->error);
        return;
    }
    if (frame->nextStep == WebSocketFrame::Step::Payload &&
        DirectPayload::readsDirect(frame->bytesNeeded(), receive_.size())) {
        readPayloadDirect(frame);
        return;
    }
    readAtLeast(frame->bytesNeeded(), [this, frame](const std::error_code& ec) {
        if (socketClosed_ || abandoned())
            return;
        if (ec) {
            errorHandler(ec, "Read error");
            return;
        }
        switch (frame->nextStep) {
        case WebSocketFrame::Step::Header:
            frame->parseHeader(receive_);
            frameArriving_ = true;
            if (loggerAdmits(logging::LogLevel::Trace))
                logger.trace("[WebSocketClient] Frame header parsed successfully: " + frame->toString());
            // RFC 6455 (5.4): the frames of one message are not interleaved with another's. A text
            // or binary frame while a message is still open would be glued onto it (two messages
            // read as one) or replace it; neither is what the server sent, so the connection ends.
            if (fragmented_ && (frame->opcode == WebSocketFrame::Text || frame->opcode == WebSocketFrame::Binary)) {
                failWithClose(FrameError::ProtocolError);
                return;
            }
            break;
        case WebSocketFrame::Step::LengthAndMask:
            frame->parsePayloadLengthAndMask(receive_);
            logger.trace("[WebSocketClient] Frame payload length and/or masking key parsed successfully");
            break;
        case WebSocketFrame::Step::Payload:
            frame->parsePayload(receive_);
            // Counted now that its bytes are here, never from the header: a server that announces
            // a message and sends nothing, or a byte at a time, holds what it sent.
            if (!takeReceiveBudget(*frame, frame->payload.size()))
                return;
            break;
        default:
            break;
        }
        if (frame->nextStep != WebSocketFrame::Step::Failed && !messageWithinLimit(*frame)) {
            failWithClose(FrameError::MessageTooBig);
            return;
        }
        readStep(frame);
    });
}

void WebSocketClient::Internals::readPayloadDirect(const std::shared_ptr<WebSocketFrame>& frame) {
    auto payload = std::make_shared<DirectPayload>(frame->bytesNeeded(), receive_, DirectPayload::kDefaultAheadBytes);
    if (!takeReceiveBudget(*frame, payload->buffered()))
        return;
    readPayloadPiece(frame, std::move(payload));
}

void WebSocketClient::Internals::readPayloadPiece(const std::shared_ptr<WebSocketFrame>& frame,
                                                  std::shared_ptr<DirectPayload> payload) {
    if (payload->complete()) {
        frame->takePayload(payload->take());
        readStep(frame);
        return;
    }
    stream_.async_read_some(payload->nextPiece(), [this, frame, payload](const std::error_code& ec, std::size_t n) {
        if (socketClosed_ || abandoned())
            return;
        payload->arrived(n);
        if (n > 0)
            frameBytesArrivedAt_ = std::chrono::steady_clock::now();
        if (ec) {
            errorHandler(ec, "Read error");
            return;
        }
        if (!takeReceiveBudget(*frame, n))
            return;
        readPayloadPiece(frame, payload);
    });
}

bool WebSocketClient::Internals::takeReceiveBudget(const WebSocketFrame& frame, uint64_t bytes) {
    const bool control = frame.opcode == WebSocketFrame::Close || frame.opcode == WebSocketFrame::Ping ||
                         frame.opcode == WebSocketFrame::Pong;
    if (!receivedCountsAsBufferedAudio_ || control || receivedBudget_.take(bytes))
        return true;
    failWithClose(WebSocketFrame::kCloseTryAgainLater, "Received message refused: audio held in memory is at its limit");
    return false;
}

void WebSocketClient::Internals::letGoOfReceived() {
    receivedBudget_.giveBack();
}

void WebSocketClient::Internals::dropReceived() {
    std::vector<uint8_t>().swap(message_);
    fragmented_ = false;
    letGoOfReceived();
}

bool WebSocketClient::Internals::messageWithinLimit(const WebSocketFrame& frame) const {
    // A fragmented message grows by every frame that continues it; the whole must stay within the
    // same bound as one frame, checked before the new piece is read.
    const bool control = frame.opcode >= WebSocketFrame::Close && frame.opcode <= WebSocketFrame::Pong;
    const bool appends = fragmented_ && !control && (frame.fin || frame.opcode == WebSocketFrame::Continuation);
    const bool lengthKnown =
        frame.nextStep == WebSocketFrame::Step::Payload || frame.nextStep == WebSocketFrame::Step::Done;
    if (!appends || !lengthKnown)
        return true;
    return message_.size() <= maxMessageBytes_ && frame.payloadLength <= maxMessageBytes_ - message_.size();
}

void WebSocketClient::Internals::dispatch(const std::shared_ptr<WebSocketFrame>& frame) {
    frameArriving_ = false;
    if (loggerAdmits(logging::LogLevel::Trace))
        logger.trace("[WebSocketClient] Frame parsed successfully: " + frame->toString());
    switch (frame->opcode) {
    case WebSocketFrame::Ping: {
        logger.debug("[WebSocketClient] Received ping, sending pong...");
        queueFrame(WebSocketFrame::build(frame->payload, true, WebSocketFrame::Pong, true), WebSocketFrame::Pong);
        break;
    }
    case WebSocketFrame::Pong:
        logger.debug("[WebSocketClient] Received pong");
        if (heartbeat_)
            heartbeat_->notifyPongReceived();
        break;
    case WebSocketFrame::Close:
        logger.info("[WebSocketClient] Client received close frame: " + stream_.peerAddress());
        if (closeRequested_) {
            // The server's answer to our close.
            if (!closed_.exchange(true)) {
                reportClose();
                if (abandoned())
                    return;
            }
            closeLocally();
        } else {
            // The server starts the closing handshake: echo its payload; the echo's completion
            // ends the connection.
            queueFrame(WebSocketFrame::build(frame->payload, true, WebSocketFrame::Close, true), WebSocketFrame::Close);
        }
        return; // nothing is read after a close frame
    default:
        if (loggerAdmits(logging::LogLevel::Debug))
            logger.debug("[WebSocketClient] Received message: " +
                         RepeatedLog::quoted(std::string_view(reinterpret_cast<const char*>(frame->payload.data()),
                                                              frame->payload.size())));
        handleData(*frame);
        // A whole message was handed over (the handler keeps nothing of it) or dropped.
        if (!fragmented_)
            letGoOfReceived();
        if (socketClosed_ || abandoned())
            return;
        break;
    }
    readFrame();
}

void WebSocketClient::Internals::handleData(WebSocketFrame& frame) {
    // A text or binary frame never reaches here while a message is open (readStep ends the
    // connection), so a final frame with a message open is its last continuation.
    if (frame.fin && fragmented_) {
        message_.insert(message_.end(), frame.payload.begin(), frame.payload.end());
        // Handed over in a local so that the buffer's storage goes with it.
        std::vector<uint8_t> message;
        message.swap(message_);
        fragmented_ = false;
        deliverMessage(message, fragmentedIsText_);
        return;
    }
    if (frame.fin) {
        // A lone final continuation and a reserved data opcode arrive as binary messages.
        deliverMessage(frame.payload, frame.opcode == WebSocketFrame::Text);
        return;
    }
    if (frame.opcode == WebSocketFrame::Text || frame.opcode == WebSocketFrame::Binary) {
        // The first frame decides the message's type.
        fragmented_ = true;
        fragmentedIsText_ = frame.opcode == WebSocketFrame::Text;
        message_ = std::move(frame.payload);
        return;
    }
    if (frame.opcode == WebSocketFrame::Continuation && fragmented_) {
        message_.insert(message_.end(), frame.payload.begin(), frame.payload.end());
        return;
    }
    if (!closed_.exchange(true)) {
        reportError("Unexpected frame");
        if (abandoned())
            return;
    }
    closeLocally();
}

void WebSocketClient::Internals::failWithClose(FrameError error) {
    failWithClose(frameErrorCloseCode(error), frameErrorText(error));
}

void WebSocketClient::Internals::failWithClose(uint16_t code, const char* text) {
    // Nothing more is read: a message under way will never be delivered.
    dropReceived();
    if (!closed_.exchange(true)) {
        logger.error(std::string("[WebSocketClient] Error: ") + text);
        reportError(text);
        if (abandoned())
            return;
    }
    if (closeQueued_) {
        // Our close frame is out already; no second one may follow it.
        closeLocally();
        return;
    }
    // The close frame tells the server why; its completion closes the socket (closed_ is set, so
    // nothing more is reported).
    queueFrame(WebSocketFrame::build(closePayload(code, text), true, WebSocketFrame::Close, true), WebSocketFrame::Close);
}

// ---- Writing ----------------------------------------------------------------------------------------

void WebSocketClient::Internals::sendMessage(const std::vector<uint8_t>& payload, uint8_t opcode,
                                             std::size_t maxFrameSize, bool requireOpen) {
    if (requireOpen && !isOpen()) {
        logger.warning("[WebSocketClient] Not connected; message dropped.");
        return;
    }
    // Any thread. Encoding (masking included) is pure, so it happens here; only the queue lives
    // on the strand.
    auto frames = WebSocketFrame::buildMessageFrames(payload, opcode, true, maxFrameSize);
    const uint64_t total = costOf(frames);
    const uint64_t before = queuedBytes_.fetch_add(total);
    if (before > 0 && before + total > kMaxQueuedBytes) {
        queuedBytes_.fetch_sub(total);
        asio::post(strand_, [this] {
            if (closed_.exchange(true))
                return;
            logger.error("[WebSocketClient] Error: Send queue full - the server is not reading");
            reportError("Send queue full");
            if (!abandoned())
                closeLocally();
        });
        return;
    }
    asio::post(strand_, [this, frames = std::move(frames), opcode]() mutable { enqueueFrames(std::move(frames), opcode); });
}

void WebSocketClient::Internals::requestClose(const std::vector<uint8_t>& payload, bool closeRequested) {
    auto frames = WebSocketFrame::buildMessageFrames(payload, WebSocketFrame::Close, true,
                                                     WebSocketFrame::kDefaultMaxPayloadSize);
    const uint64_t total = costOf(frames);
    queuedBytes_.fetch_add(total);
    asio::post(strand_, [this, frames = std::move(frames), closeRequested]() mutable {
        // A close frame already on its way (an echo, a refusal) is the last one: this one is dropped
        // and changes nothing about how the connection ends.
        if (closeRequested && !closeQueued_)
            closeRequested_ = true;
        enqueueFrames(std::move(frames), WebSocketFrame::Close);
    });
}

void WebSocketClient::Internals::closeWithoutHandlers() {
    asio::post(strand_, [this] {
        closed_.store(true);
        ended_ = true;
        closeLocally();
    });
}

void WebSocketClient::Internals::queueFrame(std::vector<uint8_t> frame, uint8_t opcode) {
    std::vector<std::vector<uint8_t>> frames;
    frames.push_back(std::move(frame));
    queuedBytes_.fetch_add(costOf(frames));
    enqueueFrames(std::move(frames), opcode);
}

void WebSocketClient::Internals::enqueueFrames(std::vector<std::vector<uint8_t>> frames, uint8_t opcode) {
    if (socketClosed_ || !open_.load() || closeQueued_) {
        // Before the handshake nothing may reach the wire but the request itself, and after a close
        // frame nothing at all (RFC 6455, 5.5.1): a frame written after it may hit a socket already
        // shut, and the reset that follows loses the close the peer should have read.
        queuedBytes_.fetch_sub(costOf(frames));
        return;
    }
    if (opcode == WebSocketFrame::Close)
        closeQueued_ = true;
    for (auto& bytes : frames) {
        const uint64_t cost = bytes.size() + kQueueEntryCost;
        outbox_.push_back({std::move(bytes), opcode, cost});
    }
    if (!writing_)
        writeFront();
}

void WebSocketClient::Internals::writeFront() {
    // One write in flight: frames of one message, and messages handed over by different threads,
    // reach the socket whole and in queue order.
    writing_ = true;
    lastWriteProgress_ = std::chrono::steady_clock::now();
    auto noteProgress = [this](const std::error_code& ec, std::size_t written) -> std::size_t {
        if (written > 0)
            lastWriteProgress_ = std::chrono::steady_clock::now();
        return ec ? 0 : 65536;
    };
    asio::async_write(stream_, asio::buffer(outbox_.front().bytes), noteProgress,
                      [this](const std::error_code& ec, std::size_t) { onWritten(ec); });
}

void WebSocketClient::Internals::onWritten(const std::error_code& ec) {
    writing_ = false;
    Outgoing item = std::move(outbox_.front());
    outbox_.pop_front();
    queuedBytes_.fetch_sub(item.accounted);
    if (socketClosed_) {
        // Nothing more can be written; what was queued goes with the connection.
        for (const auto& rest : outbox_)
            queuedBytes_.fetch_sub(rest.accounted);
        outbox_.clear();
        return;
    }
    if (ec) {
        if (item.opcode == WebSocketFrame::Close && !closed_.exchange(true)) {
            reportClose();
            if (!abandoned())
                closeLocally();
            return;
        }
        errorHandler(ec, "Send error");
        return;
    }
    if (loggerAdmits(logging::LogLevel::Trace))
        logger.trace(std::string("[WebSocketClient] Send succeeded - opcode: ") + opcodeToString(item.opcode));
    // From here on a missing pong is the server's: the ping is out of our queue.
    if (item.opcode == WebSocketFrame::Ping && heartbeat_)
        heartbeat_->notifyPingWritten();
    if (item.opcode == WebSocketFrame::Close && !closeRequested_) {
        // An echoed close or sendCloseFrame: the connection ends with this frame. A refusal (the
        // end was reported already) lingers: the server may still be sending what we refused.
        if (closed_.exchange(true)) {
            lingerThenClose();
            return;
        }
        reportClose();
        if (!abandoned())
            closeLocally();
        return;
    }
    if (!outbox_.empty())
        writeFront();
}

// ---- Ending --------------------------------------------------------------------------------------

void WebSocketClient::Internals::errorHandler(const std::error_code& ec, const std::string& message) {
    if (closed_.load()) {
        closeLocally();
        return;
    }
    closed_.store(true);
    if (isNormalEnd(ec) || closeRequested_) {
        reportClose();
    } else {
        logger.error("[WebSocketClient] Error: " + message + " - " + ec.message());
        reportError(message);
    }
    if (!abandoned())
        closeLocally();
}

void WebSocketClient::Internals::lingerThenClose() {
    // Closing with unread bytes would make TCP reset the connection, and the server could lose
    // the close frame that says why. So: our FIN, then drop what still comes until the server
    // closes or 2 s have passed.
    if (socketClosed_)
        return;
    std::error_code ignored;
    stream_.lowestLayer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    handshakeTimer_.expires_after(std::chrono::seconds(2));
    handshakeTimer_.async_wait([this](const std::error_code& ec) {
        if (!ec)
            closeLocally();
    });
    drainUntilClosed();
}

void WebSocketClient::Internals::drainUntilClosed() {
    auto scratch = std::make_shared<std::array<char, 65536>>();
    stream_.async_read_some(asio::buffer(*scratch), [this, scratch](const std::error_code& ec, std::size_t) {
        if (socketClosed_)
            return;
        if (ec) {
            closeLocally();
            return;
        }
        drainUntilClosed();
    });
}

void WebSocketClient::Internals::closeLocally() {
    if (heartbeat_) {
        heartbeat_->stop();
        heartbeat_.reset();
    }
    handshakeTimer_.cancel();
    resolver_.cancel();
    if (socketClosed_)
        return;
    socketClosed_ = true;
    stream_.closeSocket();
    dropReceived();
    // A write still in flight completes with an error and empties the queue (onWritten).
    if (!writing_) {
        for (const auto& rest : outbox_)
            queuedBytes_.fetch_sub(rest.accounted);
        outbox_.clear();
    }
    logger.debug("[WebSocketClient] Connection closed");
}

} // namespace zentrova::websocket
