#include <zentrova/network/websocket/WebSocketServer.h>

#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/network/http/RoutePattern.h>
#include <zentrova/network/websocket/SessionStream.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace zentrova::websocket {

namespace {

constexpr size_t kMaxFrameSize = 104857600;
constexpr int kListenBacklog = 128;

} // namespace

struct WebSocketServer::Internals : std::enable_shared_from_this<Internals> {
    struct HttpRequestHandler {
        http::HttpMethod method;
        http::RoutePattern routePattern;
        HttpHandler handler;
    };

    Internals(const std::string& host, uint32_t port, bool secure, const std::string& certificateFile,
              const std::string& keyFile);
    ~Internals();

    void openAcceptor(const asio::ip::tcp::endpoint& endpoint);
    void startServer();
    void stopServer();
    void stopWork();
    void run();
    void accept();
    void onAccept(const std::error_code& ec, asio::ip::tcp::socket socket);
    void removeSession(uint32_t id);
    void internalHttpRequestHandler(http::HttpRequest& request, http::HttpResponse& response);
    bool onNetworkThread() const { return networkThreadId.load() == std::this_thread::get_id(); }

    // Declared first so that it is destroyed last: every socket and timer belongs to it.
    asio::io_context ioContext;
    asio::ip::tcp::acceptor acceptor{ioContext};
    asio::ip::tcp::endpoint boundEndpoint;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

    // Guarded by sessionsMutex.
    std::unordered_map<uint32_t, std::shared_ptr<WebSocketServerSession>> sessions;
    std::mutex sessionsMutex;
    std::atomic<uint32_t> nextSessionId{0};

    // start() and stop() may come from different threads.
    std::mutex lifecycleMutex;
    std::thread serverThread;
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> networkThreadId{};

    // Set before start().
    NewSessionHandler onNewSessionHandler = [](WebSocketSession&) {};
    std::vector<HttpRequestHandler> httpRequestHandlers;
    PathValidator pathValidator;
    UpgradeValidator upgradeValidator;
    Limits limits;
    const bool secure;
    asio::ssl::context sslContext{asio::ssl::context::tls_server};
};

WebSocketServer::Internals::Internals(const std::string& host, uint32_t port, bool isSecure,
                                      const std::string& certificateFile, const std::string& keyFile)
    : secure(isSecure) {
    // TLS 1.2 at least; 1.3 when the peer offers it.
    SSL_CTX_set_min_proto_version(sslContext.native_handle(), TLS1_2_VERSION);
    sslContext.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3);
    if (secure) {
        sslContext.use_certificate_chain_file(certificateFile);
        sslContext.use_private_key_file(keyFile, asio::ssl::context::pem);
        // A key that does not belong to the certificate would fail every handshake later.
        if (SSL_CTX_check_private_key(sslContext.native_handle()) != 1)
            throw std::system_error(std::make_error_code(std::errc::invalid_argument), "check_private_key");
    }
    const std::string address = (host.empty() || host == "*") ? "0.0.0.0" : host;
    asio::ip::tcp::resolver resolver(ioContext);
    const auto results = resolver.resolve(address, std::to_string(port));
    openAcceptor(results.begin()->endpoint());
}

WebSocketServer::Internals::~Internals() {
    // The last owner can be the network thread itself (a handler let go of the server); it cannot
    // join itself, and by now its loop has returned.
    if (serverThread.joinable())
        serverThread.detach();
}

void WebSocketServer::Internals::openAcceptor(const asio::ip::tcp::endpoint& endpoint) {
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(kListenBacklog);
    boundEndpoint = acceptor.local_endpoint();
}

void WebSocketServer::Internals::startServer() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (serverThread.joinable()) {
        logger.warning("[WebSocketServer] Server is already running; start() ignored");
        return;
    }
    if (!acceptor.is_open())
        openAcceptor(boundEndpoint); // after stop(): the port this server had
    ioContext.restart();
    work.emplace(ioContext.get_executor());
    accept();
    running.store(true);
    serverThread = std::thread([self = shared_from_this()] { self->run(); });
}

