#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/UrlRedaction.h>
#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/engines/RepeatedLog.h>
#include <zentrova/network/websocket/HandshakeKeys.h>

#include <poll.h>

#include <algorithm>
#include <exception>
#include <sstream>
#include <string_view>

namespace zentrova::websocket {

namespace {

// The end of a connection that the peer chose: TCP end of stream, or a TLS stream cut without
// its close notification (common: browsers and curl often just close).
bool isEndOfStream(const std::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// The offset just past the empty line that ends a request head, searching from `from`, or 0 when
// the head is not complete yet. The end is found exactly where the head parser finds it: a line
// feed, an optional carriage return, a line feed ("\r\n\r\n", but also a bare "\n\n").
template <typename Iterator>
std::size_t findHeadEnd(Iterator begin, Iterator end, std::size_t from) {
    for (auto at = begin + static_cast<std::ptrdiff_t>(from); at != end; ++at) {
        if (*at != '\n')
            continue;
        auto next = at + 1;
        if (next != end && *next == '\r')
            ++next;
        if (next != end && *next == '\n')
            return static_cast<std::size_t>(next - begin) + 1;
    }
    return 0;
}

// A peer that reads nothing keeps the close frame from being written: its connection ends anyway.
constexpr std::chrono::seconds kCloseToMakeRoomDeadline{5};

} // namespace

WebSocketServerSession::WebSocketServerSession(SessionStream stream, uint32_t sessionId,
                                               RemovalCallback onSocketClosed, bool secure,
                                               HttpCallback httpRequestCallback, PathValidator pathValidator,
                                               WebSocketServer::Limits limits, UpgradeValidator upgradeValidator,
                                               HeadCheck headCheck, std::shared_ptr<SharedSendQueue> sharedQueue,
                                               std::shared_ptr<SharedReceiveQueue> sharedReceived)
    : sessionId_(sessionId), stream_(std::move(stream)), onSocketClosed_(std::move(onSocketClosed)),
      httpRequestCallback_(std::move(httpRequestCallback)), pathValidator_(std::move(pathValidator)),
      upgradeValidator_(std::move(upgradeValidator)), headCheck_(std::move(headCheck)),
      secure_(secure), limits_(limits), headTimer_(stream_.get_executor()),
      idleTimer_(stream_.get_executor()), bodyTimer_(stream_.get_executor()),
      messageTimer_(stream_.get_executor()), chunkRetryTimer_(stream_.get_executor()),
      gatherTimer_(stream_.get_executor()), sharedQueue_(std::move(sharedQueue)),
      sharedReceived_(std::move(sharedReceived)),
      sendCount_(sharedQueue_ ? &sharedQueue_->bytes : nullptr, limits_.sendQueuesCountAsBufferedAudio) {
    socketFd_.store(stream_.lowestLayer().native_handle());
    logger.trace("[WebSocketServerSession] Created");
}

WebSocketServerSession::~WebSocketServerSession() {
    stopHeartbeatMonitor();
    // What its queue still counts (frames whose completions never ran) leaves with sendCount_.
    letGoOfReceived();
    logger.trace("[WebSocketServerSession] Destroyed");
}

bool WebSocketServerSession::holdsWholeHead(const char* data, std::size_t size) {
    return findHeadEnd(data, data + size, 0) != 0;
}

std::string WebSocketServerSession::loggableTarget(const std::string& target) {
    return RepeatedLog::quoted(redactUrlSecrets(target));
}

void WebSocketServerSession::guarded(const std::function<void()>& work) {
    // The last line of defence for this connection: whatever a step or a user callback throws
    // ends this connection, never the network thread that serves all the others.
    // An open session's owner hears of it (once), so it can let go of what it keeps per session.
    try {
        work();
    } catch (const std::exception& e) {
        logger.error(std::string("[WebSocketServerSession] Exception, closing connection: ") + e.what());
        if (!closed_.exchange(true) && open_.load())
            callHandler("onErrorHandler", onErrorHandler, std::string(e.what()));
        closeSocket();
    } catch (...) {
        logger.error("[WebSocketServerSession] Unknown exception, closing connection");
        if (!closed_.exchange(true) && open_.load())
            callHandler("onErrorHandler", onErrorHandler, std::string("unknown exception"));
        closeSocket();
    }
}

void WebSocketServerSession::start() {
    armHeadTimer();
    if (!secure_) {
        handshake();
        return;
    }
    stream_.asyncHandshake([self = shared_from_this()](const std::error_code& ec) {
        self->guarded([&] {
            if (ec)
                self->errorHandler(ec, "SSL handshake failed");
            else
                self->handshake();
        });
    });
}

void WebSocketServerSession::armHeadTimer() {
    headTimer_.expires_after(limits_.headTimeout);
    headTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
        if (ec || self->headComplete_ || self->socketClosed_)
            return;
        // A peer that opens connections and never finishes its request would otherwise hold a
        // table slot and a buffer for as long as it likes. Nothing was opened: no handler runs.
        logger.warning("[WebSocketServerSession] No complete request head in time, closing connection from " +
                       self->stream_.peerAddress());
        self->closed_.store(true);
        self->closeSocket();
    });
}

