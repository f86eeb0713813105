/*
 * Checks how node types registered with a factory become creatable by short name and visible in
 * the object registry under "Namespace.Type". Small factories defined here register copied type
 * descriptions together with creation functions that mark the node's title, so a test can tell
 * which registration made a node. The registry is reached through one shared instance, so tests
 * pick out their own subtypes by name or prefix instead of counting everything in it. The built-in
 * factory is checked against its fixed table of names.
 */
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/NodeFactory.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestNodeFactory.h"
#include "../support/TestProcessorNode.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zentrova;

namespace {

// Its types come from the registerNode calls in the tests. The prefix is not copied into the
// descriptions, which carry their own namespace, so a test passes the same word here and to
// infoFor.
class NamedFactory : public NodeFactory {
public:
    explicit NamedFactory(std::string prefix) : prefix_(std::move(prefix)) {}
    std::string getNodeTypePrefix() const override { return prefix_; }

private:
    std::string prefix_;
};

// A type whose creation function says which registration made it, through the node's title.
NodeCreationFunction titledCreator(const char* title) {
    // Captures the bare pointer, so the text must outlive the returned function; the tests pass
    // string literals. The configuration map is ignored.
    return [title](const ZVAnyMap&) -> std::unique_ptr<Node> {
        auto node = std::make_unique<test::TestProcessorNode>();
        node->setValue("title", ZVAny(title));
        return node;
    };
}

NodeTypeInfo infoFor(const std::string& nodeNamespace, const std::string& type) {
    // Starting from a real description keeps its other fields, such as the "gain" property and the
    // "Utility" category that the listing test looks for.
    NodeTypeInfo info = test::TestProcessorNode::getNodeTypeInfo();
    info.nodeNamespace = nodeNamespace;
    info.type = type;
    info.displayName = type + " display";
    return info;
}

// Keeps the registry's own order, which the built-in order test relies on.
std::vector<std::string> publishedNodeSubtypes() {
    std::vector<std::string> subtypes;
    for (const auto& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("node"))
        subtypes.push_back(map.get<std::string>("subtype"));
    return subtypes;
}

class NodeFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }
};

} // namespace

TEST_F(NodeFactoryTest, CreatesRegisteredTypesByShortNameOnly) {
    test::TestNodeFactory factory;
    EXPECT_EQ(factory.getNodeTypePrefix(), "Test");
    EXPECT_EQ(factory.getNumberOfNodeTypes(), 4u);

    auto node = factory.createNode("Processor", ZVAnyMap{{"numberOfInputs", ZVAny(2)}});
    ASSERT_NE(node, nullptr);
    EXPECT_NE(dynamic_cast<test::TestProcessorNode*>(node.get()), nullptr);
    EXPECT_EQ(node->getNumberOfInputs(), 2u);
    EXPECT_EQ(node->getObjectID(), "") << "the object factory names nodes, not the node factory";

    // Names are matched exactly and without the prefix: the full name, a different case and an
    // unknown type all give nullptr, not an exception.
    EXPECT_EQ(factory.createNode("Test.Processor", {}), nullptr);
    EXPECT_EQ(factory.createNode("processor", {}), nullptr);
    EXPECT_EQ(factory.createNode("GraphInput", {}), nullptr);
}

TEST_F(NodeFactoryTest, ConstructorFailuresReachTheCaller) {
    test::TestNodeFactory factory;
    // A map cannot serve as a bus count. The exception passes through createNode, so a caller can
    // tell a bad configuration from an unknown type, which yields nullptr.
    EXPECT_THROW(factory.createNode("Processor", ZVAnyMap{{"numberOfInputs", ZVAny(ZVAnyMap{})}}),
                 std::invalid_argument);
}

TEST_F(NodeFactoryTest, PublishesEachTypeWithTheNineKeys) {
    NamedFactory factory("Pub");
    factory.registerNode(infoFor("Pub", "Alpha"), titledCreator("alpha"));
    for (const auto& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("node")) {
        // Other types may be published as well, so the loop skips them and returns once this one
        // has been checked; FAIL is reached only if it is absent.
        if (map.get<std::string>("subtype") != "Pub.Alpha")
            continue;
        EXPECT_EQ(map.size(), 9u);
        for (const char* key : {"type", "subtype", "description", "displayName", "categories",
                                "configuration", "properties", "actions", "events"})
            EXPECT_TRUE(map.hasKey(key)) << key;
        EXPECT_EQ(map.get<std::string>("displayName"), "Alpha display");
        EXPECT_EQ(map.get<ZVAnyVector>("categories").size(), 1u);
        return;
    }
    FAIL() << "Pub.Alpha was not published";
}

