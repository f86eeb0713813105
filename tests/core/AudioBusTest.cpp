/*
 * Exercises buses that point at audio buffers held by the caller, alone and in lists: which format
 * they report, and what copying and clearing do when one side has no buffer. A test builds sample
 * storage, attaches its view to a bus, acts through the bus or list and then looks at the samples
 * directly. The storage has to outlive each bus that uses it. A list rewrites its one format list
 * at a getFormat call, so a reference from an earlier call shows the newer values.
 */
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/graph/AudioBusSpan.h>

#include <gtest/gtest.h>

#include <vector>

namespace zentrova {
namespace {

// Planar float storage with its own view.
struct Planar {
    // The view receives the address of the pointer array while its entries are still null, and the
    // body fills them in afterwards. This depends on the array keeping its size and place from
    // then on.
    Planar(unsigned channels, unsigned frames, unsigned rate, float fill)
        : samples(channels, std::vector<float>(frames, fill)), pointers(channels),
          view(channels, frames, false, rate, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c) {
            pointers[c] = samples[c].data();
        }
    }
    // Members are initialised in the order they are declared, so pointers must stay ahead of view,
    // which takes its address. A copied Planar would still hold pointers into the original's
    // samples, so each one is used where it was built.
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    AudioBuffer<float> view;
};

TEST(AudioBus, FormatComesFromTheFixedFormatThenTheBuffer) {
    Planar block(2, 256, 44100, 0.0f);
    AudioBus bus(&block.view);
    EXPECT_EQ(bus.getFormat(), AudioBusFormat(44100, 2, 256));
    // The fixed format wins although the buffer says 44100, 2, 256.
    bus.setFormat({48000, 1, 128});
    EXPECT_EQ(bus.getFormat(), AudioBusFormat(48000, 1, 128));
    // With zero channels the fixed format counts as unset, and the bus falls back to the buffer's
    // format as a whole: the 48000 is not mixed in.
    bus.setFormat({48000, 0, 128});
    EXPECT_EQ(bus.getFormat(), AudioBusFormat(44100, 2, 256));
    EXPECT_EQ(AudioBus().getFormat(), AudioBusFormat());
    EXPECT_FALSE(AudioBus().isConnected());
}

TEST(AudioBus, CopyFromAnUnconnectedBusSilences) {
    // Starting from 1.0 tells written silence apart from samples left alone.
    Planar destination(1, 4, 0, 1.0f);
    AudioBus bus(&destination.view);
    bus.copyFrom(AudioBus());
    EXPECT_EQ(destination.samples[0], std::vector<float>(4, 0.0f));

    Planar source(1, 4, 16000, 0.5f);
    bus.copyFrom(AudioBus(&source.view));
    EXPECT_EQ(destination.samples[0], std::vector<float>(4, 0.5f));
    // The copy carries the sample rate along with the samples: this view started with a rate of 0.
    EXPECT_EQ(destination.view.getSampleRate(), 16000u);
}

TEST(AudioBus, UnconnectedDestinationsAreLeftAlone) {
    Planar source(1, 4, 16000, 0.5f);
    AudioBus unconnected;
    // There is nothing to compare after these calls. The test is that they return normally with no
    // buffer to write to.
    unconnected.copyFrom(AudioBus(&source.view));
    unconnected.clear();
    AudioBusArray<2> list;
    list.copyFrom(AudioBusArray<2>(source.view));
    list.clear();
    EXPECT_FALSE(list.getBus(0).isConnected());
}

TEST(AudioBusArray, WrapsOneBufferAndReportsFormats) {
    Planar block(2, 64, 48000, 0.0f);
    AudioBusArray<2> list(block.view);
    EXPECT_EQ(list.getNumberOfBuses(), 2u);
    EXPECT_TRUE(list.getBus(0).isConnected());
    // The buffer goes to the first bus only, and the others start unconnected.
    EXPECT_FALSE(list.getBus(1).isConnected());
    AudioBusFormatList& formats = list.getFormat();
    EXPECT_EQ(formats.getBusFormat(0), AudioBusFormat(48000, 2, 64));
    EXPECT_EQ(formats.getBusFormat(1), AudioBusFormat());

    // The list reflects the buses at the time of the call only.
    formats.getBusFormat(0).reset();
    EXPECT_EQ(list.getBus(0).getFormat(), AudioBusFormat(48000, 2, 64));
    // This second call writes entry 0 again from the bus, which undoes the reset made through the
    // reference.
    EXPECT_EQ(list.getFormat().getBusFormat(0), AudioBusFormat(48000, 2, 64));

    AudioBus fixed;
    fixed.setFormat({8000, 1, 80});
    // A bus without a buffer still brings its fixed format into a list built from it.
    AudioBusArray<1> fromBus(fixed);
    EXPECT_EQ(fromBus.getFormat().getBusFormat(0), AudioBusFormat(8000, 1, 80));
    EXPECT_EQ(AudioBusArray<0>().getNumberOfBuses(), 0u);
}

// Every kind of list answers getFormat alike: each bus's format as it stands at the call (its
// fixed format, else its buffer's, else unset), in the list's one format list, which the next call
// rewrites from the buses as they are then.
TEST(AudioBusList, EveryKindReportsEachBusFormatAsItStandsAtTheCall) {
    Planar stereo(2, 64, 48000, 0.0f), mono(1, 32, 22050, 0.0f);
    AudioBusArray<3> array;
    AudioBusVector vector(3);
    AudioBus spanBuses[3];
    AudioBusFormat spanFormats[3];
    // The span works on the two plain arrays it is given, so the count of 3 has to fit both.
    AudioBusSpan span(spanBuses, spanFormats, 3);
    // Holding each list by its base reference lets one loop body test the three kinds.
    struct Kind {
        const char* name;
        AudioBusList& list;
    };
    const Kind kinds[] = {{"array", array}, {"vector", vector}, {"span", span}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        AudioBusList& list = kind.list;
        list.getBus(0).setBuffer(&stereo.view);
        list.getBus(2).setFormat({8000, 1, 80});
        AudioBusFormatList& formats = list.getFormat();
        ASSERT_EQ(formats.getNumberOfBuses(), 3u);
        EXPECT_EQ(formats.getBusFormat(0), AudioBusFormat(48000, 2, 64));
        EXPECT_EQ(formats.getBusFormat(1), AudioBusFormat());
        EXPECT_EQ(formats.getBusFormat(2), AudioBusFormat(8000, 1, 80));

        // Every bus changes between the two calls: bus 0 loses its buffer, bus 1 gains one, and
        // bus 2 gets one that its fixed format must outrank.
        list.getBus(0).setBuffer(nullptr);
        list.getBus(1).setBuffer(&mono.view);
        list.getBus(2).setBuffer(&stereo.view);
        AudioBusFormatList& again = list.getFormat();
        // Both calls return the same object, so a caller that needs the earlier formats has to
        // copy them first.
        EXPECT_EQ(&again, &formats);
        EXPECT_EQ(again.getBusFormat(0), AudioBusFormat());
        EXPECT_EQ(again.getBusFormat(1), AudioBusFormat(22050, 1, 32));
        EXPECT_EQ(again.getBusFormat(2), AudioBusFormat(8000, 1, 80)) << "the fixed format wins over the buffer";
    }
    // The span writes its formats into the storage it was given.
    EXPECT_EQ(spanFormats[1], AudioBusFormat(22050, 1, 32));
    EXPECT_EQ(AudioBusArray<0>().getFormat().getNumberOfBuses(), 0u);
}

TEST(AudioBusVector, CopyFromAndClearWalkEveryBus) {
    Planar a(1, 3, 8000, 1.0f), b(1, 3, 8000, 2.0f);
    // The fill of 9 matches neither the source values nor silence, so a bus that was skipped would
    // show.
    Planar x(1, 3, 0, 9.0f), y(1, 3, 0, 9.0f), z(1, 3, 0, 9.0f);
    AudioBusVector source(3);
    source.getBus(0).setBuffer(&a.view);
    source.getBus(2).setBuffer(&b.view);
    AudioBusVector destination(3);
    destination.getBus(0).setBuffer(&x.view);
    destination.getBus(1).setBuffer(&y.view);
    destination.getBus(2).setBuffer(&z.view);

    destination.copyFrom(source);
    EXPECT_EQ(x.samples[0], std::vector<float>(3, 1.0f));
    EXPECT_EQ(y.samples[0], std::vector<float>(3, 0.0f)); // source bus 1 is unconnected
    EXPECT_EQ(z.samples[0], std::vector<float>(3, 2.0f));

    destination.clear();
    EXPECT_EQ(x.samples[0], std::vector<float>(3, 0.0f));
    EXPECT_EQ(z.samples[0], std::vector<float>(3, 0.0f));
}

TEST(AudioBusVector, CopyFromAShorterListSilencesTheRest) {
    Planar a(1, 2, 8000, 1.0f), x(1, 2, 0, 9.0f), y(1, 2, 0, 9.0f);
    AudioBusVector destination(2);
    destination.getBus(0).setBuffer(&x.view);
    destination.getBus(1).setBuffer(&y.view);
    // The source has one bus for two destinations. The second has no counterpart and must end as
    // zeros instead of keeping its 9s.
    destination.copyFrom(AudioBusVector(a.view));
    EXPECT_EQ(x.samples[0], std::vector<float>(2, 1.0f));
    EXPECT_EQ(y.samples[0], std::vector<float>(2, 0.0f));
}

TEST(AudioBusVector, OneBusFormsAndFormats) {
    Planar block(1, 32, 22050, 0.0f);
    AudioBusVector overBuffer(block.view);
    EXPECT_EQ(overBuffer.getNumberOfBuses(), 1u);
    EXPECT_EQ(overBuffer.getFormat().toString(),
              "[(sampleRate: 22050, numberOfChannels: 1, numberOfFrames: 32)]");
    AudioBusVector copy(overBuffer.getBus(0));
    // Copying a bus copies the link to the buffer, not the samples: both buses now refer to the
    // same view.
    EXPECT_EQ(copy.getBus(0).getBuffer(), &block.view);
    AudioBusVector copied(copy);
    EXPECT_EQ(copied.getNumberOfBuses(), 1u);
}

} // namespace
} // namespace zentrova
