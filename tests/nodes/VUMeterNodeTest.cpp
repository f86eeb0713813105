/*
 * Tests the VU meter at three depths: the window-length and table arithmetic alone, the node fed
 * block by block, and the node compared with sox. The node tests share one path: build the node,
 * negotiate a format, hand it blocks, then read the levels. Negotiation comes first because rate
 * and block length decide how many blocks the averaging window holds. Expected dB figures are 10 x
 * log10 of an amplitude, so a constant 0.5 reads -3.0103.
 */
#include <zentrova/nodes/VUMeter.h>
#include <zentrova/nodes/VUMeterNode.h>

#include "../media/MediaTestSignals.h"
#include "../support/CapturingLogDestination.h"
#include "../support/ToolRunner.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class VUMeterNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// Offers the node a single input bus through its sink base class and returns whether it accepted.
// Each accepted call also puts the published levels back to their start values.
bool negotiate(VUMeterNode& node, unsigned rate, unsigned channels, unsigned frames) {
    AudioBusFormatVector formats(std::vector<AudioBusFormat>{AudioBusFormat(rate, channels, frames)});
    return static_cast<AudioSinkNode&>(node).setBusFormats(formats);
}

// The bus only lives for this call and points at the block's own buffer, so the block must outlive
// it. A refusal is recorded but does not stop the calling test.
void consume(VUMeterNode& node, Block& block) {
    AudioBus bus(&block.buffer);
    EXPECT_TRUE(node.consume(bus));
}

// A mono file's samples as floats, through libsndfile.
std::vector<float> readMono(const std::string& path) {
    // libsndfile wants the format field zeroed before a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // An empty result makes the caller's sample count check fail, so an unreadable file cannot
    // pass for silence.
    if (file == nullptr)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(info.channels, 1);
    // A short read shrinks the vector to what was really read, so the caller's size check catches
    // a truncated file instead of measuring trailing zeros.
    samples.resize(static_cast<size_t>(read));
    return samples;
}

} // namespace

TEST(VUMeter, WindowLengthsAndTheMeterTable) {
    struct WindowCase {
        unsigned rate, frames;
        float durationMs;
        uint32_t length;
    };
    // The length is the duration in blocks, rounded: 48000 / 512 x 0.1 s = 9.375, so 9. It never
    // drops below 1, which covers zero, negative and NaN durations as well as a zero rate or block
    // length. Two ceilings apply: 60 s of time and 65536 entries, so one-frame blocks at 768 kHz,
    // 46,080,000 of them in 60 s, stop at 65536.
    const WindowCase windows[] = {
        {48000, 512, 100.0f, 9},                             // 9.375
        {44100, 512, 100.0f, 9},                             // 8.61
        {48000, 512, 0.0f, 1},     {48000, 4800, 150.0f, 2}, // 1.5 rounds away from zero
        {48000, 512, -20.0f, 1},   {48000, 512, std::numeric_limits<float>::quiet_NaN(), 1},
        {48000, 1, 1e30f, 65536},  {768000, 1, 60000.0f, 65536},
        {48000, 48000, 1e30f, 60}, // held to 60 s
        {0, 512, 100.0f, 1},       {48000, 0, 100.0f, 1},
    };
    for (const WindowCase& w : windows)
        EXPECT_EQ(VUMeter::historyLengthFor(w.rate, w.frames, w.durationMs), w.length)
            << w.rate << " " << w.frames << " " << w.durationMs;

    struct Entry {
        unsigned index;
        double value;
    };
    // The tolerance is relative with a tiny absolute part, because entry 299 is exactly zero and a
    // purely relative one would leave it no room.
    for (const Entry e : {Entry{0, 1.0}, Entry{5, 0.793522}, Entry{15, 0.499616}, Entry{50, 0.0988013},
                          Entry{100, 0.00966902}, Entry{150, 0.000917477}, Entry{200, 0.000078429},
                          Entry{295, 0.00000000939206}, Entry{299, 0.0}})
        EXPECT_NEAR(VUMeter::tableEntry(e.index), e.value, e.value * 1e-5 + 1e-12) << e.index;
    // These values fit an index of five entries per whole dB with the fraction dropped: -0.5 gives
    // entry 0, and -59.9 gives 59 x 5 = 295. From -60 down the table is not needed and the result
    // is 0.
    EXPECT_EQ(VUMeter::meterValue(-0.5f), 1.0f);
    EXPECT_EQ(VUMeter::meterValue(-1.0f), VUMeter::tableEntry(5));
    EXPECT_EQ(VUMeter::meterValue(-59.9f), VUMeter::tableEntry(295));
    EXPECT_EQ(VUMeter::meterValue(-60.0f), 0.0f);
    EXPECT_EQ(VUMeter::meterValue(0.0f), 1.0f);
}

