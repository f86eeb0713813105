#pragma once

#include <zentrova/network/http/HttpMethod.h>
#include <zentrova/network/http/HttpRequest.h>
#include <zentrova/network/http/HttpResponse.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::websocket {

class WebSocketSession;
class WebSocketServerSession;

// One TCP port, optionally TLS, that serves WebSocket sessions and single HTTP/1.1 requests.
//
// The server owns one network thread that runs every accept, read, write, handshake, session
// handler and HTTP route handler. Peers are strangers: every length they announce is bounded by
// `Limits`, and nothing a peer or a handler does ends the network thread.
//
// Threads: configure (onNewSession, onHttpRequest, the validators, setLimits) before start();
// start, stop, getSession and broadcast may be called from any thread. stop() and the destructor
// called on the network thread (from a handler) end everything without joining; the next
// start(), stop() or destructor on another thread joins the thread.
class WebSocketServer {
public:
    // Bounds on what a peer may make the server hold or wait for. Set before start().
    struct Limits {
        std::size_t maxHeadBytes = 16 * 1024;              // request line and headers
        std::size_t maxTargetBytes = 8 * 1024;             // the request target
        std::chrono::milliseconds headTimeout{30'000};     // TLS handshake and head, from accept
        std::uint64_t maxMessageBytes = 104'857'600;       // one frame's payload, one message
        std::chrono::milliseconds httpIdleTimeout{60'000}; // no progress on an HTTP exchange
        // The largest piece of a body handed to a route that takes its body in pieces (every body
        // above 50 MiB, and every body of a route with RouteOptions::bodyInPieces): what one
        // connection holds of a body at a time.
        std::size_t bodyPieceBytes = 8'388'608;
        // A request body must arrive at minBodyBytesPerSecond on average once bodyTimeout has
        // passed: n bytes by bodyTimeout + n / rate, the whole by bodyTimeout + length / rate
        // (a rate of 0: the whole within bodyTimeout). Otherwise 408 and close.
        std::chrono::milliseconds bodyTimeout{10'000};
        std::uint64_t minBodyBytesPerSecond = 64 * 1024;
        // Connections whose head has passed every check (the path and upgrade validators, the
        // route's admission): open WebSocket sessions and HTTP exchanges (but for those answered
        // from the reserve, below). One over it, or over its address's share, is answered 503
        // after its head. A connection gives its slot back once its last answer is written.
        // start() lowers it below the process's descriptor limit.
        std::size_t maxConnections = 1024;
        double maxConnectionShare = 0.25;                  // of maxConnections, for one peer address
        // Above 0: a WebSocket upgrade that finds its address's share taken makes room by closing
        // that address's open WebSocket session idle longest, if it has been idle this long (and,
        // with the whole pool taken, one of the address holding the most). Plain HTTP requests
        // never do: they need no session, and no honest session is closed for one. Idle: nothing
        // of a text or binary message from the peer (any frame's progress counts), none being
        // handled, nothing its owner sent it unasked (WebSocketServerSession::noteServedUnasked:
        // the events it listens to), and not kept busy by its owner (setBusy); pings and pongs
        // cost a peer nothing and do not count. The session
        // ends with a close frame 1013 (try again later) and its close handler; the newcomer has
        // its slot at once. 0 (the default): never, the newcomer gets 503 as long as the sessions
        // stay open.
        std::chrono::milliseconds idleSessionEviction{0};
        // A WebSocket session whose peer has taken no byte of what it has to send for this long
        // (its socket full) ends, with what it held given back, when its heartbeat next misses a
        // pong: also while its pings wait behind our own writes, which otherwise forgives every
        // miss. A slow reader that keeps taking bytes stays. 0 (the default): three of the
        // session's pong time-outs.
        std::chrono::milliseconds sendStallTimeout{0};
        // Connections not yet checked (TLS handshake, head on its way, or refused and closing),
        // a pool of their own so that they never take a checked connection's slot. When it is
        // full, a new connection drops the oldest unchecked one instead of being refused: of its
        // own address when that holds maxUncheckedShare of the pool or more, otherwise of the
        // address holding the most. A peer that opens and stalls cannot keep others out, and
        // pushes out its own connections before anyone else's. Only a connection whose first
        // bytes were read (and were not a whole head), or that sent nothing for 250 ms, may be
        // pushed out; while none may, the pool takes up to four times its size before new
        // connections wait in the listen backlog. With the pool full, a plain connection that
        // already sent part of a head (not the whole) from an address holding its share, or as
        // much as any other, is closed at accept, before a session is made for it.
        std::size_t maxUncheckedConnections = 64;
        double maxUncheckedShare = 0.25;
        // Connections answered at once that need no slot: requests of routes marked
        // RouteOptions::answeredFromReserve (a health check, a preflight) and refused requests
        // (of any route, or upgrades the validators refuse). A small pool of their own, taken when
        // the head has been checked and given back as soon as the answer is written, so that
        // nobody who may not use the server takes a checked slot from someone who may. With the
        // reserve full (or the address's share of it) such a request is answered all the same,
        // from the unchecked pool, where the oldest may be pushed out (see below).
        std::size_t maxReserveConnections = 64;
        double maxReserveShare = 0.125;
        std::size_t maxSendQueueBytes = 64u * 1024 * 1024; // frame bytes (and entries) queued to one connection
        // The same, counted over every connection of the server together: a message that takes the
        // total over it fails a connection whose peer stopped reading: one whose socket is full,
        // the one that has waited longest to send first ("Send queue full"), and the next one while
        // the total is still over. 0: no such limit.
        std::size_t maxTotalSendQueueBytes = 256u * 1024 * 1024;
        // True: every byte this server's connections queue to send (a connection's largest message
        // included) also counts against the process's buffered-audio budget (ResourceLimits),
        // which all servers so set share with what graphs and players hold: a message that would
        // pass it fails its connection as above ("Send queue full"), the refusal logged. For
        // listeners whose replies are audio a peer asks for, so that many of them cannot hold
        // more together than that one budget.
        bool sendQueuesCountAsBufferedAudio = false;
        // Messages received and not yet let go of (a handler that holds reads keeps its message
        // until it releases them; a message being read counts its bytes as they arrive, a read of
        // at most 64 KiB at a time), over every connection together. A connection whose bytes took
        // the total over it reads no more until others let go of theirs: TCP then slows its peer,
        // and no peer is refused for what others hold. Every connection keeps a reserve beyond
        // it, WebSocketServerSession::kReceiveReserveBytes of what it holds, read whatever the
        // total: a small whole request is read from each while others hold all the room with
        // messages they do not finish (which messageTimeout ends).
        // 0: no such limit.
        std::size_t maxTotalReceiveQueueBytes = 256u * 1024 * 1024;
        // A text or binary message whose first frame's header was read must be whole within this
        // long, counted while the server reads from its connection (not while it waits for room
        // or for its peer to read what it was sent); otherwise the session ends with a close
        // frame 1008 (policy violation) whose reason names this setting, and the room the message
        // held is given back. Peers that begin messages and never finish them hold the room of
        // received messages no longer. 0: no such limit.
        std::chrono::milliseconds messageTimeout{60'000};
        // True: every data frame's payload this server's connections read counts against the
        // process's buffered-audio budget (ResourceLimits) as its bytes arrive until its message
        // is let go of, as above, shared with every listener so set and with what graphs and players
        // hold. A frame that would pass it is not read: its connection ends with a close frame 1013
        // (try again later), the refusal logged. For listeners whose peers send audio, so that many
        // of them cannot hold more together than that one budget.
        bool receivedMessagesCountAsBufferedAudio = false;
        // Storage a connection sets aside for the bytes of a frame its header announced and that
        // have not arrived yet: it grows as they come, a step at a time, never more than this
        // ahead of them, so that peers that announce large messages and send nothing (or a byte a
        // second) make the server set aside this much each, not the message limit. What arrived is
        // what counts against the totals and the budget above.
        std::size_t maxReceiveAheadBytes = 4u * 1024 * 1024;
        // Answers to messages read together (a peer that sends without waiting), handed over while
        // others of them are still owed, wait up to this long for those before they are written,
        // unless 16 are ready or the last comes first: fewer, fuller writes. 0: each is written as
        // soon as it is handed over.
        std::chrono::microseconds replyGatherTime{500};
    };

    using RouteParameters = std::map<std::string, std::string>;
    using HttpHandler = std::function<void(http::HttpRequest&, http::HttpResponse&, const RouteParameters&)>;
    using NewSessionHandler = std::function<void(WebSocketSession&)>;
    using PathValidator = std::function<bool(const std::string&)>;
    // Sees a request head (target, query, headers, Content-Length): no value lets it through, a
    // response refuses it with that answer.
    using RequestValidator = std::function<std::optional<http::HttpResponse>(const http::HttpRequest&)>;
    // Sees each WebSocket upgrade request whole before the handshake is answered.
    using UpgradeValidator = RequestValidator;

    // How a route treats what comes before its handler. Every plain HTTP request is matched to its
    // route on its head, before any byte of its body is read: a request that no route takes is
    // answered 404 at once, and a refusal below is sent without reading the body, so a peer that
    // may not use a route cannot make the server hold its body.
    struct RouteOptions {
        // False: a request announcing a body (Content-Length above 0) is refused 413.
        bool takesBody = true;
        // Runs on the network thread with the head alone; a response refuses the request.
        RequestValidator admit;
        // True: the handler runs on the head and takes the body in pieces of at most
        // Limits::bodyPieceBytes (onBodyChunk), whatever its length; it is never held whole.
        bool bodyInPieces = false;
        // True: the route's requests need no credentials and no session (a health check, a
        // preflight): they are answered from the reserve (Limits::maxReserveConnections), never
        // take a checked connection's slot and never make room by closing an idle session.
        bool answeredFromReserve = false;
    };

    // Each constructor binds and listens at once (connections wait in the backlog until start()).
    // An empty host or "*" listens on 0.0.0.0. Failures (a port above 65535, certificate, key,
    // resolve, open, bind, listen) throw std::system_error naming the step.
    explicit WebSocketServer(uint32_t port);
    WebSocketServer(const std::string& host, uint32_t port);
    WebSocketServer(uint32_t port, const std::string& certificateFile, const std::string& keyFile);
    WebSocketServer(const std::string& host, uint32_t port, const std::string& certificateFile,
                    const std::string& keyFile);
    ~WebSocketServer();

    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Starts accepting and the network thread. While running: a warning, nothing else. After
    // stop(): serves again on the port it had bound (throws std::system_error if that fails).
    void start() const;

    // Ends every connection without running its handlers, then joins the network thread (except
    // on the network thread itself, see above).
    void stop() const;

    bool isRunning() const;

    // The bound port, read from the socket (useful after binding port 0).
    uint32_t getPort() const;

    std::shared_ptr<WebSocketServerSession> getSession(uint32_t id) const;

    // Runs on the network thread for every accepted connection, before anything is read from it,
    // under the session table's lock: it must not call getSession, broadcast or a session's send.
    void onNewSession(NewSessionHandler handler) const;
    // Called on the network thread each time it has handled everything ready (every socket with
    // bytes, every step and hand-over queued), just before it waits for more: an owner that hands
    // messages to another thread wakes it once for all that one wake-up of the network thread
    // brought in.
    void onOutOfWork(std::function<void()> handler) const;

    // Routes are tried in registration order. A malformed pattern throws and adds nothing.
    void onHttpRequest(http::HttpMethod method, const std::string& pattern, HttpHandler handler) const;
    void onHttpRequest(http::HttpMethod method, const std::string& pattern, HttpHandler handler,
                       RouteOptions options) const;

    void onValidateWebSocketPath(PathValidator validator) const;
    // Runs after the path validator, on the network thread.
    void onValidateWebSocketUpgrade(UpgradeValidator validator) const;

    // Any thread. Queues the message to every open WebSocket session (upgraded, not closed);
    // connections in their handshake or serving HTTP get nothing.
    void broadcast(const std::vector<uint8_t>& payload, bool isText) const;

    void setLimits(const Limits& limits) const;
    Limits getLimits() const;

private:
    struct Internals;
    // Shared with the network thread, so that the thread can outlive this object when the last
    // owner lets go of the server from one of its own handlers.
    std::shared_ptr<Internals> internals_;
};

} // namespace zentrova::websocket
