#include <zentrova/media/AudioPlayerFileSource.h>
#include <zentrova/media/AudioPlayerMemorySource.h>

#include "../support/CapturingLogDestination.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

std::string openError(const std::string& path, Codec codec) {
    try {
        AudioPlayerFileSource source(path, codec);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

class AudioPlayerFileSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ZENTROVA_REQUIRE_TOOL("sox", "sox"); }
    TemporaryDirectory dir;
};

} // namespace

TEST_F(AudioPlayerFileSourceTest, RefusesWhatItCannotStream) {
    CapturingLogDestination log;
    EXPECT_EQ(openError(dir.file("missing.mp3"), Codec::MP3), "Only Wav file is allowed!");
    EXPECT_EQ(openError(dir.file("missing.wav"), Codec::WAV), "Path not readable");
    EXPECT_EQ(openError(soxSineWav(dir, "three.wav", 8000, 3, 0.1), Codec::WAV), "Could not load audio");
    for (uint32_t rate : {0u, 800000u}) {
        const std::string path = dir.file("forged" + std::to_string(rate) + ".wav");
        ASSERT_TRUE(writeBytes(path, wavWithForgedRate(rate)));
        EXPECT_NE(openError(path, Codec::WAV), "<no exception>") << rate;
    }
}

TEST_F(AudioPlayerFileSourceTest, RingHoldsOneSecondFilledBeforeTheConstructorReturns) {
    AudioPlayerFileSource source(soxSineWav(dir, "s.wav", 48000, 2, 2.5), Codec::WAV);
    EXPECT_EQ(source.getRefillThresholdFrames(), 14400u);
    EXPECT_EQ(source.getRingCapacitySamples(), 96000u);
    EXPECT_EQ(source.getNumberOfBufferedSamples(), 96000u);
    EXPECT_EQ(source.getSampleRate(), 48000u);
    EXPECT_EQ(source.getNumberOfChannels(), 2u);
    EXPECT_EQ(source.getNumberOfFrames(), 120000u);
    EXPECT_DOUBLE_EQ(source.getDuration(), 2.5);
    EXPECT_DOUBLE_EQ(source.getEndPosition(), 2.5);
    EXPECT_EQ(source.getLoopCrossfade(), 0.0);
}

TEST_F(AudioPlayerFileSourceTest, PlaysTheFileExactlyToItsEndAndThenFinishes) {
    const std::string path = soxSineWav(dir, "s.wav", 44100, 2, 2.2);
    const std::vector<float> decoded = decodedWav(path);
    AudioPlayerFileSource source(path, Codec::WAV);
    const std::vector<float> played = readFrames(source, 200000, 1000);
    EXPECT_EQ(played, decoded);
    EXPECT_TRUE(source.isFinished());
    std::vector<float> out(2000);
    EXPECT_EQ(source.read(out.data(), 1000), 0u);
    // Back to the start: not finished, and the same samples again.
    source.setPosition(0.0);
    EXPECT_FALSE(source.isFinished());
    EXPECT_EQ(readFrames(source, 1000, 1000), std::vector<float>(decoded.begin(), decoded.begin() + 2000));
}

TEST_F(AudioPlayerFileSourceTest, LoopWrapsWithoutAGapLikeTheMemorySource) {
    const std::string path = soxSineWav(dir, "s.wav", 8000, 1, 1.0, 300.0);
    AudioPlayerMemorySource loaded(path, Codec::WAV);
    loaded.setLoopingEnabled(true);
    loaded.setStartPosition(0.1);
    loaded.setEndPosition(0.35);
    // Six passes of the 2000-frame region: the ring wraps several times per fill.
    const std::vector<float> fromMemory = readFrames(loaded, 12000, 512);
    // With a pause between the two region changes, the reader has refilled the ring for the first
    // (wrapping at the old end, the file's) before the end moves: those frames must not be heard.
    for (int pauseMs : {0, 200}) {
        SCOPED_TRACE(pauseMs);
        AudioPlayerFileSource streamed(path, Codec::WAV);
        streamed.setLoopingEnabled(true);
        streamed.setStartPosition(0.1);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        streamed.setEndPosition(0.35);
        const std::vector<float> fromDisk = readFrames(streamed, 12000, 512);
        ASSERT_EQ(fromDisk.size(), 12000u);
        EXPECT_EQ(fromDisk, fromMemory);
        EXPECT_FALSE(streamed.isFinished());
    }
}

