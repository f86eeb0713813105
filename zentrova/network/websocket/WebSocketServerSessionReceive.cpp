// What an open WebSocketServerSession receives: the read loop, dispatch by opcode, reassembly,
// the room received messages take in the server's total, and the reads a handler holds.
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/engines/RepeatedLog.h>

#include <algorithm>
#include <utility>

namespace zentrova::websocket {

namespace {

bool isDataFrame(const WebSocketFrame& frame) {
    return frame.opcode == WebSocketFrame::Text || frame.opcode == WebSocketFrame::Binary ||
           frame.opcode == WebSocketFrame::Continuation;
}

// The lines of every frame: their text is made only when the log takes it.
void trace(const char* text) {
    if (loggerAdmits(logging::LogLevel::Trace))
        logger.trace(text);
}

} // namespace

void WebSocketServerSession::readAtLeast(std::size_t bytes, ReadStep step) {
    // Bytes of this step may already be buffered (they came with the head or the previous frame):
    // read only the shortfall. When nothing is missing the step is posted rather than called, so a
    // buffer full of small frames cannot grow the stack.
    if (readBuffer_.size() >= bytes) {
        asio::post(stream_.get_executor(), [self = shared_from_this(), step = std::move(step)] {
            // The connection ended while the step waited its turn (a write failed): what is
            // still buffered goes with it, unseen by the handlers, which have had its end.
            if (self->socketClosed_)
                return;
            self->guarded([&] { step(std::error_code{}); });
        });
        return;
    }
    const std::size_t shortfall = bytes - readBuffer_.size();
    // Reads in pieces of up to 64 KiB until the shortfall is in (more may come: it stays buffered
    // for the next step), noting each piece as progress for the HTTP idle limit.
    auto untilShortfall = [this, shortfall](const std::error_code& ec, std::size_t total) -> std::size_t {
        lastProgress_ = std::chrono::steady_clock::now();
        if (total > 0 && frameArriving_)
            frameBytesArrivedAt_ = lastProgress_;
        noteMessageProgress();
        return (ec || total >= shortfall) ? 0 : 65536;
    };
    readInFlight_ = true;
    asio::async_read(
        stream_, readBuffer_, untilShortfall,
        [self = shared_from_this(), step = std::move(step)](const std::error_code& ec, std::size_t) {
            self->readInFlight_ = false;
            if (self->lingering_) {
                // The last answer went out meanwhile: what still comes is dropped.
                self->drainUntilClosed();
                return;
            }
            self->guarded([&] { step(ec); });
        });
}

void WebSocketServerSession::read() {
    trace("[WebSocketServer][WebSocketSession] Reading frame...");
    // Reads go on (they may have waited for the peer to read what it was sent): a message begun
    // has its time again.
    resumeMessageClock();
    auto frame = std::make_shared<WebSocketFrame>();
    frame->maxPayloadSize = limits_.maxMessageBytes;
    readAtLeast(frame->bytesNeeded(), [this, frame](const std::error_code& ec) {
        trace("[WebSocketServer][WebSocketSession] Frame header read successfully");
        if (ec) {
            errorHandler(ec, "Read error");
            return;
        }
        if (!frame->parseHeader(readBuffer_)) {
            errorHandler(ec, "Incomplete frame header");
            return;
        }
        if (loggerAdmits(logging::LogLevel::Trace))
            logger.trace("[WebSocketServer][WebSocketSession] Frame header parsed successfully: " +
                         frame->toString());
        onHeader(frame);
    });
}

void WebSocketServerSession::onHeader(const std::shared_ptr<WebSocketFrame>& frame) {
    frameArriving_ = true;
    // RFC 6455 (5.4): the frames of one message are not interleaved with another's. A text or
    // binary frame while a message is still open would otherwise be glued onto it (two messages
    // read as one) or replace it; neither is what the peer sent, so the connection ends.
    if (fragmentedMessageActive_ &&
        (frame->opcode == WebSocketFrame::Text || frame->opcode == WebSocketFrame::Binary)) {
        failWithClose(frameErrorCloseCode(FrameError::ProtocolError), "New data frame inside a fragmented message");
        return;
    }
    if (isDataFrame(*frame)) {
        // A message has begun (or goes on): its peer is not idle while its bytes come.
        if (!messageInProgress_)
            startMessageClock();
        messageInProgress_ = true;
        noteMessageProgress();
    }
    if (frame->nextStep != WebSocketFrame::Step::LengthAndMask) {
        onLengthAndMask(frame);
        return;
    }
    const std::size_t extra = frame->bytesNeeded();
    if (loggerAdmits(logging::LogLevel::Trace))
        logger.trace("[WebSocketServer][WebSocketSession] Additional bytes to read: " + std::to_string(extra));
    auto step = [this, frame](const std::error_code& ec) {
        if (ec) {
            errorHandler(ec, "Read error");
            return;
        }
        if (!frame->parsePayloadLengthAndMask(readBuffer_)) {
            errorHandler(ec, "Incomplete frame payload length");
            return;
        }
        trace("[WebSocketServer][WebSocketSession] Frame payload length and/or masking key parsed successfully");
        onLengthAndMask(frame);
    };
    // The rest of a data frame whose header was buffered is mostly buffered too: taken within this
    // frame's turn. Control frames keep a turn for each step: a write's completion comes in
    // between, so each of several pings in a row still has the pong before it written when the
    // next arrives, and gets its own.
    if (isDataFrame(*frame) && readBuffer_.size() >= extra) {
        step(std::error_code{});
        return;
    }
    readAtLeast(extra, std::move(step));
}

void WebSocketServerSession::onLengthAndMask(const std::shared_ptr<WebSocketFrame>& frame) {
    if (frame->nextStep == WebSocketFrame::Step::Failed) {
        // Refused on the announced length alone: nothing was allocated for it.
        failWithClose(frameErrorCloseCode(frame->error), frameErrorText(frame->error));
        return;
    }
    if (!payloadWithinLimits(*frame)) {
        failWithClose(frameErrorCloseCode(FrameError::MessageTooBig),
                      frameErrorText(FrameError::MessageTooBig));
        return;
    }
    // No room is taken for what the header announces: a peer may announce a message and never
    // send it. Its bytes are counted as they arrive (takeArrived).
    if (frame->nextStep == WebSocketFrame::Step::Done) {
        dispatch(frame);
        return;
    }
    readPayload(frame);
}

bool WebSocketServerSession::takeArrived(uint64_t bytes, std::function<void()> next) {
    if (bytes == 0) {
        next();
        return true;
    }
    if (!takeReceiveBudget(bytes))
        return false;
    const uint64_t limit = limits_.maxTotalReceiveQueueBytes;
    if (!sharedReceived_ || limit == 0) {
        next();
        return true;
    }
    SharedReceiveQueue& shared = *sharedReceived_;
    std::unique_lock lock(shared.mutex);
    // The bytes are here, so they count, whatever the total: what is counted is what is held.
    const uint64_t total = shared.bytes.fetch_add(bytes) + bytes;
    receivedHeld_ += bytes;
    if (mayReadOn(total, shared.waitingBytes)) {
        lock.unlock();
        next();
        return true;
    }
    // Nothing more is read from this peer until there is room: TCP slows it down, and what it
    // sent waits in its socket rather than in our memory.
    if (loggerAdmits(logging::LogLevel::Debug))
        logger.debug("[WebSocketServer][WebSocketSession] Waiting for room among the received messages "
                     "(" + std::to_string(total) + " bytes held) before reading more from " + stream_.peerAddress());
    // Those already waiting are not woken: this connection waits only because another, not
    // waiting, holds room, so none of them could go on either. Room given back wakes them all.
    waitingForRoom_ = std::move(next);
    shared.waitingBytes += receivedHeld_;
    shared.waiting.push_back(weak_from_this());
    // The wait is the server's: it does not count against the peer's time for its message.
    pauseMessageClock();
    return false;
}

bool WebSocketServerSession::mayReadOn(uint64_t total, uint64_t othersWaiting) const {
    // Within its reserve, whatever the others hold: connections that begin messages and never end
    // them may take all the room there is, and a small request from anyone else is read all the
    // same (until messageTimeout ends them). Within the limit; or over it, when no other
    // connection could make room: all that the others hold belongs to connections that wait as
    // well (each in the middle of a message), so the total exceeds the limit by one read per
    // connection at most and never stops them all.
    return receivedHeld_ <= kReceiveReserveBytes || total <= limits_.maxTotalReceiveQueueBytes ||
           total - receivedHeld_ <= othersWaiting;
}

void WebSocketServerSession::startMessageClock() {
    if (limits_.messageTimeout.count() <= 0)
        return;
    messageClockUsed_ = {};
    messageClockSince_ = std::chrono::steady_clock::now();
    armMessageClock(limits_.messageTimeout);
}

void WebSocketServerSession::pauseMessageClock() {
    if (!messageClockSince_)
        return;
    messageClockUsed_ += std::chrono::steady_clock::now() - *messageClockSince_;
    messageClockSince_.reset();
    // The timer stays armed: when it fires while paused it does nothing, and the clock's resumption
    // arms it for what is left.
}

void WebSocketServerSession::resumeMessageClock() {
    if (messageClockSince_ || !messageInProgress_ || limits_.messageTimeout.count() <= 0 || socketClosed_ ||
        closeQueued_)
        return;
    messageClockSince_ = std::chrono::steady_clock::now();
    armMessageClock(limits_.messageTimeout - messageClockUsed_);
}

void WebSocketServerSession::stopMessageClock() {
    messageClockSince_.reset();
    messageClockUsed_ = {};
    messageTimer_.cancel();
}

void WebSocketServerSession::armMessageClock(std::chrono::steady_clock::duration after) {
    messageTimer_.expires_after(after);
    messageTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
        if (!ec)
            self->guarded([&] { self->onMessageClock(); });
    });
}

