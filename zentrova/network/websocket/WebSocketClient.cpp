// WebSocketClient: construction, the network thread, resolving, connecting, TLS and the opening
// handshake. Frames in and out are in WebSocketClientFrames.cpp.
#include <zentrova/network/websocket/WebSocketClientInternals.h>

#include <zentrova/core/UrlRedaction.h>
#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/network/websocket/ClientHandshake.h>
#include <zentrova/network/websocket/HandshakeKeys.h>
#include <zentrova/network/websocket/URL.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace zentrova::websocket {

namespace {

bool isSecureScheme(const std::string& scheme) {
    return scheme == "wss" || scheme == "https";
}

// "[::1]" as written in a URL is "::1" to the resolver and the certificate check.
std::string withoutBrackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

bool isIpLiteral(const std::string& host) {
    std::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string describe(const asio::ip::tcp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint; // IPv6 in square brackets
    return text.str();
}

} // namespace

namespace {

// Network threads let go by clients destroyed from their own handlers: they end alone, tearing down
// the client's state (its TLS context among it). A process that ends meanwhile would run OpenSSL's
// clean-up at exit against a half freed context, so it waits (bounded) for them first.
struct LetGoThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

// The exit handler reads the count through this word: it may run on a thread that never passed
// through the initialisation below.
std::atomic<LetGoThreads*> letGoCount{nullptr};

LetGoThreads& letGoThreads() {
    static LetGoThreads* const threads = [] {
        auto* created = new LetGoThreads;
        letGoCount.store(created, std::memory_order_release);
        std::atexit([] {
            LetGoThreads* const threads = letGoCount.load(std::memory_order_acquire);
            std::unique_lock lock(threads->mutex);
            threads->ended.wait_for(lock, std::chrono::seconds(5), [threads] { return threads->running == 0; });
        });
        return created;
    }();
    return *threads;
}

} // namespace

// ---- Internals: construction ----------------------------------------------------------------

WebSocketClient::Internals::Internals(WebSocketClient& owner, const std::string& url,
                                      const std::vector<std::string>& subprotocols, const std::string& caFile)
    : owner_(&owner), strand_(asio::make_strand(io_)), resolver_(strand_),
      tlsContext_(asio::ssl::context::tls_client), stream_(asio::ip::tcp::socket(strand_)),
      handshakeTimer_(strand_), subprotocols_(subprotocols), generator_(std::random_device{}()) {
    const URL parsed = URL::parse(url);
    host_ = parsed.getHost();
    connectHost_ = withoutBrackets(host_);
    secure_ = isSecureScheme(parsed.getScheme());
    const std::string defaultPort = secure_ ? "443" : "80";
    port_ = parsed.getPort().empty() ? defaultPort : parsed.getPort();
    // A server behind a non-default port may serve several sites by port; the Host header names it.
    hostHeader_ = port_ == defaultPort ? host_ : host_ + ":" + port_;
    requestPath_ = parsed.getPath().empty() ? "/" : parsed.getPath();
    if (!parsed.getQuery().empty())
        requestPath_ += "?" + parsed.getQuery();

    // TLS 1.2 at least; 1.3 where the server offers it.
    SSL_CTX_set_min_proto_version(tlsContext_.native_handle(), TLS1_2_VERSION);
    tlsContext_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3);
    if (!caFile.empty())
        tlsContext_.load_verify_file(caFile);
    else
        tlsContext_.set_default_verify_paths();
    tlsContext_.set_verify_mode(asio::ssl::verify_peer);
    if (secure_)
        stream_ = SessionStream(asio::ip::tcp::socket(strand_), tlsContext_);
}

WebSocketClient::Internals::~Internals() {
    heartbeat_.reset();
    // A frame the loop stopped in the middle of: nothing of it is held any more.
    letGoOfReceived();
}

// ---- Owner side --------------------------------------------------------------------------------

void WebSocketClient::Internals::start(const std::shared_ptr<Internals>& self) {
    if (started_.exchange(true)) {
        logger.warning("[WebSocketClient] start() called again; a client starts only once.");
        return;
    }
    asio::post(strand_, [this] { beginConnect(); });
    // The thread holds the state for as long as it runs, whatever happens to the client.
    thread_ = std::thread([state = self]() mutable {
        state->run();
        const bool letGo = state->letGo_;
        state.reset();
        if (letGo) {
            // OpenSSL frees what it keeps for this thread when the thread ends, but only while it is
            // itself still set up: once this thread is counted out, the process may exit, and its
            // clean-up can come first and leave that memory behind. Freed now, before the count.
            OPENSSL_thread_stop();
            auto& threads = letGoThreads();
            std::lock_guard lock(threads.mutex);
            --threads.running;
            threads.ended.notify_all();
        }
    });
}

