/*
 * Drives the host facade ZVZentrova against a real core inside the test process, from start-up
 * through engines, values, actions and events to the error answers. Start-up can succeed only
 * once, so the suite's set-up performs it with a probe extension, and the tests then share that
 * core, its object store and the facade's table of listener callbacks. For that reason they give
 * their nodes distinct IDs and destroy the engines they create. The facade's requests answer with
 * a ZVResult, which helpers reduce to text, while the probe and the test nodes show what arrived
 * on the core side.
 */
#include <zentrova/platform/apple/host/ZVZentrova.h>

#include <zentrova/engines/Extension.h>
#include <zentrova/engines/ExtensionManager.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/platform/sim/foundation/NSArray.h>
#include <zentrova/platform/sim/foundation/NSNull.h>
#include <zentrova/platform/sim/foundation/NSString.h>

#include <tests/core/ScratchDirectory.h>
#include <tests/support/OutputCapture.h>
#include <tests/support/TestEventNode.h>
#include <tests/support/TestNodeFactory.h>

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using sim::NSDictionary;
using sim::NSNumber;
using sim::NSString;

// Records the map start-up hands it: what the JSON road delivered to the core.
class ProbeExtension : public Extension {
public:
    Result<void> initialize(const ZVAnyMap& configuration) override {
        received = configuration;
        return {};
    }
    Result<void> deinitialize() override { return {}; }
    std::string getName() const override { return "probe"; }
    std::string getDescription() const override { return "Records its start-up map."; }
    std::shared_ptr<NodeFactory> getNodeFactory() override { return nullptr; }

    // A copy taken during start-up, so later tests can still inspect the map after initialize has
    // returned.
    ZVAnyMap received;
};

// Shared with the extension manager, which lets tests read what the extension received. Being set
// also marks that start-up has been attempted in this process.
std::shared_ptr<ProbeExtension> probe;

// Null and objects of another class give a placeholder instead of a null dereference, so a wrong
// answer shows up as readable text in the failed comparison.
std::string textOf(const sim::id& object) {
    const auto text = sim::objectAs<NSString>(object);
    return text ? text->string() : "(not a text)";
}

// Holds the error convention in one place: domain, code, a single userInfo entry and no value.
// Callers then compare only the message. A success gives "(success)", which matches no expected
// message, so a call that should have failed is reported plainly.
std::string errorOf(const std::shared_ptr<ZVResult>& result) {
    if (result->success())
        return "(success)";
    EXPECT_EQ(result->error()->domain(), "Zentrova");
    EXPECT_EQ(result->error()->code(), 4242);
    EXPECT_EQ(result->error()->userInfo()->count(), 1u);
    EXPECT_EQ(result->value(), nullptr);
    return result->error()->localizedDescription();
}

sim::id str(const char* text) {
    return NSString::make(text);
}

// A Manual engine whose graph holds Test.Events nodes with the given IDs.
std::shared_ptr<NSDictionary> engineWithEventNodes(const std::vector<std::string>& nodeIDs) {
    auto nodes = sim::NSMutableArray::make();
    for (const std::string& id : nodeIDs)
        nodes->addObject(NSDictionary::withTextKeys({{"type", str("Test.Events")}, {"id", NSString::make(id)}}));
    // The nodes sit four levels down, at config.graph.config.nodes. For {"life"} that list holds
    // one dictionary with type Test.Events and id life, and the same ID later serves as the node's
    // object URI.
    return NSDictionary::withTextKeys({
        {"type", str("Zentrova.Manual")},
        {"config", NSDictionary::withTextKeys({{"graph", NSDictionary::withTextKeys({{"config", NSDictionary::withTextKeys({{"nodes", nodes}})}})}})},
    });
}

// The configuration carries no id, so the core picks one. The returned text is that ID, which the
// facade accepts both as an object URI and for destroying the engine.
std::string createEngine(const std::vector<std::string>& nodeIDs) {
    const auto created = ZVZentrova::createEngineWithConfig(engineWithEventNodes(nodeIDs));
    EXPECT_TRUE(created->success()) << errorOf(created);
    return textOf(created->value());
}

