// Trigger, release and setting changes from a control thread while another thread generates: the
// gate and the settings are single atomic words, the state and the ramp belong to the generating
// thread.
#include <zentrova/nodes/EnvelopeGenerator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace zentrova;

TEST(EnvelopeGeneratorThreads, GateAndSettingsChangeWhileBlocksRun) {
    EnvelopeGenerator envelope(0.002f, 0.001f, 0.002f, 1.0f, 0.5f);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread audio([&] {
        std::vector<float> block(64);
        for (int b = 0; b < 3000; ++b) {
            envelope.generate(block.data(), 64, 48000);
            for (float v : block)
                if (!(v >= 0.0f && v <= 1.0f))
                    bad.fetch_add(1);
        }
        done.store(true);
    });
    for (int i = 0; !done.load(); ++i) {
        if (i % 2 == 0)
            envelope.trigger();
        else
            envelope.release();
        envelope.setSustainLevel(static_cast<float>(i % 5) / 5.0f);
        envelope.setAttackSeconds(static_cast<float>(i % 3) * 0.001f);
        (void)envelope.getState();
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(bad.load(), 0);
}
