#include <zentrova/engines/ManualGraphRenderer.h>

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/RepeatedLog.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>

#include <algorithm>
#include <any>
#include <exception>
#include <optional>
#include <string_view>

namespace zentrova {

namespace {

constexpr const char* MANUAL_KEY_GRAPH = "graph";
constexpr const char* MANUAL_KEY_IS_RUNNING = "isRunning";
constexpr std::string_view ACTION_PROCESS = "process";
constexpr const char* MANUAL_KEY_INPUT_BUFFER = "inputBuffer";
constexpr const char* MANUAL_KEY_OUTPUT_BUFFER = "outputBuffer";
constexpr const char* MANUAL_KEY_IS_INTERLEAVED = "isInterleaved";
constexpr const char* MANUAL_KEY_NUM_CHANNELS = "numChannels";
constexpr const char* MANUAL_KEY_NUM_FRAMES = "numFrames";
constexpr const char* MANUAL_KEY_SAMPLE_RATE = "sampleRate";

Error graphNotSet() {
    return Error{"Audio graph is not set."};
}

// The caller's block geometry, read and checked once per call.
struct Block {
    unsigned channels = 0;
    unsigned frames = 0;
    unsigned sampleRate = 0;
    bool interleaved = false;
};

// The "process" entries of a parameter map, found in one walk over it instead of a lookup by text
// per key; null for a missing key.
struct BlockParameters {
    const ZVAny* inputBuffer = nullptr;
    const ZVAny* isInterleaved = nullptr;
    const ZVAny* numChannels = nullptr;
    const ZVAny* numFrames = nullptr;
    const ZVAny* outputBuffer = nullptr;
    const ZVAny* sampleRate = nullptr;
};

BlockParameters findBlockParameters(const ZVAnyMap& parameters) noexcept {
    BlockParameters found;
    for (const auto& [key, value] : parameters) {
        const std::string_view name = key;
        if (name == MANUAL_KEY_INPUT_BUFFER)
            found.inputBuffer = &value;
        else if (name == MANUAL_KEY_IS_INTERLEAVED)
            found.isInterleaved = &value;
        else if (name == MANUAL_KEY_NUM_CHANNELS)
            found.numChannels = &value;
        else if (name == MANUAL_KEY_NUM_FRAMES)
            found.numFrames = &value;
        else if (name == MANUAL_KEY_OUTPUT_BUFFER)
            found.outputBuffer = &value;
        else if (name == MANUAL_KEY_SAMPLE_RATE)
            found.sampleRate = &value;
        else if (name > MANUAL_KEY_SAMPLE_RATE)
            break; // keys are in byte order: none of ours comes after this one
    }
    return found;
}

// The entry's value as the map's typed lookup would give it. A missing key, or a value that does not
// convert, is handed to that very lookup, so the exception and its message are the map's own.
template <typename T>
T requiredEntry(const ZVAnyMap& parameters, const ZVAny* value, const char* key) {
    if (value != nullptr) {
        try {
            return ZVAny::convert<T>(*value);
        } catch (const std::bad_any_cast&) {
        }
    }
    return parameters.get<T>(key);
}

template <typename T>
T optionalEntry(const ZVAnyMap& parameters, const ZVAny* value, const char* key, T defaultValue) {
    if (value == nullptr)
        return defaultValue;
    try {
        return ZVAny::convert<T>(*value);
    } catch (const std::bad_any_cast&) {
    }
    return parameters.get<T>(key, defaultValue);
}

} // namespace

class ManualGraphRenderer::Impl {
public:
    Impl()
        : inputScratch_(SCRATCH_CHANNELS, ZentrovaSDK::getMaxNumberOfFrames()),
          outputScratch_(SCRATCH_CHANNELS, ZentrovaSDK::getMaxNumberOfFrames()) {}

    // Stops the graph before letting it go: a running graph holds per-run state that its own
    // teardown should not have to guess about.
    void releaseGraph() {
        if (graph_ != nullptr && graph_->isRunning())
            graph_->stop();
        graph_.reset();
    }

