// Timeline and quantized trigger actions posted from a control thread while another thread runs
// their blocks: every timeline block is one run (a step of +1 or -1, or not running throughout,
// apart from a loop wrap only at a block boundary) and the trigger's output only ever counts on by
// one or restarts at 0. Under TSan this also shows that the posted words are the only shared state.
#include <zentrova/nodes/TimelineNode.h>
#include <zentrova/nodes/TimelineQuantizedTriggerNode.h>

#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/core/TimelinePosition.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

TEST(TransportThreads, ActionsDuringPlayKeepEveryBlockWhole) {
    prepareNodeTests();
    constexpr unsigned kFrames = 256;
    TimelineNode timeline(ZVAnyMap{{"numberOfOutputs", ZVAny(1)}});
    TimelineQuantizedTriggerNode trigger;
    AudioBusFormatVector formats = formatList({{48000, 2, kFrames}});
    ASSERT_TRUE(timeline.setBusFormats(formats));
    AudioBusFormat in(48000, 2, kFrames), out;
    ASSERT_TRUE(trigger.setBusFormat(in, out));

    std::atomic<bool> done{false};
    // The actions are to meet running blocks: a loaded machine may start this thread long before
    // the audio loop runs, so it waits for the first block.
    std::atomic<bool> playing{false};
    std::thread control([&] {
        const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!playing.load() && std::chrono::steady_clock::now() < waitUntil)
            std::this_thread::yield();
        std::minstd_rand random(7);
        for (int i = 0; i < 3000; ++i) {
            switch (random() % 10) {
            case 0: timeline.callAction("start", {}); break;
            case 1: timeline.callAction("pause", {}); break;
            case 2: timeline.callAction("stop", {}); break;
            case 3: timeline.callAction("setPosition", {{"position", ZVAny(double(random() % 1000) / 100.0)}}); break;
            case 4: timeline.callAction("reverse", {{"enabled", ZVAny(random() % 4 == 0)}}); break;
            case 5:
                timeline.callAction("loop", {{"enabled", ZVAny(random() % 2 == 0)}, {"start", ZVAny(0.5)},
                                             {"end", ZVAny(1.5)}});
                break;
            case 6:
                timeline.setValue("bpm", ZVAny(int(60 + random() % 120)));
                timeline.callAction("loop", {{"enabled", ZVAny(true)}, {"quantization", ZVAny(1)}, {"length", ZVAny(2)}});
                break;
            case 7: trigger.callAction("play", {}); break;
            case 8:
                trigger.setValue("bpm", ZVAny(int(random() % 200)));
                trigger.setValue("quantization", ZVAny(0.125 * double(1 + random() % 8)));
                break;
            default:
                trigger.setCooldown(random() % 3 == 0 ? 0.5 : 0.0);
                (void)trigger.getRemainingMsUntilTrigger();
                (void)timeline.getValue("position");
                break;
            }
            if (i % 8 == 0)
                std::this_thread::yield();
        }
        done.store(true);
    });

    Block timelineOut(2, kFrames), triggerOut(2, kFrames);
    AudioBusVector timelineBuses = busesOver({&timelineOut});
    AudioBus triggerIn(&timelineOut.buffer), triggerBus(&triggerOut.buffer);
    uint64_t broken = 0, blocks = 0;
    int64_t lastCount = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        timeline.produce(timelineBuses);
        trigger.process(triggerIn, triggerBus);
        ++blocks;
        playing.store(true);
        const int64_t first = TimelinePosition::read(timelineOut.storage[0][0], timelineOut.storage[1][0]);
        const int64_t second = TimelinePosition::read(timelineOut.storage[0][1], timelineOut.storage[1][1]);
        const bool stopped = timelineOut.channelEquals(0, TimelinePosition::NOT_RUNNING);
        const int64_t step = second - first;
        if (!stopped) {
            if (step != 1 && step != -1)
                ++broken;
            for (unsigned f = 0; f < kFrames; ++f)
                if (TimelinePosition::read(timelineOut.storage[0][f], timelineOut.storage[1][f]) != first + step * f)
                    ++broken;
        }
        for (unsigned f = 0; f < kFrames; ++f) {
            const int64_t count = TimelinePosition::read(triggerOut.storage[0][f], triggerOut.storage[1][f]);
            if (count != -1 && count != 0 && count != lastCount + 1)
                ++broken;
            if (count == -1 && lastCount != -1)
                ++broken;   // once triggered, the count never stops
            lastCount = count;
        }
    }
    control.join();
    EXPECT_EQ(broken, 0u);
    EXPECT_GT(blocks, 0u);
}
