/*
 * Checks the copying and clearing of audio between planar and interleaved buffers, and the test of
 * whether a list of bus formats agrees. Two holders own sample storage with guard values behind it
 * and expose it through an AudioBuffer view. A typical test fills a source with a pattern that
 * encodes channel and frame, runs the copy, then reads the samples back and checks that the guards
 * still hold. Fresh storage starts at -1, so a sample that was set to zero can be told from one
 * that was never written.
 */
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/graph/CallerBuses.h>

#include <gtest/gtest.h>

#include <vector>

using namespace zentrova;

namespace {

// Planar storage with a guard band after every channel, so a copy that writes past the view's
// frames shows up as a changed guard value.
struct Planar {
    // The value must not occur in the test data. With at most 16 frames the pattern gives 0 to 15,
    // 100 to 115 and so on, so neither a stray pattern sample nor a stray zero can pass for a
    // guard.
    static constexpr float kGuard = 99.0f;
    static constexpr unsigned kGuardFrames = 4;

    // The view is given the address of the pointer array while its entries are still null; the
    // body then fills them in. This works because neither vector is resized afterwards, so the
    // addresses stay valid.
    Planar(unsigned channels, unsigned frames, unsigned rate = 48000)
        : storage(channels, std::vector<float>(frames + kGuardFrames, kGuard)), pointers(channels),
          buffer(channels, frames, false, rate, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c) {
            pointers[c] = storage[c].data();
            for (unsigned f = 0; f < frames; ++f)
                storage[c][f] = -1.0f;
        }
    }
    // Reads the storage and not the view. With 8 frames each channel holds 12 values, and indices
    // 8 to 11 must still be the guard.
    bool guardsIntact() const {
        for (const auto& channel : storage)
            for (size_t f = channel.size() - kGuardFrames; f < channel.size(); ++f)
                if (channel[f] != kGuard)
                    return false;
        return true;
    }

    // The order of these members matters: the buffer's initializer takes pointers.data(), so the
    // pointers have to be constructed before it.
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// One interleaved block with a guard band after it.
struct Interleaved {
    // The default rate differs from the planar holder's 48000, so a copy between the two shows
    // whether the rate was carried over.
    Interleaved(unsigned channels, unsigned frames, unsigned rate = 44100)
        : storage(channels * frames + Planar::kGuardFrames, Planar::kGuard),
          buffer(channels, frames, rate, storage.data()) {
        for (unsigned i = 0; i < channels * frames; ++i)
            storage[i] = -1.0f;
    }
    // There is a single guard band after the last frame: for 2 channels of 8 frames the samples
    // fill 0 to 15 and the guard 16 to 19.
    bool guardsIntact() const {
        for (size_t i = storage.size() - Planar::kGuardFrames; i < storage.size(); ++i)
            if (storage[i] != Planar::kGuard)
                return false;
        return true;
    }

    std::vector<float> storage;
    AudioBuffer<float> buffer;
};

// Sample (c, f) = 100 c + f, so every misplaced sample is visible.
template <typename Holder> void fillPattern(Holder& h) {
    // Writing through setSample leaves the layout to the buffer, so one loop serves both holders.
    for (unsigned c = 0; c < h.buffer.getNumberOfChannels(); ++c)
        for (unsigned f = 0; f < h.buffer.getNumberOfFrames(); ++f)
            h.buffer.setSample(c, f, static_cast<float>(100 * c + f));
}

} // namespace

TEST(CallerBuses, DeinterleavesStereoCallerInputIntoPlanarChannels) {
    Interleaved caller(2, 8);
    fillPattern(caller);
    Planar graph(2, 8);
    copyCallerBuffer(caller.buffer, graph.buffer);
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned f = 0; f < 8; ++f)
            EXPECT_EQ(graph.buffer.getSample(c, f), 100.0f * c + f) << c << "," << f;
    // The destination was built with 48000, so it must have taken the source's rate.
    EXPECT_EQ(graph.buffer.getSampleRate(), 44100u);
    EXPECT_TRUE(graph.guardsIntact());
}

