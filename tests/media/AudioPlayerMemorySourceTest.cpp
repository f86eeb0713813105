/*
 * Exercises a player source whose samples are all in memory, whether they come from a buffer,
 * encoded bytes or a file. Most tests build synthetic material at round sample rates, so that a
 * time in seconds maps to an easily checked frame, then set position, region, looping or crossfade
 * and look at the frames the next reads deliver. Position requests are held to the region, and the
 * finished flag follows the read that runs out of frames. The last tests cover refused input and
 * the supported codecs.
 */
#include <zentrova/media/AudioPlayerMemorySource.h>

#include "../support/CapturingLogDestination.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <stdexcept>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Frame f of channel c holds f + c / 10, so every sample names its own place.
std::vector<float> numbered(unsigned frames, unsigned channels) {
    // Samples are interleaved: with two channels, frame 3 sits at indexes 6 and 7 and holds 3.0
    // and 3.1.
    std::vector<float> v(size_t(frames) * channels);
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            v[size_t(f) * channels + c] = float(f) + float(c) / 10.0f;
    return v;
}

// A source over a copy of the samples.
struct Material {
    // The order of these members matters, because they are initialised as declared: view points
    // into samples, and source is built from view. The frame count is the sample count divided by
    // the channels, so 2000 stereo samples make 1000 frames. Since the source copies, samples
    // stays an untouched reference to compare with.
    std::vector<float> samples;
    AudioBuffer<float> view;
    AudioPlayerMemorySource source;
    Material(std::vector<float> s, unsigned channels, unsigned rate)
        : samples(std::move(s)), view(channels, unsigned(samples.size() / channels), rate, samples.data()),
          source(view, true) {}
};

// Turns the outcome of a load into text, so that one comparison checks both that it threw and with
// which message. Exceptions of other types pass through and fail the test.
std::string loadError(const std::function<void()>& load) {
    try {
        load();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

// Records how many frames each read returned and keeps going after a zero, so a caller can also
// check that nothing follows the end. The samples themselves are overwritten by the next read.
std::vector<unsigned> readCounts(AudioPlayerSource& source, unsigned block, int reads) {
    std::vector<float> out(size_t(block) * source.getNumberOfChannels());
    std::vector<unsigned> counts;
    for (int i = 0; i < reads; ++i)
        counts.push_back(source.read(out.data(), block));
    return counts;
}

} // namespace

TEST(AudioPlayerMemorySource, ReadsInBlocksToTheEndAndThenFinishes) {
    Material m(numbered(1000, 2), 2, 48000);
    std::vector<float> out(512);
    // 1000 = 3 * 256 + 232. The short fourth read already sets finished, hence i >= 3 below; the
    // fifth finds nothing left.
    const unsigned expected[] = {256, 256, 256, 232, 0};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(m.source.read(out.data(), 256), expected[i]) << "read " << i;
        EXPECT_EQ(m.source.isFinished(), i >= 3) << "after read " << i;
    }
    // The reads delivered the material exactly, in order.
    m.source.setPosition(0.0);
    EXPECT_FALSE(m.source.isFinished());
    EXPECT_EQ(readFrames(m.source, 1000, 256), m.samples);
}

TEST(AudioPlayerMemorySource, SecondsBecomeWholeFramesRoundedToNearest) {
    struct Case {
        unsigned rate, channels;
        double seconds;
        double expected;
    };
    const Case cases[] = {
        {48000, 2, 0.5, 0.5},
        {48000, 1, 1.4 / 48000, 1.0 / 48000},   // 1.4 frames -> 1
        {48000, 2, 1.5 / 48000, 2.0 / 48000},   // 1.5 frames -> 2, never half a stereo frame
        {44100, 2, 0.01, 441.0 / 44100},
        {8000, 1, -3.0, 0.0},
        {8000, 1, std::nan(""), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.seconds) + " s");
        // One second of silence, enough to hold all the positions in the table. Negative and NaN
        // times both become frame 0.
        Material m(std::vector<float>(size_t(c.rate) * c.channels, 0.0f), c.channels, c.rate);
        m.source.setPosition(c.seconds);
        // Before any read the pending request is what getPosition answers.
        EXPECT_DOUBLE_EQ(m.source.getPosition(), c.expected);
        std::vector<float> out(8);
        m.source.read(out.data(), 1);
        // The read takes up the pending request and moves on by one frame, so a request rounded to
        // frame 2 now answers frame 3.
        EXPECT_DOUBLE_EQ(m.source.getPosition(), c.expected + 1.0 / c.rate);
    }
}

