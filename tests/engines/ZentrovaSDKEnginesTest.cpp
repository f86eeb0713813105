/*
 * Starts the SDK and drives it through the Zentrova facade and the JSON-RPC processor to check
 * start-up order, type listings and how engine descriptions are accepted or refused. Each test
 * body returns at once unless test::inFreshProcess() holds, then initializes the SDK with a
 * scratch temporary directory, because what start-up does can be observed only once in a process.
 * The refusal tests send the same faulty description down more than one route and compare the
 * error texts, then look in the object store or the engine list for leftovers. Strict reading and
 * resource limits are set through static SDK calls and hold until set again, so the tests put them
 * back before steps that rely on the defaults.
 */
#include <zentrova/engines/ZentrovaSDK.h>

#include <zentrova/engines/Extension.h>
#include <zentrova/engines/ExtensionManager.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/core/ResourceLimits.h>
#include <tests/core/ScratchDirectory.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/FreshProcess.h>
#include <tests/support/ResultText.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Start-up happens once per process: every test here runs in a process of its own.

using namespace zentrova;
using zentrova::test::errorOf;

namespace {

// Test double that counts its calls and, while initialize runs, copies what it can see of the SDK
// into public fields. The test keeps its own shared pointer to each one, so it can read the fields
// after start-up and again after deinitialization.
class CountingExtension : public Extension {
public:
    CountingExtension(std::string name, bool fails) : name_(std::move(name)), fails_(fails) {}
    Result<void> initialize(const ZVAnyMap& configuration) override {
        lastConfiguration = configuration;
        // What start-up has done by the time extensions are initialised.
        sdkInitializedAtInit = ZentrovaSDK::isInitialized();
        temporaryDirectoryAtInit = ZentrovaSDK::getTemporaryDirectoryPath();
        hadAssetManagerAtInit = ZentrovaSDK::getInstance().getAssetManager() != nullptr;
        engineTypesAtInit = ZentrovaObjectFactory::getEngineTypes().size();
        ++initialized;
        // The failure comes after the recording and counting, so a failing extension still shows
        // that it was called. The message is the text the log line is expected to carry after the
        // extension's name.
        if (fails_)
            return Error{"no licence"};
        return {};
    }
    Result<void> deinitialize() override {
        ++deinitialized;
        return {};
    }
    std::string getName() const override { return name_; }
    std::string getDescription() const override { return "Counts calls."; }
    // Null, so the extension brings no nodes of its own.
    std::shared_ptr<NodeFactory> getNodeFactory() override { return nullptr; }

    ZVAnyMap lastConfiguration;
    // The starting values are the opposite of what the test expects: true against false here, then
    // an empty path, false against true, and 99 against 0. If initialize were never called, the
    // expectations would fail instead of passing by accident.
    bool sdkInitializedAtInit = true;
    std::string temporaryDirectoryAtInit;
    bool hadAssetManagerAtInit = false;
    size_t engineTypesAtInit = 99;
    int initialized = 0;
    int deinitialized = 0;

private:
    std::string name_;
    bool fails_;
};

// Gives each test its own scratch directory and the smallest configuration they start from.
// GoogleTest makes a new fixture object for each test, and the directory object lives as long as
// that fixture.
class ZentrovaSDKEngines : public ::testing::Test {
protected:
    // Returns a new map on each call, so a test may add settings to its copy. The path is the same
    // each time within a test, which lets the expectation on the temporary directory rebuild it
    // from scratch.path().
    ZVAnyMap config() const { return {{"tempDirPath", ZVAny(scratch.path() + "/tmp")}}; }
    test::ScratchDirectory scratch;
};

} // namespace

