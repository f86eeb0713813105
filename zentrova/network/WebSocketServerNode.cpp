/*
 * Streams mono audio to WebSocket clients by moving it across two threads. The audio thread puts
 * whole blocks into a ring through consume; a periodic task drains the ring and broadcasts what it
 * took as one binary message. The constructor settles the port first, then sets limits and session
 * handlers, creates the task, registers the port and actions, and starts serving last. Stopping
 * keeps the server object and its port, so a later start reuses both; destruction gives them up.
 */
#include <zentrova/graph/FormatRefusal.h>
#include <zentrova/network/WebSocketServerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/TaskRunner.h>
#include <zentrova/network/ListenerSettings.h>
#include <zentrova/network/PolicyListener.h>
#include <zentrova/network/PortPool.h>
#include <zentrova/network/WebSocketAudioBuffer.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketSession.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <exception>
#include <stdexcept>

namespace zentrova {

namespace {

// Starts from the server's current limits and changes three of them, so the rest keep their
// values. It has to run before the server starts, or an early client could be served under other
// limits.
void limitMessages(websocket::WebSocketServer& server) {
    websocket::WebSocketServer::Limits limits = server.getLimits();
    limits.maxMessageBytes = WebSocketAudioBuffer::MAX_PAYLOAD_BYTES;
    // What its clients leave unread, and what they send, is held to the process's one budget for
    // audio in memory.
    limits.sendQueuesCountAsBufferedAudio = true;
    limits.receivedMessagesCountAsBufferedAudio = true;
    server.setLimits(limits);
}

} // namespace

// Reserves two threads, one for the server's network side and one for the broadcast task. The
// scratch buffer has the ring's frame count, so one broadcast can take everything the ring holds.
WebSocketServerNode::WebSocketServerNode(const ZVAnyMap& configuration)
    : threads_(2, "[WebSocketServerNode]"), ring_(RING_FRAMES, 1, false), scratch_(RING_FRAMES) {
    if (configuration.hasKey("port")) {
        const Result<uint32_t> port = ListenerSettings::readPort(configuration.at("port"));
        if (port.isError()) {
            Logger::error("[WebSocketServerNode] " + port.error().message);
            throw std::invalid_argument(port.error().message);
        }
        server_ = PolicyListener::create(port.value(), "[WebSocketServerNode]");
        // Read back from the server because the configured number may be 0, which is a request for
        // a port and not a port.
        port_ = server_->getPort();
    } else {
        uint16_t port = 0;
        createServerOnPooledPort(port);
        if (server_ != nullptr) {
            port_ = port;
            // Tells the destructor to return the port. A configured port was never taken from the
            // pool, so it must not be given back there.
            portFromPool_ = true;
            Logger::debug("[WebSocketServerNode] Auto-allocated port " + std::to_string(port_) + " from shared pool.");
        }
    }
    if (server_ == nullptr) {
        // A node that reported success here would stream to nobody while its creator believed it
        // served: the creation fails instead.
        Logger::error("[WebSocketServerNode] WebSocket server could not be started; no available port.");
        throw std::runtime_error("WebSocket server could not be started; no available port.");
    }

    limitMessages(*server_);
    // The handlers capture nothing, so they don't depend on the node's lifetime. What clients send
    // is logged as an event and its content ignored.
    server_->onNewSession([](websocket::WebSocketSession& session) {
        session.onOpenHandler = [] { Logger::debug("[WebSocketServerNode] onOpen"); };
        session.onCloseHandler = [] { Logger::debug("[WebSocketServerNode] onClose"); };
        session.onMessageHandler = [](const std::vector<uint8_t>&, bool) {
            Logger::debug("[WebSocketServerNode] onMessage");
        };
        session.onErrorHandler = [](const std::string& text) {
            Logger::debug("[WebSocketServerNode] onError: " + text);
        };
    });
    // The task calls into this node through the captured pointer, so it must end before the server
    // and the ring do.
    taskRunner_ = std::make_unique<async::TaskRunner>(BROADCAST_INTERVAL_MS, [this] { broadcast(); });

    const NodeTypeInfo info = getNodeTypeInfo();
    // Registers the port settled above, not the configured value, so a pooled port shows up here
    // too.
    registerConfiguration("port", info.getConfiguration("port"), ZVAny(static_cast<unsigned int>(port_)));
    registerProperty("port", info.getProperty("port"),
                     ZVAny([this]() -> Result<ZVAny> { return ZVAny(static_cast<unsigned int>(port_)); }), ZVAny());
    registerAction("start", info.getAction("start"), [this](const ZVAnyMap&) -> Result<ZVAny> {
        start();
        return makeSuccess(ZVAny());
    });
    registerAction("stop", info.getAction("stop"), [this](const ZVAnyMap&) -> Result<ZVAny> {
        stop();
        return makeSuccess(ZVAny());
    });
    // Last, so that the first session already meets the limits and handlers, and start finds the
    // task runner in place.
    start();
}

WebSocketServerNode::~WebSocketServerNode() {
    // No broadcast may run into a server that is going; the port goes back only once nothing
    // listens on it, so the next node to take it can bind it.
    taskRunner_.reset();
    server_.reset();
    if (portFromPool_)
        PortPool::shared().give_back(static_cast<uint16_t>(port_));
}

// The constructor looks up "port", "start" and "stop" in this description when it registers them,
// so the keys here and there must stay the same.
NodeTypeInfo WebSocketServerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "WebSocketServer";
    info.displayName = "WebSocket Server";
    info.description = "A node that streams audio data to connected clients over WebSocket.";
    info.categories = {NODE_CATEGORY_RTC};
    info.configuration = ZVAnyMap{
        {"port", ZVAny(ZVAnyMap{
                     {CONFIGURATION_FIELD_NAME, ZVAny("port")},
                     {CONFIGURATION_FIELD_DESCRIPTION, ZVAny("The port the WebSocket server uses.")},
                     {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)},
                 })},
    };
    info.properties = ZVAnyMap{
        {"port", ZVAny(ZVAnyMap{
                     {PROPERTY_FIELD_DESCRIPTION, ZVAny("The port the WebSocket server is bound to.")},
                     {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
                     {PROPERTY_FIELD_READ_ONLY, ZVAny(true)},
                     {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(0)},
                 })},
    };
    info.actions = ZVAnyMap{
        {"start", ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Starts the WebSocket server.")}})},
        {"stop", ZVAny(ZVAnyMap{{ACTION_FIELD_DESCRIPTION, ZVAny("Stops the WebSocket server.")}})},
    };
    return info;
}

void WebSocketServerNode::start() {
    if (server_ == nullptr)
        return;
    // A running server only warns about a second start and keeps serving.
    if (!server_->isRunning())
        server_->start();
    taskRunner_->start();
}

// While stopped, nothing drains the ring: consume fills it, then counts dropped blocks. The first
// broadcast after a restart sends what is still queued.
void WebSocketServerNode::stop() {
    if (server_ == nullptr)
        return;
    server_->stop();
    taskRunner_->stop();
}

// The port argument is overwritten on each attempt, so after a failure it holds the last port
// tried; success shows only in server_ being set. If 9001 is busy and 9002 binds, port ends as
// 9002 and 9001 stays taken.
void WebSocketServerNode::createServerOnPooledPort(uint16_t& port) {
    while (const auto taken = PortPool::shared().take()) {
        port = *taken;
        try {
            server_ = PolicyListener::create(port, "[WebSocketServerNode]");
            return;
        } catch (const std::exception& e) {
            // The port stays taken: something else holds it, so handing it out again is pointless.
            Logger::warning("[WebSocketServerNode] Port " + std::to_string(port) + " could not be bound (" + e.what() +
                            "); trying next.");
        }
    }
}

// The ring and the broadcast block are built for one channel, so another count can't be carried.
bool WebSocketServerNode::setBusFormat(AudioBusFormat& format) {
    if (format.numberOfChannels != 1)
        return FormatRefusal::refuse(
            [] { return std::string("[WebSocketServerNode] The number of channels in the bus format must be 1."); });
    return true;
}

bool WebSocketServerNode::consume(AudioBus& input) noexcept {
    const AudioBuffer<float>* buffer = input.getBuffer();
    if (buffer == nullptr)
        return true;
    // A block is queued whole or dropped whole. With 512 frames free, a block of 511 goes in and
    // one of 512 is counted as dropped.
    const uint32_t frames = buffer->getNumberOfFrames();
    // Strictly more room than the block: a block that would exactly fill the ring is dropped too.
    if (frames < ring_.getAvailableFramesToProduce())
        ring_.produce(*buffer, frames);
    else
        droppedBlocks_.fetch_add(1, std::memory_order_relaxed);
    // A dropped block is no error for the graph: slow sending costs audio at the clients, not the
    // processing.
    return true;
}

void WebSocketServerNode::broadcast() {
    // Nothing thrown while building or sending a message leaves the task callback; a failed round
    // is logged and the next one tries again.
    try {
        const uint32_t available = ring_.getAvailableFramesToConsume();
        if (available == 0)
            return;
        // Wraps scratch_ without storage of its own, so consume writes straight into the vector
        // that is converted below.
        AudioBuffer<float> block(1, available, 0, scratch_.data());
        const uint32_t taken = ring_.consume(block, available);
        // Converts the frames really taken. At 48 kHz, 100 ms is about 4800 frames, or 19200 bytes
        // at 4 bytes a sample.
        server_->broadcast(WebSocketAudioBuffer::floatsToBytes(scratch_.data(), taken), false);
    } catch (const std::exception& e) {
        Logger::error(std::string("[WebSocketServerNode] Broadcast failed: ") + e.what());
    } catch (...) {
        Logger::error("[WebSocketServerNode] Broadcast failed.");
    }
}

} // namespace zentrova