void WebSocketClient::Internals::run() {
    // A step that throws must not end the loop: the connection would stay open with nothing left
    // to read, write, time it out or tell the owner, who would wait on it for ever. The step's
    // connection ends instead, reported like any other failure, and the loop runs on until what
    // that ending started is done.
    // The loop ends only when stopped (stop, or the owner let go on this thread), never by running
    // out of work: under load, with other threads posting sends and pings to the strand, the
    // context once counted no outstanding work while a read was still pending, and the thread left
    // the open connection with nothing to read it, time it out or report it.
    const auto work = asio::make_work_guard(io_);
    for (;;) {
        try {
            io_.run();
            break;
        } catch (const std::exception& e) {
            failFromException(e.what());
        } catch (...) {
            failFromException("unknown exception");
        }
    }
    logger.debug("[WebSocketClient] Client thread exiting.");
}

void WebSocketClient::Internals::failFromException(const std::string& what) {
    if (!open_.load()) {
        if (!ended_)
            failBeforeOpen("[WebSocketClient] Exception in client thread: ", what);
        return;
    }
    logger.error("[WebSocketClient] Exception in client thread, closing connection: " + what);
    if (!closed_.exchange(true)) {
        reportError(what);
        if (abandoned())
            return;
    }
    closeLocally();
}

