#pragma once

// Shared by the node tests: SDK start-up with the built-in and fixture node factories, owned
// planar blocks viewed as AudioBuffers, bus and format lists over them, and a manual engine rig
// that runs a graph description block by block in the caller's memory.

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/engines/ManualGraphRenderer.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "../support/ResultText.h"
#include "../support/TestNodeFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::test {

// Nodes need a started SDK; graphs create their nodes through the object factory. The built-in and
// the fixture node factories are registered once per test program.
inline void prepareNodeTests() {
    ZentrovaSDK::markInitializedForTesting();
    static const bool registered = [] {
        ZentrovaObjectFactory::addNodeFactory(std::make_shared<ZentrovaNodeFactory>());
        ZentrovaObjectFactory::addNodeFactory(std::make_shared<TestNodeFactory>());
        return true;
    }();
    (void)registered;
}

// Planar samples of a fixed shape, owned, viewed as one AudioBuffer.
struct Block {
    Block(unsigned channels, unsigned frames, unsigned rate = 48000, float value = 0.0f)
        : storage(channels, std::vector<float>(frames, value)), pointers(channels),
          buffer(channels, frames, false, rate, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c)
            pointers[c] = storage[c].data();
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    void fill(float value) {
        for (auto& channel : storage)
            std::fill(channel.begin(), channel.end(), value);
    }
    void fillChannel(unsigned channel, float value) {
        std::fill(storage[channel].begin(), storage[channel].end(), value);
    }
    // True when every sample of the channel (every channel by default) equals value exactly.
    bool allEqual(float value) const {
        for (const auto& channel : storage)
            if (std::any_of(channel.begin(), channel.end(), [&](float s) { return s != value; }))
                return false;
        return true;
    }
    bool channelEquals(unsigned channel, float value) const {
        return std::all_of(storage[channel].begin(), storage[channel].end(),
                           [&](float s) { return s == value; });
    }
    unsigned channels() const { return static_cast<unsigned>(storage.size()); }

    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// A bus list with the given blocks as buses; null leaves a bus unconnected.
inline AudioBusVector busesOver(std::initializer_list<Block*> blocks) {
    AudioBusVector buses(static_cast<unsigned>(blocks.size()));
    unsigned i = 0;
    for (Block* block : blocks)
        buses.getBus(i++).setBuffer(block != nullptr ? &block->buffer : nullptr);
    return buses;
}

inline AudioBusFormatVector formatList(std::initializer_list<AudioBusFormat> formats) {
    return AudioBusFormatVector(std::vector<AudioBusFormat>(formats));
}

// The object the object store files under the ID, as the class the test expects.
template <typename NodeClass> NodeClass& storedNode(const std::string& objectID) {
    auto found = ZentrovaObjectStore::getInstance().findObjectByID(objectID);
    if (!found.has_value())
        throw std::runtime_error("no object " + objectID);
    auto* node = dynamic_cast<NodeClass*>(*found);
    if (node == nullptr)
        throw std::runtime_error(objectID + " is not of the expected class");
    return *node;
}

// A manual engine over a graph description, processing planar blocks of `channels` x `frames` at
// 48 kHz from `input` into `output` (the input is handed over only when the graph reads it).
class ManualRig {
public:
    ManualRig(const std::string& engineID, const ZVAnyMap& graph, unsigned channels, unsigned frames)
        : engine_(engineID, ZVAnyMap{{"graph", ZVAny(graph)}}), input(channels, frames),
          output(channels, frames) {}

    // One block; the output is first filled with a value no node writes, so that an untouched
    // sample shows.
    bool process(bool withInput = true) {
        output.fill(-99.0f);
        ZVAnyMap params{{"numChannels", ZVAny(input.channels())},
                        {"numFrames", ZVAny(static_cast<unsigned>(input.storage[0].size()))},
                        {"sampleRate", ZVAny(48000u)},
                        {"outputBuffer", ZVAny(pointerArray(output))}};
        if (withInput)
            params.set("inputBuffer", ZVAny(pointerArray(input)));
        const Result<ZVAny> result = engine_.callAction("process", params);
        EXPECT_TRUE(result.isSuccess()) << (result.isError() ? result.error().message : "");
        return result.isSuccess() && ZVAny::convert<bool>(result.value());
    }

    ZentrovaObject& engine() { return engine_; }

    // The engine's graph, for adding application nodes: stop it, add and connect, start it again.
    AudioGraph& graph() {
        const std::string id = ZVAny::convert<std::string>(engine_.getValue("graph").value());
        return storedNode<AudioGraph>(id);
    }

private:
    // Several channels travel as the address of the channel pointer array; one as the samples.
    static float* pointerArray(Block& block) {
        if (block.channels() == 1)
            return block.pointers[0];
        return reinterpret_cast<float*>(block.pointers.data());
    }

    ManualGraphRenderer engine_;

public:
    Block input;
    Block output;
};

// Graph description helpers: nodes as {type, id, config} and connections by node IDs and buses.
inline ZVAny nodeEntry(const std::string& type, const std::string& id, const ZVAnyMap& config = {}) {
    return ZVAny(ZVAnyMap{{"type", ZVAny(type)}, {"id", ZVAny(id)}, {"config", ZVAny(config)}});
}

inline ZVAny connection(const std::string& source, unsigned sourceBus, const std::string& destination,
                        unsigned destinationBus) {
    return ZVAny(ZVAnyMap{{"sourceNode", ZVAny(source)},
                          {"sourceBusIndex", ZVAny(sourceBus)},
                          {"destinationNode", ZVAny(destination)},
                          {"destinationBusIndex", ZVAny(destinationBus)}});
}

// A constant source ("Test.Source") of the given width at 48 kHz and `frames` per block.
inline ZVAny constantSource(const std::string& id, float level, unsigned channels, unsigned frames) {
    return nodeEntry("Test.Source", id,
                     ZVAnyMap{{"level", ZVAny(level)},
                              {"sampleRate", ZVAny(48000u)},
                              {"numberOfChannels", ZVAny(channels)},
                              {"numberOfFrames", ZVAny(frames)}});
}

// Room for up to 8 channels on every connection (a graph allows 2 unless told otherwise).
inline ZVAnyMap graphOf(const std::string& id, ZVAnyVector nodes, ZVAnyVector connections) {
    return ZVAnyMap{{"id", ZVAny(id)},
                    {"config", ZVAny(ZVAnyMap{{"maxNumberOfChannels", ZVAny(8u)},
                                              {"nodes", ZVAny(std::move(nodes))},
                                              {"connections", ZVAny(std::move(connections))}})}};
}

// A node value read as a float; a key the node does not have fails the test and reads as NaN.
inline float floatValue(ZentrovaObject& node, const std::string& key) {
    const Result<ZVAny> value = node.getValue(key);
    EXPECT_TRUE(value.isSuccess()) << key;
    return value.isSuccess() ? ZVAny::convert<float>(value.value()) : NAN;
}

// The node types whose construction opens sockets.
inline bool opensSockets(const std::string& type) {
    return type == "WebSocketClient" || type == "WebSocketServer";
}

inline bool isStored(const std::string& id) {
    return ZentrovaObjectStore::getInstance().findObjectByID(id).has_value();
}

// Makes a node of the class with the configuration, as often as called.
template <typename NodeClass> std::function<std::unique_ptr<AudioNode>()> makerOf(ZVAnyMap config = {}) {
    return [config] { return std::make_unique<NodeClass>(config); };
}

} // namespace zentrova::test
