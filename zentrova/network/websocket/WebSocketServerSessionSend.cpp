// What an open WebSocketServerSession sends: messages from any thread encoded there and handed to
// the strand, the pong that answers the latest ping, and the single-writer queue that writes them,
// counted against the connection's and the server's bounds.
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <zentrova/core/logging/WebSocketLogger.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace zentrova::websocket {

namespace {

// What one queued frame costs beyond its own bytes: the queue entry, its completion, the hand-over
// to the strand and the allocations behind them. Charging it keeps a flood of tiny frames (two
// bytes each) within the send-queue bound as well.
constexpr uint64_t kQueueEntryCost = 128;

// What one write takes of the queue at most, beyond its first entry.
constexpr std::size_t kGatheredWriteBytes = 64 * 1024;
constexpr std::size_t kGatheredWriteEntries = 64;

// While the handler still owes replies to messages of the same read (a peer that sends requests
// without waiting), the replies ready so far wait for more before they are written: every write to
// a loopback peer costs about as much as handling several requests. They go once this many are
// queued, the last owed reply is in, or the first of them has waited Limits::replyGatherTime.
constexpr std::size_t kGatheredReplies = 16;

// The sessions whose strands owe a hand-over of what this thread sent while it gathers; null
// while it does not.
thread_local std::vector<std::shared_ptr<WebSocketServerSession>>* gatheredHandOvers = nullptr;

} // namespace

void WebSocketServerSession::queuePong(std::vector<uint8_t> payload) {
    if (socketClosed_ || closeQueued_)
        return;
    // A peer may ping faster than it reads. RFC 6455 (5.5.3) lets an endpoint answer only the
    // latest of the pings it has not answered yet, so at most one pong waits in the queue: a new
    // ping replaces its payload. The frame is built when its write starts.
    const uint64_t cost = payload.size() + kQueueEntryCost;
    sendCount_.add(cost);
    pongPayload_ = std::move(payload);
    if (pongQueued_) {
        sendCount_.giveBack(pongAccounted_);
        pongAccounted_ = cost;
        return;
    }
    pongQueued_ = true;
    pongAccounted_ = cost;
    Outgoing pong;
    pong.done = [this](const std::error_code& ec) { onFrameWritten(ec, WebSocketFrame::Pong); };
    pong.pong = true;
    enqueue(std::move(pong));
}

void WebSocketServerSession::send(const std::vector<uint8_t>& payload, bool isText, size_t maxFrameSize) {
    send(payload, isText ? WebSocketFrame::Text : WebSocketFrame::Binary, maxFrameSize);
}

void WebSocketServerSession::send(const std::vector<uint8_t>& payload, uint8_t opcode, size_t maxFrameSize) {
    postMessage(payload, opcode, maxFrameSize, false);
}

void WebSocketServerSession::sendThenReleaseReads(std::span<const uint8_t> payload, bool isText,
                                                  size_t maxFrameSize) {
    postMessage(payload, isText ? WebSocketFrame::Text : WebSocketFrame::Binary, maxFrameSize, true);
}

void WebSocketServerSession::postMessage(std::span<const uint8_t> payload, uint8_t opcode, size_t maxFrameSize,
                                         bool releaseHold) {
    // Any thread. Encoding is pure, so it happens here; only the queue lives on the strand.
    sendFrames(WebSocketFrame::buildMessageFrames(payload, opcode, false, maxFrameSize), opcode, releaseHold);
}

void WebSocketServerSession::sendFrames(std::vector<std::vector<uint8_t>> frames, uint8_t opcode, bool releaseHold) {
    // Room for this session among those owed a hand-over, taken before anything is counted: once
    // the message is queued, failing to note the hand-over would strand it.
    if (gatheredHandOvers != nullptr)
        gatheredHandOvers->reserve(gatheredHandOvers->size() + 1);
    uint64_t total = 0;
    for (const auto& f : frames)
        total += f.size() + kQueueEntryCost;
    // The queue takes one message of any allowed size whole; beyond that it is bounded, so a peer
    // that stops reading cannot make us hold an unbounded backlog. The one taken whole is the
    // largest queued, not the first: a heartbeat's ping or a short notification still on its way
    // must not make the large reply behind it count as backlog.
    const auto refuse = [&] {
        asio::post(stream_.get_executor(), [self = shared_from_this(), releaseHold] {
            self->failSendQueueFull();
            if (releaseHold)
                self->onReadsReleased();
        });
    };
    if (sendCount_.takeMessage(total, limits_.maxSendQueueBytes, "[WebSocketServer][WebSocketSession]") !=
        SendQueueCount::Refused::No) {
        refuse();
        return;
    }
    // Every connection within its own bound may still add up to more than the server should hold
    // (a set of peers that stop reading): the server then ends connections that stopped reading.
    // As by its own bound, a connection's largest message is not counted, however large: a send
    // that leaves this connection holding nothing beyond it added nothing counted, and need not
    // look (the raw total may stay over while connections each hold one large reply).
    if (sharedQueue_ && limits_.maxTotalSendQueueBytes != 0 &&
        sharedQueue_->bytes.load() > limits_.maxTotalSendQueueBytes && queuedSendBytesBeyondOneMessage() != 0 &&
        sharedQueue_->overLimit)
        sharedQueue_->overLimit();
    bool post = false;
    {
        std::lock_guard lock(handedOverMutex_);
        handedOver_.push_back({std::move(frames), opcode, releaseHold});
        post = !std::exchange(handOverPosted_, true);
    }
    // The task posted (now or before, and not yet run) takes this message too: the order of one
    // thread's messages holds, also against what it posts to the strand after (a close).
    if (post && gatheredHandOvers != nullptr)
        gatheredHandOvers->push_back(shared_from_this());
    else if (post)
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->takeHandedOver(); });
}

