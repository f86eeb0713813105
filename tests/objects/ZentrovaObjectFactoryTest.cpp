/*
 * Creates nodes, engines and graphs from configuration maps through ZentrovaObjectFactory and
 * checks their IDs, parents, URIs, properties, log lines and errors. Small factories with the
 * prefixes Test, Fake, Lazy and Spy supply the nodes and engines, and the text before the dot of a
 * type selects among them. The fixture marks the SDK as initialized and adds the Test and Fake
 * factories before each of its tests. Factories, ID counters and the object store are shared
 * within the process, so tests compare against a number read just before, or filter for their own
 * types.
 */
#include <zentrova/engines/AudioEngineFactory.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/Node.h>
#include <zentrova/graph/NodeFactory.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "../support/CapturingLogDestination.h"
#include "../support/FreshProcess.h"
#include "../support/TestNodeFactory.h"
#include "../support/TestProcessorNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace zentrova;

namespace {

// Owns what a successful creation returns.
std::unique_ptr<ZentrovaObject> take(const Result<ZentrovaObject*>& result) {
    // A failed creation becomes a null pointer and its message is lost, so tests that check the
    // message keep the Result instead.
    return std::unique_ptr<ZentrovaObject>(result.isSuccess() ? result.value() : nullptr);
}

// Reads the number at the end of a generated ID: "node12" with the prefix "node" gives 12. The
// prefix is cut by length and not compared, and std::stoul throws when no digits follow, so pass
// generated IDs only.
unsigned numberOf(const std::string& id, const std::string& prefix) {
    return static_cast<unsigned>(std::stoul(id.substr(prefix.size())));
}

// Counts what it is asked; makes nothing.
class SpyNodeFactory : public NodeFactory {
public:
    std::string getNodeTypePrefix() const override { return "Spy"; }
    std::unique_ptr<Node> createNode(const std::string&, const ZVAnyMap&) const override {
        // The count goes up before the refusal, so a call that yields no node still shows that
        // this factory was asked.
        ++asked;
        return nullptr;
    }
    // Static, because the test hands the factory over without keeping a pointer to it, and because
    // createNode is const yet has to count. The value outlives a test, so reset it before use.
    static inline std::atomic<int> asked{0};
};

// An engine with one writable property, and its factory with the prefix "Fake".
class FakeEngine : public ZentrovaObject {
public:
    // The "explode" key makes construction fail on demand, before the property is registered; its
    // value does not matter, only its presence.
    explicit FakeEngine(const ZVAnyMap& configuration) : ZentrovaObject("engine") {
        if (configuration.hasKey("explode"))
            throw std::runtime_error("engine refused its configuration");
        // Both accessors capture this, so they are valid only for the object that registered them;
        // a copied or moved engine would still reach the old one.
        registerProperty("title",
                         ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_STRING)},
                                  {PROPERTY_FIELD_READ_ONLY, ZVAny(false)}},
                         ZVAny([this]() -> Result<ZVAny> { return ZVAny(title); }),
                         ZVAny([this](const ZVAny& v) -> Result<void> {
                             title = ZVAny::convert<std::string>(v);
                             return {};
                         }));
    }
    // Public so that tests can read what the setter stored without going through the property
    // getter.
    std::string title;
};

// Offers two engine types, Manual and Offline. The type information carries the full name with the
// prefix, while getEngineTypes and createEngine work with the bare name.
class FakeEngineFactory : public AudioEngineFactory {
public:
    std::string getEngineTypePrefix() const override { return "Fake"; }
    std::vector<ZVAnyMap> getEngineObjectTypeInfos() const override {
        return {
            ZVAnyMap{
                {"type", ZVAny("engine")}, {"subtype", ZVAny("Fake.Manual")}, {"description", ZVAny("m")}},
            ZVAnyMap{
                {"type", ZVAny("engine")}, {"subtype", ZVAny("Fake.Offline")}, {"description", ZVAny("o")}}};
    }
    std::vector<std::string> getEngineTypes() const override { return {"Manual", "Offline"}; }
    std::string getEngineTypeDescription(const std::string&) const override { return "fake"; }
    std::unique_ptr<ZentrovaObject> createEngine(const std::string&, const std::string& typeName,
                                                 const ZVAnyMap& configuration) override {
        // A null pointer is how this factory says it does not know the type; the caller turns it
        // into the "Could not create engine" error.
        if (typeName != "Manual" && typeName != "Offline")
            return nullptr;
        return std::make_unique<FakeEngine>(configuration);
    }
};

