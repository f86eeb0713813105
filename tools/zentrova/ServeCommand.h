#pragma once

#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zentrova::host {

// The limits `serve` starts with: the control server's own, and idle sessions give their slots to
// newcomers of their address after 10 s (the library class evicts none by default).
ZentrovaWebSocketServer::Limits serveDefaultLimits();

struct ServeOptions {
    int32_t port = 12345;           // 0 picks a free port
    std::string host = "127.0.0.1"; // listen address
    std::string assets;             // DIR with system/, user/, output/; empty: the SDK's default
    std::vector<std::string> origins; // origins of the web pages allowed; empty: none, "*": every page
    std::vector<std::string> fetchHosts; // URL hosts that may reach this machine and internal addresses
    // serveDefaultLimits() unless --max-... options change them
    ZentrovaWebSocketServer::Limits limits = serveDefaultLimits();
};

// Runs the control server until SIGINT, SIGTERM or SIGHUP: starts the SDK, prints
// "listening on ws://HOST:PORT" on `out` and serves. The token comes from the environment
// variable ZENTROVA_SERVER_TOKEN (never from the command line, where other users could read it).
// 0 after a clean stop, kExitUsage when the server cannot start.
int runServe(const ServeOptions& options, std::ostream& out, std::ostream& err);

} // namespace zentrova::host
