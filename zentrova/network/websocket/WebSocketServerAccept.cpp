// Accepting connections and admitting them to the server's pools (see ConnectionTable): what a
// WebSocketServer does with a connection from accept until its head has been checked.
#include <zentrova/network/websocket/WebSocketServerInternals.h>

#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/network/websocket/SessionStream.h>

#include <sys/socket.h>

#include <sstream>

namespace zentrova::websocket {

namespace {

constexpr std::chrono::milliseconds kAcceptPauseWhenOutOfDescriptors{100};
// Connections taken from the listen backlog in one turn of the loop, besides the one the pending
// accept completed with.
constexpr int kAcceptsPerTurn = 64;
// How long accepting waits while the unchecked pool is stretched to its end (see
// ConnectionTable::Limits::uncheckedStretch) with connections too young to push out.
constexpr std::chrono::milliseconds kAcceptPauseWhenUncheckedFull{10};

bool isOutOfDescriptors(const std::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system;
}

// A connection that went away while waiting in the backlog: nothing to take, the next may be.
bool isAbortedConnection(const std::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == std::errc::protocol_error;
}

} // namespace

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

bool WebSocketServer::Internals::uncheckedRoom() {
    std::lock_guard lock(sessionsMutex);
    return table.uncheckedRoom(std::chrono::steady_clock::now(), headWaiting());
}

void WebSocketServer::Internals::pauseForUncheckedRoom() {
    // The heads of those just taken are read meanwhile; the rest wait in the listen backlog.
    acceptPause.expires_after(kAcceptPauseWhenUncheckedFull);
    acceptPause.async_wait([this](const std::error_code& error) {
        if (error || !acceptor.is_open())
            return;
        if (uncheckedRoom())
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
    // Written out only for a line that is logged: a flood brings thousands of connections a second.
    const auto peerText = [&] {
        std::ostringstream text;
        if (!endpointError)
            text << peer;
        else
            text << "unknown";
        return text.str();
    };
    const std::string address = endpointError ? std::string("unknown") : peer.address().to_string();
    const HeadSeen seen = peekHead(socket.native_handle());
    if (refusedAtAccept(seen, address)) {
        std::error_code ignored;
        socket.close(ignored);
        return uncheckedRoom();
    }
    if (!endpointError && loggerAdmits(logging::LogLevel::Info))
        logger.info("[WebSocketServer] Accept: " + peerText());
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
    session->setAdmission(
        [this](uint32_t sessionId, WebSocketServerSession::Slot slot) { return admit(sessionId, slot); });
    session->setAnswered([this](uint32_t sessionId) { onAnswered(sessionId); });
    session->setHeadStarted([this](uint32_t sessionId) { onHeadStarted(sessionId); });
    bool accepted = true;
    bool room = true;
    std::vector<std::shared_ptr<WebSocketServerSession>> dropped;
    {
        std::lock_guard lock(sessionsMutex);
        const auto now = std::chrono::steady_clock::now();
        // The unchecked pool stretches while its heads may still be on their way, and checked
        // connections come on top of it: under a low descriptor limit the two together would take
        // the descriptors kept for files and everything else. At that bound a connection whose
        // answer is out goes first, then a stalled head if one may go; otherwise the newcomer is
        // closed, as a full server closes at accept.
        if (sessions.size() >= heldLimit)
            if (const std::optional<uint32_t> answered = table.oldestAnswered()) {
                if (const auto found = sessions.find(*answered); found != sessions.end())
                    dropped.push_back(found->second);
                forgetSession(*answered);
            }
        const std::size_t unchecked = table.count(ConnectionTable::Pool::Unchecked);
        if (sessions.size() >= heldLimit && unchecked != 0)
            trimUnchecked(&address, unchecked - 1, dropped);
        if (sessions.size() >= heldLimit) {
            // A flood may bring thousands a second: not a line each above debug.
            if (loggerAdmits(logging::LogLevel::Debug))
                logger.debug("[WebSocketServer] " + std::to_string(sessions.size()) +
                             " connections hold every descriptor left for them: closed " + peerText() +
                             " at accept");
            room = table.uncheckedRoom(now, headWaiting());
            accepted = false;
        } else {
            trimUnchecked(&address, table.limits().unchecked - 1, dropped);
            addSession(id, session, address, seen == HeadSeen::Whole);
            room = table.uncheckedRoom(now, headWaiting());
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

WebSocketServer::Internals::HeadSeen WebSocketServer::Internals::peekHead(int descriptor) {
    // A TLS connection's bytes are records, not the head.
    if (secure || descriptor < 0)
        return HeadSeen::Nothing;
    peekBuffer.resize(std::max<std::size_t>(limits.maxHeadBytes, 1));
    const ssize_t n = ::recv(descriptor, peekBuffer.data(), peekBuffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0)
        return HeadSeen::Nothing;
    return WebSocketServerSession::holdsWholeHead(peekBuffer.data(), static_cast<std::size_t>(n))
               ? HeadSeen::Whole
               : HeadSeen::Part;
}

// Under sessionsMutex.
ConnectionTable::WholeHeadWaiting WebSocketServer::Internals::headWaiting() {
    return [this](uint32_t id) {
        const auto found = sessions.find(id);
        return found != sessions.end() && peekHead(found->second->socketHandle()) == HeadSeen::Whole;
    };
}

bool WebSocketServer::Internals::refusedAtAccept(HeadSeen seen, const std::string& address) {
    // The pool is full and this address holds its share, or as much as any other: a connection
    // that already sent part of a head, but not the whole, is a peer trickling or stalling its
    // heads, and a session made for it would only push out another stalled head of an address
    // holding no more than its own. It goes at once, for the price of a look at its bytes, so
    // that a flood costs the network thread next to nothing. One whose whole head is there (an
    // honest client on that address) is taken, as is one that sent nothing yet.
    if (seen != HeadSeen::Part)
        return false;
    {
        std::lock_guard lock(sessionsMutex);
        if (!table.uncheckedFullFor(address))
            return false;
    }
    ++refusedIncomplete;
    const auto now = std::chrono::steady_clock::now();
    if (now - refusedIncompleteNoted >= std::chrono::seconds(1)) {
        // The pools' limits are set before the network thread starts.
        logger.warning("[WebSocketServer] Unchecked connections full (" + std::to_string(table.limits().unchecked) +
                       ", " + std::to_string(table.limits().uncheckedPerAddress) + " per address): closed " +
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
    const auto now = std::chrono::steady_clock::now();
    for (const ConnectionTable::Removed& victim :
         table.dropOldestUnchecked(newcomer, keep, now, headWaiting())) {
        if (const auto found = sessions.find(victim.id); found != sessions.end())
            dropped.push_back(found->second);
        sessions.erase(victim.id);
        // A flood pushes out thousands a second: one line a second says so.
        ++uncheckedDropped;
        if (now - uncheckedDropNoted >= std::chrono::seconds(1)) {
            logger.warning("[WebSocketServer] Unchecked connections full (" + std::to_string(table.limits().unchecked) +
                           ", " + std::to_string(table.limits().uncheckedPerAddress) +
                           " per address): dropped the oldest from " + victim.address + " (" +
                           std::to_string(uncheckedDropped) + " dropped since the last note)");
            uncheckedDropNoted = now;
            uncheckedDropped = 0;
        }
    }
}

void WebSocketServer::Internals::onHeadStarted(uint32_t id) {
    std::vector<std::shared_ptr<WebSocketServerSession>> dropped;
    {
        std::lock_guard lock(sessionsMutex);
        if (!table.markHeadStarted(id))
            return;
        // The pool may have stretched while every connection in it was young: this one can go now.
        trimUnchecked(nullptr, table.limits().unchecked, dropped);
    }
    for (const auto& old : dropped)
        old->shutdown();
}

std::string WebSocketServer::Internals::admit(uint32_t id, WebSocketServerSession::Slot slot) {
    using Verdict = ConnectionTable::Verdict;
    std::lock_guard lock(sessionsMutex);
    if (table.poolOf(id) != ConnectionTable::Pool::Unchecked)
        return {};
    const std::string address = *table.addressOf(id);
    const ConnectionTable::Limits& pools = table.limits();
    if (slot == WebSocketServerSession::Slot::Reserve) {
        const Verdict verdict = table.reserve(id);
        if (verdict == Verdict::Taken)
            return {};
        return verdict == Verdict::PoolFull
                   ? "Reserve of " + std::to_string(pools.reserve) + " connections"
                   : "Reserve of " + std::to_string(pools.reservePerAddress) + " connections per address";
    }
    const std::string poolLimit = "Connection limit of " + std::to_string(pools.checked);
    const std::string addressLimit = "Connection limit of " + std::to_string(pools.checkedPerAddress) + " per address";
    Verdict verdict = table.check(id);
    // Sessions that a peer opened and then left idle would otherwise hold their slots for as long
    // as the peer likes, also against a client on the same address: the one idle longest makes
    // room. Its own address's when that is what is full (a slot of another would not help). Only
    // for a session: a plain request needs none, and an honest session is not closed for it.
    if (verdict != Verdict::Taken && slot == WebSocketServerSession::Slot::Session) {
        const bool addressFull = verdict == Verdict::AddressFull;
        if (closeIdleSession(addressFull ? &address : nullptr, addressFull ? addressLimit : poolLimit, address))
            verdict = table.check(id);
    }
    if (verdict == Verdict::Taken)
        return {};
    return verdict == Verdict::PoolFull ? poolLimit : addressLimit;
}

// Under sessionsMutex.
bool WebSocketServer::Internals::closeIdleSession(const std::string* from, const std::string& limit,
                                                  const std::string& newcomer) {
    if (limits.idleSessionEviction.count() <= 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    // Only open WebSocket sessions: an HTTP exchange has its own time-outs, and a busy session
    // (see WebSocketServerSession::quietSince) is never idle.
    const auto idleSince = [this](uint32_t id) -> std::optional<std::chrono::steady_clock::time_point> {
        const auto found = sessions.find(id);
        if (found == sessions.end() || !found->second->isOpen())
            return std::nullopt;
        const auto quiet = found->second->quietSince();
        if (quiet == std::chrono::steady_clock::time_point::max())
            return std::nullopt;
        return quiet;
    };
    const std::optional<ConnectionTable::Removed> victim =
        table.evictIdle(from, newcomer, limits.idleSessionEviction, now, idleSince);
    if (!victim)
        return false;
    // Its slot is free from now on; its close and removal come later on its strand.
    sessions[victim->id]->closeToMakeRoom(victim->idle ? "Idle session closed to make room"
                                                       : "Session closed to make room for another address");
    const auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - victim->idleSince).count();
    logger.warning("[WebSocketServer] " + limit + " reached: closed the session from " + victim->address +
                   (victim->idle ? " idle for " : " (its address above its share) quiet for ") +
                   std::to_string(idleMs / 1000) + "." + std::to_string(idleMs % 1000 / 100) +
                   " s (1013) to make room for a connection from " + newcomer);
    return true;
}

void WebSocketServer::Internals::onAnswered(uint32_t id) {
    std::lock_guard lock(sessionsMutex);
    table.release(id);
}

} // namespace zentrova::websocket
