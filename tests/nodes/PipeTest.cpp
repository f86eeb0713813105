// Pipes: the mailbox on its own, the registry's naming, and sink and source nodes inside graphs run
// by manual engines (delivery by execution order, shared and dropped blocks, a destroyed sink).
#include <zentrova/nodes/Pipe.h>
#include <zentrova/nodes/PipeRegistry.h>
#include <zentrova/nodes/PipeSinkNode.h>
#include <zentrova/nodes/PipeSourceNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>

#include "../support/CapturingLogDestination.h"
#include "../support/FreshProcess.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

ZVAny withPipeID(const std::string& type, const std::string& id, const std::string& pipeID) {
    return ZVAny(ZVAnyMap{{"type", ZVAny(type)},
                          {"id", ZVAny(id)},
                          {"properties", ZVAny(ZVAnyMap{{"pipeID", ZVAny(pipeID)}})}});
}

void fillBlock(Block& block, float base) {
    for (unsigned c = 0; c < block.channels(); ++c)
        for (size_t f = 0; f < block.storage[c].size(); ++f)
            block.storage[c][f] = base + 0.01f * static_cast<float>(c) + 1e-4f * static_cast<float>(f);
}

int countLines(const CapturingLogDestination& log, const std::string& text) {
    int n = 0;
    for (const auto& [level, message] : log.lines())
        n += message == text ? 1 : 0;
    return n;
}

std::string pipeIDOf(Node& node) {
    return ZVAny::convert<std::string>(node.getValue("pipeID").value());
}

} // namespace

TEST_F(PipeTest, MailboxHandsEachBlockOverOnceAndTheLatestWins) {
    Pipe pipe("mailbox");
    Block in(2, 64), out(2, 64);
    AudioBus inBus(&in.buffer), outBus(&out.buffer);

    out.fill(-1.0f);
    EXPECT_FALSE(pipe.produce(outBus)) << "nothing written yet";
    EXPECT_TRUE(out.allEqual(-1.0f)) << "a failed read leaves the output to the caller";

    fillBlock(in, 0.1f);
    ASSERT_TRUE(pipe.consume(inBus));
    fillBlock(in, 0.2f); // replaces the unread block
    ASSERT_TRUE(pipe.consume(inBus));
    ASSERT_TRUE(pipe.produce(outBus));
    EXPECT_EQ(out.storage, in.storage);
    EXPECT_FALSE(pipe.produce(outBus)) << "a block is read at most once";
    EXPECT_FALSE(pipe.hasBlock());
}

TEST_F(PipeTest, AChangedFormatAtEitherEndDropsTheWaitingBlock) {
    Pipe pipe("formats");
    Block in(2, 32, 48000, 0.5f), out(2, 32);
    AudioBus inBus(&in.buffer), outBus(&out.buffer);
    struct Case {
        AudioBusFormat format;
        bool keeps;
    };
    const Case cases[] = {
        {{48000, 2, 32}, true},  // the pipe's own format
        {{48000, 2, 999}, true}, // frames are not part of it
        {{44100, 2, 32}, false},
        {{44100, 1, 32}, false},
        {{44100, 2, 32}, false},
        {{}, true}, // unset: nothing to learn from it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.toString());
        ASSERT_TRUE(pipe.consume(inBus));
        EXPECT_TRUE(pipe.setBusFormat(c.format));
        EXPECT_EQ(pipe.hasBlock(), c.keeps);
        EXPECT_EQ(pipe.produce(outBus), c.keeps);
    }
    EXPECT_EQ(pipe.getSampleRate(), 44100u);
    EXPECT_EQ(pipe.getNumberOfChannels(), 2u);
    ASSERT_TRUE(pipe.consume(inBus));
    ASSERT_TRUE(pipe.produce(outBus));
    EXPECT_EQ(out.buffer.getSampleRate(), 44100u) << "the output takes the pipe's rate";
}

