/*
 * Checks a resampler that sits between a caller with its own block size and rate and a graph that
 * runs at one fixed rate and block size. The tests push caller blocks through process, which
 * gathers input, runs the graph callback when a whole graph block is due and fills the caller's
 * output. A recording graph stands behind the callback, so a test can compare what the graph was
 * given with what the caller got back. Output is often filled with 7.0 before a call, a value the
 * graph never makes here, so a sample left unwritten shows up. Refusals are judged by silence, by
 * a graph that never ran and by a single captured log line.
 */
#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/AudioGraphResampler.h>

#include "../support/CapturingLogDestination.h"
#include "GraphBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// What the graph side saw, and a graph that copies its input to its output scaled by `gain`
// (bus 0 of each list; a missing side is skipped).
struct RecordingGraph {
    // Runs as the resampler's process callback, once per graph block. It notes the formats before
    // it writes, so a test can still read them if the samples turn out wrong. It reports success
    // even when a side is missing.
    bool operator()(AudioBusList& inputs, AudioBusList& outputs) {
        ++calls;
        AudioBuffer<float>* in = inputs.getNumberOfBuses() > 0 ? inputs.getBus(0).getBuffer() : nullptr;
        AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;
        // Recorded ahead of the null checks, so a run without input still leaves an entry of 0.
        inputBusCounts.push_back(inputs.getNumberOfBuses());
        if (in != nullptr) {
            frames.push_back(in->getNumberOfFrames());
            rates.push_back(in->getSampleRate());
            inputChannels.push_back(in->getNumberOfChannels());
        }
        if (out != nullptr) {
            frames.push_back(out->getNumberOfFrames());
            rates.push_back(out->getSampleRate());
            for (unsigned c = 0; c < out->getNumberOfChannels(); ++c)
                for (unsigned f = 0; f < out->getNumberOfFrames(); ++f) {
                    float value = constant;
                    // Clamping to the last input channel lets a mono input feed a stereo output:
                    // output channels 0 and 1 both read input channel 0.
                    if (in != nullptr)
                        value = gain * in->getSample(std::min(c, in->getNumberOfChannels() - 1), f);
                    out->setSample(c, f, value);
                }
        }
        return true;
    }

    int calls = 0;
    float gain = 1.0f;
    float constant = 0.5f; // written when there is no input
    // Both sides append here and to rates, so a run with input and output adds two entries, such
    // as 256, 256. Use calls, not the size of this vector, to count runs.
    std::vector<unsigned> frames;
    std::vector<unsigned> rates;
    // Stays empty for a graph without input, unlike inputBusCounts.
    std::vector<unsigned> inputChannels;
    std::vector<unsigned> inputBusCounts;
};

// Builds a resampler with its callback and bus counts set, ready for process. The callback keeps a
// reference to graph, so the graph must outlive the resampler; the tests declare it first for that
// reason.
std::unique_ptr<AudioGraphResampler> makeResampler(RecordingGraph& graph, int32_t rate, int32_t blockSize, uint32_t in,
                                                   uint32_t out, uint32_t maxChannels = 2, uint32_t maxFrames = 48000) {
    auto resampler = std::make_unique<AudioGraphResampler>(rate, blockSize, maxChannels, maxFrames);
    resampler->setProcessCallback([&graph](AudioBusList& i, AudioBusList& o) { return graph(i, o); });
    resampler->setNumberOfBuses(in, out);
    return resampler;
}

} // namespace

// A 48 kHz graph of 256-frame blocks behind a 44.1 kHz caller: whatever the caller's block size,
// the graph always sees whole 256-frame blocks at 48 kHz, and the caller gets back exactly its frame
// count per block: silence first, then one unbroken tone of the right frequency and level.
class FixedRateCaller : public ::testing::TestWithParam<unsigned> {};

