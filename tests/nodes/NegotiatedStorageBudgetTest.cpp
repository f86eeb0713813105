// A VU meter's window and a tap's copy are sized at negotiation, from the format the caller brings
// and a duration anyone may set: a meter of "smoothingDurationMs" 60000 behind one-frame blocks
// holds a megabyte, a tap of 8 channels and 48,000 frames one and a half, and neither counted
// against the budget for audio in memory. Both now count before they allocate: storage that would
// pass the budget is not taken, the refusal names the setting, and what they hold is counted
// until it goes.
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/nodes/TapAudioNode.h>
#include <zentrova/nodes/VUMeter.h>
#include <zentrova/nodes/VUMeterNode.h>

#include "../support/CapturingLogDestination.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

bool negotiate(AudioSinkNode& node, const AudioBusFormat& format) {
    AudioBusFormatVector formats(std::vector<AudioBusFormat>{format});
    return node.setBusFormats(formats);
}

struct Case {
    const char* name;
    std::function<std::unique_ptr<AudioSinkNode>()> make;
    AudioBusFormat format;
    uint64_t bytes;      // what the negotiation allocates
    const char* holder;  // how the refusal names it
};

TEST(NegotiatedStorageBudget, WindowsAndCopiesCountBeforeTheyAreAllocated) {
    prepareNodeTests();
    const Case cases[] = {
        {"a minute's VU window behind one-frame blocks",
         [] { return std::make_unique<VUMeterNode>(ZVAnyMap{{"smoothingDurationMs", ZVAny(60000.0f)}}); },
         AudioBusFormat(48000, 1, 1), uint64_t(VUMeter::MAX_HISTORY_LENGTH) * sizeof(VUMeter::Levels),
         "A VU meter's window of 65536 readings: "},
        {"a tap of 8 channels and 48,000 frames", [] { return std::make_unique<TapAudioNode>(); },
         AudioBusFormat(48000, 8, 48000), uint64_t(8) * 48000 * sizeof(float),
         "A tap's copy of 8 channels and 48000 frames: "},
    };
    for (const Case& c : cases) {
        const uint64_t before = ResourceLimits::bufferedAudioBytesHeld();
        ResourceLimits::Settings limits;
        limits.maxBufferedAudioBytes = before + c.bytes / 2;
        ResourceLimits::set(limits);
        std::unique_ptr<AudioSinkNode> node = c.make();
        {
            // Refused, the node takes nothing more and still agrees to the format: a limit never
            // stops the graph it is in.
            CapturingLogDestination log(LogLevel::Error);
            EXPECT_TRUE(negotiate(*node, c.format)) << c.name;
            EXPECT_TRUE(log.contains(c.holder)) << c.name;
            EXPECT_TRUE(log.contains("bytes (setting maxBufferedAudioBytes)")) << c.name;
            EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), before) << c.name;
        }

        limits.maxBufferedAudioBytes = before + 2 * c.bytes;
        ResourceLimits::set(limits);
        EXPECT_TRUE(negotiate(*node, c.format)) << c.name;
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), before + c.bytes) << c.name;
        // The same format again takes nothing more.
        EXPECT_TRUE(negotiate(*node, c.format)) << c.name;
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), before + c.bytes) << c.name;
        node.reset();
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), before) << c.name;
        ResourceLimits::set({});
    }
}

// A longer window asked for by application code once the format is settled is sized at once; when
// the budget refuses it, the meter keeps measuring over its earlier window and must say so, not
// report the duration it could not take.
TEST(NegotiatedStorageBudget, ARefusedLongerWindowKeepsTheDurationTheMeterMeasuresOver) {
    prepareNodeTests();
    const uint64_t before = ResourceLimits::bufferedAudioBytesHeld();
    VUMeterNode node(ZVAnyMap{{"smoothingDurationMs", ZVAny(100.0f)}});
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = before + 256 * 1024;
    ResourceLimits::set(limits);
    ASSERT_TRUE(negotiate(node, AudioBusFormat(48000, 1, 1)));
    const uint64_t held = ResourceLimits::bufferedAudioBytesHeld();
    {
        CapturingLogDestination log(LogLevel::Error);
        node.setSmoothingDurationMs(60000.0f);
        EXPECT_TRUE(log.contains("A VU meter's window of 65536 readings: "));
    }
    EXPECT_EQ(node.getSmoothingDurationMs(), 100.0f);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), held);
    // A window within the budget is still taken.
    node.setSmoothingDurationMs(200.0f);
    EXPECT_EQ(node.getSmoothingDurationMs(), 200.0f);
    ResourceLimits::set({});
}

} // namespace