TEST_F(PipeTest, ChannelCountsThatDifferNeverReachPastEitherBuffer) {
    // Each buffer is exactly as wide as its bus, so ASan sees any sample beyond it.
    Pipe pipe("widths");
    Block mono(1, 48, 48000, 0.25f), stereo(2, 48), wide(3, 48, 48000, 0.75f);
    AudioBus monoBus(&mono.buffer), stereoBus(&stereo.buffer), wideBus(&wide.buffer);

    ASSERT_TRUE(pipe.setBusFormat(AudioBusFormat(48000, 1, 48))); // a mono sink
    ASSERT_TRUE(pipe.setBusFormat(AudioBusFormat(48000, 2, 48))); // a stereo source, last
    stereo.fill(-1.0f);
    ASSERT_TRUE(pipe.consume(monoBus));
    ASSERT_TRUE(pipe.produce(stereoBus));
    EXPECT_TRUE(stereo.channelEquals(0, 0.25f));
    EXPECT_TRUE(stereo.channelEquals(1, 0.0f));

    // The other way round: the mono pipe carries channel 0 into channel 0 of a wider output.
    ASSERT_TRUE(pipe.setBusFormat(AudioBusFormat(48000, 1, 48)));
    ASSERT_TRUE(pipe.consume(wideBus));
    stereo.fill(-1.0f);
    ASSERT_TRUE(pipe.produce(stereoBus));
    EXPECT_TRUE(stereo.channelEquals(0, 0.75f));
    EXPECT_TRUE(stereo.channelEquals(1, 0.0f));

    // A longer output gets the block's frames and zeros after them; a shorter one what fits.
    Block longOut(1, 96, 48000, -1.0f), shortOut(1, 16);
    AudioBus longBus(&longOut.buffer), shortBus(&shortOut.buffer);
    ASSERT_TRUE(pipe.consume(monoBus));
    ASSERT_TRUE(pipe.produce(longBus));
    for (size_t f = 0; f < 96; ++f)
        ASSERT_EQ(longOut.storage[0][f], f < 48 ? 0.25f : 0.0f) << f;
    ASSERT_TRUE(pipe.consume(monoBus));
    ASSERT_TRUE(pipe.produce(shortBus));
    EXPECT_TRUE(shortOut.allEqual(0.25f));

    // Only 1 and 2 channels are carried.
    ASSERT_TRUE(pipe.setBusFormat(AudioBusFormat(48000, 3, 48)));
    EXPECT_FALSE(pipe.consume(wideBus));
    EXPECT_FALSE(pipe.produce(stereoBus));
}

TEST_F(PipeTest, SinksGetGeneratedIDsThatSkipNamesInUse) {
    if (!inFreshProcess())
        return;
    PipeSinkNode first(ZVAnyMap{});
    PipeSinkNode second(ZVAnyMap{});
    EXPECT_EQ(pipeIDOf(first), "pipe1");
    EXPECT_EQ(pipeIDOf(second), "pipe2");
    ASSERT_TRUE(second.setValue("pipeID", ZVAny("pipe3")).isSuccess());
    PipeSinkNode third(ZVAnyMap{});
    EXPECT_EQ(pipeIDOf(third), "pipe4") << "pipe3 is taken";
    EXPECT_EQ(Pipe::getPipeByID("pipe3"), &second.getPipe());
    EXPECT_EQ(Pipe::getPipeByID("pipe2"), nullptr);
    EXPECT_EQ(Pipe::getNextPipeID(), "pipe5");
}

TEST_F(PipeTest, RenamingOntoAnotherPipesIDIsRefusedAndKeepsTheOldName) {
    PipeSinkNode a(ZVAnyMap{});
    PipeSinkNode b(ZVAnyMap{});
    ASSERT_TRUE(a.setValue("pipeID", ZVAny("rename-a")).isSuccess());
    ASSERT_TRUE(b.setValue("pipeID", ZVAny("rename-b")).isSuccess());

    const Result<void> taken = b.setValue("pipeID", ZVAny("rename-a"));
    ASSERT_TRUE(taken.isError());
    EXPECT_EQ(taken.error().message, "Pipe ID 'rename-a' is already in use.");
    EXPECT_EQ(pipeIDOf(b), "rename-b");
    EXPECT_EQ(Pipe::getPipeByID("rename-a"), &a.getPipe());

    EXPECT_TRUE(a.setValue("pipeID", ZVAny("rename-a")).isSuccess()) << "its own name";
    EXPECT_EQ(Pipe::getPipeByID("rename-a"), &a.getPipe());
    EXPECT_TRUE(b.setValue("pipeID", ZVAny("")).isError());
    EXPECT_EQ(pipeIDOf(b), "rename-b");
    EXPECT_FALSE(b.getPipe().setName("rename-a"));
    EXPECT_TRUE(b.getPipe().setName("rename-c"));
    EXPECT_EQ(Pipe::getPipeByID("rename-b"), nullptr);
    EXPECT_EQ(Pipe::getPipeByID("rename-c"), &b.getPipe());
}