// Builds each type's information alone and counts the builds.
std::atomic<int> lazyEngineBuilds{0};

// The counter rises with each build, which lets a test tell when the information was built and how
// often.
ZVAnyMap lazyEngineInfo() {
    ++lazyEngineBuilds;
    return ZVAnyMap{{"type", ZVAny("engine")}, {"subtype", ZVAny("Lazy.Offline")}, {"description", ZVAny("l")}};
}

// Inherits createEngine from FakeEngineFactory but lists only Offline. Both ways to the type
// information go through lazyEngineInfo, so a build is counted whichever one is used.
class LazyEngineFactory : public FakeEngineFactory {
public:
    std::string getEngineTypePrefix() const override { return "Lazy"; }
    std::vector<ZVAnyMap> getEngineObjectTypeInfos() const override { return {lazyEngineInfo()}; }
    std::vector<std::string> getEngineTypes() const override { return {"Offline"}; }
    // Pairs the bare type name with a function pointer, so the list can be handed out without
    // building any information.
    std::vector<EngineTypeBuilder> getEngineTypeBuilders() const override { return {{"Offline", &lazyEngineInfo}}; }
};

class ObjectFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before any node is created: constructing a node without it ends in the error
        // "Zentrova SDK has not been initialized."
        ZentrovaSDK::markInitializedForTesting();
        // From the second test on these prefixes are already taken, and the repeated adding is
        // logged as a warning. Tests open their log capture in the test body, after this has run.
        ZentrovaObjectFactory::addNodeFactory(std::make_shared<test::TestNodeFactory>());
        ZentrovaObjectFactory::addAudioEngineFactory(std::make_shared<FakeEngineFactory>());
        // Gives the parent a known ID, which then appears as the first part of a child's URI, as
        // in "graphParent.node8".
        parent_.setObjectID("graphParent");
    }

    // Creates a node just to learn its ID. The node is destroyed on return, so it cannot be looked
    // up afterwards; a failure gives "<failed>", which matches no ID the tests expect.
    std::string idOf(const ZVAnyMap& config) {
        auto node = take(ZentrovaObjectFactory::createNode(config, &parent_));
        return node ? node->getObjectID() : std::string("<failed>");
    }

    // A fixture member, so it outlives the nodes and graphs that the test bodies create below it.
    ZentrovaObject parent_{"graph"};
};

} // namespace

TEST_F(ObjectFactoryTest, CreatesANodeByQualifiedTypeWithTheNextNodeID) {
    // Asking for the next ID uses that number up, so the node created next gets the one after it:
    // if this reads 7, the node is "node8".
    const unsigned before = numberOf(ZentrovaObjectStore::getInstance().getNextNodeID(), "node");
    auto node =
        take(ZentrovaObjectFactory::createNode(ZVAnyMap{{"type", ZVAny("Test.Processor")}}, &parent_));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getObjectID(), "node" + std::to_string(before + 1));
    EXPECT_EQ(node->getObjectSubtype(), std::optional<std::string>("Test.Processor"));
    EXPECT_EQ(node->getParentObject(), &parent_);
    EXPECT_EQ(node->getURI(), "graphParent." + node->getObjectID());
    // The store must hold the very object that was returned, so the pointers are compared and not
    // just the IDs.
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByID(node->getObjectID()), node.get());
    EXPECT_NE(dynamic_cast<test::TestProcessorNode*>(node.get()), nullptr);
}

