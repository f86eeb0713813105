#include <zentrova/media/AudioPlayer.h>
#include <zentrova/media/AudioPlayerBufferQueueSource.h>
#include <zentrova/media/AudioPlayerMemorySource.h>
#include <zentrova/media/OfflineRendering.h>

#include "../support/AllocationCounter.h"
#include "../support/CapturingLogDestination.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Runs a player for `frames` output frames in blocks of `block`.
inline std::vector<float> render(AudioPlayer& player, unsigned frames, unsigned block, unsigned channels,
                                 unsigned rate) {
    std::vector<float> out(size_t(frames) * channels);
    for (unsigned done = 0; done < frames;) {
        const unsigned n = std::min(block, frames - done);
        player.process(out.data() + size_t(done) * channels, n, channels, rate);
        done += n;
    }
    return out;
}

// Largest difference between neighbouring samples of one channel.
inline float largestStep(const std::vector<float>& samples, unsigned channels = 1, unsigned channel = 0) {
    float largest = 0.0f;
    for (size_t i = channel + channels; i < samples.size(); i += channels)
        largest = std::max(largest, std::fabs(samples[i] - samples[i - channels]));
    return largest;
}

// A mono source of endless silence at a given rate that notes how many frames each read asked for.
class CountingSource : public AudioPlayerSource {
public:
    explicit CountingSource(unsigned rate) : rate_(rate) {}
    unsigned getSampleRate() override { return rate_; }
    unsigned getNumberOfChannels() override { return 1; }
    unsigned getNumberOfFrames() override { return 0; }
    bool isFinished() override { return false; }
    bool isLoopingEnabled() override { return false; }
    void setLoopingEnabled(bool) override {}
    double getDuration() override { return 0.0; }
    double getPosition() override { return 0.0; }
    void setPosition(double) override {}
    double getStartPosition() override { return 0.0; }
    void setStartPosition(double) override {}
    double getEndPosition() override { return 0.0; }
    void setEndPosition(double) override {}
    unsigned read(float* output, unsigned frames) noexcept override {
        requests.push_back(frames);
        std::fill(output, output + frames, 0.0f);
        return frames;
    }
    std::vector<unsigned> requests;

private:
    unsigned rate_;
};

// Positive-going zero crossings per second of a mono signal, over [from, to).
double frequencyOf(const std::vector<float>& s, size_t from, size_t to, unsigned rate) {
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

// Index after the last sample louder than the threshold.
size_t soundingLength(const std::vector<float>& s, float threshold = 0.05f) {
    for (size_t i = s.size(); i > 0; --i)
        if (std::fabs(s[i - 1]) > threshold)
            return i;
    return 0;
}

// A player over a buffer the test keeps.
struct BufferPlayer {
    std::vector<float> samples;
    AudioPlayer player;
    BufferPlayer(std::vector<float> s, unsigned channels, unsigned rate) : samples(std::move(s)) {
        EXPECT_TRUE(player.load(AudioBuffer<float>(channels, unsigned(samples.size() / channels), rate, samples.data()),
                                false));
    }
};

std::vector<float> sine(unsigned frames, unsigned rate, double frequency, double amplitude = 0.5, double phase = 0) {
    std::vector<float> v(frames);
    for (unsigned i = 0; i < frames; ++i)
        v[i] = float(amplitude * std::sin(2.0 * M_PI * frequency * i / rate + phase));
    return v;
}

} // namespace

TEST(AudioPlayer, WithoutASourcePlayIsRefusedAndTheOutputSilent) {
    AudioPlayer player;
    player.play();
    EXPECT_FALSE(player.isPlaying());
    std::vector<float> out(512, 3.0f);
    player.process(out.data(), 256, 2, 48000);
    EXPECT_EQ(out, std::vector<float>(512, 0.0f));
    EXPECT_EQ(player.getDuration(), 0.0);
    EXPECT_EQ(player.getEndPosition(), 0.0);
    EXPECT_EQ(player.getSourceSampleRate(), 0u);
}