void WebSocketServerSession::handshake() {
    readHead(0);
}

void WebSocketServerSession::readHead(std::size_t searchFrom) {
    const auto data = readBuffer_.data();
    const std::size_t headEnd = findHeadEnd(asio::buffers_begin(data), asio::buffers_end(data), searchFrom);
    if (headEnd != 0) {
        onHeadComplete(headEnd);
        return;
    }
    const std::size_t buffered = readBuffer_.size();
    if (buffered >= limits_.maxHeadBytes) {
        rejectRequest(431, "Request Header Fields Too Large");
        return;
    }
    // The end may straddle two reads: search again from the last line feed's possible start.
    const std::size_t nextSearch = buffered >= 2 ? buffered - 2 : 0;
    const std::size_t room = std::min<std::size_t>(4096, limits_.maxHeadBytes - buffered);
    stream_.async_read_some(readBuffer_.prepare(room), [self = shared_from_this(), nextSearch](
                                                           const std::error_code& ec, std::size_t n) {
        self->guarded([&] {
            if (ec) {
                self->errorHandler(ec, "Handshake error");
                return;
            }
            self->readBuffer_.commit(n);
            self->readHead(nextSearch);
            // After the head was looked at: a whole one has been checked by now, and only a peer
            // whose head is still incomplete becomes one that may be pushed out.
            if (!self->headStartReported_ && !self->headComplete_ && !self->socketClosed_ && self->headStarted_) {
                self->headStartReported_ = true;
                self->headStarted_(self->sessionId_);
            }
        });
    });
}

void WebSocketServerSession::onHeadComplete(std::size_t headBytes) {
    headComplete_ = true;
    headTimer_.cancel();
    if (headBytes > limits_.maxHeadBytes) {
        rejectRequest(431, "Request Header Fields Too Large");
        return;
    }
    // Only the head is parsed: the bytes behind it (a body, or frames a hasty client sent before
    // our 101) stay in the read buffer for the next reader.
    std::string head(asio::buffers_begin(readBuffer_.data()),
                     asio::buffers_begin(readBuffer_.data()) + headBytes);
    readBuffer_.consume(headBytes);
    std::istringstream input(head);
    http::HttpRequest request;
    try {
        request = http::HttpRequest::parseHttpRequest(input);
    } catch (const std::exception& e) {
        logger.warning(std::string("[WebSocketServerSession] Bad request head: ") + e.what());
        rejectRequest(400, "Bad Request");
        return;
    }
    if (request.path.size() > limits_.maxTargetBytes) {
        rejectRequest(414, "URI Too Long");
        return;
    }
    // Bodies are framed by Content-Length only. A transfer-coded body would otherwise be left
    // unread while its handler answered as if the request had none.
    if (request.hasHeader("Transfer-Encoding")) {
        rejectRequest(411, "Length Required");
        return;
    }
    if (!request.isWebSocketUpgrade()) {
        beginHttpExchange(std::move(request));
        return;
    }
    if (request.hasHeader("Sec-WebSocket-Protocol"))
        logger.trace("[WebSocketServer][WebSocketSession] Requested protocols: " +
                     request.getHeader("Sec-WebSocket-Protocol"));
    if (pathValidator_ && !pathValidator_(request.path)) {
        logger.debug("[WebSocketServer][WebSocketSession] WebSocket path rejected: " + loggableTarget(request.path));
        const auto response = http::HttpResponse::notFound();
        takeReserve();
        enqueue({response.toBytes(), [this](const std::error_code& ec) { closeAfterResponse(ec); }});
        return;
    }
    if (upgradeValidator_) {
        if (const std::optional<http::HttpResponse> refusal = upgradeValidator_(request)) {
            logger.debug("[WebSocketServer][WebSocketSession] WebSocket upgrade refused: " +
                         std::to_string(refusal->statusCode));
            closed_.store(true);
            takeReserve();
            enqueue({refusal->toBytes(), [this](const std::error_code& ec) { closeAfterResponse(ec); }});
            return;
        }
    }
    if (!admitted(Slot::Session))
        return;
    handleWebSocketUpgrade(request);
}

