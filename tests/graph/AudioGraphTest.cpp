// The graph object: configuration, built-in nodes, owned and borrowed nodes, actions.
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestEventNode.h"
#include "../support/TestSinkNode.h"
#include "../support/TestSourceNode.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// GoogleTest builds a new fixture object for each test, so the setup call runs before each body.
// The graphs are locals of the tests and end with them; the object store and the resource limits
// are reached through static calls and outlive a single test.
class AudioGraphTest : public ::testing::Test {
protected:
    void SetUp() override { prepareGraphTests(); }
};

// The same two-key map serves as an entry of a "nodes" list and as the whole argument of the
// "addNode" action, so both paths are tested with one description.
ZVAnyMap node(const std::string& type, const std::string& id) {
    return ZVAnyMap{{"type", ZVAny(type)}, {"id", ZVAny(id)}};
}

// Configuration arrays are vectors of ZVAny, so each map is wrapped on its own. An empty
// initializer list gives an empty vector, which still counts as a list; the "dataConnections" case
// below relies on that.
ZVAnyVector list(std::initializer_list<ZVAnyMap> maps) {
    ZVAnyVector vector;
    for (const ZVAnyMap& map : maps)
        vector.push_back(ZVAny(map));
    return vector;
}

// Returns the text of the std::runtime_error the constructor throws, or an empty string when the
// graph is built. Callers therefore compare with "" to assert success. An exception of another
// type is not caught here and fails the calling test.
std::string constructionError(const ZVAnyMap& configuration) {
    try {
        // The graph lives inside the try block, so it is already destroyed when the function
        // returns. Callers that look at the object store afterwards see what remains once the
        // attempt is over.
        AudioGraph graph("g", configuration);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST_F(AudioGraphTest, EmptyConfigurationGivesDefaultsAndTheTwoBuiltInNodes) {
    AudioGraph graph("g", ZVAnyMap());
    EXPECT_EQ(graph.getObjectID(), "g");
    EXPECT_EQ(graph.getObjectType(), "graph");
    EXPECT_FALSE(graph.getObjectSubtype().has_value());
    EXPECT_EQ(graph.getMaxNumberOfChannels(), 2u);
    EXPECT_EQ(graph.getMaxNumberOfFrames(), 48000u);
    // A rate of 0 means the graph has no rate of its own. The tests below that set 44100 are the
    // ones that bring in the resampler and its extra conditions.
    EXPECT_EQ(graph.getSampleRate(), 0u);
    EXPECT_EQ(graph.getBufferSize(), 512u);
    // An ASSERT, because the next lines index the vector and must not run on a shorter one.
    ASSERT_EQ(graph.getNodes().size(), 2u);
    EXPECT_EQ(graph.getNodes()[0], &graph.getInputNode());
    EXPECT_EQ(graph.getNodes()[1], &graph.getOutputNode());
    // The built-in nodes take vertices 0 and 1, so the first node added to a graph gets 2. Later
    // tests depend on this numbering.
    EXPECT_EQ(graph.getVertex(graph.getInputNode()), 0u);
    EXPECT_EQ(graph.getVertex(graph.getOutputNode()), 1u);
    EXPECT_EQ(graph.getInputNode().getObjectID(), "inputNode");
    EXPECT_EQ(graph.getOutputNode().getObjectID(), "outputNode");
    // The input node hands the graph's input on to other nodes, so its buses are outputs; the
    // output node mirrors this with inputs. With nothing configured there is one bus on either
    // side.
    EXPECT_EQ(graph.getInputNode().getNumberOfOutputs(), 1u);
    EXPECT_EQ(graph.getOutputNode().getNumberOfInputs(), 1u);
    EXPECT_EQ(graph.getInputNode().getParentObject(), &graph);
    EXPECT_EQ(graph.getInputNode().getURI(), "g.inputNode");
    EXPECT_FALSE(graph.isRunning());
}

TEST_F(AudioGraphTest, NumbersAreReadFromTheConfiguration) {
    // The buffer size is given as the text "256" on purpose: text that reads as a number is
    // converted, while "many" in the next test is refused.
    AudioGraph graph("g", ZVAnyMap{{"maxNumberOfChannels", ZVAny(8)},
                                   {"maxNumberOfFrames", ZVAny(4096)},
                                   {"sampleRate", ZVAny(44100)},
                                   {"bufferSize", ZVAny("256")},
                                   {"numberOfInputs", ZVAny(3)},
                                   {"numberOfOutputs", ZVAny(0)}});
    EXPECT_EQ(graph.getMaxNumberOfChannels(), 8u);
    EXPECT_EQ(graph.getMaxNumberOfFrames(), 4096u);
    EXPECT_EQ(graph.getSampleRate(), 44100u);
    EXPECT_EQ(graph.getBufferSize(), 256u);
    // "numberOfInputs" ends up as the outputs of the input node, and "numberOfOutputs" as the
    // inputs of the output node. A count of 0 is kept and does not fall back to the default of 1.
    EXPECT_EQ(graph.getInputNode().getNumberOfOutputs(), 3u);
    EXPECT_EQ(graph.getOutputNode().getNumberOfInputs(), 0u);
}

TEST_F(AudioGraphTest, NumbersOutsideTheirRangeFailConstruction) {
    // One row sets a single key and leaves the others at their defaults, so the message can come
    // from that key alone. The prefix shared by the messages is left out here and added in the
    // comparison.
    struct Case {
        const char* key;
        ZVAny value;
        const char* message;
    };
    // The values come in several integer types so that a check made after narrowing would show: in
    // 32 bits 4294967296 would wrap to 0 and 5000000000 to 705032704, both inside the range. A
    // rate is judged in two steps: 2147483648 and -44100 miss the word's range, whereas 999 fits
    // it but lies between 0 and the minimum of 1000, hence its different message. The boolean true
    // is not taken as 1.
    const Case cases[] = {
        // A channel count is taken as far as an unsigned 32-bit word holds it.
        {"maxNumberOfChannels", ZVAny(-1), "maxNumberOfChannels must be between 0 and 4294967295."},
        {"maxNumberOfChannels", ZVAny(4294967296ll), "maxNumberOfChannels must be between 0 and 4294967295."},
        {"maxNumberOfChannels", ZVAny("many"), "maxNumberOfChannels must be a number."},
        // A frame count is taken as far as an unsigned 32-bit word holds it; numbers beyond 32
        // bits (as JSON brings them) are numbers too, out of range.
        {"maxNumberOfFrames", ZVAny(5000000000ll), "maxNumberOfFrames must be between 0 and 4294967295."},
        {"maxNumberOfFrames", ZVAny(-5000000000ll), "maxNumberOfFrames must be between 0 and 4294967295."},
        {"maxNumberOfFrames", ZVAnyMap(std::string(R"({"n":5000000000})"))["n"], "maxNumberOfFrames must be between 0 and 4294967295."},
        // A buffer size as far as the resampler's signed word holds it.
        {"bufferSize", ZVAny(18446744073709551615ull), "bufferSize must be between 0 and 2147483647."},
        {"bufferSize", ZVAny(2147483648u), "bufferSize must be between 0 and 2147483647."},
        // A rate is taken as far as the resampler's signed word holds it.
        {"sampleRate", ZVAny(999), "sampleRate must be 0 or between 1000 and 2147483647."},
        {"sampleRate", ZVAny(2147483648u), "sampleRate must be between 0 and 2147483647."},
        {"sampleRate", ZVAny(-44100), "sampleRate must be between 0 and 2147483647."},
        {"numberOfOutputs", ZVAny(-1), "numberOfOutputs must be between 0 and 4294967295."},
        {"numberOfOutputs", ZVAny(true), "numberOfOutputs must be a number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // An empty string from constructionError, meaning the graph was built, also fails this
        // comparison, so a row cannot pass by being accepted.
        EXPECT_EQ(constructionError(ZVAnyMap{{c.key, c.value}}),
                  std::string("Could not configure audio graph: ") + c.message);
    }
}

TEST_F(AudioGraphTest, NumbersAtTheEdgesOfTheirRangeAreAccepted) {
    // A rate is set here, so the buffer size must also fit the frame count: 48000 against 1048576
    // does. Changing one of these numbers alone can turn the case into a refusal for a reason
    // other than the edge under test.
    EXPECT_NO_THROW(AudioGraph("g", ZVAnyMap{{"maxNumberOfChannels", ZVAny(64)},
                                             {"maxNumberOfFrames", ZVAny(1048576)},
                                             {"bufferSize", ZVAny(48000)},
                                             {"sampleRate", ZVAny(768000)},
                                             {"numberOfInputs", ZVAny(64)}}));
    // The lower edge keeps the same relation with 1 against 1. Leaving out "bufferSize" would
    // bring in the default of 512, which exceeds a frame count of 1 and is refused when a rate is
    // set.
    EXPECT_NO_THROW(AudioGraph("g", ZVAnyMap{{"maxNumberOfChannels", ZVAny(1)},
                                             {"maxNumberOfFrames", ZVAny(1)},
                                             {"bufferSize", ZVAny(1)},
                                             {"sampleRate", ZVAny(1000)},
                                             {"numberOfOutputs", ZVAny(0)}}));
}

// The minimums of 1 the type information states are not the constructor's: 0 channels, frames or
// buffer size are taken (a block that needs more is refused when it comes, naming the setting).
// Only a graph at a rate of its own needs a channel and a buffer size for its resampler to work in,
// and buffers long enough for its blocks. Nor is any channel count, frame count or buffer size too
// large: each is taken, with one warning above its usual range, unless its storage cannot be counted.
TEST_F(AudioGraphTest, CountsTheConstructorTakesAndTheOnesAFixedRateRefuses) {
    // With both pointers null the row expects a graph built without a warning. For a refused row
    // the message alone is compared and warnings are not counted.
    struct Case {
        ZVAnyMap configuration;
        const char* refused;  // nullptr: taken
        const char* warning;  // nullptr: no warning
    };
    // Settings a row leaves out still take part through their defaults. With a rate of 44100 and 1
    // frame, the default buffer size of 512 is too long, while 4096 frames hold it. With 0 frames
    // and a buffer size of 0 the comparison 0 against 0 passes, so the refusal comes from the
    // resampler instead. A buffer size of 96000 needs the frame count raised as well, since the
    // default of 48000 would be too short.
    const Case cases[] = {
        {ZVAnyMap{{"maxNumberOfChannels", ZVAny(0)}}, nullptr, nullptr},
        {ZVAnyMap{{"maxNumberOfFrames", ZVAny(0)}}, nullptr, nullptr},
        {ZVAnyMap{{"bufferSize", ZVAny(0)}}, nullptr, nullptr},
        {ZVAnyMap{{"maxNumberOfFrames", ZVAny(0)}, {"sampleRate", ZVAny(44100)}, {"bufferSize", ZVAny(0)}},
         "AudioGraphResampler needs a positive buffer size", nullptr},
        {ZVAnyMap{{"maxNumberOfChannels", ZVAny(64)}}, nullptr, nullptr},
        {ZVAnyMap{{"maxNumberOfChannels", ZVAny(96)}}, nullptr,
         "[AudioGraph] 'maxNumberOfChannels' is 96, outside its usual range (at most 64); it is used as given."},
        {ZVAnyMap{{"maxNumberOfChannels", ZVAny(4294967295u)}}, nullptr,
         "[AudioGraph] 'maxNumberOfChannels' is 4294967295, outside its usual range (at most 64); it is used as "
         "given."},
        {ZVAnyMap{{"maxNumberOfChannels", ZVAny(0)}, {"sampleRate", ZVAny(44100)}},
         "AudioGraphResampler needs at least one channel", nullptr},
        {ZVAnyMap{{"bufferSize", ZVAny(0)}, {"sampleRate", ZVAny(44100)}},
         "AudioGraphResampler needs a positive buffer size", nullptr},
        // Longer blocks than usual are taken, with one warning; as many frames as a block needs.
        {ZVAnyMap{{"maxNumberOfFrames", ZVAny(1048577)}}, nullptr,
         "[AudioGraph] 'maxNumberOfFrames' is 1048577, outside its usual range (at most 1048576); it is used as "
         "given."},
        {ZVAnyMap{{"maxNumberOfFrames", ZVAny(4294967295u)}}, nullptr,
         "[AudioGraph] 'maxNumberOfFrames' is 4294967295, outside its usual range (at most 1048576); it is used as "
         "given."},
        {ZVAnyMap{{"bufferSize", ZVAny(48001)}}, nullptr,
         "[AudioGraph] 'bufferSize' is 48001, outside its usual range (at most 48000); it is used as given."},
        {ZVAnyMap{{"bufferSize", ZVAny(96000)}, {"maxNumberOfFrames", ZVAny(96000)}, {"sampleRate", ZVAny(44100)}},
         nullptr, "[AudioGraph] 'bufferSize' is 96000, outside its usual range (at most 48000); it is used as given."},
        {ZVAnyMap{{"maxNumberOfFrames", ZVAny(4096)}, {"sampleRate", ZVAny(44100)}}, nullptr, nullptr},
        // A graph at a rate of its own holds each of its blocks in a pooled buffer: one longer than
        // the buffers would have every block refused.
        {ZVAnyMap{{"maxNumberOfFrames", ZVAny(1)}, {"sampleRate", ZVAny(44100)}},
         "Could not configure audio graph: bufferSize (512) must not exceed maxNumberOfFrames (1) when sampleRate "
         "is set.",
         nullptr},
        {ZVAnyMap{{"maxNumberOfFrames", ZVAny(0)}, {"sampleRate", ZVAny(44100)}},
         "Could not configure audio graph: bufferSize (512) must not exceed maxNumberOfFrames (0) when sampleRate "
         "is set.",
         nullptr},
        {ZVAnyMap{{"maxNumberOfFrames", ZVAny(1)}}, nullptr, nullptr},
        // Blocks whose resampler FIFOs a signed word cannot count are refused naming both settings.
        {ZVAnyMap{{"bufferSize", ZVAny(2147483647)}, {"maxNumberOfFrames", ZVAny(4294967295u)}, {"sampleRate", ZVAny(44100)}},
         "AudioGraphResampler block capacity is too large: blocks of 2147483647 frames (bufferSize) and of up to "
         "4294967295 frames (maxNumberOfFrames) need FIFOs of 12884901948 frames, more than 1073741823",
         nullptr},
    };
    for (const Case& c : cases) {
        // The whole configuration goes into the trace because many rows share the same keys; a key
        // alone would not tell which row failed.
        SCOPED_TRACE(ZVAnyMap::mapToJson(c.configuration));
        // Created anew for each row, so a warning from one configuration is not counted for the
        // next.
        CapturingLogDestination log(LogLevel::Warning);
        if (c.refused != nullptr) {
            // constructionError is not used here: this catch takes std::exception in general, so
            // the rows fix the message and not the exception type. The resampler's own messages
            // arrive without the "Could not configure audio graph" prefix, which is why the rows
            // spell out the full text.
            try {
                AudioGraph graph("g", c.configuration);
                // Reached when the constructor did not throw. ADD_FAILURE records the failure and
                // lets the remaining rows run.
                ADD_FAILURE() << "built";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), c.refused);
            }
            continue;
        }
        EXPECT_NO_THROW(AudioGraph("g", c.configuration));
        // The count and the text are checked separately: the count catches a setting that warns
        // twice or a second setting that warns too. For example, 96000 is above the usual 48000
        // for a buffer size but below 1048576 for frames, so that row expects exactly one warning.
        size_t warnings = 0;
        for (const auto& [level, message] : log.lines())
            warnings += level == LogLevel::Warning;
        EXPECT_EQ(warnings, c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr)
            EXPECT_TRUE(log.contains(c.warning));
    }
    // The warning says the value is used as given; reading it back shows that 96 was not cut down
    // to the usual maximum of 64.
    AudioGraph wide("g", ZVAnyMap{{"maxNumberOfChannels", ZVAny(96)}});
    EXPECT_EQ(wide.getMaxNumberOfChannels(), 96u);
}

// The library holds a graph's own bus counts to no limit of its own; a host that sets one has a
// count past it refused by the setting's name.
TEST_F(AudioGraphTest, TheBusLimitIsTheHostsToSet) {
    // Kept as a copy, since the limits are shared by the whole process and must be put back at the
    // end; otherwise the limit of 64 would apply to graphs in later tests.
    const ResourceLimits::Settings before = ResourceLimits::get();
    // 0 stands for no limit, as the 65 and 100 buses accepted below show.
    EXPECT_EQ(before.maxBusesPerNode, 0u) << "the library's default";
    AudioGraph wide("g", ZVAnyMap{{"numberOfInputs", ZVAny(65)}, {"numberOfOutputs", ZVAny(100)}});
    EXPECT_EQ(wide.getInputNode().getNumberOfOutputs(), 65u);
    EXPECT_EQ(wide.getOutputNode().getNumberOfInputs(), 100u);
    ResourceLimits::Settings limits = before;
    // With the limit at 64, a count of 65 is the first one refused. The same count was accepted
    // above, so the difference comes from this setting.
    limits.maxBusesPerNode = 64;
    ResourceLimits::set(limits);
    // An EXPECT, not an ASSERT: a mismatch must not leave the test before the old limits are
    // restored below.
    EXPECT_EQ(constructionError(ZVAnyMap{{"numberOfInputs", ZVAny(65)}}),
              "Could not configure audio graph: numberOfInputs of 65 exceeds the limit of 64 buses per node (setting "
              "maxBusesPerNode).");
    ResourceLimits::set(before);
}

TEST_F(AudioGraphTest, UnknownConfigurationKeysAreLoggedAndIgnored) {
    CapturingLogDestination log(LogLevel::Error);
    // The object ID is the constructor's first argument, so "id" is not a configuration key even
    // though it is one in a node's description. It is reported at error level, but construction
    // goes on and the other key still takes effect.
    AudioGraph graph("g", ZVAnyMap{{"id", ZVAny("g")}, {"maxNumberOfChannels", ZVAny(4)}});
    EXPECT_TRUE(log.contains("[AudioGraph] Unknown configuration key: id"));
    EXPECT_EQ(graph.getMaxNumberOfChannels(), 4u);
}

TEST_F(AudioGraphTest, FourNumberConstructorGivesTheEmptyObjectID) {
    // The arguments are the channel count, frame count, sample rate and buffer size, in that
    // order. They are all plain numbers, so swapping two of them compiles without complaint.
    AudioGraph graph(4, 1024, 0, 128);
    EXPECT_EQ(graph.getObjectID(), "");
    EXPECT_EQ(graph.getMaxNumberOfChannels(), 4u);
    EXPECT_EQ(graph.getMaxNumberOfFrames(), 1024u);
    EXPECT_EQ(graph.getBufferSize(), 128u);
    // The same rule holds as for a configuration: 0 channels are taken while the rate is 0 and
    // refused once a rate such as 44100 needs a resampler.
    EXPECT_EQ(AudioGraph(0, 1024, 0, 128).getMaxNumberOfChannels(), 0u);
    EXPECT_THROW(AudioGraph(0, 1024, 44100, 128), std::exception);
}

TEST_F(AudioGraphTest, BuildsNodesAndConnectionsFromItsConfiguration) {
    // The connection names its ends by ID, so the nodes must exist before it can be made. It gives
    // no bus indices, which are optional.
    AudioGraph graph(
        "g", ZVAnyMap{
                 {"nodes", ZVAny(list({node("Test.Source", "src"), node("Test.Sink", "snk")}))},
                 {"connections",
                  ZVAny(list({ZVAnyMap{{"sourceNode", ZVAny("src")}, {"destinationNode", ZVAny("snk")}}}))},
             });
    AudioNode* source = graph.getAudioNodeByID("src");
    // Asserted, because the pointer is dereferenced below.
    ASSERT_NE(source, nullptr);
    ASSERT_NE(graph.getAudioNodeByID("snk"), nullptr);
    EXPECT_EQ(source->getParentObject(), &graph);
    EXPECT_EQ(source->getType(), "Test.Source");
    EXPECT_TRUE(isStored("src"));
    EXPECT_EQ(graph.getNumberOfConnections(), 1u);
    // The first listed node follows the built-in ones at 0 and 1.
    EXPECT_EQ(graph.getVertex(*source), 2u);
}

TEST_F(AudioGraphTest, AFailingNodeEntryFailsConstructionWithTheNestedMessageAndLeavesNothing) {
    CapturingLogDestination log(LogLevel::Error);
    // The good entry comes first so that one node already exists when the unknown type fails; only
    // in this order is there something to clean up.
    const ZVAnyMap configuration{
        {"nodes", ZVAny(list({node("Test.Sink", "kept1"), node("Nowhere.Thing", "x")}))}};
    const std::string message = constructionError(configuration);
    // rfind with position 0 can match at the start alone, so this is a "starts with" test. The
    // rest of the message, which explains why the type could not be created, is left open.
    EXPECT_EQ(message.rfind("Could not add node to the audio graph: Could not create node: ", 0), 0u)
        << message;
    // The log line carries one more layer, "Could not configure audio graph: ", than the exception
    // the caller receives.
    EXPECT_TRUE(log.contains(
        "[AudioGraph] Could not configure audio graph: Could not add node to the audio graph: "));
    // The node made before the failure was owned by the graph and went with it.
    EXPECT_FALSE(isStored("kept1"));
}

TEST_F(AudioGraphTest, ListsThatAreNotListsFailWithTheirOwnMessages) {
    EXPECT_EQ(constructionError(ZVAnyMap{{"nodes", ZVAny(5)}}), "Could not cast nodes field to array.");
    EXPECT_EQ(constructionError(ZVAnyMap{{"connections", ZVAny("x")}}),
              "Could not cast connections field to array.");
    // The empty "dataConnections" list is valid, so the failure must be reported for "connections"
    // and not for the list beside it.
    EXPECT_EQ(constructionError(ZVAnyMap{{"dataConnections", ZVAny(list({}))}, {"connections", ZVAny(1)}}),
              "Could not cast connections field to array.");
    // A real list whose elements are not maps gets the same message as a value that is no list at
    // all.
    ZVAnyVector notMaps;
    notMaps.push_back(ZVAny(3));
    EXPECT_EQ(constructionError(ZVAnyMap{{"dataConnections", ZVAny(notMaps)}}),
              "Could not cast dataConnections field to array.");
    EXPECT_EQ(constructionError(
                  ZVAnyMap{{"connections", ZVAny(list({ZVAnyMap{{"destinationNode", ZVAny("a")}}}))}}),
              "Connection does not contain a sourceNode field.");
    EXPECT_EQ(
        constructionError(ZVAnyMap{{"connections", ZVAny(list({ZVAnyMap{{"sourceNode", ZVAny("a")}}}))}}),
        "Connection does not contain a destinationNode field.");
    // Both fields are present here, so the entry passes the two checks above and fails at the
    // lookup. The message ends with the route, which tells the entries of a long list apart.
    EXPECT_EQ(constructionError(ZVAnyMap{
                  {"connections",
                   ZVAny(list({ZVAnyMap{{"sourceNode", ZVAny("a")}, {"destinationNode", ZVAny("b")}}}))}}),
              "Could not create connection: Could not find source or destination node. (connection a -> b)");
}

TEST_F(AudioGraphTest, AddNodeOfTheBuiltInTypesAnswersTheBuiltInNodes) {
    AudioGraph graph("g", ZVAnyMap());
    // Done twice to show that asking again answers the same node and adds nothing: the node count
    // stays at 2 after four calls.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ZVAny::convert<std::string>(
                      graph.callAction("addNode", ZVAnyMap{{"type", ZVAny("Zentrova.GraphInput")}}).value()),
                  "inputNode");
        EXPECT_EQ(ZVAny::convert<std::string>(
                      graph.callAction("addNode", ZVAnyMap{{"type", ZVAny("Zentrova.GraphOutput")}}).value()),
                  "outputNode");
    }
    EXPECT_EQ(graph.getNodes().size(), 2u);
}

