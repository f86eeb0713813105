// One budget for the audio held in memory: decoded files of players, the players' and recorders'
// own rings and scratch, and diagnostic recorders' sample stores count against
// maxBufferedAudioBytes together, from before their storage is allocated until it is freed. What would pass the budget is refused by name, before it is held;
// without a budget nothing is refused, and what is freed is counted off again.
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/media/AudioMemorySource.h>
#include <zentrova/media/AudioPlayerMemorySource.h>
#include <zentrova/media/AudioPlayerNode.h>
#include <zentrova/media/DiagnosticRecorderNode.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/OggEncoder.h>
#include <zentrova/media/RecorderNode.h>
#include <zentrova/media/WavEncoder.h>

#include "MediaSdk.h"

#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova {
namespace {

constexpr const char* kRefusal = "(setting maxBufferedAudioBytes)";

using test::toneSecond;

void setBudget(uint64_t bytes) {
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = bytes;
    ResourceLimits::set(limits);
}

class BufferedAudioBudget : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::startSdkOnce(); }
    void SetUp() override {
        ASSERT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
        (void)ResourceLimits::takeRefusal();
    }
    void TearDown() override {
        ResourceLimits::set({});
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u) << "everything freed is counted off";
    }
};

TEST_F(BufferedAudioBudget, AReservationIsTakenWhole_GrowsWithinTheBudgetAndIsGivenBack) {
    setBudget(1000);
    {
        ResourceLimits::BufferedAudio first(600, "First");
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 600u);
        try {
            ResourceLimits::BufferedAudio second(401, "Second");
            ADD_FAILURE() << "401 more bytes passed a budget of 1000 holding 600";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Second: 1001 bytes of audio held in memory exceeds the limit of 1000 "
                                             "bytes (setting maxBufferedAudioBytes)");
        }
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 600u);
        ResourceLimits::BufferedAudio second(400, "Second");
        EXPECT_FALSE(second.resize(401, "Second"));
        EXPECT_NE(ResourceLimits::takeRefusal().find(kRefusal), std::string::npos);
        EXPECT_EQ(second.bytes(), 400u);
        EXPECT_TRUE(first.resize(100, "First"));
        EXPECT_TRUE(second.resize(900, "Second"));
        // Moved, the count goes with the storage it counts.
        ResourceLimits::BufferedAudio moved = std::move(second);
        EXPECT_EQ(moved.bytes(), 900u);
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 1000u);
    }
    // No budget: nothing is refused.
    ResourceLimits::set({});
    ResourceLimits::BufferedAudio large(uint64_t(1) << 40, "Large");
    EXPECT_TRUE(large.resize(uint64_t(1) << 41, "Large"));
}

TEST_F(BufferedAudioBudget, EveryDecoderOfAPlayerIsRefusedBeforeTheSamplesAreHeld) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> file;
        Codec codec;
    };
    const Case cases[] = {
        {"wav", [] { return WavEncoder::encode(toneSecond(), 16000, 1); }, Codec::WAV},
        {"ogg", [] { return OggEncoder::encode(toneSecond(), 16000); }, Codec::OGG},
        {"mp3", [] { return Mp3Encoder::encode(toneSecond(), 16000); }, Codec::MP3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = c.file();
        ResourceLimits::set({});
        uint64_t held = 0;
        {
            AudioPlayerMemorySource source(file, c.codec);
            held = ResourceLimits::bufferedAudioBytesHeld();
            EXPECT_GE(held, uint64_t(source.getNumberOfFrames()) * sizeof(float));
            EXPECT_LE(held, uint64_t(source.getNumberOfFrames()) * sizeof(float) * 9 / 8 + 64);
        }
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);

        // Another holder leaves less room than the file needs.
        setBudget(held + 40000);
        ResourceLimits::BufferedAudio other(held, "Other");
        (void)ResourceLimits::takeRefusal();
        EXPECT_THROW(AudioPlayerMemorySource(file, c.codec), std::runtime_error);
        EXPECT_NE(ResourceLimits::takeRefusal().find(kRefusal), std::string::npos);
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), held);

        other.resize(40000, "Other");
        {
            AudioPlayerMemorySource fits(file, c.codec);
            EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 40000 + held);
        }
    }
}

TEST_F(BufferedAudioBudget, ACopiedBufferCountsAndOneBeyondTheBudgetIsRefused) {
    std::vector<float> samples(16000, 0.25f);
    AudioBuffer<float> buffer(1, 16000, 16000, samples.data());
    setBudget(63999);
    EXPECT_THROW(AudioPlayerMemorySource(buffer, true), std::runtime_error);
    EXPECT_NE(ResourceLimits::takeRefusal().find(kRefusal), std::string::npos);
    // Played in place, the caller's storage is the caller's to count.
    AudioPlayerMemorySource inPlace(buffer, false);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
    setBudget(64000);
    AudioPlayerMemorySource copied(buffer, true);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 64000u);
}