// "Sink" names no factory, yet the subtype comes out as "Test.Sink": the prefix is that of the
// factory which made the node, not something read from the configuration.
TEST_F(ObjectFactoryTest, TypeWithoutPrefixAsksEveryFactoryAndCarriesTheFinder) {
    auto node = take(
        ZentrovaObjectFactory::createNode(ZVAnyMap{{"id", ZVAny("g1")}, {"type", ZVAny("Sink")}}, nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getObjectID(), "g1");
    EXPECT_EQ(node->getObjectSubtype(), std::optional<std::string>("Test.Sink"));
}

// One configuration with the ID, subtype and input count it must lead to. A Test.Sink without a
// configured count has 1 input, so the 2 and 3 in the cases can only come from the configuration
// that was read.
struct SynonymCase {
    const char* name;
    ZVAnyMap config;
    std::string id;
    std::string subtype;
    unsigned inputs;
};

// Where a key and its synonym are both given, they hold different values, so the result shows
// which was read: "configuration" with 3 inputs beats "config" with 2. The numeric case expects
// the ID 5 to become the text "5".
TEST_F(ObjectFactoryTest, ReadsEachKeyBeforeItsSynonym) {
    const ZVAnyMap three{{"numberOfInputs", ZVAny(3)}};
    const ZVAnyMap two{{"numberOfInputs", ZVAny(2)}};
    const SynonymCase cases[] = {
        {"objectID wins",
         {{"objectID", ZVAny("a")}, {"id", ZVAny("b")}, {"type", ZVAny("Test.Sink")}},
         "a",
         "Test.Sink",
         1},
        {"id alone", {{"id", ZVAny("b2")}, {"type", ZVAny("Test.Sink")}}, "b2", "Test.Sink", 1},
        {"numeric id", {{"objectID", ZVAny(5)}, {"type", ZVAny("Test.Sink")}}, "5", "Test.Sink", 1},
        {"objectSubtype wins",
         {{"id", ZVAny("c")}, {"objectSubtype", ZVAny("Test.Sink")}, {"type", ZVAny("Test.Source")}},
         "c",
         "Test.Sink",
         1},
        {"configuration wins",
         {{"id", ZVAny("d")},
          {"type", ZVAny("Test.Sink")},
          {"configuration", ZVAny(three)},
          {"config", ZVAny(two)}},
         "d",
         "Test.Sink",
         3},
        {"config alone",
         {{"id", ZVAny("e")}, {"type", ZVAny("Test.Sink")}, {"config", ZVAny(two)}},
         "e",
         "Test.Sink",
         2},
    };
    for (const auto& c : cases) {
        auto node = take(ZentrovaObjectFactory::createNode(c.config, nullptr));
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->getObjectID(), c.id) << c.name;
        EXPECT_EQ(node->getObjectSubtype().value_or(""), c.subtype) << c.name;
        // The factory returns the base type, so a cast is needed to reach the input count; the
        // null check above has to come first.
        EXPECT_EQ(static_cast<Node*>(node.get())->getNumberOfInputs(), c.inputs) << c.name;
    }
}

// The objectID is a map and cannot become a text. The factory then numbers the node itself and
// does not fall back to "x", since the main key is present although unusable.
TEST_F(ObjectFactoryTest, IdOfTheWrongKindIsLoggedAndAllocatedEvenWithASynonym) {
    test::CapturingLogDestination log(LogLevel::Warning);
    const std::string id =
        idOf(ZVAnyMap{{"objectID", ZVAny(ZVAnyMap{})}, {"id", ZVAny("x")}, {"type", ZVAny("Test.Sink")}});
    // rfind with position 0 can match only at the start, so a result of 0 means the ID begins with
    // "node".
    EXPECT_EQ(id.rfind("node", 0), 0u) << id;
    EXPECT_TRUE(log.contains("[ZentrovaObjectFactory] Could not cast object ID to string."));
}