TEST_F(AudioGraphTest, AddNodeActionCreatesAnOwnedNodeAndRemoveNodeDeletesIt) {
    AudioGraph graph("g", ZVAnyMap());
    const Result<ZVAny> added = graph.callAction("addNode", node("Test.Sink", "sink1"));
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(added.isSuccess()) << added.error().message;
    // The action's value is the ID of the node, not the node itself; callers look it up with
    // getNodeByID.
    EXPECT_EQ(ZVAny::convert<std::string>(added.value()), "sink1");
    EXPECT_TRUE(isStored("sink1"));
    EXPECT_EQ(graph.getVertex(*graph.getNodeByID("sink1")), 2u);

    ASSERT_TRUE(graph.callAction("removeNode", ZVAnyMap{{"id", ZVAny("sink1")}}).isSuccess());
    EXPECT_FALSE(isStored("sink1"));
    EXPECT_EQ(graph.getNodeByID("sink1"), nullptr);

    // Vertex ids are never given out twice.
    ASSERT_TRUE(graph.callAction("addNode", node("Test.Sink", "sink2")).isSuccess());
    // "sink1" held vertex 2 and is gone, yet the next node gets 3. A vertex is therefore not a
    // position in getNodes() and cannot be used as an index once nodes have been removed.
    EXPECT_EQ(graph.getVertex(*graph.getNodeByID("sink2")), 3u);
}

