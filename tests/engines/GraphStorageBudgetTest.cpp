// With a budget for the audio held in memory (what `zentrova serve` sets), peers still made the
// process hold gigabytes through what graphs hold: one createEngine of 64 channels and 48,000-frame
// blocks with 64 sine generators to 64 outputs (a buffer pool of 752 MB), engines of 250 resampled
// sinks (2.5 MB of rings each), of pipes and resamplers (1.1 MB each). A graph's buffer pool, a
// fixed-rate graph's resampler and the nodes' own storage now count against that one budget
// before they are allocated: the engine that would pass it is refused by name, through JSON-RPC as
// a peer asks for it, and what is held stays within the budget.
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using nlohmann::json;

constexpr uint64_t kBudget = 64ull * 1024 * 1024;

void startSdk() {
    static test::TemporaryDirectory scratch;
    static const bool started = [] {
        const Result<std::string> initialized =
            Zentrova::initialize({{"tempDirPath", ZVAny(scratch.path())}});
        if (initialized.isError())
            throw std::runtime_error("SDK start-up failed: " + initialized.error().message);
        return true;
    }();
    (void)started;
}

json node(const std::string& type, const std::string& id, const json& config = json::object()) {
    return {{"type", type}, {"id", id}, {"config", config}};
}

// 64 sine generators, each to its own output of a graph of 64 channels and 48,000-frame blocks.
json sinesToOutputs(const std::string& id) {
    json graph = {{"maxNumberOfChannels", 64},   {"maxNumberOfFrames", 48000}, {"bufferSize", 48000},
                  {"numberOfInputs", 0},         {"numberOfOutputs", 64},      {"nodes", json::array()},
                  {"connections", json::array()}};
    for (int i = 0; i < 64; ++i) {
        const std::string sine = id + "-sine" + std::to_string(i);
        graph["nodes"].push_back(node("Zentrova.SineGenerator", sine));
        graph["connections"].push_back({{"sourceNode", sine},
                                        {"destinationNode", "outputNode"},
                                        {"sourceBusIndex", 0},
                                        {"destinationBusIndex", i}});
    }
    return graph;
}

// The same sines as the inner graph of a subgraph source: its pool is refused when the node is
// made, which must fail the engine rather than leave a silent node in it.
json subgraphOfSines(const std::string& id) {
    const json inner = {{"id", id + "-inner"}, {"config", sinesToOutputs(id)}};
    return {{"nodes", json::array({node("Zentrova.SubgraphSource", id + "-sub", {{"graph", inner}})})},
            {"connections", json::array()}};
}

json resampledSinks(const std::string& id, int count) {
    json graph = {{"nodes", json::array()}};
    for (int i = 0; i < count; ++i)
        graph["nodes"].push_back(node("Zentrova.ResampledSink", id + "-rs" + std::to_string(i),
                                      {{"sampleRate", 16000}, {"node", {{"type", "Zentrova.VUMeter"}}}}));
    return graph;
}

json pipesAndResamplers(const std::string& id, int count) {
    json graph = {{"nodes", json::array()}};
    for (int i = 0; i < count; ++i) {
        graph["nodes"].push_back(node("Zentrova.PipeSink", id + "-pipe" + std::to_string(i)));
        graph["nodes"].push_back(node("Zentrova.Resampler", id + "-resampler" + std::to_string(i),
                                      {{"inputSampleRate", 48000}, {"outputSampleRate", 16000}}));
    }
    return graph;
}

// A graph that runs at a fixed rate of 64 channels: its resampler's stages and FIFOs.
json fixedRate(const std::string&) {
    return {{"maxNumberOfChannels", 64},
            {"maxNumberOfFrames", 48000},
            {"bufferSize", 48000},
            {"sampleRate", 48000}};
}

class GraphStorageBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        startSdk();
        ResourceLimits::Settings limits;
        limits.maxBufferedAudioBytes = kBudget;
        ResourceLimits::set(limits);
        baseline_ = ResourceLimits::bufferedAudioBytesHeld();
    }

    void TearDown() override {
        destroyEngines();
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), baseline_)
            << "what the engines held is counted off";
        ResourceLimits::set({});
    }

    void destroyEngines() {
        for (const std::string& id : created_)
            call("callAction",
                 {{"objectURI", "zentrova"}, {"actionName", "destroyEngine"}, {"params", {{"engineID", id}}}});
        created_.clear();
    }

    json call(const std::string& method, const json& params) {
        return json::parse(
            rpc_.processCommand(json{{"id", 1}, {"method", method}, {"params", params}}.dump()));
    }

    static std::string errorOf(const json& reply) {
        return reply.contains("error") ? reply["error"].value("message", "") : std::string();
    }

    // createEngine of a manual engine with the graph; its error, empty when it was made.
    std::string createEngine(const std::string& id, const json& graph) {
        const json reply =
            call("createEngine",
                 {{"config", {{"type", "Zentrova.Manual"}, {"id", id}, {"config", {{"graph", graph}}}}}});
        const std::string error = errorOf(reply);
        if (error.empty())
            created_.push_back(id);
        return error;
    }

    ZentrovaJSONRPC rpc_;
    test::CapturingLogDestination log_{LogLevel::Error};
    uint64_t baseline_ = 0;
    std::vector<std::string> created_;
};

