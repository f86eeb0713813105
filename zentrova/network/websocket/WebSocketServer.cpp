#include <zentrova/network/websocket/WebSocketServer.h>

#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/network/http/RoutePattern.h>
#include <zentrova/network/websocket/SessionStream.h>
#include <zentrova/network/websocket/WebSocketFrame.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <map>
#include <unordered_map>
#include <unordered_set>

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
constexpr std::chrono::milliseconds kAcceptPauseWhenOutOfDescriptors{100};
// Connections taken from the listen backlog in one turn of the loop, besides the one the pending
// accept completed with.
constexpr int kAcceptsPerTurn = 64;
// An unchecked connection that has sent nothing yet is kept at least this long: its head may be on
// its way. One whose first bytes were read (and were not a whole head) may be pushed out at once.
constexpr std::chrono::milliseconds kUncheckedGrace{250};
// While every unchecked connection is that young, the pool takes up to this many times its size
// rather than leave newcomers in the listen backlog, where an honest client would wait behind a
// flood; only beyond it does accepting wait a moment.
constexpr std::size_t kUncheckedStretch = 4;
constexpr std::chrono::milliseconds kAcceptPauseWhenUncheckedFull{10};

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

bool isOutOfDescriptors(const std::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system;
}

// A connection that went away while waiting in the backlog: nothing to take, the next may be.
bool isAbortedConnection(const std::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == std::errc::protocol_error;
}

} // namespace

struct WebSocketServer::Internals : std::enable_shared_from_this<Internals> {
    // A connection whose head has not passed its checks yet.
    struct UncheckedConnection {
        uint64_t age = 0; // accept order
        std::chrono::steady_clock::time_point since;
        bool started = false; // its first bytes were read, and were not a whole head
    };

    struct HttpRequestHandler {
        http::HttpMethod method;
        http::RoutePattern routePattern;
        HttpHandler handler;
        RouteOptions options;
    };

    Internals(const std::string& host, uint32_t port, bool secure, const std::string& certificateFile,
              const std::string& keyFile);
    ~Internals();

    void openAcceptor(const asio::ip::tcp::endpoint& endpoint);
    void startServer();
    void stopServer();
    void stopWork();
    void joinStoppedThread();
    void run();
    // The event loop of the network thread, until it is stopped or has nothing left to wait for.
    void runUntilOutOfWork();
    void accept();
    void onAccept(const std::error_code& ec, asio::ip::tcp::socket socket);
    bool acceptWaiting();
    // Under sessionsMutex: a new connection finds room, or an unchecked one that may be pushed out.
    bool uncheckedRoom() const;
    void pauseForUncheckedRoom();
    // False when the unchecked pool is stretched to its end with connections too young to push out.
    bool takeConnection(asio::ip::tcp::socket socket);
    void pauseAccepting(const std::error_code& ec);
    // Under sessionsMutex: pushes out unchecked connections until at most `keep` remain, or none
    // may go; `newcomer` is the address of the connection room is made for (null: none).
    void trimUnchecked(const std::string* newcomer, std::size_t keep,
                       std::vector<std::shared_ptr<WebSocketServerSession>>& dropped);
    // Network thread: a connection closed at once, before it takes a place in the unchecked pool.
    bool refusedAtAccept(asio::ip::tcp::socket& socket, const std::string& address);
    bool pushable(const UncheckedConnection& connection, std::chrono::steady_clock::time_point now) const;
    // A connection's first bytes were read, and were not a whole head (see Session::setHeadStarted).
    void onHeadStarted(uint32_t id);
    // A connection whose head passed its checks asks for a slot (see Session::setAdmission).
    std::string admit(uint32_t id);
    // Under sessionsMutex: closes the open session idle longest (past limits.idleSessionEviction)
    // of `from`, or with `from` null of the address holding the most, and frees its slot; false
    // when none is idle that long. `limit` names the limit reached, `newcomer` who needs the slot.
    bool closeIdleSession(const std::string* from, const std::string& limit, const std::string& newcomer);
    void forgetUnchecked(uint32_t id, const std::string& address);
    void addSession(uint32_t id, const std::shared_ptr<WebSocketServerSession>& session,
                    const std::string& address);
    void forgetSession(uint32_t id);
    void forgetAllSessions();
    void removeSession(uint32_t id);
    void relieveSendQueues();
    const HttpRequestHandler* findRoute(const http::HttpRequest& request, RouteParameters& parameters) const;
    void internalHttpRequestHandler(http::HttpRequest& request, http::HttpResponse& response);
    std::optional<http::HttpResponse> checkHttpHead(http::HttpRequest& request) const;
    bool onNetworkThread() const { return networkThreadId.load() == std::this_thread::get_id(); }

