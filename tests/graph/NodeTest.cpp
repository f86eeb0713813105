/*
 * Checks the node base class and its single-bus source, processor and sink forms, from
 * construction to removal from the object store. Small subclasses supply the overrides, and one of
 * them records what it was handed. Many values are read both through direct getters and through
 * the key-based getValue and callAction, so the two views must agree. Apart from the start-up
 * test, which needs an SDK that has not been started, the tests use a fixture that marks the SDK
 * initialized before any node is built.
 */
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/Node.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/graph/SingleBusAudioSourceNode.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "../support/CapturingLogDestination.h"
#include "../support/FreshProcess.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

using namespace zentrova;

namespace {

class Source : public SingleBusAudioSourceNode {
public:
    bool setBusFormat(AudioBusFormat&) override { return true; }
    bool produce(AudioBus&) noexcept override { return true; }
};

// Its overrides are not called by the tests, which use it for its bus counts, type and display
// name.
class Processor : public SingleBusAudioProcessorNode {
public:
    bool setBusFormat(AudioBusFormat& in, AudioBusFormat& out) override {
        return AudioBusFormat::matchBusFormats(in, out);
    }
    bool process(AudioBus&, AudioBus&) noexcept override { return true; }
};

class Sink : public SingleBusAudioSinkNode {
public:
    bool setBusFormat(AudioBusFormat&) override { return true; }
    bool consume(AudioBus&) noexcept override { return true; }
};

// Remembers which bus and format objects the single-bus operations were handed.
class RecordingProcessor : public SingleBusAudioProcessorNode {
public:
    // Keeps addresses, not copies, so the test can tell whether it was given the list's own
    // element.
    bool setBusFormat(AudioBusFormat& in, AudioBusFormat& out) override {
        formatIn = &in;
        formatOut = &out;
        return answer;
    }
    bool process(AudioBus& in, AudioBus& out) noexcept override {
        busIn = &in;
        busOut = &out;
        return answer;
    }
    // Returned by both operations, which lets a test see that the result is passed back unchanged.
    bool answer = true;
    AudioBusFormat* formatIn = nullptr;
    AudioBusFormat* formatOut = nullptr;
    AudioBus* busIn = nullptr;
    AudioBus* busOut = nullptr;
};

class NodeTest : public ::testing::Test {
protected:
    // Runs before each test body; a node's constructor throws if the SDK has not been initialized.
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }
};

} // namespace

// In a process of its own, this one sees the SDK before start-up.
TEST(NodeBeforeStartUp, RefusesToBeBuiltAndSaysWhy) {
    // The checks below need a process in which no other test has marked the SDK initialized, so
    // anywhere else the test ends here.
    if (!test::inFreshProcess())
        return;
    test::CapturingLogDestination log(LogLevel::Error);
    try {
        Node node(1, 1);
        FAIL() << "a node was built before start-up";
    } catch (const std::runtime_error& e) {
        // The same text must arrive twice, as the exception's message and as a line in the error
        // log.
        EXPECT_STREQ(e.what(), "[Node] Zentrova SDK has not been initialized.");
    }
    EXPECT_TRUE(log.contains("[Node] Zentrova SDK has not been initialized."));
}

struct BusCountCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    std::unique_ptr<Node> (*make)();
    unsigned inputs;
    unsigned outputs;
};

TEST_F(NodeTest, SingleBusFormsReportTheirBusCounts) {
    const BusCountCase cases[] = {
        {"source", [] { return std::unique_ptr<Node>(new Source()); }, 0, 1},
        {"processor", [] { return std::unique_ptr<Node>(new Processor()); }, 1, 1},
        {"sink", [] { return std::unique_ptr<Node>(new Sink()); }, 1, 0},
        {"plain node", [] { return std::make_unique<Node>(3, 2); }, 3, 2},
    };
    for (const auto& c : cases) {
        auto node = c.make();
        EXPECT_EQ(node->getNumberOfInputs(), c.inputs) << c.name;
        EXPECT_EQ(node->getNumberOfOutputs(), c.outputs) << c.name;
        // The counts are read again by key, which must give the same numbers as the getters.
        EXPECT_EQ(ZVAny::convert<unsigned int>(node->getValue("numberOfInputs").value()), c.inputs) << c.name;
        EXPECT_EQ(ZVAny::convert<unsigned int>(node->getValue("numberOfOutputs").value()), c.outputs)
            << c.name;
        EXPECT_EQ(node->getObjectType(), "node");
    }
}