TEST_F(VUMeterNodeTest, ConstantHalfFillsTheWindowOneNinthAtATime) {
    VUMeterNode node(ZVAnyMap{});
    EXPECT_EQ(node.getLevelDBFS(), -160.0f);
    ASSERT_TRUE(negotiate(node, 48000, 1, 512));
    Block half(1, 512, 48000, 0.5f);
    consume(node, half);
    // The fresh entries read 0 and -160, so the first block's means are a ninth of the way there.
    EXPECT_NEAR(node.getLevel(), 0.499616 / 9.0, 1e-6);
    EXPECT_NEAR(node.getPeak(), 0.499616 / 9.0, 1e-6);
    // One block at -3.0103 and eight entries at -160 average to about -142.56. The dB mean is
    // taken over dB values, not computed from the mean level.
    EXPECT_NEAR(node.getLevelDBFS(), (-3.0103 - 8.0 * 160.0) / 9.0, 1e-3);
    // Starts at 1 because one block is already in; eight more replace the last start entries of
    // the nine-block window.
    for (int block = 1; block < 9; ++block)
        consume(node, half);
    EXPECT_NEAR(node.getLevel(), 0.499616, 1e-5);
    EXPECT_NEAR(node.getPeak(), 0.499616, 1e-5);
    EXPECT_NEAR(node.getLevelDBFS(), -3.0103, 1e-3);
    EXPECT_NEAR(node.getPeakDBFS(), -3.0103, 1e-3);
    EXPECT_NEAR(ZVAny::convert<float>(node.getValue("level").value()), 0.499616, 1e-5);

    // An RMS of 0.8 (about -0.97 dB) reads a full meter.
    VUMeterNode loud(ZVAnyMap{{"smoothingDurationMs", ZVAny(0)}});
    // A duration of 0 gives a window of one entry, so a single block shows its full value at once.
    ASSERT_TRUE(negotiate(loud, 48000, 1, 512));
    Block point8(1, 512, 48000, 0.8f);
    consume(loud, point8);
    EXPECT_EQ(loud.getLevel(), 1.0f);
    EXPECT_NEAR(loud.getLevelDBFS(), 10.0 * std::log10(0.8), 1e-4);
}

// A graph that ends in the meter while its caller still hands an output buffer (as the real-time
// engine always does): the caller's formats stay the same from block to block, so the graph must
// not negotiate again, which would clear the window every block and leave it reading one block's
// share.
TEST_F(VUMeterNodeTest, InAGraphEndingInTheMeterTheWindowFills) {
    ManualRig rig("vu-sink-engine",
                  graphOf("vu-sink-graph", {nodeEntry("Zentrova.VUMeter", "vu-sink-meter")},
                          {connection("inputNode", 0, "vu-sink-meter", 0)}),
                  1, 512);
    VUMeterNode& meter = storedNode<VUMeterNode>("vu-sink-meter");
    rig.input.fill(0.5f);
    // Twelve blocks are more than the nine entries that 512-frame blocks need for 100 ms at 44.1
    // or 48 kHz, so no start value is left in the mean.
    for (int block = 0; block < 12; ++block)
        ASSERT_TRUE(rig.process());
    // A window cleared on every block would stay near 0.499616 / 9, about 0.0555, and fail here.
    EXPECT_NEAR(meter.getLevel(), 0.499616, 1e-5);
    EXPECT_NEAR(meter.getLevelDBFS(), -3.0103, 1e-3);
    EXPECT_NEAR(meter.getPeak(), 0.499616, 1e-5);
}

