/*
 * Drives ZVCustomAudioUnit through the simulated audio toolbox by calling its internal render
 * block directly. A test gets a unit from makeUnit, takes its block and calls renderWith with an
 * Output to fill and a pull block from Upstream. Samples go from Upstream through the unit, are
 * doubled by DoublingDelegate where one is set, and come back in the Output's list, where they are
 * checked against Upstream's known formula. Injected failures are static state shared between
 * tests, so the fixture resets them before each one.
 */
#include <zentrova/platform/apple/audio/AudioProcessorDelegate.h>
#include <zentrova/platform/apple/audio/ZVCustomAudioUnit.h>
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitControls.h>

#include <tests/support/AllocationCounter.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrova {
namespace {

// Records what the processor hands on; doubles every sample so in-place processing shows.
class DoublingDelegate : public AudioProcessorDelegate {
public:
    bool audioProcessingCallback(float* const* buffers, uint32_t inputChannels, uint32_t outputChannels,
                                 uint32_t numberOfSamples, uint32_t samplerate, uint64_t hostTime) noexcept override {
        ++calls;
        channels = inputChannels;
        outputs = outputChannels;
        frames = numberOfSamples;
        rate = samplerate;
        time = hostTime;
        for (uint32_t c = 0; c < inputChannels; ++c)
            for (uint32_t i = 0; i < numberOfSamples; ++i)
                buffers[c][i] *= 2.0f;
        return true;
    }
    int calls = 0;
    uint32_t channels = 0, outputs = 0, frames = 0, rate = 0;
    uint64_t time = 0;
};

// Registers the class and then asks for it by component description. The completion lambda writes
// to locals by reference, and made is read as soon as instantiate returns, so this works only
// while the simulation calls the lambda before returning.
std::shared_ptr<ZVCustomAudioUnit> makeUnit(std::shared_ptr<sim::NSError>* error = nullptr) {
    sim::AUAudioUnit::registerSubclass<ZVCustomAudioUnit>(ZVCustomAudioUnit::kComponentDescription,
                                                          ZVCustomAudioUnit::kComponentName, ZVCustomAudioUnit::kComponentVersion);
    std::shared_ptr<ZVCustomAudioUnit> made;
    sim::AUAudioUnit::instantiate(ZVCustomAudioUnit::kComponentDescription, 0,
                                  [&](const std::shared_ptr<sim::AUAudioUnit>& unit, const std::shared_ptr<sim::NSError>& failure) {
                                      made = std::dynamic_pointer_cast<ZVCustomAudioUnit>(unit);
                                      if (error != nullptr)
                                          *error = failure;
                                  });
    return made;
}

// Upstream that writes value(c, i) = (c + 1) * 0.01 * (i + 1) and, as the platform does, sets the
// byte sizes to what it wrote; or fails with a status.
struct Upstream {
    sim::AUAudioUnitStatus status = sim::noErr;
    int calls = 0;
    // Gets one entry per channel per pull, taken before the size is overwritten below, so it shows
    // what the unit offered: two stereo pulls give four entries.
    std::vector<uint32_t> byteSizesSeen;
    // The lambda captures this, not a copy, so the Upstream must stay alive and in place while the
    // block is used. In return a test can change status after making the block, and the next pull
    // sees it.
    sim::AURenderPullInputBlock block() {
        return [this](sim::AudioUnitRenderActionFlags*, const sim::AudioTimeStamp*, sim::AUAudioFrameCount frames, sim::NSInteger,
                      sim::AudioBufferList* input) -> sim::AUAudioUnitStatus {
            ++calls;
            if (status != sim::noErr)
                return status;
            for (uint32_t c = 0; c < input->mNumberBuffers; ++c) {
                byteSizesSeen.push_back(input->mBuffers[c].mDataByteSize);
                auto* data = static_cast<float*>(input->mBuffers[c].mData);
                for (uint32_t i = 0; i < frames; ++i)
                    data[i] = static_cast<float>(c + 1) * 0.01f * static_cast<float>(i + 1);
                // Four bytes per float: a 256-frame pull leaves 1024 here, even if the buffer has
                // room for 4096. The unit has to restore the size before a longer pull.
                input->mBuffers[c].mDataByteSize = frames * 4;
            }
            return sim::noErr;
        };
    }
};

// Repeats the Upstream formula with the same order of float operations, so rounding matches: c =
// 1, i = 1023 gives about 20.48.
float expectedSample(uint32_t c, uint32_t i) {
    return static_cast<float>(c + 1) * 0.01f * static_cast<float>(i + 1);
}

// Two output buffers, with memory of their own or without.
struct Output {
    // Fills memory with -1, a value Upstream does not produce, so unwritten samples stand out. The
    // list keeps raw pointers into the vectors, so they must not be resized while it is in use.
    explicit Output(bool withMemory, uint32_t frames = 1024) : storage(2) {
        for (uint32_t c = 0; c < 2; ++c) {
            memory[c].assign(frames, -1.0f);
            storage.get()->mBuffers[c] = sim::AudioBuffer{1, frames * 4, withMemory ? memory[c].data() : nullptr};
        }
    }
    sim::AudioBufferList* list() { return storage.get(); }
    sim::AudioBufferListStorage storage;
    std::vector<float> memory[2];
};

// Makes fresh flags and a fresh timestamp for each cycle, so only the block's own state carries
// over between calls. pull is a pointer so that null can stand for a missing input connection.
sim::AUAudioUnitStatus renderWith(sim::AUInternalRenderBlock& block, uint32_t frames, sim::AudioBufferList* output,
                                  const sim::AURenderPullInputBlock* pull, uint64_t hostTime = 77) {
    sim::AudioUnitRenderActionFlags flags = 0;
    sim::AudioTimeStamp timestamp;
    timestamp.mHostTime = hostTime;
    return block(&flags, &timestamp, frames, 0, output, nullptr, pull);
}

class ZVCustomAudioUnitTest : public ::testing::Test {
protected:
    void SetUp() override { sim::AUAudioUnitControls::reset(); }
    test::CapturingLogDestination log{LogLevel::Debug};
};

TEST_F(ZVCustomAudioUnitTest, IsMadeWithOneStereoBusEachWayAnd1024FramesAtMost) {
    std::shared_ptr<sim::NSError> error;
    auto unit = makeUnit(&error);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(sim::AUAudioUnit::registeredName(ZVCustomAudioUnit::kComponentDescription), "ZentrovaAudioUnit");
    EXPECT_EQ(ZVCustomAudioUnit::kComponentDescription.componentType, 0x61756678u);
    EXPECT_EQ(unit->maximumFramesToRender(), 1024u);
    EXPECT_EQ(unit->sampleRate(), 44100);
    for (const auto& busses : {unit->inputBusses(), unit->outputBusses()}) {
        ASSERT_NE(busses, nullptr);
        ASSERT_EQ(busses->count(), 1u);
        const auto bus = busses->objectAtIndexedSubscript(0);
        EXPECT_EQ(bus->format()->sampleRate(), 44100.0);
        EXPECT_EQ(bus->format()->channelCount(), 2u);
        EXPECT_EQ(bus->maximumChannelCount(), 2u);
        EXPECT_EQ(busses->ownerAudioUnit(), unit);
    }
    EXPECT_EQ(unit->inputBusses()->busType(), sim::AUAudioUnitBusType::Input);
    EXPECT_EQ(unit->outputBusses()->busType(), sim::AUAudioUnitBusType::Output);
    auto tree = unit->parameterTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->allParameters().empty());
    const sim::AUValue value = 0.7f;
    EXPECT_EQ(tree->stringFromValue(nullptr, &value), "-");
    EXPECT_EQ(tree->valueOf(nullptr), 0.0f);
}

