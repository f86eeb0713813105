/*
 * Pins down how audio formats, singly or in lists, are brought into agreement in place, and how
 * format lists compare, print and assign. Matching returns a bool and may also overwrite its
 * arguments, so the tests check both the result and what the call left in each format. Lists sized
 * at compile time and at run time are mixed freely, because matching, comparison and assignment
 * work through their common list type.
 */
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/AudioBusFormatArray.h>
#include <zentrova/core/AudioBusFormatVector.h>

#include <gtest/gtest.h>

namespace zentrova {
namespace {

const AudioBusFormat kUnset;

// The expected state of both sides is kept next to the result, since a match may write to either
// one.
struct PairCase {
    AudioBusFormat a, b;
    bool result;
    AudioBusFormat aAfter, bAfter;
};

TEST(AudioBusFormat, MatchingCopiesASetFormatOverAnUnsetOne) {
    // A zero channel count is enough to make a format unset. So {48000, 0, 512} is replaced whole
    // by {44100, 1, 256}, rate and frame count included, and not merged field by field. Two unset
    // sides match and keep their differing fields, while two set but different ones fail and stay
    // as they were.
    const PairCase cases[] = {
        {{48000, 2, 512}, kUnset, true, {48000, 2, 512}, {48000, 2, 512}},
        {{48000, 2, 512}, {44100, 2, 512}, false, {48000, 2, 512}, {44100, 2, 512}},
        {{48000, 0, 512}, {44100, 1, 256}, true, {44100, 1, 256}, {44100, 1, 256}},
        {{48000, 0, 512}, {0, 2, 0}, true, {48000, 0, 512}, {0, 2, 0}},
        {{16000, 1, 160}, {16000, 1, 160}, true, {16000, 1, 160}, {16000, 1, 160}},
    };
    for (const auto& c : cases) {
        // The match runs on copies, which leaves the case's inputs intact for the failure message.
        AudioBusFormat a = c.a, b = c.b;
        EXPECT_EQ(AudioBusFormat::matchBusFormats(a, b), c.result) << c.a.toString() << c.b.toString();
        EXPECT_EQ(a, c.aAfter) << a.toString();
        EXPECT_EQ(b, c.bAfter) << b.toString();
    }
}

TEST(AudioBusFormat, TextAndReset) {
    AudioBusFormat format(48000, 2, 512);
    EXPECT_EQ(format.toString(), "(sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 512)");
    EXPECT_TRUE(format.isSet());
    format.reset();
    EXPECT_EQ(format, kUnset);
    EXPECT_FALSE(AudioBusFormat(0, 2, 512).isSet());
    // The largest 32-bit rate has to print as an unsigned number, not as -1.
    EXPECT_EQ(AudioBusFormat(4294967295u, 1, 1).toString(),
              "(sampleRate: 4294967295, numberOfChannels: 1, numberOfFrames: 1)");
}

TEST(AudioBusFormatList, MatchingOneListFillsEveryEntryFromTheFirstSetFormat) {
    // The reference is the second entry, so the fill must also reach back to entry 0. The last
    // entry loses its channel count of 1, because an unset format is overwritten as a whole.
    AudioBusFormatVector fills({kUnset, {48000, 2, 256}, {0, 1, 0}});
    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(fills));
    EXPECT_EQ(fills, AudioBusFormatVector({{48000, 2, 256}, {48000, 2, 256}, {48000, 2, 256}}));

    // Without a reference there is nothing to disagree with: the result is true and {0, 1, 0}
    // stays as it is.
    AudioBusFormatVector none({kUnset, {0, 1, 0}});
    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(none));
    EXPECT_EQ(none, AudioBusFormatVector({kUnset, {0, 1, 0}}));

    // Entry 0 must still be unset after the failure, although a set format comes before the
    // conflicting one. No fill may therefore survive from a list that turns out to disagree.
    AudioBusFormatVector conflict({kUnset, {48000, 2, 256}, {44100, 2, 256}});
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(conflict));
    EXPECT_EQ(conflict, AudioBusFormatVector({kUnset, {48000, 2, 256}, {44100, 2, 256}}));

    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(AudioBusFormatArray<0>()));
}