TEST_F(NodeTest, SingleBusFormsHandTheirListsBusZero) {
    RecordingProcessor node;
    AudioBusFormatVector inFormats(1), outFormats(1);
    AudioBusVector inBuses(1), outBuses(1);
    // The override of process for single buses hides the base overload that takes bus lists, so
    // the list form has to be called through a base reference.
    AudioProcessorNode& asProcessor = node;

    // Starts with false because a wrapper that ignored the result and returned true would pass
    // otherwise; the last line covers the opposite answer.
    node.answer = false;
    EXPECT_FALSE(asProcessor.setBusFormats(inFormats, outFormats));
    EXPECT_FALSE(asProcessor.process(inBuses, outBuses));
    // Compares addresses: the operation must work on element 0 of the caller's list, or changes it
    // made to a format would be lost in a copy.
    EXPECT_EQ(node.formatIn, &inFormats.getBusFormat(0));
    EXPECT_EQ(node.formatOut, &outFormats.getBusFormat(0));
    EXPECT_EQ(node.busIn, &inBuses.getBus(0));
    EXPECT_EQ(node.busOut, &outBuses.getBus(0));
    node.answer = true;
    EXPECT_TRUE(asProcessor.process(inBuses, outBuses));
}

TEST_F(NodeTest, NodeWithoutSubtypeHasEmptyTypeEverywhere) {
    Sink node;
    node.setObjectID("n1");
    EXPECT_EQ(node.getType(), "");
    EXPECT_EQ(ZVAny::convert<std::string>(node.getValue("type").value()), "");
    // The parentheses stay even when the type is empty.
    EXPECT_EQ(node.getDisplayName(), "n1 ()");
    const auto state = ZVAny::convert<ZVAnyMap>(node.callAction("getState", {}).value());
    EXPECT_EQ(state.get<std::string>("type"), "");
}

TEST_F(NodeTest, TypeIsTheObjectSubtype) {
    Processor node;
    node.setObjectID("gain1");
    node.setObjectSubtype("Zentrova.Gain");
    // The type is the full subtype, namespace included, not the short name a node factory takes.
    EXPECT_EQ(node.getType(), "Zentrova.Gain");
    EXPECT_EQ(node.getDisplayName(), "gain1 (Zentrova.Gain)");
    const auto state = ZVAny::convert<ZVAnyMap>(node.callAction("getState", {}).value());
    EXPECT_EQ(state.get<std::string>("type"), "Zentrova.Gain");
    EXPECT_EQ(state.get<std::string>("objectID"), "gain1");
}

TEST_F(NodeTest, TitleStartsEmptyAndStoresTheTextFormOfWhatIsSet) {
    Node node(0, 0);
    EXPECT_EQ(ZVAny::convert<std::string>(node.getValue("title").value()), "");
    // The number is converted when it is set, so reading it back as a string gives "42".
    ASSERT_TRUE(node.setValue("title", ZVAny(42)).isSuccess());
    EXPECT_EQ(ZVAny::convert<std::string>(node.getValue("title").value()), "42");
    ASSERT_TRUE(node.setValue("title", ZVAny("Lead vocal")).isSuccess());
    EXPECT_EQ(ZVAny::convert<std::string>(node.getValue("title").value()), "Lead vocal");
}

TEST_F(NodeTest, TitleThatCannotBecomeTextIsRefusedAndKept) {
    Node node(0, 0);
    node.setValue("title", ZVAny("kept"));
    // A map has no text form. The failure leaves setValue as an exception, not as an error result,
    // and the old title survives because nothing is stored before the conversion succeeds.
    EXPECT_THROW(node.setValue("title", ZVAny(ZVAnyMap{{"a", ZVAny(1)}})), std::bad_any_cast);
    EXPECT_EQ(ZVAny::convert<std::string>(node.getValue("title").value()), "kept");
}

TEST_F(NodeTest, BusCountsAreReadOnly) {
    Node node(2, 3);
    for (const char* key : {"numberOfInputs", "numberOfOutputs"}) {
        // Unlike the failed title conversion, a write to a read-only key comes back as an error
        // result; the getters below confirm that the counts are still 2 and 3.
        const Result<void> result = node.setValue(key, ZVAny(7));
        ASSERT_TRUE(result.isError()) << key;
        EXPECT_EQ(result.error().message, std::string("Property `") + key + "` is read-only.");
    }
    EXPECT_EQ(node.getNumberOfInputs(), 2u);
    EXPECT_EQ(node.getNumberOfOutputs(), 3u);
}

TEST_F(NodeTest, KeysDifferingOnlyInCaseGoToTheObjectBase) {
    Node node(2, 3);
    // Each key differs from a real one only in its capitals. Matching is exact, so they are
    // treated as unknown and not quietly accepted.
    for (const char* key : {"NumberOfInputs", "numberofoutputs", "Type"}) {
        const auto result = node.getValue(key);
        ASSERT_TRUE(result.isError()) << key;
        EXPECT_EQ(result.error().message, std::string("Key `") + key + "` is not a valid key.");
    }
}

