/*
 * Runs ZVIOSAudioIO against a simulated device whose cycles advance when a test calls runCycles.
 * With the microphone on, the capture callback puts the device's samples into the wrapper's rings,
 * and the render callback takes them out, shows them to the audio delegate and fills the output.
 * The microphone input is a known sine, so a sample's value tells which moment it came from.
 * Toolbox faults and the installed hardware are global, hence the resets around each test. Some
 * tests call the two callbacks by hand to reach lengths and buffer lists the device would not
 * give.
 */
#include <zentrova/platform/apple/audio/AudioProcessorDelegate.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIODelegate.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <tests/support/AllocationCounter.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace zentrova {
namespace {

// Keeps what the wrapper hands it in each cycle, in storage made beforehand.
class CycleRecordingDelegate : public AudioProcessorDelegate {
public:
    bool audioProcessingCallback(float* const* buffers, uint32_t inputChannels, uint32_t outputChannels,
                                 uint32_t numberOfSamples, uint32_t samplerate, uint64_t) noexcept override {
        ++calls;
        channels = inputChannels;
        sameCounts = inputChannels == outputChannels;
        frames = numberOfSamples;
        rate = samplerate;
        // The clamps keep the copy inside last, which has a fixed two channels of 4096 samples so
        // that recording needs no memory in the callback. frames still holds the full count, so a
        // test that reads last by frames relies on cycles of at most 4096.
        for (uint32_t c = 0; c < std::min<uint32_t>(inputChannels, 2); ++c)
            for (uint32_t i = 0; i < std::min<uint32_t>(numberOfSamples, 4096); ++i)
                last[c][i] = buffers[c][i];
        return true;
    }
    int calls = 0;
    uint32_t channels = 0;
    bool sameCounts = false;
    uint32_t frames = 0;
    uint32_t rate = 0;
    std::array<std::array<float, 4096>, 2> last{};
};

class RateDelegate : public ZVIOSAudioIODelegate {
public:
    void outputSampleRateChanged(ZVIOSAudioIO&, int32_t sampleRate) override { rates.push_back(sampleRate); }
    std::vector<int32_t> rates;
};

class ZVIOSAudioIOTest : public ::testing::Test {
protected:
    // Clears faults left by an earlier test, then installs a default device of 512 frames at 48
    // kHz. A test that wants another one calls useHardware again before it configures a unit.
    void SetUp() override {
        sim::AudioToolboxControls::reset();
        useHardware(512);
    }
    // Runs after the locals of the test body are destroyed, so the wrapper is gone before its
    // hardware is taken away.
    void TearDown() override {
        sim::AudioToolboxControls::reset();
        sim::AudioHardware::install(nullptr);
    }
    // Stepped pacing and memory output make a run repeatable, and what was played can be read
    // back. Cycle lengths come from frames, or from script when one is given: {512, 441} means a
    // cycle of 512 frames, then one of 441.
    std::shared_ptr<sim::AudioHardware> useHardware(uint32_t frames, std::vector<uint32_t> script = {},
                                                    uint32_t rate = 48000) {
        sim::AudioHardwareSettings s;
        s.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
        s.input = sim::AudioHardwareSettings::Input::Sine;
        s.sineHz = 997.0;
        s.output = sim::AudioHardwareSettings::Output::Memory;
        s.memoryFrames = 48000;
        s.sampleRate = rate;
        s.framesPerCycle = frames;
        s.cycleScript = std::move(script);
        hardware = std::make_shared<sim::AudioHardware>(s);
        sim::AudioHardware::install(hardware);
        return hardware;
    }
    // The sine the device plays into the microphone, sample k.
    static float micSample(uint64_t k, double rate = 48000.0) {
        // k counts from the start of the run, not of the cycle: sample 3 of the third 512-frame
        // cycle is k = 1027. Sample 0 is exactly 0, so it cannot tell sound from silence.
        return sim::AudioHardwareSettings::kSineAmplitude * static_cast<float>(std::sin(2.0 * M_PI * 997.0 / rate * static_cast<double>(k)));
    }