TEST(AudioPlayer, SameRateMonoFilePlaysItsDecodedSamplesExactlyThenStops) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::string path = soxSineWav(dir, "m.wav", 48000, 1, 0.3);
    const std::vector<float> decoded = decodedWav(path);
    AudioPlayer player;
    ASSERT_TRUE(player.load(path, Codec::WAV));
    EXPECT_FALSE(player.isPlaying()) << "loading does not start playback";
    player.play();
    std::vector<float> out = render(player, 14400 + 512, 512, 1, 48000);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 14400), decoded);
    EXPECT_EQ(std::vector<float>(out.begin() + 14400, out.end()), std::vector<float>(512, 0.0f));
    EXPECT_FALSE(player.isPlaying()) << "a played-out source stops the player";
}

TEST(AudioPlayer, ResamplingPullsOneBlocksWorthOfSourceFramesPerPass) {
    struct Case {
        unsigned sourceRate, outputRate, block, perPass;
    };
    const Case cases[] = {{44100, 48000, 512, 470}, {48000, 44100, 512, 557}, {8000, 48000, 1, 1}, {8000, 48000, 4000, 667}, {8000, 48000, 4096, 667},
                          {44100, 48000, 10000, 3675}};   // 10000 frames run as 4000 + 4000 + 2000
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceRate) + " -> " + std::to_string(c.outputRate) + " at " +
                     std::to_string(c.block));
        CountingSource source(c.sourceRate);
        AudioPlayer player;
        player.setSource(&source);
        player.play();
        render(player, c.block * 4, c.block, 2, c.outputRate);
        ASSERT_FALSE(source.requests.empty());
        EXPECT_EQ(source.requests.front(), c.perPass);
    }
}

TEST(AudioPlayer, SineKeepsItsFrequencyAndLengthForAnyBlockSize) {
    // A quarter of a second of a 1 kHz sine, converted both ways between 44.1 and 48 kHz and played
    // at its own rate, in blocks from one frame to beyond the sub-block size.
    struct Rates {
        unsigned source, output;
    };
    for (Rates rates : {Rates{44100, 48000}, Rates{48000, 44100}, Rates{48000, 48000}}) {
        for (unsigned block : {1u, 7u, 128u, 512u, 4096u, 20000u}) {
            SCOPED_TRACE(std::to_string(rates.source) + " -> " + std::to_string(rates.output) + " in blocks of " +
                         std::to_string(block));
            BufferPlayer p(sine(rates.source / 4, rates.source, 1000.0), 1, rates.source);
            p.player.play();
            const unsigned length = rates.output / 4;
            const std::vector<float> out = render(p.player, length + 2000, block, 1, rates.output);
            EXPECT_NEAR(frequencyOf(out, 100, length - 100, rates.output), 1000.0, 0.5);
            EXPECT_NEAR(double(soundingLength(out)), double(length), 8.0);
            EXPECT_FALSE(p.player.isPlaying());
            // No gap: the loudness never drops inside the sine.
            for (size_t i = 50; i + 100 < length; i += 48)
                ASSERT_GT(*std::max_element(out.begin() + long(i), out.begin() + long(i) + 48), 0.45f) << i;
        }
    }
}

TEST(AudioPlayer, AdaptsMonoAndStereo) {
    std::vector<float> stereo = {0.5f, 0.25f, -1.0f, 0.0f, 0.2f, 0.4f};
    BufferPlayer s(stereo, 2, 8000);
    s.player.play();
    std::vector<float> mono(3);
    s.player.process(mono.data(), 3, 1, 8000);
    EXPECT_EQ(mono, (std::vector<float>{0.375f, -0.5f, 0.3f}));

    BufferPlayer m({0.5f, -0.25f, 1.0f}, 1, 8000);
    m.player.play();
    std::vector<float> both(6);
    m.player.process(both.data(), 3, 2, 8000);
    EXPECT_EQ(both, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 1.0f, 1.0f}));
    EXPECT_EQ(m.player.getSourceNumberOfChannels(), 1u);

    // Other channel counts get silence.
    BufferPlayer q({0.5f, 0.5f, 0.5f}, 1, 8000);
    q.player.play();
    std::vector<float> four(12, 1.0f);
    q.player.process(four.data(), 3, 4, 8000);
    EXPECT_EQ(four, std::vector<float>(12, 0.0f));
}