TEST_F(NodeFactoryTest, SecondRegistrationReplacesTheFunctionButNotThePublishedInfo) {
    NamedFactory factory("Twice");
    test::CapturingLogDestination log(LogLevel::Warning);
    NodeTypeInfo first = infoFor("Twice", "Node");
    NodeTypeInfo second = first;
    // Only the description differs, which shows below whose information stayed published.
    second.description = "changed";
    factory.registerNode(first, titledCreator("first"));
    factory.registerNode(second, titledCreator("second"));

    auto node = factory.createNode("Node", {});
    // The title comes from the creation function, so "second" proves that the later function is
    // the one in use.
    EXPECT_EQ(ZVAny::convert<std::string>(node->getValue("title").value()), "second");
    const auto subtypes = publishedNodeSubtypes();
    EXPECT_EQ(std::count(subtypes.begin(), subtypes.end(), "Twice.Node"), 1);
    for (const auto& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("node")) {
        if (map.get<std::string>("subtype") == "Twice.Node") {
            EXPECT_EQ(map.get<std::string>("description"), first.description);
        }
    }
    // The replacement is logged once at warning level or above; the first registration adds no
    // such line.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(NodeFactoryTest, ListsTheTypesOfEveryFactorySplitAtTheFirstDot) {
    NamedFactory one("One");
    NamedFactory two("Two");
    one.registerNode(infoFor("One", "A"), titledCreator("a"));
    // The full name is "Two.B.C". Splitting at the first dot gives "Two" and "B.C"; splitting at
    // the last would give "Two.B" and "C".
    two.registerNode(infoFor("Two", "B.C"), titledCreator("b"));

    // Each factory is asked in turn and must list the other's type too, so the answer does not
    // depend on which one did the registering.
    for (const NodeFactory* factory : {static_cast<NodeFactory*>(&one), static_cast<NodeFactory*>(&two)}) {
        const auto types = factory->getNodeTypes();
        auto find = [&](const std::string& type) {
            return std::find_if(types.begin(), types.end(),
                                [&](const NodeTypeInfo& t) { return t.type == type; });
        };
        // Asserted, not merely expected, because the lines below dereference the iterators.
        ASSERT_NE(find("A"), types.end());
        ASSERT_NE(find("B.C"), types.end());
        EXPECT_EQ(find("A")->nodeNamespace, "One");
        EXPECT_EQ(find("B.C")->nodeNamespace, "Two");
        EXPECT_EQ(find("B.C")->displayName, "B.C display");
        EXPECT_TRUE(find("A")->properties.hasKey("gain"));
        EXPECT_EQ(find("A")->categories, std::vector<std::string>{"Utility"});
    }
}

TEST_F(NodeFactoryTest, TracesEachRegistration) {
    // Capturing has to begin before the registration, as the line is logged during that call.
    test::CapturingLogDestination log(LogLevel::Trace);
    NamedFactory factory("Traced");
    factory.registerNode(infoFor("Traced", "Gain"), titledCreator("x"));
    EXPECT_TRUE(log.contains("[NodeRegistry] Registering node: fqType=Traced.Gain displayName=Gain display"));

    // Types filed to be described later are traced with the same words.
    ZentrovaNodeFactory builtIn;
    EXPECT_TRUE(log.contains("[NodeRegistry] Registering node: fqType=Zentrova.Gain displayName=Gain"));
    EXPECT_TRUE(log.contains("[NodeRegistry] Registering node: fqType=Zentrova.StreamPlayer displayName="));
}

TEST_F(NodeFactoryTest, BuiltInFactoryKeepsOneFixedOrderOfTypes) {
    const auto names = ZentrovaNodeFactory::getBuiltInNodeTypeNames();
    // The size and the fixed positions pin the table: a type inserted near the front would shift
    // "VAD" away from index 26 and "Gain" away from 30.
    ASSERT_EQ(names.size(), 42u);
    EXPECT_EQ(names.front(), "MultiChannelToMono");
    EXPECT_EQ(names[26], "VAD");
    EXPECT_EQ(names[30], "Gain");
    EXPECT_EQ(names.back(), "StreamPlayer");
    EXPECT_EQ(std::count(names.begin(), names.end(), "GraphInput"), 0);

    ZentrovaNodeFactory factory;
    EXPECT_EQ(factory.getNodeTypePrefix(), "Zentrova");
    EXPECT_EQ(factory.createNode("GraphInput", {}), nullptr);
    EXPECT_EQ(factory.createNode("Zentrova.Gain", {}), nullptr);

    // Whatever built-in classes this build has are published in the table's order, under the short
    // names of their rows.
    std::vector<std::string> published;
    // rfind with position 0 can match only at the start, making it a prefix test; "Zentrova." is
    // nine characters long, so substr(9) leaves the short name.
    for (const auto& subtype : publishedNodeSubtypes())
        if (subtype.rfind("Zentrova.", 0) == 0)
            published.push_back(subtype.substr(9));
    EXPECT_EQ(published.size(), factory.getNumberOfNodeTypes());
    auto next = names.begin();
    for (const auto& name : published) {
        // The search resumes at the previous match, not at the beginning, so a name published too
        // late is not found and `next` becomes the end. Table names that are not published are
        // simply passed over.
        next = std::find(next, names.end(), name);
        ASSERT_NE(next, names.end()) << name << " is out of order or not in the table";
        EXPECT_TRUE(factory.hasNodeType(name));
    }
}