TEST_F(AudioGraphTest, NodeActionErrors) {
    AudioGraph graph("g", ZVAnyMap());
    // Failures come in two forms. A request the graph understands but cannot carry out returns an
    // error result, as here; a missing required parameter throws, as in the two std::out_of_range
    // checks below.
    EXPECT_EQ(graph.callAction("removeNode", ZVAnyMap{{"id", ZVAny("inputNode")}}).error().message,
              "Could not remove input node from audio graph.");
    EXPECT_EQ(graph.callAction("removeNode", ZVAnyMap{{"id", ZVAny("outputNode")}}).error().message,
              "Could not remove output node from audio graph.");
    EXPECT_EQ(graph.callAction("removeNode", ZVAnyMap{{"id", ZVAny("ghost")}}).error().message,
              "Could not find audio node with ID: ghost");
    const std::string unknownType = graph.callAction("addNode", node("Nowhere.Thing", "n")).error().message;
    EXPECT_EQ(unknownType.rfind("Could not create node: ", 0), 0u) << unknownType;
    EXPECT_THROW(graph.callAction("removeNode", ZVAnyMap()), std::out_of_range);
    // The type is the required parameter here: an ID alone does not say what to create.
    EXPECT_THROW(graph.callAction("addNode", ZVAnyMap{{"id", ZVAny("x")}}), std::out_of_range);
    EXPECT_TRUE(graph.callAction("noSuchAction", ZVAnyMap()).isError());
}

