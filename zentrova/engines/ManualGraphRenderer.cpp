#include <zentrova/engines/ManualGraphRenderer.h>

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace zentrova {

namespace {

constexpr const char* KEY_GRAPH = "graph";
constexpr const char* KEY_IS_RUNNING = "isRunning";
constexpr const char* ACTION_PROCESS = "process";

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

    // The caller's "inputBuffer" as a planar view (an interleaved block split into the input
    // scratch), none when absent, or an error for anything but a non-null pointer.
    Result<std::optional<AudioBuffer<float>>> getDeinterleavedBuffer(const ZVAnyMap& params, const Block& block) {
        return getView(params, "inputBuffer", block, inputScratch_, true);
    }

    // The caller's "outputBuffer" as a planar view for the graph to write (the output scratch for
    // an interleaved block, merged back by writeOutputBuffer), none when absent, or an error.
    Result<std::optional<AudioBuffer<float>>> getOutputBuffer(const ZVAnyMap& params, const Block& block) {
        return getView(params, "outputBuffer", block, outputScratch_, false);
    }

    // Merges the graph's output into the caller's interleaved block; the planar and mono forms were
    // written in place. A block the graph did not process leaves the scratch as the previous block
    // had it, so the caller gets silence instead.
    void writeOutputBuffer(const ZVAnyMap& params, const Block& block, bool processed) {
        if (!block.interleaved)
            return;
        float* destination = params["outputBuffer"].toPtr();
        if (processed)
            conversion::interleave<float>(outputScratch_.getBuffers(), destination, block.channels, block.frames);
        else
            std::fill(destination, destination + size_t(block.channels) * block.frames, 0.0f);
    }

    // The caller's buffer under `key` as a view, or an error for anything but a non-null pointer.
    Result<std::optional<AudioBuffer<float>>> getView(const ZVAnyMap& params, const char* key, const Block& block,
                                                      buffer::AudioData<float>& scratch, bool copyIn) {
        const ZVAny* value = params.find(key);
        if (value == nullptr)
            return std::optional<AudioBuffer<float>>();
        float* pointer = value->toPtr();
        if (pointer == nullptr)
            return Error{"Parameter '" + std::string(key) + "' must be a non-null sample pointer."};
        if (block.channels == 1)
            return std::optional(AudioBuffer<float>(1, block.frames, block.sampleRate, pointer));
        if (block.interleaved) {
            if (copyIn)
                conversion::deinterleave<float>(pointer, scratch.getBuffers(), block.channels, block.frames);
            return std::optional(
                AudioBuffer<float>(block.channels, block.frames, false, block.sampleRate, scratch.getBuffers()));
        }
        // The host passes the address of its array of channel pointers through the float pointer.
        float** channels = reinterpret_cast<float**>(pointer);
        for (unsigned c = 0; c < block.channels; ++c) {
            if (channels[c] == nullptr)
                return Error{"Parameter '" + std::string(key) + "' holds a null channel pointer."};
        }
        return std::optional(AudioBuffer<float>(block.channels, block.frames, false, block.sampleRate, channels));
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
            if (applied.isSuccess() || key != KEY_GRAPH)
                continue;
            reason = applied.error().message;
        } catch (const std::exception& e) {
            reason = e.what();
        }
        Logger::error("[ManualGraphRenderer] Could not apply configuration '" + key + "': " + reason);
    }
}

ManualGraphRenderer::~ManualGraphRenderer() {
    impl_->releaseGraph();
}

Result<void> ManualGraphRenderer::setValue(const std::string& key, const ZVAny& value) {
    if (key != KEY_GRAPH)
        return Engine::setValue(key, value);
    const ZVAnyMap configuration = ZVAny::convert<ZVAnyMap>(value);
    std::unique_ptr<ZentrovaObject> created;
    try {
        created.reset(ZentrovaObjectFactory::createGraph(configuration, this));
    } catch (const std::exception& e) {
        // The previous graph stays attached and running.
        Logger::error(std::string("[ManualGraphRenderer] Could not create audio graph: ") + e.what());
        return Error{"Could not create audio graph."};
    }
    auto* graph = dynamic_cast<AudioGraph*>(created.get());
    if (graph == nullptr)
        return Error{"Could not create audio graph."};
    created.release();
    impl_->releaseGraph();
    impl_->graph_.reset(graph);
    const Result<void> started = graph->start();
    if (started.isError())
        Logger::error("[ManualGraphRenderer] Could not start audio graph: " + started.error().message);
    return {};
}

Result<ZVAny> ManualGraphRenderer::getValue(const std::string& key) {
    if (key == KEY_GRAPH) {
        if (impl_->graph_ == nullptr)
            return graphNotSet();
        return impl_->graph_->getValue("objectID");
    }
    if (key == KEY_IS_RUNNING)
        return makeSuccess(ZVAny(impl_->graph_ != nullptr && impl_->graph_->isRunning()));
    return Engine::getValue(key);
}

Result<ZVAny> ManualGraphRenderer::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name != ACTION_PROCESS)
        return Engine::callAction(name, parameters);
    if (impl_->graph_ == nullptr)
        return graphNotSet();

    Block block;
    block.channels = parameters.get<unsigned int>("numChannels");
    block.frames = parameters.get<unsigned int>("numFrames");
    block.sampleRate = parameters.get<unsigned int>("sampleRate");
    const bool hasBuffer = parameters.hasKey("inputBuffer") || parameters.hasKey("outputBuffer");
    if (hasBuffer && (block.channels == 0 || block.frames == 0))
        return Error{"numChannels and numFrames must be at least 1."};
    if (block.frames > ZentrovaSDK::getMaxNumberOfFrames())
        return Error{"numFrames exceeds the maximum of " + std::to_string(ZentrovaSDK::getMaxNumberOfFrames()) +
                     " frames per block."};
    if (block.channels > 1)
        block.interleaved = parameters.get<bool>("isInterleaved", false);
    if (block.interleaved && block.channels > SCRATCH_CHANNELS)
        return Error{"Interleaved blocks are limited to " + std::to_string(SCRATCH_CHANNELS) + " channels."};

    const auto input = impl_->getDeinterleavedBuffer(parameters, block);
    if (input.isError())
        return input.error();
    auto output = impl_->getOutputBuffer(parameters, block);
    if (output.isError())
        return output.error();
    std::optional<AudioBuffer<float>> inputView = input.value();
    std::optional<AudioBuffer<float>> outputView = output.value();

    bool processed = false;
    try {
        processed = impl_->graph_->processBuffer(inputView ? &*inputView : nullptr, outputView ? &*outputView : nullptr);
    } catch (const std::exception& e) {
        Logger::error("[ManualGraphRenderer] Audio graph processing failed: " + std::string(e.what()));
    } catch (...) {
        Logger::error("[ManualGraphRenderer] Audio graph processing failed.");
    }

    if (outputView)
        impl_->writeOutputBuffer(parameters, block, processed);
    return makeSuccess(ZVAny(processed));
}

} // namespace zentrova