TEST_P(FixedRateCaller, GivesContinuousToneOfTheRightLengthAndFrequency) {
    constexpr double kCallerRate = 44100.0;
    constexpr double kFrequency = 1000.0;
    // 48196 frames is no multiple of 7, 441 or 4096, so those runs end on a short block: 3140
    // frames after eleven of 4096. That puts a change of caller block size into the stream as
    // well.
    constexpr size_t kTotalFrames = 44100 + 4096;
    const unsigned block = GetParam();

    RecordingGraph graph;
    auto resampler = makeResampler(graph, 48000, 256, 1, 1);

    std::vector<float> received;
    received.reserve(kTotalFrames);
    size_t produced = 0;
    while (produced < kTotalFrames) {
        const unsigned frames = static_cast<unsigned>(std::min<size_t>(block, kTotalFrames - produced));
        // New blocks each round mean that whatever carries over between calls has to live in the
        // resampler, not in the caller's memory.
        CallerBlock in(1, frames, 44100);
        CallerBlock out(1, frames, 44100);
        out.fill(7.0f); // every sample must be overwritten
        // The sine's position counts from the start of the stream, so it runs on across block
        // borders; restarting at f = 0 would put a jump into the input itself.
        for (unsigned f = 0; f < frames; ++f)
            in.storage[0][f] = static_cast<float>(std::sin(kTwoPi * kFrequency * static_cast<double>(produced + f) / kCallerRate));
        AudioBusArray<1> inputs(in.buffer);
        AudioBusArray<1> outputs(out.buffer);
        ASSERT_TRUE(resampler->process(inputs, outputs));
        received.insert(received.end(), out.storage[0].begin(), out.storage[0].end());
        produced += frames;
    }

    ASSERT_EQ(received.size(), kTotalFrames);
    // 48196 frames at 44.1 kHz become about 52458 at 48 kHz, or 204.9 blocks of 256, and the run
    // count below may differ from that by 2.
    ASSERT_GT(graph.calls, 0);
    EXPECT_TRUE(std::all_of(graph.frames.begin(), graph.frames.end(), [](unsigned f) { return f == 256; }));
    EXPECT_TRUE(std::all_of(graph.rates.begin(), graph.rates.end(), [](unsigned r) { return r == 48000; }));
    // Every whole graph block the input made was run.
    EXPECT_NEAR(graph.calls, static_cast<double>(kTotalFrames) * 48000.0 / kCallerRate / 256.0, 2.0);

    const auto first = std::find_if(received.begin(), received.end(), [](float s) { return s != 0.0f; });
    ASSERT_NE(first, received.end());
    const size_t latency = static_cast<size_t>(first - received.begin());
    // A graph block of 256 frames at 48 kHz lasts 235.2 caller frames, so 200 leaves some slack
    // below it.
    EXPECT_GE(latency, 200u) << "at least one graph block of start-up latency";
    // The limit grows with the caller's block: 602 frames for blocks of 1 and 8792 for blocks of
    // 4096.
    EXPECT_LE(latency, 2 * static_cast<size_t>(block) + 600u);
    EXPECT_TRUE(std::all_of(received.begin(), first, [](float s) { return s == 0.0f; }));

    // Windows of ten whole cycles after the converters settled: the level stays at 1 and the phase
    // never moves, so no frame was lost, repeated or stretched anywhere in the stream.
    constexpr size_t kWindow = 441;
    // The extra 64 frames keep the onset of the tone out of the reference window, which the later
    // windows are compared with.
    const size_t settled = latency + 64;
    const Tone reference = measureTone(received, settled, kWindow, kFrequency, kCallerRate);
    size_t windows = 0;
    for (size_t start = settled; start + kWindow <= received.size(); start += kWindow, ++windows) {
        const Tone tone = measureTone(received, start, kWindow, kFrequency, kCallerRate);
        ASSERT_NEAR(tone.amplitude, 1.0, 0.03) << "window at " << start;
        // One lost or repeated frame would shift the phase by 1/44.1 of a cycle, about 0.14
        // radians, and the shift would stay in all later windows. Comparing with the first window,
        // not the previous one, also catches a slow drift.
        ASSERT_NEAR(wrappedDifference(tone.phase, reference.phase), 0.0, 0.02) << "window at " << start;
    }
    // Keeps the loop from passing on too few windows. Even at the longest latency allowed for
    // 4096-frame blocks, 8792 frames, 89 windows still fit.
    EXPECT_GT(windows, 80u);
}