    test::CapturingLogDestination log{LogLevel::Debug};
    std::shared_ptr<sim::AudioHardware> hardware;
};

// Calls the static callback by hand on a unit that is configured but not started. Of the lengths
// tried, 0 and 4097 are refused; the list with three buffers for two channels makes the third
// refusal.
TEST_F(ZVIOSAudioIOTest, CaptureTakesEveryCycleItsBuffersHoldAndWarnsOnceOfTheRest) {
    ZVIOSAudioIO io;
    ASSERT_TRUE(io.configure(false, true, 48000.0f, 2));
    const std::pair<sim::UInt32, sim::OSStatus> cases[] = {
        {0, sim::kAudioUnitErr_InvalidParameter}, {1, sim::noErr},    {8, sim::noErr},    {441, sim::noErr},
        {1032, sim::noErr},                       {1920, sim::noErr}, {4096, sim::noErr}, {4097, sim::kAudioUnitErr_InvalidParameter},
    };
    for (const auto& [frames, status] : cases)
        EXPECT_EQ(ZVIOSAudioIO::captureCallback(&io, nullptr, nullptr, 1, frames, nullptr), status) << frames;
    // A list with another buffer count is refused too.
    std::vector<unsigned char> storage(sim::audioBufferListSize(3));
    auto* list = reinterpret_cast<sim::AudioBufferList*>(storage.data());
    list->mNumberBuffers = 3;
    EXPECT_EQ(ZVIOSAudioIO::captureCallback(&io, nullptr, nullptr, 1, 512, list), sim::kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(io.refusedCaptures(), 3u);

    // The callback cannot log; the control side says it once.
    const std::string warning = "[ZVIOSAudioIO][captureCallback] Refused 3 capture cycle(s), the first of 0 frames";
    // The message names the total and the length of the first refused cycle, which is the 0 at the
    // top of the table. The second call must add nothing, as no cycle was refused in between.
    io.logRefusedCaptures();
    io.logRefusedCaptures();
    (void)io.stop();
    size_t warnings = 0;
    for (const auto& [level, message] : log.lines())
        warnings += message.find(warning) != std::string::npos && level == LogLevel::Warning ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(ZVIOSAudioIOTest, CyclesOfAnyLengthUpToTheBuffersReachTheMicrophone) {
    struct Case {
        uint32_t rate;
        uint32_t frames;
        std::vector<uint32_t> script;
    };
    const Case cases[] = {
        {192000, 0, {}},                        // 1920-frame cycles, as a 192 kHz device makes them
        {44100, 441, {}},                       // ten milliseconds at 44.1 kHz
        {48000, 0, {441, 4096, 17, 1920, 1}},   // every length the device may choose, mixed
    };
    for (const Case& c : cases) {
        useHardware(c.frames, c.script, c.rate);
        ZVIOSAudioIO io;
        CycleRecordingDelegate delegate;
        io.setAudioDelegate(&delegate);
        ASSERT_TRUE(io.configure(false, true, static_cast<float>(c.rate), 2));
        ASSERT_TRUE(io.start());
        // Cycle lengths can differ, so the start of each cycle is the sum of the earlier ones:
        // after 441 and 4096 frames the third begins at sample 4537. A lost or repeated sample
        // would shift the comparison from there on.
        uint64_t done = 0;
        for (int cycle = 0; cycle < 6; ++cycle) {
            ASSERT_EQ(hardware->runCycles(1), 1u);
            for (uint32_t ch = 0; ch < 2; ++ch)
                for (uint32_t i = 0; i < delegate.frames; ++i)
                    ASSERT_NEAR(delegate.last[ch][i], micSample(done + i, c.rate), 1e-5)
                        << c.rate << " Hz, cycle " << cycle << " of " << delegate.frames << " frames, sample " << i;
            done += delegate.frames;
        }
        // Equal pointers mean that the renders have taken everything the captures wrote.
        EXPECT_EQ(io.readPointerIndex(), io.writePointerIndex());
        ASSERT_TRUE(io.stop());
        // The wrapper was given a plain pointer, and delegate, declared after io, is destroyed
        // first, so it is taken off once the unit has stopped.
        io.setAudioDelegate(nullptr);
        EXPECT_EQ(io.refusedCaptures(), 0u);
    }
    EXPECT_FALSE(log.contains("[ZVIOSAudioIO][captureCallback] Refused"));
}

TEST_F(ZVIOSAudioIOTest, EachCycleDeliversTheSamplesCapturedInIt) {
    ZVIOSAudioIO io;
    CycleRecordingDelegate delegate;
    io.setAudioDelegate(&delegate);
    ASSERT_TRUE(io.configure(false, true, 48000.0f, 2));
    ASSERT_TRUE(io.start());
    for (uint64_t cycle = 0; cycle < 3; ++cycle) {
        // Steps one cycle at a time, because the delegate keeps just the latest one. A backlog of
        // one cycle in the rings would show as samples 512 places too old.
        ASSERT_EQ(hardware->runCycles(1), 1u);
        ASSERT_EQ(delegate.frames, 512u);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 512; ++i)
                ASSERT_NEAR(delegate.last[c][i], micSample(cycle * 512 + i), 1e-6) << "cycle " << cycle << " sample " << i;
    }
    EXPECT_EQ(delegate.calls, 3);
    EXPECT_EQ(delegate.channels, 2u);
    EXPECT_TRUE(delegate.sameCounts);
    EXPECT_EQ(delegate.rate, 48000u);
    EXPECT_EQ(io.readPointerIndex(), io.writePointerIndex());
    ASSERT_TRUE(io.stop());
    EXPECT_FALSE(io.isRunning());
    io.setAudioDelegate(nullptr);
}

TEST_F(ZVIOSAudioIOTest, RingWriteWrapsAtItsEnd) {
    useHardware(256);
    ZVIOSAudioIO io;
    ASSERT_TRUE(io.configure(false, true, 48000.0f, 2));
    // Starts both pointers 97 places before the end of a ring of 4097 floats. The 256 captured
    // frames fill places 4000 to 4096 with samples 0 to 96, then places 0 to 158 with samples 97
    // to 255, so both pointers finish at 4000 + 256 - 4097 = 159.
    io.setPointerIndices(4000, 4000);
    ASSERT_TRUE(io.start());
    ASSERT_EQ(hardware->runCycles(1), 1u);
    ASSERT_TRUE(io.stop());
    EXPECT_EQ(io.writePointerIndex(), 159u);
    EXPECT_EQ(io.readPointerIndex(), 159u);
    EXPECT_NEAR(io.ring(0)[4000], micSample(0), 1e-6);
    EXPECT_NEAR(io.ring(1)[4096], micSample(96), 1e-6);
    EXPECT_NEAR(io.ring(0)[0], micSample(97), 1e-6);
    EXPECT_NEAR(io.ring(1)[158], micSample(255), 1e-6);
    EXPECT_EQ(io.ring(0)[159], 0.0f); // never written: the rings start zeroed
}

TEST_F(ZVIOSAudioIOTest, FailedCaptureRendersSilenceNotOldAudio) {
    useHardware(0, {512, 440 + 1});
    ZVIOSAudioIO io;
    CycleRecordingDelegate delegate;
    io.setAudioDelegate(&delegate);
    ASSERT_TRUE(io.configure(false, true, 48000.0f, 2));
    ASSERT_TRUE(io.start());
    ASSERT_EQ(hardware->runCycles(1), 1u);
    // Index 1 is checked because the sine starts at 0.
    EXPECT_NE(delegate.last[0][1], 0.0f);
    sim::AudioToolboxControls::failNext(sim::AudioToolboxFunction::Render); // the unit delivers nothing this cycle
    ASSERT_EQ(hardware->runCycles(1), 1u);
    EXPECT_EQ(delegate.frames, 441u);
    // The delegate is still called for the failed cycle, at its full length, and must not see
    // samples from the cycle before.
    for (uint32_t i = 0; i < 441; ++i)
        ASSERT_EQ(delegate.last[0][i], 0.0f) << i;
    ASSERT_TRUE(io.stop());
    io.setAudioDelegate(nullptr);
}

// Stands between the unit and the wrapper's render callback: one cycle's render can be left out,
// or given output buffers that take only half the cycle.
struct RenderGate {
    ZVIOSAudioIO* io = nullptr;
    int cycle = 0;
    int skip = -1;
    int halve = -1;
    static sim::OSStatus render(void* context, sim::AudioUnitRenderActionFlags* flags, const sim::AudioTimeStamp* stamp, sim::UInt32 bus,
                                sim::UInt32 frames, sim::AudioBufferList* data) {
        auto& gate = *static_cast<RenderGate*>(context);
        const int cycle = gate.cycle++;
        // Answers success without calling the wrapper, so to the unit the render seems to have run
        // while the wrapper knows nothing of it. The default of -1 matches no cycle, since the
        // count starts at 0.
        if (cycle == gate.skip)
            return sim::noErr;
        // Halving 2048 bytes leaves room for 256 floats although frames still says 512. The
        // wrapper goes by the byte size and takes 256 samples from the rings.
        if (cycle == gate.halve)
            for (sim::UInt32 c = 0; c < data->mNumberBuffers; ++c)
                data->mBuffers[c].mDataByteSize /= 2;
        return ZVIOSAudioIO::renderCallback(gate.io, flags, stamp, bus, frames, data);
    }
};

TEST_F(ZVIOSAudioIOTest, RendersOfAnotherLengthOrNoneKeepEverySampleInTime) {
    // What the speaker plays in cycle k (512 frames each) at sample i, as the microphone's sample
    // index: -1 for silence.
    struct Case {
        const char* what;
        int skip;
        int halve;
        std::function<int64_t(int64_t k, int64_t i)> expected;
    };
    const Case cases[] = {
        // The half the render does not take waits in the rings: from then on every sample plays
        // 256 frames later than it came.
        {"half a render", -1, 1, [](int64_t k, int64_t i) {
             // Cycle 1 plays samples 512 to 767 and then silence. Cycle 2 opens with 2 * 512 - 256
             // = 768, the first sample that was left waiting.
             return k < 1 ? k * 512 + i : k == 1 ? (i < 256 ? 512 + i : -1) : k * 512 + i - 256;
         }},
        // The unit no longer has a cycle whose render never came; it plays as silence in its
        // place, one cycle late, and every later sample plays one cycle late too.
        {"no render", 1, -1, [](int64_t k, int64_t i) {
             // Cycles 1 and 2 are both silent, the first for the skipped render itself. Cycle 3
             // opens with sample (3 - 1) * 512 = 1024, so samples 512 to 1023 are not played at
             // all.
             return k < 1 ? k * 512 + i : k <= 2 ? -1 : (k - 1) * 512 + i;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useHardware(512);
        ZVIOSAudioIO io;
        ASSERT_TRUE(io.configure(false, true, 48000.0f, 2));
        RenderGate gate{&io, 0, c.skip, c.halve};
        const sim::AURenderCallbackStruct callback{&RenderGate::render, &gate};
        // configure has just set the wrapper's own callback, so the gate must replace it
        // afterwards, and before start. The unit now refers to gate, a local, which is why it is
        // stopped before the loop body ends.
        ASSERT_EQ(AudioUnitSetProperty(io.audioUnit(), sim::kAudioUnitProperty_SetRenderCallback, sim::kAudioUnitScope_Global, 0,
                                       &callback, sizeof callback),
                  sim::noErr);
        ASSERT_TRUE(io.start());
        ASSERT_EQ(hardware->runCycles(6), 6u);
        ASSERT_TRUE(io.stop());
        const auto played = hardware->memoryOutput();
        ASSERT_EQ(played.size(), 2u);
        ASSERT_EQ(played[0].size(), 6u * 512);
        for (int64_t k = 0; k < 6; ++k)
            for (int64_t i = 0; i < 512; ++i) {
                const int64_t source = c.expected(k, i);
                const float want = source < 0 ? 0.0f : micSample(static_cast<uint64_t>(source));
                for (size_t ch = 0; ch < 2; ++ch)
                    ASSERT_NEAR(played[ch][static_cast<size_t>(k * 512 + i)], want, 1e-6)
                        << "cycle " << k << " sample " << i << " channel " << ch;
            }
    }
}

TEST_F(ZVIOSAudioIOTest, RenderStaysInsideTheBuffersItIsGiven) {
    ZVIOSAudioIO io;
    CycleRecordingDelegate delegate;
    io.setAudioDelegate(&delegate);
    ASSERT_TRUE(io.configure(false, true, 48000.0f, 2));
    // One buffer of 25 floats where two channels of 64 frames are expected.
    std::vector<float> data(32, 7.0f);
    std::vector<unsigned char> storage(sim::audioBufferListSize(1));
    auto* list = reinterpret_cast<sim::AudioBufferList*>(storage.data());
    list->mNumberBuffers = 1;
    // The byte size covers 25 of the 32 floats, and the last seven, kept at 7, act as a guard.
    // With 64 frames asked for, the callback must keep to the smaller length and to the single
    // buffer, so the delegate gets 1 channel of 25 frames.
    list->mBuffers[0] = sim::AudioBuffer{1, 25 * sizeof(float), data.data()};
    EXPECT_EQ(ZVIOSAudioIO::renderCallback(&io, nullptr, nullptr, 0, 64, list), sim::noErr);
    for (size_t i = 0; i < 25; ++i)
        EXPECT_EQ(data[i], 0.0f) << i; // nothing captured yet: silence
    for (size_t i = 25; i < 32; ++i)
        EXPECT_EQ(data[i], 7.0f) << i;  // untouched beyond the byte size
    EXPECT_EQ(delegate.channels, 1u);
    EXPECT_EQ(delegate.frames, 25u);

    EXPECT_FALSE(io.configure(false, true, 48000.0f, 65));
    EXPECT_TRUE(log.contains(
        "[ZVIOSAudioIO][configureWithVoiceProcessingEnabled] Error creating audio unit: Unsupported number of channels"));
    // The unit made by the earlier successful configure is gone too: a refused channel count does
    // not leave the old one in use.
    EXPECT_EQ(io.audioUnit(), nullptr);
    EXPECT_FALSE(io.configure(false, true, 48000.0f, 0));
    io.setAudioDelegate(nullptr);
}

TEST_F(ZVIOSAudioIOTest, EveryConfigureStepThatFailsLeavesNoUnit) {
    using F = sim::AudioToolboxFunction;
    struct Case {
        sim::AudioToolboxControls::Fault fault;
        const char* message;
    };
    const std::string p = "[ZVIOSAudioIO][configureWithVoiceProcessingEnabled] ";
    const Case cases[] = {
        {{F::InstanceNew}, "Error creating audio unit"},
        {{F::SetProperty, sim::kAudioOutputUnitProperty_EnableIO, sim::kAudioUnitScope_Output, 0},
         "Error creating audio unit: Cannot enable output on I/O audio unit"},
        {{F::SetProperty, sim::kAudioOutputUnitProperty_EnableIO, sim::kAudioUnitScope_Input, 1},
         "Error creating audio unit: Cannot enable input on I/O audio unit"},
        {{F::SetProperty, sim::kAudioUnitProperty_StreamFormat, sim::kAudioUnitScope_Input, 0},
         "Error creating audio unit: Cannot set the stream format on I/O audio unit"},
        {{F::SetProperty, sim::kAudioUnitProperty_StreamFormat, sim::kAudioUnitScope_Output, 1},
         "Error creating audio unit: Cannot set the stream format on I/O audio unit"},
        {{F::SetProperty, sim::kAudioOutputUnitProperty_SetInputCallback}, "Error creating audio unit: Cannot set the capture callback"},
        {{F::SetProperty, sim::kAudioUnitProperty_SetRenderCallback}, "Error creating audio unit: Cannot set the render callback"},
        {{F::Initialize}, "Error creating audio unit: Cannot initialize audio unit"},
    };
    for (const Case& c : cases) {
        log.clear();
        // Nothing is reset between rounds, so a fault has to be used up by its own configure. One
        // left over would bring the wrong message in the next round.
        sim::AudioToolboxControls::addFault(c.fault);
        ZVIOSAudioIO io;
        EXPECT_FALSE(io.configure(true, true, 48000.0f, 2)) << c.message;
        EXPECT_TRUE(log.contains(p + c.message)) << c.message;
        EXPECT_FALSE(log.contains(p + "Finished configuring audio unit")) << c.message;
        EXPECT_EQ(io.audioUnit(), nullptr) << c.message;
        // In the cases after the first, an instance already existed when the step failed, so a
        // count of 0 shows that it was disposed of.
        EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0) << c.message;
        EXPECT_FALSE(io.start());
        EXPECT_TRUE(log.contains("[ZVIOSAudioIO][start] Error starting audio unit: audioUnit is NULL"));
        EXPECT_FALSE(io.stop());
        EXPECT_TRUE(log.contains("[ZVIOSAudioIO][stop] Error stopping audio unit: audioUnit is NULL"));
    }
    // A refused listener is only logged.
    log.clear();
    sim::AudioToolboxControls::failNext(F::AddPropertyListener);
    ZVIOSAudioIO io;
    EXPECT_TRUE(io.configure(false, false, 48000.0f, 2));
    EXPECT_TRUE(log.contains(p + "Unable to set the stream format changed callback on I/O audio unit"));
}

TEST_F(ZVIOSAudioIOTest, ConfigureChoosesTheUnitAndKeepsOneSetOfBuffers) {
    {
        ZVIOSAudioIO io;
        ASSERT_TRUE(io.configure(true, true, 48000.0f, 2));
        EXPECT_EQ(sim::AudioToolboxControls::lastSubtypeMade(), sim::kAudioUnitSubType_VoiceProcessingIO);
        EXPECT_TRUE(io.isVoiceProcessingEnabled());
        ASSERT_TRUE(io.configure(false, true, 48000.0f, 2));
        EXPECT_EQ(sim::AudioToolboxControls::lastSubtypeMade(), sim::kAudioUnitSubType_RemoteIO);
        EXPECT_FALSE(io.isVoiceProcessingEnabled());
        // The second configure must replace the first unit rather than add to it: one live
        // instance, and two rings for two channels, not four.
        EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 1);
        EXPECT_EQ(io.ringCount(), 2u);
        ASSERT_NE(io.inputBuffer(), nullptr);
        EXPECT_EQ(io.inputBuffer()->mNumberBuffers, 2u);
        // 4096 frames of 4-byte floats, the longest capture that is taken.
        EXPECT_EQ(io.inputBuffer()->mBuffers[1].mDataByteSize, 16384u);
        EXPECT_TRUE(log.contains("[ZVIOSAudioIO][configureWithVoiceProcessingEnabled] voiceProcessingEnabled = NO "
                                 "microphoneAccessEnabled = YES sampleRate = 48000.000000 numberOfChannels = 2"));
    }
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0);
    EXPECT_EQ(sim::AudioToolboxControls::instancesMade(sim::kAudioUnitSubType_VoiceProcessingIO), 1u);
    EXPECT_TRUE(log.contains("[ZVIOSAudioIO][dealloc]"));
}

TEST_F(ZVIOSAudioIOTest, WithoutMicrophoneTheDeviceBuffersPassAsTheyCame) {
    ZVIOSAudioIO io;
    CycleRecordingDelegate delegate;
    io.setAudioDelegate(&delegate);
    ASSERT_TRUE(io.configure(false, false, 48000.0f, 2));
    EXPECT_FALSE(io.inputEnabled());
    sim::UInt32 enabled = 9, size = sizeof enabled;
    ASSERT_EQ(AudioUnitGetProperty(io.audioUnit(), sim::kAudioOutputUnitProperty_EnableIO, sim::kAudioUnitScope_Input, 1, &enabled,
                                   &size),
              sim::noErr);
    EXPECT_EQ(enabled, 0u);
    EXPECT_FALSE(log.contains("Successfully set capture callback"));
    ASSERT_TRUE(io.start());
    ASSERT_EQ(hardware->runCycles(2), 2u);
    EXPECT_EQ(delegate.calls, 2);
    // The simulated device still has its sine as input, so zeros here show that none of it gets
    // into the output path.
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(delegate.last[0][i], 0.0f); // the device's zeroed output, no microphone samples
    ASSERT_TRUE(io.stop());
    io.setAudioDelegate(nullptr);
}

TEST_F(ZVIOSAudioIOTest, OutputRateChangesReachTheRateAndTheDelegateOnce) {
    useHardware(441 - 1, {}, 44100);
    auto delegate = std::make_shared<RateDelegate>();
    ZVIOSAudioIO io;
    io.setDelegate(delegate);
    // The delegate is set before configure, so the empty list below proves that no call was made,
    // not that nobody was listening.
    ASSERT_TRUE(io.configure(false, true, 44100.0f, 2));
    EXPECT_EQ(io.sampleRate(), 44100);
    EXPECT_TRUE(delegate->rates.empty()); // the hardware already runs at the unit's rate

    ASSERT_EQ(sim::AudioToolboxControls::changeOutputSampleRate(io.audioUnit(), 48000.0), sim::noErr);
    EXPECT_EQ(io.sampleRate(), 48000);
    EXPECT_EQ(delegate->rates, std::vector<int32_t>{48000});
    EXPECT_TRUE(log.contains("[ZVIOSAudioIO][streamFormatChangedCallback] Output sample rate changed to 48000"));
    // A changed input rate is logged but must not touch sampleRate or reach the delegate, so the
    // list keeps its one entry.
    ASSERT_EQ(sim::AudioToolboxControls::changeInputSampleRate(io.audioUnit(), 16000.0), sim::noErr);
    EXPECT_TRUE(log.contains("[ZVIOSAudioIO][streamFormatChangedCallback] Input sample rate changed to 16000"));
    EXPECT_EQ(io.sampleRate(), 48000);
    EXPECT_EQ(delegate->rates.size(), 1u);

    // On 48 kHz hardware the unit reports its new rate while it is initialised.
    useHardware(480);
    ZVIOSAudioIO other;
    auto second = std::make_shared<RateDelegate>();
    // second has to be in place before configure, because the change from 44100 to 48000 is
    // reported while configure is still running.
    other.setDelegate(second);
    ASSERT_TRUE(other.configure(false, false, 44100.0f, 2));
    EXPECT_EQ(other.sampleRate(), 48000);
    EXPECT_EQ(second->rates, std::vector<int32_t>{48000});
}

// Counts what the device thread allocates between its second and its 1,001st cycle.
class CountingDelegate : public AudioProcessorDelegate {
public:
    bool audioProcessingCallback(float* const*, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t) noexcept override {
        ++cycles;
        // Counting starts after the first cycle, so work done once at the beginning is left out.
        // Memory for the counter is obtained before its constructor runs, so its own allocation
        // comes before the count begins.
        if (cycles == 2)
            counter = new test::AllocationCounter();
        if (cycles == 1002) {
            allocations = counter->getAllocationCount();
            delete counter;
            counter = nullptr;
        }
        return true;
    }
    int cycles = 0;
    test::AllocationCounter* counter = nullptr;
    // Starts at a value other than 0, so the test fails if cycle 1002 is not reached, instead of
    // passing with nothing measured.
    uint64_t allocations = 99;
};

TEST_F(ZVIOSAudioIOTest, CallbacksAllocateNothingOverAThousandCycles) {
    useHardware(256);
    ZVIOSAudioIO io;
    CountingDelegate delegate;
    io.setAudioDelegate(&delegate);
    ASSERT_TRUE(io.configure(false, true, 48000.0f, 2));
    ASSERT_TRUE(io.start());
    ASSERT_EQ(hardware->runCycles(1003), 1003u);
    ASSERT_TRUE(io.stop());
    io.setAudioDelegate(nullptr);
    EXPECT_EQ(delegate.allocations, 0u);
}

} // namespace
} // namespace zentrova
