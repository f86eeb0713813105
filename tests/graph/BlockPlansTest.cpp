// What a running graph remembers between blocks is only true while what it was worked out from
// stands. The first test checks that each change forgets exactly its own plans and those nested in
// it; the second changes, between two blocks, each thing a plan depends on (the caller's buffers
// and their layout, formats, block size and rate, a gain, connections and nodes) and checks every
// sample of the next blocks against the arithmetic worked out apart.
#include <zentrova/core/AudioBus.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/graph/BlockPlans.h>
#include <zentrova/nodes/BusSplitterNode.h>
#include <zentrova/nodes/GainNode.h>
#include <zentrova/nodes/MixerNode.h>

#include "GraphBlocks.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

using Change = BlockPlans::Change;

struct ForgetCase {
    Change change;
    bool keepsCaller;      // the memo and its lending
    bool keepsNegotiation; // negotiated formats, lending targets, scaled views' contents
    bool keepsStructure;   // buffer plan, shared inputs, scaled-view plan, block schedule, candidates
};
constexpr ForgetCase kForgetCases[] = {
    {Change::CallerBuses, false, true, true},
    {Change::Formats, false, false, true},
    {Change::Structure, false, false, false},
};

} // namespace

TEST(BlockPlans, EachChangeForgetsItsOwnPlansAndThoseNestedInIt) {
    CallerBlock in(2, 16, 48000), out(2, 16, 48000), view(2, 16, 48000);
    AudioBus inBus, outBus;
    inBus.setBuffer(&in.buffer);
    outBus.setBuffer(&out.buffer);
    for (const ForgetCase& c : kForgetCases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        BlockPlans plans;
        plans.outputEntryBase = {0, 1};
        plans.outputSlot = {0, BlockPlans::SHARED_INPUT};
        plans.bufferSlots = 1;
        plans.outputScaledView = {BlockPlans::NO_SLOT, 0};
        plans.scaledViews = {ScaledView{&view.buffer, 0.5f}};
        plans.blockSchedule = {nullptr, nullptr};
        plans.initialPending.reserve(8);
        plans.initialPending.insert(3);
        plans.initialFitsRule[2].reserve(8);
        plans.initialFitsRule[2].insert(5);
        plans.rememberNegotiation(false);
        plans.rememberLendingTargets(&view.buffer, &view.buffer);
        plans.rememberCaller(&inBus, &outBus, CallerLending{true, true});
        ASSERT_TRUE(plans.callerMatches(&inBus, &outBus));

        plans.forget(c.change);

        EXPECT_EQ(plans.callerMatches(&inBus, &outBus), c.keepsCaller);
        EXPECT_EQ(plans.isNegotiated(), c.keepsNegotiation);
        EXPECT_EQ(plans.preparationFailed(), c.keepsNegotiation);
        EXPECT_EQ(plans.lendableInput() != nullptr, c.keepsNegotiation);
        EXPECT_EQ(plans.lendableOutput() != nullptr, c.keepsNegotiation);
        EXPECT_EQ(!plans.scaledViews.empty() && plans.scaledViews[0].source != nullptr, c.keepsNegotiation);
        EXPECT_EQ(plans.outputSlot.size() == 2 && plans.outputEntryBase.size() == 2 && plans.bufferSlots == 1,
                  c.keepsStructure);
        EXPECT_EQ(plans.outputScaledView.size() == 2 && plans.scaledViews.size() == 1, c.keepsStructure);
        EXPECT_EQ(plans.blockSchedule.size() == 2, c.keepsStructure);
        EXPECT_EQ(plans.initialPending.contains(3), c.keepsStructure);
        EXPECT_EQ(plans.initialFitsRule[2].contains(5), c.keepsStructure);
    }
}