// Blocks of 1 and 7 need many calls to gather one graph block, 441 frames make 480 graph frames, a
// little under two blocks, and 4096 make about 17 blocks in a single call.
INSTANTIATE_TEST_SUITE_P(BlockSizes, FixedRateCaller, ::testing::Values(1u, 7u, 441u, 4096u));

// Gives the two channels different constant levels, so swapped or mixed channels show as a wrong
// level and no tone measurement is needed.
TEST(AudioGraphResampler, KeepsStereoChannelsApartForPlanarAndInterleavedCallers) {
    for (bool interleavedCaller : { false, true }) {
        RecordingGraph graph;
        auto resampler = makeResampler(graph, 48000, 128, 1, 1);
        std::vector<float> left, right;
        for (int b = 0; b < 40; ++b) {
            constexpr unsigned kFrames = 100;
            std::vector<float> inStore(2 * kFrames), outStore(2 * kFrames, 7.0f);
            float* inPointers[2] = { inStore.data(), inStore.data() + kFrames };
            float* outPointers[2] = { outStore.data(), outStore.data() + kFrames };
            // Both layouts use the same 200 floats: interleaved as left and right pairs, planar as
            // two runs of 100. Samples go in and out through setSample and getSample, so the rest
            // of the test is the same for both.
            AudioBuffer<float> in = interleavedCaller ? AudioBuffer<float>(2, kFrames, 44100, inStore.data())
                                                      : AudioBuffer<float>(2, kFrames, false, 44100, inPointers);
            AudioBuffer<float> out = interleavedCaller ? AudioBuffer<float>(2, kFrames, 44100, outStore.data())
                                                       : AudioBuffer<float>(2, kFrames, false, 44100, outPointers);
            for (unsigned f = 0; f < kFrames; ++f) {
                in.setSample(0, f, 0.25f);
                in.setSample(1, f, -0.75f);
            }
            resampler->process(&in, &out);
            for (unsigned f = 0; f < kFrames; ++f) {
                left.push_back(out.getSample(0, f));
                right.push_back(out.getSample(1, f));
            }
        }
        // This would also hold for an empty list, but a graph that never ran could not produce the
        // levels checked next.
        ASSERT_TRUE(std::all_of(graph.inputChannels.begin(), graph.inputChannels.end(), [](unsigned c) { return c == 2; }));
        // The tail, well past the start-up silence and the converters' onset, carries each channel's
        // own level.
        for (size_t i = left.size() - 1000; i < left.size(); ++i) {
            ASSERT_NEAR(left[i], 0.25f, 1e-4f) << "interleaved " << interleavedCaller << " frame " << i;
            ASSERT_NEAR(right[i], -0.75f, 1e-4f) << "interleaved " << interleavedCaller << " frame " << i;
        }
    }
}

// With no input to pace it, the output's demand alone decides when the graph runs, and the
// recording graph writes its constant 0.5.
TEST(AudioGraphResampler, RunsTheGraphUntilTheCallerBlockIsFullWhenThereIsNoInput) {
    RecordingGraph graph;
    auto resampler = makeResampler(graph, 48000, 512, 0, 1);
    CallerBlock ignored(1, 300, 48000);
    ignored.fill(0.9f);
    CallerBlock out(1, 300, 48000);
    for (int b = 0; b < 10; ++b) {
        out.fill(7.0f);
        AudioBusArray<0> inputs;
        AudioBusArray<1> outputs(out.buffer);
        resampler->process(inputs, outputs);
        // Every block is served at once: the graph ran as often as the output needed.
        EXPECT_TRUE(out.allEqual(0.5f)) << "block " << b;
    }
    EXPECT_TRUE(std::all_of(graph.inputBusCounts.begin(), graph.inputBusCounts.end(), [](unsigned n) { return n == 0; }));
    // 3000 frames were asked for, which is 5.86 blocks of 512; the margin covers the part block
    // left over and any frames the converter holds back.
    EXPECT_NEAR(graph.calls, 10 * 300 / 512.0, 2.0);
}

