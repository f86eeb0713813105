// What `zentrova types --node X` says a node holds when made without configuration, against what
// such a node answers: every node type is made fresh in one `zentrova rpc` run, and each key that
// a graph file may set ("inAGraphFile", "keys") is held to the node's getValue, its configuration
// ("getConfiguration"), its bus counts, or, for the few keys no request reads, the node itself.
#include "HostTest.h"

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/Node.h>
#include <zentrova/media/DiagnosticRecorderNode.h>
#include <zentrova/nodes/ResampledSinkNode.h>
#include <zentrova/nodes/ResampledSourceNode.h>
#include <zentrova/nodes/ResamplerNode.h>
#include <zentrova/nodes/TimelineNode.h>
#include <zentrova/nodes/TimelineQuantizedTriggerNode.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// The node itself, for keys it reads that no request answers: what its accessor says.
using NodeReading = std::function<nlohmann::json(Node&)>;

template <typename NodeClass>
NodeReading readWith(std::function<nlohmann::json(NodeClass&)> read) {
    return [read](Node& node) {
        auto* typed = dynamic_cast<NodeClass*>(&node);
        return typed != nullptr ? read(*typed) : nlohmann::json("not a " + std::string(typeid(NodeClass).name()));
    };
}

const std::map<std::string, NodeReading>& readByTheNode() {
    static const std::map<std::string, NodeReading> readings{
        {"Timeline bpm", readWith<TimelineNode>([](TimelineNode& n) { return nlohmann::json(n.getBpm()); })},
        {"TimelineQuantizedTrigger bpm",
         readWith<TimelineQuantizedTriggerNode>([](TimelineQuantizedTriggerNode& n) { return nlohmann::json(n.getBpm()); })},
        {"TimelineQuantizedTrigger quantization",
         readWith<TimelineQuantizedTriggerNode>(
             [](TimelineQuantizedTriggerNode& n) { return nlohmann::json(n.getQuantization()); })},
        {"Resampler inputSampleRate",
         readWith<ResamplerNode>([](ResamplerNode& n) { return nlohmann::json(n.getInputSampleRate()); })},
        {"Resampler outputSampleRate",
         readWith<ResamplerNode>([](ResamplerNode& n) { return nlohmann::json(n.getOutputSampleRate()); })},
        {"ResampledSource sampleRate",
         readWith<ResampledSourceNode>([](ResampledSourceNode& n) { return nlohmann::json(n.getInternalSampleRate()); })},
        {"DiagnosticRecorder sampleSeconds",
         readWith<DiagnosticRecorderNode>([](DiagnosticRecorderNode& n) { return nlohmann::json(n.getSampleSeconds()); })},
        {"ResampledSink sampleRate",
         readWith<ResampledSinkNode>([](ResampledSinkNode& n) { return nlohmann::json(n.getInternalSampleRate()); })},
    };
    return readings;
}

// Keys no request and no accessor reads before the node is given something: said as the defaults
// their readers start from.
const std::map<std::string, std::string>& unread() {
    static const std::map<std::string, std::string> keys{
        // Held by the loaded audio: a player answers them only once something is loaded.
        {"SynchronizedAudioPlayer endOffset", "no audio loaded"},
        {"SynchronizedAudioPlayer startOffset", "no audio loaded"},
        {"SynchronizedAudioPlayer repeat", "no audio loaded"},
        {"SynchronizedAudioPlayer offset", "no audio loaded"},
        // Read as a recording starts, which takes a running graph.
        {"Recorder numberOfRecordedChannels", "read as a recording starts"},
        {"Recorder recordingSampleRate", "read as a recording starts"},
        // What a node wraps or holds: nothing until given.
        {"ResampledSource node", "nothing wrapped"},
        {"ResampledSink node", "nothing wrapped"},
        {"SubgraphSource graph", "no graph"},
        {"SubgraphSink graph", "no graph"},
        {"SubgraphProcessor graph", "no graph"},
        // A sink makes a pipe of its own, under a new ID ("pipe1", "pipe2"), when it is made.
        {"PipeSink pipeID", "an ID of its own"},
    };
    return keys;
}

// Nodes that open sockets as they are made are not made here (tests/network holds them).
bool opensSockets(const std::string& type) {
    return type == "WebSocketClient" || type == "WebSocketServer";
}

// Numbers alike as the single-precision values nodes hold: `types` prints a float in its shortest
// form (0.28), getValue as the double it widens to (0.2800000011920929).
bool sameValue(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number() && b.is_number())
        return static_cast<float>(a.get<double>()) == static_cast<float>(b.get<double>());
    return a == b;
}

class HostNodeDefaultsTest : public HostTest {};

} // namespace