bool WebSocketServerSession::admitted(Slot slot) {
    if (!admission_)
        return true;
    const std::string refusal = admission_(sessionId_, slot);
    if (refusal.empty())
        return true;
    logger.warning("[WebSocketServer] " + refusal + " reached, closing connection from " + stream_.peerAddress() +
                   " with 503");
    rejectRequest(503, "Service Unavailable");
    return false;
}

void WebSocketServerSession::rejectRequest(int statusCode, const std::string& statusMessage) {
    logger.warning("[WebSocketServerSession] Refusing request from " + stream_.peerAddress() + ": " +
                   std::to_string(statusCode) + " " + statusMessage);
    // Nothing was opened, so no handler hears of it; the peer gets its answer and the connection ends.
    closed_.store(true);
    takeReserve();
    enqueue({makeStatusResponse(statusCode, statusMessage).toBytes(),
             [this](const std::error_code& ec) { closeAfterResponse(ec); }});
}

void WebSocketServerSession::takeReserve() {
    // The answer goes out whether or not the reserve has room: without, the connection stays in
    // the unchecked pool while it is answered (bounded there too, and never holding a checked slot).
    if (admission_)
        admission_(sessionId_, Slot::Reserve);
}

void WebSocketServerSession::handleWebSocketUpgrade(const http::HttpRequest& request) {
    // RFC 6455 (4.2.1, 4.4): an opening handshake without a proper key, or for another version of
    // the protocol, is answered 400 and not upgraded; a wrong version learns the one spoken here.
    std::string version = request.getHeader("Sec-WebSocket-Version");
    while (!version.empty() && (version.back() == ' ' || version.back() == '\t'))
        version.pop_back();
    const bool validKey = isValidHandshakeKey(request.getHeader("Sec-WebSocket-Key"));
    if (!validKey || version != "13") {
        logger.debug(std::string("[WebSocketServer][WebSocketSession] WebSocket upgrade refused: ") +
                     (validKey ? "Sec-WebSocket-Version is not 13" : "no valid Sec-WebSocket-Key"));
        http::HttpResponse refusal = makeStatusResponse(400, "Bad Request");
        if (version != "13")
            refusal.headers["Sec-WebSocket-Version"] = "13";
        closed_.store(true);
        takeReserve();
        enqueue({refusal.toBytes(), [this](const std::error_code& ec) { closeAfterResponse(ec); }});
        return;
    }
    path = request.path;
    // Messages are small and each is written as soon as it is ready; the kernel must not hold one
    // back until the peer acknowledges the last.
    std::error_code ignored;
    stream_.lowestLayer().set_option(asio::ip::tcp::no_delay(true), ignored);
    const std::string accept = generateAcceptKey(request.getHeader("Sec-WebSocket-Key"));
    const std::string response = "HTTP/1.1 101 Switching Protocols\r\n"
                                 "Upgrade: websocket\r\n"
                                 "Connection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " +
                                 accept + "\r\n\r\n";
    enqueue({std::vector<uint8_t>(response.begin(), response.end()), [this](const std::error_code& ec) {
                 if (ec) {
                     errorHandler(ec, "Handshake response error");
                     return;
                 }
                 logger.debug(
                     "[WebSocketServer][WebSocketSession] WebSocket handshake successful for path: " + loggableTarget(path));
                 noteQuiet(std::chrono::steady_clock::now());
                 open_.store(true, std::memory_order_release);
                 callHandler("onOpenHandler", onOpenHandler);
                 startHeartbeatMonitor();
                 read();
             }});
}

