/*
 * Checks how a block of samples is given a clipping code, first on bare arrays and then through a
 * node fed with audio buses. The detector returns its code directly, whereas the node takes blocks
 * through consume and holds the latest code for getClipping. In both cases a block is judged
 * without regard to those before it, so one object is reused on purpose and any leftover state
 * would upset the next result.
 */
#include <zentrova/nodes/ClippingDetector.h>
#include <zentrova/nodes/ClippingDetectorNode.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

struct ClipCase {
    std::vector<float> block;
    // Expected code: 1 when a sample lies beyond plus or minus 1.0, 2 when a non-zero peak of the
    // block repeats three times in a row, 0 otherwise.
    int code;
};

// NaN compares unequal to everything, itself included, so it can neither extend a run nor replace
// a peak.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(ClippingDetector, JudgesEachBlockAlone) {
    // The two five-sample rows starting at -1.0 differ only in their last sample. A closing 0.2 is
    // a new maximum and cancels the run found at the minimum, while -0.2 sets no new extreme and
    // the run stands.
    const ClipCase cases[] = {
        {{0.2f, 1.2f, 0.1f}, 1},
        {{0.5f, 0.9f, 0.9f, 0.9f, 0.3f}, 2},
        {{0.5f, 0.9f, 0.9f, 0.9f, 0.95f}, 0}, // the new maximum comes last
        {{0.9f, 0.9f, 0.5f, -0.8f}, 0},       // two equal samples, then a new minimum
        {{1.0f, 1.0f, 1.0f}, 2},              // full scale is not beyond it
        {{-1.0f, -1.0f, -1.0f, 0.0f, -0.2f}, 2},
        {{-1.0f, -1.0f, -1.0f, 0.0f, 0.2f}, 0},
        {{}, 0},
        {{-1.5f}, 1},
        {{0.7f, 0.7f, kNaN, 0.7f}, 0}, // the NaN breaks the run without being a peak
        {{0.7f, 0.7f, 0.7f, kNaN}, 2},
        {{0.0f, -0.0f, 0.0f}, 0},
        {{0.3f, 0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.6f}, 2},
        {{0.6f, 0.6f, 0.2f, 0.6f}, 0}, // equal to the maximum, but not repeating its predecessor
    };
    ClippingDetector detector(44100, 1);
    for (const ClipCase& c : cases) {
        std::string text;
        for (float s : c.block)
            text += std::to_string(s) + " ";
        // The empty row passes a count of 0 with a pointer that may be null, so it must not be
        // read.
        EXPECT_EQ(detector.detectClipping(c.block.data(), static_cast<unsigned>(c.block.size())), c.code)
            << text;
    }
    EXPECT_EQ(detector.getWindowLength(), 44100u);
    detector.setSampleRate(48000);
    EXPECT_EQ(detector.getWindowLength(), 48000u);
}

TEST(ClippingDetector, TheNodeKeepsTheCodeOfItsLastBlockFromChannelZero) {
    prepareNodeTests();
    ClippingDetectorNode node(ZVAnyMap{});
    EXPECT_EQ(node.getClipping(), 0);
    AudioBusFormatVector formats(std::vector<AudioBusFormat>{AudioBusFormat(48000, 2, 8)});
    EXPECT_TRUE(static_cast<AudioSinkNode&>(node).setBusFormats(formats));

    Block stereo(2, 8);
    // Signs alternate and magnitudes grow from 0.1 to 0.8, so no neighbours are equal and nothing
    // passes full scale: code 0.
    for (unsigned f = 0; f < 8; ++f)
        stereo.storage[0][f] = 0.1f * static_cast<float>(f + 1) * (f % 2 == 0 ? 1.0f : -1.0f);
    stereo.fillChannel(1, 1.5f); // only channel 0 is judged
    AudioBus bus(&stereo.buffer), unconnected;
    EXPECT_TRUE(node.consume(bus));
    EXPECT_EQ(node.getClipping(), 0);
    stereo.storage[0][3] = -1.01f;
    EXPECT_TRUE(node.consume(bus));
    EXPECT_EQ(node.getClipping(), 1);
    stereo.fillChannel(0, 0.0f);
    stereo.storage[0][2] = stereo.storage[0][3] = stereo.storage[0][4] = 0.75f;
    EXPECT_TRUE(node.consume(bus));
    EXPECT_EQ(node.getClipping(), 2);
    // An unconnected input sets the code back to 0 instead of keeping the 2 from the block before.
    EXPECT_TRUE(node.consume(unconnected));
    EXPECT_EQ(node.getClipping(), 0);

    // Interleaved: channel 0 is every other sample.
    std::vector<float> interleaved{0.8f, 2.0f, 0.8f, 2.0f, 0.8f, 2.0f};
    AudioBuffer<float> view(2, 3, 48000, interleaved.data());
    AudioBus viewBus(&view);
    EXPECT_TRUE(node.consume(viewBus));
    EXPECT_EQ(node.getClipping(), 2);

    const NodeTypeInfo info = ClippingDetectorNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.ClippingDetector");
    EXPECT_EQ(info.categories, std::vector<std::string>{"Audio Processing"});
    EXPECT_TRUE(info.properties.empty() && info.actions.empty() && info.events.empty());
}
