/*
 * Runs the ducking node over blocks of constant music and voice and reads its gain curve from the
 * output. The music is held at 1.0, so an output sample equals the gain as long as the voice is
 * not mixed in. Rig owns the sample storage and the buses that point to it; tests change the voice
 * level or detach a bus between blocks and compare the result with gainFor(). The node carries its
 * envelope and hold time from one process() call to the next, so the order and number of blocks
 * matter. Further tests cover format negotiation, properties and allocations.
 */
#include <zentrova/nodes/MusicDuckingNode.h>

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/core/LevelMath.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <tests/support/AllocationCounter.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

constexpr unsigned kDuckingRate = 48000;
constexpr unsigned kDuckingFrames = 480;
// 0.28 x 48000 = 13440 frames, which is exactly 28 blocks of 480; the block counts in the tests
// build on this.
constexpr unsigned kAttackFrames = 13440; // 280 ms
// The law at the default ducking amount, e = 0.35: a cut of 100 x e^2 = 12.25 dB.
const float kSteadyGain = math::dBFSToAmplitudeRatio(0.35f * 0.35f * -100.0f);

// The gain the ducking law gives for an envelope value.
float gainFor(float e) {
    // The cut in decibels grows with the square of e. For e = 0.35 it is 12.25 dB, a ratio of
    // about 0.244; for e = 1 it is 100 dB, or 0.00001; for e = 0 the result is exactly 1.
    return std::pow(10.0f, e * e * -100.0f / 20.0f);
}

// Planar buffers on the node's three buses: stereo music of 1.0 (so an output sample is the gain
// itself), a voice of a given peak and a stereo output.
struct Rig {
    // The output is filled with -9.0, which the node does not produce here, so samples that were
    // never written can be recognised.
    explicit Rig(unsigned frames = kDuckingFrames, unsigned voiceChannels = 1)
        : frames(frames), music(2, std::vector<float>(frames, 1.0f)),
          voice(voiceChannels, std::vector<float>(frames, 0.0f)), out(2, std::vector<float>(frames, -9.0f)),
          musicPointers{music[0].data(), music[1].data()}, outPointers{out[0].data(), out[1].data()},
          musicBuffer(2, frames, false, kDuckingRate, musicPointers),
          outBuffer(2, frames, false, kDuckingRate, outPointers), inputs(2), outputs(1) {
        // All pointers are collected before the buffer takes the array's address, because a
        // growing vector may move its elements.
        for (auto& channel : voice)
            voicePointers.push_back(channel.data());
        voiceBuffer = std::make_unique<AudioBuffer<float>>(voiceChannels, frames, false, kDuckingRate,
                                                           voicePointers.data());
        inputs.getBus(0).setBuffer(&musicBuffer);
        inputs.getBus(1).setBuffer(voiceBuffer.get());
        outputs.getBus(0).setBuffer(&outBuffer);
    }
    // A copy would carry pointers and buses that still refer to the first rig's storage.
    Rig(const Rig&) = delete;

    // Overwrites the samples in place, so the buffers stay valid and nothing is allocated; it can
    // be called between any two blocks.
    void setVoice(float peak) {
        for (auto& channel : voice)
            std::fill(channel.begin(), channel.end(), peak);
    }
    // One block; answers the gains of channel 0 (and checks that channel 1 got the same).
    std::vector<float> run(MusicDuckingNode& node) {
        EXPECT_TRUE(node.process(inputs, outputs));
        // Because of this comparison the helper does not suit outputs whose channels differ, such
        // as a mix with a stereo voice.
        EXPECT_EQ(out[0], out[1]);
        // Returns a copy, since the next block overwrites the output storage.
        return out[0];
    }
    // `blocks` blocks joined.
    std::vector<float> run(MusicDuckingNode& node, int blocks) {
        std::vector<float> all;
        for (int b = 0; b < blocks; ++b) {
            const std::vector<float> g = run(node);
            all.insert(all.end(), g.begin(), g.end());
        }
        return all;
    }