// Differs from an ID of the wrong kind: an empty objectID is treated as absent, so the synonym
// "id" is tried next, and a number is allocated only if that gives nothing either.
TEST_F(ObjectFactoryTest, EmptyIdCountsAsNoIdSoTheNodeIsAddressable) {
    auto node = take(ZentrovaObjectFactory::createNode(
        ZVAnyMap{{"objectID", ZVAny("")}, {"type", ZVAny("Test.Sink")}}, nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getObjectID().rfind("node", 0), 0u);
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByID(node->getObjectID()), node.get());

    EXPECT_EQ(
        idOf(ZVAnyMap{{"objectID", ZVAny("")}, {"id", ZVAny("fallback")}, {"type", ZVAny("Test.Sink")}}),
        "fallback");
}

// Shared by the node and the engine refusals. The node test takes the message as the beginning of
// the error, the engine test as the whole of it.
struct FailureCase {
    const char* name;
    ZVAnyMap config;
    std::string message;
};

TEST_F(ObjectFactoryTest, RefusesWhatItCannotCreateWithAClearMessage) {
    const FailureCase cases[] = {
        {"no type", {{"id", ZVAny("f1")}}, "Node type not provided in configuration."},
        {"input node",
         {{"type", ZVAny(INPUT_NODE_TYPE)}},
         "Cannot create input or output nodes using this method."},
        {"output node",
         {{"type", ZVAny(OUTPUT_NODE_TYPE)}},
         "Cannot create input or output nodes using this method."},
        {"graph input",
         {{"type", ZVAny("Zentrova.GraphInput")}},
         "Could not create node with type \"Zentrova.GraphInput\"."},
        {"unknown type", {{"type", ZVAny("Test.Nope")}}, "Could not create node with type \"Test.Nope\"."},
        {"unknown prefix",
         {{"type", ZVAny("Other.Sink")}},
         "Could not create node with type \"Other.Sink\"."},
        {"bad configuration value",
         {{"type", ZVAny("Test.Sink")}, {"config", ZVAny(ZVAnyMap{{"numberOfInputs", ZVAny(ZVAnyMap{})}})}},
         "Type mismatch for key 'numberOfInputs': "},
    };
    for (const auto& c : cases) {
        const auto result = ZentrovaObjectFactory::createNode(c.config, nullptr);
        ASSERT_TRUE(result.isError()) << c.name;
        // Only the beginning is compared, because the last case goes on after the colon with the
        // details of the failed conversion.
        EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << c.name << ": " << result.error().message;
    }
}

// The refused call takes a number before it finds that the type is missing. If the first reading
// is 7, the failed call uses 8 and the second reading gives 9, hence the 2.
TEST_F(ObjectFactoryTest, FailedCallStillUsesUpANodeNumber) {
    const unsigned before = numberOf(ZentrovaObjectStore::getInstance().getNextNodeID(), "node");
    EXPECT_TRUE(ZentrovaObjectFactory::createNode(ZVAnyMap{}, nullptr).isError());
    EXPECT_EQ(numberOf(ZentrovaObjectStore::getInstance().getNextNodeID(), "node"), before + 2);
}

