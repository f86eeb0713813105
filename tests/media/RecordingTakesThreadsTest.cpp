#include <zentrova/media/RecorderNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>

#include "../support/ToolRunner.h"
#include "MediaSdk.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

// Two recorders stopped at once on two threads into one file: exactly one take is saved there,
// whole; the other stop is refused and keeps its take, which a stop into a file of its own saves.
TEST(RecordingTakesThreads, TwoStopsAtOnceIntoOneFileSaveOneTake) {
    startSdkOnce();
    TemporaryDirectory dir;
    const std::string path = dir.file("take.wav");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(path);
        std::vector<std::unique_ptr<RecorderNode>> recorders;
        for (const float value : {0.25f, 0.5f}) {
            auto recorder = std::make_unique<RecorderNode>(
                ZVAnyMap{{"numberOfRecordedChannels", ZVAny(1)}, {"recordingSampleRate", ZVAny(8000)}});
            AudioBusFormat format(8000, 1, 800);
            recorder->setBusFormat(format);
            recorder->setIsRealtime(false);
            recorder->start();
            std::vector<float> samples(800, value);
            float* channels[] = {samples.data()};
            AudioBuffer<float> buffer(1, 800, false, 8000, channels);
            AudioBus bus(&buffer);
            recorder->consume(bus);
            recorders.push_back(std::move(recorder));
        }
        std::atomic<int> ready{0};
        bool saved[2] = {false, false};
        std::vector<std::thread> stops;
        for (int i = 0; i < 2; ++i)
            stops.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2)
                    std::this_thread::yield();
                saved[i] = recorders[i]->stop(path, Codec::WAV);
            });
        for (std::thread& stop : stops)
            stop.join();
        ASSERT_NE(saved[0], saved[1]) << "one take saved, the other refused";
        const int winner = saved[0] ? 0 : 1;
        const std::vector<float> samples = decodedWav(path);
        ASSERT_EQ(samples.size(), 800u);
        const float value = winner == 0 ? 0.25f : 0.5f;
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(),
                                [value](float sample) { return std::abs(sample - value) < 1.0 / 32000; }));
        RecorderNode& loser = *recorders[1 - winner];
        ASSERT_TRUE(loser.hasUnsavedRecording());
        EXPECT_TRUE(loser.stop(dir.file("own.wav"), Codec::WAV));
    }
}