    unsigned frames;
    // Members are initialised in the order declared here: the vectors come before the pointers
    // into them, and the pointers before the buffers built on them. Reordering would hand unset
    // pointers to the buffers.
    std::vector<std::vector<float>> music, voice, out;
    float* musicPointers[2];
    float* outPointers[2];
    std::vector<float*> voicePointers;
    AudioBuffer<float> musicBuffer, outBuffer;
    std::unique_ptr<AudioBuffer<float>> voiceBuffer;
    AudioBusVector inputs, outputs;
};

class MusicDuckingNodeTest : public ::testing::Test {
protected:
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }
};

// Quiet blocks of 0.01 s before the hold of 2 s has run out: the detector sums the block times in
// single precision.
int holdBlocks(float hold) {
    float elapsed = 0.0f;
    int blocks = 0;
    do {
        // 480 / 48000 = 0.01 has no exact float form, so the sum after 200 blocks may lie just
        // beside 2.0. Counting with the same sums avoids being one block off.
        elapsed += static_cast<float>(kDuckingFrames) / static_cast<float>(kDuckingRate);
        ++blocks;
    } while (hold > elapsed);
    // The loop also counts the block in which the sum reaches the hold. The release already starts
    // in that block, so it is taken off again; a hold of 0 gives 0.
    return blocks - 1;
}

// The log keeps collecting lines, so the last error belongs to the latest failing call. The result
// is empty if no error was logged.
std::string lastError(const test::CapturingLogDestination& log) {
    std::string last;
    for (const auto& [level, line] : log.lines())
        if (level == LogLevel::Error)
            last = line;
    return last;
}

} // namespace

TEST_F(MusicDuckingNodeTest, SilentVoiceLeavesTheMusicExactlyUnchanged) {
    MusicDuckingNode node(ZVAnyMap{});
    Rig rig;
    // Compared for equality: an envelope of 0 must give a gain of exactly 1, not one that is
    // merely close.
    for (float g : rig.run(node, 10))
        ASSERT_EQ(g, 1.0f);
}

TEST_F(MusicDuckingNodeTest, VoiceDucksOverTheAttackToASteadyCutOf12Point25Decibels) {
    MusicDuckingNode node(ZVAnyMap{});
    Rig rig;
    rig.setVoice(0.5f);
    // 40 blocks are 19200 frames, 28 blocks of attack and 12 at the steady level.
    const std::vector<float> gains = rig.run(node, 40);
    EXPECT_EQ(gains[0], 1.0f) << "the attack starts in the voice's first block, from 0";
    // 97 shares no factor with the block length of 480, so the checked frames fall at changing
    // places within the blocks.
    for (unsigned k = 0; k < kAttackFrames; k += 97)
        ASSERT_NEAR(gains[k], gainFor(0.35f * k / kAttackFrames), 2e-4f) << k;
    for (size_t k = kAttackFrames; k < gains.size(); ++k)
        ASSERT_NEAR(gains[k], 0.244062f, 1e-6f) << k;
    EXPECT_EQ(gains.back(), kSteadyGain);
    EXPECT_NEAR(kSteadyGain, 0.244062f, 5e-7f);
}

TEST_F(MusicDuckingNodeTest, DuckingHoldsTwoSecondsThenReleasesOver280Milliseconds) {
    MusicDuckingNode node(ZVAnyMap{});
    Rig rig;
    rig.setVoice(0.5f);
    rig.run(node, 40);
    rig.setVoice(0.0f);
    const int hold = holdBlocks(2.0f);
    EXPECT_NEAR(hold, 200, 1);
    // The voice is silent now, yet the gain must not move by even one rounding step while the hold
    // lasts.
    const std::vector<float> held = rig.run(node, hold);
    for (float g : held)
        ASSERT_EQ(g, kSteadyGain);
    const std::vector<float> release = rig.run(node, 30);
    EXPECT_EQ(release[0], kSteadyGain) << "the release starts from the level reached";
    EXPECT_GT(release[1], kSteadyGain);
    // The envelope falls in a straight line, but the gain does not, as the cut follows its square:
    // halfway, at e = 0.175, the cut is already down to about 3.06 dB.
    for (unsigned k = 0; k < kAttackFrames; k += 97)
        ASSERT_NEAR(release[k], gainFor(0.35f - 0.35f * k / kAttackFrames), 2e-4f) << k;
    // 30 blocks are two more than the release needs, so the end of the curve is seen to stay at
    // exactly 1.
    for (size_t k = kAttackFrames; k < release.size(); ++k)
        ASSERT_EQ(release[k], 1.0f) << k;
}

