// Property writes on a control thread while another thread runs blocks through the VAD, noise gate
// and music ducking nodes: every setting the audio thread reads is a single relaxed atomic word, and
// the state behind "isOpen" and the VAD's status is read across threads the same way.
#include <zentrova/nodes/MusicDuckingNode.h>
#include <zentrova/nodes/NoiseGateNode.h>
#include <zentrova/nodes/VoiceActivityDetectorNode.h>

#include <zentrova/core/AudioBusVector.h>
#include <zentrova/engines/ZentrovaSDK.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace zentrova;

namespace {

// At 48 kHz a block of 128 frames lasts about 2.7 ms, so the 1500 blocks of a run stand for 4 s of
// audio, processed as fast as the thread can go.
constexpr unsigned kFrames = 128;
constexpr int kDynamicsBlocks = 1500;

// A planar stereo block whose level alternates between loud and quiet every `period` blocks.
struct Stereo {
    // Members are initialised in their order of declaration: `pointers` takes the addresses of the
    // two vectors' storage and `buffer` is built on `pointers`, so the vectors must stay declared
    // first and must not be resized.
    Stereo()
        : left(kFrames), right(kFrames), pointers{left.data(), right.data()},
          buffer(2, kFrames, false, 48000, pointers) {}
    void fill(int block) {
        // Blocks 0 to 39 are at 0.5 (about -6 dB), blocks 40 to 79 at 0.0001 (-80 dB), and so on;
        // 40 blocks are 5120 frames, about 107 ms. The sign flips from frame to frame, so the
        // magnitude is constant within a block.
        const float level = (block / 40) % 2 == 0 ? 0.5f : 0.0001f;
        for (unsigned f = 0; f < kFrames; ++f)
            left[f] = right[f] = f % 2 == 0 ? level : -level;
    }
    // The comparison is written as a negated `<=` because a NaN compares false with everything:
    // `fabs(x) > limit` would let it through.
    bool finiteWithin(float limit) const {
        for (unsigned f = 0; f < kFrames; ++f)
            if (!(std::fabs(left[f]) <= limit) || !(std::fabs(right[f]) <= limit))
                return false;
        return true;
    }
    std::vector<float> left, right;
    float* pointers[2];
    AudioBuffer<float> buffer;
};

// Runs `block` on a second thread kDynamicsBlocks times while `control` runs here until it is done.
template <typename Block, typename Control> int runWhileWriting(Block block, Control control) {
    // The audio lambda captures these two by reference, so the thread has to be joined before the
    // function returns.
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread audio([&] {
        // A failed block is only counted here; the caller asserts on the total once the thread has
        // ended.
        for (int b = 0; b < kDynamicsBlocks; ++b)
            if (!block(b))
                bad.fetch_add(1);
        done.store(true);
    });
    // The number of control rounds depends on scheduling, so `control` derives its values from `i`
    // and must not rely on reaching a particular round.
    for (int i = 0; !done.load(); ++i) {
        control(i);
        std::this_thread::yield();
    }
    audio.join();
    return bad.load();
}

class DynamicsNodeThreads : public ::testing::Test {
protected:
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }
};

} // namespace

TEST_F(DynamicsNodeThreads, VadSettingsChangeWhileBlocksRun) {
    VoiceActivityDetectorNode node;
    std::atomic<int> events{0};
    // Registered before the audio thread starts; the counter is atomic so that the listener may
    // run on either thread.
    node.addEventListener("*", [&](const std::string&, const ZVAny&) { events.fetch_add(1); });
    Stereo block;
    AudioBus bus(&block.buffer);
    const int bad = runWhileWriting(
        [&](int b) {
            block.fill(b);
            node.consume(bus);
            return true;
        },
        [&](int i) {
            // The moduli differ, so the settings keep meeting in new combinations. The threshold
            // moves between 0.1 and 0.19, which stays between the quiet and the loud level of the
            // test signal.
            EXPECT_TRUE(
                node.setValue("hangoverDuration", ZVAny(0.01f * static_cast<float>(i % 20))).isSuccess());
            EXPECT_TRUE(
                node.setValue("gainTriggerThreshold", ZVAny(0.1f + 0.01f * static_cast<float>(i % 10)))
                    .isSuccess());
            EXPECT_TRUE(
                node.setValue("triggerDuration", ZVAny(0.002f * static_cast<float>(i % 3))).isSuccess());
            node.setIsEnabled(i % 7 != 0);
            (void)node.getStatus();
        });
    EXPECT_EQ(bad, 0);
    (void)events.load(); // how many depends on the interleaving; the point is that none races
}