// Goes around the facade to the core object, so a test can emit events or read what the node
// received. A dynamic_cast of null is null, so an unknown ID and an object of another class end in
// the same exception. Call it while the engine that holds the node still exists.
test::TestEventNode& eventNode(const std::string& id) {
    auto* node = dynamic_cast<test::TestEventNode*>(ZentrovaObjectStore::getInstance().findObjectByURI(id).value_or(nullptr));
    if (node == nullptr)
        throw std::runtime_error("no event node " + id);
    return *node;
}

// Start-up happens once per process, through the host facade, with a probe extension.
class ZVZentrovaTest : public ::testing::Test {
protected:
    // GoogleTest runs suite set-up again for each repetition when tests are repeated in one
    // process. The early return keeps that from initialising the core a second time, which would
    // fail.
    static void SetUpTestSuite() {
        if (probe)
            return;
        // Static, so the directory object outlives this function: the core goes on running with a
        // temporary path beneath it.
        static test::ScratchDirectory scratch;
        probe = std::make_shared<ProbeExtension>();
        // Registered before start-up, because initializeWithConfig is what hands the extension its
        // map from extensions.probe.
        ExtensionManager::getInstance().registerExtension(probe);
        // The two integers sit on either side of the 32-bit limit: 2147483647 is the largest int
        // and 2147483648 the first value that needs long long.
        const auto config = NSDictionary::withTextKeys({
            {"tempDirPath", NSString::make(scratch.path() + "/tmp")},
            {"extensions", NSDictionary::withTextKeys({{"probe", NSDictionary::withTextKeys({
                                                                     {"big", NSNumber::numberWithLongLong(2147483648LL)},
                                                                     {"small", NSNumber::numberWithLongLong(2147483647LL)},
                                                                     {"real", NSNumber::numberWithDouble(0.5)},
                                                                     {"none", sim::NSNull::null()},
                                                                 })}})},
        });
        const auto result = ZVZentrova::initializeWithConfig(config);
        ASSERT_TRUE(result->success()) << errorOf(result);
        EXPECT_EQ(textOf(result->value()), "zentrova");
        // Test.Events is a type from the test support, so its factory has to be in place before a
        // test creates an engine with such nodes.
        ZentrovaObjectFactory::addNodeFactory(std::make_shared<test::TestNodeFactory>());
    }
};

TEST_F(ZVZentrovaTest, ASecondInitialisationFailsWithTheCoreMessage) {
    // An empty configuration is enough to reach this refusal. A null one is turned down earlier,
    // as the failure table below shows with "Missing argument: config" on the same running core.
    EXPECT_EQ(errorOf(ZVZentrova::initializeWithConfig(NSDictionary::make({}))), "ZentrovaSDK has already been initialized.");
}

TEST_F(ZVZentrovaTest, ConfigurationNumbersTakeTheJSONRoad) {
    EXPECT_EQ(probe->received.getAny("big").toAny().type(), typeid(long long));
    EXPECT_EQ(probe->received.getAny("small").toAny().type(), typeid(int));
    // Here the JSON road differs from the direct bridge: 0.5 from a Double number arrives as a
    // float, whereas ConvertIdToAny gives a double.
    EXPECT_EQ(probe->received.getAny("real").toAny().type(), typeid(float));
    EXPECT_EQ(probe->received.getAny("none").type(), ZVAnyType::Empty);
}