    // Declared first so that it is destroyed last: every socket and timer belongs to it.
    asio::io_context ioContext;
    asio::ip::tcp::acceptor acceptor{ioContext};
    asio::ip::tcp::endpoint boundEndpoint;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    // Network thread only.
    asio::steady_timer acceptPause{ioContext};
    std::vector<char> peekBuffer;                       // what refusedAtAccept looks at
    uint64_t refusedIncomplete = 0;                     // since the last log line about it
    std::chrono::steady_clock::time_point refusedIncompleteNoted{};
    bool outOfDescriptors = false; // logged once per shortage

    // Guarded by sessionsMutex. Every connection is in `sessions`; each is either unchecked (in
    // `unchecked`) or checked (in `checked`), and counts only in its own pool.
    std::unordered_map<uint32_t, std::shared_ptr<WebSocketServerSession>> sessions;
    std::unordered_map<uint32_t, std::string> sessionAddresses;          // peer address per session
    std::unordered_set<uint32_t> checked;
    std::unordered_map<std::string, std::size_t> connectionsPerAddress; // checked ones per address
    std::unordered_map<uint32_t, UncheckedConnection> unchecked;
    std::map<uint64_t, uint32_t> uncheckedByAge;                        // accept order -> id
    std::unordered_map<std::string, std::size_t> uncheckedPerAddress;
    uint64_t nextUncheckedAge = 0;
    uint64_t uncheckedDropped = 0; // since the last log line about it
    std::chrono::steady_clock::time_point uncheckedDropNoted{};
    std::mutex sessionsMutex;
    std::atomic<uint32_t> nextSessionId{0};
    // What every connection has queued to send; its over-limit call is set by the first start().
    const std::shared_ptr<WebSocketServerSession::SharedSendQueue> sendQueue =
        std::make_shared<WebSocketServerSession::SharedSendQueue>();
    // What every connection holds of the messages it received, and who waits for room in it.
    const std::shared_ptr<WebSocketServerSession::SharedReceiveQueue> receiveQueue =
        std::make_shared<WebSocketServerSession::SharedReceiveQueue>();

    // start() and stop() may come from different threads.
    std::mutex lifecycleMutex;
    std::thread serverThread;
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> networkThreadId{};
    std::atomic<uint64_t> runNumber{0}; // counts start()s