TEST_F(ObjectFactoryTest, PrefixSelectsTheFactoryWithoutAskingOthers) {
    ZentrovaObjectFactory::addNodeFactory(std::make_shared<SpyNodeFactory>());
    // Cleared after the factory is added, so that only the three creations below are counted.
    SpyNodeFactory::asked = 0;
    // No factory has the prefix "Other", and the zero count below shows that an unknown prefix
    // does not fall back to asking the others.
    EXPECT_TRUE(
        ZentrovaObjectFactory::createNode(ZVAnyMap{{"type", ZVAny("Other.Sink")}}, nullptr).isError());
    EXPECT_NE(take(ZentrovaObjectFactory::createNode(ZVAnyMap{{"type", ZVAny("Test.Sink")}}, nullptr)),
              nullptr);
    EXPECT_EQ(SpyNodeFactory::asked, 0);
    // The matching prefix leads to exactly one request. The null pointer that comes back is
    // reported as an error rather than as a success without a node.
    EXPECT_TRUE(ZentrovaObjectFactory::createNode(ZVAnyMap{{"type", ZVAny("Spy.Sink")}}, nullptr).isError());
    EXPECT_EQ(SpyNodeFactory::asked, 1);
}

// The 7 is dropped and the node is still made, so it must show the default of 1 input. The same
// mistake in a graph configuration prevents the graph.
TEST_F(ObjectFactoryTest, ConfigurationThatIsNotAMapIsLoggedAndReplacedByAnEmptyOne) {
    test::CapturingLogDestination log(LogLevel::Error);
    auto node = take(ZentrovaObjectFactory::createNode(
        ZVAnyMap{{"type", ZVAny("Test.Processor")}, {"configuration", ZVAny(7)}}, nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(static_cast<Node*>(node.get())->getNumberOfInputs(), 1u);
    EXPECT_TRUE(log.contains("Could not cast node configuration to map."));
}

// Mixes two valid properties with an unknown and a read-only one. Both valid ones must arrive
// whatever the order of application, so one failure may not end the loop or discard the node.
TEST_F(ObjectFactoryTest, AppliesPropertiesAndSkipsTheOnesThatFail) {
    test::CapturingLogDestination log(LogLevel::Warning);
    const ZVAnyMap properties{
        {"gain", ZVAny(0.25f)}, {"nope", ZVAny(1)}, {"numberOfInputs", ZVAny(4)}, {"title", ZVAny("mic")}};
    auto node = take(ZentrovaObjectFactory::createNode(
        ZVAnyMap{{"type", ZVAny("Test.Processor")}, {"id", ZVAny("fx")}, {"properties", ZVAny(properties)}}, nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(ZVAny::convert<float>(node->getValue("gain").value()), 0.25f);
    EXPECT_EQ(ZVAny::convert<std::string>(node->getValue("title").value()), "mic");
    EXPECT_TRUE(log.contains(
        "[ZentrovaObjectFactory] Could not set property 'nope': Key `nope` is not a valid key. (node 'fx')"));
    EXPECT_TRUE(log.contains("[ZentrovaObjectFactory] Could not set property 'numberOfInputs': Property "
                             "`numberOfInputs` is read-only. (node 'fx')"));
}

// A value of the wrong type is refused with what the property takes, naming the node and the key,
// never with the conversion's "bad any_cast"; the property keeps its value.
TEST_F(ObjectFactoryTest, AValueOfTheWrongTypeNamesTheNodeTheKeyAndTheType) {
    test::CapturingLogDestination log(LogLevel::Warning);
    auto node = take(ZentrovaObjectFactory::createNode(
        ZVAnyMap{{"type", ZVAny("Test.Processor")},
                 {"id", ZVAny("fx")},
                 {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny("half")}, {"title", ZVAny(ZVAnyVector())}})}},
        nullptr));
    ASSERT_NE(node, nullptr);
    // Here 1.0 is the gain the node starts with, which shows that the refused text "half" left it
    // untouched.
    EXPECT_EQ(ZVAny::convert<float>(node->getValue("gain").value()), 1.0f);
    EXPECT_TRUE(log.contains(
        "[ZentrovaObjectFactory] Could not set property 'gain': Value for 'gain' must be a number. (node 'fx')"));
    EXPECT_TRUE(log.contains(
        "[ZentrovaObjectFactory] Could not set property 'title': Value for 'title' must be a text. (node 'fx')"));
    EXPECT_FALSE(log.contains("any_cast"));
}

// The whole "properties" entry is a text, so there is nothing to apply; it is logged as an error,
// yet the node is still created.
TEST_F(ObjectFactoryTest, PropertiesThatAreNotAMapAreLoggedAndIgnored) {
    test::CapturingLogDestination log(LogLevel::Error);
    auto node = take(ZentrovaObjectFactory::createNode(
        ZVAnyMap{{"type", ZVAny("Test.Processor")}, {"properties", ZVAny("loud")}}, nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(log.contains("[ZentrovaObjectFactory] Could not cast object properties to map."));
}

// The fixture has already added a factory with this prefix, so adding another instance must give
// the warning. It is the prefix that counts, not the object.
TEST_F(ObjectFactoryTest, KeepsOneNodeFactoryPerPrefix) {
    test::CapturingLogDestination log(LogLevel::Warning);
    ZentrovaObjectFactory::addNodeFactory(std::make_shared<test::TestNodeFactory>());
    EXPECT_TRUE(
        log.contains("[ZentrovaObjectFactory] Node factory with Test prefix has been already added."));
}

// A listed type keeps its configuration description, here with "numberOfInputs", but its
// properties are left empty, so callers cannot rely on this list for them.
TEST_F(ObjectFactoryTest, ListsNodeTypesWithoutTheirMembers) {
    const auto types = ZentrovaObjectFactory::getNodeTypes();
    const auto sink = std::find_if(types.begin(), types.end(), [](const NodeTypeInfo& t) {
        return t.nodeNamespace == "Test" && t.type == "Sink";
    });
    ASSERT_NE(sink, types.end());
    EXPECT_EQ(sink->displayName, "Test Sink");
    EXPECT_TRUE(sink->configuration.hasKey("numberOfInputs"));
    EXPECT_TRUE(sink->properties.empty());
}

// Uses plain TEST, since the fixture would mark the SDK as initialized and the construction would
// then succeed.
TEST(ObjectFactoryBeforeStartUp, NodeConstructionFailureBecomesAnErrorResult) {
    // Other tests in the same process may already have set the initialized mark, so the body runs
    // only where the helper reports a fresh process.
    if (!test::inFreshProcess())
        return;
    // Added by hand because no fixture does it here; without it the call would fail for want of a
    // factory and not in the node's constructor.
    ZentrovaObjectFactory::addNodeFactory(std::make_shared<test::TestNodeFactory>());
    const auto result = ZentrovaObjectFactory::createNode(ZVAnyMap{{"type", ZVAny("Test.Sink")}}, nullptr);
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().message, "[Node] Zentrova SDK has not been initialized.");
}

// No parent is passed: engines hang below the SDK object, whose ID gives the URI its "zentrova."
// start. Both engines stay alive here and must get consecutive numbers.
TEST_F(ObjectFactoryTest, CreatesEnginesBelowTheRootWithNumberedIds) {
    auto first = take(ZentrovaObjectFactory::createEngine(ZVAnyMap{{"type", ZVAny("Fake.Manual")}}));
    auto second = take(ZentrovaObjectFactory::createEngine(ZVAnyMap{{"type", ZVAny("Fake.Manual")}}));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(numberOf(second->getObjectID(), "engine"), numberOf(first->getObjectID(), "engine") + 1);
    EXPECT_EQ(first->getParentObject(), &ZentrovaSDK::getInstance());
    EXPECT_EQ(first->getURI(), "zentrova." + first->getObjectID());
    EXPECT_EQ(first->getObjectSubtype(), std::optional<std::string>("Fake.Manual"));
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByURI(first->getURI()), first.get());
}

TEST_F(ObjectFactoryTest, RefusesEnginesItCannotCreate) {
    // Held until the end of the test, because the "taken id" case needs an object filed under that
    // ID while the loop runs.
    auto existing = take(ZentrovaObjectFactory::createEngine(
        ZVAnyMap{{"id", ZVAny("taken")}, {"type", ZVAny("Fake.Manual")}}));
    ASSERT_NE(existing, nullptr);
    const FailureCase cases[] = {
        {"no type", {{"id", ZVAny("e9")}}, "The provided engine config does not contain a type field."},
        {"taken id",
         {{"id", ZVAny("taken")}, {"type", ZVAny("Fake.Manual")}},
         "An engine with ID \"taken\" already exists."},
        {"unknown type", {{"type", ZVAny("Fake.Nope")}}, "Could not create engine with type \"Fake.Nope\"."},
        {"the listener wildcard",
         {{"id", ZVAny("*")}, {"type", ZVAny("Fake.Manual")}},
         "Object ID \"*\" is reserved: event listeners read it as every object."},
    };
    for (const auto& c : cases) {
        const auto result = ZentrovaObjectFactory::createEngine(c.config);
        ASSERT_TRUE(result.isError()) << c.name;
        // The messages are compared whole here, so any change in their wording has to be made in
        // the cases too.
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
}

// Unlike a node constructor's, an engine constructor's exception reaches the caller, and nothing
// is filed under the ID.
TEST_F(ObjectFactoryTest, AnEngineConstructorsExceptionPropagates) {
    const ZVAnyMap exploding{{"id", ZVAny("exploding")},
                             {"type", ZVAny("Fake.Manual")},
                             {"configuration", ZVAny(ZVAnyMap{{"explode", ZVAny(true)}})}};
    try {
        (void)ZentrovaObjectFactory::createEngine(exploding);
        // Reached only if createEngine returns normally; an exception of another type would leave
        // the test body and fail the test as well.
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "engine refused its configuration");
    }
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("exploding").has_value());
}