void WebSocketServerSession::gatherHandOvers() {
    thread_local std::vector<std::shared_ptr<WebSocketServerSession>> owed;
    gatheredHandOvers = &owed;
}

void WebSocketServerSession::handOverGathered() {
    if (gatheredHandOvers == nullptr)
        return;
    auto* const owed = std::exchange(gatheredHandOvers, nullptr);
    // Every one is posted, also when one post fails: a session left out would never send again.
    std::exception_ptr failure;
    for (auto& session : *owed) {
        try {
            asio::post(session->stream_.get_executor(), [self = session] { self->takeHandedOver(); });
        } catch (...) {
            failure = std::current_exception();
        }
    }
    owed->clear();
    if (failure)
        std::rethrow_exception(failure);
}

void WebSocketServerSession::takeHandedOver() {
    std::vector<HandedOver> taken;
    {
        std::lock_guard lock(handedOverMutex_);
        taken.swap(handedOver_);
        handOverPosted_ = false;
    }
    holdWrites_ = true;
    for (HandedOver& message : taken) {
        // A close frame already on its way (the echo of the peer's) is the last one: one asked for
        // after it is dropped and changes nothing about how the connection ends.
        if (message.initiatesClose && !closeQueued_)
            closeInitiated_ = true;
        enqueueFrames(std::move(message.frames), message.opcode);
        if (message.releaseHold)
            onReadsReleased();
    }
    holdWrites_ = false;
    if (!writing_ && !outbox_.empty() && !socketClosed_ && !gatheringReplies())
        writeFront();
}

bool WebSocketServerSession::gatheringReplies() {
    const auto gatherTime = limits_.replyGatherTime;
    if (readHolds_ == 0 || !bufferedOnlyHolds_ || closeQueued_ || outbox_.size() >= kGatheredReplies ||
        gatherTime.count() <= 0) {
        gatherStarted_.reset();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!gatherStarted_)
        gatherStarted_ = now;
    else if (now - *gatherStarted_ >= gatherTime) {
        gatherStarted_.reset();
        return false;
    }
    if (!gatherTimerArmed_) {
        // The replies go at the latest when it fires, also when the handler takes long over the next.
        gatherTimerArmed_ = true;
        gatherTimer_.expires_after(gatherTime - (now - *gatherStarted_));
        gatherTimer_.async_wait([self = shared_from_this()](const std::error_code&) {
            self->gatherTimerArmed_ = false;
            self->gatherStarted_.reset();
            if (!self->writing_ && !self->outbox_.empty() && !self->socketClosed_)
                self->guarded([&] { self->writeFront(); });
        });
    }
    return true;
}

