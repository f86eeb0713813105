/*
 * Tests voice detection first as plain block-by-block logic and then inside its node. The detector
 * compares a block's channel 0 peak with a threshold and uses the block's duration to move between
 * Inactive, Active and Hangover. The node feeds it from a bus, counts frames, and turns the status
 * changes into start and end events, with a callback after each enabled block. Most expected
 * numbers come from blocks of 480 frames at 48 kHz, which last 0.01 s, so positions are multiples
 * of 480.
 */
#include <zentrova/nodes/VoiceActivityDetector.h>
#include <zentrova/nodes/VoiceActivityDetectorNode.h>

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <tests/support/AllocationCounter.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace zentrova;
using Status = VoiceActivityDetector::Status;

namespace {

constexpr unsigned kDetectorRate = 48000;
constexpr unsigned kDetectorFrames = 480; // 0.01 s

// A planar block whose channel c holds the constant peaks[c] (its last sample negative, so the
// peak is a magnitude).
struct LevelBlock {
    // The other samples hold half the peak, so a scan that ignored negative values or missed the
    // last sample would report half the level.
    LevelBlock(std::vector<float> peaks, unsigned frames = kDetectorFrames)
        : samples(peaks.size()), pointers(peaks.size()) {
        for (size_t c = 0; c < peaks.size(); ++c) {
            samples[c].assign(frames, peaks[c] / 2);
            // An empty block has no last sample, and calling back() on an empty vector is
            // undefined.
            if (frames > 0)
                samples[c].back() = -peaks[c];
            pointers[c] = samples[c].data();
        }
        buffer = std::make_unique<AudioBuffer<float>>(static_cast<unsigned>(peaks.size()), frames, false,
                                                      kDetectorRate, pointers.data());
        bus.setBuffer(buffer.get());
    }
    // Owns the audio that the pointers, and through them the buffer and bus, refer to, so a block
    // must outlive each use of its bus.
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    std::unique_ptr<AudioBuffer<float>> buffer;
    AudioBus bus;
};

// One event as the listener received it, kept so a test can check order and data after the blocks
// have run.
struct Recorded {
    std::string name;
    ZVAny data;
};

class VoiceActivityDetectorNodeTest : public ::testing::Test {
protected:
    // Runs before each test body, so the SDK already counts as initialized when a node is built.
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }

    void listen(VoiceActivityDetectorNode& node) {
        // The wildcard catches both start and end in one list, in order of emission. The listener
        // holds the fixture's address, which works because the nodes are locals of the test body
        // and go away first.
        node.addEventListener("*", [this](const std::string& name, const ZVAny& data) {
            events.push_back({name, data});
        });
    }

    std::vector<Recorded> events;
};

// Converts the event data to a map of its own before reading the key. That copy allocates, so this
// helper stays out of the stretches where allocations are counted.
unsigned dataField(const ZVAny& data, const char* key) {
    return ZVAny::convert<unsigned>(ZVAny::convert<ZVAnyMap>(data).getAny(key));
}

} // namespace

// A fresh detector answers a quiet block with Inactive, not Hangover, although its hangover lasts
// 1.2 s: nothing has been active yet that could linger.
TEST(VoiceActivityDetector, StartsInactiveWithItsOwnValues) {
    VoiceActivityDetector detector;
    EXPECT_EQ(detector.getHangoverDuration(), 1.2f);
    EXPECT_EQ(detector.getGainTriggerThreshold(), 0.2f);
    EXPECT_EQ(detector.getTriggerDuration(), 0.0f);
    LevelBlock quiet({0.1f});
    EXPECT_EQ(detector.process(*quiet.buffer), Status::Inactive) << "the hangover has run out from the start";
}

// The comparison is strictly greater than. That settles both the equal peak and NaN, for which
// every ordered comparison is false.
TEST(VoiceActivityDetector, PeakEqualToTheThresholdIsQuiet) {
    VoiceActivityDetector detector;
    LevelBlock atThreshold({0.2f}), above({0.2000001f});
    EXPECT_EQ(detector.process(*atThreshold.buffer), Status::Inactive);
    EXPECT_EQ(detector.process(*above.buffer), Status::Active);
    LevelBlock nan({std::nanf("")});
    EXPECT_EQ(detector.process(*nan.buffer), Status::Hangover) << "a peak that is not a number is not above";
}

