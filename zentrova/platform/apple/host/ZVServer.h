#pragma once

#include <zentrova/network/ZentrovaWebSocketServer.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace zentrova {

// The control server for host applications: one ZentrovaWebSocketServer through which remote
// tools drive the object model. It begins stopped; starting and stopping follow the control
// server's own rules (a second start or stop only logs).
//
// Who may connect is the control server's access settings, safe unless the host widens them:
// without a token it listens on 127.0.0.1 only (a host beyond this machine is logged as a
// warning), no web page may use it unless its origin is listed, and the Host header must name
// this server. A port that cannot be bound is no exception into the host: the failure is logged
// and the server stays stopped (isListening() false) until a start binds it.
//
// Threads: make, start, stop and release it from host threads, never from one of the control
// server's own handlers. isRunning and serverAddress may be read from any thread.
class ZVServer : public sim::NSObject {
public:
    static constexpr int32_t kDefaultPort = 12345;

    struct Access {
        // Listen address; empty: 127.0.0.1 without a token, every interface with one.
        std::string host;
        // Origins of the web pages allowed (as in "https://app.example"); "*" admits every page
        // (logged as a warning); empty: none.
        std::vector<std::string> origins;
        // When not empty, WebSocket clients and asset requests must present it.
        std::string token;
    };

    // The one shared server on port 12345, made on the first call from any thread and kept until
    // the process ends.
    static std::shared_ptr<ZVServer> sharedInstance();

    // A server of its own on port 12345.
    ZVServer();
    // A server on the given port; 0 picks a free one (see port()).
    explicit ZVServer(int32_t port);
    ZVServer(int32_t port, Access access);
    // Stops the control server (once) when it runs.
    ~ZVServer() override;

    ZVServer(const ZVServer&) = delete;
    ZVServer& operator=(const ZVServer&) = delete;

    const char* className() const override { return "ZVServer"; }

    // Without a bound port it tries to bind again; when that fails too, it logs why and stays
    // stopped.
    void startServer();
    void stopServer();
    bool isRunning() const;
    // The port was bound when the server was made.
    bool isListening() const;

    // "ws://<Wi-Fi IPv4 address>:<port>", computed anew on every read; "ws://error:12345" when the
    // Wi-Fi interface has no IPv4 address.
    std::string serverAddress() const;
    // The bound port (the one picked when made with 0); 0 when nothing could be bound.
    uint32_t port() const;

private:
    // Makes the control server; a failure is logged under logPrefix and leaves server_ empty.
    void bind(const std::string& logPrefix);

    int32_t requestedPort_;
    std::unordered_set<std::string> origins_;
    ZentrovaWebSocketServer::Access settings_;
    std::unique_ptr<ZentrovaWebSocketServer> server_;
};

} // namespace zentrova
