#include <zentrova/platform/apple/host/ZVServer.h>

#include <zentrova/network/ZentrovaWebSocketServer.h>
#include <zentrova/platform/apple/host/NetworkAddress.h>
#include <zentrova/platform/apple/host/ZVLogger.h>

#include <asio/ip/address.hpp>

#include <exception>
#include <mutex>

namespace zentrova {

namespace {

bool isLoopback(const std::string& host) {
    if (host == "localhost")
        return true;
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

} // namespace

std::shared_ptr<ZVServer> ZVServer::sharedInstance() {
    // Kept in a function-local static so that the control server is stopped and its thread joined
    // when the process ends, not cut off mid-request.
    static std::mutex mutex;
    static std::shared_ptr<ZVServer> shared;
    std::lock_guard<std::mutex> lock(mutex);
    if (!shared)
        shared = std::make_shared<ZVServer>();
    return shared;
}

ZVServer::ZVServer() : ZVServer(kDefaultPort) {}

ZVServer::ZVServer(int32_t port) : ZVServer(port, Access{}) {}

ZVServer::ZVServer(int32_t port, Access access) : requestedPort_(port) {
    ZentrovaWebSocketServer::Access& settings = settings_; // kept for later starts
    // A server that anyone on the network may drive needs a token: without one it stays on this
    // machine unless the host asks for more.
    settings.host = !access.host.empty() ? access.host : access.token.empty() ? "127.0.0.1" : "";
    settings.token = access.token;
    settings.strictOrigins = true;
    settings.checkHost = true;
    if (access.token.empty() && !isLoopback(settings.host))
        ZVLogger::warning("[ZVServer][init] Listening on " + (settings.host.empty() ? "every interface" : settings.host) +
                          " beyond this machine without a token: anyone who reaches the port controls the SDK and "
                          "its asset files.");
    origins_.insert(access.origins.begin(), access.origins.end());
    if (origins_.count("*") != 0)
        ZVLogger::warning("[ZVServer][init] Origin '*': every web page a browser on this machine opens may drive the "
                          "server.");
    bind("[ZVServer][init]");
}

void ZVServer::bind(const std::string& logPrefix) {
    try {
        server_ = std::make_unique<ZentrovaWebSocketServer>(requestedPort_, origins_, settings_);
    } catch (const std::exception& e) {
        ZVLogger::error(logPrefix + " Could not listen on port " + std::to_string(requestedPort_) + ": " + e.what());
    }
}

ZVServer::~ZVServer() {
    // The control server's own release stops it, once.
    server_.reset();
}

void ZVServer::startServer() {
    // A port that was taken when the server was made may be free by now.
    if (server_ == nullptr)
        bind("[ZVServer][startServer]");
    if (server_ == nullptr)
        return;
    try {
        server_->start();
    } catch (const std::exception& e) {
        ZVLogger::error(std::string("[ZVServer][startServer] ") + e.what());
    }
}

void ZVServer::stopServer() {
    if (server_ != nullptr)
        server_->stop();
}

bool ZVServer::isRunning() const {
    return server_ != nullptr && server_->isRunning();
}

bool ZVServer::isListening() const {
    return server_ != nullptr;
}

std::string ZVServer::serverAddress() const {
    const uint32_t bound = port();
    return "ws://" + NetworkAddress::getWiFiIPAddress() + ":" +
           std::to_string(bound != 0 ? bound : static_cast<uint32_t>(requestedPort_));
}

uint32_t ZVServer::port() const {
    return server_ != nullptr ? server_->getPort() : 0;
}

} // namespace zentrova