TEST(VoiceActivityDetector, TriggerTimeCountsLoudBlocksAndAQuietBlockResetsIt) {
    VoiceActivityDetector detector;
    // Five blocks of 0.01 s nominally make up the 0.05 s, yet they still read Inactive; the sixth
    // is the first to read Active.
    detector.setTriggerDuration(0.05f);
    LevelBlock loud({0.5f}), quiet({0.0f});
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(detector.process(*loud.buffer), Status::Inactive) << "loud block " << i;
    EXPECT_EQ(detector.process(*loud.buffer), Status::Active) << "sixth loud block";

    EXPECT_EQ(detector.process(*quiet.buffer), Status::Hangover);
    // One quiet block wipes the collected loud time, so returning voice needs six blocks again.
    // Meanwhile the status is Inactive, not Hangover, even though little of the 1.2 s has passed.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(detector.process(*loud.buffer), Status::Inactive)
            << "voice returning in the hangover, " << i;
    EXPECT_EQ(detector.process(*loud.buffer), Status::Active);
}

TEST(VoiceActivityDetector, OnlyChannelZeroIsAnalysedPlanarOrInterleaved) {
    VoiceActivityDetector detector;
    LevelBlock rightOnly({0.0f, 0.9f});
    EXPECT_EQ(detector.process(*rightOnly.buffer), Status::Inactive);

    // Reading the first 480 floats as if they were channel 0 would pick up the right channel's 0.9
    // and report voice, which the check below rules out.
    std::vector<float> interleaved(2 * kDetectorFrames, 0.0f);
    for (unsigned f = 0; f < kDetectorFrames; ++f)
        interleaved[2 * f + 1] = 0.9f; // the right channel of an interleaved block
    AudioBuffer<float> view(2, kDetectorFrames, kDetectorRate, interleaved.data());
    EXPECT_EQ(detector.process(view), Status::Inactive);
    // Index 958 is the left sample of frame 479. The view refers to the vector, so this write is
    // seen without building a new one.
    interleaved[2 * (kDetectorFrames - 1)] = 0.9f; // the last left sample lies in the block's second half
    EXPECT_EQ(detector.process(view), Status::Active);
}

TEST(VoiceActivityDetector, HangoverDurationChangesKeepARunOutHangoverRunOut) {
    LevelBlock loud({0.5f}), quiet({0.0f});
    VoiceActivityDetector idle;
    // A longer duration must not revive a hangover that has already run out, or a detector that
    // never heard voice would report one.
    idle.setHangoverDuration(5.0f);
    EXPECT_EQ(idle.process(*quiet.buffer), Status::Inactive);

    VoiceActivityDetector running;
    running.setHangoverDuration(0.05f);
    EXPECT_EQ(running.process(*loud.buffer), Status::Active);
    EXPECT_EQ(running.process(*quiet.buffer), Status::Hangover);
    running.setHangoverDuration(0.1f); // extends the running hangover
    // Starts at 1 for the quiet block before the change. The time already spent still counts, so
    // the total is ten blocks and not one plus ten.
    int hangover = 1;
    while (running.process(*quiet.buffer) == Status::Hangover)
        ++hangover;
    // The float sum of ten 0.01 s blocks stays just below 0.1: the eleventh quiet block ends it.
    EXPECT_EQ(hangover, 10);
}

TEST(VoiceActivityDetector, EmptyBlockAndZeroRateAddNoTime) {
    VoiceActivityDetector detector;
    detector.setHangoverDuration(0.02f);
    LevelBlock loud({0.5f}), empty({0.0f}, 0);
    EXPECT_EQ(detector.process(*loud.buffer), Status::Active);
    // Zero frames last zero seconds, so the hangover stands still however many empty blocks
    // arrive, although each counts as quiet.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(detector.process(*empty.buffer), Status::Hangover);
    // A rate of 0 gives no usable duration and is taken as no time. Only the next two calls move
    // the clock, to 0.01 s and then to 0.02 s, where the hangover ends.
    EXPECT_EQ(detector.processPeak(0.0f, 480, 0), Status::Hangover);
    EXPECT_EQ(detector.processPeak(0.0f, 480, kDetectorRate), Status::Hangover);
    EXPECT_EQ(detector.processPeak(0.0f, 480, kDetectorRate), Status::Inactive);
}

