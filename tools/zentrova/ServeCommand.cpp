#include "zentrova/ServeCommand.h"

#include "zentrova/HostCommands.h"
#include "zentrova/StderrLogDestination.h"
#include "zentrova/StopSignals.h"

#include <zentrova/core/NetworkPolicy.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/network/ZentrovaWebSocketServer.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <unordered_set>
#include <utility>

namespace zentrova::host {

namespace {

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

} // namespace

ZentrovaWebSocketServer::Limits serveDefaultLimits() {
    ZentrovaWebSocketServer::Limits limits;
    // A client of its own on a full address would otherwise wait for idle sessions that a peer
    // keeps open as long as it likes.
    limits.idleSessionEviction = std::chrono::seconds(10);
    // A client listens to the objects it shows, a few hundred at most; a peer adding listeners
    // without end would otherwise hold memory (and make every event cost) as long as it likes.
    limits.resources.maxEventListenersPerSession = 1024;
    limits.resources.maxEventListeners = 65536;
    return limits;
}

int runServe(const ServeOptions& options, std::ostream& out, std::ostream& err) {
    // Every thread started from here on inherits the blocked signals, so only sigwait below sees
    // them and the server stops in order. SIGHUP (the terminal closing) too: a server cut down by
    // it would leave its temporary directory and its clients' recordings behind.
    const sigset_t stopSignals = StopSignals::set();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ZVAnyMap config;
    if (!options.assets.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.assets, ec)) {
            err << "zentrova: the assets directory '" << options.assets << "' does not exist\n";
            return kExitUsage;
        }
        const std::string root = std::filesystem::absolute(options.assets, ec).string();
        config.set("systemAssetsDirPath", ZVAny(root + "/system"));
        config.set("userAssetsDirPath", ZVAny(root + "/user"));
        config.set("outputAssetsDirPath", ZVAny(root + "/output"));
    }
    const Result<std::string> started = Zentrova::initialize(config);
    if (started.isError()) {
        err << "zentrova: could not start the SDK: " << started.error().message << "\n";
        return kExitUsage;
    }
    // A server keeps its clients' uploads and recordings: its asset directories (and the temporary
    // directory they lie in without --assets) are made now, and ended runs' leftovers removed and
    // named, before any peer is served, never on the network thread.
    (void)ZentrovaSDK::getInstance().getAssetManager();
    // Its clients' recordings lie in its temporary directory (with --assets too): made now, so that
    // the recordings ended runs left there are kept and named at start, not at the first recording.
    (void)ZentrovaRuntime::getTemporaryDirectoryPath();

    ZentrovaWebSocketServer::Access access;
    access.host = options.host;
    if (const char* token = std::getenv("ZENTROVA_SERVER_TOKEN"))
        access.token = token;
    // Safe by default: no web page may use the port unless its origin is listed, and without a
    // token the Host header must name this server (no page on a name rebound to this machine).
    access.strictOrigins = true;
    access.checkHost = true;
    const std::unordered_set<std::string> origins(options.origins.begin(), options.origins.end());
    if (origins.count("*") != 0)
        err << "zentrova: warning: --origin '*' lets every web page the browsers on this machine open drive the "
               "server and read and write its asset files\n";
    if (!isLoopback(options.host) && access.token.empty())
        err << "zentrova: warning: listening on " << options.host
            << " beyond this machine without a token; anyone who reaches the port controls the SDK and its "
               "asset files (set ZENTROVA_SERVER_TOKEN)\n";

    // What the clients open follows the same rules: the WebSocket audio engines and server nodes
    // they create listen on this host and ask for this token, and the URLs they give stream
    // players and client nodes do not reach this machine, its link or its private networks unless
    // --allow-fetch names the host.
    NetworkPolicy::Settings policy;
    policy.listenHost = access.host;
    policy.token = access.token;
    policy.allowedOrigins = options.origins;
    policy.strictOrigins = access.strictOrigins;
    policy.checkHost = access.checkHost;
    policy.internalFetchHosts = options.fetchHosts;
    NetworkPolicy::set(std::move(policy));

    std::unique_ptr<ZentrovaWebSocketServer> server;
    try {
        server = std::make_unique<ZentrovaWebSocketServer>(options.port, origins, access);
        server->setLimits(options.limits);
        server->start();
    } catch (const std::exception& e) {
        err << "zentrova: could not listen on " << options.host << ":" << options.port << ": " << e.what() << "\n";
        return kExitUsage;
    }
    const bool v6 = options.host.find(':') != std::string::npos;
    out << "listening on ws://" << (v6 ? "[" + options.host + "]" : options.host) << ":" << server->getPort()
        << std::endl;

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    server.reset(); // stops it
    const bool saved = saveOrKeepEveryTake(err);
    // Then what the clients left running, as a host that ends would: every take is in a file or
    // kept by now, and recorders' temporary files go with their engines.
    stopAndDestroyEngines();
    return saved ? kExitSuccess : kExitRequestFailed;
}

} // namespace zentrova::host