    // Set before start().
    NewSessionHandler onNewSessionHandler = [](WebSocketSession&) {};
    std::vector<HttpRequestHandler> httpRequestHandlers;
    PathValidator pathValidator;
    UpgradeValidator upgradeValidator;
    Limits limits;
    // Set by start(), from limits and the descriptor limit.
    std::size_t connectionLimit = 0;
    std::size_t connectionLimitPerAddress = 0;
    // Connections held at once, checked or not: what the descriptor limit leaves for them.
    std::size_t heldLimit = 0;
    std::size_t uncheckedLimit = 0;
    std::size_t uncheckedLimitPerAddress = 0;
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

namespace {

// asio opens and accepts without close-on-exec: a process the host starts would inherit the
// listening socket, keep the port taken after the server stops, and hold accepted connections open
// after the server closed them.
void closeOnExec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

}

void WebSocketServer::Internals::openAcceptor(const asio::ip::tcp::endpoint& endpoint) {
    acceptor.open(endpoint.protocol());
    closeOnExec(acceptor.native_handle());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(kListenBacklog);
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
    connectionLimit = connectionLimitWithinDescriptors(limits.maxConnections);
    heldLimit = descriptorsForConnections();
    const double share = std::clamp(limits.maxConnectionShare, 0.0, 1.0);
    connectionLimitPerAddress = std::max<std::size_t>(1, static_cast<std::size_t>(connectionLimit * share));
    uncheckedLimit = std::clamp<std::size_t>(limits.maxUncheckedConnections, 1, std::max<std::size_t>(connectionLimit, 1));
    const double uncheckedShare = std::clamp(limits.maxUncheckedShare, 0.0, 1.0);
    uncheckedLimitPerAddress = std::max<std::size_t>(1, static_cast<std::size_t>(uncheckedLimit * uncheckedShare));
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
    // that is ready by then (every socket the reactor reports, every hand-over posted meanwhile),
    // so a burst costs one wake-up, not one per message.
    ioContext.run();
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

void WebSocketServer::Internals::accept() {
    acceptor.async_accept(
        asio::make_strand(ioContext),
        [this](const std::error_code& ec, asio::ip::tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void WebSocketServer::Internals::onAccept(const std::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec) {
        if (ec == asio::error::operation_aborted) {
            logger.debug("[WebSocketServer] Accept ended: " + ec.message());
        } else if (isAbortedConnection(ec)) {
            logger.debug("[WebSocketServer] Accept skipped a connection its peer had ended: " + ec.message());
        } else if (isOutOfDescriptors(ec) && acceptor.is_open()) {
            // Accepting again at once would fail again at once, for as long as the shortage lasts.
            pauseAccepting(ec);
            return;
        } else {
            logger.error("[WebSocketServer] Accept error: " + ec.message());
        }
    } else {
        if (!takeConnection(std::move(socket))) {
            pauseForUncheckedRoom();
            return;
        }
        if (!acceptWaiting())
            return;
    }
    if (acceptor.is_open())
        accept();
}

bool WebSocketServer::Internals::acceptWaiting() {
    // One accept per turn would leave a new connection behind every completion already queued, and
    // each busy download queues one per piece it writes: behind forty downloads starting at once,
    // the forty-first connection (a health check) waited for forty rounds of their writes. What
    // waits in the backlog is taken now, so it waits one round at most.
    // Connections that stall their heads do not stop it: each newcomer pushes out one of them, so
    // an honest client never waits in the backlog behind a flood.
    for (int taken = 0; taken < kAcceptsPerTurn && acceptor.is_open(); ++taken) {
        {
            std::lock_guard lock(sessionsMutex);
            if (!uncheckedRoom()) {
                pauseForUncheckedRoom();
                return false;
            }
        }
        std::error_code ec;
        asio::ip::tcp::socket socket(asio::make_strand(ioContext));
        acceptor.accept(socket, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            return true;
        if (isAbortedConnection(ec))
            continue;
        if (ec) {
            if (isOutOfDescriptors(ec)) {
                pauseAccepting(ec);
                return false;
            }
            logger.error("[WebSocketServer] Accept error: " + ec.message());
            return true;
        }
        if (!takeConnection(std::move(socket))) {
            pauseForUncheckedRoom();
            return false;
        }
    }
    return true;
}

// Under sessionsMutex.
bool WebSocketServer::Internals::pushable(const UncheckedConnection& connection,
                                          std::chrono::steady_clock::time_point now) const {
    return connection.started || now - connection.since >= kUncheckedGrace;
}

// Under sessionsMutex.
bool WebSocketServer::Internals::uncheckedRoom() const {
    if (unchecked.size() < uncheckedLimit * kUncheckedStretch)
        return true;
    const auto now = std::chrono::steady_clock::now();
    return std::any_of(unchecked.begin(), unchecked.end(),
                       [&](const auto& entry) { return pushable(entry.second, now); });
}

void WebSocketServer::Internals::pauseForUncheckedRoom() {
    // The heads of those just taken are read meanwhile; the rest wait in the listen backlog.
    acceptPause.expires_after(kAcceptPauseWhenUncheckedFull);
    acceptPause.async_wait([this](const std::error_code& error) {
        if (error || !acceptor.is_open())
            return;
        bool room = false;
        {
            std::lock_guard lock(sessionsMutex);
            room = uncheckedRoom();
        }
        if (room)
            accept();
        else
            pauseForUncheckedRoom();
    });
}

bool WebSocketServer::Internals::takeConnection(asio::ip::tcp::socket socket) {
    closeOnExec(socket.native_handle());
    if (outOfDescriptors) {
        outOfDescriptors = false;
        logger.info("[WebSocketServer] Descriptors available again; accepting connections");
    }
    std::error_code endpointError;
    const auto peer = socket.remote_endpoint(endpointError);
    std::ostringstream peerText;
    if (!endpointError)
        peerText << peer;
    else
        peerText << "unknown";
    const std::string address = endpointError ? std::string("unknown") : peer.address().to_string();
    if (refusedAtAccept(socket, address)) {
        std::error_code ignored;
        socket.close(ignored);
        std::lock_guard lock(sessionsMutex);
        return uncheckedRoom();
    }
    if (!endpointError)
        logger.info("[WebSocketServer] Accept: " + peerText.str());
    const uint32_t id = nextSessionId.fetch_add(1);
    SessionStream stream = secure ? SessionStream(std::move(socket), sslContext) : SessionStream(std::move(socket));
    auto session = std::make_shared<WebSocketServerSession>(
        std::move(stream), id, [this](uint32_t sessionId) { removeSession(sessionId); }, secure,
        [this](http::HttpRequest& request, http::HttpResponse& response) {
            internalHttpRequestHandler(request, response);
        },
        pathValidator, limits, upgradeValidator,
        [this](http::HttpRequest& request) { return checkHttpHead(request); }, sendQueue,
        receiveQueue);
    session->setAdmission([this](uint32_t sessionId) { return admit(sessionId); });
    session->setHeadStarted([this](uint32_t sessionId) { onHeadStarted(sessionId); });
    bool accepted = true;
    bool room = true;
    std::vector<std::shared_ptr<WebSocketServerSession>> dropped;
    {
        std::lock_guard lock(sessionsMutex);
        // The unchecked pool stretches while its heads may still be on their way, and checked
        // connections come on top of it: under a low descriptor limit the two together would take
        // the descriptors kept for files and everything else. At that bound a stalled head makes
        // room if one may go; otherwise the newcomer is closed, as a full server closes at accept.
        if (sessions.size() >= heldLimit && !unchecked.empty())
            trimUnchecked(&address, unchecked.size() - 1, dropped);
        if (sessions.size() >= heldLimit) {
            // A flood may bring thousands a second: not a line each above debug.
            logger.debug("[WebSocketServer] " + std::to_string(sessions.size()) +
                         " connections hold every descriptor left for them: closed " + peerText.str() +
                         " at accept");
            room = uncheckedRoom();
            accepted = false;
        } else {
            trimUnchecked(&address, uncheckedLimit - 1, dropped);
            addSession(id, session, address);
            room = uncheckedRoom();
            try {
                onNewSessionHandler(*session);
            } catch (const std::exception& e) {
                logger.error(std::string("[WebSocketServer] New-session handler failed: ") + e.what());
                forgetSession(id);
                accepted = false;
            }
        }
    }
    // One network thread runs every strand: nothing of these runs meanwhile.
    for (const auto& old : dropped)
        old->shutdown();
    if (accepted)
        session->start();
    else
        session->shutdown();
    return room;
}

bool WebSocketServer::Internals::refusedAtAccept(asio::ip::tcp::socket& socket, const std::string& address) {
    {
        std::lock_guard lock(sessionsMutex);
        if (secure || unchecked.size() < uncheckedLimit)
            return false;
        const auto own = uncheckedPerAddress.find(address);
        if (own == uncheckedPerAddress.end())
            return false;
        const bool holdsMost = std::none_of(uncheckedPerAddress.begin(), uncheckedPerAddress.end(),
                                            [&](const auto& entry) { return entry.second > own->second; });
        if (own->second < uncheckedLimitPerAddress && !holdsMost)
            return false;
    }
    // The pool is full and this address holds its share, or as much as any other: a connection
    // that already sent part of a head, but not the whole, is a peer trickling or stalling its
    // heads, and a session made for it would only push out another stalled head of an address
    // holding no more than its own. It goes at once, for the price of a look at its bytes, so
    // that a flood costs the network thread next to nothing. One whose whole head is there (an
    // honest client on that address) is taken, as is one that sent nothing yet.
    peekBuffer.resize(std::max<std::size_t>(limits.maxHeadBytes, 1));
    const ssize_t n = ::recv(socket.native_handle(), peekBuffer.data(), peekBuffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0 || WebSocketServerSession::holdsWholeHead(peekBuffer.data(), static_cast<std::size_t>(n)))
        return false;
    ++refusedIncomplete;
    const auto now = std::chrono::steady_clock::now();
    if (now - refusedIncompleteNoted >= std::chrono::seconds(1)) {
        logger.warning("[WebSocketServer] Unchecked connections full (" + std::to_string(uncheckedLimit) + ", " +
                       std::to_string(uncheckedLimitPerAddress) + " per address): closed " +
                       std::to_string(refusedIncomplete) + " connection(s) from " + address +
                       " with part of a head, at accept, since the last note");
        refusedIncompleteNoted = now;
        refusedIncomplete = 0;
    }
    return true;
}

void WebSocketServer::Internals::pauseAccepting(const std::error_code& ec) {
    if (!outOfDescriptors) {
        outOfDescriptors = true;
        logger.error("[WebSocketServer] Accept error: " + ec.message() + "; accepting again every " +
                     std::to_string(kAcceptPauseWhenOutOfDescriptors.count()) + " ms until descriptors are free");
    }
    // Connections keep waiting in the listen backlog meanwhile.
    acceptPause.expires_after(kAcceptPauseWhenOutOfDescriptors);
    acceptPause.async_wait([this](const std::error_code& error) {
        if (!error && acceptor.is_open())
            accept();
    });
}

// Under sessionsMutex.
void WebSocketServer::Internals::trimUnchecked(const std::string* newcomer, std::size_t keep,
                                               std::vector<std::shared_ptr<WebSocketServerSession>>& dropped) {
    // The oldest goes, not the newcomer: a peer that opens connections and stalls them pushes out
    // its own (or, once it holds more than any other address, its own for anyone's newcomer),
    // while a client that sends its head at once is checked before anyone may push it out.
    // While the pool has room nobody goes, so a burst of clients from one address all get in.
    const auto now = std::chrono::steady_clock::now();
    while (unchecked.size() > keep) {
        std::string from;
        const auto own = newcomer != nullptr ? uncheckedPerAddress.find(*newcomer) : uncheckedPerAddress.end();
        if (own != uncheckedPerAddress.end() && own->second >= uncheckedLimitPerAddress) {
            from = *newcomer;
        } else {
            std::size_t most = 0;
            for (const auto& [holder, count] : uncheckedPerAddress)
                if (count > most) {
                    most = count;
                    from = holder;
                }
        }
        // The oldest of `from` that may go, else the oldest of anyone that may.
        std::optional<uint32_t> victim;
        for (const auto& [age, id] : uncheckedByAge) {
            if (!pushable(unchecked.at(id), now))
                continue;
            const bool ofFrom = sessionAddresses[id] == from;
            if (!victim || ofFrom)
                victim = id;
            if (ofFrom)
                break;
        }
        if (!victim)
            return; // every one may still be sending its head: the pool stretches
        const std::string victimAddress = sessionAddresses[*victim];
        if (const auto found = sessions.find(*victim); found != sessions.end())
            dropped.push_back(found->second);
        forgetSession(*victim);
        // A flood pushes out thousands a second: one line a second says so.
        ++uncheckedDropped;
        if (now - uncheckedDropNoted >= std::chrono::seconds(1)) {
            logger.warning("[WebSocketServer] Unchecked connections full (" + std::to_string(uncheckedLimit) + ", " +
                           std::to_string(uncheckedLimitPerAddress) + " per address): dropped the oldest from " +
                           victimAddress + " (" + std::to_string(uncheckedDropped) + " dropped since the last note)");
            uncheckedDropNoted = now;
            uncheckedDropped = 0;
        }
    }
}

void WebSocketServer::Internals::onHeadStarted(uint32_t id) {
    std::vector<std::shared_ptr<WebSocketServerSession>> dropped;
    {
        std::lock_guard lock(sessionsMutex);
        const auto found = unchecked.find(id);
        if (found == unchecked.end())
            return;
        found->second.started = true;
        // The pool may have stretched while every connection in it was young: this one can go now.
        trimUnchecked(nullptr, uncheckedLimit, dropped);
    }
    for (const auto& old : dropped)
        old->shutdown();
}

std::string WebSocketServer::Internals::admit(uint32_t id) {
    std::lock_guard lock(sessionsMutex);
    if (checked.count(id) != 0 || sessions.count(id) == 0)
        return {};
    const std::string& address = sessionAddresses[id];
    const auto addressFull = [&] {
        const auto found = connectionsPerAddress.find(address);
        return found != connectionsPerAddress.end() && found->second >= connectionLimitPerAddress;
    };
    const std::string poolLimit = "Connection limit of " + std::to_string(connectionLimit);
    const std::string addressLimit =
        "Connection limit of " + std::to_string(connectionLimitPerAddress) + " per address";
    // Sessions that a peer opened and then left idle would otherwise hold their slots for as long
    // as the peer likes, also against a client on the same address: the one idle longest makes
    // room. Its own address's when that is what is full (a slot of another would not help).
    if (addressFull())
        closeIdleSession(&address, addressLimit, address);
    else if (checked.size() >= connectionLimit)
        closeIdleSession(nullptr, poolLimit, address);
    if (checked.size() >= connectionLimit)
        return poolLimit;
    // One peer must not take every slot from the others.
    if (addressFull())
        return addressLimit;
    forgetUnchecked(id, address);
    checked.insert(id);
    ++connectionsPerAddress[address];
    return {};
}

// Under sessionsMutex.
bool WebSocketServer::Internals::closeIdleSession(const std::string* from, const std::string& limit,
                                                  const std::string& newcomer) {
    if (limits.idleSessionEviction.count() <= 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    const auto idleBefore = now - limits.idleSessionEviction;
    // Only open WebSocket sessions: an HTTP exchange has its own time-outs, and a session whose
    // handler holds a message is busy (quietSince is the far future then).
    std::optional<uint32_t> victim;
    std::chrono::steady_clock::time_point victimQuiet;
    std::size_t victimHolds = 0;
    for (const uint32_t id : checked) {
        const auto session = sessions.find(id);
        const auto address = sessionAddresses.find(id);
        if (session == sessions.end() || address == sessionAddresses.end() ||
            !session->second->isOpen())
            continue;
        if (from != nullptr && address->second != *from)
            continue;
        const auto quiet = session->second->quietSince();
        if (quiet > idleBefore)
            continue;
        const auto count = connectionsPerAddress.find(address->second);
        const std::size_t holds = count != connectionsPerAddress.end() ? count->second : 0;
        if (!victim || holds > victimHolds || (holds == victimHolds && quiet < victimQuiet)) {
            victim = id;
            victimQuiet = quiet;
            victimHolds = holds;
        }
    }
    if (!victim)
        return false;
    // Its slot is free from now on; its close and removal come later on its strand, and removal
    // finds it no longer checked, so the slot is given back this once.
    const std::string address = sessionAddresses[*victim];
    checked.erase(*victim);
    const auto count = connectionsPerAddress.find(address);
    if (count != connectionsPerAddress.end() && --count->second == 0)
        connectionsPerAddress.erase(count);
    sessions[*victim]->closeToMakeRoom("Idle session closed to make room");
    const auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - victimQuiet).count();
    logger.warning("[WebSocketServer] " + limit + " reached: closed the session from " + address +
                   " idle for " + std::to_string(idleMs / 1000) + "." + std::to_string(idleMs % 1000 / 100) +
                   " s (1013) to make room for a connection from " + newcomer);
    return true;
}

// Under sessionsMutex.
void WebSocketServer::Internals::forgetUnchecked(uint32_t id, const std::string& address) {
    const auto found = unchecked.find(id);
    if (found == unchecked.end())
        return;
    uncheckedByAge.erase(found->second.age);
    unchecked.erase(found);
    const auto count = uncheckedPerAddress.find(address);
    if (count != uncheckedPerAddress.end() && --count->second == 0)
        uncheckedPerAddress.erase(count);
}

// Under sessionsMutex.
void WebSocketServer::Internals::addSession(uint32_t id, const std::shared_ptr<WebSocketServerSession>& session,
                                            const std::string& address) {
    forgetSession(id); // an id reused after wrapping around
    sessions[id] = session;
    sessionAddresses[id] = address;
    const uint64_t age = nextUncheckedAge++;
    uncheckedByAge[age] = id;
    unchecked[id] = UncheckedConnection{age, std::chrono::steady_clock::now(), false};
    ++uncheckedPerAddress[address];
}

// Under sessionsMutex.
void WebSocketServer::Internals::forgetSession(uint32_t id) {
    sessions.erase(id);
    const auto found = sessionAddresses.find(id);
    if (found == sessionAddresses.end())
        return;
    forgetUnchecked(id, found->second);
    if (checked.erase(id) != 0) {
        const auto count = connectionsPerAddress.find(found->second);
        if (count != connectionsPerAddress.end() && --count->second == 0)
            connectionsPerAddress.erase(count);
    }
    sessionAddresses.erase(found);
}

void WebSocketServer::Internals::forgetAllSessions() {
    std::lock_guard lock(sessionsMutex);
    sessions.clear();
    sessionAddresses.clear();
    checked.clear();
    connectionsPerAddress.clear();
    unchecked.clear();
    uncheckedByAge.clear();
    uncheckedPerAddress.clear();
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