TEST(AudioBusFormatList, MatchingTwoListsNeedsOneSetFormatAnywhere) {
    // Unlike the one-list form, this one fails when neither list offers a set format, whether the
    // lists are empty or hold only unset entries.
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(AudioBusFormatArray<0>(), AudioBusFormatVector(0)));
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(AudioBusFormatArray<1>(), AudioBusFormatArray<1>()));

    // The lists may differ in length: the single format on the left fills both entries on the
    // right.
    AudioBusFormatVector first({{48000, 1, 128}});
    AudioBusFormatArray<2> second;
    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(first, second));
    EXPECT_EQ(second.getBusFormat(0), AudioBusFormat(48000, 1, 128));
    EXPECT_EQ(second.getBusFormat(1), AudioBusFormat(48000, 1, 128));

    AudioBusFormatVector a({{48000, 1, 128}});
    AudioBusFormatVector b({kUnset, {48000, 2, 128}});
    // The channel counts 1 and 2 conflict, and here too the failure leaves the unset entry of b
    // unfilled.
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(a, b));
    EXPECT_EQ(b.getBusFormat(0), kUnset);

    // The reference may come from the second list.
    AudioBusFormatVector c({kUnset});
    AudioBusFormatVector d({{8000, 1, 160}});
    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(c, d));
    EXPECT_EQ(c.getBusFormat(0), AudioBusFormat(8000, 1, 160));
}

TEST(AudioBusFormatList, SetPartlySetEqualityAndText) {
    AudioBusFormatArray<0> empty;
    // With no entries, "each one is set" holds and "at least one is set" does not, so an empty
    // list is set without being partly set.
    EXPECT_TRUE(empty.isSet());
    EXPECT_FALSE(empty.isPartlySet());
    EXPECT_EQ(empty.toString(), "[]");

    AudioBusFormatVector half({kUnset, {8000, 1, 160}});
    EXPECT_FALSE(half.isSet());
    EXPECT_TRUE(half.isPartlySet());
    EXPECT_EQ(half.toString(), "[(sampleRate: 0, numberOfChannels: 0, numberOfFrames: 0), "
                               "(sampleRate: 8000, numberOfChannels: 1, numberOfFrames: 160)]");
    half.reset();
    EXPECT_FALSE(half.isPartlySet());

    // The common entry is equal, but lists of different length are never equal, even if the
    // surplus entry is unset.
    AudioBusFormatVector prefix({{8000, 1, 160}});
    AudioBusFormatVector longer({{8000, 1, 160}, kUnset});
    EXPECT_NE(prefix, longer);
    EXPECT_EQ(AudioBusFormatArray<0>(), AudioBusFormatVector(0));
}

TEST(AudioBusFormatList, AssignmentCopiesCommonEntriesAndKeepsTheCount) {
    AudioBusFormatVector three({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    AudioBusFormatVector one(1);
    // Only as many entries are copied as both lists have, here one of three, and the target is not
    // resized.
    one = three;
    EXPECT_EQ(one.getNumberOfBuses(), 1u);
    EXPECT_EQ(one.getBusFormat(0), AudioBusFormat(1, 1, 1));

    AudioBusFormatVector big(3);
    // Assigning from a temporary follows the same rule: the target keeps its three buses instead
    // of taking over the size of one.
    big = AudioBusFormatVector({{9, 9, 9}});
    EXPECT_EQ(big.getNumberOfBuses(), 3u);
    EXPECT_EQ(big.getBusFormat(0), AudioBusFormat(9, 9, 9));
    EXPECT_EQ(big.getBusFormat(1), kUnset);

    AudioBusFormatArray<2> array;
    // Assigning through the base reference works between the two kinds of list, and two of the
    // three entries fit.
    AudioBusFormatList& asList = array;
    asList = three;
    EXPECT_EQ(array.getBusFormat(1), AudioBusFormat(2, 2, 2));
    AudioBusFormatArray<4> wide;
    wide = array;
    AudioBusFormatList& wideList = wide;
    // Only entry 0 has a counterpart. Entry 1 keeps the {2, 2, 2} that came from the two-entry
    // array, and entry 2 was never written.
    wideList = AudioBusFormatVector({{5, 5, 5}});
    EXPECT_EQ(wide.getBusFormat(0), AudioBusFormat(5, 5, 5));
    EXPECT_EQ(wide.getBusFormat(1), AudioBusFormat(2, 2, 2));
    EXPECT_EQ(wide.getBusFormat(2), kUnset);
}

} // namespace
} // namespace zentrova