TEST_F(MusicDuckingNodeTest, HoldOfZeroReleasesAtTheFirstQuietBlock) {
    MusicDuckingNode node(ZVAnyMap{});
    ASSERT_TRUE(node.setValue("hold", ZVAny(0.0f)).isSuccess());
    Rig rig;
    rig.setVoice(0.5f);
    rig.run(node, 30);
    rig.setVoice(0.0f);
    // The quiet block is itself the start of the release: its first frame still has the old gain
    // and its last is already higher.
    const std::vector<float> first = rig.run(node);
    EXPECT_EQ(first[0], kSteadyGain);
    EXPECT_GT(first[479], kSteadyGain);
}

TEST_F(MusicDuckingNodeTest, FullDuckingAmountStepsTo100DecibelsAfterTheAttack) {
    MusicDuckingNode node(ZVAnyMap{});
    ASSERT_TRUE(node.setValue("duckingAmount", ZVAny(1.0f)).isSuccess());
    Rig rig;
    rig.setVoice(0.5f);
    const std::vector<float> gains = rig.run(node, 40);
    EXPECT_NEAR(gains[kAttackFrames - 1], kSteadyGain, 1e-4f) << "the attack still climbs to 0.35 only";
    // From frame 13440 the envelope is the full amount, 1.0, so the cut goes from about 12.25 to
    // 100 dB between two neighbouring samples.
    for (size_t k = kAttackFrames; k < gains.size(); ++k)
        ASSERT_EQ(gains[k], gainFor(1.0f)) << k;
    EXPECT_NEAR(gains.back(), 1e-5f, 1e-9f);

    // With the hold at 0 the release starts in the next block and needs 28 of the 30 run here.
    node.setHoldSeconds(0.0f);
    rig.setVoice(0.0f);
    const std::vector<float> release = rig.run(node, 30);
    EXPECT_EQ(release[0], kSteadyGain) << "the release starts from 0.35, the level the attack reached";
    EXPECT_EQ(release.back(), 1.0f);
}

TEST_F(MusicDuckingNodeTest, ForcedDuckingDucksASilentVoice) {
    MusicDuckingNode node(ZVAnyMap{});
    node.setForcedDuckingEnabled(true);
    EXPECT_TRUE(node.getForcedDuckingEnabled());
    Rig rig;
    // The rig's voice is all zeros, so only the switch can have started this attack.
    EXPECT_EQ(rig.run(node, 30).back(), kSteadyGain);
    // The default hold of 2 s does not delay this: once the switch is off, the very next block
    // releases.
    node.setForcedDuckingEnabled(false);
    const std::vector<float> release = rig.run(node, 30);
    EXPECT_GT(release[1], kSteadyGain) << "released at the next block";
    EXPECT_EQ(release.back(), 1.0f);
}

TEST_F(MusicDuckingNodeTest, ActivationThresholdStartsAt0Point2) {
    MusicDuckingNode node(ZVAnyMap{{"duckingAmount", ZVAny(0.8f)}, {"activationThreshold", ZVAny(0.01f)}});
    EXPECT_EQ(ZVAny::convert<float>(node.getValue("activationThreshold").value()), 0.2f);
    EXPECT_EQ(node.getDuckingAmount(), 0.35f) << "the configuration is not read";
    EXPECT_EQ(node.getHoldSeconds(), 2.0f);
    EXPECT_EQ(node.getAttackSeconds(), 0.28f);
    EXPECT_EQ(node.getReleaseSeconds(), 0.28f);
    EXPECT_FALSE(node.getMixDuckingSignal());
    Rig rig;
    // 0.15 lies below the threshold of 0.2 and leaves the music alone. After the threshold drops
    // to 0.1, the same voice ducks it.
    rig.setVoice(0.15f);
    for (float g : rig.run(node, 5))
        ASSERT_EQ(g, 1.0f);
    ASSERT_TRUE(node.setValue("activationThreshold", ZVAny(0.1)).isSuccess());
    // Looks at the last sample of the block, because the attack starts from a gain of 1 in the
    // first.
    EXPECT_LT(rig.run(node).back(), 1.0f);
}