TEST_F(VoiceActivityDetectorNodeTest, TypeInformationAdvertisesDefaultsTheNodeDoesNotStartWith) {
    const NodeTypeInfo info = VoiceActivityDetectorNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.VAD");
    EXPECT_EQ(info.displayName, "Voice Activity Detector");
    EXPECT_EQ(info.categories, std::vector<std::string>{"Voice"});
    EXPECT_EQ(info.description,
              "Analyzes the incoming audio and checks whether there was any voice activity.");
    EXPECT_TRUE(info.events.empty()) << "start and end are emitted, not listed";
    EXPECT_EQ(info.getProperty("triggerDuration").get<float>("default"), 0.0f);
    EXPECT_EQ(info.getProperty("gainTriggerThreshold").get<float>("default"), 0.2f);
    EXPECT_EQ(info.getProperty("hangoverDuration").get<float>("default"), 1.2f);
    EXPECT_EQ(info.getProperty("hangoverDuration").get<float>("max"), 5.0f);

    // A node built without configuration starts with the same three values that the type
    // information advertises: 0, 0.2 and 1.2.
    VoiceActivityDetectorNode node;
    EXPECT_EQ(ZVAny::convert<float>(node.getValue("triggerDuration").value()), 0.0f);
    EXPECT_EQ(ZVAny::convert<float>(node.getValue("gainTriggerThreshold").value()), 0.2f);
    EXPECT_EQ(ZVAny::convert<float>(node.getValue("hangoverDuration").value()), 1.2f);
}

TEST_F(VoiceActivityDetectorNodeTest, ConfigurationSetsKnownKeysSilentlyAndRefusesNonFiniteValues) {
    ZentrovaNodeFactory factory;
    // The capture is in place before the factory runs, so lines logged during construction are
    // seen too.
    test::CapturingLogDestination log;
    // The values arrive as a double and as text; both are converted to float. The unknown key does
    // not prevent creation.
    auto node = factory.createNode("VAD", ZVAnyMap{{"hangoverDuration", ZVAny(0.5)},
                                                   {"gainTriggerThreshold", ZVAny("0.3")},
                                                   {"somethingElse", ZVAny("x")}});
    auto* vad = dynamic_cast<VoiceActivityDetectorNode*>(node.get());
    ASSERT_NE(vad, nullptr);
    EXPECT_EQ(vad->getHangoverDuration(), 0.5f);
    EXPECT_EQ(vad->getGainTriggerThreshold(), 0.3f);
    // A line passes only if its level compares greater than Info, so the unknown key must not
    // cause one at Info itself.
    for (const auto& [level, line] : log.lines())
        EXPECT_GT(level, LogLevel::Info) << line;

    // A map cannot be converted to a number, so the conversion throws. Infinity converts well and
    // is refused afterwards by the finite check, which is why the two exception types differ.
    EXPECT_THROW(VoiceActivityDetectorNode(ZVAnyMap{{"triggerDuration", ZVAny(ZVAnyMap{})}}),
                 std::bad_any_cast);
    // Written as try and catch because the message is checked too, not just the type.
    try {
        VoiceActivityDetectorNode bad(ZVAnyMap{{"triggerDuration", ZVAny(INFINITY)}});
        ADD_FAILURE() << "an infinite trigger time was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Value for 'triggerDuration' must be a finite number.");
    }

    // On a built node the finite check returns an error, while text that is no number throws.
    // Either way the old value stays in force.
    const Result<void> refused = vad->setValue("hangoverDuration", ZVAny(NAN));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().message, "Value for 'hangoverDuration' must be a finite number.");
    EXPECT_EQ(vad->getHangoverDuration(), 0.5f);
    EXPECT_ANY_THROW((void)vad->setValue("gainTriggerThreshold", ZVAny("loud")));
    EXPECT_EQ(vad->getGainTriggerThreshold(), 0.3f);
}

TEST_F(VoiceActivityDetectorNodeTest, OneSegmentGivesOneStartAndOneEndWithItsFramePositions) {
    VoiceActivityDetectorNode node;
    listen(node);
    std::vector<Status> callbacks;
    node.setVoiceActivityCallback([&](Status s) { callbacks.push_back(s); });
    LevelBlock loud({0.5f}), quiet({0.0f});
    AudioBusFormat format(kDetectorRate, 1, kDetectorFrames);
    ASSERT_TRUE(node.setBusFormat(format));

    // Three quiet blocks take up frames 0 to 1439, so the segment's start is not zero and a
    // position that was never stored would show.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(node.consume(quiet.bus));
    ASSERT_TRUE(node.consume(loud.bus)); // frames 1440..1919
    EXPECT_EQ(node.getStatus(), Status::Active);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "start");
    EXPECT_EQ(events[0].data.type(), ZVAnyType::Empty);
    ASSERT_TRUE(node.consume(loud.bus));
    EXPECT_EQ(events.size(), 1u) << "voice in every block never starts twice";

    // The default hangover of 1.2 s spans 120 blocks of 0.01 s, and during it no end may be
    // emitted.
    for (int i = 1; i <= 120; ++i) {
        ASSERT_TRUE(node.consume(quiet.bus));
        ASSERT_EQ(node.getStatus(), Status::Hangover) << "quiet block " << i;
    }
    EXPECT_EQ(events.size(), 1u);
    ASSERT_TRUE(node.consume(quiet.bus)); // the 121st quiet block starts at frame 5 x 480 + 120 x 480
    EXPECT_EQ(node.getStatus(), Status::Inactive);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "end");
    EXPECT_EQ(dataField(events[1].data, "start"), 1440u);
    // The end is the first frame of the block that turned Inactive: 3 quiet, 2 loud and 120
    // hangover blocks come before it, so 125 x 480 = 60000. The hangover is therefore part of the
    // reported segment.
    EXPECT_EQ(dataField(events[1].data, "end"), 125u * kDetectorFrames);
    EXPECT_EQ(callbacks.size(), 3u + 2u + 121u) << "the callback runs after every enabled block";
    EXPECT_EQ(callbacks.back(), Status::Inactive);
}