TEST_F(ZVCustomAudioUnitTest, ConstructionStepsThatFailLeaveNoUnitAndPassTheirError) {
    const sim::AUAudioUnitControls::Step steps[] = {sim::AUAudioUnitControls::Step::BusCreation,
                                                    sim::AUAudioUnitControls::Step::UnitConstruction};
    for (const auto step : steps) {
        // Arms one failure for the named step. The distinctive code -4321 shows that the caller
        // gets this very error, and the next round relies on the failure having been used up.
        sim::AUAudioUnitControls::failNext(step, sim::NSError::withDescription(sim::NSOSStatusErrorDomain, -4321, "refused step"));
        std::shared_ptr<sim::NSError> error;
        EXPECT_EQ(makeUnit(&error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), -4321);
    }
    EXPECT_NE(makeUnit(), nullptr) << "each failure was consumed";
}

TEST_F(ZVCustomAudioUnitTest, RendersUpTo1024FramesIntoOutputsWithAndWithoutMemory) {
    auto unit = makeUnit();
    DoublingDelegate delegate;
    unit->dsp().setDelegate(&delegate);
    // Differs from the initial 44100, so the rate the delegate sees must come from this call.
    unit->setSampleRate(48000);
    auto block = unit->internalRenderBlock();
    Upstream upstream;
    const auto pull = upstream.block();

    for (bool withMemory : {true, false}) {
        SCOPED_TRACE(withMemory ? "output with memory" : "output without memory");
        Output output(withMemory);
        delegate.calls = 0;
        ASSERT_EQ(renderWith(block, 1024, output.list(), &pull), sim::noErr);
        EXPECT_EQ(delegate.calls, 1);
        EXPECT_EQ(delegate.channels, 2u);
        EXPECT_EQ(delegate.outputs, 2u);
        EXPECT_EQ(delegate.frames, 1024u);
        EXPECT_EQ(delegate.rate, 48000u);
        EXPECT_EQ(delegate.time, 77u);
        for (uint32_t c = 0; c < 2; ++c) {
            const sim::AudioBuffer& out = output.list()->mBuffers[c];
            EXPECT_EQ(out.mNumberChannels, 1u);
            EXPECT_EQ(out.mDataByteSize, 4096u);
            if (withMemory)
                EXPECT_EQ(out.mData, output.memory[c].data());
            else
                EXPECT_NE(out.mData, nullptr) << "points at the pulled memory";
            const auto* samples = static_cast<const float*>(out.mData);
            // The factor of 2 shows that the delegate ran exactly once over each sample. With c =
            // 1 and i = 99 the upstream writes 2.0 and 4.0 must come out; 2.0 would mean the
            // delegate was passed by, and 8.0 that it ran twice.
            for (uint32_t i = 0; i < 1024; ++i)
                ASSERT_FLOAT_EQ(samples[i], 2.0f * expectedSample(c, i)) << c << " " << i;
        }
    }
    EXPECT_FALSE(log.contains("Too many frames"));
}

