#include <zentrova/platform/apple/host/ZVServer.h>

#include <zentrova/network/ZentrovaWebSocketServer.h>
#include <zentrova/platform/apple/host/NetworkAddress.h>

#include <mutex>

namespace zentrova {

std::shared_ptr<ZVServer> ZVServer::sharedInstance() {
    // A plain once-flag would be spent by a first call that throws (port taken); a mutex lets a
    // later call try again. Kept in a function-local static so that the control server is stopped
    // and its thread joined when the process ends, not cut off mid-request.
    static std::mutex mutex;
    static std::shared_ptr<ZVServer> shared;
    std::lock_guard<std::mutex> lock(mutex);
    if (!shared)
        shared = std::make_shared<ZVServer>();
    return shared;
}

ZVServer::ZVServer() : ZVServer(kDefaultPort) {}

ZVServer::ZVServer(int32_t port)
    : server_(std::make_unique<ZentrovaWebSocketServer>(port, std::unordered_set<std::string>{"*"})) {}

ZVServer::~ZVServer() {
    if (server_->isRunning())
        stopServer();
}

void ZVServer::startServer() {
    server_->start();
}

void ZVServer::stopServer() {
    server_->stop();
}

bool ZVServer::isRunning() const {
    return server_->isRunning();
}

std::string ZVServer::serverAddress() const {
    return "ws://" + NetworkAddress::getWiFiIPAddress() + ":" + std::to_string(server_->getPort());
}

uint32_t ZVServer::port() const {
    return server_->getPort();
}

} // namespace zentrova