// Start-up is given three extension entries: one that works, one that fails and one never
// registered. It must succeed all the same, with each failure ending up only in the log.
TEST_F(ZentrovaSDKEngines, InitialisesNamedExtensionsAndGoesOnPastFailures) {
    if (!test::inFreshProcess())
        return;
    auto good = std::make_shared<CountingExtension>("good", false);
    auto bad = std::make_shared<CountingExtension>("bad", true);
    // Registration has to come before Zentrova::initialize, which looks up the configured names;
    // an entry without a registered extension is reported as not found.
    ExtensionManager::getInstance().registerExtension(good);
    ExtensionManager::getInstance().registerExtension(bad);
    test::CapturingLogDestination log;
    ZVAnyMap settings = config();
    // The keys name the extensions and each value is the configuration handed to that one: 'good'
    // gets a map with level 3, which it stores in lastConfiguration.
    settings.set("extensions", ZVAny(ZVAnyMap{{"bad", ZVAny(ZVAnyMap{})},
                                              {"good", ZVAny(ZVAnyMap{{"level", ZVAny(3)}})},
                                              {"missing", ZVAny(ZVAnyMap{})}}));
    ASSERT_TRUE(Zentrova::initialize(settings).isSuccess());
    EXPECT_EQ(good->initialized, 1);
    EXPECT_EQ(good->lastConfiguration.get<int>("level"), 3);
    // The SDK does not yet count as initialized while extensions are, though the temporary
    // directory and the asset manager are ready by then. Code in an extension's initialize can use
    // those two but cannot rely on isInitialized().
    EXPECT_FALSE(good->sdkInitializedAtInit);
    EXPECT_EQ(good->temporaryDirectoryAtInit, scratch.path() + "/tmp");
    EXPECT_TRUE(good->hadAssetManagerAtInit);
    // The built-in engine types are filed after the extensions have been initialized, so an
    // extension sees none of them yet.
    EXPECT_EQ(good->engineTypesAtInit, 0u);
    EXPECT_TRUE(log.contains("[ZentrovaSDK] Initialized extension 'good'."));
    EXPECT_TRUE(log.contains("[ZentrovaSDK] Failed to initialize extension 'bad': no licence"));
    EXPECT_TRUE(log.contains("[ZentrovaSDK] Failed to initialize extension 'missing': Extension missing not found."));
    // Extensions are initialised in key order, and all before start-up completes.
    std::vector<std::string> order;
    for (const auto& [level, line] : log.lines())
        if (line.rfind("[ZentrovaSDK]", 0) == 0)
            order.push_back(line);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_NE(order[0].find("'bad'"), std::string::npos);
    EXPECT_NE(order[1].find("'good'"), std::string::npos);
    EXPECT_NE(order[2].find("'missing'"), std::string::npos);
    EXPECT_EQ(order[3], "[ZentrovaSDK] Initialized Zentrova SDK");

    // Types in registration order: the extensions' (registered before start-up), the SDK's, then
    // the engine types.
    const ZVAnyVector types = ZVAny::convert<ZVAnyVector>(Zentrova::callAction("zentrova", "getObjectTypes", {}).value());
    std::vector<std::string> kinds;
    for (size_t i = 0; i < types.size(); ++i)
        kinds.push_back(ZVAny::convert<ZVAnyMap>(types[i]).get<std::string>("type"));
    // Two extensions, the SDK itself and four engine types make seven. More entries may follow, so
    // only the first seven are checked by position.
    ASSERT_GE(kinds.size(), 7u);
    EXPECT_EQ(kinds[0], "extension");
    EXPECT_EQ(kinds[1], "extension");
    EXPECT_EQ(kinds[2], "zentrova");
    for (size_t i = 3; i < 7; ++i)
        EXPECT_EQ(kinds[i], "engine") << i;
    // Two, although 'bad' failed: a failed initialize does not take an extension off this list.
    // 'missing' is not counted, having never been registered.
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(Zentrova::getValue("zentrova", "loadedExtensions").value()).size(), 2u);

    // Deinitializing reaches 'bad' as well, so an extension must cope with deinitialize after its
    // own initialize has failed. The SDK still counts as initialized afterwards.
    ASSERT_TRUE(Zentrova::callAction("zentrova", "deinitialize", {}).isSuccess());
    EXPECT_EQ(good->deinitialized, 1);
    EXPECT_EQ(bad->deinitialized, 1);
    EXPECT_TRUE(ZentrovaSDK::isInitialized());
}

