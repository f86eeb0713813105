#include <zentrova/network/websocket/WebSocketServer.h>

#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/network/websocket/WebSocketFrame.h>
#include <zentrova/network/websocket/WebSocketServerInternals.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <openssl/ssl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zentrova::websocket {

namespace {

// Connections that completed while the network thread was busy: a full backlog drops the next
// ones, whose peers try again only a second later. A flood of stalled heads keeps well over a
// thousand connections coming, so the backlog is as deep as the kernel allows (it caps it at
// net.core.somaxconn) and an honest client's connection still finds room behind them.
constexpr int kListenBacklog = 4096;
// Descriptors left to the rest of the process (files, devices, logs, the listener itself) when the
// connection limit is kept below the process's descriptor limit.
constexpr std::size_t kReservedDescriptors = 128;
// How long the kernel holds a new connection for its first bytes before the server takes it
// anyway (Linux; elsewhere it is taken at once).
constexpr int kFirstBytesWaitSeconds = 1;

// How many connections may hold a descriptor at once: the descriptor limit less a reserve for
// everything else (none where there is no limit).
std::size_t descriptorsForConnections() {
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    const auto soft = static_cast<std::size_t>(descriptors.rlim_cur);
    return soft - std::min(kReservedDescriptors, soft / 2);
}

// The connection limit to serve with: the wanted one, unless the descriptor limit (with a reserve
// for everything else) is lower, in which case accept() would fail before the limit was reached.
std::size_t connectionLimitWithinDescriptors(std::size_t wanted) {
    const std::size_t usable = descriptorsForConnections();
    if (wanted <= usable)
        return wanted;
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    const auto soft = static_cast<std::size_t>(descriptors.rlim_cur);
    logger.warning("[WebSocketServer] Connection limit lowered from " + std::to_string(wanted) + " to " +
                   std::to_string(usable) + " to stay below the descriptor limit of " + std::to_string(soft));
    return usable;
}

// A share of a limit, at least one.
std::size_t shareOf(std::size_t limit, double share) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(limit) * std::clamp(share, 0.0, 1.0)));
}

} // namespace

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
    // The resolver takes the port as text and would wrap 70000 to 4464.
    if (port > 65535)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "port " + std::to_string(port) + " is above 65535");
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

void WebSocketServer::Internals::closeOnExec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

void WebSocketServer::Internals::openAcceptor(const asio::ip::tcp::endpoint& endpoint) {
    acceptor.open(endpoint.protocol());
    closeOnExec(acceptor.native_handle());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(kListenBacklog);
#ifdef TCP_DEFER_ACCEPT
    // A connection is taken once its first bytes are there (or after kFirstBytesWaitSeconds, then
    // as any other). A flood of stalled heads from a peer slowed down by its own flood sends each
    // part of a head a little after connecting: taken before it came, every such connection cost
    // a whole session, read and push-out, where one whose part is there when it is taken goes at
    // accept for a look at its bytes (refusedAtAccept). Waiting costs the server nothing: the
    // kernel holds the connection meanwhile, with no descriptor of ours.
    const int firstBytesWait = kFirstBytesWaitSeconds;
    if (::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &firstBytesWait,
                     sizeof firstBytesWait) != 0)
        logger.warning(std::string("[WebSocketServer] Connections are taken before their first bytes: ") +
                       std::strerror(errno));
#endif
    // Waiting connections are also taken without waiting (acceptWaiting): such an accept answers
    // would_block once the backlog is empty.
    acceptor.non_blocking(true);
    // Without it, an accept that finds the connection already aborted waits for the next one in
    // poll, ignoring the non-blocking mode, and holds the network thread until it comes.
    acceptor.set_option(asio::socket_base::enable_connection_aborted(true));
    boundEndpoint = acceptor.local_endpoint();
}

void WebSocketServer::Internals::startServer() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (serverThread.joinable()) {
        if (running.load()) {
            logger.warning("[WebSocketServer] Server is already running; start() ignored");
            return;
        }
        // Stopped from its own network thread: that thread is ending, or has ended.
        if (onNetworkThread()) {
            logger.error("[WebSocketServer] start() called on the server's own network thread after stop(); "
                         "ignored");
            return;
        }
        joinStoppedThread();
    }
    if (!acceptor.is_open())
        openAcceptor(boundEndpoint); // after stop(): the port this server had
    ConnectionTable::Limits pools;
    pools.checked = connectionLimitWithinDescriptors(limits.maxConnections);
    pools.checkedPerAddress = shareOf(pools.checked, limits.maxConnectionShare);
    pools.unchecked = std::clamp<std::size_t>(limits.maxUncheckedConnections, 1, std::max<std::size_t>(pools.checked, 1));
    pools.uncheckedPerAddress = shareOf(pools.unchecked, limits.maxUncheckedShare);
    pools.reserve = std::max<std::size_t>(limits.maxReserveConnections, 1);
    pools.reservePerAddress = shareOf(pools.reserve, limits.maxReserveShare);
    {
        std::lock_guard lock(sessionsMutex);
        table.setLimits(pools);
    }
    heldLimit = descriptorsForConnections();
    outOfDescriptors = false;
    if (!sendQueue->overLimit)
        // No session exists before the first start, so none reads this while it is set.
        sendQueue->overLimit = [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->relieveSendQueues();
        };
    ioContext.restart();
    runNumber.fetch_add(1);
    work.emplace(ioContext.get_executor());
    accept();
    running.store(true);
    serverThread = std::thread([self = shared_from_this()] { self->run(); });
}