// The title shows which map was applied: each place works alone, and with both given "top"
// remains, so the top-level properties override those inside the configuration.
TEST_F(ObjectFactoryTest, EnginePropertiesComeFromTheConfigurationThenFromTheTopLevel) {
    auto inside = take(ZentrovaObjectFactory::createEngine(ZVAnyMap{
        {"type", ZVAny("Fake.Manual")},
        {"configuration", ZVAny(ZVAnyMap{{"properties", ZVAny(ZVAnyMap{{"title", ZVAny("inside")}})}})}}));
    EXPECT_EQ(static_cast<FakeEngine*>(inside.get())->title, "inside");

    auto top = take(ZentrovaObjectFactory::createEngine(
        ZVAnyMap{{"type", ZVAny("Fake.Manual")}, {"properties", ZVAny(ZVAnyMap{{"title", ZVAny("top")}})}}));
    EXPECT_EQ(static_cast<FakeEngine*>(top.get())->title, "top");

    auto both = take(ZentrovaObjectFactory::createEngine(ZVAnyMap{
        {"type", ZVAny("Fake.Manual")},
        {"configuration", ZVAny(ZVAnyMap{{"properties", ZVAny(ZVAnyMap{{"title", ZVAny("inside")}})}})},
        {"properties", ZVAny(ZVAnyMap{{"title", ZVAny("top")}})}}));
    EXPECT_EQ(static_cast<FakeEngine*>(both.get())->title, "top");
}