TEST(AudioPlayer, CrossfadedLoopHasNoStepLargerThanTheSignalsOwn) {
    // 440 Hz at 48 kHz; the loop [0.1 s, 0.3 s + a quarter period) wraps a quarter period out of
    // phase, a step of about 0.7 without the crossfade.
    const unsigned rate = 48000;
    const std::vector<float> signal = sine(rate, rate, 440.0);
    const float own = largestStep(signal);
    for (double crossfade : {0.0, 10.0}) {
        SCOPED_TRACE(crossfade);
        BufferPlayer p(signal, 1, rate);
        p.player.setLoopingEnabled(true);
        p.player.setStartPosition(0.1);
        p.player.setEndPosition(0.3 + 0.25 / 440.0);
        p.player.setLoopCrossfade(crossfade);
        p.player.play();
        const std::vector<float> out = render(p.player, rate, 512, 1, rate);
        EXPECT_TRUE(p.player.isPlaying());
        if (crossfade == 0.0) {
            EXPECT_GT(largestStep(out), 5 * own);
        } else {
            // The fade's own slope adds a little: each weight moves by pi/2 over 480 frames.
            EXPECT_LT(largestStep(out), own * 1.15f);
        }
    }
}

TEST(AudioPlayer, PauseContinuesWithoutAGapAndStopRestartsAtTheStart) {
    std::vector<float> ramp(4000);
    std::iota(ramp.begin(), ramp.end(), 1.0f);
    BufferPlayer p(ramp, 1, 1000);
    p.player.setStartPosition(0.5);
    p.player.play();
    std::vector<float> heard = render(p.player, 300, 100, 1, 1000);
    p.player.pause();
    EXPECT_EQ(render(p.player, 200, 100, 1, 1000), std::vector<float>(200, 0.0f));
    p.player.play();
    const std::vector<float> more = render(p.player, 300, 100, 1, 1000);
    heard.insert(heard.end(), more.begin(), more.end());
    EXPECT_EQ(heard, std::vector<float>(ramp.begin() + 500, ramp.begin() + 1100));

    p.player.stop();
    EXPECT_FALSE(p.player.isPlaying());
    EXPECT_DOUBLE_EQ(p.player.getPosition(), 0.5);
    p.player.play();
    EXPECT_EQ(render(p.player, 100, 100, 1, 1000), std::vector<float>(ramp.begin() + 500, ramp.begin() + 600));
}

TEST(AudioPlayer, RateChangeDropsWhatWaitsInTheRing) {
    // An 8 kHz ramp at 48 kHz: 512 output frames take two passes of 85 source frames and leave
    // about 500 output frames (85 source frames' worth) waiting.
    std::vector<float> ramp(8000);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    BufferPlayer p(ramp, 1, 8000);
    p.player.play();
    render(p.player, 512, 512, 1, 48000);
    ASSERT_GT(p.player.getNumberOfBufferedFrames(), 400u);
    EXPECT_DOUBLE_EQ(p.player.getPosition(), 170.0 / 8000);
    // At 16 kHz the block starts from new source frames, not from the ramp's value ~85 left behind.
    const std::vector<float> next = render(p.player, 64, 64, 1, 16000);
    EXPECT_GT(next[1], 160.0f);
}

