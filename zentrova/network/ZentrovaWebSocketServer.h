#pragma once

#include <zentrova/core/ResourceLimits.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace zentrova {

// The control server: one TCP port on which remote tools drive the object model. Each WebSocket
// session gets its own JSON-RPC processor; every text message is one request and gets exactly one
// reply, in order, and the processor's event notifications go to that session only. Plain HTTP on
// the same port answers a health check ("/health"), asset downloads (GET and HEAD of
// "/assets/{system|user|output}/<path>", ranges and chunked bodies included), asset uploads
// (multipart POST to "/assets/{system|user|output}") and CORS preflights.
//
// The port faces the network: downloads and uploads stay inside their asset directory, start()
// restricts every file path the object model takes to the asset directories, and the access
// settings below decide who may connect.
//
// Threads: construct, start, stop and destroy from a host thread (never from one of the server's
// own handlers). Requests, replies and the per-session processors live on the server's network
// thread; event notifications run on whichever thread emits the event (the audio thread for node
// events) and only hand their text to the session's send queue.
class ZentrovaWebSocketServer {
public:
    // Who may connect, checked on every request head (WebSocket upgrade, download, upload,
    // preflight; the health check stays open) before any body byte is read. The defaults keep the
    // server as remote tools expect it: every interface, no token, origins as given.
    struct Access {
        std::string host;  // listen address; empty listens on every interface
        std::string token; // when not empty, required of WebSocket upgrades and asset requests
        // A request whose Origin is not among the allowed origins is refused 403, also when the
        // set is empty (then no web page is admitted). Without it only a set that names origins,
        // none of them "*", refuses the others.
        bool strictOrigins = false;
        // Without a token, a request whose Host names neither the listen address, "localhost" nor
        // an allowed origin's host is refused 403 (a page on a name rebound to this machine).
        bool checkHost = false;
    };

    // What peers may make the server and the SDK hold. Set before start().
    struct Limits {
        // One JSON-RPC message (a frame, or a fragmented message whole): control traffic, not
        // media. A peer announcing more is closed with 1009 before anything is read for it. It
        // also bounds what one request's values may take in memory: each session's processor gets
        // ZentrovaJSONRPC::kMaxCostPerRequestByte times it as its request budget.
        uint64_t maxMessageBytes = 16u * 1024 * 1024;
        // Replies and notifications queued to all sessions together and not yet sent. Over it, the
        // session waiting longest to send (a peer that stopped reading) ends with "Send queue
        // full"; each session alone may hold 64 MiB. A request whose reply (every byte counted,
        // each session's largest too) finds no room is answered at once with an error naming
        // this setting, and is not run when there is none before. 0: no such limit.
        uint64_t maxTotalSendQueueBytes = 256u * 1024 * 1024;
        // Requests received and not yet answered, all sessions together (a session holds one at a
        // time; a request being read counts its bytes as they arrive). A session whose bytes take
        // the total over it reads no more until the request thread has answered others: its peer
        // waits, nobody is refused. Each session may hold 64 KiB beyond it all the same, so that a
        // small request is read from everyone while others hold the rest. 0: no such limit.
        uint64_t maxTotalReceiveQueueBytes = 256u * 1024 * 1024;
        // A request begun (its first frame's header read) must arrive whole within this long,
        // counted while the server reads from its session; otherwise the session ends with close
        // code 1008 and a reason naming this setting, and what the request held is given back:
        // peers that begin requests and never finish them hold the room above no longer. 0: no
        // such limit.
        std::chrono::milliseconds messageTimeout{60'000};
        // Storage one connection sets aside for a message's bytes announced and not arrived yet
        // (it grows as they come): peers that announce messages and send little hold this much
        // each, not the message limit. 0: the whole announced message at once.
        uint64_t maxReceiveAheadBytes = 4u * 1024 * 1024;
        // How long a peer whose heartbeat fails may take no byte of what it is sent before its
        // session ends with "Send queue full" and gives its room back (a peer that keeps taking
        // bytes, however slowly, stays). 0: three of the session's pong time-outs (6 s).
        std::chrono::milliseconds sendStallTimeout{0};
        // Connections that passed the access checks on their head: open sessions and HTTP
        // requests, all addresses together and per source address. Over either, the peer gets 503
        // after its head (unless an idle session makes room, below). With 64 per address, sessions
        // from one address leave the others 960 slots. 0: no limit of its own (the descriptor
        // limit still holds). Health checks, preflights and refused requests (without the token,
        // when one is set) take none of them: they are answered from a small reserve of their
        // own, 64 connections, 8 per address, given back as soon as the answer is written.
        uint64_t maxConnections = 1024;
        uint64_t maxConnectionsPerAddress = 64;
        // Above 0: a new session that finds its address's limit (or every slot) taken makes room
        // by closing the session of that address (or of the address holding the most) that has
        // been idle this long, with 1013 (try again later); so idle sessions cannot keep out a
        // client on their own address. Idle: it sent nothing of a request (any frame's progress
        // counts), waits for no answer and no event it listens to was sent to it. Pings and pongs do not count, and
        // a plain HTTP request never closes a session. 0 (the default; `serve` sets 10 s): never,
        // the newcomer gets 503.
        std::chrono::milliseconds idleSessionEviction{0};
        // Connections whose head has not arrived or not been checked yet: a pool of their own where,
        // once it is full, a new connection pushes out the oldest instead of being refused (of its
        // own address when that holds a quarter of the pool, else of the address holding the
        // most); each must send its head within headTimeout of its accept.
        uint64_t maxUncheckedConnections = 64;
        std::chrono::milliseconds headTimeout{5000};
        // What requests may make the SDK create or hold, set for the whole process by start()
        // (the SDK itself sets none): 128 MiB of decoded audio from one file, 32 engines alive,
        // 256 nodes per graph, 64 buses per node, a diagnostic recorder's "sampleSeconds" up to 60, 64 threads of
        // stream players and WebSocket nodes, one hour per render, 1 GiB in the output directory.
        ResourceLimits::Settings resources = defaultResourceLimits();
    };
    static ResourceLimits::Settings defaultResourceLimits();

    // Binds and listens on the port at once (0 picks a free port; see getPort); failures throw
    // std::system_error. Sessions are served from start() on. Allowed origins: CORS for the asset
    // routes ("*" admits every origin); requests carrying another Origin header are refused 403 on
    // every route but the health check when the set restricts (see Access); requests without one
    // pass.
    ZentrovaWebSocketServer(int32_t port, const std::unordered_set<std::string>& allowedOrigins);
    ZentrovaWebSocketServer(int32_t port, const std::unordered_set<std::string>& allowedOrigins, Access access);
    ~ZentrovaWebSocketServer();

    ZentrovaWebSocketServer(const ZentrovaWebSocketServer&) = delete;
    ZentrovaWebSocketServer& operator=(const ZentrovaWebSocketServer&) = delete;

    // Starts serving, turns on the SDK's file-path restriction for the rest of the process and sets
    // the SDK's resource limits to those of Limits.
    // A second start only logs a warning.
    void start() const;
    // Ends every session and joins the network thread, then destroys the session processors.
    // Stopping a stopped server only logs a warning. start() after stop() serves again.
    void stop() const;
    bool isRunning() const;

    // Host thread, before start().
    void setLimits(const Limits& limits) const;
    Limits getLimits() const;

    // The bound port (the one picked when constructed with 0).
    uint32_t getPort() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