TEST(AudioPlayerMemorySource, LoopCrossfadeIsClampedAndStoredInFrames) {
    struct Case {
        double requested;
        double stored;
    };
    // Values are milliseconds, held to the range 0 to 50, with NaN stored as 0.
    const Case cases[] = {{80.0, 50.0}, {-5.0, 0.0}, {10.0, 10.0}, {50.0, 50.0}, {std::nan(""), 0.0}};
    for (const auto& c : cases) {
        Material m(std::vector<float>(96000, 0.0f), 1, 48000);
        // A crossfade needs audio before the loop start as well as a long enough loop. Starting at
        // 0.5 s leaves 24000 frames in front, far more than the 2400 that 50 ms takes, so just the
        // clamping is tested.
        m.source.setStartPosition(0.5);
        m.source.setLoopCrossfade(c.requested);
        EXPECT_DOUBLE_EQ(m.source.getLoopCrossfade(), c.stored) << c.requested;
    }
    // 10 ms at 48 kHz is 480 frames: a loop of exactly 480 frames cannot hold it, 481 can.
    CapturingLogDestination log(LogLevel::Warning);
    Material m(std::vector<float>(48000, 0.0f), 1, 48000);
    // The loop is [480, 960): there is just enough audio before its start, so its length alone
    // makes the crossfade fall back.
    m.source.setStartPosition(480.0 / 48000);
    m.source.setEndPosition(960.0 / 48000);
    m.source.setLoopCrossfade(10.0);
    EXPECT_TRUE(log.contains("Falling back to an uncrossfaded loop point"));
    log.clear();
    m.source.setEndPosition(961.0 / 48000);
    // Now the loop has 961 - 479 = 482 frames, long enough, but 479 frames before the start are
    // one short of 480. The log was cleared above, so an empty log shows that the second fallback
    // stays silent.
    m.source.setStartPosition(479.0 / 48000);   // too little audio before the start: the warning again
    EXPECT_TRUE(log.lines().empty()) << "the warning is logged once per source";
    // Without material the crossfade is not stored.
    AudioPlayerMemorySource empty;
    empty.setLoopCrossfade(10.0);
    EXPECT_EQ(empty.getLoopCrossfade(), 0.0);
}

TEST(AudioPlayerMemorySource, CrossfadeWeightsFollowCosineAndSineAtEqualPower) {
    // 10 kHz stereo, 1000 frames, loop [200, 1000) with a 10 ms (100-frame) crossfade. Channel 0 is
    // 1 only in the tail [900, 1000) and channel 1 only before the start [100, 200), so the mix
    // shows the fade-out weight on channel 0 and the fade-in weight on channel 1.
    const unsigned frames = 1000;
    std::vector<float> samples(frames * 2, 0.0f);
    for (unsigned f = 900; f < 1000; ++f)
        samples[f * 2] = 1.0f;
    for (unsigned f = 100; f < 200; ++f)
        samples[f * 2 + 1] = 1.0f;
    Material m(samples, 2, 10000);
    m.source.setLoopingEnabled(true);
    m.source.setStartPosition(0.02);
    m.source.setLoopCrossfade(10.0);
    // 0.09 s is frame 900, where the fade begins. The read of 150 frames thus covers the 100 faded
    // frames and then 50 more from frame 200 on, past the loop point.
    m.source.setPosition(0.09);
    std::vector<float> out(2 * 150);
    ASSERT_EQ(m.source.read(out.data(), 150), 150u);
    EXPECT_EQ(out[0], 1.0f) << "the first sample of the fade is the tail sample";
    EXPECT_EQ(out[1], 0.0f);
    for (unsigned i = 0; i < 100; ++i) {
        const float fadeOut = out[i * 2], fadeIn = out[i * 2 + 1];
        // The expected angle moves from 0 towards a quarter turn in whole steps of 1/2047, and the
        // integer division must truncate as written to match. For i = 50 the step is 102350 / 100
        // = 1023, close to 45 degrees, where both weights are about 0.707. For i = 99 it is 2026,
        // so the fade stops just short of a full quarter turn.
        const double angle = double(i * 2047 / 100) / 2047.0 * M_PI / 2.0;
        EXPECT_NEAR(fadeOut, std::cos(angle), 1e-6) << i;
        EXPECT_NEAR(fadeIn, std::sin(angle), 1e-6) << i;
        EXPECT_NEAR(fadeOut * fadeOut + fadeIn * fadeIn, 1.0, 1e-6) << i;
    }
    // Then the loop goes on at its start, where the material before it has already faded in.
    for (unsigned i = 100; i < 150; ++i)
        EXPECT_EQ(out[i * 2 + 1], 0.0f) << i;
}