void WebSocketServerSession::close(const std::vector<uint8_t>& payload) {
    auto frames = WebSocketFrame::buildMessageFrames(payload, WebSocketFrame::Close, false,
                                                     WebSocketFrame::kDefaultMaxPayloadSize);
    uint64_t total = 0;
    for (const auto& f : frames)
        total += f.size() + kQueueEntryCost;
    sendCount_.add(total);
    if (gatheredHandOvers != nullptr)
        gatheredHandOvers->reserve(gatheredHandOvers->size() + 1);
    // Handed over behind this thread's messages, as they are: a message sent before the close but
    // still waiting for its hand-over must not let one sent after it overtake the close.
    bool post = false;
    {
        std::lock_guard lock(handedOverMutex_);
        handedOver_.push_back({std::move(frames), WebSocketFrame::Close, false, true});
        post = !std::exchange(handOverPosted_, true);
    }
    if (post && gatheredHandOvers != nullptr)
        gatheredHandOvers->push_back(shared_from_this());
    else if (post)
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->takeHandedOver(); });
}

void WebSocketServerSession::ping(const std::vector<uint8_t>& payload) {
    if (payload.size() > 125)
        logger.warning("[WebSocketServer] Ping payload size exceeds 125 bytes; cut to 125");
    send(payload, WebSocketFrame::Ping, WebSocketFrame::kDefaultMaxPayloadSize);
}

void WebSocketServerSession::failSendQueueFull() {
    if (closed_.exchange(true))
        return;
    logger.error("[WebSocketServer][WebSocketSession] Error: Send queue full - peer at " +
                 stream_.peerAddress() + " is not reading");
    callHandler("onErrorHandler", onErrorHandler, std::string("Send queue full"));
    closeSocket();
}

bool WebSocketServerSession::failForServerSendQueue() {
    if (failingForServer_.exchange(true))
        return false;
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
        self->guarded([&] {
            if (!self->closed_.exchange(true)) {
                logger.error("[WebSocketServer][WebSocketSession] Error: Send queue full - the server's connections "
                             "together hold more than their limit to send, and the peer at " +
                             self->stream_.peerAddress() + " stopped reading first");
                self->callHandler("onErrorHandler", self->onErrorHandler, std::string("Send queue full"));
            }
            self->closeSocket();
        });
    });
    return true;
}

std::shared_ptr<void> WebSocketServerSession::countHeldForSending(uint64_t bytes) {
    if (!sharedQueue_ || bytes == 0)
        return {};
    sharedQueue_->bytes.fetch_add(bytes);
    return std::shared_ptr<void>(sharedQueue_.get(),
                                 [shared = sharedQueue_, bytes](void*) { shared->bytes.fetch_sub(bytes); });
}

bool WebSocketServerSession::peerTakesNothing(std::chrono::steady_clock::duration quiet) const {
    if (sendCount_.bytes() == 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    const auto since = std::max(sendWaitingSince(), unsentBytesLastChanged());
    return now - since >= quiet && !socketTakesMoreBytes();
}

std::chrono::steady_clock::time_point WebSocketServerSession::unsentBytesLastChanged() const {
    const auto now = std::chrono::steady_clock::now();
    int unsent = 0;
    const int fd = socketFd_.load();
    if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsentBytesSeen_.exchange(unsent) != unsent)
        unsentBytesChangedAt_.store(now.time_since_epoch().count());
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(unsentBytesChangedAt_.load()));
}

bool WebSocketServerSession::failForUnreadReplies() {
    if (failingForServer_.exchange(true))
        return false;
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
        self->guarded([&] {
            if (!self->closed_.exchange(true)) {
                logger.error("[WebSocketServer][WebSocketSession] Error: Send queue full - the peer at " +
                             self->stream_.peerAddress() +
                             " takes nothing of the replies it holds and asked for more");
                self->callHandler("onErrorHandler", self->onErrorHandler, std::string("Send queue full"));
            }
            self->closeSocket();
        });
    });
    return true;
}

void WebSocketServerSession::enqueueFrames(std::vector<std::vector<uint8_t>> frames, uint8_t opcode) {
    if (closeQueued_) {
        // Nothing follows a close frame (RFC 6455, 5.5.1).
        for (const auto& bytes : frames)
            sendCount_.giveBack(bytes.size() + kQueueEntryCost);
        return;
    }
    if (opcode == WebSocketFrame::Close)
        closeQueued_ = true;
    for (auto& bytes : frames) {
        const uint64_t size = bytes.size() + kQueueEntryCost;
        enqueue({std::move(bytes), [this, opcode](const std::error_code& ec) { onFrameWritten(ec, opcode); },
                 size});
    }
}