void WebSocketServerSession::startHeartbeatMonitor() {
    std::weak_ptr<WebSocketServerSession> weak = shared_from_this();
    auto executor = stream_.get_executor();
    heartbeatMonitor_ = std::make_unique<HeartbeatMonitor>(
        HeartbeatMonitor::Config(HeartbeatMonitor::clampMilliseconds(pingIntervalMs),
                                 HeartbeatMonitor::clampMilliseconds(pongTimeoutMs), 2),
        [weak, executor] {
            // Monitor thread: only post. The session is locked (and so possibly released) on the
            // network thread alone.
            asio::post(executor, [weak] {
                if (auto self = weak.lock()) {
                    logger.debug("[WebSocketServerSession] Sending ping.");
                    self->ping({});
                }
            });
        });
    heartbeatMonitor_->setTimeoutCallback(
        [] { logger.warning("[WebSocketServerSession] Heartbeat timeout."); });
    heartbeatMonitor_->setConnectionLostCallback([weak, executor] {
        const auto postedAt = std::chrono::steady_clock::now();
        asio::post(executor, [weak, postedAt] {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->peerTakesNothing(self->sendStallTimeout())) {
                // Its misses may be our pings waiting behind our own writes, but a peer that took
                // nothing of those writes for so long holds their room for as long as it likes.
                self->guarded([&] {
                    logger.warning("[WebSocketServerSession] The peer at " + self->stream_.peerAddress() +
                                   " took nothing of what it was sent for " +
                                   std::to_string(self->sendStallTimeout().count()) +
                                   " ms (setting sendStallTimeout), closing connection.");
                    self->failSendQueueFull();
                    self->closeSocket(); // also when its handlers have had their end already
                });
                return;
            }
            if (self->heartbeatLossIsOurs(postedAt)) {
                // The peer is not to blame for our delay: count its misses afresh.
                logger.debug("[WebSocketServerSession] Heartbeat misses not counted: this side was late.");
                if (self->heartbeatMonitor_)
                    self->heartbeatMonitor_->forgiveMisses();
                return;
            }
            self->guarded([&] {
                logger.warning("[WebSocketServerSession] Heartbeat timeout, closing connection.");
                if (!self->closed_.exchange(true))
                    self->callHandler("onCloseHandler", self->onCloseHandler);
                self->closeSocket();
            });
        });
    });
    heartbeatMonitor_->start();
}

std::chrono::milliseconds WebSocketServerSession::sendStallTimeout() const {
    if (limits_.sendStallTimeout.count() > 0)
        return HeartbeatMonitor::clampDuration(limits_.sendStallTimeout);
    return HeartbeatMonitor::clampDuration(3 * HeartbeatMonitor::clampMilliseconds(pongTimeoutMs));
}

bool WebSocketServerSession::heartbeatLossIsOurs(std::chrono::steady_clock::time_point postedAt) const {
    const auto pongTimeout = HeartbeatMonitor::clampMilliseconds(pongTimeoutMs);
    // Pongs the peer sent while reads were held wait unread.
    if (readsHeld_ || waitingForRoom_ || std::chrono::steady_clock::now() - readsReleasedAt_ < pongTimeout)
        return true;
    // Control frames go only between frames (RFC 6455, 5.4): a peer halfway through a large frame
    // answers our pings once it ends, and has a pong time-out from then as from any ping. While its
    // bytes keep coming the peer is alive, however slow its link; one that stops mid-frame is
    // judged as any other.
    if (postedAt - frameBytesArrivedAt_ < pongTimeout)
        return true;
    return heartbeatMonitor_ && heartbeatMonitor_->lossIsOwners(postedAt);
}

void WebSocketServerSession::stopHeartbeatMonitor() {
    if (heartbeatMonitor_) {
        heartbeatMonitor_->stop();
        heartbeatMonitor_.reset();
    }
}

void WebSocketServerSession::closeSocket() {
    headTimer_.cancel();
    idleTimer_.cancel();
    bodyTimer_.cancel();
    messageTimer_.cancel();
    chunkRetryTimer_.cancel();
    gatherTimer_.cancel();
    // A closed connection has nothing left to ping.
    stopHeartbeatMonitor();
    if (socketClosed_)
        return;
    socketClosed_ = true;
    socketFd_.store(-1);
    stream_.closeSocket();
    // Nothing queued will be written now: it stops counting against the limits at once (the write
    // in flight lets go of its bytes when its aborted completion runs), so the server's total does
    // not blame this connection's backlog on another.
    for (Outgoing& item : outbox_) {
        sendCount_.giveBack(item.accounted);
        item.accounted = 0;
    }
    sendCount_.giveBack(pongAccounted_);
    pongAccounted_ = 0;
    letGoOfReceived();
    if (onSocketClosed_)
        onSocketClosed_(sessionId_);
}

