// Property writes on a control thread while another thread runs blocks through the generator
// nodes: the settings cross as single atomic words, read by the audio thread without a lock.
#include <zentrova/nodes/GeneratorNode.h>
#include <zentrova/nodes/SineGeneratorNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/engines/ZentrovaSDK.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace zentrova;

namespace {

// Runs `blocks` stereo blocks through produce on a second thread while `control` runs on this one
// until the blocks are done; answers how many samples were out of [-limit, limit] or not finite.
template <typename NodeT, typename Control>
int produceWhileWriting(NodeT& node, int blocks, float limit, Control control) {
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread audio([&] {
        std::vector<float> left(128), right(128);
        float* pointers[2] = {left.data(), right.data()};
        AudioBuffer<float> buffer(2, 128, false, 48000, pointers);
        AudioBus bus(&buffer);
        for (int b = 0; b < blocks; ++b) {
            node.produce(bus);
            for (unsigned f = 0; f < 128; ++f)
                if (!(std::fabs(left[f]) <= limit) || left[f] != right[f])
                    bad.fetch_add(1);
        }
        done.store(true);
    });
    for (int i = 0; !done.load(); ++i) {
        control(i);
        std::this_thread::yield();
    }
    audio.join();
    return bad.load();
}

} // namespace

TEST(GeneratorNodeThreads, SinePropertiesChangeWhileBlocksRun) {
    ZentrovaSDK::markInitializedForTesting();
    SineGeneratorNode node(ZVAnyMap{});
    const int bad = produceWhileWriting(node, 1500, 1.0f, [&](int i) {
        EXPECT_TRUE(
            node.setValue("frequency", ZVAny(100.0f + 10.0f * static_cast<float>(i % 1000))).isSuccess());
        EXPECT_TRUE(node.setValue("amplitude", ZVAny(static_cast<float>(i % 3) * 0.5f)).isSuccess());
        (void)node.getValue("frequency");
    });
    EXPECT_EQ(bad, 0);
}

TEST(GeneratorNodeThreads, SquareDutyCycleChangesWhileBlocksRun) {
    ZentrovaSDK::markInitializedForTesting();
    GeneratorNode node(GeneratorType::Square);
    const int bad = produceWhileWriting(node, 1500, 1.0f, [&](int i) {
        EXPECT_TRUE(node.setValue("dutyCycle", ZVAny(static_cast<float>(i % 11) / 10.0f)).isSuccess());
        EXPECT_TRUE(node.setValue("frequency", ZVAny(static_cast<float>(i % 50000))).isSuccess());
    });
    EXPECT_EQ(bad, 0);
}