TEST_F(AudioGraphTest, NodesAddedByReferenceStayTheCallers) {
    // Declared before the inner scope, so it outlives the graph. A node added by reference must
    // stay alive for as long as the graph holds it.
    TestSinkNode sink;
    sink.setObjectID("borrowed");
    {
        AudioGraph graph("g", ZVAnyMap());
        // The false says that the graph does not take ownership, so neither removeNode nor the
        // graph's destructor may delete this stack object.
        ASSERT_TRUE(graph.addNode(sink, false).isSuccess());
        EXPECT_EQ(graph.addNode(sink, false).error().message,
                  "Could not add node because the node is already added to the audio graph.");
        // A borrowed node does not get the graph as its parent, unlike the nodes a graph builds
        // from its configuration.
        EXPECT_EQ(sink.getParentObject(), nullptr);
        EXPECT_TRUE(graph.hasNode(sink));
        EXPECT_EQ(graph.getAudioNodeByID("borrowed"), &sink);
        ASSERT_TRUE(graph.removeNode(sink).isSuccess());
        EXPECT_FALSE(graph.hasNode(sink));
        EXPECT_EQ(graph.removeNode(sink).error().message,
                  "Could not remove node because the node is not added to the audio graph.");
        // Added once more so that the graph is destroyed while it still holds the node; the checks
        // after the scope then cover the destructor and not just removeNode.
        ASSERT_TRUE(graph.addNode(sink, false).isSuccess());
    }
    // The graph is gone; the node is still whole.
    EXPECT_EQ(sink.getObjectID(), "borrowed");
    EXPECT_EQ(sink.getNumberOfInputs(), 1u);
}

