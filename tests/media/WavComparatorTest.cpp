/*
 * Pins down when two recordings count as equal and what the comparison logs on the way. The tests
 * go from raw buffers, through encoded WAV bytes and files, to float samples with their rate and
 * channels. Exact matches pass at once; recordings that differ but are long enough get a second,
 * tolerant comparison that leaves out the final 48,000 samples of these 48 kHz mono signals and
 * accepts a small share of differences. That second comparison logs a summary at Error level even
 * when it passes, so the tests check the result and the log text together.
 */
#include <zentrova/media/WavComparator.h>
#include <zentrova/media/WavEncoder.h>

#include "../support/CapturingLogDestination.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Keeps the order of logging, so comparing the result with a one-element vector also proves that
// nothing else was logged at that level.
std::vector<std::string> messagesAt(const CapturingLogDestination& log, LogLevel level) {
    std::vector<std::string> out;
    for (const auto& [l, m] : log.lines())
        if (l == level)
            out.push_back(m);
    return out;
}

} // namespace

TEST(WavComparator, BuffersMatchWithinFloatEpsilonOrExactly) {
    // The value of close is one float epsilon above 1.0, the smallest step a float can take there,
    // and still counts as equal.
    const float one = 1.0f, more = 1.1f, close = 1.0f + 1.1920929e-7f;
    EXPECT_FALSE(compareBuffers<float>(&one, &more, 1));
    EXPECT_FALSE(compareBuffers<float>(&more, &one, 1));
    EXPECT_TRUE(compareBuffers<float>(&one, &close, 1));
    // With a count of 0 no element is looked at, so even different values match.
    EXPECT_TRUE(compareBuffers<float>(&one, &more, 0));
    const short a[3] = {1, 2, 3}, b[3] = {1, 2, 4};
    EXPECT_TRUE(compareBuffers<short>(a, b, 2));
    EXPECT_FALSE(compareBuffers<short>(a, b, 3));
}

TEST(WavComparator, IdenticalFilesCompareTrueWithOnlyTheDebugLine) {
    TemporaryDirectory dir;
    const std::vector<uint8_t> bytes = WavEncoder::encode(sineShorts(60000, 1, 48000), 48000, 1);
    ASSERT_TRUE(writeBytes(dir.file("a.wav"), bytes));
    ASSERT_TRUE(writeBytes(dir.file("b.wav"), bytes));
    // Created after the files are written, so the single line expected below comes from the
    // comparison alone.
    CapturingLogDestination log;
    EXPECT_TRUE(compareWavFiles(dir.file("a.wav"), dir.file("b.wav")));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].first, LogLevel::Debug);
    EXPECT_EQ(log.lines()[0].second,
              "[WavComparator] Comparing wav files: \n\t - " + dir.file("a.wav") + "\n\t - " + dir.file("b.wav"));
}

TEST(WavComparator, ShortRecordingsThatDifferCompareFalseWithoutASummary) {
    // At 40,000 samples the recordings are shorter than the 48,000 left out of the tolerant
    // comparison, so one differing sample is enough to fail and no summary is logged.
    std::vector<short> a(40000, 0), b(40000, 0);
    b[20000] = 1000;
    CapturingLogDestination log;
    EXPECT_FALSE(compareWavData(WavEncoder::encode(a, 48000, 1), WavEncoder::encode(b, 48000, 1)));
    EXPECT_TRUE(log.lines().empty());
}

