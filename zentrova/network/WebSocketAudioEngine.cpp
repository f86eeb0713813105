#include <zentrova/network/WebSocketAudioEngine.h>

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/network/ListenerSettings.h>
#include <zentrova/network/PolicyListener.h>
#include <zentrova/network/PortPool.h>
#include <zentrova/network/WebSocketAudioBuffer.h>
#include <zentrova/network/websocket/WebSocketFrame.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketSession.h>
#include <zentrova/objects/ObjectTypeInfoLookup.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/TypeInfoEntry.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

namespace zentrova {

namespace {

constexpr const char* KEY_GRAPH = "graph";
constexpr const char* KEY_PORT = "port";
constexpr const char* KEY_SAMPLE_RATE = "sampleRate";
constexpr const char* KEY_IS_RUNNING = "isRunning";
constexpr const char* KEY_HAS_CONNECTED_CLIENTS = "hasConnectedClients";

ZVAny configurationEntry(const char* name, const char* description) {
    return ZVAny(ZVAnyMap{
        {CONFIGURATION_FIELD_NAME, ZVAny(name)},
        {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)},
        {CONFIGURATION_FIELD_DEFAULT, ZVAny(0)},
    });
}

} // namespace

class WebSocketAudioEngine::Impl {
public:
    Impl() {
        const auto taken = PortPool::shared().take();
        if (!taken)
            throw std::runtime_error("No free port in the shared port pool.");
        port_ = *taken;
    }

    ~Impl() {
        if (portFromPool_)
            PortPool::shared().give_back(static_cast<uint16_t>(port_));
    }

    void setPort(uint32_t port) {
        if (portFromPool_) {
            PortPool::shared().give_back(static_cast<uint16_t>(port_));
            portFromPool_ = false;
        }
        port_ = port;
    }

    Result<void> start() {
        Logger::debug("[WebSocketAudioEngine] Starting...");
        if (graph_ == nullptr)
            return Error{"No audio graph has been configured."};
        if (graph_->isRunning())
            return graph_->start(); // its refusal; the running server stays as it is
        stopRequested_.store(false);
        // The server first: a port that cannot be bound leaves the graph stopped.
        std::unique_ptr<websocket::WebSocketServer> server;
        while (server == nullptr) {
            try {
                server = PolicyListener::create(port_, "[WebSocketAudioEngine]");
            } catch (const std::exception& e) {
                const std::string refusal =
                    "Could not start WebSocket server on port " + std::to_string(port_) + ": " + e.what();
                if (!portFromPool_)
                    return Error{refusal};
                // Another program holds the pooled port (a second server process, say): like the
                // server node, move on to the pool's next free port. The held one stays taken,
                // since handing it out again would only fail again.
                const auto next = PortPool::shared().take();
                if (!next)
                    return Error{refusal + "; no other pooled port is free."};
                Logger::warning("[WebSocketAudioEngine] Port " + std::to_string(port_) + " could not be bound (" +
                                e.what() + "); trying " + std::to_string(*next) + ".");
                port_ = *next;
            }
        }
        websocket::WebSocketServer::Limits limits = server->getLimits();
        limits.maxMessageBytes = WebSocketAudioBuffer::MAX_PAYLOAD_BYTES;
        // The blocks and the replies are audio a peer sends and asks for: what every engine's
        // clients send faster than it is handled, or leave unread, is held to the one budget of
        // audio in memory, not to a total per listener.
        limits.sendQueuesCountAsBufferedAudio = true;
        limits.receivedMessagesCountAsBufferedAudio = true;
        server->setLimits(limits);
        server->onNewSession([this](websocket::WebSocketSession& session) { onNewSession(session); });
        const Result<void> started = graph_->start();
        if (started.isError())
            return started;
        connectedClientCount_.store(0);
        server_ = std::move(server);
        server_->start();
        return {};
    }