TEST(AudioPlayer, RefusedAndMissingFilesLeaveNoSource) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    CapturingLogDestination log;
    AudioPlayer player;
    EXPECT_FALSE(player.load(wavWithForgedRate(0), Codec::WAV));
    EXPECT_TRUE(log.contains("[AudioPlayer] Failed to initialize memory audio source."));
    EXPECT_FALSE(player.load(dir.file("none.mp3"), Codec::MP3));
    const std::string wav = soxSineWav(dir, "w.wav", 8000, 1, 3.0);
    EXPECT_FALSE(player.stream(wav, Codec::MP3));
    EXPECT_EQ(player.getSourceSampleRate(), 0u);
    EXPECT_FALSE(player.stream(dir.file("none.wav"), Codec::WAV));
    EXPECT_TRUE(log.contains("[AudioPlayer] Failed to initialize streaming audio source."));
    player.play();
    EXPECT_FALSE(player.isPlaying());

    // Requested settings wait for the next source and are held to it.
    player.setEndPosition(5.0);
    EXPECT_DOUBLE_EQ(player.getEndPosition(), 5.0);
    ASSERT_TRUE(player.stream(wav, Codec::WAV));
    EXPECT_DOUBLE_EQ(player.getEndPosition(), 3.0);
    player.setStartPosition(1.0);
    ASSERT_TRUE(player.load(wav, Codec::WAV));
    EXPECT_DOUBLE_EQ(player.getStartPosition(), 1.0);
}

// A file of no frames has played out as soon as it starts, loaded or streamed: the player stops
// after at most one silent block instead of waiting for samples for ever.
TEST(AudioPlayer, AFileWithoutFramesStopsThePlayerAtOnce) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::string path = dir.file("empty.wav");
    const ToolResult made = runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "trim", "0", "0"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "loaded");
        AudioPlayer player;
        ASSERT_TRUE(streamed ? player.stream(path, Codec::WAV) : player.load(path, Codec::WAV));
        EXPECT_EQ(player.getDuration(), 0.0);
        player.play();
        std::vector<float> out(882, 1.0f);
        for (int block = 0; block < 20 && player.isPlaying(); ++block) {
            player.process(out.data(), 441, 2, 44100);
            EXPECT_EQ(out, std::vector<float>(882, 0.0f));
            // A streamed source's reader may be a moment late to say it has reached the end.
            if (streamed && player.isPlaying())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(player.isPlaying());
    }
}

TEST(AudioPlayer, EightKilohertzAtFortyEightInOneFrameBlocksKeepsPitch) {
    BufferPlayer p(sine(2000, 8000, 500.0), 1, 8000);
    p.player.play();
    const std::vector<float> out = render(p.player, 14000, 1, 1, 48000);
    EXPECT_NEAR(frequencyOf(out, 100, 11900, 48000), 500.0, 0.5);
    EXPECT_NEAR(double(soundingLength(out)), 12000.0, 12.0);
    EXPECT_FALSE(p.player.isPlaying());
}

TEST(AudioPlayer, SourcesThatGiveNothingDoNotHoldTheAudioThread) {
    // An empty buffer queue, a looping region of no length and rates the converter refuses: each
    // block returns, silent.
    AudioPlayerBufferQueueSource queue(8000, 1);
    std::vector<float> samples(8000, 0.5f);
    AudioBuffer<float> view(1, 8000, 8000, samples.data());
    AudioPlayerMemorySource empty(view, false);
    empty.setLoopingEnabled(true);
    empty.setEndPosition(0.0);
    AudioPlayerMemorySource slow(view, false);
    for (AudioPlayerSource* source : {static_cast<AudioPlayerSource*>(&queue), static_cast<AudioPlayerSource*>(&empty)}) {
        AudioPlayer player;
        player.setSource(source);
        player.play();
        for (unsigned rate : {8000u, 48000u, 8000u * 300})
            EXPECT_EQ(render(player, 1024, 256, 2, rate), std::vector<float>(2048, 0.0f));
    }
    AudioPlayer player;
    player.setSource(&slow);
    player.play();
    EXPECT_EQ(render(player, 1024, 256, 2, 8000 * 300), std::vector<float>(2048, 0.0f));
}