TEST_F(PipeTest, TypeInformationDescribesOneStringProperty) {
    for (const NodeTypeInfo& info : {PipeSinkNode::getNodeTypeInfo(), PipeSourceNode::getNodeTypeInfo()}) {
        SCOPED_TRACE(info.type);
        EXPECT_EQ(info.categories, (std::vector<std::string>{"Utility"}));
        const ZVAnyMap entry = info.getProperty("pipeID");
        EXPECT_EQ(entry.get<std::string>("type"), "string");
        // A new sink makes a pipe under an ID of its own: no one default says it.
        if (info.type == "PipeSink")
            EXPECT_FALSE(entry.hasKey("default"));
        else
            EXPECT_EQ(entry.get<std::string>("default"), "");
        EXPECT_FALSE(entry.get<bool>("readOnly"));
        EXPECT_EQ(entry.get<std::string>("description"), "The ID of the pipe to use.");
    }
    EXPECT_EQ(PipeSinkNode::getNodeTypeInfo().displayName, "Pipe Sink");
    EXPECT_EQ(PipeSourceNode::getNodeTypeInfo().description,
              "Receives audio data from a Pipe. A pipe can be used to avoid cycles in the audio graph.");
}

// Sink and source in one graph, joined only by the pipe: the execution order decides whether the
// source reads this block or the one before.
TEST_F(PipeTest, DeliveryFollowsTheExecutionOrder) {
    for (const bool sinkFirst : {true, false}) {
        SCOPED_TRACE(sinkFirst ? "sink first" : "source first");
        const std::string tag = sinkFirst ? "order-sink-first" : "order-source-first";
        ZVAnyVector nodes{withPipeID("Zentrova.PipeSink", tag + "-sink", tag),
                          withPipeID("Zentrova.PipeSource", tag + "-source", tag)};
        if (!sinkFirst)
            std::swap(nodes[0], nodes[1]);
        ManualRig rig(tag + "-engine",
                      graphOf(tag, nodes,
                              {connection("inputNode", 0, tag + "-sink", 0),
                               connection(tag + "-source", 0, "outputNode", 0)}),
                      2, 64);
        std::vector<std::vector<float>> previous;
        for (int block = 0; block < 4; ++block) {
            fillBlock(rig.input, 0.1f * static_cast<float>(block + 1));
            ASSERT_TRUE(rig.process());
            if (sinkFirst)
                EXPECT_EQ(rig.output.storage, rig.input.storage) << block;
            else if (block == 0)
                EXPECT_TRUE(rig.output.allEqual(0.0f)) << "nothing written yet: silence";
            else
                EXPECT_EQ(rig.output.storage, previous) << block;
            previous = rig.input.storage;
        }
    }
}

TEST_F(PipeTest, TwoSourcesShareTheBlocksAndTheSecondOutputsSilence) {
    // Channel 0 of the input feeds the sink; sources a and b (run in that order) become channels 0
    // and 1 of the output.
    ManualRig rig("share-engine",
                  graphOf("share",
                          {nodeEntry("Zentrova.ChannelSplitter", "share-split"),
                           withPipeID("Zentrova.PipeSink", "share-sink", "share"),
                           withPipeID("Zentrova.PipeSource", "share-a", "share"),
                           withPipeID("Zentrova.PipeSource", "share-b", "share"),
                           nodeEntry("Zentrova.MonoBusMerger", "share-merge")},
                          {connection("inputNode", 0, "share-split", 0), connection("share-split", 0, "share-sink", 0),
                           connection("share-a", 0, "share-merge", 0), connection("share-b", 0, "share-merge", 1),
                           connection("share-merge", 0, "outputNode", 0)}),
                  2, 32);
    for (int block = 0; block < 3; ++block) {
        rig.input.fill(0.5f + static_cast<float>(block));
        ASSERT_TRUE(rig.process());
        EXPECT_TRUE(rig.output.channelEquals(0, 0.5f + static_cast<float>(block))) << block;
        EXPECT_TRUE(rig.output.channelEquals(1, 0.0f)) << "the block went to the first reader";
    }
    // Straight on the nodes: a read without a new write answers false and writes silence.
    auto& a = storedNode<PipeSourceNode>("share-a");
    Block out(1, 32, 48000, -1.0f);
    AudioBus bus(&out.buffer);
    EXPECT_FALSE(a.produce(bus));
    EXPECT_TRUE(out.allEqual(0.0f));
}