// Publishing is checked after a second factory with the same prefix was offered. Had its types
// been published too, the count would be 4 instead of 2.
TEST_F(ObjectFactoryTest, ListsAndPublishesEngineTypesOncePerPrefix) {
    const auto types = ZentrovaObjectFactory::getEngineTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), "Fake.Manual"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "Fake.Offline"), types.end());

    test::CapturingLogDestination log(LogLevel::Warning);
    ZentrovaObjectFactory::addAudioEngineFactory(std::make_shared<FakeEngineFactory>());
    EXPECT_TRUE(log.contains(
        "[ZentrovaObjectFactory] Audio engine factory with Fake prefix has been already added."));
    int published = 0;
    // The registry also lists engine types of other factories, such as Lazy if its test ran
    // earlier, so only subtypes beginning with "Fake." are counted.
    for (const auto& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("engine"))
        if (map.get<std::string>("subtype").rfind("Fake.", 0) == 0)
            ++published;
    EXPECT_EQ(published, 2);
}

// Type names and type information are separate: adding the factory and listing names must leave
// the counter at 0, and the builder runs only when the registry is asked for the information.
TEST_F(ObjectFactoryTest, FilesTheTypesOfAFactoryWithBuildersToBeBuiltWhenListed) {
    // The counter is global to the process, so it starts from zero before the factory is added.
    lazyEngineBuilds = 0;
    ZentrovaObjectFactory::addAudioEngineFactory(std::make_shared<LazyEngineFactory>());
    EXPECT_EQ(lazyEngineBuilds.load(), 0) << "adding the factory builds no type information";
    const auto types = ZentrovaObjectFactory::getEngineTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), "Lazy.Offline"), types.end());
    EXPECT_EQ(lazyEngineBuilds.load(), 0);

    int published = 0;
    for (const auto& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("engine")) {
        if (map.get<std::string>("subtype") == "Lazy.Offline") {
            EXPECT_EQ(map.get<std::string>("description"), "l");
            ++published;
        }
    }
    EXPECT_EQ(published, 1);
    // Exactly one build: the listing above ran the builder once and did not build the same type
    // again for another entry.
    EXPECT_EQ(lazyEngineBuilds.load(), 1);
}