TEST(AudioPlayer, SteadyBlocksAllocateNothing) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::string wav = soxSineWav(dir, "s.wav", 44100, 2, 3.0);
    struct Case {
        const char* what;
        bool stream;
        unsigned rate;
        double crossfade;
    };
    const Case cases[] = {{"same rate", false, 44100, 0.0}, {"resampled", false, 48000, 0.0},
                          {"crossfaded loop", false, 44100, 10.0}, {"streamed", true, 48000, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioPlayer player;
        ASSERT_TRUE(c.stream ? player.stream(wav, Codec::WAV) : player.load(wav, Codec::WAV));
        player.setLoopingEnabled(true);
        player.setStartPosition(0.5);
        player.setEndPosition(0.8);
        player.setLoopCrossfade(c.crossfade);
        player.play();
        std::vector<float> out(2 * 5000);
        player.process(out.data(), 512, 2, c.rate);
        AllocationCounter counter;
        for (unsigned block : {512u, 1u, 128u, 4096u, 5000u})
            for (int i = 0; i < 20; ++i)
                player.process(out.data(), block, 2, c.rate);
        EXPECT_EQ(counter.getAllocationCount(), 0u);
    }
}

// A player built for offline playback leaves its storage's pages to first use: on the rendering
// thread it plays, sample for sample, what a player whose pages were written at construction plays,
// at the file's rate and converted, mono and stereo, streamed and loaded, through the end.
TEST(AudioPlayer, PlayersBuiltForOfflinePlaybackPlayTheSameSamples) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    struct Case {
        const char* what;
        unsigned fileRate, fileChannels, outputRate, outputChannels, block;
        bool stream;
    };
    const Case cases[] = {
        {"streamed, same rate", 48000, 2, 48000, 2, 480, true},
        {"streamed, converted, mono to stereo", 44100, 1, 48000, 2, 4096, true},
        {"loaded, converted down", 48000, 2, 22050, 2, 441, false},
        {"loaded, stereo to mono, blocks above a sub-block", 44100, 2, 44100, 1, 9000, false},
    };
    const OfflineRendering::Scope offline;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = soxSineWav(dir, std::to_string(c.fileRate) + "-" + std::to_string(c.fileChannels) +
                                                     ".wav", c.fileRate, c.fileChannels, 1.3, 700.0);
        std::vector<float> played[2];
        for (const Playback playback : {Playback::RealTime, Playback::Offline}) {
            AudioPlayer player(playback);
            ASSERT_TRUE(c.stream ? player.stream(path, Codec::WAV) : player.load(path, Codec::WAV));
            player.play();
            played[playback == Playback::Offline] =
                render(player, c.outputRate * 3 / 2, c.block, c.outputChannels, c.outputRate);
            EXPECT_FALSE(player.isPlaying()) << "played out";
        }
        EXPECT_GT(rmsDb(played[0]), -12.0);
        EXPECT_EQ(played[1], played[0]);
    }
}

// Pages this thread has faulted in so far (first touches of memory included).
static long threadPageFaults() {
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Offline, a streamed file is played through memory of about what a block needs: the render's
// first touches of memory (each a page fault, which on some machines costs more than reading the
// samples it holds) stay below the pages a single second of its stereo samples spans, however long
// it plays; a second's ring and scratch of the source and a ring of the player's own came to three
// times that. In blocks of 10 and 100 ms.
TEST(AudioPlayer, OfflineStreamedPlaybackTouchesFewerPagesThanOneSecondSpans) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::string path = soxSineWav(dir, "long.wav", 48000, 2, 4.0);
    constexpr long kSecondPages = 48000 * 2 * sizeof(float) / 4096;
    const OfflineRendering::Scope offline;
    for (const unsigned block : {480u, 4800u}) {
        SCOPED_TRACE(block);
        std::vector<float> out(size_t(block) * 2, 1.0f); // written now: its pages are not the render's
        AudioPlayer player(Playback::Offline);
        ASSERT_TRUE(player.stream(path, Codec::WAV));
        player.play();
        double energy = 0.0;
        const long before = threadPageFaults();
        for (unsigned done = 0; done < 4 * 48000; done += block) {
            player.process(out.data(), block, 2, 48000);
            energy += double(out[0]) * out[0];
        }
        const long touched = threadPageFaults() - before;
        EXPECT_GT(energy, 0.0) << "the file was heard";
        EXPECT_LT(touched, kSecondPages) << touched << " pages touched; one second spans " << kSecondPages;
    }
}