TEST_F(AudioPlayerFileSourceTest, PositionCountsBackAcrossALoopWrap) {
    AudioPlayerFileSource source(soxSineWav(dir, "s.wav", 8000, 1, 1.0), Codec::WAV);
    source.setLoopingEnabled(true);
    source.setEndPosition(0.25);
    source.setPosition(0.0);
    // The ring holds a second: four passes of the region. 800 frames (0.1 s) heard of it leave the
    // ring above the refill mark, so the reader stays idle while we look.
    ASSERT_EQ(readFrames(source, 800, 100).size(), 800u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NEAR(source.getPosition(), 0.1, 1e-9);
    ASSERT_EQ(readFrames(source, 1600, 100).size(), 1600u);   // 0.3 s in: 0.05 s into the second pass
    EXPECT_NEAR(source.getPosition(), 0.05, 1e-9);
}

TEST_F(AudioPlayerFileSourceTest, NothingFromBeforeASeekIsHeardAfterIt) {
    const std::string path = soxSineWav(dir, "s.wav", 16000, 1, 3.0);
    const std::vector<float> decoded = decodedWav(path);
    AudioPlayerFileSource source(path, Codec::WAV);
    for (double target : {2.0, 0.5, 2.75, 0.0}) {
        SCOPED_TRACE(target);
        source.setPosition(target);
        // Asked right away, the source already answers the target.
        EXPECT_DOUBLE_EQ(source.getPosition(), target);
        // Reads give nothing until the reader has emptied the ring and moved; then the samples
        // start exactly at the target.
        const std::vector<float> heard = readFrames(source, 256, 256);
        const size_t at = size_t(target * 16000);
        ASSERT_EQ(heard, std::vector<float>(decoded.begin() + at, decoded.begin() + at + 256));
    }
}

TEST_F(AudioPlayerFileSourceTest, EndMovedBeforeTheReaderLoopsOrEnds) {
    const std::string path = soxSineWav(dir, "s.wav", 8000, 1, 3.0);
    const std::vector<float> decoded = decodedWav(path);
    for (bool looping : {true, false}) {
        SCOPED_TRACE(looping);
        AudioPlayerFileSource source(path, Codec::WAV);
        source.setLoopingEnabled(looping);
        source.setStartPosition(0.125);
        ASSERT_EQ(readFrames(source, 100, 100), std::vector<float>(decoded.begin() + 1000, decoded.begin() + 1100));
        source.setEndPosition(0.5);   // the reader is a second ahead, beyond the new end
        const std::vector<float> after = readFrames(source, 100, 100);
        if (looping) {
            EXPECT_EQ(after, std::vector<float>(decoded.begin() + 1000, decoded.begin() + 1100));
        } else {
            EXPECT_TRUE(after.empty());
            EXPECT_TRUE(source.isFinished());
        }
    }
}

// Sources made and destroyed in turn, each with its reader at work when it goes: what each one
// delivered before it went is the file's own samples from where it was asked to play, never stale
// frames from before a seek nor frames of another source.
TEST_F(AudioPlayerFileSourceTest, ManySourcesComeAndGoWhileTheirReadersRun) {
    const std::string path = soxSineWav(dir, "s.wav", 48000, 2, 1.5);
    const std::vector<float> decoded = decodedWav(path);
    ASSERT_EQ(decoded.size(), size_t(72000) * 2);
    const auto from = [&](size_t frame, size_t frames) {
        return std::vector<float>(decoded.begin() + frame * 2, decoded.begin() + (frame + frames) * 2);
    };
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        AudioPlayerFileSource source(path, Codec::WAV);
        if (i % 2 == 0) {
            // Asked at once after the seek, the ring still holds the frames from 0: the read gives
            // nothing or the frames from 0.7 s, and the source goes while its reader moves.
            source.setPosition(0.7);
            std::vector<float> out(2 * 512);
            const unsigned got = source.read(out.data(), 512);
            ASSERT_LE(got, 512u);
            EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + size_t(got) * 2), from(33600, got));
        } else {
            // The ring is filled before the constructor returns; 0.8 s taken out of it sets the
            // reader refilling, and the source goes while it does.
            EXPECT_EQ(readFrames(source, 38400, 4800), from(0, 38400));
        }
    }
}