// Without an output, gathered input alone triggers the graph. Three blocks of 100 are the first to
// cover 256 frames, and the 44 left over count towards the next run.
TEST(AudioGraphResampler, InputOnlyGraphRunsOncePerGatheredBlock) {
    RecordingGraph graph;
    auto resampler = makeResampler(graph, 48000, 256, 1, 0);
    CallerBlock in(1, 100, 48000);
    for (int b = 0; b < 64; ++b)
        resampler->process(&in.buffer, nullptr);
    // 6400 frames divide into exactly 25 blocks of 256, so the integer division loses nothing.
    EXPECT_NEAR(graph.calls, 64 * 100 / 256, 1);
    EXPECT_TRUE(std::all_of(graph.frames.begin(), graph.frames.end(), [](unsigned f) { return f == 256; }));
}

// Blocks the scratch storage cannot hold, more channels than the graph carries, and caller rates
// the converter refuses all end the block with silence and one error line, however often they come.
TEST(AudioGraphResampler, RefusesWhatItCannotConvertWithSilenceAndOneLogLine) {
    struct Case {
        const char* name;
        unsigned channels;
        unsigned frames;
        unsigned rate;
        // Part of the expected error text; it is searched for within the line, so the rest of the
        // wording is free.
        const char* logged;
    };
    const Case cases[] = {
        { "frames beyond capacity", 1, 1025, 48000, "exceeds the graph's capacity" },
        { "too many channels", 3, 64, 48000, "exceeds the graph's capacity" },
        { "no channels", 0, 64, 48000, "exceeds the graph's capacity" },
        { "caller rate 0", 1, 64, 0, "Could not convert block" },
    };
    for (const Case& c : cases) {
        CapturingLogDestination log(LogLevel::Error);
        RecordingGraph graph;
        // The capacity is 2 channels and 1024 frames, so the cases with 3 channels and 1025 frames
        // lie just one past it.
        auto resampler = makeResampler(graph, 48000, 256, 1, 1, 2, 1024);
        // The storage has at least one channel even in the case without channels; only the views
        // built from it below carry the count under test.
        CallerBlock in(std::max(c.channels, 1u), c.frames, c.rate);
        CallerBlock out(std::max(c.channels, 1u), c.frames, c.rate);
        AudioBuffer<float> inView(c.channels, c.frames, false, c.rate, in.pointers.data());
        AudioBuffer<float> outView(c.channels, c.frames, false, c.rate, out.pointers.data());
        in.fill(0.5f);
        for (int b = 0; b < 5; ++b) {
            out.fill(7.0f);
            // A refused block still returns true, so the caller can't tell a refusal from the
            // result, only from the silence and the log.
            EXPECT_TRUE(resampler->process(&inView, &outView)) << c.name;
            // A view without channels has no samples to silence, so the storage behind it keeps
            // its 7.0.
            if (c.channels > 0) {
                EXPECT_TRUE(out.allEqual(0.0f)) << c.name;
            }
        }
        // Refusal comes before the graph: no run is spent on a block that can't be converted.
        EXPECT_EQ(graph.calls, 0) << c.name;
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_NE(log.lines()[0].second.find(c.logged), std::string::npos) << c.name << ": " << log.lines()[0].second;
    }
}