void WebSocketServerSession::onMessageClock() {
    if (!messageInProgress_ || !messageClockSince_ || socketClosed_ || closeQueued_)
        return;
    const auto used = messageClockUsed_ + (std::chrono::steady_clock::now() - *messageClockSince_);
    if (used < limits_.messageTimeout) {
        armMessageClock(limits_.messageTimeout - used);
        return;
    }
    messageClockSince_.reset();
    // The line failWithClose logs says why; the close frame tells the peer the same.
    const std::string why = "Message not completed within " + std::to_string(limits_.messageTimeout.count()) +
                            " ms (setting messageTimeout)";
    failWithClose(WebSocketFrame::kClosePolicyViolation, why, why);
}

bool WebSocketServerSession::takeReceiveBudget(uint64_t bytes) {
    if (!limits_.receivedMessagesCountAsBufferedAudio)
        return true;
    if (receivedBudget_.take(bytes))
        return true;
    failWithClose(WebSocketFrame::kCloseTryAgainLater, "Received message refused: audio held in memory is at its limit");
    return false;
}

void WebSocketServerSession::resumeWithRoom() {
    if (!waitingForRoom_ || socketClosed_)
        return;
    {
        std::lock_guard lock(sharedReceived_->mutex);
        auto& waiting = sharedReceived_->waiting;
        std::erase_if(waiting, [](const auto& weak) { return weak.expired(); });
        const auto self = std::find_if(waiting.begin(), waiting.end(),
                                       [this](const auto& weak) { return weak.lock().get() == this; });
        const bool listed = self != waiting.end();
        const uint64_t othersWaiting = sharedReceived_->waitingBytes - receivedHeld_;
        if (!mayReadOn(sharedReceived_->bytes.load(), othersWaiting)) {
            // Still no room: waits on, in its place when it kept one.
            if (!listed)
                waiting.push_back(weak_from_this());
            return;
        }
        if (listed)
            waiting.erase(self);
        sharedReceived_->waitingBytes = othersWaiting;
    }
    const auto next = std::move(waitingForRoom_);
    waitingForRoom_ = nullptr;
    // The pongs that came meanwhile are only read now: the wait was ours, not the peer's.
    readsReleasedAt_ = std::chrono::steady_clock::now();
    resumeMessageClock();
    guarded([&] { next(); });
}