    void stop() {
        Logger::debug("[WebSocketAudioEngine] Stopping...");
        stopRequested_.store(true);
        {
            // Waits for a block in progress; every later block sees stopRequested_ first.
            std::unique_lock lock(processingMutex_);
            if (graph_ != nullptr)
                (void)graph_->stop();
        }
        if (server_ != nullptr) {
            server_->stop();
            server_.reset();
        }
        connectedClientCount_.store(0);
        Logger::debug("[WebSocketAudioEngine] Stopped");
    }

    // The reply to a payload. What it holds on its way (the reply's bytes and one sub-block of
    // samples each way) is counted in `working` before it is allocated; the caller keeps the count
    // until it is done with the reply. Nothing when the buffered-audio budget refuses it (the
    // refusal logged and kept for this thread).
    std::optional<std::vector<uint8_t>> processBuffer(const std::vector<uint8_t>& payload,
                                                      ResourceLimits::BufferedAudio& working) {
        std::shared_lock lock(processingMutex_);
        if (stopRequested_.load() || graph_ == nullptr)
            return std::vector<uint8_t>();
        if (payload.size() % sizeof(float) != 0) {
            Logger::warning("[WebSocketAudioEngine] Payload size is not a multiple of float size (4 bytes).");
            return std::vector<uint8_t>();
        }
        const std::size_t frames = payload.size() / sizeof(float); // one channel each way
        if (frames == 0) {
            Logger::warning("[WebSocketAudioEngine] Empty or invalid audio buffer received");
            return std::vector<uint8_t>();
        }
        // A block longer than the graph's capacity runs as consecutive sub-blocks of at most that
        // size, answered together. Each is converted on its way in and out, so that a block of the
        // longest length holds its reply and two sub-blocks, not three copies of itself.
        const std::size_t step = std::min<std::size_t>(frames, std::max<uint32_t>(1, graph_->getMaxNumberOfFrames()));
        if (!working.resize(payload.size() + 2 * uint64_t(step) * sizeof(float),
                            "A WebSocket engine's block and its reply"))
            return std::nullopt;
        std::vector<uint8_t> reply(payload.size());
        std::vector<float> in(step);
        std::vector<float> out(step);
        const uint32_t inputRate = inputSampleRate_.load();
        const uint32_t outputRate = outputSampleRate_.load();
        const bool inputConnected = graph_->isInputNodeConnected();
        const bool outputConnected = graph_->isOutputNodeConnected();
        for (std::size_t offset = 0; offset < frames; offset += step) {
            const auto n = static_cast<uint32_t>(std::min(step, frames - offset));
            WebSocketAudioBuffer::bytesToFloats(payload.data() + offset * sizeof(float), n, in.data());
            // A block the graph did not process leaves zeros.
            std::fill_n(out.begin(), n, 0.0f);
            AudioBuffer<float> input(1, n, inputRate, in.data());
            AudioBuffer<float> output(1, n, outputRate, out.data());
            (void)graph_->processBuffer(inputConnected ? &input : nullptr, outputConnected ? &output : nullptr);
            WebSocketAudioBuffer::floatsToBytes(out.data(), n, reply.data() + offset * sizeof(float));
        }
        return reply;
    }

