#pragma once

// Shared by the WebSocket engine and node tests: start-up with the built-in and fixture node
// factories, graph descriptions, mono sample blocks, and float payloads.

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/network/WebSocketAudioBuffer.h>
#include <tests/support/TestNodeFactory.h>
#include <tests/support/ToolRunner.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::test {

// The SDK started once per program (in a private temporary directory), with the fixture nodes.
inline void prepareNetworkAudioTests() {
    static TemporaryDirectory scratch;
    static const bool started = [] {
        const Result<std::string> initialized = Zentrova::initialize({{"tempDirPath", ZVAny(scratch.path())}});
        if (initialized.isError())
            throw std::runtime_error("SDK start-up failed: " + initialized.error().message);
        ZentrovaObjectFactory::addNodeFactory(std::make_shared<TestNodeFactory>());
        return true;
    }();
    (void)started;
}

inline ZVAny nodeEntry(const std::string& type, const std::string& id, const ZVAnyMap& config = {}) {
    return ZVAny(ZVAnyMap{{"type", ZVAny(type)}, {"id", ZVAny(id)}, {"config", ZVAny(config)}});
}

inline ZVAny link(const std::string& from, const std::string& to) {
    return ZVAny(ZVAnyMap{{"sourceNode", ZVAny(from)}, {"destinationNode", ZVAny(to)}});
}

// A graph configuration: nodes and links, mono, with a capacity of maxFrames.
inline ZVAnyMap graphConfig(ZVAnyVector nodes, ZVAnyVector links, uint32_t maxFrames = 4096) {
    return ZVAnyMap{{"maxNumberOfChannels", ZVAny(1u)},
                    {"maxNumberOfFrames", ZVAny(maxFrames)},
                    {"nodes", ZVAny(nodes)},
                    {"connections", ZVAny(links)}};
}

// inputNode -> amp (x2, exact) -> outputNode, as the engine's "graph" value.
inline ZVAnyMap doublingGraph(const std::string& id, uint32_t maxFrames = 4096) {
    return ZVAnyMap{{"id", ZVAny(id)},
                    {"config", ZVAny(graphConfig({nodeEntry("Test.Processor", id + "-amp", {{"gain", ZVAny(2.0f)}})},
                                                 {link("inputNode", id + "-amp"), link(id + "-amp", "outputNode")},
                                                 maxFrames))}};
}

// One mono block of owned samples.
struct MonoBlock {
    explicit MonoBlock(uint32_t frames, uint32_t rate = 16000)
        : samples(frames, 0.0f), buffer(1, frames, rate, samples.data()) {}
    MonoBlock(const MonoBlock&) = delete;
    MonoBlock& operator=(const MonoBlock&) = delete;
    std::vector<float> samples;
    AudioBuffer<float> buffer;
};

inline std::vector<float> ramp(std::size_t count, float first = 1.0f) {
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = first + static_cast<float>(i);
    return v;
}

} // namespace zentrova::test