// A caller above the graph's rate needs a larger output FIFO than construction counted: 8 kHz
// blocks of 8,000 frames are 384,000 frames to a 384 kHz caller, a FIFO of 864,064 frames of two
// channels (some 14 MB against the 1.8 MB counted for it). It counts against the buffered-audio
// budget before it is built: refused, the caller gets silence and one log line naming the setting;
// once there is room it is built and counted while it lives.
TEST(AudioGraphResampler, CountsTheOutputFifoOfAFasterCallerAgainstTheBudget) {
    // Other objects may already hold buffered audio, so the limits and the final check are taken
    // relative to this figure.
    const uint64_t before = ResourceLimits::bufferedAudioBytesHeld();
    ResourceLimits::Settings limits;
    // 8 MiB leaves room for the resampler as constructed but not for the larger FIFO.
    limits.maxBufferedAudioBytes = before + 8u * 1024 * 1024;
    ResourceLimits::set(limits);
    RecordingGraph graph;
    auto resampler = makeResampler(graph, 8000, 8000, 0, 1);
    const uint64_t constructed = ResourceLimits::bufferedAudioBytesHeld();
    // The caller asks for only 480 frames, 1.25 ms at 384 kHz. The FIFO must still be large,
    // because one graph run delivers a full second, 384000 frames, at once.
    CallerBlock out(2, 480, 384000);
    {
        CapturingLogDestination log(LogLevel::Error);
        for (int b = 0; b < 5; ++b) {
            out.fill(7.0f);
            EXPECT_TRUE(resampler->process(nullptr, &out.buffer));
            EXPECT_TRUE(out.allEqual(0.0f));
        }
        EXPECT_EQ(graph.calls, 0);
        // Five refused attempts must leave the held bytes as they were, or each failed block would
        // eat into the budget.
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), constructed);
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string line = log.lines()[0].second;
        EXPECT_NE(line.find("A fixed-rate audio graph's output FIFO of 2 channels and 864064 frames: "),
                  std::string::npos) << line;
        EXPECT_NE(line.find("bytes (setting maxBufferedAudioBytes); output is silence."), std::string::npos) << line;
    }

    // The limit is raised while the resampler lives, so the next block shows that an earlier
    // refusal isn't final.
    limits.maxBufferedAudioBytes = before + 64u * 1024 * 1024;
    ResourceLimits::set(limits);
    out.fill(7.0f);
    resampler->process(nullptr, &out.buffer);
    EXPECT_GT(graph.calls, 0);
    // The 112064 frames counted at construction are subtracted, as constructed already holds them.
    // The remaining 752000 frames at 16 bytes each make a growth of at least 12,032,000 bytes.
    EXPECT_GE(ResourceLimits::bufferedAudioBytesHeld(), constructed + (864064u - 112064u) * 2 * 2 * sizeof(float));
    // Destroying the resampler must give back both the share counted at construction and the later
    // growth.
    resampler.reset();
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), before);
    // The limits are shared by the whole process, so the defaults are put back for the tests that
    // follow.
    ResourceLimits::set({});
}

TEST(AudioGraphResampler, RecoversWhenTheCallerRateBecomesValid) {
    CapturingLogDestination log(LogLevel::Error);
    RecordingGraph graph;
    graph.gain = 1.0f;
    auto resampler = makeResampler(graph, 48000, 64, 1, 1);
    CallerBlock bad(1, 64, 0);
    CallerBlock good(1, 64, 48000);
    CallerBlock out(1, 64, 48000);
    good.fill(0.5f);
    // Only the input block has rate 0; the output format is valid from the start, so the later
    // recovery depends on the input side alone.
    resampler->process(&bad.buffer, &out.buffer);
    for (int b = 0; b < 10; ++b)
        resampler->process(&good.buffer, &out.buffer);
    EXPECT_GT(graph.calls, 0);
    // The last frame of the last block is checked, since the first good blocks may still hold
    // start-up silence. The small tolerance allows for the converter's rounding.
    EXPECT_NEAR(out.storage[0][63], 0.5f, 1e-4f);
}

TEST(AudioGraphResampler, FailedGraphBlockNeverRepeatsThePreviousOne) {
    RecordingGraph graph;
    // Counts the failed runs too, which never reach the recording graph and so don't show in
    // graph.calls.
    int calls = 0;
    auto resampler = std::make_unique<AudioGraphResampler>(48000, 64, 2, 48000);
    resampler->setNumberOfBuses(1, 1);
    // Writes ones for a while, then fails without writing.
    resampler->setProcessCallback([&](AudioBusList& inputs, AudioBusList& outputs) {
        // From the eleventh run on, the outputs are left as they were handed in. If the resampler
        // passed them on without clearing them, the ones from the tenth run could sound again.
        if (++calls > 10)
            return false;
        return graph(inputs, outputs);
    });
    CallerBlock in(1, 64, 48000);
    in.fill(1.0f);
    CallerBlock out(1, 64, 48000);
    bool sawSignal = false;
    for (int b = 0; b < 30; ++b) {
        resampler->process(&in.buffer, &out.buffer);
        // Proves that signal came through before the failures; without it, a resampler that was
        // silent throughout would pass the final check.
        sawSignal = sawSignal || out.storage[0][32] > 0.9f;
    }
    EXPECT_TRUE(sawSignal);
    // Thirty blocks give the ten good runs time to drain, so only the last block has to be silent.
    EXPECT_TRUE(out.allEqual(0.0f));
}