TEST(WavComparator, UpToOnePercentOfDifferingSamplesPasses) {
    struct Case {
        size_t length;
        size_t differing;   // among the first samples, from index 100
        bool result;
        int percent;
    };
    // 500 of 100,000 compared (0.5 %) pass; 1,500 (1.5 %) fail; with exactly 48,000 samples nothing
    // is compared and the share printed is 0.
    const Case cases[] = {{148000, 500, true, 0}, {148000, 1500, false, 1}, {48000, 500, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.differing);
        std::vector<short> a(c.length, 0), b(c.length, 0);
        for (size_t i = 0; i < c.differing; ++i)
            b[100 + i] = 100;
        // A new log for each case, because the expected vectors below hold the messages of one
        // comparison only.
        CapturingLogDestination log;
        EXPECT_EQ(compareWavData(WavEncoder::encode(a, 48000, 1), WavEncoder::encode(b, 48000, 1)), c.result);
        const size_t compared = c.length - 48000;
        // For 148,000 samples, 100,000 are compared and the 500 changed ones at 100 to 599 all
        // count. For 48,000 samples compared is 0, and the condition keeps the unsigned
        // subtraction from wrapping round.
        const size_t counted = std::min(c.differing, compared > 100 ? compared - 100 : 0);
        std::ostringstream expected;
        // The share is printed as a whole number, cut off rather than rounded: 1,500 of 100,000 is
        // 1.5 % and prints as 1, with lastDiff 1599.
        if (counted > 0)
            expected << counted << " values different, " << c.percent << "%, maxDiff: " << (100 / 32767.0f)
                     << ", firstDiff: 100, lastDiff: " << (99 + counted) << ", fail: " << (c.result ? 0 : 1);
        else
            expected << "0 values different, 0%, maxDiff: -1, firstDiff: -1, lastDiff: -1, fail: 0";
        EXPECT_EQ(messagesAt(log, LogLevel::Error), std::vector<std::string>{expected.str()});
        EXPECT_EQ(messagesAt(log, LogLevel::Debug),
                  std::vector<std::string>{"samples not matched size1: " + std::to_string(c.length) +
                                           " size2: " + std::to_string(c.length)});
    }
}

// A NaN is no number: against a number it differs, wherever it stands, so a recording full of NaN
// matches nothing; two NaN (or two equal infinities) are the same sample.
TEST(WavComparator, NaNAgainstANumberIsADifference) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Of 100,000 samples the first 52,000 are compared, which gives the count and the lastDiff of
    // 51999 expected below.
    const std::vector<float> numbers(100000, 0.25f);
    std::vector<float> nans(100000, nan);
    CapturingLogDestination log;
    EXPECT_FALSE(compareAudioData(nans, 48000, 1, numbers, 48000, 1));
    EXPECT_FALSE(compareAudioData(numbers, 48000, 1, nans, 48000, 1));
    ASSERT_EQ(messagesAt(log, LogLevel::Error).size(), 2u);
    EXPECT_EQ(messagesAt(log, LogLevel::Error)[0],
              "52000 values different, 100%, maxDiff: inf, firstDiff: 0, lastDiff: 51999, fail: 1");

    EXPECT_TRUE(compareAudioData(nans, 48000, 1, nans, 48000, 1));
    std::vector<float> infinities(100000, inf);
    EXPECT_TRUE(compareAudioData(infinities, 48000, 1, infinities, 48000, 1));
    EXPECT_FALSE(compareAudioData(infinities, 48000, 1, numbers, 48000, 1));
    // A few NaN among numbers count like any other differing sample.
    std::vector<float> someNans = numbers;
    // The last NaN lands at index 49950, inside the compared 52,000, so all 1000 count, about 1.9
    // %.
    for (size_t i = 0; i < 1000; ++i)
        someNans[i * 50] = nan;
    EXPECT_FALSE(compareAudioData(someNans, 48000, 1, numbers, 48000, 1)) << "1000 of 52000: above 1 %";
    someNans.assign(numbers.begin(), numbers.end());
    // One sample in 52,000 is far below 1 %, so a single NaN is tolerated.
    someNans[7] = nan;
    EXPECT_TRUE(compareAudioData(numbers, 48000, 1, someNans, 48000, 1));
}

TEST(WavComparator, InputThatIsNotWavComparesFalse) {
    const std::vector<uint8_t> wav = WavEncoder::encode(sineShorts(60000, 1, 48000), 48000, 1);
    const std::vector<uint8_t> page = {'<', 'h', 't', 'm', 'l', '>'};
    CapturingLogDestination log;
    // The page is tried on both sides, since either input may be the one that cannot be decoded.
    EXPECT_FALSE(compareWavData(wav, page));
    EXPECT_FALSE(compareWavData(page, wav));
    EXPECT_FALSE(compareWavFiles("/nonexistent/a.wav", "/nonexistent/b.wav"));
}