TEST_F(AudioGraphTest, NodesWithoutAudioAreMembersButNotAudioNodes) {
    AudioGraph graph("g", ZVAnyMap{{"nodes", ZVAny(list({node("Test.Events", "ev")}))}});
    EXPECT_NE(graph.getNodeByID("ev"), nullptr);
    EXPECT_EQ(graph.getAudioNodeByID("ev"), nullptr);
    // getNodes() and getNode() cover audio nodes alone, so "ev" does not raise the count of 2, and
    // index 2 is past the end and answers null. Use getNodeByID to reach nodes without audio.
    EXPECT_EQ(graph.getNodes().size(), 2u);
    EXPECT_EQ(graph.getNode(2), nullptr);
    EXPECT_EQ(graph.getNode(1), &graph.getOutputNode());
}

TEST_F(AudioGraphTest, WhileRunningNodesCannotBeAddedOrRemovedAndNoOrphanIsLeft) {
    AudioGraph graph("g", ZVAnyMap{{"nodes", ZVAny(list({node("Test.Sink", "present")}))}});
    ASSERT_TRUE(graph.start().isSuccess());
    // Counting the stored nodes as well as looking for "late" catches a leftover node that was
    // stored under some other ID.
    const size_t nodesBefore = ZentrovaObjectStore::getInstance().getObjectIDsForType("node").size();

    // The nested message shows that the refusal comes from adding the node, after the action took
    // the request. A node made for the action has no owner at that point and must be deleted
    // before the error is returned.
    EXPECT_EQ(graph.callAction("addNode", node("Test.Sink", "late")).error().message,
              "Could not add node to audio graph: Could not add node because the audio graph is running.");
    EXPECT_FALSE(isStored("late"));
    EXPECT_EQ(ZentrovaObjectStore::getInstance().getObjectIDsForType("node").size(), nodesBefore);

    TestSinkNode sink;
    // The direct call returns the inner message without the action's prefix, and the node stays
    // with its caller.
    EXPECT_EQ(graph.addNode(sink, false).error().message,
              "Could not add node because the audio graph is running.");
    EXPECT_EQ(graph.callAction("removeNode", ZVAnyMap{{"id", ZVAny("present")}}).error().message,
              "Could not remove node because the audio graph is running.");
    // The refusal lasts only while the graph runs: the removal that failed above succeeds after
    // stop().
    ASSERT_TRUE(graph.stop().isSuccess());
    EXPECT_TRUE(graph.callAction("removeNode", ZVAnyMap{{"id", ZVAny("present")}}).isSuccess());
}