TEST_F(HostNodeDefaultsTest, EveryKeyAGraphFileMaySetShowsItsTypeAndTheDefaultANewNodeHolds) {
    std::vector<std::string> types;
    for (const std::string& type : ZentrovaNodeFactory::getBuiltInNodeTypeNames())
        if (!opensSockets(type))
            types.push_back(type);

    // What the host says of each type, a few runs at a time: one run each, one after another,
    // takes minutes on a loaded machine.
    std::map<std::string, nlohmann::json> sections;
    constexpr size_t kAtOnce = 6;
    for (size_t first = 0; first < types.size(); first += kAtOnce) {
        std::vector<std::unique_ptr<HostProcess>> running;
        for (size_t i = first; i < std::min(types.size(), first + kAtOnce); ++i)
            running.push_back(start({"types", "--node", types[i]}));
        for (size_t i = 0; i < running.size(); ++i) {
            const std::string& type = types[first + i];
            ASSERT_EQ(running[i]->wait(120), 0) << type << ": " << running[i]->err();
            sections[type] = nlohmann::json::parse(running[i]->out()).at("inAGraphFile");
        }
    }

    // What new nodes answer, one of each type in one engine.
    nlohmann::json nodes = nlohmann::json::array();
    for (const std::string& type : types)
        nodes.push_back({{"type", "Zentrova." + type}, {"id", type}});
    std::vector<std::string> requests{
        nlohmann::json{{"jsonrpc", "2.0"},
                       {"id", 0},
                       {"method", "createEngine"},
                       {"params",
                        {{"config", {{"type", "Zentrova.Manual"}, {"objectID", "e"}, {"config", {{"graph", {{"nodes", nodes}}}}}}}}}}
            .dump()};
    struct Asked {
        std::string type;
        std::string key; // empty: the node's configuration
    };
    std::vector<Asked> asked;
    for (const std::string& type : types) {
        requests.push_back(nlohmann::json{{"jsonrpc", "2.0"},
                                          {"id", requests.size()},
                                          {"method", "callAction"},
                                          {"params", {{"objectID", type}, {"actionName", "getConfiguration"}}}}
                               .dump());
        asked.push_back({type, ""});
        for (const char* section : {"configuration", "properties"})
            for (auto each = sections[type]["keys"][section].begin(); each != sections[type]["keys"][section].end(); ++each) {
                requests.push_back(nlohmann::json{{"jsonrpc", "2.0"},
                                                  {"id", requests.size()},
                                                  {"method", "getValue"},
                                                  {"params", {{"objectID", type}, {"key", each.key()}}}}
                                       .dump());
                asked.push_back({type, each.key()});
            }
    }
    std::string text;
    for (const std::string& request : requests)
        text += request + "\n";
    const std::string requestFile = dir.file("requests.jsonl");
    std::ofstream(requestFile) << text;
    Run how;
    how.input = requestFile;
    const HostResult r = host({"rpc"}, how);
    ASSERT_EQ(r.lines.size(), requests.size()) << r.err;
    ASSERT_EQ(nlohmann::json::parse(r.lines[0]).value("result", ""), "e") << r.lines[0];
    std::map<std::string, nlohmann::json> configurations;
    std::map<std::string, nlohmann::json> answered;
    for (size_t i = 0; i < asked.size(); ++i) {
        const nlohmann::json reply = nlohmann::json::parse(r.lines[i + 1]);
        if (!reply.contains("result"))
            continue;
        if (asked[i].key.empty())
            configurations[asked[i].type] = reply["result"];
        else
            answered[asked[i].type + " " + asked[i].key] = reply["result"];
    }

    ZentrovaSDK::markInitializedForTesting();
    ZentrovaNodeFactory factory;
    size_t compared = 0;
    for (const std::string& type : types) {
        const nlohmann::json& section = sections[type];
        std::unique_ptr<Node> made;
        for (const char* part : {"configuration", "properties"})
            for (auto each = section["keys"][part].begin(); each != section["keys"][part].end(); ++each) {
                const std::string name = type + " " + each.key();
                SCOPED_TRACE(name + " (" + part + ")");
                const nlohmann::json& shown = each.value();
                EXPECT_TRUE(shown.contains("type") && shown["type"].is_string()) << shown;
                ASSERT_TRUE(shown.contains("default")) << shown;
                const nlohmann::json& said = shown["default"];
                nlohmann::json holds;
                if (unread().count(name) != 0) {
                    continue;
                } else if (answered.count(name) != 0) {
                    holds = answered[name];
                } else if (configurations[type].contains(each.key())) {
                    holds = configurations[type][each.key()].value("value", nlohmann::json());
                } else if (section.contains("buses") &&
                           std::find(section["buses"]["countedBy"].begin(), section["buses"]["countedBy"].end(),
                                     each.key()) != section["buses"]["countedBy"].end()) {
                    holds = section["buses"][each.key().find("Input") != std::string::npos ? "inputs" : "outputs"];
                } else if (readByTheNode().count(name) != 0) {
                    if (!made)
                        made = factory.createNode(type, ZVAnyMap());
                    ASSERT_NE(made, nullptr);
                    holds = readByTheNode().at(name)(*made);
                } else {
                    ADD_FAILURE() << "no way to see what a new node holds";
                    continue;
                }
                EXPECT_TRUE(sameValue(said, holds)) << "declared " << said << ", a new node holds " << holds;
                ++compared;
            }
    }
    EXPECT_GT(compared, 100u);
}
