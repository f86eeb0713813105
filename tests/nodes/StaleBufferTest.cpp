// No stale audio: a graph hands a node the same pooled buffers block after block, so every output
// sample a node is responsible for must be written in every block. Each case runs one block that
// puts signal on a path, then one in which that path must be silent, over the same output buffers.
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/nodes/BusSelectNode.h>
#include <zentrova/nodes/BusSplitterNode.h>
#include <zentrova/nodes/BusSwitchNode.h>
#include <zentrova/nodes/ChannelSplitterNode.h>
#include <zentrova/nodes/MonoBusMergerNode.h>
#include <zentrova/nodes/MonoToMultiChannelNode.h>
#include <zentrova/nodes/MultiChannelToMonoNode.h>
#include <zentrova/nodes/StereoBusMergerNode.h>
#include <zentrova/nodes/AdvancedMuteNode.h>
#include <zentrova/nodes/CrossfaderNode.h>
#include <zentrova/nodes/InvertNode.h>
#include <zentrova/nodes/MixerNode.h>
#include <zentrova/nodes/MuteNode.h>
#include <zentrova/nodes/PassthroughNode.h>
#include <zentrova/nodes/StereoPannerNode.h>
#include <zentrova/nodes/TapAudioNode.h>
#include <zentrova/core/AudioBusFormatVector.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Runs a table of node cases through one test loop. A case builds its node, takes buffers from a
// shared pool, runs the block that carries signal, stores pointers to the output channels under
// watch, then runs the block that must silence them. The samples are judged only after the case
// has returned, when its local objects are gone, so the buffers belong to the namespace-level pool
// and are freed after the loop. A case whose first block leaves no signal fails as well, because
// zeros would then prove nothing.
constexpr unsigned kStaleFrames = 32;

// What a case must find silent after its second block.
using SilentPaths = std::vector<const std::vector<float>*>;

// The signal check has to happen inside `run`, since the second block overwrites the same samples.
// The silence check is left to the caller, which reads the paths once `run` is done.
struct StaleCase {
    const char* name;
    // Runs the two blocks; answers whether the first block put signal on the paths, and the paths.
    std::function<bool(SilentPaths&)> run;
};

// One nonzero sample in one path is enough for true, and an empty list gives false. It reads the
// samples as they are at the moment of the call, so a case must call it between its two blocks.
bool hasSignal(const SilentPaths& paths) {
    for (const auto* samples : paths)
        for (float s : *samples)
            if (s != 0.0f)
                return true;
    return false;
}

// Storage that outlives each case's lambda call (the paths point into it).
std::vector<std::unique_ptr<Block>> keep;

std::unique_ptr<TapAudioNode> keptTap;

// The blocks are heap objects behind unique_ptr, so the references handed out stay valid when
// `keep` grows. Cases pass 0 for their outputs, so a nonzero sample found there after the first
// block was written by the node.
Block& block(unsigned channels, float value) {
    keep.push_back(std::make_unique<Block>(channels, kStaleFrames, 48000, value));
    return *keep.back();
}

