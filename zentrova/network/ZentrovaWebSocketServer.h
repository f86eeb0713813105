#pragma once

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
    // Who may connect. The defaults keep the server as remote tools expect it: every interface,
    // no token.
    struct Access {
        std::string host;  // listen address; empty listens on every interface
        std::string token; // when not empty, required of WebSocket upgrades and asset requests
    };

    // Binds and listens on the port at once (0 picks a free port; see getPort); failures throw
    // std::system_error. Sessions are served from start() on. Allowed origins: CORS for the asset
    // routes ("*" admits every origin); when the set is neither empty nor holds "*", a WebSocket
    // upgrade sent with another Origin header is refused 403 (one without an Origin passes).
    ZentrovaWebSocketServer(int32_t port, const std::unordered_set<std::string>& allowedOrigins);
    ZentrovaWebSocketServer(int32_t port, const std::unordered_set<std::string>& allowedOrigins, Access access);
    ~ZentrovaWebSocketServer();

    ZentrovaWebSocketServer(const ZentrovaWebSocketServer&) = delete;
    ZentrovaWebSocketServer& operator=(const ZentrovaWebSocketServer&) = delete;

    // Starts serving and turns on the SDK's file-path restriction for the rest of the process.
    // A second start only logs a warning.
    void start() const;
    // Ends every session and joins the network thread, then destroys the session processors.
    // Stopping a stopped server only logs a warning. start() after stop() serves again.
    void stop() const;
    bool isRunning() const;

    // The bound port (the one picked when constructed with 0).
    uint32_t getPort() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
