#include "zentrova/ServeCommand.h"

#include "zentrova/HostCommands.h"
#include "zentrova/StderrLogDestination.h"
#include "zentrova/StopSignals.h"

#include <zentrova/core/NetworkPolicy.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/media/RecorderNode.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/objects/ZentrovaRuntime.h>
#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <unordered_set>
#include <utility>

namespace zentrova::host {

namespace {

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Every recording still in progress is stopped and saved as its action "stop" would save it, to
// its "outputFilePath", with one line each: a server that is asked to stop loses no take. False
// when one could not be saved, so that the server's exit says so.
bool saveRecordingsInProgress(std::ostream& err) {
    bool allSaved = true;
    for (ZentrovaObject* object : ZentrovaObjectStore::getInstance().getAllObjects()) {
        auto* recorder = dynamic_cast<RecorderNode*>(object);
        if (recorder == nullptr || !recorder->getIsRecording())
            continue;
        const std::string id = recorder->getObjectID();
        // The recorder says a failure in its own log line too: this line says it once, for the server.
        StderrLogDestination* log = StderrLogDestination::installed();
        if (log != nullptr)
            log->holdErrors();
        const Result<ZVAny> stopped = recorder->callAction("stop", ZVAnyMap());
        if (stopped.isSuccess() && ZVAny::convert<bool>(stopped.value())) {
            if (log != nullptr)
                log->releaseErrors();
            const Result<ZVAny> path = recorder->getValue("outputFilePath");
            const std::string named = path.isSuccess() ? ZVAny::convert<std::string>(path.value()) : std::string();
            const Result<std::string> resolved = ZentrovaRuntime::resolveFilePath(named);
            err << "zentrova: saved the recording of " << id << " (" << recorder->describeLength() << ") to "
                << (resolved.isSuccess() ? resolved.value() : named) << "\n";
            continue;
        }
        const std::string why = stopped.isError() ? stopped.error().message : std::string("the stop answered false");
        reportFailure(err, "could not save the recording of " + id + " (" + recorder->describeLength() + "): " + why);
        // A recording that caught nothing loses nothing. One that did is not left to its engine,
        // which takes its temporary file along: it keeps a name of its own where it is.
        if (recorder->hasUnsavedRecording()) {
            allSaved = false;
            std::string error;
            const std::string kept = recorder->keepUnsavedRecording(error);
            if (kept.empty())
                err << "zentrova: the recording of " << id << " could not be kept either: " << error << "\n";
            else
                err << "zentrova: the recording of " << id << " is kept in " << kept << " (32-bit float samples, "
                    << recorder->getRecordedChannels() << " channels at " << recorder->getRecordedSampleRate()
                    << " Hz; 'sox -t f32 -c " << recorder->getRecordedChannels() << " -r "
                    << recorder->getRecordedSampleRate() << " " << kept << " take.wav' makes a WAV of it)\n";
        }
    }
    err.flush();
    return allSaved;
}

} // namespace

ZentrovaWebSocketServer::Limits serveDefaultLimits() {
    ZentrovaWebSocketServer::Limits limits;
    // A client of its own on a full address would otherwise wait for idle sessions that a peer
    // keeps open as long as it likes.
    limits.idleSessionEviction = std::chrono::seconds(10);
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
    const bool saved = saveRecordingsInProgress(err);
    // Then what the clients left running, as a host that ends would: recorders' temporary files
    // go with their engines.
    stopAndDestroyEngines();
    return saved ? kExitSuccess : kExitRequestFailed;
}

} // namespace zentrova::host