std::vector<StaleCase> staleCases() {
    return {
        {"ChannelSplitter output beyond a narrower input",
         [](SilentPaths& paths) {
             ChannelSplitterNode node(ZVAnyMap{{"numberOfOutputs", ZVAny(3)}});
             Block &wide = block(3, 0.5f), &narrow = block(2, 0.5f);
             Block &o0 = block(1, 0), &o1 = block(1, 0), &o2 = block(1, 0);
             AudioBusVector outs = busesOver({&o0, &o1, &o2});
             AudioBusVector first = busesOver({&wide}), second = busesOver({&narrow});
             node.process(first, outs);
             // Output 2 takes the third channel, which `wide` has and `narrow` lacks. Outputs 0
             // and 1 still have a source channel in the second block, so they are not watched.
             paths = {&o2.storage[0]};
             const bool signal = hasSignal(paths);
             node.process(second, outs);
             return signal;
         }},
        {"MonoBusMerger channel of an input that went away",
         [](SilentPaths& paths) {
             MonoBusMergerNode node(ZVAnyMap{});
             Block &a = block(1, 0.5f), &b = block(1, 0.25f), &out = block(2, 0);
             AudioBusVector outs = busesOver({&out});
             // The lost input keeps its slot as nullptr, so the node still gets a list of two and
             // has to cope with a hole in it, not with a shorter list.
             AudioBusVector both = busesOver({&a, &b}), one = busesOver({&a, nullptr});
             node.process(both, outs);
             // Input 1 feeds output channel 1, which holds signal from `b` after the first block.
             // Channel 0 still carries `a` in the second block and must not be in the list.
             paths = {&out.storage[1]};
             const bool signal = hasSignal(paths);
             node.process(one, outs);
             return signal;
         }},
        {"StereoBusMerger pair of an input that went away",
         [](SilentPaths& paths) {
             StereoBusMergerNode node(ZVAnyMap{});
             Block &a = block(2, 0.5f), &b = block(1, 0.25f), &out = block(4, 0);
             AudioBusVector outs = busesOver({&out});
             AudioBusVector both = busesOver({&a, &b}), one = busesOver({&a, nullptr});
             node.process(both, outs);
             // Each input owns a pair of output channels: `a` has 0 and 1, `b` has 2 and 3. Both
             // channels of the lost pair must be cleared, although `b` itself is mono.
             paths = {&out.storage[2], &out.storage[3]};
             const bool signal = hasSignal(paths);
             node.process(one, outs);
             return signal;
         }},
        {"BusSelect choosing an unconnected input",
         [](SilentPaths& paths) {
             BusSelectNode node(ZVAnyMap{});
             Block &a = block(2, 0.5f), &out = block(2, 0);
             AudioBusVector ins = busesOver({&a, nullptr}), outs = busesOver({&out});
             // No bus has been chosen yet and input 1 is null, so signal in this block can only
             // come from input 0, the selection the node starts with.
             node.process(ins, outs);
             paths = {&out.storage[0], &out.storage[1]};
             const bool signal = hasSignal(paths);
             node.setSelectedBus(1);
             node.process(ins, outs);
             return signal;
         }},
        {"BusSwitch output that lost the selection",
         [](SilentPaths& paths) {
             BusSwitchNode node(ZVAnyMap{});
             Block &a = block(2, 0.5f), &o0 = block(2, 0), &o1 = block(2, 0);
             AudioBusVector ins = busesOver({&a}), outs = busesOver({&o0, &o1});
             node.process(ins, outs);
             // Output 0 is the selected one at the start. After the switch to 1 the input goes
             // elsewhere, yet the node still has to write output 0.
             paths = {&o0.storage[0], &o0.storage[1]};
             const bool signal = hasSignal(paths);
             node.setSelectedBus(1);
             node.process(ins, outs);
             return signal;
         }},
        {"BusSplitter whose input went away",
         [](SilentPaths& paths) {
             BusSplitterNode node(ZVAnyMap{{"numberOfOutputs", ZVAny(2)}});
             Block &a = block(2, 0.5f), &o0 = block(2, 0), &o1 = block(2, 0);
             AudioBusVector ins = busesOver({&a}), none = busesOver({nullptr}), outs = busesOver({&o0, &o1});
             node.process(ins, outs);
             // One channel of each output, and not the same one: clearing only the first output,
             // or only the first channel of each, would leave 0.5 in output 1, channel 1.
             paths = {&o0.storage[0], &o1.storage[1]};
             const bool signal = hasSignal(paths);
             node.process(none, outs);
             return signal;
         }},
        {"MonoToMultiChannel whose input went away",
         [](SilentPaths& paths) {
             MonoToMultiChannelNode node(ZVAnyMap{});
             Block &a = block(1, 0.5f), &out = block(2, 0);
             // `none` is a bus constructed without a buffer. It plays the part that a nullptr slot
             // plays in the cases that pass bus vectors.
             AudioBus in(&a.buffer), none, outBus(&out.buffer);
             node.process(in, outBus);
             paths = {&out.storage[0], &out.storage[1]};
             const bool signal = hasSignal(paths);
             node.process(none, outBus);
             return signal;
         }},
        {"MultiChannelToMono whose input went away",
         [](SilentPaths& paths) {
             MultiChannelToMonoNode node(ZVAnyMap{});
             Block &a = block(2, 0.5f), &out = block(1, 0);
             AudioBus in(&a.buffer), none, outBus(&out.buffer);
             node.process(in, outBus);
             paths = {&out.storage[0]};
             const bool signal = hasSignal(paths);
             // With no input there is nothing to mix down, so unless the node clears its output
             // the mix of the first block stays there.
             node.process(none, outBus);
             return signal;
         }},
        {"Mixer whose inputs all went away",
         [](SilentPaths& paths) {
             MixerNode node(ZVAnyMap{{"numberOfInputs", ZVAny(2)}});
             Block &a = block(2, 0.5f), &b = block(2, 0.75f), &out = block(2, 0);
             AudioBusVector both = busesOver({&a, &b}), none = busesOver({nullptr, nullptr}),
                            outs = busesOver({&out});
             node.process(both, outs);
             paths = {&out.storage[0], &out.storage[1]};
             const bool signal = hasSignal(paths);
             // Skipping the missing inputs is not enough: with none left to overwrite the output,
             // the node must clear it.
             node.process(none, outs);
             return signal;
         }},
        {"StereoPanner right channel at pan -1",
         [](SilentPaths& paths) {
             StereoPannerNode node(ZVAnyMap{});
             Block &a = block(2, 0.5f), &out = block(2, 0);
             AudioBus in(&a.buffer), outBus(&out.buffer);
             node.process(in, outBus);
             paths = {&out.storage[1]};
             const bool signal = hasSignal(paths);
             // The input stays connected here and only the pan changes. The right channel must be
             // exactly zero over the whole 32-frame block, so a fade within the block or a tiny
             // rounding remainder would fail.
             node.setPan(-1.0f);
             node.process(in, outBus);
             return signal;
         }},
        {"Crossfader whose inputs went away",
         [](SilentPaths& paths) {
             CrossfaderNode node;
             Block &a = block(2, 0.5f), &b = block(2, 0.25f), &out = block(2, 0);
             AudioBusVector both = busesOver({&a, &b}), none = busesOver({nullptr, nullptr}),
                            outs = busesOver({&out});
             // Both inputs carry signal, so the first block is nonzero whichever side the
             // crossfader starts on.
             node.process(both, outs);
             paths = {&out.storage[0], &out.storage[1]};
             const bool signal = hasSignal(paths);
             node.process(none, outs);
             return signal;
         }},
        {"Passthrough and Invert whose input went away",
         [](SilentPaths& paths) {
             PassthroughNode pass(ZVAnyMap{});
             InvertNode invert;
             Block &a = block(2, 0.5f), &o1 = block(2, 0), &o2 = block(2, 0);
             AudioBus in(&a.buffer), none, out1(&o1.buffer);
             AudioBusVector ins = busesOver({&a}), noIns = busesOver({nullptr}), outs2 = busesOver({&o2});
             pass.process(in, out1);
             invert.process(ins, outs2);
             // The two nodes share one list of four channels. Inverting silence may give -0.0f,
             // which compares equal to 0.0f and so passes as silent.
             paths = {&o1.storage[0], &o1.storage[1], &o2.storage[0], &o2.storage[1]};
             const bool signal = hasSignal(paths);
             pass.process(none, out1);
             invert.process(noIns, outs2);
             return signal;
         }},
        {"Mute switched on",
         [](SilentPaths& paths) {
             MuteNode node(ZVAnyMap{});
             Block &a = block(2, 0.5f), &out = block(2, 0);
             AudioBus in(&a.buffer), outBus(&out.buffer);
             node.process(in, outBus);
             paths = {&out.storage[0], &out.storage[1]};
             const bool signal = hasSignal(paths);
             (void)node.callAction("mute", {});
             node.process(in, outBus);
             return signal;
         }},
        {"AdvancedMute bus muted, then another soloed",
         [](SilentPaths& paths) {
             AdvancedMuteNode node(ZVAnyMap{{"numberOfBuses", ZVAny(2)}});
             Block &a = block(1, 0.5f), &b = block(1, 0.25f), &o0 = block(1, 0), &o1 = block(1, 0);
             AudioBusVector ins = busesOver({&a, &b}), outs = busesOver({&o0, &o1});
             node.process(ins, outs);
             paths = {&o0.storage[0], &o1.storage[0]};
             const bool signal = hasSignal(paths);
             node.setIsMuted(0, true);
             node.process(ins, outs); // bus 0 silent
             node.setIsMuted(0, false);
             // Soloing bus 0 must also bring it back from the mute of the block before, at its
             // full input value: `back` is true only for exactly 0.5.
             node.setSolo(0);
             node.process(ins, outs); // bus 1 silent now; bus 0 must have signal again
             const bool back = o0.storage[0][0] == 0.5f;
             node.setIsMuted(0, true);
             node.clearSolo();
             node.process(ins, outs);
             // The list is replaced because bus 1 was never muted and plays again once the solo is
             // cleared. Only bus 0, which had signal in the block before, has to be silent at the
             // end.
             paths = {&o0.storage[0]};
             return signal && back;
         }},
        {"TapAudio copy of an input that went away",
         [](SilentPaths& paths) {
             keptTap = std::make_unique<TapAudioNode>(); // its copy storage outlives the case
             AudioSinkNode& tap = *keptTap;
             // The format matches block `a`, 48000 Hz with 2 channels of 32 frames, and is set
             // before the first consume.
             AudioBusFormatVector format(std::vector<AudioBusFormat>{{48000, 2, kStaleFrames}});
             tap.setBusFormats(format);
             Block& a = block(2, 0.5f);
             AudioBusVector ins = busesOver({&a}), none = busesOver({nullptr});
             tap.consume(ins);
             // Static, because the path still points at this vector after the lambda has returned.
             // The path holds the address of the vector object, so a later assign is seen through
             // it.
             static std::vector<float> copy;
             copy.assign(keptTap->getTappedBuffer()->getReadPointer(1),
                         keptTap->getTappedBuffer()->getReadPointer(1) + kStaleFrames);
             paths = {&copy};
             const bool signal = hasSignal(paths);
             tap.consume(none);
             // The samples are copied again after the empty consume; otherwise the path would
             // still show those of the first block.
             copy.assign(keptTap->getTappedBuffer()->getReadPointer(1),
                         keptTap->getTappedBuffer()->getReadPointer(1) + kStaleFrames);
             return signal;
         }},
    };
}

} // namespace

TEST(StaleBuffers, APathThatFallsSilentReadsZerosInTheNextBlock) {
    prepareNodeTests();
    for (const StaleCase& c : staleCases()) {
        SCOPED_TRACE(c.name);
        SilentPaths paths;
        EXPECT_TRUE(c.run(paths)) << "the first block must put signal on the path";
        ASSERT_FALSE(paths.empty());
        // The comparison is exact, with no tolerance, and stops at the first sample that is not
        // zero.
        for (const auto* samples : paths)
            for (float s : *samples)
                ASSERT_EQ(s, 0.0f);
    }
    keep.clear();
    keptTap.reset();
}