TEST_F(VoiceActivityDetectorNodeTest, AlternatingWithinTheHangoverEmitsNothingMore) {
    VoiceActivityDetectorNode node;
    listen(node);
    LevelBlock loud({0.5f}), quiet({0.0f});
    node.consume(loud.bus);
    // Each quiet block enters the hangover and the next loud one goes back to Active. That is
    // still the same segment, so neither a second start nor an end may appear.
    for (int i = 0; i < 50; ++i) {
        node.consume(quiet.bus);
        node.consume(loud.bus);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "start");
}

TEST_F(VoiceActivityDetectorNodeTest, DisabledNodeCountsFramesOnly) {
    VoiceActivityDetectorNode node;
    // With a hangover of one block length, a single quiet block is enough to end the segment.
    node.setHangoverDuration(0.01f);
    listen(node);
    int calls = 0;
    node.setVoiceActivityCallback([&](Status) { ++calls; });
    LevelBlock loud({0.5f}), quiet({0.0f});
    node.consume(loud.bus); // start at frame 0
    node.setIsEnabled(false);
    EXPECT_FALSE(node.getIsEnabled());
    // While disabled, consume returns false and leaves status, callback and events alone;
    // otherwise the first of these quiet blocks would already end the segment.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(node.consume(quiet.bus));
    EXPECT_EQ(node.getStatus(), Status::Active);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(events.size(), 1u);

    node.setIsEnabled(true);
    EXPECT_TRUE(node.consume(quiet.bus));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "end");
    // One loud block and ten disabled ones precede the ending block, so the end lies at 11 x 480 =
    // 5280. Without counting the disabled blocks it would be 480.
    EXPECT_EQ(dataField(events[1].data, "end"), 11u * kDetectorFrames) << "the disabled stretch is counted";
}

TEST_F(VoiceActivityDetectorNodeTest, UnconnectedInputIsAQuietBlockOfTheNegotiatedLength) {
    VoiceActivityDetectorNode node;
    node.setHangoverDuration(0.02f);
    listen(node);
    AudioBusFormat format(kDetectorRate, 1, kDetectorFrames);
    // A bus without a buffer has no length of its own, so the negotiated 480 frames at 48 kHz
    // stand in and each call adds 0.01 s.
    node.setBusFormat(format);
    LevelBlock loud({0.5f});
    AudioBus unconnected;
    node.consume(loud.bus);
    EXPECT_TRUE(node.consume(unconnected));
    EXPECT_EQ(node.getStatus(), Status::Hangover);
    EXPECT_TRUE(node.consume(unconnected));
    EXPECT_EQ(node.getStatus(), Status::Inactive);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(dataField(events[1].data, "end"), 2u * kDetectorFrames);
}

// Exceptions from user code must not leave consume: the block still succeeds and the status is
// updated, even when listener and callback both throw on it.
TEST_F(VoiceActivityDetectorNodeTest, ThrowingListenerOrCallbackDoesNotStopTheBlock) {
    VoiceActivityDetectorNode node;
    node.addEventListener("start",
                          [](const std::string&, const ZVAny&) { throw std::runtime_error("listener"); });
    node.setVoiceActivityCallback([](Status) { throw std::runtime_error("callback"); });
    LevelBlock loud({0.5f});
    EXPECT_TRUE(node.consume(loud.bus));
    EXPECT_EQ(node.getStatus(), Status::Active);
}

