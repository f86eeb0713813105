/*
 * Exposes a live audio engine through string keys and action names, and owns both the bridge that
 * plays and the graph it plays. Configuration and later changes both pass through setValue, which
 * builds a new graph or hands a switch to the bridge; "start" then lends the graph to the bridge
 * as a raw pointer. That loan sets the order of calls: a graph must be set before starting, can be
 * replaced only while stopped, and must outlive the bridge.
 */
#include <zentrova/platform/apple/audio/RealTimeGraphRenderer.h>

#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/platform/apple/audio/ZVAudioEngine.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <exception>

namespace zentrova {

namespace {

constexpr const char* KEY_GRAPH = "graph";
constexpr const char* KEY_IS_RUNNING = "isRunning";
constexpr const char* KEY_MICROPHONE = "microphoneEnabled";
constexpr const char* KEY_A2DP = "allowBluetoothA2DP";
constexpr const char* KEY_VOICE_PROCESSING = "voiceProcessingEnabled";

ZVAnyMap propertyEntry(const char* description) {
    return ZVAnyMap{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_BOOLEAN)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny(description)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
    };
}

} // namespace

// Members are destroyed in reverse order of declaration, so left to itself this type would drop
// the graph before the bridge that may still use it. The renderer's destructor therefore resets
// both by hand in the opposite order.
class RealTimeGraphRenderer::Impl {
public:
    std::shared_ptr<ZVAudioEngine> audioEngine = ZVAudioEngine::create(true);
    std::shared_ptr<AudioGraph> graph;
};

RealTimeGraphRenderer::RealTimeGraphRenderer(const std::string& objectID, const ZVAnyMap& configuration)
    : Engine(objectID), impl_(std::make_unique<Impl>()) {
    setObjectSubtype("Zentrova.Realtime");
    // The bridge already exists here, because impl_ is made in the initializer list, so the
    // switches can be forwarded at once. A refused entry is dropped and the remaining ones are
    // still applied.
    for (const auto& [key, value] : configuration)
        (void)setValue(key, value);
    registerProperty(KEY_A2DP, propertyEntry("Whether to allow Bluetooth A2DP devices for audio input/output."));
    registerProperty(KEY_MICROPHONE, propertyEntry("Whether the microphone is enabled for audio input."));
}

RealTimeGraphRenderer::~RealTimeGraphRenderer() {
    // The bridge first: its stop keeps the audio thread out of the graph, and its end shuts the
    // back end down (queue drained, unit disposed). Only then may the graph go.
    if (impl_->audioEngine->isRunning())
        impl_->audioEngine->stop();
    impl_->audioEngine.reset();
    impl_->graph.reset();
}

ZVAudioEngine& RealTimeGraphRenderer::audioEngine() const { return *impl_->audioEngine; }

Result<void> RealTimeGraphRenderer::setValue(const std::string& key, const ZVAny& value) {
    if (key == KEY_GRAPH) {
        // The conversion comes before the running check, so a value that is not a map throws even
        // when the engine would have refused it anyway.
        const ZVAnyMap configuration = ZVAny::convert<ZVAnyMap>(value);
        // The bridge runs the graph it was given without owning it: it must not change underneath.
        if (impl_->audioEngine->isRunning())
            return Error{"Could not set audio graph while the engine is running."};
        // The new object stays in this pointer until it proves to be an AudioGraph. On every
        // failure path it is freed here and the graph set earlier stays in place.
        std::unique_ptr<ZentrovaObject> created;
        try {
            created.reset(ZentrovaObjectFactory::createGraph(configuration, this));
        } catch (const std::exception& e) {
            ZVLogger::error(std::string("[RealTimeGraphRenderer] Could not create audio graph: ") + e.what());
            return Error{std::string("Could not create audio graph. ") + e.what()};
        }
        auto* graph = dynamic_cast<AudioGraph*>(created.get());
        if (graph == nullptr)
            return Error{"Could not create audio graph."};
        // Ownership moves from the temporary pointer to the shared one; releasing first keeps the
        // object from being deleted twice.
        created.release();
        impl_->graph.reset(graph);
        return {};
    }
    if (key == KEY_MICROPHONE) {
        impl_->audioEngine->setMicrophoneEnabled(ZVAny::convert<bool>(value));
        return {};
    }
    if (key == KEY_A2DP) {
        impl_->audioEngine->setAllowBluetoothA2DP(ZVAny::convert<bool>(value));
        return {};
    }
    if (key == KEY_VOICE_PROCESSING) {
        impl_->audioEngine->setVoiceProcessingEnabled(ZVAny::convert<bool>(value));
        return {};
    }
    // Unknown keys, "isRunning" among them, go to the base object, which decides whether they are
    // accepted.
    return ZentrovaObject::setValue(key, value);
}