TEST(AudioPlayerMemorySource, PositionAndRegionRules) {
    // 1000 mono frames at 1 kHz: one frame per millisecond.
    struct Case {
        const char* what;
        std::function<void(AudioPlayerMemorySource&)> act;
        std::vector<unsigned> counts;   // frames delivered by reads of 300
        bool finished;
    };
    // Frames equal milliseconds here, so the counts can be worked out by hand. In the third case
    // the region is [500, 1000): the first read uses it up, position 0 is then held to 500, and
    // reads of 300 give 300, 200 and 0. Where start and end meet, the region is empty and the
    // first read returns 0. With looping, four full reads make 1200 frames, which is more than the
    // material holds.
    const Case cases[] = {
        {"beyond the end parks at the end",
         [](auto& s) { s.setPosition(5.0); }, {0}, true},
        {"beyond the end, looping, continues at the start",
         [](auto& s) { s.setLoopingEnabled(true); s.setPosition(5.0); }, {300, 300, 300, 300}, false},
        {"back to 0 after the end restarts at the start position",
         [](auto& s) { s.setStartPosition(0.5); std::vector<float> o(1000); s.read(o.data(), 1000); s.setPosition(0.0); },
         {300, 200, 0}, true},
        {"an end before the start becomes the start",
         [](auto& s) { s.setStartPosition(0.6); s.setEndPosition(0.2); }, {0}, true},
        {"an end past the duration is the last frame",
         [](auto& s) { s.setEndPosition(9.0); s.setPosition(0.9); }, {100, 0}, true},
        {"a start past the end is held to the end",
         [](auto& s) { s.setEndPosition(0.5); s.setStartPosition(0.8); }, {0}, true},
        {"a position before the start is held to the start",
         [](auto& s) { s.setStartPosition(0.7); s.setPosition(0.1); }, {300, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(1000);
        std::iota(samples.begin(), samples.end(), 0.0f);
        Material m(samples, 1, 1000);
        c.act(m.source);
        // The number of reads comes from the expected list. Finished is checked after them, since
        // parking at the end shows up in a read that delivers nothing.
        EXPECT_EQ(readCounts(m.source, 300, int(c.counts.size())), c.counts);
        EXPECT_EQ(m.source.isFinished(), c.finished);
    }

    std::vector<float> samples(1000);
    std::iota(samples.begin(), samples.end(), 0.0f);
    Material m(samples, 1, 1000);
    m.source.setEndPosition(9.0);
    EXPECT_DOUBLE_EQ(m.source.getEndPosition(), 1.0);
    m.source.setStartPosition(0.25);
    m.source.setEndPosition(0.1);
    EXPECT_DOUBLE_EQ(m.source.getEndPosition(), 0.25);
    EXPECT_DOUBLE_EQ(m.source.getDuration(), 1.0);

    // Moving the region does not clear finished; only a position inside it does.
    Material done(samples, 1, 1000);
    // A single read of exactly the whole material is enough to finish it; no extra empty read is
    // needed.
    readCounts(done.source, 1000, 1);
    ASSERT_TRUE(done.source.isFinished());
    done.source.setStartPosition(0.1);
    done.source.setEndPosition(0.9);
    EXPECT_TRUE(done.source.isFinished());
    done.source.setPosition(0.5);
    EXPECT_FALSE(done.source.isFinished());
}

TEST(AudioPlayerMemorySource, LoopingReadsPastTheEndWithinOneRead) {
    std::vector<float> samples(100);
    std::iota(samples.begin(), samples.end(), 0.0f);
    Material m(samples, 1, 1000);
    m.source.setLoopingEnabled(true);
    m.source.setStartPosition(0.02);
    m.source.setEndPosition(0.05);
    // The position (0) is held to the start first; then [20, 50) repeats within the one read.
    std::vector<float> out(70);
    // The region has 30 frames, so the read holds 20 to 49 twice and then 20 to 29. No position
    // was ever set: the initial 0 is moved to the start by the region itself.
    ASSERT_EQ(m.source.read(out.data(), 70), 70u);
    for (unsigned i = 0; i < 70; ++i)
        ASSERT_EQ(out[i], float(20 + i % 30)) << i;
    EXPECT_FALSE(m.source.isFinished());
}

TEST(AudioPlayerMemorySource, UncopiedBufferFollowsItsCallersSamples) {
    std::vector<float> samples = numbered(64, 2);
    AudioBuffer<float> view(2, 64, 8000, samples.data());
    // With false the source plays the caller's own memory, which must then outlive it; with true
    // it keeps its own samples. The change to samples[0] comes after both are built, so it reaches
    // just the first.
    AudioPlayerMemorySource shared(view, false), copied(view, true);
    samples[0] = 42.0f;
    std::vector<float> out(128);
    ASSERT_EQ(shared.read(out.data(), 64), 64u);
    EXPECT_EQ(out[0], 42.0f);
    ASSERT_EQ(copied.read(out.data(), 64), 64u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(copied.getNumberOfFrames(), 64u);
    EXPECT_EQ(copied.getSampleRate(), 8000u);

    // A planar stereo buffer is interleaved into a copy; it cannot be played in place.
    std::vector<float> left(4, 1.0f), right(4, 2.0f);
    float* channels[2] = {left.data(), right.data()};
    AudioBuffer<float> planar(2, 4, false, 8000, channels);
    AudioPlayerMemorySource interleaved(planar, true);
    ASSERT_EQ(interleaved.read(out.data(), 4), 4u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{1, 2, 1, 2}));
    // Playing in place needs samples that are already interleaved, so the same planar buffer that
    // works as a copy is refused here.
    EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(planar, false); }), "Could not load audio");
}

