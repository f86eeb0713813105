#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova {

class ZentrovaWebSocketServer;

// The control server for host applications: one ZentrovaWebSocketServer with every origin allowed
// ({"*"}), through which remote tools drive the object model. It begins stopped; starting and
// stopping follow the control server's own rules (a second start or stop only logs).
//
// Threads: make, start, stop and release it from host threads, never from one of the control
// server's own handlers. isRunning and serverAddress may be read from any thread.
class ZVServer : public sim::NSObject {
public:
    static constexpr int32_t kDefaultPort = 12345;

    // The one shared server on port 12345, made on the first call from any thread and kept until
    // the process ends. Throws std::system_error when the port cannot be bound on that first call;
    // a later call tries again.
    static std::shared_ptr<ZVServer> sharedInstance();

    // A server of its own on port 12345.
    ZVServer();
    // A server on the given port; 0 picks a free one (see port()). Binding failures throw
    // std::system_error.
    explicit ZVServer(int32_t port);
    // Stops the control server first when it runs.
    ~ZVServer() override;

    ZVServer(const ZVServer&) = delete;
    ZVServer& operator=(const ZVServer&) = delete;

    const char* className() const override { return "ZVServer"; }

    void startServer();
    void stopServer();
    bool isRunning() const;

    // "ws://<Wi-Fi IPv4 address>:<port>", computed anew on every read; "ws://error:12345" when the
    // Wi-Fi interface has no IPv4 address.
    std::string serverAddress() const;
    // The bound port (the one picked when made with 0).
    uint32_t port() const;

private:
    std::unique_ptr<ZentrovaWebSocketServer> server_;
};

} // namespace zentrova