TEST_F(DynamicsNodeThreads, GateSettingsChangeWhileBlocksRun) {
    NoiseGateNode node(ZVAnyMap{});
    AudioBusFormat in(48000, 2, kFrames), out;
    ASSERT_TRUE(node.setBusFormat(in, out));
    Stereo block;
    AudioBus bus(&block.buffer);
    const int bad = runWhileWriting(
        [&](int b) {
            block.fill(b);
            node.process(bus, bus);
            // The node works in place on a signal of at most 0.5, so a gain above 1 or a NaN makes
            // the block count as bad.
            return block.finiteWithin(0.5f);
        },
        [&](int i) {
            // The open threshold runs from -40 to -31 dB and the close threshold from -50 to -41
            // dB. The ranges do not overlap, so even a block that sees one new and one old value
            // of these finds open above close.
            EXPECT_TRUE(
                node.setValue("openThresholdDB", ZVAny(-40.0f + static_cast<float>(i % 10))).isSuccess());
            EXPECT_TRUE(
                node.setValue("closeThresholdDB", ZVAny(-50.0f + static_cast<float>(i % 10))).isSuccess());
            EXPECT_TRUE(
                node.setValue("attackTimeSeconds", ZVAny(0.001f * static_cast<float>(i % 5))).isSuccess());
            EXPECT_TRUE(
                node.setValue("holdTimeSeconds", ZVAny(0.001f * static_cast<float>(i % 5))).isSuccess());
            EXPECT_TRUE(
                node.setValue("releaseTimeSeconds", ZVAny(0.001f * static_cast<float>(i % 5))).isSuccess());
            EXPECT_TRUE(node.setValue("enabled", ZVAny(i % 11 != 0)).isSuccess());
            (void)node.getValue("isOpen");
        });
    EXPECT_EQ(bad, 0);
}

TEST_F(DynamicsNodeThreads, DuckingSettingsChangeWhileBlocksRun) {
    MusicDuckingNode node(ZVAnyMap{});
    Stereo music, out;
    std::vector<float> voice(kFrames);
    AudioBuffer<float> voiceBuffer(1, kFrames, 48000, voice.data());
    AudioBusVector inputs(2), outputs(out.buffer);
    inputs.getBus(0).setBuffer(&music.buffer);
    inputs.getBus(1).setBuffer(&voiceBuffer);
    const int bad = runWhileWriting(
        [&](int b) {
            // The music stays at the loud level; only the voice switches, every 30 blocks (80 ms).
            music.fill(0);
            std::fill(voice.begin(), voice.end(), (b / 30) % 2 == 0 ? 0.5f : 0.0f);
            node.process(inputs, outputs);
            // Music at 0.5 plus a mixed-in voice at 0.5 gives the limit of 1.0.
            return out.finiteWithin(1.0f);
        },
        [&](int i) {
            EXPECT_TRUE(node.setValue("duckingAmount", ZVAny(0.1f * static_cast<float>(i % 11))).isSuccess());
            EXPECT_TRUE(node.setValue("activationThreshold", ZVAny(0.1f + 0.1f * static_cast<float>(i % 3)))
                            .isSuccess());
            EXPECT_TRUE(node.setValue("attack", ZVAny(0.001f * static_cast<float>(i % 4))).isSuccess());
            EXPECT_TRUE(node.setValue("release", ZVAny(0.001f * static_cast<float>(i % 4))).isSuccess());
            EXPECT_TRUE(node.setValue("hold", ZVAny(0.001f * static_cast<float>(i % 30))).isSuccess());
            EXPECT_TRUE(node.setValue("mixDuckingSignal", ZVAny(i % 5 == 0)).isSuccess());
            node.setForcedDuckingEnabled(i % 13 == 0);
        });
    EXPECT_EQ(bad, 0);
}