void WebSocketServer::Internals::run() {
    networkThreadId.store(std::this_thread::get_id());
    // Named for whoever looks at the process's threads (top -H, perf, a debugger): the one that
    // must never be held up.
    pthread_setname_np(pthread_self(), "zv-network");
    for (;;) {
        try {
            runUntilOutOfWork();
            return;
        } catch (const std::exception& e) {
            logger.error(std::string("[WebSocketServer] Exception in server thread: ") + e.what());
        } catch (...) {
            logger.error("[WebSocketServer] Exception in server thread: unknown exception");
        }
        // The loop goes on serving: one failed handler must not take every connection down.
    }
}

void WebSocketServer::Internals::runUntilOutOfWork() {
    // The thread sleeps in the reactor as soon as nothing is ready, and never looks for work in a
    // loop that yields: with another process ready on the same core, each yield would hand it a
    // whole time slice, and a peer would wait that long for every reply. A wake-up handles all
    // that is ready by then (every socket the reactor reports, every step and hand-over posted
    // meanwhile, the steps those post in turn), so a burst costs one wake-up, not one per message,
    // and the owner hears once, after all of it, that the thread is about to wait.
    // What handlers on this thread send in a wake-up reaches each session in one hand-over at its
    // end: a burst of requests answered here leaves in one write, not one write per reply.
    // A wake-up ends after kHandlersPerWakeUp handlers or kWakeUpTime at the latest, as if out of
    // work: under a steady stream of work there would otherwise be no end, and what it sent would
    // never leave. The time counts as much as the number: under a flood of connections each
    // handler is dear (an accept turn makes a session for each of dozens), and 512 of them took
    // seconds on a loaded machine, which every reply made meanwhile waited for.
    constexpr int kHandlersPerWakeUp = 512;
    constexpr std::chrono::milliseconds kWakeUpTime{10};
    for (;;) {
        // First also after a handler threw: what it handed over before still gets its wake-up.
        WebSocketServerSession::handOverGathered();
        if (outOfWorkHandler)
            outOfWorkHandler();
        WebSocketServerSession::gatherHandOvers();
        if (ioContext.run_one() == 0) {
            WebSocketServerSession::handOverGathered();
            return; // stopped
        }
        const auto end = std::chrono::steady_clock::now() + kWakeUpTime;
        for (int ran = 1;
             ran < kHandlersPerWakeUp && std::chrono::steady_clock::now() < end && ioContext.poll_one() != 0;
             ++ran) {
        }
    }
}

void WebSocketServer::Internals::stopServer() {
    if (onNetworkThread()) {
        // From a handler: the thread cannot join itself, so everything is ended from here and the
        // loop returns once the aborted operations have completed. A later start(), stop() or the
        // destructor on another thread joins the thread.
        if (running.exchange(false)) {
            logger.warning("[WebSocketServer] stop() called on the server's own network thread; stopping "
                           "without joining");
            stopWork();
        }
        return;
    }
    std::lock_guard lifecycle(lifecycleMutex);
    if (!serverThread.joinable())
        return;
    // A server stopped from its own thread already has its stop work done; posting it again would
    // leave it queued for the next start.
    // A stop work that a racing stop from the network thread leaves queued must not end the
    // next run: it only acts in the run it was meant for.
    if (running.load())
        asio::post(ioContext, [this, run = runNumber.load()] {
            if (run == runNumber.load())
                stopWork();
        });
    joinStoppedThread();
}

void WebSocketServer::Internals::joinStoppedThread() {
    serverThread.join();
    running.store(false);
    networkThreadId.store(std::thread::id{});
    forgetAllSessions();
}

void WebSocketServer::Internals::stopWork() {
    std::error_code ignored;
    acceptor.close(ignored);
    acceptPause.cancel();
    std::vector<std::shared_ptr<WebSocketServerSession>> copies;
    {
        std::lock_guard lock(sessionsMutex);
        for (auto& [id, session] : sessions)
            copies.push_back(session);
    }
    forgetAllSessions();
    // One network thread runs every strand, so nothing of these sessions runs concurrently.
    for (auto& session : copies)
        session->shutdown();
    copies.clear();
    work.reset();
    // Let the aborted completions queued by the shutdowns run, then end the loop even if other
    // threads keep posting sends to the closed sessions.
    asio::post(ioContext, [this] { ioContext.stop(); });
}