TEST_F(MusicDuckingNodeTest, MixedVoiceUsesTheSameChannelOrTheLastOne) {
    MusicDuckingNode mono(ZVAnyMap{});
    // The text "true" is accepted for a boolean property.
    ASSERT_TRUE(mono.setValue("mixDuckingSignal", ZVAny("true")).isSuccess());
    EXPECT_TRUE(ZVAny::convert<bool>(mono.getValue("mixDuckingSignal").value()));
    Rig rig;
    rig.setVoice(0.5f);
    // 30 blocks cover the 28 of the attack, so the block examined next is at the steady gain
    // throughout.
    rig.run(mono, 30);
    const std::vector<float> mixed = rig.run(mono);
    // The voice is added at its full level, and only the music is scaled: 0.244 + 0.5 is about
    // 0.744.
    for (float v : mixed)
        ASSERT_EQ(v, 1.0f * kSteadyGain + 0.5f) << "the mono voice goes into both channels";

    MusicDuckingNode stereo(ZVAnyMap{});
    stereo.setMixDuckingSignal(true);
    Rig wide(kDuckingFrames, 2);
    std::fill(wide.voice[0].begin(), wide.voice[0].end(), 0.5f);
    std::fill(wide.voice[1].begin(), wide.voice[1].end(), -0.25f);
    // Calls process() directly, since the two output channels differ here.
    for (int b = 0; b < 30; ++b)
        stereo.process(wide.inputs, wide.outputs);
    for (unsigned f = 0; f < kDuckingFrames; ++f) {
        ASSERT_EQ(wide.out[0][f], kSteadyGain + 0.5f);
        ASSERT_EQ(wide.out[1][f], kSteadyGain - 0.25f);
    }
}

TEST_F(MusicDuckingNodeTest, UnconnectedBuses) {
    // Voice unconnected: a quiet block, so a hold that is running keeps running.
    MusicDuckingNode node(ZVAnyMap{});
    node.setHoldSeconds(0.1f);
    Rig rig;
    rig.setVoice(0.5f);
    rig.run(node, 30);
    rig.inputs.getBus(1).setBuffer(nullptr);
    // Nine blocks are 0.09 s, inside the hold of 0.1 s however the sums round. The 40 blocks that
    // follow cover the end of the hold and the 28 blocks of the release.
    const std::vector<float> held = rig.run(node, 9);
    EXPECT_EQ(held.back(), kSteadyGain);
    EXPECT_EQ(rig.run(node, 40).back(), 1.0f) << "then released";

    // Music unconnected: a silent output, even when mixing.
    node.setMixDuckingSignal(true);
    rig.inputs.getBus(1).setBuffer(rig.voiceBuffer.get());
    rig.inputs.getBus(0).setBuffer(nullptr);
    for (float v : rig.run(node))
        ASSERT_EQ(v, 0.0f);

    // Output unconnected: nothing written, but the detector and the envelope go on.
    MusicDuckingNode quiet(ZVAnyMap{});
    Rig other;
    other.setVoice(0.5f);
    other.outputs.getBus(0).setBuffer(nullptr);
    for (int b = 0; b < 30; ++b)
        EXPECT_TRUE(quiet.process(other.inputs, other.outputs));
    for (float v : other.out[0])
        ASSERT_EQ(v, -9.0f);
    other.outputs.getBus(0).setBuffer(&other.outBuffer);
    // The first sample can only be at the steady gain if the attack ran to its end while the
    // output was detached.
    EXPECT_EQ(other.run(quiet)[0], kSteadyGain) << "already ducked";

    // Nothing connected at all: the negotiated format keeps time.
    MusicDuckingNode idle(ZVAnyMap{});
    // Only the music format is given; the voice and output formats are left to negotiation.
    AudioBusFormatVector inputs(
        std::vector<AudioBusFormat>{AudioBusFormat(kDuckingRate, 2, kDuckingFrames), AudioBusFormat()});
    AudioBusFormatVector outputs(1);
    ASSERT_TRUE(idle.setBusFormats(inputs, outputs));
    AudioBusVector none(2), noOut(1);
    idle.setForcedDuckingEnabled(true);
    // No buffer supplies a frame count, so time advances by the negotiated 480 frames: 28 x 480 =
    // 13440, exactly the length of the attack.
    for (int b = 0; b < 28; ++b)
        EXPECT_TRUE(idle.process(none, noOut));
    Rig later;
    EXPECT_EQ(later.run(idle)[0], kSteadyGain);
}

