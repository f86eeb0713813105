/*
 * Runs the same race twenty times, ten rounds for each way of stopping. Each round fills two
 * recorders with 800 frames of a constant, 0.25 in one and 0.5 in the other, so the samples in the
 * file tell whose take it holds. Two threads then stop the recorders together, and the main thread
 * checks the file and the reported results after joining both.
 */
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

// Two recorders stopped at once on two threads into one file. A caller's stops both save, each
// replacing the file whole: it holds one take, whole. The program's own saves (a host ending)
// never replace another recorder's take: exactly one is saved there, whole; the other is kept
// under a name of its own.
TEST(RecordingTakesThreads, TwoStopsAtOnceIntoOneFileLeaveOneWholeTake) {
    startSdkOnce();
    TemporaryDirectory dir;
    const std::string path = dir.file("take.wav");
    for (const bool byProgram : {false, true}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(std::string(byProgram ? "a host ending, " : "a caller, ") + std::to_string(round));
            // Without this, a round in which neither stop wrote the file could pass on the take
            // left by the round before.
            std::filesystem::remove(path);
            std::vector<std::unique_ptr<RecorderNode>> recorders;
            for (const float value : {0.25f, 0.5f}) {
                auto recorder = std::make_unique<RecorderNode>(
                    ZVAnyMap{{"numberOfRecordedChannels", ZVAny(1)}, {"recordingSampleRate", ZVAny(8000)}});
                recorder->setObjectID(value == 0.25f ? "quarter" : "half");
                EXPECT_TRUE(recorder->setValue("outputFilePath", ZVAny(path)).isSuccess());
                // The bus runs at the recording rate of 8000, so the 800 frames consumed are
                // expected back as 800 samples.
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
            // Each thread writes only the slot of its own index, and the slots are read after the
            // joins, so they need no lock.
            bool saved[2] = {false, false};
            std::string kept[2];
            std::vector<std::thread> stops;
            // The index is captured by value: by reference, a thread could see it after the loop
            // had moved on.
            for (int i = 0; i < 2; ++i)
                stops.emplace_back([&, i] {
                    // Neither thread goes on until both have counted themselves in, which makes
                    // the two stops overlap as far as possible.
                    ready.fetch_add(1);
                    while (ready.load() < 2)
                        std::this_thread::yield();
                    if (!byProgram) {
                        saved[i] = recorders[i]->stop(path, Codec::WAV);
                        return;
                    }
                    const RecorderNode::Finished finished = recorders[i]->finishTake();
                    saved[i] = finished.saved;
                    if (finished.kept.has_value())
                        kept[i] = finished.kept->getPath();
                });
            for (std::thread& stop : stops)
                stop.join();
            const std::vector<float> samples = decodedWav(path);
            // Two takes run together would give 1600 samples; an empty file must end the test
            // before the first sample is read.
            ASSERT_EQ(samples.size(), 800u);
            const float value = samples[0];
            // The tolerance is just over one 16-bit step, 1/32768.
            EXPECT_TRUE(std::abs(value - 0.25f) < 1.0 / 32000 || std::abs(value - 0.5f) < 1.0 / 32000) << value;
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(),
                                    [value](float sample) { return sample == value; }));
            if (!byProgram) {
                EXPECT_TRUE(saved[0] && saved[1]) << "both saved, as asked";
                continue;
            }
            ASSERT_NE(saved[0], saved[1]) << "one take saved, the other kept";
            const int winner = saved[0] ? 0 : 1;
            EXPECT_NEAR(value, winner == 0 ? 0.25f : 0.5f, 1.0 / 32000);
            ASSERT_FALSE(kept[1 - winner].empty());
            // The kept take is bare mono floats with no header: 800 * 4 = 3200 bytes.
            EXPECT_EQ(std::filesystem::file_size(kept[1 - winner]), 800u * sizeof(float));
            std::filesystem::remove(kept[1 - winner]);
        }
    }
}