// The four names are checked through two actions, first as a plain list and then as full type
// information, both in the same order, so one expected array serves for both.
TEST_F(ZentrovaSDKEngines, ListsTheBuiltInEngineTypesWithInheritedMembers) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    const ZVAnyVector types = ZVAny::convert<ZVAnyVector>(Zentrova::callAction("zentrova", "getEngineTypes", {}).value());
    ASSERT_EQ(types.size(), 4u);
    const char* expected[] = {"Zentrova.Offline", "Zentrova.Realtime", "Zentrova.Manual", "Zentrova.WebSocket"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(ZVAny::convert<std::string>(types[i]), expected[i]);

    // The "type" argument narrows the listing to engines; without it the first test gets
    // extensions and the SDK's own type too.
    const ZVAnyVector infos = ZVAny::convert<ZVAnyVector>(
        Zentrova::callAction("zentrova", "getObjectTypes", {{"type", ZVAny("engine")}}).value());
    ASSERT_EQ(infos.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const ZVAnyMap info = ZVAny::convert<ZVAnyMap>(infos[i]);
        EXPECT_EQ(info.get<std::string>("subtype"), expected[i]);
        // These members are declared once on the base "Engine" type. The inheritedFrom mark shows
        // that they were merged into each engine's information and where they came from.
        for (const char* property : {"graph", "isRunning", "title", "description"})
            EXPECT_EQ(info.get<ZVAnyMap>("properties").get<ZVAnyMap>(property).get<std::string>("inheritedFrom"),
                      "Engine")
                << property;
        EXPECT_EQ(info.get<ZVAnyMap>("actions").get<ZVAnyMap>("start").get<std::string>("inheritedFrom"), "Engine");
    }
    EXPECT_TRUE(Zentrova::callAction("zentrova", "getNodeTypes", {}).isSuccess());
}

// Checking a description builds the type information of the types it names and no other: a
// render names one engine type and a few node types of the dozens filed, and building them all
// was a good part of what a short render cost.
TEST_F(ZentrovaSDKEngines, CheckingADescriptionBuildsOnlyTheTypesItNames) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    ZentrovaObjectRegistry& registry = ZentrovaObjectRegistry::getInstance();
    // The registered builders keep references to these two locals, so the registry may run them
    // only while this test body is active. That is why the full listing happens before the test
    // returns.
    int nodeBuilds = 0, engineBuilds = 0;
    // Makes a builder that adds one to its counter each time the registry asks for the type
    // information. The count therefore measures builds, not registrations, and stays at 0 until
    // something needs the type.
    const auto counted = [](const char* type, const char* subtype, int& builds) {
        return [type, subtype, &builds] {
            ++builds;
            return ZVAnyMap{{OBJECT_TYPE_FIELD_TYPE, ZVAny(type)},
                            {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(subtype)},
                            {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny("Counts its builds.")}};
        };
    };
    registry.registerObjectType("node", "Test.Counted", counted("node", "Test.Counted", nodeBuilds));
    registry.registerObjectType("engine", "Test.CountedEngine", counted("engine", "Test.CountedEngine", engineBuilds));
    // Describes an offline engine whose graph holds a single node 'g', with the node type and the
    // gain left open. The description is only checked, never built.
    const auto offline = [](const char* nodeType, float gain) {
        const ZVAnyMap node{{"type", ZVAny(nodeType)}, {"id", ZVAny("g")},
                            {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(gain)}})}};
        return ZVAnyMap{{"type", ZVAny("Zentrova.Offline")},
                        {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{ZVAny(node)})}})}})}};
    };
    ZentrovaSDK::setStrictReading(true);
    EXPECT_EQ(ZentrovaObjectFactory::checkEngineDescription(offline("Zentrova.Gain", 0.5f)), std::nullopt);
    // A type named without its namespace is still found, and still checked.
    EXPECT_EQ(ZentrovaObjectFactory::checkEngineDescription(offline("Gain", 0.5f)), std::nullopt);
    // A range describes: a value outside it is taken, and said when the caller asks.
    std::vector<std::string> warnings;
    // The result is still "no error"; the range remark arrives only in the vector passed in. The
    // node was named "Gain", yet the message gives the full "Zentrova.Gain", and 5 is reported
    // against the range 0 to 1.
    EXPECT_EQ(ZentrovaObjectFactory::checkEngineDescription(offline("Gain", 5.0f), &warnings), std::nullopt);
    EXPECT_EQ(warnings, std::vector<std::string>{"Node 'g' (Zentrova.Gain): 'gain' is 5, outside the range its type "
                                                 "information describes (between 0 and 1); it is used as given."});
    // Three checks have run by now and neither counted type was named in them, so both counters
    // must still be 0.
    EXPECT_EQ(nodeBuilds, 0);
    EXPECT_EQ(engineBuilds, 0);
    ZentrovaSDK::setStrictReading(false);
    // Listed, every type is built once.
    EXPECT_FALSE(registry.getObjectTypes().empty());
    EXPECT_EQ(nodeBuilds, 1);
    EXPECT_EQ(engineBuilds, 1);
}