bool WebSocketClient::Internals::onNetworkThread() const {
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

void WebSocketClient::Internals::stopClient() {
    if (onNetworkThread()) {
        // Joining ourselves would never return: the loop ends once this handler returns.
        logger.error("[WebSocketClient] stop() called on the client's own network thread; not joining.");
        io_.stop();
        return;
    }
    try {
        io_.stop();
        if (thread_.joinable())
            thread_.join();
        // The thread is gone, so its strand-only state is ours now.
        if (heartbeat_)
            heartbeat_->stop();
    } catch (const std::exception& e) {
        logger.error(std::string("[WebSocketClient] Exception during stop: ") + e.what());
    } catch (...) {
        logger.error("[WebSocketClient] Unknown exception during stop.");
    }
}

void WebSocketClient::Internals::detachOwner() {
    {
        auto& threads = letGoThreads();
        std::lock_guard lock(threads.mutex);
        ++threads.running;
    }
    letGo_ = true;
    owner_ = nullptr;
    io_.stop();
    thread_.detach();
}

// ---- Connecting ---------------------------------------------------------------------------------

void WebSocketClient::Internals::beginConnect() {
    // Neither resolving, connecting, TLS nor a server that never answers may keep the client
    // waiting without end.
    handshakeTimer_.expires_after(handshakeTimeout_);
    handshakeTimer_.async_wait([this](const std::error_code& ec) { onHandshakeTimeout(ec); });
    resolver_.async_resolve(connectHost_, port_,
                            [this](const std::error_code& ec, asio::ip::tcp::resolver::results_type endpoints) {
                                onResolved(ec, endpoints);
                            });
}

void WebSocketClient::Internals::onResolved(const std::error_code& ec,
                                            const asio::ip::tcp::resolver::results_type& endpoints) {
    if (ended_)
        return;
    if (ec) {
        failBeforeOpen("[WebSocketClient] Connect error: ", ec.message());
        return;
    }
    // Checked on the addresses really connected to: a name that resolves to an address the owner
    // refuses gets no connection.
    std::vector<asio::ip::tcp::endpoint> admitted;
    std::optional<std::string> refusal;
    for (const auto& entry : endpoints) {
        std::optional<std::string> refused;
        if (endpointCheck_)
            refused = endpointCheck_(connectHost_, entry.endpoint().address().to_string());
        if (refused)
            refusal = std::move(refused);
        else
            admitted.push_back(entry.endpoint());
    }
    if (admitted.empty() && refusal) {
        failBeforeOpen("[WebSocketClient] Connect error: ", *refusal);
        return;
    }
    asio::async_connect(stream_.lowestLayer(), admitted,
                        [this](const std::error_code& error, const asio::ip::tcp::endpoint& endpoint) {
                            onConnected(error, endpoint);
                        });
}

void WebSocketClient::Internals::onConnected(const std::error_code& ec, const asio::ip::tcp::endpoint& endpoint) {
    if (ended_)
        return;
    if (ec) {
        failBeforeOpen("[WebSocketClient] Connect error: ", ec.message());
        return;
    }
    logger.info("[WebSocketClient] Connect: " + describe(endpoint));
    if (!secure_) {
        sendHandshake();
        return;
    }
    auto* tls = stream_.tlsStream();
    // Server name indication carries host names only; an address literal is left out.
    if (!isIpLiteral(connectHost_))
        SSL_set_tlsext_host_name(tls->native_handle(), connectHost_.c_str());
    std::error_code ignored;
    stream_.lowestLayer().set_option(asio::ip::tcp::no_delay(true), ignored);
    tls->set_verify_callback(asio::ssl::host_name_verification(connectHost_));
    stream_.asyncHandshake(asio::ssl::stream_base::client, [this](const std::error_code& error) {
        if (ended_)
            return;
        if (error) {
            failBeforeOpen("[WebSocketClient] SSL handshake error: ", error.message());
            return;
        }
        logger.debug("[WebSocketClient] SSL handshake successful");
        sendHandshake();
    });
}

// ---- Opening handshake ------------------------------------------------------------------------

void WebSocketClient::Internals::sendHandshake() {
    key_ = generateNonce(generator_);
    auto request = std::make_shared<std::string>(
        ClientHandshake::buildRequest(requestPath_, hostHeader_, key_, subprotocols_));
    if (logger.getLogDestination() != nullptr && logger.getLogLevel() >= logging::LogLevel::Trace) {
        // The request line carries the URL's query, which may hold a credential.
        const std::size_t lineEnd = request->find("\r\n");
        logger.trace("[WebSocketClient] Handshake request: " + redactUrlSecrets(request->substr(0, lineEnd)) +
                     request->substr(lineEnd));
    }
    asio::async_write(stream_, asio::buffer(*request), [this, request](const std::error_code& ec, std::size_t) {
        if (ended_)
            return;
        if (ec) {
            failBeforeOpen("[WebSocketClient] Handshake request error: ", ec.message());
            return;
        }
        readResponseHead(0);
    });
}

void WebSocketClient::Internals::readResponseHead(std::size_t searchFrom) {
    stream_.async_read_some(receive_.prepare(4096), [this, searchFrom](const std::error_code& ec, std::size_t n) {
        if (ended_)
            return;
        if (ec) {
            failBeforeOpen("[WebSocketClient] Handshake response error: ", ec.message());
            return;
        }
        receive_.commit(n);
        const char* data = static_cast<const char*>(receive_.data().data());
        const std::size_t size = receive_.size();
        const std::size_t headEnd = ClientHandshake::findHeadEnd(data, size, searchFrom);
        if ((headEnd == 0 && size >= ClientHandshake::MAX_RESPONSE_HEAD_BYTES) ||
            headEnd > ClientHandshake::MAX_RESPONSE_HEAD_BYTES) {
            failBeforeOpen("[WebSocketClient] Handshake response error: ",
                           "Response head exceeds " + std::to_string(ClientHandshake::MAX_RESPONSE_HEAD_BYTES) +
                               " bytes");
            return;
        }
        if (headEnd == 0) {
            // The end may straddle two reads: look again from three bytes back.
            readResponseHead(size >= 3 ? size - 3 : 0);
            return;
        }
        std::string head(data, headEnd);
        // What follows the head stays buffered: it is the start of the first frame.
        receive_.consume(headEnd);
        onResponseHead(head);
    });
}

void WebSocketClient::Internals::onResponseHead(const std::string& head) {
    const ClientHandshake::Response response = ClientHandshake::parseResponse(head);
    if (!response.protocol.empty()) {
        negotiatedProtocol_ = response.protocol;
        logger.debug("[WebSocketClient] Negotiated protocol: " + negotiatedProtocol_);
    }
    const std::string failure = ClientHandshake::validate(response, key_);
    if (!failure.empty()) {
        failBeforeOpen("[WebSocketClient] ", failure);
        return;
    }
    handshakeTimer_.cancel();
    logger.debug("[WebSocketClient] Handshake successful");
    open_.store(true);
    notifyOpen();
    if (abandoned())
        return;
    startHeartbeatMonitor();
    readFrame();
}

void WebSocketClient::Internals::onHandshakeTimeout(const std::error_code& ec) {
    if (ec || ended_ || open_.load())
        return;
    failBeforeOpen("[WebSocketClient] ", "Handshake timed out");
}

void WebSocketClient::Internals::failBeforeOpen(const std::string& logPrefix, const std::string& text) {
    // Reported once: the steps still pending see `ended_` and do nothing.
    ended_ = true;
    handshakeTimer_.cancel();
    resolver_.cancel();
    logger.error(logPrefix + text);
    reportError(text);
    if (abandoned())
        return;
    closeLocally();
}

void WebSocketClient::Internals::startHeartbeatMonitor() {
    HeartbeatMonitor::Config config(HeartbeatMonitor::clampMilliseconds(owner_->pingIntervalMs),
                                    HeartbeatMonitor::clampMilliseconds(owner_->pongTimeoutMs), 2);
    // The monitor's thread never touches the connection: it posts to the strand.
    heartbeat_ = std::make_unique<HeartbeatMonitor>(config, [this] {
        asio::post(strand_, [this] {
            if (socketClosed_)
                return;
            logger.debug("[WebSocketClient] Sending ping.");
            queueFrame(WebSocketFrame::build({}, true, WebSocketFrame::Ping, true), WebSocketFrame::Ping);
        });
    });
    heartbeat_->setTimeoutCallback([] { logger.warning("[WebSocketClient] Heartbeat timeout."); });
    heartbeat_->setConnectionLostCallback([this] {
        const auto postedAt = std::chrono::steady_clock::now();
        asio::post(strand_, [this, postedAt] {
            if (socketClosed_ || !heartbeat_)
                return;
            if (heartbeatLossIsOurs(postedAt)) {
                // The server is not to blame for our delay: count its misses afresh.
                logger.debug("[WebSocketClient] Heartbeat misses not counted: this side was late.");
                heartbeat_->forgiveMisses();
                return;
            }
            logger.warning("[WebSocketClient] Heartbeat timeout, closing connection.");
            if (!closed_.exchange(true)) {
                reportClose();
                if (abandoned())
                    return;
            }
            closeLocally();
        });
    });
    heartbeat_->start();
}

bool WebSocketClient::Internals::heartbeatLossIsOurs(std::chrono::steady_clock::time_point postedAt) const {
    // Our pings wait in the send queue behind what the server reads slowly, but a server that took
    // nothing of it for a whole pong time-out has stopped reading: the pings stuck behind that are
    // its fault. Measured up to when the loss was reported, so that a network thread that ran late
    // since is not taken for a stalled socket.
    const auto pongTimeout = heartbeat_->getConfig().pongTimeout;
    if (writing_ && postedAt - lastWriteProgress_ >= pongTimeout)
        return false;
    // Control frames go only between frames (RFC 6455, 5.4): a server halfway through a large
    // frame answers our pings once it ends, and has a pong time-out from then as from any ping.
    // While its bytes keep coming the server is alive, however slow the link; one that stops
    // mid-frame is judged as any other.
    if (postedAt - frameBytesArrivedAt_ < pongTimeout)
        return true;
    return heartbeat_->lossIsOwners(postedAt);
}

// ---- WebSocketClient -------------------------------------------------------------------------------

WebSocketClient::WebSocketClient(const std::string& url, const std::vector<std::string>& subprotocols,
                                 uint64_t pingIntervalMs, uint64_t pongTimeoutMs, const std::string& caFile)
    : internals_(std::make_shared<Internals>(*this, url, subprotocols, caFile)) {
    this->pingIntervalMs = pingIntervalMs;
    this->pongTimeoutMs = pongTimeoutMs;
    logger.debug("[WebSocketClient] WebSocket client created.");
}

WebSocketClient::~WebSocketClient() {
    logger.debug("[WebSocketClient] WebSocket client destroyed.");
    if (internals_->onNetworkThread()) {
        logger.error("[WebSocketClient] Client destroyed on its own network thread; the thread ends on its own.");
        internals_->detachOwner();
        return;
    }
    stop();
}

void WebSocketClient::setHandshakeTimeout(std::chrono::milliseconds timeout) {
    internals_->handshakeTimeout_ = HeartbeatMonitor::clampDuration(timeout);
}

void WebSocketClient::setMaxMessageBytes(uint64_t bytes) {
    internals_->maxMessageBytes_ = bytes;
}

void WebSocketClient::setEndpointCheck(EndpointCheck check) {
    internals_->endpointCheck_ = std::move(check);
}

void WebSocketClient::setReceivedMessagesCountAsBufferedAudio(bool counted) {
    internals_->receivedCountsAsBufferedAudio_ = counted;
}

void WebSocketClient::start() {
    internals_->start(internals_);
}

void WebSocketClient::stop() const {
    internals_->stopClient();
}

void WebSocketClient::send(const std::vector<uint8_t>& payload, bool isText, std::size_t maxFrameSize) {
    internals_->sendMessage(payload, isText ? WebSocketFrame::Text : WebSocketFrame::Binary, maxFrameSize, true);
}

void WebSocketClient::ping(const std::vector<uint8_t>& payload) {
    internals_->sendMessage(payload, WebSocketFrame::Ping, WebSocketFrame::kDefaultMaxPayloadSize, true);
}

void WebSocketClient::close(const std::vector<uint8_t>& payload) {
    internals_->requestClose(payload, true);
}

void WebSocketClient::sendCloseFrame(const std::vector<uint8_t>& payload) {
    internals_->requestClose(payload, false);
}

void WebSocketClient::close() const {
    internals_->closeWithoutHandlers();
}

bool WebSocketClient::isOpen() const {
    return internals_->isOpen();
}

} // namespace zentrova::websocket