void WebSocketServerSession::letGoOfReceived() {
    receivedBudget_.giveBack();
    if (!sharedReceived_ || (receivedHeld_ == 0 && !waitingForRoom_))
        return;
    if (waitingForRoom_) {
        std::lock_guard lock(sharedReceived_->mutex);
        sharedReceived_->waitingBytes -= receivedHeld_;
        std::erase_if(sharedReceived_->waiting, [this](const auto& weak) {
            const auto entry = weak.lock();
            return !entry || entry.get() == this;
        });
        waitingForRoom_ = nullptr;
    }
    returnReceiveRoom(*sharedReceived_, std::exchange(receivedHeld_, 0));
}

std::shared_ptr<void> WebSocketServerSession::keepReceived() {
    if (!sharedReceived_ || (receivedHeld_ == 0 && receivedBudget_.bytes() == 0))
        return {};
    const uint64_t bytes = std::exchange(receivedHeld_, 0);
    auto budgeted = std::make_shared<ResourceLimits::BufferedAudio>(receivedBudget_.release());
    return std::shared_ptr<void>(sharedReceived_.get(), [shared = sharedReceived_, bytes, budgeted](void*) {
        *budgeted = ResourceLimits::BufferedAudio();
        returnReceiveRoom(*shared, bytes);
    });
}