TEST_F(ZVCustomAudioUnitTest, FailingCyclesAnswerTheirStatusAndLogOncePerRun) {
    auto unit = makeUnit();
    DoublingDelegate delegate;
    unit->dsp().setDelegate(&delegate);
    auto block = unit->internalRenderBlock();
    Upstream upstream;
    const auto pull = upstream.block();
    Output output(true);

    struct Case {
        const char* name;
        uint32_t frames;
        sim::AUAudioUnitStatus upstreamStatus;
        bool withPull;
        sim::AUAudioUnitStatus expected;
        const char* line;  // logged on the first of two failing cycles only
    };
    const Case cases[] = {
        {"1025 frames", 1025, sim::noErr, true, sim::kAudioUnitErr_TooManyFramesToProcess, "Too many frames to push: 1025 maximum: 1024"},
        {"upstream -50", 512, sim::kAudio_ParamError, true, sim::kAudio_ParamError, "Could not pull input: -50"},
        {"no pull block", 512, sim::noErr, false, sim::kAudioUnitErr_NoConnection, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        upstream.status = c.upstreamStatus;
        delegate.calls = 0;
        const int pullsBefore = upstream.calls;
        // Three failing cycles in a row must leave one log line between them, or none where the
        // case has no message, and the delegate must not run in any of them.
        for (int cycle = 0; cycle < 3; ++cycle)
            EXPECT_EQ(renderWith(block, c.frames, output.list(), c.withPull ? &pull : nullptr), c.expected);
        EXPECT_EQ(delegate.calls, 0);
        if (c.frames > 1024) {
            EXPECT_EQ(upstream.calls, pullsBefore) << "nothing is pulled";
        }
        const auto lines = log.lines();
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].second.find(c.line), std::string::npos) << lines[0].second;
        // A good cycle re-arms the message.
        upstream.status = sim::noErr;
        ASSERT_EQ(renderWith(block, 512, output.list(), &pull), sim::noErr);
        upstream.status = c.upstreamStatus;
        // pull can be passed outright, since the case without one has already left through
        // continue. This failure adds the second line, and the good cycle adds none.
        EXPECT_EQ(renderWith(block, c.frames, output.list(), &pull), c.expected);
        EXPECT_EQ(log.lines().size(), 2u);
    }
}