TEST_F(GraphStorageBudgetTest, EachAttackIsRefusedByNameAndWhatIsHeldStaysWithinTheBudget) {
    struct Attack {
        const char* name;
        int engines;
        std::function<json(const std::string&)> graph;
        const char* holder; // how the refusal names what would have passed the budget
    };
    const Attack attacks[] = {
        {"64 sines to 64 outputs of 64 channels and 48,000 frames", 4, sinesToOutputs,
         "An audio graph's buffer pool of 64 buffers of 64 channels and 48000 frames: "},
        {"250 resampled sinks", 6, [](const std::string& id) { return resampledSinks(id, 250); },
         "A resampled sink's ring and block: "},
        {"120 pipes and 120 resamplers", 4, [](const std::string& id) { return pipesAndResamplers(id, 120); },
         "A pipe's blocks: "},
        {"a fixed-rate graph of 64 channels", 4, fixedRate,
         "A fixed-rate audio graph's resampler of 64 channels"},
        {"a subgraph source of 64 sines to 64 outputs", 4, subgraphOfSines,
         "An audio graph's buffer pool of 64 buffers of 64 channels and 48000 frames: "},
    };
    const std::string setting =
        "exceeds the limit of " + std::to_string(kBudget) + " bytes (setting maxBufferedAudioBytes)";
    for (const Attack& attack : attacks) {
        for (int i = 0; i < attack.engines; ++i) {
            const std::string id = "attack" + std::to_string(i);
            const std::string error = createEngine(id, attack.graph(id));
            EXPECT_NE(error.find(setting), std::string::npos) << attack.name << ": " << error.substr(0, 400);
            EXPECT_NE(error.find(attack.holder), std::string::npos)
                << attack.name << ": " << error.substr(0, 400);
            EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), baseline_) << attack.name << ": nothing is kept";
            if (error.empty())
                break; // made: the next would only hold as much again
        }
        destroyEngines();
    }
}

TEST_F(GraphStorageBudgetTest, WhatFitsIsCountedWhileItIsHeldAndTheNextIsRefused) {
    // A pool of 2 buffers of 2 channels and 4,800 frames.
    json graph = {{"maxNumberOfChannels", 2},    {"maxNumberOfFrames", 4800}, {"bufferSize", 4800},
                  {"numberOfInputs", 0},         {"numberOfOutputs", 2},      {"nodes", json::array()},
                  {"connections", json::array()}};
    for (int i = 0; i < 2; ++i) {
        const std::string sine = "small-sine" + std::to_string(i);
        graph["nodes"].push_back(node("Zentrova.SineGenerator", sine));
        graph["connections"].push_back({{"sourceNode", sine},
                                        {"destinationNode", "outputNode"},
                                        {"sourceBusIndex", 0},
                                        {"destinationBusIndex", i}});
    }
    ASSERT_EQ(createEngine("small", graph), "");
    const uint64_t pool = ResourceLimits::bufferedAudioBytesHeld() - baseline_;
    EXPECT_GE(pool, 2u * 2 * 4800 * sizeof(float));
    EXPECT_LT(pool, 2u * 2 * 4800 * sizeof(float) + 64 * 1024);

    // Resampled sinks one engine after another: each engine's rings count until the budget is spent.
    int made = 0;
    std::string refused;
    for (int i = 0; i < 40 && refused.empty(); ++i) {
        const std::string id = "sinks" + std::to_string(i);
        refused = createEngine(id, resampledSinks(id, 4));
        made += refused.empty() ? 1 : 0;
    }
    const uint64_t held = ResourceLimits::bufferedAudioBytesHeld();
    EXPECT_LE(held, kBudget);
    EXPECT_GT(held, kBudget - 4 * 3 * 1024 * 1024) << "engines were refused while room was left";
    EXPECT_GT(made, 3);
    EXPECT_NE(refused.find("(setting maxBufferedAudioBytes)"), std::string::npos) << refused;

    // What an engine lets go of can be taken again.
    ASSERT_TRUE(errorOf(call("callAction", {{"objectURI", "zentrova"},
                                            {"actionName", "destroyEngine"},
                                            {"params", {{"engineID", "sinks0"}}}}))
                    .empty());
    created_.erase(std::find(created_.begin(), created_.end(), "sinks0"));
    EXPECT_LT(ResourceLimits::bufferedAudioBytesHeld(), held);
    EXPECT_EQ(createEngine("again", resampledSinks("again", 4)), "");
}

} // namespace
} // namespace zentrova