TEST_F(AudioGraphTest, GetStateListsNodesConnectionsAndDataConnections) {
    AudioGraph graph(
        "g",
        ZVAnyMap{
            {"nodes",
             ZVAny(list({node("Test.Sink", "snk"), node("Test.Events", "a"), node("Test.Events", "b")}))},
            {"connections",
             ZVAny(list({ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny("snk")}}}))},
            {"dataConnections", ZVAny(list({ZVAnyMap{{"source", ZVAny("a/events/tick")},
                                                     {"destination", ZVAny("b/actions/receive")}}}))},
        });
    // The state is a map with the settings one level down under "configuration", which is why two
    // conversions are needed to reach them.
    const Result<ZVAny> state = graph.callAction("getState", ZVAnyMap());
    ASSERT_TRUE(state.isSuccess()) << state.error().message;
    const ZVAnyMap configuration =
        ZVAny::convert<ZVAnyMap>(ZVAny::convert<ZVAnyMap>(state.value()).at("configuration"));

    const ZVAnyVector nodes = configuration.get<ZVAnyVector>("nodes");
    // Two built-in nodes plus the three configured ones. Unlike getNodes(), the state also lists
    // the event nodes, and the built-in nodes come first.
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(nodes[0]).get<std::string>("objectID"), "inputNode");
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(nodes[1]).get<std::string>("objectID"), "outputNode");
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(nodes[2]).get<std::string>("type"), "Test.Sink");

    const ZVAnyVector connections = configuration.get<ZVAnyVector>("connections");
    ASSERT_EQ(connections.size(), 1u);
    const ZVAnyMap connection = ZVAny::convert<ZVAnyMap>(connections[0]);
    EXPECT_EQ(connection.get<std::string>("sourceNode"), "inputNode");
    // The configuration gave no bus indices, so the state shows the default of 0 on both ends
    // written out.
    EXPECT_EQ(connection.get<unsigned int>("sourceBusIndex"), 0u);
    EXPECT_EQ(connection.get<std::string>("destinationNode"), "snk");
    EXPECT_EQ(connection.get<unsigned int>("destinationBusIndex"), 0u);

    const ZVAnyVector dataConnections = configuration.get<ZVAnyVector>("dataConnections");
    ASSERT_EQ(dataConnections.size(), 1u);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(dataConnections[0]).get<std::string>("source"), "a/events/tick");
}

