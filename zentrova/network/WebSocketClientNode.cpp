#include <zentrova/network/WebSocketClientNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/NetworkPolicy.h>
#include <zentrova/core/TaskRunner.h>
#include <zentrova/network/WebSocketAudioBuffer.h>
#include <zentrova/network/websocket/WebSocketClient.h>
#include <zentrova/network/websocket/WebSocketFrame.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>

namespace zentrova {

WebSocketClientNode::WebSocketClientNode(const ZVAnyMap& configuration)
    : threads_(2, "[WebSocketClientNode]"), sendRing_(RING_FRAMES, 1, false), receiveRing_(RING_FRAMES, 1, false),
      sendScratch_(RING_FRAMES), receiveScratch_(RING_FRAMES) {
    const std::string url = configuration.hasKey("url") ? configuration.get<std::string>("url") : DEFAULT_URL;
    registerConfiguration("url", getNodeTypeInfo().getConfiguration("url"), ZVAny(url));
    createWebSocketClient(url);
    sendTask_ = std::make_unique<async::TaskRunner>(SEND_INTERVAL_MS, [this] { sendQueued(); });
    sendTask_->start();
}

WebSocketClientNode::~WebSocketClientNode() {
    sendTask_.reset();
    client_.reset();
}

NodeTypeInfo WebSocketClientNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "WebSocketClient";
    info.displayName = "WebSocket Client";
    info.description = "A node that sends and receives audio data over WebSocket.";
    info.categories = {NODE_CATEGORY_RTC};
    info.configuration = ZVAnyMap{
        {"url", ZVAny(ZVAnyMap{
                    {CONFIGURATION_FIELD_DESCRIPTION, ZVAny("The WebSocket server URL.")},
                    {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_STRING)},
                })},
    };
    info.properties = ZVAnyMap();
    info.actions = ZVAnyMap();
    info.events = ZVAnyMap();
    return info;
}

void WebSocketClientNode::createWebSocketClient(const std::string& url) {
    // The sending task reads the client: it pauses while the client is replaced. The old client
    // (and its network thread, the receive ring's producer) ends before the new one starts, so
    // the ring never has two producers.
    if (sendTask_)
        sendTask_->stop();
    client_.reset();
    auto client = std::make_unique<websocket::WebSocketClient>(url, std::vector<std::string>{}, 4000, 2000, "");
    client->setMaxMessageBytes(WebSocketAudioBuffer::MAX_PAYLOAD_BYTES);
    // What the server sends is audio held in memory until it is played or dropped: it counts with
    // the process's one budget for that, as what the server nodes and engines receive does.
    client->setReceivedMessagesCountAsBufferedAudio(true);
    // The URL may come from a peer: under the process's network policy it does not reach this
    // machine or its link unless the host allows that name.
    client->setEndpointCheck([](const std::string& host, const std::string& address) {
        std::optional<std::string> refusal = NetworkPolicy::fetchRefusal(host, address);
        if (refusal)
            Logger::warning("[WebSocketClientNode] " + *refusal);
        return refusal;
    });
    client->onOpenHandler = [] { Logger::debug("[WebSocketClientNode] onOpen"); };
    client->onCloseHandler = [] { Logger::debug("[WebSocketClientNode] onClose"); };
    client->onErrorHandler = [](const std::string& text) { Logger::debug("[WebSocketClientNode] onError: " + text); };
    client->onMessageHandler = [this](const std::vector<uint8_t>& payload, bool isText) { onMessage(payload, isText); };
    client_ = std::move(client);
    client_->start();
    if (sendTask_)
        sendTask_->start();
}

bool WebSocketClientNode::isConnected() const {
    return client_ != nullptr && client_->isOpen();
}

void WebSocketClientNode::onMessage(const std::vector<uint8_t>& payload, bool isText) {
    if (isText)
        return;
    if (payload.size() % sizeof(float) != 0) {
        Logger::warning("[WebSocketClientNode] Message dropped: Payload size is not a multiple of float size (4 bytes).");
        return;
    }
    // What does not fit is dropped: the ring never waits for the audio thread. Only what fits is
    // converted, in storage of the ring's size, never a copy of the whole message.
    const auto frames = static_cast<uint32_t>(
        std::min<std::size_t>(payload.size() / sizeof(float), receiveRing_.getAvailableFramesToProduce()));
    if (frames == 0)
        return;
    WebSocketAudioBuffer::bytesToFloats(payload.data(), frames, receiveScratch_.data());
    const AudioBuffer<float> view(1, frames, 0, receiveScratch_.data());
    receiveRing_.produce(view, frames);
}

void WebSocketClientNode::sendQueued() {
    const uint32_t available = sendRing_.getAvailableFramesToConsume();
    if (available == 0)
        return;
    if (!isConnected()) {
        // Nobody to send to: what waits would only grow stale.
        sendRing_.discard(available);
        return;
    }
    AudioBuffer<float> block(1, available, 0, sendScratch_.data());
    const uint32_t taken = sendRing_.consume(block, available);
    client_->send(WebSocketAudioBuffer::floatsToBytes(sendScratch_.data(), taken), false,
                  websocket::WebSocketFrame::kDefaultMaxPayloadSize);
}

bool WebSocketClientNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    return AudioBusFormat::matchBusFormats(input, output) && input.numberOfChannels == 1 &&
           output.numberOfChannels == 1;
}

bool WebSocketClientNode::process(AudioBus& input, AudioBus& output) noexcept {
    if (const AudioBuffer<float>* in = input.getBuffer()) {
        const uint32_t frames = in->getNumberOfFrames();
        if (frames <= sendRing_.getAvailableFramesToProduce())
            sendRing_.produce(*in, frames);
        else
            droppedInputBlocks_.fetch_add(1, std::memory_order_relaxed);
    }
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return true;
    const uint32_t frames = out->getNumberOfFrames();
    if (receiveRing_.getAvailableFramesToConsume() >= frames)
        receiveRing_.consume(*out, frames);
    else
        out->clear();
    return true;
}

} // namespace zentrova