    // Network thread.
    void onNewSession(websocket::WebSocketSession& session) {
        Logger::debug("[WebSocketAudioEngine] New server session started.");
        // The close handler also runs for connections that never opened (HTTP, failed
        // handshakes): only opened sessions count, and each goes down once.
        auto counted = std::make_shared<bool>(false);
        auto leave = [this, counted] {
            if (*counted) {
                *counted = false;
                connectedClientCount_.fetch_sub(1);
            }
        };
        session.onOpenHandler = [this, counted] {
            Logger::debug("[WebSocketAudioEngine] onOpen");
            *counted = true;
            connectedClientCount_.fetch_add(1);
        };
        session.onCloseHandler = [leave] {
            Logger::debug("[WebSocketAudioEngine] onClose");
            leave();
        };
        session.onErrorHandler = [leave](const std::string& text) {
            Logger::error("[WebSocketAudioEngine] onError: " + text);
            leave();
        };
        session.onMessageHandler = [this, &session, refused = false](const std::vector<uint8_t>& payload,
                                                                      bool isText) mutable {
            if (refused)
                return; // closing: what the peer still sends is not run
            if (isText) {
                Logger::error("[WebSocketAudioEngine] Text messages are not supported; send binary audio blocks.");
                return;
            }
            // Counted until the send queue has counted its own copy of the reply.
            ResourceLimits::BufferedAudio working;
            std::optional<std::vector<uint8_t>> reply = processBuffer(payload, working);
            if (!reply) {
                // As a connection whose message the budget refuses: closed, the peer may come back.
                refused = true;
                constexpr uint16_t code = websocket::WebSocketFrame::kCloseTryAgainLater;
                session.close({static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)});
                return;
            }
            session.send(*reply, false, websocket::WebSocketFrame::kDefaultMaxPayloadSize);
        };
    }

    // Control thread.
    uint32_t port_ = 0;
    bool portFromPool_ = true;
    std::shared_ptr<AudioGraph> graph_;
    std::unique_ptr<websocket::WebSocketServer> server_;

    // Written by the control thread, read per block.
    std::atomic<uint32_t> inputSampleRate_{16000};
    std::atomic<uint32_t> outputSampleRate_{16000};
    std::atomic<bool> stopRequested_{false};
    // Changed on the network thread, read by the control thread.
    std::atomic<int32_t> connectedClientCount_{0};
    std::shared_mutex processingMutex_;
};

WebSocketAudioEngine::WebSocketAudioEngine(const std::string& objectID, const ZVAnyMap& configuration)
    : Engine(objectID), impl_(std::make_unique<Impl>()) {
    for (const auto& [key, value] : configuration) {
        const Result<void> applied = setValue(key, value);
        // A port or rate out of range is refused like a value that does not convert: no engine
        // is made on a port or at a rate other than the one asked for.
        if (applied.isError() && (key == KEY_PORT || key == KEY_SAMPLE_RATE))
            throw std::invalid_argument(applied.error().message);
    }
    const ZVAnyMap typeInfo = getObjectTypeInfo();
    for (const char* name : {KEY_PORT, KEY_SAMPLE_RATE, KEY_HAS_CONNECTED_CLIENTS})
        registerProperty(name, getObjectProperty(typeInfo, name));
}

WebSocketAudioEngine::~WebSocketAudioEngine() {
    impl_->stop();
}

ZVAnyMap WebSocketAudioEngine::getObjectTypeInfo() {
    return ZVAnyMap{
        {OBJECT_TYPE_FIELD_TYPE, ZVAny("engine")},
        {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny("Zentrova.WebSocket")},
        {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny("Audio engine that streams audio over a WebSocket connection.")},
        {OBJECT_TYPE_FIELD_CONFIGURATION,
         ZVAny(ZVAnyMap{
             {KEY_PORT, configurationEntry(KEY_PORT, "The port number on which the WebSocket server listens for "
                                                     "incoming connections. May also be set later through the "
                                                     "property of the same name.")},
             {KEY_SAMPLE_RATE, configurationEntry(KEY_SAMPLE_RATE, "Sample rate of the transported audio, in Hz. May "
                                                                   "also be set later through the property of the "
                                                                   "same name.")},
         })},
        {OBJECT_TYPE_FIELD_PROPERTIES,
         ZVAny(ZVAnyMap{
             {KEY_PORT, TypeInfoEntry::property(
                            PROPERTY_TYPE_INT, false,
                            "The port number on which the WebSocket server listens for incoming connections.", ZVAny(0))},
             {KEY_SAMPLE_RATE,
              TypeInfoEntry::property(PROPERTY_TYPE_INT, false,
                                      "The sample rate (in Hz) for both input and output audio streams.", ZVAny(16000))},
             {KEY_HAS_CONNECTED_CLIENTS,
              TypeInfoEntry::property(PROPERTY_TYPE_BOOLEAN, true,
                                      "Returns whether there are any connected WebSocket clients.")},
         })},
    };
}