// Under sessionsMutex.
void WebSocketServer::Internals::addSession(uint32_t id,
                                            const std::shared_ptr<WebSocketServerSession>& session,
                                            const std::string& address, bool wholeHead) {
    sessions[id] = session; // an id reused after wrapping around replaces the old entry
    table.admitUnchecked(id, address, std::chrono::steady_clock::now(), wholeHead);
}

// Under sessionsMutex.
void WebSocketServer::Internals::forgetSession(uint32_t id) {
    sessions.erase(id);
    table.forget(id);
}

void WebSocketServer::Internals::forgetAllSessions() {
    std::lock_guard lock(sessionsMutex);
    sessions.clear();
    table.clear();
}

void WebSocketServer::Internals::removeSession(uint32_t id) {
    std::lock_guard lock(sessionsMutex);
    forgetSession(id);
    logger.debug("[WebSocketServer] Session disconnected and removed - session ID: " + std::to_string(id));
}

// Any thread, from a send that took the total over the limit.
void WebSocketServer::Internals::relieveSendQueues() {
    const uint64_t limit = limits.maxTotalSendQueueBytes;
    if (limit == 0)
        return;
    std::lock_guard lock(sessionsMutex);
    // As by a connection's own bound, the message a queue took when empty is taken whole: what
    // counts is what connections hold beyond it. Connections already told to end still hold
    // theirs until their strands let go: not counted twice.
    uint64_t total = 0;
    for (const auto& [id, session] : sessions)
        if (!session->failingForServerSendQueue())
            total += session->queuedSendBytesBeyondOneMessage();
    if (total <= limit)
        return;
    // Peers that stopped reading go first: those whose socket is full, the one whose queue has
    // waited longest without a byte going out first, the one holding the most among equals. A peer
    // that keeps reading leaves room in its socket, so it is spared while one that stopped holds
    // more than its one message. Where a socket has room, what its queue holds waits for the
    // network thread, not for the peer, and how long says nothing: the one holding the most goes.
    struct Candidate {
        std::shared_ptr<WebSocketServerSession> session;
        uint64_t held;
        std::chrono::steady_clock::time_point since;
        bool takesMore;
    };
    std::vector<Candidate> candidates;
    for (const auto& [id, session] : sessions) {
        if (session->failingForServerSendQueue())
            continue;
        if (const uint64_t held = session->queuedSendBytesBeyondOneMessage(); held != 0)
            candidates.push_back({session, held, session->sendWaitingSince(), session->socketTakesMoreBytes()});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.takesMore != b.takesMore)
            return !a.takesMore;
        if (!a.takesMore && a.since != b.since)
            return a.since < b.since;
        return a.held > b.held;
    });
    for (const Candidate& candidate : candidates) {
        if (total <= limit)
            break;
        // Its end is posted to its strand, which then holds it: this reference is not its last.
        candidate.session->failForServerSendQueue();
        total -= std::min(total, candidate.held);
    }
}

const WebSocketServer::Internals::HttpRequestHandler*
WebSocketServer::Internals::findRoute(const http::HttpRequest& request, RouteParameters& parameters) const {
    for (const auto& route : httpRequestHandlers)
        if (http::httpMethodToString(route.method) == request.method &&
            route.routePattern.match(request.path, parameters))
            return &route;
    return nullptr;
}

void WebSocketServer::Internals::internalHttpRequestHandler(http::HttpRequest& request,
                                                            http::HttpResponse& response) {
    RouteParameters parameters;
    if (const HttpRequestHandler* route = findRoute(request, parameters))
        route->handler(request, response, parameters);
    else
        response = http::HttpResponse::notFound();
}

std::optional<http::HttpResponse> WebSocketServer::Internals::checkHttpHead(http::HttpRequest& request) const {
    RouteParameters parameters;
    const HttpRequestHandler* route = findRoute(request, parameters);
    if (route == nullptr)
        return http::HttpResponse::notFound();
    // Who asks comes first: a peer that may not use the route learns nothing more of it.
    if (route->options.admit)
        if (std::optional<http::HttpResponse> refusal = route->options.admit(request))
            return refusal;
    if (!route->options.takesBody && request.contentLength > 0)
        return WebSocketServerSession::makeStatusResponse(413, "Payload Too Large");
    request.bodyInPieces = route->options.bodyInPieces;
    request.answeredFromReserve = route->options.answeredFromReserve;
    return std::nullopt;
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
    if (internals_->onNetworkThread() && internals_->running.exchange(false)) {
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

void WebSocketServer::onOutOfWork(std::function<void()> handler) const {
    internals_->outOfWorkHandler = std::move(handler);
}

void WebSocketServer::onHttpRequest(http::HttpMethod method, const std::string& pattern,
                                    HttpHandler handler) const {
    onHttpRequest(method, pattern, std::move(handler), RouteOptions{});
}

void WebSocketServer::onHttpRequest(http::HttpMethod method, const std::string& pattern, HttpHandler handler,
                                    RouteOptions options) const {
    internals_->httpRequestHandlers.push_back(
        {method, http::RoutePattern(pattern), std::move(handler), std::move(options)});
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
        session->send(payload, isText, WebSocketFrame::kDefaultMaxPayloadSize);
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