namespace {

constexpr unsigned kPlanRate = 48000;
constexpr unsigned kMaxFrames = 256;
constexpr float kUntouched = 99.0f;

// Caller storage, planar or interleaved, read and written by channel and frame.
struct Caller {
    Caller(unsigned channels, unsigned frames, unsigned rate = kPlanRate, bool interleaved = false)
        : channels(channels), frames(frames), interleaved(interleaved),
          samples(static_cast<size_t>(channels) * frames, 0.0f), pointers(channels),
          buffer(interleaved ? AudioBuffer<float>(channels, frames, rate, samples.data())
                             : AudioBuffer<float>(channels, frames, false, rate, pointers.data())) {
        for (unsigned c = 0; c < channels; ++c)
            pointers[c] = samples.data() + static_cast<size_t>(c) * frames;
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    float& at(unsigned channel, unsigned frame) {
        return interleaved ? samples[static_cast<size_t>(frame) * channels + channel] : pointers[channel][frame];
    }

    unsigned channels;
    unsigned frames;
    bool interleaved;
    std::vector<float> samples;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// input -> splitter -> gain a -> mixer bus 0
//                   -> gain b -> mixer bus 1 -> [gain c] -> out gain -> output
//
// Every plan is in use: the splitter's outputs carry its input's buffer (shared input entries, so
// the splitter is left out of the block schedule), gains a and b hand the mixer scaled views, the
// caller's input is read in place and the out gain writes the caller's output (lending, the memo),
// and the negotiation starts from the candidate sets start filed. Samples are multiples of 1/16
// and gains powers of two or their sums, so every product and sum is exact and the expected
// samples follow from plain arithmetic.
struct Rig {
    Rig() {
        ZVAnyMap configuration;
        configuration.set("maxNumberOfFrames", ZVAny(kMaxFrames));
        graph = std::make_unique<AudioGraph>("plans", configuration);
        ZVAnyMap two;
        two.set("numberOfOutputs", ZVAny(2u));
        two.set("numberOfInputs", ZVAny(2u));
        splitter = std::make_unique<BusSplitterNode>(two);
        mixer = std::make_unique<MixerNode>(two);
        for (auto* gain : {&a, &b, &c, &out})
            *gain = std::make_unique<GainNode>(ZVAnyMap());
        splitter->setObjectID("splitter");
        mixer->setObjectID("mixer");
        a->setObjectID("a");
        b->setObjectID("b");
        c->setObjectID("c");
        out->setObjectID("out");
        for (Node* node : std::initializer_list<Node*>{splitter.get(), a.get(), b.get(), mixer.get(), out.get()})
            EXPECT_TRUE(graph->addNode(*node, false).isSuccess());
        connect(graph->getInputNode(), 0, *splitter, 0);
        connect(*splitter, 0, *a, 0);
        connect(*splitter, 1, *b, 0);
        connect(*a, 0, *mixer, 0);
        connect(*b, 0, *mixer, 1);
        connect(*mixer, 0, *out, 0);
        connect(*out, 0, graph->getOutputNode(), 0);
        setGains(0.75f, 0.25f, 1.0f, 0.5f);
        EXPECT_TRUE(graph->start().isSuccess());
    }
    ~Rig() {
        if (graph->isRunning())
            EXPECT_TRUE(graph->stop().isSuccess());
    }

    void connect(AudioNode& source, uint32_t sourceBus, AudioNode& destination, uint32_t destinationBus) {
        EXPECT_TRUE(graph->connect(source, sourceBus, destination, destinationBus).isSuccess());
    }
    void disconnect(AudioNode& source, uint32_t sourceBus, AudioNode& destination, uint32_t destinationBus) {
        EXPECT_TRUE(graph->disconnect(source, sourceBus, destination, destinationBus).isSuccess());
    }
    void stop() { EXPECT_TRUE(graph->stop().isSuccess()); }
    void start() { EXPECT_TRUE(graph->start().isSuccess()); }

    // Gains at rest from the first block that sees them: no glide.
    void setGains(float gainA, float gainB, float gainC, float gainOut) {
        const float gains[] = {gainA, gainB, gainC, gainOut};
        GainNode* nodes[] = {a.get(), b.get(), c.get(), out.get()};
        for (int i = 0; i < 4; ++i) {
            nodes[i]->setRampDurationMs(0);
            nodes[i]->setGain(gains[i]);
        }
        gainA_ = gainA;
        gainB_ = gainB;
        gainC_ = gainC;
        gainOut_ = gainOut;
    }

    float inputSample(unsigned channel, unsigned frame) const {
        return static_cast<float>(static_cast<int>((block_ * 13u + channel * 5u + frame * 3u) % 41u) - 20) / 16.0f;
    }
    float expected(float x) const {
        float mix = 0.0f;
        if (pathA)
            mix = x * gainA_;
        if (pathB)
            mix = pathA ? mix + x * gainB_ : x * gainB_;
        return (pathC ? mix * gainC_ : mix) * gainOut_;
    }

    // One block over the caller's buffers (the same for an in-place caller), every output sample
    // checked: the caller's input where its shape reaches, silence beyond it.
    void run(Caller& input, Caller& output) {
        ++block_;
        SCOPED_TRACE("block " + std::to_string(block_));
        // The output first: where a caller's output channel is one of its input channels, the
        // input's samples are what the block reads.
        for (unsigned ch = 0; ch < output.channels; ++ch)
            for (unsigned f = 0; f < output.frames; ++f)
                output.at(ch, f) = kUntouched;
        for (unsigned ch = 0; ch < input.channels; ++ch)
            for (unsigned f = 0; f < input.frames; ++f)
                input.at(ch, f) = inputSample(ch, f);
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
        EXPECT_EQ(output.buffer.getSampleRate(), input.buffer.getSampleRate());
        unsigned wrong = 0;
        for (unsigned ch = 0; ch < output.channels; ++ch)
            for (unsigned f = 0; f < output.frames; ++f) {
                const float x = ch < input.channels && f < input.frames ? inputSample(ch, f) : 0.0f;
                if (output.at(ch, f) != expected(x) && wrong++ == 0)
                    ADD_FAILURE() << "channel " << ch << ", frame " << f << ": " << output.at(ch, f)
                                  << " where " << expected(x) << " belongs";
            }
        EXPECT_EQ(wrong, 0u);
    }
    // A block the graph must refuse: the caller's output silenced.
    void runRefused(Caller& input, Caller& output) {
        ++block_;
        for (unsigned ch = 0; ch < output.channels; ++ch)
            for (unsigned f = 0; f < output.frames; ++f)
                output.at(ch, f) = kUntouched;
        EXPECT_FALSE(graph->processBuffer(&input.buffer, &output.buffer));
        for (unsigned ch = 0; ch < output.channels; ++ch)
            for (unsigned f = 0; f < output.frames; ++f)
                ASSERT_EQ(output.at(ch, f), 0.0f);
    }

    // The nodes are the test's (added by reference): they outlive the graph.
    std::unique_ptr<BusSplitterNode> splitter;
    std::unique_ptr<MixerNode> mixer;
    std::unique_ptr<GainNode> a, b, c, out;
    std::unique_ptr<AudioGraph> graph;
    bool pathA = true;
    bool pathB = true;
    bool pathC = false;

private:
    unsigned block_ = 0;
    float gainA_ = 0, gainB_ = 0, gainC_ = 0, gainOut_ = 0;
};

struct RunCase {
    const char* name;
    // Runs blocks before and after one change.
    std::function<void(Rig&)> run;
};

const std::vector<RunCase>& runCases() {
    static const std::vector<RunCase> cases = {
        // The caller's buffers: the memo and the lending planned with it.
        {"caller buffers repointed",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64), in2(2, 64), out2(2, 64);
             r.run(in, out);
             r.run(in, out);
             r.run(in2, out2);
             r.run(in, out2);
         }},
        {"in place after separate buffers, and back",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             r.run(in, out);
             r.run(in, in);
             r.run(in, in);
             r.run(in, out);
         }},
        {"interleaved output in the same format",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64), interleaved(2, 64, kPlanRate, true);
             r.run(in, out);
             r.run(in, interleaved);
             r.run(in, out);
         }},
        {"the output's channels repointed in place",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             r.run(in, out);
             std::swap(out.pointers[0], out.pointers[1]);
             r.run(in, out);
             out.pointers[0] = in.pointers[1]; // the output now overlaps the input: no lending
             r.run(in, out);
         }},
        // Formats: the negotiation, the buffers prepared for it and the lending targets.
        {"block size changes",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64), in32(2, 32), out32(2, 32), in1(2, 1), out1(2, 1);
             r.run(in, out);
             r.run(in32, out32);
             r.run(in1, out1);
             r.run(in, out);
         }},
        {"channel count changes",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64), mono(1, 64), monoOut(1, 64);
             r.run(in, out);
             r.run(mono, monoOut);
             r.run(in, out);
         }},
        {"sample rate changes on the same buffers",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             in.buffer.setSampleRate(44100);
             out.buffer.setSampleRate(44100);
             r.run(in, out);
             r.run(in, out);
         }},
        {"negotiation fails, then the last good formats return",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64), outOtherRate(2, 64, 44100);
             r.run(in, out);
             r.runRefused(in, outOtherRate);
             r.run(in, out);
         }},
        {"buffers refused for their size, then the last good formats return",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64), large(2, kMaxFrames + 1), largeOut(2, kMaxFrames + 1);
             r.run(in, out);
             r.runRefused(large, largeOut);
             r.runRefused(large, largeOut);
             r.run(in, out);
         }},
        // Scaled views: the gains' factors change from block to block.
        {"gains change between blocks",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             r.setGains(0.5f, 1.0f, 1.0f, 0.5f);
             r.run(in, out);
             r.setGains(0.0f, 2.0f, 1.0f, 0.25f);
             r.run(in, out);
         }},
        // Structure: between runs, through stop and start.
        {"restart on the same caller buffers",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             r.run(in, out);
             r.stop();
             r.start();
             r.run(in, out);
         }},
        {"a connection removed, then added again",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             r.stop();
             r.disconnect(*r.b, 0, *r.mixer, 1);
             r.pathB = false;
             r.start();
             r.run(in, out);
             r.stop();
             r.connect(*r.b, 0, *r.mixer, 1);
             r.pathB = true;
             r.start();
             r.run(in, out);
         }},
        {"a node removed",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             r.stop();
             EXPECT_TRUE(r.graph->removeNode(*r.a).isSuccess());
             r.pathA = false;
             r.start();
             r.run(in, out);
             r.run(in, out);
         }},
        {"a node added into the chain",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             r.stop();
             EXPECT_TRUE(r.graph->addNode(*r.c, false).isSuccess());
             r.disconnect(*r.mixer, 0, *r.out, 0);
             r.connect(*r.mixer, 0, *r.c, 0);
             r.connect(*r.c, 0, *r.out, 0);
             r.setGains(0.75f, 0.25f, 2.0f, 0.5f);
             r.pathC = true;
             r.start();
             r.run(in, out);
             r.run(in, out);
         }},
        {"the splitter bypassed: one gain fed straight from the input",
         [](Rig& r) {
             Caller in(2, 64), out(2, 64);
             r.run(in, out);
             r.stop();
             r.disconnect(*r.splitter, 0, *r.a, 0);
             r.connect(r.graph->getInputNode(), 0, *r.a, 0);
             r.start();
             r.run(in, out);
         }},
    };
    return cases;
}

} // namespace

TEST(BlockPlans, TheBlocksAfterEachChangeAreRight) {
    prepareGraphTests();
    for (const RunCase& c : runCases()) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.run(rig);
    }
}
