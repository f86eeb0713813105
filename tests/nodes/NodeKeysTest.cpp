// The keys each built-in node type registers for strict reading (NodeKeys) against what its node
// really does: every type is built through configurations that record each key looked up, and given
// every property name a graph file could carry. A list that lacks a key the constructor reads or a
// name setValue answers, or names one it never reads, fails here rather than in a user's render.
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/KeyReadLog.h>
#include <zentrova/graph/Node.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// The network nodes open sockets on fixed ports as they are built: tests/network/audio holds them
// to their lists under its port lock.
ZVAnyMap innerGainGraph() {
    return ZVAnyMap{{"config", ZVAny(ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{nodeEntry("Zentrova.Gain", "g")})}})}};
}

// Beside the empty configuration, one whose keys lead the constructor to the keys it reads only
// when others are there (a wrapped node before its rate, a graph before its buses).
ZVAnyMap fullConfiguration(const std::string& type) {
    if (type == "ResampledSource")
        return ZVAnyMap{{"node", ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.SineGenerator")}})},
                        {"sampleRate", ZVAny(16000u)}};
    if (type == "ResampledSink")
        return ZVAnyMap{{"node", ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.PipeSink")}})}, {"sampleRate", ZVAny(16000u)}};
    if (type.rfind("Subgraph", 0) == 0)
        return ZVAnyMap{{"graph", ZVAny(innerGainGraph())}};
    return ZVAnyMap{};
}

std::set<std::string> keysRead(ZentrovaNodeFactory& factory, const std::string& type, const ZVAnyMap& configuration) {
    KeyReadLog log(configuration);
    try {
        (void)factory.createNode(type, configuration);
    } catch (const std::exception& e) {
        ADD_FAILURE() << type << " was not built: " << e.what();
    }
    return log.keys();
}

// A value of the kind each name takes, so that setValue answers it rather than the conversion.
ZVAny sampleValue(const std::string& name) {
    static const std::map<std::string, ZVAny> samples{
        {"bpm", ZVAny(120)},          {"quantization", ZVAny(1.0)}, {"offset", ZVAny(0.0)},
        {"startOffset", ZVAny(0.0)},  {"endOffset", ZVAny(0.0)},    {"repeat", ZVAny(false)},
        {"isRealTime", ZVAny(false)},
    };
    const auto found = samples.find(name);
    return found != samples.end() ? found->second : ZVAny(1);
}

// Whether the node answers the name itself: the object base answers every name it does not know
// with its invalid-key error, and a name the node takes may still refuse the value.
bool answers(Node& node, const std::string& name) {
    try {
        const Result<void> written = node.setValue(name, sampleValue(name));
        return !written.isError() || written.error().message != "Key `" + name + "` is not a valid key.";
    } catch (const std::exception&) {
        return true;
    }
}

std::set<std::string> sectionKeys(const ZVAnyMap& section) {
    std::set<std::string> keys;
    for (const auto& [key, entry] : section)
        keys.insert(key);
    return keys;
}

std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

TEST(NodeKeys, EveryTypeListsExactlyTheConfigurationKeysItsConstructorReads) {
    prepareNodeTests();
    ZentrovaNodeFactory factory;
    for (const std::string& type : ZentrovaNodeFactory::getBuiltInNodeTypeNames()) {
        if (opensSockets(type))
            continue;
        SCOPED_TRACE(type);
        const NodeKeys* keys = factory.getNodeKeys(type);
        ASSERT_NE(keys, nullptr) << "registered without its keys";
        std::set<std::string> read = keysRead(factory, type, ZVAnyMap{});
        const std::set<std::string> full = keysRead(factory, type, fullConfiguration(type));
        read.insert(full.begin(), full.end());
        const std::vector<std::string> names = NodeKeys::names(keys->configuration);
        const std::set<std::string> list(names.begin(), names.end());
        std::set<std::string> unlisted, unread;
        for (const std::string& key : read)
            if (list.count(key) == 0)
                unlisted.insert(key);
        for (const std::string& key : list)
            if (read.count(key) == 0)
                unread.insert(key);
        EXPECT_TRUE(unlisted.empty()) << "reads " << listed(unlisted) << ", which its list lacks";
        EXPECT_TRUE(unread.empty()) << "lists " << listed(unread) << ", which it never reads";
    }
}

TEST(NodeKeys, EveryTypeListsExactlyThePropertyNamesItsSetValueAnswersBeyondItsProperties) {
    prepareNodeTests();
    ZentrovaNodeFactory factory;
    // Every name a graph file might give a node: any type's properties and configuration keys, the
    // names the lists give, and a few every player or level has.
    std::set<std::string> candidates{"objectType", "position", "duration", "isPlaying", "volume", "level"};
    for (const NodeTypeInfo& info : factory.getNodeTypes()) {
        for (const std::string& key : sectionKeys(info.properties))
            candidates.insert(key);
        for (const std::string& key : sectionKeys(info.configuration))
            candidates.insert(key);
    }
    for (const std::string& type : ZentrovaNodeFactory::getBuiltInNodeTypeNames())
        if (const NodeKeys* keys = factory.getNodeKeys(type)) {
            for (const ZVAnyMap* section : {&keys->configuration, &keys->properties})
                for (const std::string& name : NodeKeys::names(*section))
                    candidates.insert(name);
        }
    candidates.erase("objectID");

    for (const std::string& type : ZentrovaNodeFactory::getBuiltInNodeTypeNames()) {
        if (opensSockets(type))
            continue;
        SCOPED_TRACE(type);
        const NodeKeys* keys = factory.getNodeKeys(type);
        ASSERT_NE(keys, nullptr);
        // The properties the node registers (its own and those every node has) answer through the
        // object base, described by the type information.
        const std::set<std::string> registered = sectionKeys(ZVAny::convert<ZVAnyMap>(
            factory.createNode(type, ZVAnyMap{})->callAction("getProperties", {}).value()));
        const std::vector<std::string> names = NodeKeys::names(keys->properties);
        const std::set<std::string> list(names.begin(), names.end());
        std::set<std::string> unanswered, alsoRegistered, unlisted;
        for (const std::string& name : list) {
            std::unique_ptr<Node> node = factory.createNode(type, ZVAnyMap{});
            if (!answers(*node, name))
                unanswered.insert(name);
            if (registered.count(name) > 0)
                alsoRegistered.insert(name);
        }
        // A name the node does not answer leaves it as it was: the next name is asked of the same
        // node, and of a fresh one only after a name was answered (creating some thousand nodes
        // per type cost most of this test's time).
        std::unique_ptr<Node> node;
        for (const std::string& name : candidates) {
            if (list.count(name) > 0 || registered.count(name) > 0)
                continue;
            if (!node)
                node = factory.createNode(type, ZVAnyMap{});
            if (answers(*node, name)) {
                unlisted.insert(name);
                node.reset();
            }
        }
        EXPECT_TRUE(unanswered.empty()) << "lists " << listed(unanswered) << ", which setValue does not answer";
        EXPECT_TRUE(alsoRegistered.empty()) << "lists " << listed(alsoRegistered) << ", which it registers";
        EXPECT_TRUE(unlisted.empty()) << "answers " << listed(unlisted) << ", which its list lacks";
    }
}

// What a node takes for each key is said in one place: the type information for the keys it
// describes (a configuration key read as the property of its name included), the key's declared
// entry for every other, which then gives a type and takes its own default.
TEST(NodeKeys, EveryKeyIsDescribedByItsTypeInformationOrByItsDeclarationNeverBoth) {
    prepareNodeTests();
    ZentrovaNodeFactory factory;
    std::map<std::string, NodeTypeInfo> infos;
    for (const NodeTypeInfo& info : factory.getNodeTypes())
        infos[info.type] = info;
    for (const std::string& type : ZentrovaNodeFactory::getBuiltInNodeTypeNames()) {
        SCOPED_TRACE(type);
        const NodeKeys* keys = factory.getNodeKeys(type);
        ASSERT_NE(keys, nullptr);
        const NodeTypeInfo& info = infos.at(type);
        for (const ZVAnyMap* section : {&keys->configuration, &keys->properties}) {
            const bool properties = section == &keys->properties;
            for (const std::string& key : NodeKeys::names(*section)) {
                SCOPED_TRACE(key);
                const bool described =
                    (!properties && info.configuration.hasKey(key)) || info.properties.hasKey(key);
                const ZVAnyMap* declared = NodeKeys::declared(*section, key);
                EXPECT_NE(described, declared != nullptr) << (described ? "declared as well" : "described nowhere");
                if (declared == nullptr)
                    continue;
                EXPECT_TRUE(declared->hasKey(PROPERTY_FIELD_TYPE)) << "no type";
                const ZVAny* fallback = declared->find(PROPERTY_FIELD_DEFAULT_VALUE);
                if (fallback == nullptr)
                    continue;
                EXPECT_EQ(NodeKeys::refusal(*section, key, *fallback), std::nullopt);
                // A declared bus count is the one a node made without it has.
                if (key != "numberOfInputs" && key != "numberOfOutputs")
                    continue;
                const std::unique_ptr<Node> made = factory.createNode(type, fullConfiguration(type));
                ASSERT_NE(made, nullptr);
                EXPECT_EQ(key == "numberOfInputs" ? made->getNumberOfInputs() : made->getNumberOfOutputs(),
                          ZVAny::convert<unsigned>(*fallback));
            }
        }
    }
}

TEST(NodeKeys, TheLogSeesLookupsOfItsMapAndItsCopiesOnly) {
    const ZVAnyMap configuration{{"a", ZVAny(1)}};
    const ZVAnyMap other{{"b", ZVAny(2)}};
    KeyReadLog log(configuration);
    (void)configuration.hasKey("a");
    (void)configuration.find("missing");
    const ZVAnyMap copy = configuration;
    (void)copy.get<int>("c", 0);
    (void)other.hasKey("b");
    EXPECT_EQ(log.keys(), (std::set<std::string>{"a", "c", "missing"}));
}