void WebSocketServerSession::returnReceiveRoom(SharedReceiveQueue& shared, uint64_t bytes) {
    std::vector<std::weak_ptr<WebSocketServerSession>> waiting;
    {
        std::lock_guard lock(shared.mutex);
        shared.bytes.fetch_sub(bytes);
        waiting.swap(shared.waiting);
    }
    // Every waiting connection looks again (in the order they began to wait); those that still do
    // not fit wait anew.
    for (const auto& weak : waiting)
        if (const auto other = weak.lock())
            asio::post(other->stream_.get_executor(), [other] { other->resumeWithRoom(); });
}

bool WebSocketServerSession::payloadWithinLimits(const WebSocketFrame& frame) {
    // A fragmented message grows by every data frame that continues it; its whole must stay
    // within the same bound as one frame, checked before the new piece is read.
    const bool appends = fragmentedMessageActive_ && frame.opcode == WebSocketFrame::Continuation;
    if (!appends)
        return true;
    // The buffer never exceeds the bound (every append was checked here), so the subtraction
    // cannot wrap.
    return frame.payloadLength <= limits_.maxMessageBytes - messageBuffer_.size();
}

void WebSocketServerSession::readPayload(const std::shared_ptr<WebSocketFrame>& frame) {
    if (DirectPayload::readsDirect(frame->bytesNeeded(), readBuffer_.size())) {
        readPayloadDirect(frame);
        return;
    }
    auto step = [this, frame](const std::error_code& ec) {
        trace("[WebSocketServer][WebSocketSession] Frame payload read successfully");
        if (ec) {
            errorHandler(ec, "Read error");
            return;
        }
        if (!frame->parsePayload(readBuffer_)) {
            errorHandler(ec, "Incomplete frame payload");
            return;
        }
        const uint64_t arrived = isDataFrame(*frame) ? frame->payload.size() : 0;
        takeArrived(arrived, [this, frame] { dispatch(frame); });
    };
    if (isDataFrame(*frame) && readBuffer_.size() >= frame->bytesNeeded()) {
        step(std::error_code{});
        return;
    }
    readAtLeast(frame->bytesNeeded(), std::move(step));
}

void WebSocketServerSession::readPayloadDirect(const std::shared_ptr<WebSocketFrame>& frame) {
    auto payload = std::make_shared<DirectPayload>(frame->bytesNeeded(), readBuffer_, limits_.maxReceiveAheadBytes);
    takeArrived(payload->buffered(), [this, frame, payload] { readPayloadPiece(frame, payload); });
}

void WebSocketServerSession::readPayloadPiece(const std::shared_ptr<WebSocketFrame>& frame,
                                              std::shared_ptr<DirectPayload> payload) {
    readInFlight_ = true;
    stream_.async_read_some(
        payload->nextPiece(), [self = shared_from_this(), frame, payload](const std::error_code& ec, std::size_t n) {
            self->readInFlight_ = false;
            payload->arrived(n);
            self->lastProgress_ = std::chrono::steady_clock::now();
            if (n > 0)
                self->frameBytesArrivedAt_ = self->lastProgress_;
            self->noteMessageProgress();
            if (self->lingering_) {
                self->drainUntilClosed();
                return;
            }
            self->guarded([&] {
                if (ec) {
                    self->errorHandler(ec, "Read error");
                    return;
                }
                self->takeArrived(isDataFrame(*frame) ? n : 0, [self, frame, payload] {
                    if (!payload->complete()) {
                        self->readPayloadPiece(frame, payload);
                        return;
                    }
                    trace("[WebSocketServer][WebSocketSession] Frame payload read successfully");
                    if (!frame->takePayload(payload->take())) {
                        self->errorHandler(std::error_code{}, "Incomplete frame payload");
                        return;
                    }
                    self->dispatch(frame);
                });
            });
        });
}