// The switches are read back from the bridge rather than from a copy kept here, so the answer is
// the bridge's present value. Asking for "graph" before one is set is an error, not an empty
// value.
Result<ZVAny> RealTimeGraphRenderer::getValue(const std::string& key) {
    if (key == KEY_GRAPH) {
        if (!impl_->graph)
            return Error{"No audio graph is set."};
        return makeSuccess(ZVAny(impl_->graph->getObjectID()));
    }
    if (key == KEY_IS_RUNNING)
        return makeSuccess(ZVAny(impl_->audioEngine->isRunning()));
    if (key == KEY_MICROPHONE)
        return makeSuccess(ZVAny(impl_->audioEngine->microphoneEnabled()));
    if (key == KEY_A2DP)
        return makeSuccess(ZVAny(impl_->audioEngine->allowBluetoothA2DP()));
    if (key == KEY_VOICE_PROCESSING)
        return makeSuccess(ZVAny(impl_->audioEngine->voiceProcessingEnabled()));
    return Engine::getValue(key);
}

Result<ZVAny> RealTimeGraphRenderer::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name == "start") {
        const Result<void> started = start();
        if (started.isError())
            return started.error();
        return makeSuccess(ZVAny());
    }
    if (name == "stop") {
        const Result<void> stopped = stop();
        if (stopped.isError())
            return stopped.error();
        return makeSuccess(ZVAny());
    }
    // The base class supplies the state map and this class adds the graph's state to it. If the
    // base call fails, its error is returned unchanged.
    if (name == "getState") {
        Result<ZVAny> state = Engine::callAction(name, parameters);
        if (state.isError())
            return state;
        ZVAnyMap map = ZVAny::convert<ZVAnyMap>(state.value());
        // Stays empty when there is no graph or the graph cannot report its state, so the "graph"
        // key is present either way and the action still succeeds.
        ZVAny graphState;
        if (impl_->graph) {
            const Result<ZVAny> own = impl_->graph->callAction("getState", ZVAnyMap());
            if (own.isSuccess())
                graphState = own.value();
        }
        map.set(KEY_GRAPH, graphState);
        return makeSuccess(ZVAny(map));
    }
    return Engine::callAction(name, parameters);
}

Result<void> RealTimeGraphRenderer::start() {
    if (!impl_->graph)
        return Error{"audioGraph has not been set"};
    // A device or unit that cannot start is the caller's to know: the engine's "start" answers why.
    std::string failure;
    // Only a raw pointer is lent, so impl_->graph has to keep the graph alive until the bridge
    // stops; setValue and the destructor both hold to this.
    if (!impl_->audioEngine->startAudioGraph(impl_->graph.get(), &failure))
        return Error{failure};
    return {};
}

// The check compares the calling thread only: it does not ask whether the engine is running, so
// destruction from another thread is allowed during playback.
Result<void> RealTimeGraphRenderer::canBeDestroyed() const {
    if (sim::AudioHardware::isDeviceThread())
        return Error{"Could not destroy the engine from the audio thread."};
    return {};
}

// The bridge reports a refusal as false, which is turned into an error text here.
Result<void> RealTimeGraphRenderer::stop() {
    if (!impl_->audioEngine->stop())
        return Error{"Could not stop the engine from the audio thread."};
    return {};
}

} // namespace zentrova