TEST_F(ObjectFactoryTest, CreatesGraphsNamedParentedFiledAndConfigured) {
    test::CapturingLogDestination log(LogLevel::Warning);
    const unsigned before = numberOf(ZentrovaObjectStore::getInstance().getNextGraphID(), "graph");
    // Unlike the node and engine calls, createGraph returns a bare pointer that is null on
    // failure, so there is no error message to check. The unique_ptr takes ownership.
    std::unique_ptr<ZentrovaObject> numbered(ZentrovaObjectFactory::createGraph(
        ZVAnyMap{{"config", ZVAny(ZVAnyMap{{"sampleRate", ZVAny(48000u)}})},
                 {"properties", ZVAny(ZVAnyMap{{"nope", ZVAny(1)}})}},
        &parent_));
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(numbered->getObjectID(), "graph" + std::to_string(before + 1));
    EXPECT_EQ(numbered->getParentObject(), &parent_);
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByID(numbered->getObjectID()), numbered.get());
    // The unknown property is only logged; the graph was still created, numbered and filed.
    EXPECT_TRUE(log.contains("[ZentrovaObjectFactory] Could not set property 'nope'"));

    std::unique_ptr<ZentrovaObject> named(ZentrovaObjectFactory::createGraph(
        ZVAnyMap{{"objectID", ZVAny("mixdown")}}, nullptr));
    ASSERT_NE(named, nullptr);
    // Without a parent the URI is just the ID, with no dot.
    EXPECT_EQ(named->getURI(), "mixdown");
    // Destroying the graph must also take it out of the store, otherwise a lookup would give a
    // dangling pointer.
    named.reset();
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("mixdown").has_value());

    // A configuration entry that is not a map makes no graph and files nothing. Counted rather than
    // looked up by ID: other tests of this program file objects (an extension among them) that
    // stay for the life of the process.
    const size_t filed = ZentrovaObjectStore::getInstance().getAllObjects().size();
    EXPECT_EQ(ZentrovaObjectFactory::createGraph(ZVAnyMap{{"id", ZVAny("unbuilt")}, {"configuration", ZVAny(5)}},
                                                 &parent_),
              nullptr);
    // The first graph is still alive and is part of both counts, so equal sizes mean that the
    // failed call left no object behind, under whatever ID.
    EXPECT_EQ(ZentrovaObjectStore::getInstance().getAllObjects().size(), filed);
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("unbuilt").has_value());
}