TEST_F(ZVZentrovaTest, CreatesGetsSetsCallsAndDestroysAManualEngine) {
    const std::string engine = createEngine({"life"});
    // Points into engine's buffer, so that string must stay alive and unchanged for as long as id
    // is used.
    const char* id = engine.c_str();
    EXPECT_EQ(textOf(ZVZentrova::getValueForKey("type", id)->value()), "Zentrova.Manual");

    const auto set = ZVZentrova::setValue(str("Desk"), "title", id);
    ASSERT_TRUE(set->success()) << errorOf(set);
    // Setting has nothing to return, and NSNull says so. A failed result carries a null value
    // instead, as errorOf checks.
    EXPECT_EQ(set->value(), sim::NSNull::null());
    EXPECT_EQ(textOf(ZVZentrova::getValueForKey("title", id)->value()), "Desk");

    const auto state = ZVZentrova::callActionWithObject(id, "getState", nullptr);
    ASSERT_TRUE(state->success()) << errorOf(state);
    const auto stateDictionary = sim::objectAs<NSDictionary>(state->value());
    ASSERT_NE(stateDictionary, nullptr);
    EXPECT_EQ(textOf(stateDictionary->objectForKey("type")), "Zentrova.Manual");

    const auto destroyed = ZVZentrova::destroyEngineWithObjectID(id);
    ASSERT_TRUE(destroyed->success()) << errorOf(destroyed);
    EXPECT_EQ(destroyed->value(), sim::NSNull::null());
    // Reading through the old URI shows that the engine has really left the object store, beyond
    // the destroy call reporting success.
    EXPECT_EQ(errorOf(ZVZentrova::getValueForKey("type", id)), "Could not find object with URI: " + engine);

    // An id in the configuration is taken over as the engine's ID, unlike in createEngine, where
    // the core chooses it.
    const auto fromJSON = ZVZentrova::createEngineWithJSON("{\"type\": \"Zentrova.Manual\", \"id\": \"fromJSON\"}");
    ASSERT_TRUE(fromJSON->success()) << errorOf(fromJSON);
    EXPECT_EQ(textOf(fromJSON->value()), "fromJSON");
    EXPECT_TRUE(ZVZentrova::destroyEngineWithObjectID("fromJSON")->success());
}