TEST_F(VoiceActivityDetectorNodeTest, BlocksThatEmitNothingAllocateNothing) {
    VoiceActivityDetectorNode node;
    node.setVoiceActivityCallback([](Status) {});
    listen(node);
    LevelBlock loud({0.5f}), quiet({0.0f});
    // Done before counting starts, because the start event makes the recording listener grow its
    // list.
    node.consume(loud.bus); // emits "start"
    {
        test::AllocationCounter counter;
        // Quiet and loud take turns inside the default hangover, so the status changes on every
        // block while no event is due.
        for (int i = 0; i < 100; ++i)
            node.consume(i % 2 == 0 ? quiet.bus : loud.bus);
        EXPECT_EQ(counter.getAllocationCount(), 0u);
    }
    EXPECT_EQ(events.size(), 1u);
}

// Segment after segment, the end event's data is refilled in place: blocks that end a segment
// allocate nothing while listeners only read the data, and data a listener kept stays as it was.
// Once the listener holds every record, the ends past that are dropped, still without allocating,
// and told to it one by one; when it lets the data go, ends are emitted again.
TEST_F(VoiceActivityDetectorNodeTest, SegmentEndsAllocateNothingAndKeptDataStaysAsItWas) {
    VoiceActivityDetectorNode node;
    // With no hangover, one loud and one quiet block make a complete segment.
    node.setHangoverDuration(0.0f);
    std::vector<ZVAny> kept;
    // Room is reserved up front so that keeping data inside the counted stretch does not allocate
    // through the vector itself.
    kept.reserve(64);
    bool keeping = false;
    unsigned ends = 0;
    unsigned dropped = 0;
    unsigned starts = 0;
    unsigned lastStart = 0;
    unsigned lastEnd = 0;
    // The second function is told the name of each event that was dropped for lack of a free
    // record, so deliveries and drops together account for every end.
    node.addEventListener(
        "end",
        [&](const std::string& name, const ZVAny& data) {
            EXPECT_EQ(name, "end");
            ++ends;
            // Read in place: a copy of the map would allocate.
            lastStart = data.asMap()->get<unsigned>("start");
            lastEnd = data.asMap()->get<unsigned>("end");
            if (keeping)
                kept.push_back(data);
        },
        [&](const std::string& name) {
            EXPECT_EQ(name, "end");
            ++dropped;
        });
    node.addEventListener("start", [&](const std::string&, const ZVAny&) { ++starts; });
    LevelBlock loud({0.5f}), quiet({0.0f});
    // Runs whole segments under a counter and returns the allocations, including those made by the
    // listeners. Frame positions carry on from one call to the next.
    auto segments = [&](int count) {
        test::AllocationCounter counter;
        for (int i = 0; i < count; ++i) {
            node.consume(loud.bus);
            node.consume(quiet.bus);
        }
        return counter.getAllocationCount();
    };
    EXPECT_EQ(segments(20), 0u);
    EXPECT_EQ(ends, 20u);
    // Segment k, counted from 0, starts at block 2k and ends at block 2k + 1, so the last of
    // twenty gives 38 and 39.
    EXPECT_EQ(lastStart, 38u * kDetectorFrames);
    EXPECT_EQ(lastEnd, 39u * kDetectorFrames);

    keeping = true;
    EXPECT_EQ(segments(30), 0u) << "the ends past the node's records are dropped, not given fresh data";
    keeping = false;
    const unsigned records = static_cast<unsigned>(kept.size());
    // The number of records is left open: at least one end must have been kept, and fewer than 30
    // so that the dropping path has really run.
    ASSERT_GE(records, 1u);
    ASSERT_LT(records, 30u);
    EXPECT_EQ(dropped, 30u - records) << "every end is either delivered or told as dropped";
    EXPECT_EQ(starts, 50u) << "only the end event has records to run out of";
    // The kept ends begin with segment 20, hence blocks 40 and 41, and follow without gaps because
    // drops start only once the records are used up. Data overwritten by later segments would show
    // here.
    for (unsigned i = 0; i < records; ++i) {
        EXPECT_EQ(dataField(kept[i], "start"), (40u + 2 * i) * kDetectorFrames) << "kept end " << i;
        EXPECT_EQ(dataField(kept[i], "end"), (41u + 2 * i) * kDetectorFrames) << "kept end " << i;
        EXPECT_EQ(ZVAny::convert<ZVAnyMap>(kept[i]).size(), 2u);
    }
    // Letting go of the copies frees the records, so the next twenty ends are all delivered again.
    kept.clear();
    EXPECT_EQ(segments(20), 0u);
    EXPECT_EQ(ends, 20u + records + 20u);
    // Dropped segments still advance the frame count: 70 segments have run, and the last one
    // starts at block 2 x 69 = 138.
    EXPECT_EQ(lastStart, 138u * kDetectorFrames);
    EXPECT_EQ(lastEnd, 139u * kDetectorFrames);
    EXPECT_EQ(dropped, 30u - records);
}