// Each refusal must say which thing was wrong, first before start-up and then for descriptions
// that lack a type or name one that does not exist.
TEST_F(ZentrovaSDKEngines, EngineCreationErrorsNameTheCause) {
    if (!test::inFreshProcess())
        return;
    // This has to run before Zentrova::initialize: it is the only point in the test where the
    // missing start-up can be seen.
    EXPECT_EQ(Zentrova::createEngine({{"type", ZVAny("Zentrova.Manual")}}).error().message,
              "ZentrovaSDK has not been initialized yet.");
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    struct Case {
        ZVAnyMap description;
        std::string error;
    };
    // The first description does carry a type, but inside "config", where it does not count. The
    // other two have an unknown name in a known namespace and a known name in an unknown
    // namespace.
    const Case cases[] = {
        {{{"config", ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Manual")}})}},
         "Could not create engine: The provided engine config does not contain a type field."},
        {{{"type", ZVAny("Zentrova.Nope")}}, "Could not create engine: Could not create engine with type \"Zentrova.Nope\"."},
        {{{"type", ZVAny("Other.Manual")}}, "Could not create engine: Could not create engine with type \"Other.Manual\"."},
    };
    // The facade and the SDK object's action must give the same text, so callers can rely on it
    // whichever way they ask.
    for (const Case& c : cases) {
        EXPECT_EQ(Zentrova::createEngine(c.description).error().message, c.error);
        EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", "createEngine", c.description)), c.error);
    }
    EXPECT_TRUE(ZVAny::convert<ZVAnyVector>(Zentrova::getValue("zentrova", "engines").value()).size() == 0);
}

// An engine asked for with a graph that cannot be built is not created: the request fails with the
// graph's own error, through the facade and through JSON-RPC alike, and no engine (nor any node of
// the graph) stays behind.
TEST_F(ZentrovaSDKEngines, AnEngineWhoseGraphFailsIsNotCreated) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    const auto gain = [](const char* id) {
        return ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")}, {"id", ZVAny(id)}});
    };
    struct Case {
        const char* what;
        ZVAnyMap graph;
        std::string reason; // what the error says after "Could not create engine: Could not create audio graph. "
        // 0 sets no limit: the bad-connection case runs with 0 and gets past adding its node. Only
        // the limit case sets another value.
        uint32_t maxNodesPerGraph = 0;
    };
    // In the limit case the description lists one node but the message counts 3, so the graph
    // counts two nodes besides the listed ones. With a limit of 2, adding 'g' is therefore
    // refused.
    const Case cases[] = {
        {"an unknown node type",
         {{"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gian")}, {"id", ZVAny("g")}})})}},
         "Could not add node to the audio graph: Could not create node: Could not create node with type "
         "\"Zentrova.Gian\"."},
        {"a node refused by a limit",
         {{"nodes", ZVAny(ZVAnyVector{gain("g")})}},
         "Could not add node to the audio graph: A graph of 3 nodes exceeds the limit of 2 nodes per graph (setting "
         "maxNodesPerGraph)",
         2},
        {"a bad connection",
         {{"nodes", ZVAny(ZVAnyVector{gain("g")})},
          {"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("gx")}, {"destinationNode", ZVAny("outputNode")}})})}},
         "Could not create connection: Could not find source or destination node. (connection gx -> outputNode)"},
    };
    for (const char* type : {"Zentrova.Manual", "Zentrova.Offline"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(type) + ", " + c.what);
            // The settings are built afresh for each case, so the limit of 2 does not carry over
            // and stop the bad-connection case before it reaches its connection.
            ResourceLimits::Settings limits;
            limits.maxNodesPerGraph = c.maxNodesPerGraph;
            ZentrovaSDK::setResourceLimits(limits);
            const ZVAnyMap description{{"type", ZVAny(type)},
                                       {"id", ZVAny("doomed")},
                                       {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(c.graph)}})}};
            const std::string expected = "Could not create engine: Could not create audio graph. " + c.reason;
            const Result<std::string> created = Zentrova::createEngine(description);
            ASSERT_TRUE(created.isError());
            // Only the start is compared, so the error may go on after the reason. If the message
            // is shorter than expected, substr returns what there is and the comparison fails as
            // it should.
            EXPECT_EQ(created.error().message.substr(0, expected.size()), expected);

            // Sends the same map as JSON text, so both routes are asked for exactly the same
            // engine. The facade's failed attempt must have left nothing that changes the second
            // answer.
            ZentrovaJSONRPC rpc;
            const nlohmann::json reply = nlohmann::json::parse(rpc.processCommand(
                R"({"id":1,"method":"createEngine","params":{"config":)" + ZVAnyMap::mapToJson(description) + "}}"));
            ASSERT_TRUE(reply.contains("error")) << reply.dump();
            EXPECT_EQ(reply["error"]["message"].get<std::string>().substr(0, expected.size()), expected);

            EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("doomed").has_value());
            // In the bad-connection case the node is added before the connection fails, so this
            // shows that nodes already placed are removed again. The ids are the same in every
            // round, and anything left over would be found here.
            EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("g").has_value());
            EXPECT_EQ(ZVAny::convert<ZVAnyVector>(Zentrova::getValue("zentrova", "engines").value()).size(), 0u);
        }
    }
    ZentrovaSDK::setResourceLimits(ResourceLimits::Settings{});
    // The same description with a graph that builds makes the engine, graph and all.
    const ZVAnyMap good{{"type", ZVAny("Zentrova.Manual")},
                        {"id", ZVAny("kept")},
                        {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{gain("g")})}})}})}};
    ASSERT_TRUE(Zentrova::createEngine(good).isSuccess());
    EXPECT_TRUE(Zentrova::getValue("kept", "graph").isSuccess());
    EXPECT_TRUE(ZentrovaObjectStore::getInstance().findObjectByID("g").has_value());
}