    // Merges the graph's output into the caller's interleaved block (`destination`); the planar and
    // mono forms were written in place. A block the graph did not process leaves the scratch as the
    // previous block had it, so the caller gets silence instead.
    void writeOutputBuffer(float* destination, const Block& block, bool processed) {
        if (!block.interleaved)
            return;
        if (processed)
            conversion::interleave<float>(outputScratch_.getBuffers(), destination, block.channels, block.frames);
        else
            std::fill(destination, destination + size_t(block.channels) * block.frames, 0.0f);
    }

    // The caller's buffer under `key` (its entry `value`, null when absent) as a view in `view`: the
    // input is split into the input scratch when interleaved (`copyIn`), the output gets the output
    // scratch for the graph to write and writeOutputBuffer to merge back. Nothing when absent; an
    // error for anything but a non-null pointer.
    Result<void> getView(const ZVAny* value, const char* key, const Block& block, buffer::AudioData<float>& scratch,
                         bool copyIn, std::optional<AudioBuffer<float>>& view) {
        if (value == nullptr)
            return {};
        float* pointer = value->toPtr();
        if (pointer == nullptr)
            return Error{"Parameter '" + std::string(key) + "' must be a non-null sample pointer."};
        if (block.channels == 1) {
            view.emplace(1, block.frames, block.sampleRate, pointer);
            return {};
        }
        if (block.interleaved) {
            if (copyIn)
                conversion::deinterleave<float>(pointer, scratch.getBuffers(), block.channels, block.frames);
            view.emplace(block.channels, block.frames, false, block.sampleRate, scratch.getBuffers());
            return {};
        }
        // The host passes the address of its array of channel pointers through the float pointer.
        float** channels = reinterpret_cast<float**>(pointer);
        for (unsigned c = 0; c < block.channels; ++c) {
            if (channels[c] == nullptr)
                return Error{"Parameter '" + std::string(key) + "' holds a null channel pointer."};
        }
        view.emplace(block.channels, block.frames, false, block.sampleRate, channels);
        return {};
    }