void WebSocketServerSession::dispatch(const std::shared_ptr<WebSocketFrame>& frame) {
    frameArriving_ = false;
    if (loggerAdmits(logging::LogLevel::Trace))
        logger.trace("[WebSocketServer][WebSocketSession] Frame parsed successfully: " + frame->toString());
    switch (frame->opcode) {
    case WebSocketFrame::Ping:
        logger.debug("[WebSocketServer][WebSocketSession] Received ping, sending pong...");
        queuePong(std::move(frame->payload));
        break;
    case WebSocketFrame::Pong:
        logger.debug("[WebSocketServer][WebSocketSession] Received pong");
        if (heartbeatMonitor_)
            heartbeatMonitor_->notifyPongReceived();
        break;
    case WebSocketFrame::Close:
        logger.info("[WebSocketServer][WebSocketSession] Client disconnected: " + stream_.peerAddress());
        if (closeInitiated_) {
            if (!closed_.exchange(true))
                callHandler("onCloseHandler", onCloseHandler);
            closeSocket();
        } else {
            // The echo's completion finishes the close (onFrameWritten).
            send(frame->payload, WebSocketFrame::Close, WebSocketFrame::kDefaultMaxPayloadSize);
        }
        return; // nothing is read after a close frame
    case WebSocketFrame::Text:
        if (loggerAdmits(logging::LogLevel::Debug))
            logger.debug("[WebSocketServer][WebSocketSession] Received text: " +
                         RepeatedLog::quoted(std::string_view(reinterpret_cast<const char*>(frame->payload.data()),
                                                              frame->payload.size())));
        [[fallthrough]];
    case WebSocketFrame::Continuation:
    case WebSocketFrame::Binary:
        handleData(*frame);
        if (socketClosed_)
            return;
        break;
    default:
        logger.trace("[WebSocketServer][WebSocketSession] Received unknown opcode: " +
                     std::to_string(frame->opcode));
        break;
    }
    readNextFrame();
}

void WebSocketServerSession::readNextFrame() {
    // A whole message was handled and its handler keeps nothing of it.
    if (!readsHeld_ && !fragmentedMessageActive_)
        letGoOfReceived();
    // A peer that sends faster than it reads what it provokes (echoes, answers, pongs) is not read
    // from while half the bound is queued: TCP then slows the peer down, not our memory.
    const bool sendBacklog = sendCount_.bytes() >= limits_.maxSendQueueBytes / 2;
    // The steps of a frame already in the buffer read nothing from the socket.
    if (readsHeld_ && !sendBacklog && bufferedMessageReady()) {
        read();
        return;
    }
    if (readsHeld_ || sendBacklog) {
        readPaused_ = true;
        // Nothing is read meanwhile: the peer's message waits for us, or for its peer to read.
        pauseMessageClock();
        return;
    }
    read();
}

bool WebSocketServerSession::bufferedMessageReady() const {
    if (!bufferedOnlyHolds_ || fragmentedMessageActive_ || waitingForRoom_ || socketClosed_ || closeQueued_)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(readBuffer_.data().data());
    const std::size_t have = readBuffer_.size();
    if (have < 2)
        return false;
    // Only what the loop would hand over whole: a final text or binary frame. Anything else (a
    // ping, a close, a fragment) waits until the reads are free, as it always did.
    const uint8_t opcode = bytes[0] & 0x0F;
    if ((bytes[0] & 0x80) == 0 || (opcode != WebSocketFrame::Text && opcode != WebSocketFrame::Binary))
        return false;
    uint64_t length = bytes[1] & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
        if (have < 4)
            return false;
        length = (uint64_t(bytes[2]) << 8) | bytes[3];
        header = 4;
    } else if (length == 127) {
        if (have < 10)
            return false;
        length = 0;
        for (std::size_t i = 0; i < 8; ++i)
            length = (length << 8) | bytes[2 + i];
        header = 10;
    }
    if ((bytes[1] & 0x80) != 0)
        header += 4;
    return length <= limits_.maxMessageBytes && have >= header && length <= have - header;
}