bool WebSocketServerSession::socketTakesMoreBytes() const {
    // The socket may close, and its number be reused, between the load and the poll: the answer is
    // then about another socket, which only changes which connection a full server ends first.
    const int fd = socketFd_.load();
    if (fd < 0)
        return false;
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 &&
           (entry.revents & POLLOUT) != 0;
}

void WebSocketServerSession::shutdown() {
    closed_.store(true);
    stopHeartbeatMonitor();
    headTimer_.cancel();
    idleTimer_.cancel();
    bodyTimer_.cancel();
    messageTimer_.cancel();
    chunkRetryTimer_.cancel();
    gatherTimer_.cancel();
    if (!socketClosed_) {
        socketClosed_ = true;
        socketFd_.store(-1);
        stream_.closeSocket();
    }
}

void WebSocketServerSession::errorHandler(const std::error_code& ec, const std::string& text) {
    if (closed_.load()) {
        closeSocket();
        return;
    }
    if (isEndOfStream(ec) || closeInitiated_) {
        closed_.store(true);
        callHandler("onCloseHandler", onCloseHandler);
        closeSocket();
        return;
    }
    closed_.store(true);
    logger.error("[WebSocketServer][WebSocketSession] Error: " + text + " - " + ec.message());
    callHandler("onErrorHandler", onErrorHandler, text);
    closeSocket();
}

void WebSocketServerSession::failWithClose(uint16_t code, const std::string& text, const std::string& reason) {
    if (closed_.exchange(true)) {
        closeSocket();
        return;
    }
    logger.error("[WebSocketServer][WebSocketSession] Error: " + text + " - closing with " +
                 std::to_string(code));
    callHandler("onErrorHandler", onErrorHandler, text);
    if (closeQueued_) {
        // Our close frame is out already; no second one may follow it.
        closeSocket();
        return;
    }
    queueCloseFrame(code, reason);
}

void WebSocketServerSession::queueCloseFrame(uint16_t code, const std::string& reason) {
    closeQueued_ = true;
    std::vector<uint8_t> status{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
    // A control frame holds 125 bytes: the code and 123 of the reason.
    const std::size_t reasonBytes = std::min<std::size_t>(reason.size(), 123);
    status.insert(status.end(), reason.begin(), reason.begin() + static_cast<std::ptrdiff_t>(reasonBytes));
    enqueue({WebSocketFrame::build(status, true, WebSocketFrame::Close, false),
             [this](const std::error_code& ec) { closeAfterResponse(ec); }});
}

void WebSocketServerSession::noteQuiet(std::chrono::steady_clock::time_point since) {
    quietSince_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
}

bool WebSocketServerSession::closeToMakeRoom(const std::string& reason) {
    if (closingToMakeRoom_.exchange(true))
        return false;
    asio::post(stream_.get_executor(), [self = shared_from_this(), reason] {
        self->guarded([&] { self->closeIdleForRoom(reason); });
    });
    return true;
}

void WebSocketServerSession::closeIdleForRoom(const std::string& reason) {
    if (socketClosed_ || closed_.exchange(true))
        return; // ending already, on its own
    // The owner lets go of the session now: the slot it held is another connection's already.
    callHandler("onCloseHandler", onCloseHandler);
    if (closeQueued_) {
        closeSocket();
        return;
    }
    closeInitiated_ = true; // the peer's answering close frame ends the connection
    // Being idle breaks no rule, and an honest client that reconnects is admitted once a slot is free.
    queueCloseFrame(WebSocketFrame::kCloseTryAgainLater, reason);
    // Once the frame is out, closeAfterResponse gives the peer a shorter while to answer.
    headTimer_.expires_after(kCloseToMakeRoomDeadline);
    headTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
        if (!ec)
            self->closeSocket();
    });
}

} // namespace zentrova::websocket