TEST_F(BufferedAudioBudget, ASynchronizedPlayersFileAndItsConversionBothCount) {
    const std::vector<uint8_t> wav = WavEncoder::encode(toneSecond(), 16000, 1);
    setBudget(64000 + 100000);
    AudioMemorySource source;
    ASSERT_TRUE(source.decode(wav, Codec::WAV));
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 64000u);
    // At 32 kHz the file takes 128,000 bytes more: refused, and the source plays nothing rather
    // than the file at the wrong rate.
    EXPECT_FALSE(source.setSampleRate(32000));
    EXPECT_NE(ResourceLimits::takeRefusal().find(kRefusal), std::string::npos);
    EXPECT_EQ(source.getNumberOfFrames(), 0u);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 64000u);
    // At 24 kHz it fits.
    EXPECT_TRUE(source.setSampleRate(24000));
    const uint64_t converted = ResourceLimits::bufferedAudioBytesHeld();
    EXPECT_GE(converted, 64000u + 96000u);
    // Beside the file and its conversion, neither a second file nor a copy of the first fits.
    AudioMemorySource second;
    EXPECT_FALSE(second.decode(wav, Codec::WAV));
    EXPECT_NE(ResourceLimits::takeRefusal().find(kRefusal), std::string::npos);
    EXPECT_THROW(source.copyOriginal(), std::runtime_error);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), converted);
    // Back at the file's rate the conversion is given back.
    EXPECT_TRUE(source.setSampleRate(16000));
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 64000u);
}

TEST_F(BufferedAudioBudget, DiagnosticRecordersSampleStoresShareTheBudget) {
    // Two channels of 48,000 frames per second (and one frame more) for each second kept.
    const uint64_t oneSecond = 2 * (48000 + 1) * sizeof(float);
    setBudget(2 * oneSecond);
    auto first = std::make_unique<DiagnosticRecorderNode>(ZVAnyMap{{"sampleSeconds", ZVAny(1)}});
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), oneSecond);
    try {
        DiagnosticRecorderNode tooLong(ZVAnyMap{{"sampleSeconds", ZVAny(2)}});
        ADD_FAILURE() << "a second recorder of two seconds fit a budget of two seconds";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("A diagnostic recorder's sample store: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(kRefusal), std::string::npos) << e.what();
    }
    auto second = std::make_unique<DiagnosticRecorderNode>(ZVAnyMap{{"sampleSeconds", ZVAny(1)}});
    // A tap of its own is one more store.
    EXPECT_THROW(second->createTap("extra"), std::runtime_error);
    first.reset();
    EXPECT_NE(second->createTap("extra"), nullptr);
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 2 * oneSecond);
}

// A player node's ring, converter and scratch are the same for every node, but how many nodes
// there are is for requests to choose: each node counts them, and one that would pass the budget
// is not made.
TEST_F(BufferedAudioBudget, EveryPlayerNodesOwnStorageCounts) {
    uint64_t each = 0;
    {
        AudioPlayerNode player{ZVAnyMap()};
        each = ResourceLimits::bufferedAudioBytesHeld();
        EXPECT_GT(each, 2'000'000u); // two seconds of stereo at 48 kHz, and more
        AudioPlayerNode second{ZVAnyMap()};
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 2 * each);
    }
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
    setBudget(2 * each - 1);
    AudioPlayerNode first{ZVAnyMap()};
    try {
        AudioPlayerNode second{ZVAnyMap()};
        ADD_FAILURE() << "a second player fit a budget one byte short of two";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("An audio player's "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(kRefusal), std::string::npos) << e.what();
    }
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), each);
}

// A recorder's file block, its ring (sized by its channels and rate) and its conversion scratch
// count from before they are made: a recording whose ring would pass the budget does not start,
// and says why.
TEST_F(BufferedAudioBudget, ARecordersBlockRingAndScratchCount) {
    const ZVAnyMap config{{"numberOfRecordedChannels", ZVAny(8)}};
    uint64_t block = 0;
    uint64_t recording = 0;
    {
        RecorderNode recorder(config);
        block = ResourceLimits::bufferedAudioBytesHeld();
        EXPECT_GT(block, 0u); // the block its samples go to the file through
        recorder.start();
        recording = ResourceLimits::bufferedAudioBytesHeld();
        // The ring of 8 channels of at least 144,000 frames.
        EXPECT_GE(recording, block + uint64_t(8) * RecorderNode::RING_FRAMES * sizeof(float));
    }
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
    setBudget(recording - 1);
    RecorderNode recorder(config);
    try {
        recorder.start();
        ADD_FAILURE() << "a recording started past the budget";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("A recorder's "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(kRefusal), std::string::npos) << e.what();
    }
    setBudget(recording);
    EXPECT_NO_THROW(recorder.start());
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), recording);
    // Nor is a recorder made when its file block does not fit.
    setBudget(recording + block - 1);
    try {
        RecorderNode another(config);
        ADD_FAILURE() << "a recorder was made past the budget";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("A recorder's file block: "), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace zentrova