TEST_F(PipeTest, ADestroyedSinkLeavesItsSourcesSilentAndThePipeIsFreedLater) {
    PipeRegistry& registry = PipeRegistry::getInstance();
    const size_t before = registry.collectUnusedPipes();
    auto sink = std::make_unique<PipeSinkNode>(ZVAnyMap{});
    ASSERT_TRUE(sink->setValue("pipeID", ZVAny("gone")).isSuccess());
    PipeSourceNode source(ZVAnyMap{});
    ASSERT_TRUE(source.setValue("pipeID", ZVAny("gone")).isSuccess());
    EXPECT_EQ(ZVAny::convert<std::string>(source.getValue("pipeID").value()), "gone");

    Block in(2, 16, 48000, 0.5f), out(2, 16);
    AudioBus inBus(&in.buffer), outBus(&out.buffer);
    AudioBusFormat format(48000, 2, 16);
    ASSERT_TRUE(source.setBusFormat(format));
    ASSERT_TRUE(sink->consume(inBus));
    ASSERT_NE(source.getPipe(), nullptr);

    sink.reset(); // the source still holds the pipe: it is not freed yet
    EXPECT_EQ(registry.getNumberOfPipes(), before + 1);
    EXPECT_EQ(Pipe::getPipeByID("gone"), nullptr);
    out.fill(-1.0f);
    EXPECT_FALSE(source.produce(outBus)) << "the waiting block went with the sink";
    EXPECT_TRUE(out.allEqual(0.0f));
    EXPECT_EQ(source.getPipe(), nullptr);
    EXPECT_FALSE(source.setBusFormat(format));
    EXPECT_EQ(registry.collectUnusedPipes(), before) << "let go by the source, freed on this thread";

    // A new sink under the same ID is found again.
    PipeSinkNode again(ZVAnyMap{});
    ASSERT_TRUE(again.setValue("pipeID", ZVAny("gone")).isSuccess());
    ASSERT_TRUE(again.consume(inBus));
    EXPECT_TRUE(source.produce(outBus));
    EXPECT_TRUE(out.allEqual(0.5f));
}

TEST_F(PipeTest, AnEmptyPipeIDIsLoggedAtARateNotOnEveryBlock) {
    CapturingLogDestination log;
    PipeSourceNode source(ZVAnyMap{});
    AudioBusFormat format(48000, 1, 8);
    EXPECT_FALSE(source.setBusFormat(format));
    Block out(1, 8, 48000, -1.0f);
    AudioBus bus(&out.buffer);
    for (int block = 0; block < 500; ++block)
        EXPECT_FALSE(source.produce(bus));
    EXPECT_TRUE(out.allEqual(0.0f));
    EXPECT_EQ(countLines(log, "[PipeSourceNode] Pipe ID is not set."), 1);

    // A source naming no existing pipe says nothing.
    log.clear();
    ASSERT_TRUE(source.setValue("pipeID", ZVAny("nobody-has-this")).isSuccess());
    EXPECT_FALSE(source.produce(bus));
    EXPECT_FALSE(source.setBusFormat(format));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PipeTest, BothEndsRefuseBlocksAboveTheNodeLimit) {
    CapturingLogDestination log;
    PipeSinkNode sink(ZVAnyMap{});
    PipeSourceNode source(ZVAnyMap{});
    ASSERT_TRUE(source.setValue("pipeID", ZVAny(pipeIDOf(sink))).isSuccess());
    AudioBusFormat big(48000, 1, 48001), limit(48000, 1, 48000);
    EXPECT_FALSE(sink.setBusFormat(big));
    EXPECT_FALSE(source.setBusFormat(big));
    EXPECT_TRUE(log.contains("[PipeSinkNode] Number of frames 48001 exceeds the maximum of 48000."));
    EXPECT_TRUE(log.contains("[PipeSourceNode] Number of frames 48001 exceeds the maximum of 48000."));
    EXPECT_TRUE(sink.setBusFormat(limit));
    EXPECT_TRUE(source.setBusFormat(limit));

    // A block longer than the storage that reaches the pipe anyway is not written.
    Block longBlock(1, 48001, 48000, 0.5f);
    AudioBus bus(&longBlock.buffer);
    EXPECT_FALSE(sink.consume(bus));
    EXPECT_FALSE(sink.getPipe().hasBlock());
}

// A source whose pipe does not exist leaves its graph without agreed formats; the graph negotiates
// again on every block, so the block right after a setValue names a live pipe plays it, however
// long the graph was silent before.
TEST_F(PipeTest, AGraphMendedBySetValueWhileRunningPlaysOnTheVeryNextBlock) {
    ManualRig rig("mend-engine",
                  graphOf("mend",
                          {withPipeID("Zentrova.PipeSink", "mend-sink", "mend-live"),
                           withPipeID("Zentrova.PipeSource", "mend-source", "mend-nobody")},
                          {connection("inputNode", 0, "mend-sink", 0), connection("mend-source", 0, "outputNode", 0)}),
                  2, 64);
    for (int block = 0; block < 12; ++block) {
        fillBlock(rig.input, 0.25f);
        EXPECT_FALSE(rig.process()) << block;
        EXPECT_TRUE(rig.output.allEqual(0.0f)) << block;
    }
    ASSERT_TRUE(storedNode<PipeSourceNode>("mend-source").setValue("pipeID", ZVAny("mend-live")).isSuccess());
    fillBlock(rig.input, 0.5f);
    EXPECT_TRUE(rig.process());
    EXPECT_EQ(rig.output.storage, rig.input.storage);
}