Result<void> WebSocketAudioEngine::setValue(const std::string& key, const ZVAny& value) {
    if (key == KEY_GRAPH) {
        if (impl_->server_ != nullptr)
            return Error{"Cannot replace the graph while the engine is running."};
        const ZVAnyMap configuration = ZVAny::convert<ZVAnyMap>(value);
        std::shared_ptr<AudioGraph> graph;
        std::string reason;
        try {
            std::unique_ptr<ZentrovaObject> created(ZentrovaObjectFactory::createGraph(configuration, this));
            if (auto* audioGraph = dynamic_cast<AudioGraph*>(created.get())) {
                created.release();
                graph.reset(audioGraph);
            }
        } catch (const std::exception& e) {
            Logger::error(std::string("[WebSocketAudioEngine] Could not create audio graph: ") + e.what());
            reason = std::string(" ") + e.what();
        }
        {
            std::unique_lock lock(impl_->processingMutex_);
            // The previous graph goes also when the new one failed.
            impl_->graph_ = std::move(graph);
        }
        if (impl_->graph_ == nullptr)
            return Error{"Failed to create AudioGraph from provided configuration." + reason};
        return {};
    }
    if (key == KEY_PORT) {
        const Result<uint32_t> port = ListenerSettings::readPort(value);
        if (port.isError())
            return port.error();
        impl_->setPort(port.value());
        return {};
    }
    if (key == KEY_SAMPLE_RATE) {
        const Result<uint32_t> rate = ListenerSettings::readSampleRate(value);
        if (rate.isError())
            return rate.error();
        impl_->inputSampleRate_.store(rate.value());
        impl_->outputSampleRate_.store(rate.value());
        return {};
    }
    return ZentrovaObject::setValue(key, value);
}

Result<ZVAny> WebSocketAudioEngine::getValue(const std::string& key) {
    if (key == KEY_PORT) {
        // While it listens, the port it is bound to: asked for port 0, it got one of the system's
        // choosing, and a client can only find it by that one.
        const uint32_t port = impl_->server_ != nullptr ? impl_->server_->getPort() : impl_->port_;
        return makeSuccess(ZVAny(static_cast<unsigned int>(port)));
    }
    if (key == KEY_SAMPLE_RATE)
        return makeSuccess(ZVAny(static_cast<unsigned int>(impl_->inputSampleRate_.load())));
    if (key == KEY_IS_RUNNING)
        return makeSuccess(ZVAny(impl_->server_ != nullptr && impl_->server_->isRunning()));
    if (key == KEY_HAS_CONNECTED_CLIENTS)
        return makeSuccess(ZVAny(impl_->connectedClientCount_.load() != 0));
    return Engine::getValue(key);
}

Result<ZVAny> WebSocketAudioEngine::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name == "start") {
        const Result<void> started = impl_->start();
        if (started.isError())
            return started.error();
        return makeSuccess(ZVAny());
    }
    if (name == "stop") {
        impl_->stop();
        return makeSuccess(ZVAny());
    }
    if (name == "getState") {
        Result<ZVAny> state = Engine::callAction(name, parameters);
        if (state.isError())
            return state;
        ZVAnyMap map = ZVAny::convert<ZVAnyMap>(state.value());
        if (impl_->graph_ != nullptr) {
            const Result<ZVAny> graphState = impl_->graph_->callAction("getState", ZVAnyMap());
            map.set(KEY_GRAPH, graphState.isError() ? ZVAny() : graphState.value());
        } else {
            map.set(KEY_GRAPH, ZVAny());
        }
        return makeSuccess(ZVAny(map));
    }
    return Engine::callAction(name, parameters);
}

uint32_t WebSocketAudioEngine::getListeningPort() const {
    return impl_->server_ != nullptr ? impl_->server_->getPort() : 0;
}

std::vector<uint8_t> WebSocketAudioEngine::processPayload(const std::vector<uint8_t>& payload) {
    ResourceLimits::BufferedAudio working;
    return impl_->processBuffer(payload, working).value_or(std::vector<uint8_t>());
}

} // namespace zentrova