TEST_F(AudioPlayerFileSourceTest, PlaybackBeginsAtAStartSetAfterTheFirstFill) {
    const std::string path = soxSineWav(dir, "s.wav", 8000, 1, 2.0);
    const std::vector<float> decoded = decodedWav(path);
    AudioPlayerFileSource source(path, Codec::WAV);
    source.setStartPosition(0.5);   // the ring already holds [0, 1 s)
    EXPECT_EQ(readFrames(source, 100, 100), std::vector<float>(decoded.begin() + 4000, decoded.begin() + 4100));
    EXPECT_NEAR(source.getPosition(), 4100.0 / 8000, 1e-9);
}

// A source built for offline playback has no reader thread and reads nothing before it is asked:
// read on any thread, it fills the ring itself, a small piece first and larger ones after, and
// delivers what a source with a reader delivers on a thread that renders offline, across fills
// of every size, a loop wrap, a seek and the end.
TEST_F(AudioPlayerFileSourceTest, OfflinePlaybackReadsOnTheReadingThreadWhatAReaderWouldHaveRead) {
    const std::string path = soxSineWav(dir, "s.wav", 44100, 2, 2.5);
    const std::vector<float> decoded = decodedWav(path);
    struct Case {
        const char* what;
        unsigned block;
        bool looping;
        double seekTo; // < 0: no seek
    };
    const Case cases[] = {
        {"whole file, 480-frame blocks", 480, false, -1.0},
        {"whole file, blocks above the first fill", 7000, false, -1.0},
        {"looped region", 1024, true, -1.0},
        {"seek after the first reads", 333, false, 1.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto play = [&](AudioPlayerSource& source) {
            if (c.looping) {
                source.setLoopingEnabled(true);
                source.setStartPosition(0.2);
                source.setEndPosition(0.7);
            }
            std::vector<float> heard = readFrames(source, 20000, c.block);
            if (c.seekTo >= 0) {
                source.setPosition(c.seekTo);
                const std::vector<float> after = readFrames(source, 200000, c.block);
                heard.insert(heard.end(), after.begin(), after.end());
            } else {
                const std::vector<float> after = readFrames(source, c.looping ? 90000 : 200000, c.block);
                heard.insert(heard.end(), after.begin(), after.end());
            }
            return heard;
        };
        AudioPlayerFileSource offline(path, Codec::WAV, Playback::Offline);
        EXPECT_EQ(offline.getNumberOfBufferedSamples(), 0u) << "nothing read before the first read";
        const std::vector<float> fromOffline = play(offline);
        std::vector<float> fromReader;
        {
            const OfflineRendering::Scope scope;
            AudioPlayerFileSource withReader(path, Codec::WAV);
            fromReader = play(withReader);
        }
        EXPECT_EQ(fromOffline, fromReader);
        if (!c.looping) {
            EXPECT_TRUE(offline.isFinished());
            if (c.seekTo < 0)
                EXPECT_EQ(fromOffline, decoded);
        }
    }
}