TEST(AudioPlayerMemorySource, UnplayableMaterialIsRefused) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    CapturingLogDestination log;
    const std::string three = soxSineWav(dir, "three.wav", 8000, 3, 0.1);
    EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(three, Codec::WAV); }), "Could not load audio");
    EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(readBytes(three), Codec::WAV); }), "Could not load audio");
    EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(dir.file("none.mp3"), Codec::MP3); }), "Path not readable");
    EXPECT_TRUE(log.contains("[AudioPlayerMemorySource] Cannot read file at path: " + dir.file("none.mp3")));
    // These bytes have three channels and would be refused anyway, so the log line is what shows
    // that the codec was the reason.
    EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(readBytes(three), Codec::APPLE); }), "Could not load audio");
    EXPECT_TRUE(log.contains("Unsupported recording format."));
    // The highest accepted rate is 768000: one more is refused here, and the limit itself loads
    // below. Zero is refused as well, also for a plain buffer further down.
    for (uint32_t rate : {0u, 768001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(wavWithForgedRate(rate), Codec::WAV); }),
                  "Could not load audio")
            << rate;
    }
    EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(wavWithForgedRate(768000), Codec::WAV); }), "<no exception>");
    std::vector<float> samples(30);
    AudioBuffer<float> threeChannels(3, 10, 8000, samples.data());
    EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(threeChannels, true); }), "Could not load audio");
    AudioBuffer<float> noRate(1, 30, 0, samples.data());
    EXPECT_EQ(loadError([&] { AudioPlayerMemorySource s(noRate, true); }), "Could not load audio");
}

TEST(AudioPlayerMemorySource, DecodesEveryCodecFromFilesOfTheDebianTools) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    TemporaryDirectory dir;
    const std::string wav = soxSineWav(dir, "s.wav", 44100, 2, 0.5);
    const std::string mp3 = lameMp3(wav, dir.file("s.mp3"));
    const std::string ogg = oggencOgg(wav, dir.file("s.ogg"));
    struct Case {
        std::string path;
        Codec codec;
        unsigned channels;
    };
    // The stereo OGG file comes back as one channel. The APPLE codec, refused above for bytes in
    // memory, does load this WAV file when given its path.
    const Case cases[] = {{wav, Codec::WAV, 2}, {mp3, Codec::MP3, 2}, {ogg, Codec::OGG, 1}, {wav, Codec::APPLE, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        AudioPlayerMemorySource fromPath(c.path, c.codec);
        EXPECT_EQ(fromPath.getSampleRate(), 44100u);
        EXPECT_EQ(fromPath.getNumberOfChannels(), c.channels);
        // MP3 adds its encoder delay and padding; the others hold the file's frames exactly.
        EXPECT_NEAR(fromPath.getDuration(), 0.5, c.codec == Codec::MP3 ? 0.1 : 1e-9);
        EXPECT_DOUBLE_EQ(fromPath.getEndPosition(), fromPath.getDuration());
        // Sized for two channels, which also suffices for the mono OGG source. Half a second at
        // 44100 Hz holds 22050 frames, so 1000 are there for all the codecs.
        std::vector<float> out(2 * 1000);
        EXPECT_EQ(fromPath.read(out.data(), 1000), 1000u);
    }
    AudioPlayerMemorySource fromBytes(readBytes(wav), Codec::WAV);
    // Loading from bytes must give the same samples as decoding the file directly. 22050 frames in
    // blocks of 4096 end on a partial block, so the tail is compared too.
    EXPECT_EQ(readFrames(fromBytes, 22050, 4096), decodedWav(wav));
}