// Two nodes of one ID would shadow each other wherever the ID is used (connections, requests, the
// object store): a description that gives one ID twice, or the ID of a built-in node, is refused
// naming it, before any node is made; so is adding a node whose ID the graph already has.
TEST_F(AudioGraphTest, DuplicateNodeIDsAreRefusedNamingTheID) {
    const std::string duplicate = "Could not add node to the audio graph: Duplicate node ID 'a': each node of a graph "
                                  "needs an ID of its own.";
    // The unrelated "dup-b" stands between the two entries named "a". Were duplicates found while
    // creating nodes one by one, it would be made before the second "a" is reached.
    EXPECT_EQ(constructionError(ZVAnyMap{{"nodes", ZVAny(list({node("Test.Processor", "a"), node("Test.Sink", "dup-b"),
                                                               node("Test.Processor", "a")}))}}),
              duplicate);
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("dup-b").has_value());
    EXPECT_EQ(constructionError(ZVAnyMap{{"nodes", ZVAny(list({node("Test.Processor", "outputNode")}))}}),
              "Could not add node to the audio graph: Duplicate node ID 'outputNode': each node of a graph needs an "
              "ID of its own.");
    // The built-in types answer the built-in nodes, whatever ID the description gives them.
    EXPECT_EQ(constructionError(ZVAnyMap{{"nodes", ZVAny(list({node("Zentrova.GraphOutput", "x"),
                                                               node("Zentrova.GraphOutput", "x")}))}}),
              "");

    AudioGraph graph("g", ZVAnyMap{{"nodes", ZVAny(list({node("Test.Processor", "a")}))}});
    // A different type with the same ID: the ID alone decides, not the pair of type and ID.
    const Result<ZVAny> added = graph.callAction("addNode", node("Test.Sink", "a"));
    ASSERT_TRUE(added.isError());
    EXPECT_EQ(added.error().message,
              "Could not add node to audio graph: Duplicate node ID 'a': each node of a graph needs an ID of its own.");
    // The two built-in nodes and "a": the refused sink left the graph as it was, and the next line
    // shows that a free ID is still accepted.
    EXPECT_EQ(graph.getNodes().size(), 3u);
    EXPECT_TRUE(graph.callAction("addNode", node("Test.Sink", "b")).isSuccess());
}