TEST(CallerBuses, InterleavesPlanarChannelsIntoStereoCallerOutput) {
    Planar graph(2, 8);
    fillPattern(graph);
    Interleaved caller(2, 8);
    copyCallerBuffer(graph.buffer, caller.buffer);
    // The raw storage is read here, not getSample, so the interleaved order itself is checked:
    // frame 3 has its left sample 3 at index 6 and its right sample 103 at index 7.
    for (unsigned f = 0; f < 8; ++f) {
        EXPECT_EQ(caller.storage[2 * f], static_cast<float>(f));
        EXPECT_EQ(caller.storage[2 * f + 1], 100.0f + f);
    }
    EXPECT_EQ(caller.buffer.getSampleRate(), 48000u);
    EXPECT_TRUE(caller.guardsIntact());
}

struct ShapeCase {
    unsigned sourceChannels, sourceFrames;
    bool sourceInterleaved;
    unsigned destinationChannels, destinationFrames;
    bool destinationInterleaved;
};

// Going from 3x8 to 2x6 drops the third channel and frames 6 and 7. Going from 2x5 to 4x8 keeps
// ten samples and needs zeros in frames 5 to 7 of the first two channels and in all of the last
// two.
TEST(CallerBuses, CopiesTheCommonPartOfAnyTwoShapesAndZeroFillsTheRest) {
    const ShapeCase cases[] = {
        {2, 8, false, 2, 8, false}, {1, 8, false, 2, 8, false},  {4, 8, false, 2, 8, false},
        {2, 4, false, 2, 8, false}, {2, 16, false, 2, 8, false}, {3, 8, true, 2, 6, false},
        {2, 5, true, 4, 8, false},  {2, 8, false, 3, 5, true},   {4, 8, false, 2, 12, true},
        {2, 8, true, 2, 8, true},
    };
    for (const auto& s : cases) {
        SCOPED_TRACE(testing::Message()
                     << s.sourceChannels << "x" << s.sourceFrames << (s.sourceInterleaved ? "i" : "p")
                     << " -> " << s.destinationChannels << "x" << s.destinationFrames
                     << (s.destinationInterleaved ? "i" : "p"));
        // Both layouts are built for every case and the flags choose which one takes part; only
        // the chosen source gets the pattern.
        Planar planarSource(s.sourceChannels, s.sourceFrames);
        Interleaved interleavedSource(s.sourceChannels, s.sourceFrames);
        AudioBuffer<float>& source = s.sourceInterleaved ? interleavedSource.buffer : planarSource.buffer;
        if (s.sourceInterleaved)
            fillPattern(interleavedSource);
        else
            fillPattern(planarSource);

        Planar planarDestination(s.destinationChannels, s.destinationFrames);
        Interleaved interleavedDestination(s.destinationChannels, s.destinationFrames);
        AudioBuffer<float>& destination =
            s.destinationInterleaved ? interleavedDestination.buffer : planarDestination.buffer;

        copyCallerBuffer(source, destination);

        for (unsigned c = 0; c < s.destinationChannels; ++c)
            for (unsigned f = 0; f < s.destinationFrames; ++f) {
                // A sample is expected from the source only if both its channel and its frame
                // exist there; anything else has to be zero, not the initial -1.
                const bool common = c < s.sourceChannels && f < s.sourceFrames;
                EXPECT_EQ(destination.getSample(c, f), common ? 100.0f * c + f : 0.0f) << c << "," << f;
            }
        EXPECT_TRUE(planarDestination.guardsIntact());
        EXPECT_TRUE(interleavedDestination.guardsIntact());
        // The copy must keep the destination's shape and not take over the source's.
        EXPECT_EQ(destination.getNumberOfChannels(), s.destinationChannels);
        EXPECT_EQ(destination.getNumberOfFrames(), s.destinationFrames);
    }
}