// Without a delegate the samples pass through as pulled. The 256-frame pull leaves a byte size of
// 1024 behind, and the next pull of 1024 frames must still be offered 4096 bytes. Entries 0 and 1
// belong to the first pull, 2 and 3 to the second.
TEST_F(ZVCustomAudioUnitTest, APullAfterASmallerCycleGetsTheWholeBuffer) {
    auto unit = makeUnit();
    auto block = unit->internalRenderBlock();
    Upstream upstream;
    const auto pull = upstream.block();
    Output small(false, 256);
    ASSERT_EQ(renderWith(block, 256, small.list(), &pull), sim::noErr);
    Output full(true, 1024);
    ASSERT_EQ(renderWith(block, 1024, full.list(), &pull), sim::noErr);
    ASSERT_EQ(upstream.byteSizesSeen.size(), 4u);
    EXPECT_EQ(upstream.byteSizesSeen[2], 4096u);
    EXPECT_EQ(upstream.byteSizesSeen[3], 4096u);
    EXPECT_FLOAT_EQ(full.memory[1][1023], expectedSample(1, 1023));
}

TEST_F(ZVCustomAudioUnitTest, BypassChangesNothing) {
    auto unit = makeUnit();
    auto block = unit->internalRenderBlock();
    Upstream upstream;
    const auto pull = upstream.block();
    Output plain(true), bypassed(true);
    ASSERT_EQ(renderWith(block, 300, plain.list(), &pull), sim::noErr);
    unit->setShouldBypassEffect(true);
    EXPECT_TRUE(unit->shouldBypassEffect());
    ASSERT_EQ(renderWith(block, 300, bypassed.list(), &pull), sim::noErr);
    // The whole 1024-sample vectors are compared, so past the 300 frames asked for the contents
    // must agree as well.
    EXPECT_EQ(plain.memory[0], bypassed.memory[0]);
    EXPECT_EQ(plain.memory[1], bypassed.memory[1]);
}

TEST_F(ZVCustomAudioUnitTest, ABlockThatOutlivesItsUnitAnswersNoConnection) {
    auto unit = makeUnit();
    auto block = unit->internalRenderBlock();
    // Drops the test's reference. The block must not keep the unit alive by itself, and has to
    // notice that it is gone before pulling anything.
    unit.reset();
    Upstream upstream;
    const auto pull = upstream.block();
    Output output(true);
    EXPECT_EQ(renderWith(block, 64, output.list(), &pull), sim::kAudioUnitErr_NoConnection);
    EXPECT_EQ(upstream.calls, 0);
}

TEST_F(ZVCustomAudioUnitTest, TheSuccessPathAllocatesNothing) {
    auto unit = makeUnit();
    DoublingDelegate delegate;
    unit->dsp().setDelegate(&delegate);
    auto block = unit->internalRenderBlock();
    Upstream upstream;
    // Room is reserved before counting starts, and clear keeps the capacity, so the push_back
    // calls in Upstream add no allocations of their own.
    upstream.byteSizesSeen.reserve(4096);
    const auto pull = upstream.block();
    Output withMemory(true), without(false);
    test::AllocationCounter counter;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        upstream.byteSizesSeen.clear();
        renderWith(block, 1024, (cycle % 2 ? withMemory : without).list(), &pull);
    }
    EXPECT_EQ(counter.getAllocationCount(), 0u);
    // The loop ignores the render status, so this count is what proves that the cycles went
    // through the delegate rather than failing early without allocating.
    EXPECT_EQ(delegate.calls, 1000);
}

} // namespace
} // namespace zentrova
