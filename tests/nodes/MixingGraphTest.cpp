// Mixing and signal nodes inside graphs run by a manual engine, checked sample for sample; the
// application nodes (Crossfader, Invert) are added to the engine's graph by reference.
#include <zentrova/nodes/CrossfaderNode.h>
#include <zentrova/nodes/InvertNode.h>
#include <zentrova/nodes/StereoPannerNode.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class MixingGraphTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

} // namespace

TEST_F(MixingGraphTest, MixerAddsHalfAndThreeQuartersToOneAndAQuarter) {
    // Inputs 0 and 2 are connected and input 1 stays open, so the mixer has to pass over a gap:
    // 0.5 + 0.75 = 1.25.
    ManualRig rig(
        "mix-engine",
        graphOf("mix",
                {constantSource("half", 0.5f, 2, 128), constantSource("three-quarters", 0.75f, 2, 128),
                 nodeEntry("Zentrova.Mixer", "mixer")},
                {connection("half", 0, "mixer", 0), connection("three-quarters", 0, "mixer", 2),
                 connection("mixer", 0, "outputNode", 0)}),
        2, 128);
    // Repeated because a sum left over from the block before would make the second result larger
    // than 1.25.
    for (int block = 0; block < 3; ++block) {
        ASSERT_TRUE(rig.process(false));
        EXPECT_TRUE(rig.output.allEqual(1.25f));
    }
}

TEST_F(MixingGraphTest, PannerHalvesTheLeftOrSilencesTheRight) {
    ManualRig rig(
        "pan-engine",
        graphOf("pan", {nodeEntry("Zentrova.StereoPanner", "panner")},
                {connection("inputNode", 0, "panner", 0), connection("panner", 0, "outputNode", 0)}),
        2, 64);
    rig.input.fillChannel(0, 0.6f);
    rig.input.fillChannel(1, -0.8f);
    auto& panner = storedNode<StereoPannerNode>("panner");
    // A positive pan lowers the left channel only: 0.6 x (1 - 0.5) = 0.3.
    panner.setPan(0.5f);
    ASSERT_TRUE(rig.process());
    EXPECT_TRUE(rig.output.channelEquals(0, 0.3f));
    EXPECT_TRUE(rig.output.channelEquals(1, -0.8f));
    // A negative pan lowers the right channel only. The left is back at its full 0.6, so the
    // earlier gain left no trace.
    panner.setPan(-1.0f);
    ASSERT_TRUE(rig.process());
    EXPECT_TRUE(rig.output.channelEquals(0, 0.6f));
    EXPECT_TRUE(rig.output.channelEquals(1, 0.0f));
}

TEST_F(MixingGraphTest, CrossfaderClampsItsRatio) {
    CrossfaderNode crossfader; // the caller's: it outlives the graph that borrows it
    crossfader.setObjectID("crossfader");
    ManualRig rig("fade-engine",
                  graphOf("fade", {constantSource("a", 0.25f, 2, 96), constantSource("b", 0.75f, 2, 96)}, {}),
                  2, 96);
    AudioGraph& graph = rig.graph();
    // The graph is stopped while nodes and connections change, and started again before the first
    // block runs.
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.addNode(crossfader, false).isSuccess());
    ASSERT_TRUE(graph.connect(*graph.getAudioNodeByID("a"), 0u, crossfader, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(*graph.getAudioNodeByID("b"), 0u, crossfader, 1u).isSuccess());
    ASSERT_TRUE(graph.connect(crossfader, 0u, graph.getOutputNode(), 0u).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());

    struct Step {
        double ratio;
        float expected;
    };
    // The inputs are 0.25 and 0.75. Ratio 0.5 gives their middle, 0.5; 1.5 is held to 1 and leaves
    // only b; -0.2 is held to 0 and leaves only a.
    for (const Step& step : {Step{0.5, 0.5f}, Step{1.5, 0.75f}, Step{-0.2, 0.25f}}) {
        crossfader.setCrossfadeRatio(step.ratio);
        ASSERT_TRUE(rig.process(false));
        EXPECT_TRUE(rig.output.allEqual(step.expected)) << step.ratio << ": " << rig.output.storage[0][0];
    }
    // Stop first, then remove: the graph must let go of the borrowed node while both still exist.
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.removeNode(crossfader).isSuccess());
}

TEST_F(MixingGraphTest, InvertTurnsZeroIntoNegativeZero) {
    // Declared before the rig and therefore destroyed after it, so the graph does not refer to a
    // node that is already gone.
    InvertNode invert;
    invert.setObjectID("invert");
    ManualRig rig("invert-engine", graphOf("inverting", {}, {}), 2, 32);
    AudioGraph& graph = rig.graph();
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.addNode(invert, false).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, invert, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(invert, 0u, graph.getOutputNode(), 0u).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());

    // The left channel shows an ordinary sign change, the right one the special case of zero.
    rig.input.fillChannel(0, 0.25f);
    rig.input.fillChannel(1, 0.0f);
    ASSERT_TRUE(rig.process());
    EXPECT_TRUE(rig.output.channelEquals(0, -0.25f));
    // 0 and -0 compare equal, so only the sign bit can show that the silent channel was really
    // inverted.
    for (float s : rig.output.storage[1])
        ASSERT_TRUE(s == 0.0f && std::signbit(s));
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.removeNode(invert).isSuccess());
}