TEST_F(ZVZentrovaTest, EveryFailureFollowsTheErrorConvention) {
    struct Case {
        const char* name;
        std::shared_ptr<ZVResult> result;
        std::string message;
    };
    // The calls run while the array is being built, in row order, and the loop only compares their
    // results afterwards. None of them may therefore change state that a later row depends on. The
    // number key row gives the same text that ConvertNSDictionaryToAnyMap throws, here turned into
    // a failed result instead of an exception.
    const Case cases[] = {
        {"unknown object", ZVZentrova::getValueForKey("x", "nobody"), "Could not find object with URI: nobody"},
        {"unknown action", ZVZentrova::callActionWithObject("zentrova", "nope", nullptr), "Action `nope` is not a valid action."},
        {"unknown engine", ZVZentrova::destroyEngineWithObjectID("ghost"), "Could not find engine with ID: ghost"},
        {"wildcard", ZVZentrova::addEventListener("*", "tick", [](const auto&) {}),
         "When using wildcard objectURI '*', eventName must also be '*'"},
        {"nil config", ZVZentrova::initializeWithConfig(nullptr), "Missing argument: config"},
        {"nil engine config", ZVZentrova::createEngineWithConfig(nullptr), "Missing argument: config"},
        {"nil JSON", ZVZentrova::createEngineWithJSON(nullptr), "Missing argument: json"},
        {"nil ID", ZVZentrova::destroyEngineWithObjectID(nullptr), "Missing argument: objectID"},
        {"nil key", ZVZentrova::getValueForKey(nullptr, "zentrova"), "Missing argument: key"},
        {"nil URI", ZVZentrova::setValue(str("v"), "k", nullptr), "Missing argument: objectURI"},
        {"nil action", ZVZentrova::callActionWithObject("zentrova", nullptr, nullptr), "Missing argument: actionName"},
        {"nil callback", ZVZentrova::addEventListener("*", "*", nullptr), "Missing argument: callback"},
        {"nil listener ID", ZVZentrova::removeEventListener("*", nullptr), "Missing argument: listenerID"},
        {"JSON array", ZVZentrova::createEngineWithJSON("[1]"), "Invalid JSON: a configuration must be a JSON object"},
        {"number key", ZVZentrova::callActionWithObject("zentrova", "getState", NSDictionary::make({{NSNumber::numberWithInt(1), str("x")}})),
         "Parameter keys must be texts: 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.result), c.message) << c.name;

    const std::string broken = errorOf(ZVZentrova::createEngineWithJSON("{\"type\": "));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is the JSON parser's own wording and is left open.
    EXPECT_EQ(broken.rfind("Invalid JSON: [json.exception.parse_error.101]", 0), 0u) << broken;
    const std::string unknownType = errorOf(ZVZentrova::createEngineWithConfig(NSDictionary::withTextKeys({{"type", str("Zentrova.Nope")}})));
    EXPECT_EQ(unknownType.rfind("Could not create engine: ", 0), 0u) << unknownType;
}

TEST_F(ZVZentrovaTest, ARefusedDictionaryIsLoggedAndAnswered) {
    // Begun before the call, since the refusal is logged during it. The same reason is expected
    // twice, in the log and in the result, each behind its own prefix.
    test::OutputCapture capture(2);
    const auto result = ZVZentrova::createEngineWithConfig(
        NSDictionary::withTextKeys({{"type", str("Zentrova.Manual")}, {"odd", std::make_shared<sim::NSObject>()}}));
    EXPECT_NE(capture.finish().find("Error converting dictionary to JSON: Invalid type in JSON write (NSObject)"), std::string::npos);
    EXPECT_EQ(errorOf(result), "Could not convert configuration to JSON: Invalid type in JSON write (NSObject)");
}

TEST_F(ZVZentrovaTest, ActionParametersKeep64BitIntegersAndNilParametersAreAnEmptyMap) {
    const std::string engine = createEngine({"params"});
    test::TestEventNode& node = eventNode("params");
    const auto called = ZVZentrova::callActionWithObject(
        "params", "receive",
        NSDictionary::withTextKeys({{"big", NSNumber::numberWithLongLong(2147483648LL)}, {"small", NSNumber::numberWithLongLong(2147483647LL)}}));
    ASSERT_TRUE(called->success()) << errorOf(called);
    EXPECT_EQ(called->value(), nullptr); // the action's empty answer has no platform form
    // The cast by value needs the exact type, so it also proves that the number was not turned
    // into a double or cut to 32 bits on the way.
    EXPECT_EQ(std::any_cast<long long>(node.getLastReceived().getAny("big").toAny()), 2147483648LL);
    EXPECT_EQ(std::any_cast<int>(node.getLastReceived().getAny("small").toAny()), 2147483647);

    // Null parameters still reach the action. The count of 2 shows that the second call arrived,
    // and the size of 0 that its empty map replaced the two entries of the first.
    ASSERT_TRUE(ZVZentrova::callActionWithObject("params", "receive", nullptr)->success());
    EXPECT_EQ(node.getLastReceived().size(), 0u);
    EXPECT_EQ(node.getReceivedCount(), 2u);
    ZVZentrova::destroyEngineWithObjectID(engine.c_str());
}

TEST_F(ZVZentrovaTest, ListenersReceiveTheEventDictionary) {
    const std::string engine = createEngine({"emitter"});
    // The callback appends to this local by reference, so the listener has to be gone before the
    // test returns.
    std::vector<std::shared_ptr<NSDictionary>> events;
    const auto added = ZVZentrova::addEventListener("emitter", "tick", [&](const std::shared_ptr<NSDictionary>& e) { events.push_back(e); });
    ASSERT_TRUE(added->success()) << errorOf(added);
    const auto listenerID = sim::objectAs<NSNumber>(added->value());
    ASSERT_NE(listenerID, nullptr);
    EXPECT_EQ(listenerID->numberType(), sim::CFNumberType::SInt64);
    // The facade's callback table is looked up by the bare number, without the object URI. The
    // later tests on shared IDs build on this.
    EXPECT_TRUE(ZVZentrova::hasListenerCallback(listenerID->unsignedIntValue()));

    eventNode("emitter").emitTick(7);
    // The event is expected as soon as emitTick returns, with no waiting. The assertion also
    // guards the access to events[0] below.
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ(textOf(event->objectForKey("objectURI")), "emitter");
    EXPECT_EQ(textOf(event->objectForKey("name")), "tick");
    EXPECT_FALSE(textOf(event->objectForKey("id")).empty());
    const auto timestamp = sim::objectAs<NSNumber>(event->objectForKey("timestamp"));
    ASSERT_NE(timestamp, nullptr);
    EXPECT_EQ(timestamp->numberType(), sim::CFNumberType::SInt64);
    EXPECT_GT(timestamp->longLongValue(), 1'600'000'000'000LL); // milliseconds since 1970, beyond 32 bits
    const auto data = sim::objectAs<NSDictionary>(event->objectForKey("data"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(sim::objectAs<NSNumber>(data->objectForKey("value"))->intValue(), 7);

    EXPECT_TRUE(ZVZentrova::removeEventListener("emitter", listenerID)->success());
    EXPECT_FALSE(ZVZentrova::hasListenerCallback(listenerID->unsignedIntValue()));
    // A second tick after the removal must change nothing: the count stays at 1.
    eventNode("emitter").emitTick(8);
    EXPECT_EQ(events.size(), 1u);
    ZVZentrova::destroyEngineWithObjectID(engine.c_str());
}

// Calls the conversion directly on a hand-made event, so no engine or listener is needed. The four
// keys are id, objectURI, name and timestamp; data is left out altogether instead of being set to
// NSNull. A null event gives a null dictionary.
TEST_F(ZVZentrovaTest, AnEventWithoutDataHasNoDataKey) {
    Event event;
    event.id = "3";
    event.objectURI = "o";
    event.eventName = "e";
    // Well above 4294967295, so a timestamp squeezed into 32 bits would not compare equal.
    event.timestamp = 4102444800000LL;
    const auto dictionary = ZVZentrova::convertEventToDictionary(&event);
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary->count(), 4u);
    EXPECT_EQ(dictionary->objectForKey("data"), nullptr);
    EXPECT_EQ(sim::objectAs<NSNumber>(dictionary->objectForKey("timestamp"))->longLongValue(), 4102444800000LL);
    EXPECT_EQ(ZVZentrova::convertEventToDictionary(nullptr), nullptr);
}

TEST_F(ZVZentrovaTest, TwoObjectsGivingListenerIDOneBothKeepFiring) {
    const std::string engine = createEngine({"first", "second"});
    int firstCalls = 0, secondCalls = 0;
    const auto a = ZVZentrova::addEventListener("first", "tick", [&](const auto&) { ++firstCalls; });
    const auto b = ZVZentrova::addEventListener("second", "tick", [&](const auto&) { ++secondCalls; });
    ASSERT_TRUE(a->success() && b->success());
    // Each object counts its listeners from 1, so both fresh nodes hand out the same ID. The
    // facade's table has one place for that number, which the two registrations share.
    EXPECT_EQ(sim::objectAs<NSNumber>(a->value())->longLongValue(), 1);
    EXPECT_EQ(sim::objectAs<NSNumber>(b->value())->longLongValue(), 1);

    eventNode("first").emitTick(1);
    eventNode("second").emitTick(1);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1);

    ASSERT_TRUE(ZVZentrova::removeEventListener("first", NSNumber::numberWithInt(1))->success());
    EXPECT_FALSE(ZVZentrova::hasListenerCallback(1)); // the table entry goes, whoever put it there
    eventNode("first").emitTick(2);
    eventNode("second").emitTick(2);
    EXPECT_EQ(firstCalls, 1);
    // Only the second node still has a listener, so its count goes from 1 to 2 while the first
    // stays at 1.
    EXPECT_EQ(secondCalls, 2); // its core listener keeps its own callback
    // The second listener is still registered and refers to the local secondCalls, so the engine
    // is destroyed before that counter goes out of scope.
    ZVZentrova::destroyEngineWithObjectID(engine.c_str());
}

TEST_F(ZVZentrovaTest, RemovingAnIDTheObjectDoesNotKnowClearsTheTableEntryAndFails) {
    const std::string engine = createEngine({"known"});
    int calls = 0;
    const auto added = ZVZentrova::addEventListener("known", "tick", [&](const auto&) { ++calls; });
    const auto listenerID = sim::objectAs<NSNumber>(added->value());
    ASSERT_TRUE(ZVZentrova::hasListenerCallback(listenerID->unsignedIntValue()));

    // The ID was given out by known, but the removal names zentrova. The table entry is cleared
    // although the core finds no such listener there, so the call reports failure and still has an
    // effect.
    EXPECT_EQ(errorOf(ZVZentrova::removeEventListener("zentrova", listenerID)),
              "Could not remove listener with ID: " + listenerID->description());
    EXPECT_FALSE(ZVZentrova::hasListenerCallback(listenerID->unsignedIntValue()));
    eventNode("known").emitTick(1);
    // The listener on known was not touched and keeps its own callback, so the tick still arrives
    // after the table entry has gone.
    EXPECT_EQ(calls, 1);
    ZVZentrova::destroyEngineWithObjectID(engine.c_str());
}

} // namespace
} // namespace zentrova