TEST_F(VUMeterNodeTest, SilenceReadsTheFloorFromTheFirstBlock) {
    VUMeterNode node(ZVAnyMap{});
    ASSERT_TRUE(negotiate(node, 44100, 1, 512));
    Block silence(1, 512);
    AudioBus unconnected;
    // Silent blocks and a bus without a buffer take turns, so both must enter the window as the
    // same floor value. At 44100 Hz the window is also nine blocks, so twelve go past its end.
    for (int block = 0; block < 12; ++block) {
        if (block % 2 == 0)
            consume(node, silence);
        else
            EXPECT_TRUE(node.consume(unconnected));
        EXPECT_NEAR(node.getLevelDBFS(), -160.0f, 1e-3) << block;
        EXPECT_NEAR(node.getPeakDBFS(), -160.0f, 1e-3) << block;
        EXPECT_EQ(node.getLevel(), 0.0f);
    }
}

TEST_F(VUMeterNodeTest, OnlyMonoIsAccepted) {
    VUMeterNode node(ZVAnyMap{});
    // The refused stereo format must not keep the node from accepting mono afterwards.
    EXPECT_FALSE(negotiate(node, 48000, 2, 512));
    EXPECT_TRUE(negotiate(node, 48000, 1, 512));
}

TEST_F(VUMeterNodeTest, TheDurationPropertyWaitsForTheNextNegotiation) {
    VUMeterNode node(ZVAnyMap{});
    ASSERT_TRUE(negotiate(node, 48000, 1, 512));
    Block half(1, 512, 48000, 0.5f);
    // Setting by name only stores the duration; the getter shows it at once while the running
    // window keeps its old length.
    ASSERT_TRUE(node.setValue("smoothingDurationMs", ZVAny(0.0f)).isSuccess());
    EXPECT_EQ(node.getSmoothingDurationMs(), 0.0f);
    consume(node, half);
    EXPECT_NEAR(node.getLevel(), 0.499616 / 9.0, 1e-6) << "still the 9-block window";
    ASSERT_TRUE(negotiate(node, 48000, 1, 512));
    EXPECT_EQ(node.getLevel(), 0.0f) << "renegotiation republishes the start values";
    consume(node, half);
    EXPECT_NEAR(node.getLevel(), 0.499616, 1e-6);

    // The typed setter rebuilds at once and republishes.
    node.setSmoothingDurationMs(100.0f);
    EXPECT_EQ(node.getLevel(), 0.0f);
    EXPECT_EQ(node.getLevelDBFS(), -160.0f);
    consume(node, half);
    EXPECT_NEAR(node.getLevel(), 0.499616 / 9.0, 1e-6);
    // NaN never becomes the stored duration, so the getter still reads 100.
    node.setSmoothingDurationMs(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(node.getSmoothingDurationMs(), 100.0f);
}

TEST_F(VUMeterNodeTest, RefusesNonFiniteDurationsAndLogsUnknownKeys) {
    VUMeterNode node(ZVAnyMap{});
    // The text "nan" converts to a number and is then refused as not finite, with an error result.
    // Text that is no number at all, such as "long" below, throws from the conversion instead.
    for (const ZVAny& value : {ZVAny(std::numeric_limits<float>::infinity()),
                               ZVAny(std::numeric_limits<double>::quiet_NaN()), ZVAny("nan")}) {
        EXPECT_EQ(errorOf(node.setValue("smoothingDurationMs", value)),
                  "Value for 'smoothingDurationMs' must be a finite number.");
    }
    EXPECT_EQ(node.getSmoothingDurationMs(), 100.0f);
    EXPECT_ANY_THROW((void)node.setValue("smoothingDurationMs", ZVAny("long")));
    EXPECT_TRUE(node.setValue("level", ZVAny(1.0f)).isError()) << "read-only";

    // A constructor has no result to return, so the same refusal arrives as an exception.
    EXPECT_THROW(
        VUMeterNode(ZVAnyMap{{"smoothingDurationMs", ZVAny(std::numeric_limits<float>::infinity())}}),
        std::invalid_argument);
    // The capture must exist before the node is built, since unknown keys are reported during
    // construction. They do not stop the known keys beside them from being applied.
    test::CapturingLogDestination log(LogLevel::Error);
    VUMeterNode other(ZVAnyMap{{"window", ZVAny(3)}, {"smoothingDurationMs", ZVAny("250")}});
    EXPECT_TRUE(log.contains("[VUMeterNode] Unknown parameter: window"));
    EXPECT_EQ(other.getSmoothingDurationMs(), 250.0f);

    const NodeTypeInfo info = VUMeterNode::getNodeTypeInfo();
    EXPECT_EQ(info.displayName, "VU Meter");
    EXPECT_EQ(info.getProperty("level").get<std::string>("description"),
              "The last buffers RMS value as amplitude");
    EXPECT_EQ(info.getProperty("peakDBFS").get<std::string>("unit"), "dB");
    EXPECT_TRUE(info.getProperty("peak").get<bool>("readOnly"));
    EXPECT_EQ(info.getProperty("smoothingDurationMs").get<float>("max"), std::numeric_limits<float>::max());
}

TEST_F(VUMeterNodeTest, AgreesWithSoxStatsOnASineAndOnNoise) {
    // Levels are 10 x log10 of amplitudes, so twice them is what sox reports in dB.
    TemporaryDirectory dir;
    struct Signal {
        const char* name;
        std::vector<std::string> synth;
    };
    const Signal signals[] = {{"sine.wav", {"synth", "1", "sine", "1000", "vol", "-6dB"}},
                              {"noise.wav", {"synth", "1", "whitenoise", "vol", "0.5"}}};
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        const std::string path = dir.file(signal.name);
        // Float samples keep rounding to integer steps out of the comparison. The synth arguments
        // are appended after the path because sox reads effects after the output file.
        std::vector<std::string> make{"sox", "-n", "-r", "48000",          "-c", "1",
                                      "-b",  "32", "-e", "floating-point", path};
        make.insert(make.end(), signal.synth.begin(), signal.synth.end());
        ToolResult made = runTool(make);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // The null output discards the audio, and the statistics are printed on the error stream.
        ToolResult stats = runTool({"sox", path, "-n", "stats"});
        ASSERT_EQ(stats.exitCode, 0) << stats.err;
        const double soxRms = soxStat(stats.err, "RMS lev dB");
        const double soxPeak = soxStat(stats.err, "Pk lev dB");
        ASSERT_FALSE(std::isnan(soxRms) || std::isnan(soxPeak)) << stats.err;

        std::vector<float> samples = readMono(path);
        ASSERT_EQ(samples.size(), 48000u);
        // One block holds the whole second and the window has one entry, so the meter and sox
        // measure exactly the same samples.
        VUMeterNode node(ZVAnyMap{{"smoothingDurationMs", ZVAny(0)}});
        ASSERT_TRUE(negotiate(node, 48000, 1, 48000));
        // A view over the vector's memory in the order channels, frames, rate, data; the samples
        // must stay alive while it is used.
        AudioBuffer<float> view(1, 48000, 48000, samples.data());
        AudioBus bus(&view);
        ASSERT_TRUE(node.consume(bus));
        const float levelDBFS = ZVAny::convert<float>(node.getValue("levelDBFS").value());
        const float peakDBFS = ZVAny::convert<float>(node.getValue("peakDBFS").value());
        // An RMS amplitude of 0.25 reads -6.02 here and -12.04 in sox, hence the factor of two,
        // which doubles the meter's error as well.
        EXPECT_NEAR(2.0 * levelDBFS, soxRms, 0.02);
        EXPECT_NEAR(2.0 * peakDBFS, soxPeak, 0.02);
    }
}