TEST(AudioGraphResampler, UnsupportedBusCountsGiveSilenceAndOneLogLine) {
    // One pair has no bus at all, one has an input too many and one an output too many.
    const std::pair<uint32_t, uint32_t> counts[] = { { 0, 0 }, { 2, 1 }, { 1, 2 } };
    for (auto [inCount, outCount] : counts) {
        // Capturing starts before the resampler is built, so a line logged while the bus counts
        // are set would count towards the single one allowed.
        CapturingLogDestination log(LogLevel::Error);
        RecordingGraph graph;
        auto resampler = makeResampler(graph, 48000, 64, inCount, outCount);
        CallerBlock in(1, 64, 48000), out(1, 64, 48000);
        for (int b = 0; b < 3; ++b) {
            out.fill(7.0f);
            resampler->process(&in.buffer, &out.buffer);
            EXPECT_TRUE(out.allEqual(0.0f));
        }
        EXPECT_EQ(graph.calls, 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].second, "AudioGraphResampler does not support more than 1 input and 1 output bus.");
    }
}

// Passing a list of the wrong length to a supported graph is milder than unsupported counts: it is
// logged once, but the blocks are still processed and return true.
TEST(AudioGraphResampler, LogsBusCountMismatchOnceAndGoesOn) {
    CapturingLogDestination log(LogLevel::Error);
    RecordingGraph graph;
    auto resampler = makeResampler(graph, 48000, 64, 1, 1);
    CallerBlock in(1, 64, 48000), spare(1, 64, 48000), out(1, 64, 48000);
    AudioBusArray<2> inputs;
    // The bus is given the address of the block's buffer, so the blocks are declared ahead of the
    // list and outlive it.
    inputs.getBus(0).setBuffer(&in.buffer);
    inputs.getBus(1).setBuffer(&spare.buffer);
    AudioBusArray<1> outputs(out.buffer);
    for (int b = 0; b < 5; ++b)
        EXPECT_TRUE(resampler->process(inputs, outputs));
    EXPECT_GT(graph.calls, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second,
              "[AudioGraph] Input AudioBusList's number of audio buses (2) must match AudioGraph's number of input "
              "buses (1)");
}

// Switches the caller from mono to stereo in mid-stream, without setting the resampler up again.
TEST(AudioGraphResampler, ChannelCountChangeRebuildsThatSide) {
    RecordingGraph graph;
    auto resampler = makeResampler(graph, 48000, 64, 1, 1);
    CallerBlock mono(1, 64, 48000), monoOut(1, 64, 48000);
    CallerBlock stereo(2, 64, 48000), stereoOut(2, 64, 48000);
    mono.fill(0.25f);
    stereo.fill(0.5f);
    for (int b = 0; b < 6; ++b)
        resampler->process(&mono.buffer, &monoOut.buffer);
    for (int b = 0; b < 6; ++b)
        resampler->process(&stereo.buffer, &stereoOut.buffer);
    // This is the check that covers the input side. Had it stayed mono, the recording graph would
    // have copied channel 0 into both outputs and the level check below could still pass.
    EXPECT_EQ(graph.inputChannels.back(), 2u);
    // Reads the second channel, which the mono blocks didn't have; 0.5 also rules out leftovers of
    // the mono level 0.25.
    EXPECT_NEAR(stereoOut.storage[1][63], 0.5f, 1e-4f);
}

TEST(AudioGraphResampler, RefusesNonsenseConstruction) {
    // Each call has one zero, in turn the rate, the block size and the channel capacity, so each
    // argument is shown to be refused on its own.
    EXPECT_THROW(AudioGraphResampler(0, 512), std::invalid_argument);
    EXPECT_THROW(AudioGraphResampler(48000, 0), std::invalid_argument);
    EXPECT_THROW(AudioGraphResampler(48000, 512, 0), std::invalid_argument);
}