// Embedding programs keep the lenient reading unless they ask for strict reading: the same
// descriptions build (a gain setter takes any finite number) until it is turned on, and are then
// refused by name with nothing built.
TEST_F(ZentrovaSDKEngines, StrictReadingIsAnOptionAndRefusesWhatLenientReadingTakes) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    ASSERT_FALSE(ZentrovaSDK::isStrictReading());
    // Wraps one node in a manual engine. The extra entries go into the graph map beside "nodes",
    // which is how a misspelt graph key gets in.
    const auto engine = [](const char* id, const ZVAnyMap& node, const ZVAnyMap& extra = {}) {
        ZVAnyMap graph{{"nodes", ZVAny(ZVAnyVector{ZVAny(node)})}};
        for (const auto& [key, value] : extra)
            graph.set(key, value);
        return ZVAnyMap{{"type", ZVAny("Zentrova.Manual")},
                        {"id", ZVAny(id)},
                        {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(graph)}})}};
    };
    // Four kinds of description: a number outside the described range, a word where a number
    // belongs, a misspelt key in a node and a misspelt key in the graph. Only the first is
    // acceptable in both ways of reading.
    const ZVAnyMap loud{{"type", ZVAny("Zentrova.Gain")}, {"id", ZVAny("loud")},
                        {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(5.0f)}})}};
    const ZVAnyMap wordy{{"type", ZVAny("Zentrova.Gain")}, {"id", ZVAny("wordy")},
                         {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny("loud")}})}};
    const ZVAnyMap misspelt{{"type", ZVAny("Zentrova.Gain")}, {"id", ZVAny("typo")},
                            {"propertys", ZVAny(ZVAnyMap{{"gain", ZVAny(0.5f)}})}};
    const ZVAnyMap misspeltGraph = engine("e3", ZVAnyMap{{"type", ZVAny("Zentrova.Gain")}, {"id", ZVAny("lone")}},
                                          ZVAnyMap{{"conections", ZVAny(ZVAnyVector())}});

    ASSERT_TRUE(Zentrova::createEngine(engine("e1", loud)).isSuccess());
    // The setter stores 5 as given and does not clamp it to the described range.
    EXPECT_EQ(ZVAny::convert<float>(Zentrova::getValue("loud", "gain").value()), 5.0f);
    ASSERT_TRUE(Zentrova::createEngine(engine("e2", misspelt)).isSuccess());
    ASSERT_TRUE(Zentrova::createEngine(misspeltGraph).isSuccess());
    // The strict cases below use these ids again and then expect an empty engine list, so the
    // lenient engines have to go first.
    for (const char* id : {"e1", "e2", "e3"})
        ASSERT_TRUE(Zentrova::destroyEngine(id).isSuccess());

    ZentrovaSDK::setStrictReading(true);
    struct Case {
        ZVAnyMap description;
        std::string error;
    };
    // The last text stops at "it takes " because errors are compared only up to the expected
    // length. The list of graph keys can then grow without touching this test.
    const Case cases[] = {
        {engine("e1", wordy), "Could not create engine: Node 'wordy' (Zentrova.Gain): Value for 'gain' must be a "
                              "number. It is \"loud\"."},
        {engine("e2", misspelt), "Could not create engine: Unknown key 'propertys' in node 'typo' (it takes config, "
                                 "configuration, id, objectID, objectSubtype, properties, type)."},
        {misspeltGraph, "Could not create engine: Unknown key 'conections' in the graph (it takes "},
    };
    for (const Case& c : cases) {
        const Result<std::string> created = Zentrova::createEngine(c.description);
        ASSERT_TRUE(created.isError()) << c.error;
        EXPECT_EQ(created.error().message.substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(Zentrova::getValue("zentrova", "engines").value()).size(), 0u);
    for (const char* id : {"wordy", "typo", "lone"})
        EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID(id).has_value()) << id;
    // A number outside the range the type information describes is the node's to take or refuse:
    // a gain takes 5.
    ASSERT_TRUE(Zentrova::createEngine(engine("e4", loud)).isSuccess());
    EXPECT_EQ(ZVAny::convert<float>(Zentrova::getValue("loud", "gain").value()), 5.0f);
    ASSERT_TRUE(Zentrova::destroyEngine("e4").isSuccess());
    // A graph set on an engine later is read as strictly.
    ASSERT_TRUE(Zentrova::createEngine(ZVAnyMap{{"type", ZVAny("Zentrova.Manual")}, {"id", ZVAny("later")}}).isSuccess());
    const Result<void> set = Zentrova::setValue("later", "graph", ZVAny(ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{ZVAny(wordy)})}}));
    ASSERT_TRUE(set.isError());
    // The reason is the same as at creation, but the text in front of it differs: setting the
    // property reports a graph that could not be configured, not an engine that could not be
    // created.
    EXPECT_EQ(set.error().message, "Could not create audio graph. Could not configure audio graph: Node 'wordy' "
                                   "(Zentrova.Gain): Value for 'gain' must be a number. It is \"loud\".");
    ZentrovaSDK::setStrictReading(false);
}