TEST_F(NodeTest, StateListsTheRegisteredMembers) {
    Node node(2, 1);
    node.setValue("title", ZVAny("t"));
    const auto state = ZVAny::convert<ZVAnyMap>(node.callAction("getState", {}).value());
    // The members sit in a nested map, apart from entries such as "objectType" at the top level of
    // the state.
    const auto properties = state.get<ZVAnyMap>("properties");
    EXPECT_EQ(properties.get<unsigned int>("numberOfInputs"), 2u);
    EXPECT_EQ(properties.get<unsigned int>("numberOfOutputs"), 1u);
    EXPECT_EQ(properties.get<std::string>("title"), "t");
    EXPECT_EQ(state.get<std::string>("objectType"), "node");
}

TEST_F(NodeTest, TypeInformationDescribesTheThreeMembers) {
    const ZVAnyMap info = Node::getObjectTypeInfo();
    // "properties" is the only section at this level.
    ASSERT_EQ(info.size(), 1u);
    const auto properties = info.get<ZVAnyMap>("properties");
    EXPECT_EQ(properties.size(), 3u);
    const auto title = properties.get<ZVAnyMap>("title");
    EXPECT_EQ(title.get<std::string>("type"), "string");
    EXPECT_FALSE(title.get<bool>("readOnly"));
    EXPECT_EQ(title.get<std::string>("default"), "");
    EXPECT_EQ(title.get<std::string>("description"), "The title of the node.");
    const auto inputs = properties.get<ZVAnyMap>("numberOfInputs");
    EXPECT_EQ(inputs.get<std::string>("type"), "int");
    EXPECT_TRUE(inputs.get<bool>("readOnly"));
    // The counts are given to the constructor, so their description carries no default, whereas
    // the title has the empty string.
    EXPECT_FALSE(inputs.hasKey("default"));
}

// Every node registers the same described members; each lists them exactly as its type
// information describes them, with its own values.
TEST_F(NodeTest, EachNodeListsItsMembersAsDescribedWithItsOwnValues) {
    // Two nodes with different counts and titles would expose a listing that took its values from
    // the wrong node.
    Node first(2, 1), second(0, 3);
    ASSERT_TRUE(first.setValue("title", ZVAny("a")).isSuccess());
    const ZVAnyMap nodeInfo = Node::getObjectTypeInfo().get<ZVAnyMap>("properties");
    const ZVAnyMap objectInfo = ZentrovaObject::getObjectTypeInfo();
    struct Expected {
        Node* node;
        unsigned inputs, outputs;
        const char* title;
    };
    for (const Expected& e : {Expected{&first, 2, 1, "a"}, Expected{&second, 0, 3, ""}}) {
        const auto listing = ZVAny::convert<ZVAnyMap>(e.node->callAction("getProperties", {}).value());
        // Builds the expected entry from a copy of the published description, adding only the name
        // and the current value, so a changed description needs no edit here. Both sides are
        // turned into JSON text to compare whole entries at once.
        auto described = [&](const ZVAnyMap& section, const char* name, const ZVAny& value) {
            ZVAnyMap entry = section.get<ZVAnyMap>(name);
            entry.set("name", ZVAny(name));
            entry.set("value", value);
            return ZVAnyMap::mapToJson(entry);
        };
        const ZVAnyMap objectProperties = objectInfo.get<ZVAnyMap>("properties");
        const std::pair<std::string, std::string> expected[] = {
            {"numberOfInputs", described(nodeInfo, "numberOfInputs", ZVAny(e.inputs))},
            {"numberOfOutputs", described(nodeInfo, "numberOfOutputs", ZVAny(e.outputs))},
            {"title", described(nodeInfo, "title", ZVAny(e.title))},
            {"hasActions", described(objectProperties, "hasActions", ZVAny(true))},
            {"hasEvents", described(objectProperties, "hasEvents", ZVAny(false))},
        };
        // Three node members and two object members make five. The loop below looks up expected
        // names only, so an unexpected extra entry would be noticed just by this count.
        EXPECT_EQ(listing.size(), std::size(expected));
        for (const auto& [name, json] : expected)
            EXPECT_EQ(ZVAnyMap::mapToJson(listing.get<ZVAnyMap>(name)), json) << name;

        const auto actions = ZVAny::convert<ZVAnyMap>(e.node->callAction("getActions", {}).value());
        // An action listed by a node is its description plus its name, without a value.
        ZVAnyMap setProperty = objectInfo.get<ZVAnyMap>("actions").get<ZVAnyMap>("setProperty");
        setProperty.set("name", ZVAny("setProperty"));
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(ZVAnyMap::mapToJson(actions.get<ZVAnyMap>("setProperty")),
                  ZVAnyMap::mapToJson(setProperty));
    }
}

TEST_F(NodeTest, DestroyedNodeLeavesTheStore) {
    auto node = std::make_unique<Node>(0, 0);
    node->setObjectID("gone");
    // The store is given a raw pointer while the unique_ptr keeps ownership, so destroying the
    // node must also take it out of the store, or a later lookup would return a dangling pointer.
    ZentrovaObjectStore::getInstance().addObject(node.get());
    ASSERT_TRUE(ZentrovaObjectStore::getInstance().findObjectByID("gone").has_value());
    node.reset();
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("gone").has_value());
}