    std::unique_ptr<AudioGraph> graph_;
    buffer::AudioData<float> inputScratch_;
    buffer::AudioData<float> outputScratch_;
};

ManualGraphRenderer::ManualGraphRenderer(const std::string& objectID, const ZVAnyMap& config)
    : Engine(objectID), impl_(std::make_unique<Impl>()) {
    // An entry that cannot be applied leaves the engine without it: the engine is still created,
    // and "graph" can be set later. A graph that fails to build, and any entry that throws, is
    // logged; other keys are not this engine's ("properties" is the object factory's) and pass.
    for (const auto& [key, value] : config) {
        std::string reason;
        try {
            const Result<void> applied = setValue(key, value);
            if (applied.isSuccess() || key != MANUAL_KEY_GRAPH)
                continue;
            reason = applied.error().message;
        } catch (const std::exception& e) {
            reason = e.what();
        }
        Logger::error("[ManualGraphRenderer] Could not apply configuration '" + RepeatedLog::quoted(key) +
                      "': " + RepeatedLog::quoted(reason, RepeatedLog::kLineBytes));
    }
}

ManualGraphRenderer::~ManualGraphRenderer() {
    impl_->releaseGraph();
}

Result<void> ManualGraphRenderer::setValue(const std::string& key, const ZVAny& value) {
    if (key != MANUAL_KEY_GRAPH)
        return Engine::setValue(key, value);
    // Read in place: a description of thousands of nodes is not copied to be read once.
    const ZVAnyMap* held = value.asMap();
    const ZVAnyMap copied = held != nullptr ? ZVAnyMap() : ZVAny::convert<ZVAnyMap>(value);
    const ZVAnyMap& configuration = held != nullptr ? *held : copied;
    std::unique_ptr<ZentrovaObject> created;
    try {
        created.reset(ZentrovaObjectFactory::createGraph(configuration, this));
    } catch (const std::exception& e) {
        // The previous graph stays attached and running.
        Logger::error(std::string("[ManualGraphRenderer] Could not create audio graph: ") + e.what());
        return Error{std::string("Could not create audio graph. ") + e.what()};
    }
    auto* graph = dynamic_cast<AudioGraph*>(created.get());
    if (graph == nullptr)
        return Error{"Could not create audio graph."};
    // Started beside the graph it replaces: one that cannot start (its buffers would pass the memory
    // budget, say) goes, and the graph that ran runs on, untouched; the caller hears why.
    const Result<void> started = graph->start();
    if (started.isError()) {
        Logger::error("[ManualGraphRenderer] Could not start audio graph: " + started.error().message);
        return started.error();
    }
    created.release();
    impl_->releaseGraph();
    impl_->graph_.reset(graph);
    return {};
}

Result<ZVAny> ManualGraphRenderer::getValue(const std::string& key) {
    if (key == MANUAL_KEY_GRAPH) {
        if (impl_->graph_ == nullptr)
            return graphNotSet();
        return impl_->graph_->getValue("objectID");
    }
    if (key == MANUAL_KEY_IS_RUNNING)
        return makeSuccess(ZVAny(impl_->graph_ != nullptr && impl_->graph_->isRunning()));
    return Engine::getValue(key);
}

Result<ZVAny> ManualGraphRenderer::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name != ACTION_PROCESS)
        return Engine::callAction(name, parameters);
    if (impl_->graph_ == nullptr)
        return graphNotSet();

    const BlockParameters found = findBlockParameters(parameters);
    Block block;
    block.channels = requiredEntry<unsigned int>(parameters, found.numChannels, MANUAL_KEY_NUM_CHANNELS);
    block.frames = requiredEntry<unsigned int>(parameters, found.numFrames, MANUAL_KEY_NUM_FRAMES);
    block.sampleRate = requiredEntry<unsigned int>(parameters, found.sampleRate, MANUAL_KEY_SAMPLE_RATE);
    const bool hasBuffer = found.inputBuffer != nullptr || found.outputBuffer != nullptr;
    if (hasBuffer && (block.channels == 0 || block.frames == 0))
        return Error{"numChannels and numFrames must be at least 1."};
    if (block.frames > ZentrovaSDK::getMaxNumberOfFrames())
        return Error{"numFrames exceeds the maximum of " + std::to_string(ZentrovaSDK::getMaxNumberOfFrames()) +
                     " frames per block."};
    if (block.channels > 1)
        block.interleaved = optionalEntry<bool>(parameters, found.isInterleaved, MANUAL_KEY_IS_INTERLEAVED, false);
    if (block.interleaved && block.channels > SCRATCH_CHANNELS)
        return Error{"Interleaved blocks are limited to " + std::to_string(SCRATCH_CHANNELS) + " channels."};

    std::optional<AudioBuffer<float>> inputView;
    std::optional<AudioBuffer<float>> outputView;
    if (Result<void> read = impl_->getView(found.inputBuffer, MANUAL_KEY_INPUT_BUFFER, block, impl_->inputScratch_, true,
                                           inputView);
        read.isError())
        return read.error();
    if (Result<void> read = impl_->getView(found.outputBuffer, MANUAL_KEY_OUTPUT_BUFFER, block, impl_->outputScratch_,
                                           false, outputView);
        read.isError())
        return read.error();

    bool processed = false;
    try {
        processed = impl_->graph_->processBuffer(inputView ? &*inputView : nullptr, outputView ? &*outputView : nullptr);
    } catch (const std::exception& e) {
        Logger::error("[ManualGraphRenderer] Audio graph processing failed: " + std::string(e.what()));
    } catch (...) {
        Logger::error("[ManualGraphRenderer] Audio graph processing failed.");
    }

    if (outputView)
        impl_->writeOutputBuffer(found.outputBuffer->toPtr(), block, processed);
    return makeSuccess(ZVAny(processed));
}

} // namespace zentrova