TEST(CallerBuses, SourceWithoutBlocksGivesSilence) {
    // The buffer claims 2 channels of 8 frames but has no channel array, so the shape alone does
    // not say that there are samples to read.
    AudioBuffer<float> empty(2, 8, false, 48000, nullptr);
    Planar graph(2, 8);
    copyCallerBuffer(empty, graph.buffer);
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned f = 0; f < 8; ++f)
            EXPECT_EQ(graph.buffer.getSample(c, f), 0.0f);
}

// A destination short of blocks (no channel array, or a null channel in it) is left alone: the
// blocks it does have keep their samples, and the source is only read.
TEST(CallerBuses, DestinationWithoutBlocksIsLeftAlone) {
    Planar graph(2, 8);
    fillPattern(graph);
    // A full copy of the samples, guards included, to compare with once all the calls are done.
    const auto source = graph.storage;

    // Nothing can be compared on this destination; the two calls only have to return without
    // writing through the missing array.
    AudioBuffer<float> empty(2, 8, false, 44100, nullptr);
    copyCallerBuffer(graph.buffer, empty);
    clearCallerBuffer(empty);

    Planar partial(2, 8, 44100); // -1 in every sample, unlike the source's pattern
    const auto before = partial.storage;
    // Only the view's pointer is cleared. Channel 0 could still be written, yet it must keep its
    // -1 values too: one null channel stops the whole copy or clear, not just its own part.
    partial.pointers[1] = nullptr;
    copyCallerBuffer(graph.buffer, partial.buffer);
    EXPECT_EQ(partial.storage, before) << "copy into a destination with a null channel";
    clearCallerBuffer(partial.buffer);
    EXPECT_EQ(partial.storage, before) << "clear of a destination with a null channel";

    EXPECT_EQ(graph.storage, source);
}

TEST(CallerBuses, ClearsBothLayoutsWithinTheirBounds) {
    Planar planar(3, 8);
    fillPattern(planar);
    clearCallerBuffer(planar.buffer);
    Interleaved interleaved(2, 8);
    fillPattern(interleaved);
    clearCallerBuffer(interleaved.buffer);
    for (unsigned f = 0; f < 8; ++f) {
        for (unsigned c = 0; c < 3; ++c)
            EXPECT_EQ(planar.buffer.getSample(c, f), 0.0f);
        for (unsigned c = 0; c < 2; ++c)
            EXPECT_EQ(interleaved.buffer.getSample(c, f), 0.0f);
    }
    EXPECT_TRUE(planar.guardsIntact());
    EXPECT_TRUE(interleaved.guardsIntact());
}

struct FormatsCase {
    std::vector<AudioBusFormat> formats;
    bool agree;
};

// An empty list agrees, since nothing in it conflicts. A zero rate or frame count is refused even
// in a list of one, while zero channels are accepted.
TEST(CallerBuses, CallerFormatsAgreeOnRateAndFramesButNotChannels) {
    const FormatsCase cases[] = {
        {{}, true},
        {{{48000, 2, 512}}, true},
        {{{48000, 2, 512}, {48000, 1, 512}}, true},
        {{{48000, 0, 512}}, true},
        {{{48000, 2, 512}, {44100, 2, 512}}, false},
        {{{48000, 2, 512}, {48000, 2, 256}}, false},
        {{{48000, 2, 0}}, false},
        {{{0, 2, 512}}, false},
        {{{48000, 2, 512}, {0, 2, 512}}, false},
    };
    for (const auto& c : cases) {
        AudioBusFormatVector formats(c.formats);
        EXPECT_EQ(callerFormatsAgree(formats), c.agree) << formats.toString();
        // Compared with a vector built afresh from the table, so a change made to the argument
        // during the check would show.
        EXPECT_EQ(formats, AudioBusFormatVector(c.formats)) << "formats must not change";
    }
}