// A value for a key a node reads beyond its type information is held to what the node declares it
// takes, alike in a graph read strictly, in one read leniently (the node is not built) and over
// JSON-RPC: one line naming the node, the key, the value and what it takes, never the
// conversion's "bad any_cast", never a value converted into another ("48k" as 48 Hz, -16000
// wrapped).
TEST_F(ZentrovaSDKEngines, DeclaredNodeKeysRefuseWhatTheNodeCannotTakeAlikeInGraphsAndOverJSONRPC) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize(config()).isSuccess());
    // One value that a node cannot take. The value is JSON text pasted in unquoted, so -5 arrives
    // as a number while "fast" needs its own quotes to arrive as a string.
    struct Case {
        const char* type;
        const char* section; // "config" or "properties"
        const char* key;
        const char* value;   // JSON
        const char* refusal; // after "Node 'n' (<type>): "
    };
    // The two bounds are the largest unsigned and signed 32-bit numbers. A tempo is thus held to
    // half the range of a sample rate, though both refuse negative values.
    const std::string rate = "must be a whole number between 0 and 4294967295, not ";
    const std::string tempo = "must be a whole number between 0 and 2147483647, not ";
    // Several values are picked because a careless conversion would let them through: 4294983296
    // is 2^32 + 16000 and would wrap to 16000 in 32 bits, 16000.7 would be cut to 16000, and true
    // would become 1.
    const Case cases[] = {
        {"Zentrova.Resampler", "config", "inputSampleRate", R"("48k")", R"("48k")"},
        {"Zentrova.Resampler", "config", "inputSampleRate", "-16000", "-16000"},
        {"Zentrova.Resampler", "config", "outputSampleRate", R"("16000k")", R"("16000k")"},
        {"Zentrova.Resampler", "config", "inputSampleRate", "16000.7", "16000.7"},
        {"Zentrova.Resampler", "config", "inputSampleRate", "4294983296", "4294983296"},
        {"Zentrova.Resampler", "config", "inputSampleRate", "true", "true"},
        {"Zentrova.Mixer", "config", "numberOfInputs", R"("3.5")", R"("3.5")"},
        {"Zentrova.Timeline", "properties", "bpm", R"("fast")", R"("fast")"},
        {"Zentrova.Timeline", "properties", "bpm", "-5", "-5"},
        {"Zentrova.SynchronizedAudioPlayer", "properties", "repeat", R"("yes")", R"("yes")"},
        {"Zentrova.SynchronizedAudioPlayer", "properties", "offset", R"("half")", R"("half")"},
    };
    // Builds the full line a refusal must read. For bpm and -5 it gives "Node 'n'
    // (Zentrova.Timeline): Value for 'bpm' must be a whole number between 0 and 2147483647, not
    // -5." Keys not named here fall through to the sample rate wording, so a new key of another
    // kind needs its own branch.
    auto takes = [&](const Case& c) {
        const std::string key = c.key;
        const std::string what = key == "bpm"                 ? tempo
                                 : key == "numberOfInputs"    ? "must be a whole number between 0 and 4294967295, not "
                                 : key == "repeat"            ? "must be true or false, not "
                                 : key == "offset"            ? "must be a number, not "
                                                              : rate;
        return "Node 'n' (" + std::string(c.type) + "): Value for '" + key + "' " + what + c.refusal + ".";
    };
    // Returns JSON text, not a map, so that the same description can be parsed for the facade and
    // pasted into a JSON-RPC request.
    auto engine = [](const std::string& id, const std::string& node) {
        return R"({"type":"Zentrova.Manual","objectID":")" + id + R"(","config":{"graph":{"nodes":[)" + node + "]}}}";
    };
    ZentrovaJSONRPC rpc;
    int engines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.key + " " + c.value);
        const std::string line = takes(c);
        // For the mixer case this yields
        // {"type":"Zentrova.Mixer","objectID":"n","config":{"numberOfInputs":"3.5"}}.
        const std::string node = R"({"type":")" + std::string(c.type) + R"(","objectID":"n",")" + c.section +
                                 R"(":{")" + c.key + R"(":)" + c.value + "}}";
        const std::string id = "e" + std::to_string(++engines);
        const ZVAnyMap description = ZVAnyMap::jsonToMap(engine(id, node));

        // Read strictly, as hosts read graph files.
        ZentrovaSDK::setStrictReading(true);
        const std::optional<Error> fault = ZentrovaObjectFactory::checkEngineDescription(description);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->message, line);
        // Must be off again before the creations below, which test that the node itself refuses
        // the value without the strict check in front of it.
        ZentrovaSDK::setStrictReading(false);

        if (std::string(c.section) == "config") {
            // Read leniently, a node given what it cannot take is not built.
            const Result<std::string> created = Zentrova::createEngine(description);
            ASSERT_TRUE(created.isError());
            // Searched for, not compared whole, because creation puts its own text in front of the
            // node's line.
            EXPECT_NE(created.error().message.find(line), std::string::npos) << created.error().message;
            // Over JSON-RPC alike.
            const nlohmann::json reply = nlohmann::json::parse(
                rpc.processCommand(R"({"id":1,"method":"createEngine","params":{"config":)" + engine(id, node) + "}}"));
            ASSERT_TRUE(reply.contains("error")) << reply.dump();
            EXPECT_NE(reply["error"]["message"].get<std::string>().find(line), std::string::npos) << reply.dump();
            EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("n").has_value());
            continue;
        }
        // A property set on a node that runs: over JSON-RPC, the line itself.
        const std::string plain = R"({"type":")" + std::string(c.type) + R"(","objectID":"n"})";
        // Built without the faulty property, so the node exists and the refusal that follows can
        // come only from setValue.
        ASSERT_TRUE(Zentrova::createEngine(ZVAnyMap::jsonToMap(engine(id, plain))).isSuccess());
        const nlohmann::json reply = nlohmann::json::parse(rpc.processCommand(
            R"({"id":2,"method":"setValue","params":{"objectID":"n","key":")" + std::string(c.key) +
            R"(","value":)" + c.value + "}}"));
        ASSERT_TRUE(reply.contains("error")) << reply.dump();
        EXPECT_EQ(reply["error"]["message"], line);
        // Every case names its node 'n', so the engine that owns it has to go before the next one.
        ASSERT_TRUE(Zentrova::destroyEngine(id).isSuccess());
    }
    // A key the type information describes, of another type, is named by it: never "bad any_cast".
    const nlohmann::json refused = nlohmann::json::parse(rpc.processCommand(
        R"({"id":4,"method":"createEngine","params":{"config":)" +
        engine("player", R"({"type":"Zentrova.AudioPlayer","objectID":"p","config":{"isLoopingEnabled":"yes"}})") +
        "}}"));
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    const std::string message = refused["error"]["message"];
    EXPECT_NE(message.find("Node 'p' (Zentrova.AudioPlayer): Value for 'isLoopingEnabled' must be true or false. "
                           "It is \"yes\"."),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("any_cast"), std::string::npos) << message;

    // What each key takes is still taken.
    ASSERT_TRUE(Zentrova::createEngine(ZVAnyMap::jsonToMap(engine(
                    "ok", R"({"type":"Zentrova.Timeline","objectID":"t","config":{"numberOfOutputs":2},)"
                          R"("properties":{"bpm":120}})")))
                    .isSuccess());
    // Both sides are parsed before comparing, so the order of keys in the reply does not matter. A
    // set that succeeds answers with a null result.
    EXPECT_EQ(nlohmann::json::parse(rpc.processCommand(
                  R"({"id":3,"method":"setValue","params":{"objectID":"t","key":"bpm","value":90}})")),
              nlohmann::json::parse(R"({"id":3,"jsonrpc":"2.0","result":null})"));
}