void WebSocketServer::Internals::run() {
    networkThreadId.store(std::this_thread::get_id());
    for (;;) {
        try {
            ioContext.run();
            return;
        } catch (const std::exception& e) {
            logger.error(std::string("[WebSocketServer] Exception in server thread: ") + e.what());
        } catch (...) {
            logger.error("[WebSocketServer] Exception in server thread: unknown exception");
        }
        // The loop goes on serving: one failed handler must not take every connection down.
    }
}

void WebSocketServer::Internals::stopServer() {
    std::unique_lock lifecycle(lifecycleMutex);
    if (!serverThread.joinable())
        return;
    if (onNetworkThread()) {
        logger.error(
            "[WebSocketServer] stop() called on the server's own network thread; it cannot join itself");
        return;
    }
    asio::post(ioContext, [this] { stopWork(); });
    serverThread.join();
    running.store(false);
    networkThreadId.store(std::thread::id{});
    std::lock_guard lock(sessionsMutex);
    sessions.clear();
}

void WebSocketServer::Internals::stopWork() {
    std::error_code ignored;
    acceptor.close(ignored);
    std::vector<std::shared_ptr<WebSocketServerSession>> copies;
    {
        std::lock_guard lock(sessionsMutex);
        for (auto& [id, session] : sessions)
            copies.push_back(session);
        sessions.clear();
    }
    // One network thread runs every strand, so nothing of these sessions runs concurrently.
    for (auto& session : copies)
        session->shutdown();
    copies.clear();
    work.reset();
    // Let the aborted completions queued by the shutdowns run, then end the loop even if other
    // threads keep posting sends to the closed sessions.
    asio::post(ioContext, [this] { ioContext.stop(); });
}

