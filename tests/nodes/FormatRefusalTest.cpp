// Nodes that refuse the formats a running graph offers them: the graph negotiates again on every
// block while one refuses, and only the first refusal of such a run is told. The later ones build
// no text and allocate nothing, whichever node refuses and however long the run lasts.
#include <zentrova/graph/FormatRefusal.h>

#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/nodes/MusicDuckingNode.h>
#include <zentrova/nodes/NodeLimits.h>
#include <zentrova/nodes/NoiseGateNode.h>
#include <zentrova/nodes/PipeSinkNode.h>
#include <zentrova/nodes/ResamplerNode.h>

#include "../support/AllocationCounter.h"
#include "../support/CapturingLogDestination.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace zentrova;
using namespace zentrova::test;

namespace {
namespace format_refusal {

class FormatRefusalTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

struct Refusing {
    const char* name;
    std::function<std::unique_ptr<AudioNode>()> make;
    bool sink;                 // a node without outputs
    unsigned channels, frames; // of the blocks it refuses
    std::string says;          // its refusal, logged once
};

// More blocks than a rate limit of one line in a thousand lets pass: the refusal is still said once.
constexpr int kRetries = 2500;

TEST_F(FormatRefusalTest, ARefusalRepeatedOnEveryBlockIsToldOnceAndAllocatesNothingAfterIt) {
    const std::string frames = std::to_string(NODE_MAX_NUMBER_OF_FRAMES + 1);
    const std::string limit = std::to_string(NODE_MAX_NUMBER_OF_FRAMES);
    const Refusing nodes[] = {
        {"a resampler set to another input rate",
         [] {
             return std::make_unique<ResamplerNode>(
                 ZVAnyMap{{"inputSampleRate", ZVAny(44100)}, {"outputSampleRate", ZVAny(48000)}});
         },
         false, 1, 480, "[ResamplerNode] Input bus sample rate must match inputSampleRate setting 44100."},
        {"a noise gate offered too many frames", [] { return std::make_unique<NoiseGateNode>(ZVAnyMap()); }, false, 2,
         NODE_MAX_NUMBER_OF_FRAMES + 1,
         "[NoiseGateNode] Number of frames " + frames + " exceeds the maximum of " + limit + "."},
        {"a music ducker offered too many frames", [] { return std::make_unique<MusicDuckingNode>(ZVAnyMap()); },
         false, 2, NODE_MAX_NUMBER_OF_FRAMES + 1,
         "[MusicDuckingNode] Number of frames " + frames + " exceeds the maximum of " + limit + "."},
        {"a pipe sink offered too many frames", [] { return std::make_unique<PipeSinkNode>(ZVAnyMap()); }, true, 2,
         NODE_MAX_NUMBER_OF_FRAMES + 1,
         "[PipeSinkNode] Number of frames " + frames + " exceeds the maximum of " + limit + "."},
    };
    for (const Refusing& each : nodes) {
        SCOPED_TRACE(each.name);
        CapturingLogDestination log(LogLevel::Warning);
        const std::unique_ptr<AudioNode> node = each.make();
        node->setObjectID("refusing");
        AudioGraph graph("refused", ZVAnyMap());
        ASSERT_TRUE(graph.addNode(*node, false).isSuccess());
        ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, *node, std::nullopt).isSuccess());
        if (!each.sink)
            ASSERT_TRUE(graph.connect(*node, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
        ASSERT_TRUE(graph.start().isSuccess());
        Block in(each.channels, each.frames, 48000, 0.25f), out(each.channels, each.frames, 48000, -1.0f);
        EXPECT_FALSE(graph.processBuffer(&in.buffer, &out.buffer));
        EXPECT_TRUE(log.contains(each.says));
        {
            AllocationCounter counter;
            for (int block = 0; block < kRetries; ++block)
                EXPECT_FALSE(graph.processBuffer(&in.buffer, &out.buffer));
            EXPECT_EQ(counter.getAllocationCount(), 0u);
        }
        EXPECT_EQ(graph.getFailedBlockCount(), uint64_t(kRetries) + 1);
        size_t told = 0;
        for (const auto& [level, message] : log.lines())
            told += message == each.says ? 1 : 0;
        EXPECT_EQ(told, 1u);
        ASSERT_TRUE(graph.stop().isSuccess());
    }
}

// Outside a graph's negotiation (a node asked directly) every refusal is said; a run of retries
// the graph does not tell builds nothing, however the node words it.
TEST_F(FormatRefusalTest, TheTextIsBuiltOnlyWhenItWillBeTold) {
    CapturingLogDestination log(LogLevel::Warning);
    int built = 0;
    const auto refusal = [&] {
        ++built;
        return std::string("[Test] refused");
    };
    EXPECT_FALSE(FormatRefusal::refuse(refusal));
    EXPECT_FALSE(FormatRefusal::refuse(refusal));
    EXPECT_EQ(built, 2);
    {
        Logger::ThreadErrorCapture retry(false);
        EXPECT_FALSE(FormatRefusal::refuse(refusal));
        {
            // A capture inside one that tells nothing tells nothing either.
            Logger::ThreadErrorCapture inner(true);
            EXPECT_FALSE(FormatRefusal::refuse(refusal));
        }
        EXPECT_EQ(retry.first(), "");
    }
    EXPECT_EQ(built, 2);
    {
        Logger::ThreadErrorCapture opening(true);
        EXPECT_FALSE(FormatRefusal::refuse(refusal));
        EXPECT_EQ(opening.first(), "[Test] refused");
    }
    EXPECT_EQ(built, 3);
    EXPECT_EQ(log.lines().size(), 3u);
}

} // namespace format_refusal
} // namespace