void WebSocketServerSession::onFrameWritten(const std::error_code& ec, uint8_t opcode) {
    if (ec) {
        if (opcode == WebSocketFrame::Close && !closed_.exchange(true)) {
            callHandler("onCloseHandler", onCloseHandler);
            closeSocket();
            return;
        }
        errorHandler(ec, "Send error");
        return;
    }
    if (loggerAdmits(logging::LogLevel::Trace))
        logger.trace(std::string("[WebSocketServer][WebSocketSession] Send succeeded - opcode: ") +
                     opcodeToString(opcode));
    if (opcode == WebSocketFrame::Ping && heartbeatMonitor_)
        heartbeatMonitor_->notifyPingWritten();
    if (opcode == WebSocketFrame::Close && !closeInitiated_) {
        if (!closed_.exchange(true))
            callHandler("onCloseHandler", onCloseHandler);
        closeSocket();
    }
}

void WebSocketServerSession::enqueue(Outgoing item) {
    if (socketClosed_) {
        sendCount_.giveBack(item.accounted);
        return;
    }
    outbox_.push_back(std::move(item));
    if (!writing_ && !holdWrites_)
        writeFront();
}

void WebSocketServerSession::writeFront() {
    // One write in flight per connection: frames of one message, and messages handed over by
    // different threads, reach the socket whole and in queue order. Small entries that are ready
    // together go in that one write (replies to requests sent without waiting, say): one system
    // call for them all, and fewer, fuller packets.
    writing_ = true;
    gathered_.clear();
    std::size_t bytes = 0;
    inFlight_ = 0;
    for (Outgoing& entry : outbox_) {
        if (inFlight_ > 0 && (entry.recycle || bytes + entry.bytes.size() > kGatheredWriteBytes ||
                              inFlight_ == kGatheredWriteEntries))
            break;
        if (entry.pong) {
            // The waiting pong leaves the queue now and answers the latest ping; a later ping
            // queues a new one.
            entry.bytes = WebSocketFrame::build(pongPayload_, true, WebSocketFrame::Pong, false);
            entry.accounted = pongAccounted_;
            entry.pong = false;
            pongQueued_ = false;
            pongAccounted_ = 0;
            pongPayload_.clear();
        }
        gathered_.push_back(asio::buffer(entry.bytes));
        bytes += entry.bytes.size();
        ++inFlight_;
        if (entry.recycle)
            break;
    }
    auto noteProgress = [this](const std::error_code& ec, std::size_t written) -> std::size_t {
        lastProgress_ = std::chrono::steady_clock::now();
        if (written > 0)
            sendCount_.noteProgress();
        return ec ? 0 : 65536;
    };
    asio::async_write(
        stream_, gathered_, noteProgress,
        [self = shared_from_this()](const std::error_code& ec, std::size_t) { self->onWritten(ec); });
}

void WebSocketServerSession::onWritten(const std::error_code& ec) {
    writing_ = false;
    // The entries leave the queue before any completion runs: a completion may queue more.
    std::vector<Outgoing> written;
    written.reserve(inFlight_);
    for (std::size_t i = 0; i < inFlight_; ++i) {
        written.push_back(std::move(outbox_.front()));
        outbox_.pop_front();
    }
    inFlight_ = 0;
    gathered_.clear();
    for (Outgoing& item : written) {
        sendCount_.giveBack(std::exchange(item.accounted, 0));
        if (item.recycle)
            spareBuffer_ = std::move(item.bytes);
        // What a completion did to the connection holds for the entries written with it.
        if (socketClosed_ && &item != &written.front())
            continue;
        guarded([&] {
            if (item.done)
                item.done(ec);
        });
    }
    if (writing_)
        return; // a completion queued and started the next write itself
    if (socketClosed_) {
        // Nothing more can be written; what was queued goes with the connection.
        for (const auto& rest : outbox_)
            sendCount_.giveBack(rest.accounted);
        outbox_.clear();
        if (pongQueued_) {
            sendCount_.giveBack(pongAccounted_);
            pongQueued_ = false;
            pongAccounted_ = 0;
        }
        return;
    }
    if (!outbox_.empty() && !gatheringReplies())
        writeFront();
    if (readPaused_ && !readsHeld_ && sendCount_.bytes() < limits_.maxSendQueueBytes / 2) {
        readPaused_ = false;
        read();
    }
}

} // namespace zentrova::websocket