void WebSocketServer::Internals::accept() {
    acceptor.async_accept(
        asio::make_strand(ioContext),
        [this](const std::error_code& ec, asio::ip::tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void WebSocketServer::Internals::onAccept(const std::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec) {
        if (ec == asio::error::operation_aborted)
            logger.debug("[WebSocketServer] Accept ended: " + ec.message());
        else
            logger.error("[WebSocketServer] Accept error: " + ec.message());
    } else {
        std::error_code endpointError;
        const auto peer = socket.remote_endpoint(endpointError);
        std::ostringstream peerText;
        if (!endpointError)
            peerText << peer;
        else
            peerText << "unknown";
        bool full = false;
        {
            std::lock_guard lock(sessionsMutex);
            full = sessions.size() >= limits.maxConnections;
        }
        if (full) {
            logger.warning("[WebSocketServer] Connection limit of " + std::to_string(limits.maxConnections) +
                           " reached, closing connection from " + peerText.str());
            std::error_code ignored;
            socket.close(ignored);
        } else {
            if (!endpointError)
                logger.info("[WebSocketServer] Accept: " + peerText.str());
            const uint32_t id = nextSessionId.fetch_add(1);
            SessionStream stream =
                secure ? SessionStream(std::move(socket), sslContext) : SessionStream(std::move(socket));
            auto session = std::make_shared<WebSocketServerSession>(
                std::move(stream), id, [this](uint32_t sessionId) { removeSession(sessionId); }, secure,
                [this](http::HttpRequest& request, http::HttpResponse& response) {
                    internalHttpRequestHandler(request, response);
                },
                pathValidator, limits, upgradeValidator);
            bool accepted = true;
            {
                std::lock_guard lock(sessionsMutex);
                sessions[id] = session;
                try {
                    onNewSessionHandler(*session);
                } catch (const std::exception& e) {
                    logger.error(std::string("[WebSocketServer] New-session handler failed: ") + e.what());
                    sessions.erase(id);
                    accepted = false;
                }
            }
            if (accepted)
                session->start();
            else
                session->shutdown();
        }
    }
    if (acceptor.is_open())
        accept();
}

void WebSocketServer::Internals::removeSession(uint32_t id) {
    std::lock_guard lock(sessionsMutex);
    sessions.erase(id);
    logger.debug("[WebSocketServer] Session disconnected and removed - session ID: " + std::to_string(id));
}

void WebSocketServer::Internals::internalHttpRequestHandler(http::HttpRequest& request,
                                                            http::HttpResponse& response) {
    for (const auto& route : httpRequestHandlers) {
        if (http::httpMethodToString(route.method) != request.method)
            continue;
        RouteParameters parameters;
        if (!route.routePattern.match(request.path, parameters))
            continue;
        route.handler(request, response, parameters);
        return;
    }
    response = http::HttpResponse::notFound();
}

WebSocketServer::WebSocketServer(uint32_t port) : WebSocketServer(std::string(), port) {}

WebSocketServer::WebSocketServer(const std::string& host, uint32_t port)
    : internals_(std::make_shared<Internals>(host, port, false, std::string(), std::string())) {}

WebSocketServer::WebSocketServer(uint32_t port, const std::string& certificateFile,
                                 const std::string& keyFile)
    : WebSocketServer(std::string(), port, certificateFile, keyFile) {}

WebSocketServer::WebSocketServer(const std::string& host, uint32_t port, const std::string& certificateFile,
                                 const std::string& keyFile)
    : internals_(std::make_shared<Internals>(host, port, true, certificateFile, keyFile)) {}

WebSocketServer::~WebSocketServer() {
    if (internals_->onNetworkThread() && internals_->running.load()) {
        // Destroyed by one of its own handlers: end everything from here and let the network
        // thread, which still holds the internals, finish and free them when its loop returns.
        logger.error(
            "[WebSocketServer] Server destroyed on its own network thread; stopping without joining");
        internals_->stopWork();
        return;
    }
    internals_->stopServer();
}

void WebSocketServer::start() const {
    internals_->startServer();
}

void WebSocketServer::stop() const {
    internals_->stopServer();
}

bool WebSocketServer::isRunning() const {
    return internals_->running.load();
}

uint32_t WebSocketServer::getPort() const {
    return internals_->boundEndpoint.port();
}

std::shared_ptr<WebSocketServerSession> WebSocketServer::getSession(uint32_t id) const {
    std::lock_guard lock(internals_->sessionsMutex);
    const auto found = internals_->sessions.find(id);
    return found == internals_->sessions.end() ? nullptr : found->second;
}

void WebSocketServer::onNewSession(NewSessionHandler handler) const {
    internals_->onNewSessionHandler = std::move(handler);
}

void WebSocketServer::onHttpRequest(http::HttpMethod method, const std::string& pattern,
                                    HttpHandler handler) const {
    internals_->httpRequestHandlers.push_back({method, http::RoutePattern(pattern), std::move(handler)});
}

void WebSocketServer::onValidateWebSocketPath(PathValidator validator) const {
    internals_->pathValidator = std::move(validator);
}

void WebSocketServer::onValidateWebSocketUpgrade(UpgradeValidator validator) const {
    internals_->upgradeValidator = std::move(validator);
}

void WebSocketServer::broadcast(const std::vector<uint8_t>& payload, bool isText) const {
    std::vector<std::shared_ptr<WebSocketServerSession>> targets;
    {
        std::lock_guard lock(internals_->sessionsMutex);
        for (const auto& [id, session] : internals_->sessions)
            if (session->isOpen())
                targets.push_back(session);
    }
    for (const auto& session : targets)
        session->send(payload, isText, kMaxFrameSize);
    // Hand our references to the network thread: a session removed meanwhile must not be
    // destroyed on this thread.
    asio::post(internals_->ioContext, [released = std::move(targets)] {});
}

void WebSocketServer::setLimits(const Limits& limits) const {
    internals_->limits = limits;
}

WebSocketServer::Limits WebSocketServer::getLimits() const {
    return internals_->limits;
}

} // namespace zentrova::websocket