TEST_F(MusicDuckingNodeTest, InterleavedAndOverlongBlocksFromDirectCallers) {
    MusicDuckingNode node(ZVAnyMap{});
    node.setForcedDuckingEnabled(true);
    // More than the 48000 frames negotiation accepts, which is possible because process() is
    // called here without negotiating.
    const unsigned frames = 50000; // beyond the envelope scratch
    std::vector<float> music(2 * frames, 1.0f), voice(frames, 0.0f), out(2 * frames, -9.0f);
    AudioBuffer<float> musicView(2, frames, kDuckingRate, music.data()),
        outView(2, frames, kDuckingRate, out.data());
    AudioBuffer<float> voiceView(1, frames, kDuckingRate, voice.data());
    AudioBusVector inputs(2), outputs(outView);
    inputs.getBus(0).setBuffer(&musicView);
    inputs.getBus(1).setBuffer(&voiceView);
    EXPECT_TRUE(node.process(inputs, outputs));
    // Frame k sits at 2k and 2k + 1. The curve has to match that of short blocks, with no seam
    // where a long block is worked through in pieces.
    for (unsigned k = 0; k < kAttackFrames; k += 97) {
        ASSERT_NEAR(out[2 * k], gainFor(0.35f * k / kAttackFrames), 2e-4f) << k;
        ASSERT_EQ(out[2 * k], out[2 * k + 1]) << k;
    }
    for (unsigned k = kAttackFrames; k < frames; ++k)
        ASSERT_EQ(out[2 * k + 1], kSteadyGain) << k;
}

TEST_F(MusicDuckingNodeTest, NegotiationRulesAndMessages) {
    MusicDuckingNode node(ZVAnyMap{});
    test::CapturingLogDestination log;
    // Negotiation fills in the vectors it is given, so the three formats are read back afterwards
    // and returned. A default format stands for a side that is still undecided.
    auto negotiate = [&](AudioBusFormat music, AudioBusFormat voice, AudioBusFormat out, bool expected) {
        AudioBusFormatVector inputs(std::vector<AudioBusFormat>{music, voice});
        AudioBusFormatVector outputs(std::vector<AudioBusFormat>{out});
        EXPECT_EQ(node.setBusFormats(inputs, outputs), expected);
        return std::vector<AudioBusFormat>{inputs.getBusFormat(0), inputs.getBusFormat(1),
                                           outputs.getBusFormat(0)};
    };
    const AudioBusFormat stereo(kDuckingRate, 2, kDuckingFrames), none;

    // From the music alone, the output takes the same format and the voice the same rate and
    // frames with one channel.
    auto f = negotiate(stereo, none, none, true);
    EXPECT_EQ(f,
              (std::vector<AudioBusFormat>{stereo, AudioBusFormat(kDuckingRate, 1, kDuckingFrames), stereo}));
    f = negotiate(none, none, AudioBusFormat(kDuckingRate, 4, kDuckingFrames), true);
    EXPECT_EQ(f[0], AudioBusFormat(kDuckingRate, 4, kDuckingFrames))
        << "any music channel count from the output side";
    // From the voice alone, the music and output take its rate and frames but not its three
    // channels; they get two.
    f = negotiate(none, AudioBusFormat(16000, 3, 160), none, true);
    EXPECT_EQ(f, (std::vector<AudioBusFormat>{AudioBusFormat(16000, 2, 160), AudioBusFormat(16000, 3, 160),
                                              AudioBusFormat(16000, 2, 160)}));
    // With no format known there is nothing to derive from. The call fails without a log line,
    // unlike the contradictions below.
    negotiate(none, none, none, false);
    EXPECT_TRUE(log.lines().empty());

    negotiate(stereo, none, AudioBusFormat(44100, 2, kDuckingFrames), false);
    EXPECT_EQ(lastError(log), "[MusicDuckingNode] Music input and output bus formats do not match. Input: "
                              "(sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 480), Output: "
                              "(sampleRate: 44100, numberOfChannels: 2, numberOfFrames: 480)");
    negotiate(stereo, AudioBusFormat(44100, 1, kDuckingFrames), none, false);
    EXPECT_EQ(lastError(log),
              "[MusicDuckingNode] Signal input and music input bus sample rates do not match. "
              "Input: (sampleRate: 44100, numberOfChannels: 1, numberOfFrames: 480), Music: "
              "(sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 480)");
    negotiate(stereo, AudioBusFormat(kDuckingRate, 1, 512), none, false);
    EXPECT_EQ(lastError(log),
              "[MusicDuckingNode] Signal input and music input bus number of frames do not match. "
              "Input: (sampleRate: 48000, numberOfChannels: 1, numberOfFrames: 512), Music: "
              "(sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 480)");
    negotiate(AudioBusFormat(kDuckingRate, 2, 48001), none, none, false);
    EXPECT_EQ(lastError(log), "[MusicDuckingNode] Number of frames 48001 exceeds the maximum of 48000.");
    // 48000 frames, the limit itself, are accepted; only the count above it is refused.
    negotiate(AudioBusFormat(kDuckingRate, 2, 48000), none, none, true);
}