void WebSocketServerSession::noteMessageProgress() {
    // While reads are held the session is busy already (a handler holds its message).
    if (messageInProgress_ && !readsHeld_)
        noteQuiet(std::chrono::steady_clock::now());
}

void WebSocketServerSession::holdReads() {
    noteQuiet(std::chrono::steady_clock::time_point::max());
    readsHeld_ = true;
    ++readHolds_;
    bufferedOnlyHolds_ = false;
}

void WebSocketServerSession::holdSocketReads() {
    noteQuiet(std::chrono::steady_clock::time_point::max());
    if (!readsHeld_)
        bufferedOnlyHolds_ = true;
    readsHeld_ = true;
    ++readHolds_;
}

void WebSocketServerSession::releaseReads() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->onReadsReleased(); });
}

void WebSocketServerSession::onReadsReleased() {
    if (readHolds_ > 1) {
        --readHolds_;
        return;
    }
    readHolds_ = 0;
    bufferedOnlyHolds_ = false;
    readsHeld_ = false;
    readsReleasedAt_ = std::chrono::steady_clock::now();
    noteQuiet(readsReleasedAt_);
    letGoOfReceived();
    if (readPaused_ && !socketClosed_ && sendCount_.bytes() < limits_.maxSendQueueBytes / 2) {
        readPaused_ = false;
        guarded([&] { read(); });
    }
}

void WebSocketServerSession::appendToMessage(const std::vector<uint8_t>& piece) {
    // Grown geometrically, but never past the message limit: the whole is checked against it
    // before each piece is read, so the storage never needs more.
    const std::size_t needed = messageBuffer_.size() + piece.size();
    if (needed > messageBuffer_.capacity()) {
        const uint64_t grown = std::max<uint64_t>(needed, 2 * uint64_t(messageBuffer_.capacity()));
        messageBuffer_.reserve(static_cast<std::size_t>(std::min<uint64_t>(grown, std::max<uint64_t>(needed, limits_.maxMessageBytes))));
    }
    messageBuffer_.insert(messageBuffer_.end(), piece.begin(), piece.end());
}

void WebSocketServerSession::deliverMessage(std::vector<uint8_t>& message, bool isText) {
    // A handler that keeps the message takes its storage: a copy of megabytes here would cost
    // every other connection the time it takes the network thread.
    if (onMessageTakenHandler)
        callHandler("onMessageTakenHandler", onMessageTakenHandler, std::move(message), isText);
    else
        callHandler("onMessageHandler", onMessageHandler, message, isText);
}

void WebSocketServerSession::handleData(WebSocketFrame& frame) {
    // A text or binary frame never reaches here while a message is open (onHeader ends the
    // connection), so a final frame with a message open is its last continuation.
    if (frame.fin) {
        messageInProgress_ = false;
        stopMessageClock();
    }
    if (frame.fin && fragmentedMessageActive_) {
        noteQuiet(std::chrono::steady_clock::now());
        appendToMessage(frame.payload);
        // Hand the message over in a local so that the buffer's storage goes with it.
        std::vector<uint8_t> message;
        message.swap(messageBuffer_);
        fragmentedMessageActive_ = false;
        deliverMessage(message, fragmentedMessageIsText_);
        return;
    }
    if (frame.fin) {
        noteQuiet(std::chrono::steady_clock::now());
        deliverMessage(frame.payload, frame.opcode == WebSocketFrame::Text);
        return;
    }
    if (frame.opcode == WebSocketFrame::Text || frame.opcode == WebSocketFrame::Binary) {
        fragmentedMessageActive_ = true;
        fragmentedMessageIsText_ = frame.opcode == WebSocketFrame::Text;
        messageBuffer_ = std::move(frame.payload);
        return;
    }
    if (frame.opcode == WebSocketFrame::Continuation && fragmentedMessageActive_) {
        appendToMessage(frame.payload);
        return;
    }
    if (!closed_.exchange(true))
        callHandler("onErrorHandler", onErrorHandler, std::string("Unexpected frame"));
    closeSocket();
}

} // namespace zentrova::websocket