TEST_F(MusicDuckingNodeTest, TypeInformationAndProperties) {
    const NodeTypeInfo info = MusicDuckingNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.MusicDucking");
    EXPECT_EQ(info.displayName, "Music Ducking V2");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Mixing", "Music"}));
    EXPECT_EQ(info.getProperty("activationThreshold").get<float>("default"), 0.2f);
    EXPECT_EQ(info.getProperty("hold").get<float>("max"), 5.0f);
    EXPECT_EQ(info.getProperty("mixDuckingSignal").get<std::string>("type"), "boolean");

    ZentrovaNodeFactory factory;
    auto created = factory.createNode("MusicDucking", ZVAnyMap{});
    // The factory answers a general node; the cast yields null unless the name led to this very
    // type.
    auto* node = dynamic_cast<MusicDuckingNode*>(created.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getNumberOfInputs(), 2u);
    EXPECT_EQ(node->getNumberOfOutputs(), 1u);
    // Bad values fail in two ways: NaN gives an error result and keeps the old value, while text
    // that is not a number throws. Callers have to be ready for both.
    for (const char* key : {"duckingAmount", "activationThreshold", "attack", "release", "hold"}) {
        const float before = ZVAny::convert<float>(node->getValue(key).value());
        const Result<void> refused = node->setValue(key, ZVAny(NAN));
        ASSERT_TRUE(refused.isError()) << key;
        EXPECT_EQ(refused.error().message, std::string("Value for '") + key + "' must be a finite number.");
        EXPECT_EQ(ZVAny::convert<float>(node->getValue(key).value()), before) << key;
        EXPECT_ANY_THROW((void)node->setValue(key, ZVAny("deep"))) << key;
    }
    // Double and integer values are converted to the float the property holds.
    ASSERT_TRUE(node->setValue("attack", ZVAny(0.5)).isSuccess());
    EXPECT_EQ(node->getAttackSeconds(), 0.5f);
    ASSERT_TRUE(node->setValue("release", ZVAny(1)).isSuccess());
    EXPECT_EQ(node->getReleaseSeconds(), 1.0f);
}

TEST_F(MusicDuckingNodeTest, SteadyBlocksAllocateNothing) {
    MusicDuckingNode node(ZVAnyMap{});
    node.setMixDuckingSignal(true);
    Rig rig;
    rig.setVoice(0.5f);
    // One block before counting starts keeps any work done on first use out of the result.
    rig.run(node);
    test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b) {
        node.process(rig.inputs, rig.outputs);
        // The 49 quiet blocks that follow last 0.49 s, well inside the hold of 2 s, so the release
        // is not reached here.
        if (b == 50)
            rig.setVoice(0.0f); // attack, sustain, hold: all steady
    }
    EXPECT_EQ(counter.getAllocationCount(), 0u);
}
