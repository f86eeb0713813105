/*
 * Builds small engine graphs on a simulated device that is stepped by hand, and compares what the
 * speaker played with values computed from the frame number. installDevice() makes the device
 * current, sources write a ramp or a constant, and play() starts the engine, runs an exact number
 * of cycles, stops it and returns the recorded output. The tests install the device before they
 * make an engine, and attach nodes before they connect them. The fixture resets the engine
 * controls and drops the device around the tests, because both are shared through static
 * functions.
 */
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnit.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngineControls.h>
#include <zentrova/platform/sim/avfaudio/AVAudioPCMBuffer.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSourceNode.h>
#include <zentrova/platform/sim/avfaudio/AVAudioUnit.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <tests/support/AllocationCounter.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace zentrova::sim {
namespace {

// Sources and connections use the device's rate, because an engine refuses to start when it would
// have to convert rates.
constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 256;

// A stepped device that keeps what the speaker plays; the microphone reads `inputPath` when given.
std::shared_ptr<AudioHardware> installDevice(uint32_t rate = kRate, const std::string& inputPath = "") {
    AudioHardwareSettings settings;
    settings.sampleRate = rate;
    settings.framesPerCycle = kFrames;
    settings.pacing = AudioHardwareSettings::Pacing::Stepped;
    settings.output = AudioHardwareSettings::Output::Memory;
    // Room for 64 cycles, 64 * 256 = 16384 frames per channel. A test that plays more cannot
    // compare all it played.
    settings.memoryFrames = 64 * kFrames;
    if (!inputPath.empty()) {
        settings.input = AudioHardwareSettings::Input::Wav;
        settings.inputPath = inputPath;
    }
    auto device = std::make_shared<AudioHardware>(settings);
    AudioHardware::install(device);
    return device;
}

class AVAudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override { AVAudioEngineControls::reset(); }
    void TearDown() override {
        // Also clears failures that a test armed and that no call used up.
        AVAudioEngineControls::reset();
        AudioHardware::install(nullptr);
    }
};

// The value a ramp source writes at an absolute frame.
float ramp(double frame) {
    // Repeats every 1000 frames: frame 999 gives 0.999 and frame 1000 gives 0 again. As 1000 is no
    // multiple of the 256-frame cycle, a repeated, dropped or shifted cycle shows up as wrong
    // values. The remainder is taken on integers, so late frames are as exact as early ones.
    return static_cast<float>(static_cast<int64_t>(frame) % 1000) * 1e-3f;
}

// A source whose every channel carries the ramp, scaled by (channel + 1) * scale.
std::shared_ptr<AVAudioSourceNode> rampSource(uint32_t channels, float scale = 1.0f) {
    return AVAudioSourceNode::make(
        [scale](bool*, const AudioTimeStamp* timestamp, AVAudioFrameCount frames, AudioBufferList* output) {
            // The value comes from the timestamp and no state is kept between calls, so a wrong
            // sample time from the engine shows in the output as well. With scale 0.25, channel 1
            // at frame 100 gets 0.1 * 2 * 0.25 = 0.05.
            for (uint32_t c = 0; c < output->mNumberBuffers; ++c) {
                auto* data = static_cast<float*>(output->mBuffers[c].mData);
                for (uint32_t i = 0; i < frames; ++i)
                    data[i] = ramp(timestamp->mSampleTime + i) * static_cast<float>(c + 1) * scale;
            }
            return noErr;
        },
        AVAudioFormat::standardFormat(kRate, channels));
}

std::shared_ptr<AVAudioSourceNode> constantSource(float value) {
    return AVAudioSourceNode::make([value](bool*, const AudioTimeStamp*, AVAudioFrameCount frames, AudioBufferList* output) {
        // No format was given when the source was made, so the loop goes by the buffers it is
        // handed and not by a fixed channel count.
        for (uint32_t c = 0; c < output->mNumberBuffers; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                static_cast<float*>(output->mBuffers[c].mData)[i] = value;
        return noErr;
    });
}

// Runs k cycles on a started engine and answers what the speaker played.
std::vector<std::vector<float>> play(AVAudioEngine& engine, AudioHardware& device, size_t cycles) {
    std::shared_ptr<NSError> error;
    // Throws because the function returns a value: gtest's ASSERT macros work only in functions
    // returning void.
    if (!engine.startAndReturnError(&error))
        throw std::runtime_error("start failed: " + error->localizedDescription());
    const size_t ran = device.runCycles(cycles);
    // Stops before the count is checked, so a short run does not leave the engine running when the
    // exception is thrown.
    engine.stop();
    if (ran != cycles)
        throw std::runtime_error("the device ran fewer cycles than asked");
    return device.memoryOutput();
}

TEST_F(AVAudioEngineTest, MonoSourceThroughTwoMixersFillsBothSpeakerChannels) {
    auto device = installDevice();
    auto engine = AVAudioEngine::make();
    auto source = rampSource(1);
    auto mixer = AVAudioMixerNode::make();
    engine->attachNode(source);
    engine->attachNode(mixer);
    // The chain is mono up to the first mixer and stereo behind it. The one channel therefore has
    // to be spread over both, and at full level, since both speaker channels are compared with the
    // unscaled ramp.
    engine->connect(source, mixer, AVAudioFormat::standardFormat(kRate, 1));
    engine->connect(mixer, engine->mainMixerNode(), AVAudioFormat::standardFormat(kRate, 2));

    const auto out = play(*engine, *device, 4);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_GE(out[0].size(), 4 * kFrames);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 4 * kFrames; ++i)
            ASSERT_FLOAT_EQ(out[c][i], ramp(i)) << "channel " << c << " frame " << i;
    EXPECT_EQ(engine->cyclesRendered(), 4u);
}

TEST_F(AVAudioEngineTest, StereoKeepsItsChannelsAndTheMixerSumsItsInputs) {
    auto device = installDevice();
    auto engine = AVAudioEngine::make();
    // Scaled so that the sum stays below full scale: the right channel peaks at 0.999 * 0.25 * 2 +
    // 0.125 = 0.6245.
    auto stereo = rampSource(2, 0.25f);
    auto offset = constantSource(0.125f);
    auto mixer = AVAudioMixerNode::make();
    for (auto node : std::vector<std::shared_ptr<AVAudioNode>>{stereo, offset, mixer})
        engine->attachNode(node);
    engine->connect(stereo, mixer, nullptr);
    engine->connect(offset, mixer, nullptr);
    // Two sources are connected and the mixer reports three inputs: the count stays one above the
    // connections made.
    EXPECT_EQ(mixer->numberOfInputs(), 3u);
    engine->connect(mixer, engine->mainMixerNode(), nullptr);

    const auto out = play(*engine, *device, 2);
    // At frame 100 the left channel is 0.1 * 0.25 + 0.125 = 0.15 and the right 0.1 * 0.5 + 0.125 =
    // 0.175, so swapped channels or a lost input would fail.
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 2 * kFrames; ++i)
            ASSERT_FLOAT_EQ(out[c][i], ramp(i) * 0.25f * static_cast<float>(c + 1) + 0.125f);
}

// Writes a stereo 32-bit float WAV whose left channel is the ramp and right channel its negation.
void writeRampWav(const std::string& path, uint32_t frames) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    // Float samples go into the file without rounding to an integer format, so they come back with
    // the values ramp() gave.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples;
    for (uint32_t i = 0; i < frames; ++i) {
        samples.push_back(ramp(i));
        samples.push_back(-ramp(i));
    }
    // Counts frames, not samples: one frame is a left and a right float, so the vector holds twice
    // this number.
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

constexpr AudioComponentDescription kHalfGain{kAudioUnitType_Effect, fourCharCode("half"), fourCharCode("zntv"), 0, 0};

// An effect unit that pulls its input into memory of its own and renders half of it, pointing
// output buffers without memory at its own.
class HalfGainUnit : public AUAudioUnit {
public:
    bool initWithComponentDescription(const AudioComponentDescription& d, AudioComponentInstantiationOptions o,
                                      std::shared_ptr<NSError>* error) override {
        auto format = AVAudioFormat::standardFormat(kRate, 2);
        input_ = AUAudioUnitBus::make(format, error);
        output_ = AUAudioUnitBus::make(format, error);
        // The memory is made here so that the render block need not allocate. A cycle must not be
        // longer than these 4096 frames; the tests here use 256.
        pulled_ = AVAudioPCMBuffer::make(format, 4096);
        if (!input_ || !output_ || !AUAudioUnit::initWithComponentDescription(d, o, error))
            return false;
        // shared_from_this() works only once a shared_ptr owns the unit, so the bus arrays are
        // made in this method and could not be made in a constructor.
        auto self = std::static_pointer_cast<AUAudioUnit>(shared_from_this());
        inputs_ = std::make_shared<AUAudioUnitBusArray>(self, AUAudioUnitBusType::Input, std::vector{input_});
        outputs_ = std::make_shared<AUAudioUnitBusArray>(self, AUAudioUnitBusType::Output, std::vector{output_});
        return true;
    }
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override { return inputs_; }
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override { return outputs_; }
    AUInternalRenderBlock internalRenderBlock() override {
        // The block captures a plain pointer to memory that pulled_ owns, so it may be called only
        // while the unit lives.
        AVAudioPCMBuffer* pulled = pulled_.get();
        return [pulled](AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp, AUAudioFrameCount frames, NSInteger,
                        AudioBufferList* output, const AURenderEvent*, const AURenderPullInputBlock* pull) -> AUAudioUnitStatus {
            AudioBufferList* in = pulled->mutableAudioBufferList();
            // Set anew for each cycle: whoever fills the list may point mData at other memory, as
            // this unit does for its own output, and the byte size must match this cycle, 256 * 4
            // = 1024.
            for (uint32_t c = 0; c < in->mNumberBuffers; ++c)
                in->mBuffers[c] = AudioBuffer{1, frames * 4, pulled->floatChannelData()[c]};
            AudioUnitRenderActionFlags flags = 0;
            // Any status other than zero ends the cycle here and is handed on, with the output
            // buffers left as they came.
            if (const AUAudioUnitStatus status = (*pull)(&flags, timestamp, frames, 0, in))
                return status;
            for (uint32_t c = 0; c < output->mNumberBuffers; ++c) {
                // A null pointer asks the unit to provide the memory. Source and destination are
                // then the same buffer, which works because each sample is read before its own
                // place is written. The output may have at most as many buffers as the input, here
                // two.
                if (output->mBuffers[c].mData == nullptr)
                    output->mBuffers[c].mData = in->mBuffers[c].mData;
                auto* src = static_cast<const float*>(in->mBuffers[c].mData);
                auto* dst = static_cast<float*>(output->mBuffers[c].mData);
                for (uint32_t i = 0; i < frames; ++i)
                    dst[i] = src[i] * 0.5f;
            }
            return noErr;
        };
    }

private:
    std::shared_ptr<AUAudioUnitBus> input_, output_;
    std::shared_ptr<AUAudioUnitBusArray> inputs_, outputs_;
    std::shared_ptr<AVAudioPCMBuffer> pulled_;
};

TEST_F(AVAudioEngineTest, MicrophoneThroughAnInProcessUnitReachesTheSpeakerSampleForSample) {
    test::TemporaryDirectory dir;
    const std::string wav = dir.file("ramp.wav");
    // Exactly as long as the eight cycles played below, so no silence after the file's end gets
    // into the comparison.
    writeRampWav(wav, 8 * kFrames);
    auto device = installDevice(kRate, wav);

    AUAudioUnit::registerSubclass<HalfGainUnit>(kHalfGain, "HalfGain", 1);
    std::shared_ptr<AVAudioUnit> unit;
    AVAudioUnit::instantiate(kHalfGain, 0, [&](const std::shared_ptr<AVAudioUnit>& node, const std::shared_ptr<NSError>&) {
        unit = node;
    });
    ASSERT_NE(unit, nullptr) << "in-process units complete before instantiate returns";
    // Both answers come from the bus arrays the unit made in its initialiser: one input bus, and
    // an output bus with a stereo format.
    EXPECT_EQ(unit->numberOfInputs(), 1u);
    EXPECT_EQ(unit->outputFormatForBus(0)->channelCount(), 2u);

    auto engine = AVAudioEngine::make();
    engine->attachNode(unit);
    engine->connect(engine->inputNode(), unit, nullptr);
    engine->connect(unit, engine->mainMixerNode(), AVAudioFormat::standardFormat(kRate, 2));
    EXPECT_EQ(engine->inputNode()->outputFormatForBus(0)->sampleRate(), kRate);

    const auto out = play(*engine, *device, 8);
    // The channels have opposite signs, so swapped channels would fail at once and a mix of the
    // two would give 0 throughout.
    for (uint32_t i = 0; i < 8 * kFrames; ++i) {
        ASSERT_FLOAT_EQ(out[0][i], ramp(i) * 0.5f) << i;
        ASSERT_FLOAT_EQ(out[1][i], -ramp(i) * 0.5f) << i;
    }
}

TEST_F(AVAudioEngineTest, StartRefusalsComeWithAnError) {
    // Declared outside the loop because the last row's engine has to stay alive and running while
    // the engine under test tries to start.
    std::shared_ptr<AVAudioEngine> other;
    struct Case {
        const char* name;
        std::function<void(AVAudioEngine&)> arrange;
    };
    const Case cases[] = {
        {"armed failure", [](AVAudioEngine&) { AVAudioEngineControls::failNext(AVAudioEngineControls::Operation::Start, "busy"); }},
        {"no output device", [](AVAudioEngine&) { AVAudioEngineControls::setOutputAvailable(false); }},
        {"a rate the engine would convert",
         [](AVAudioEngine& engine) {
             auto source = rampSource(2);
             engine.attachNode(source);
             engine.connect(source, engine.mainMixerNode(), AVAudioFormat::standardFormat(44100.0, 2));
         }},
        {"device serving another engine",
         [&other](AVAudioEngine&) {
             other = AVAudioEngine::make();
             other->mainMixerNode();
             std::shared_ptr<NSError> ignored;
             ASSERT_TRUE(other->startAndReturnError(&ignored));
         }},
    };
    for (const Case& c : cases) {
        // Every row starts from cleared controls and a new device. Otherwise the output switched
        // off in the second row would make the third fail for the wrong reason.
        AVAudioEngineControls::reset();
        installDevice();
        auto engine = AVAudioEngine::make();
        // As in AVFoundation, the first access creates the mixer and connects it to the output
        // node, so even an engine without sources has a chain to start.
        engine->mainMixerNode();
        c.arrange(*engine);
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(engine->startAndReturnError(&error)) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_FALSE(error->localizedDescription().empty()) << c.name;
        EXPECT_FALSE(engine->isRunning()) << c.name;
    }
    // This engine still holds the last device, so it is stopped before TearDown() drops that
    // device.
    other->stop();
}

TEST_F(AVAudioEngineTest, AnOutputWithoutDeviceReportsNoFormat) {
    // Differs from the default of 48000, which shows that the format comes from the installed
    // device.
    installDevice(44100);
    auto engine = AVAudioEngine::make();
    auto format = engine->outputNode()->outputFormatForBus(0);
    EXPECT_EQ(format->sampleRate(), 44100.0);
    EXPECT_EQ(format->channelCount(), 2u);
    // Without an output the node still answers a format object and not null, so callers have to
    // look at the rate or the channel count.
    AVAudioEngineControls::setOutputAvailable(false);
    format = AVAudioEngine::make()->outputNode()->outputFormatForBus(0);
    EXPECT_EQ(format->sampleRate(), 0.0);
    EXPECT_EQ(format->channelCount(), 0u);
}

TEST_F(AVAudioEngineTest, VoiceProcessingIsOneSwitchForBothNodesAndMayBeRefused) {
    auto device = installDevice();
    auto engine = AVAudioEngine::make();
    engine->mainMixerNode();
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(engine->inputNode()->isVoiceProcessingEnabled());
    ASSERT_TRUE(engine->outputNode()->setVoiceProcessingEnabled(true, &error));
    EXPECT_TRUE(engine->inputNode()->isVoiceProcessingEnabled());
    EXPECT_TRUE(engine->outputNode()->isVoiceProcessingEnabled());

    AVAudioEngineControls::failNext(AVAudioEngineControls::Operation::VoiceProcessing, "refused");
    EXPECT_FALSE(engine->outputNode()->setVoiceProcessingEnabled(false, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->localizedDescription(), "refused");
    // A refused change leaves the earlier state in force.
    EXPECT_TRUE(engine->outputNode()->isVoiceProcessingEnabled());

    // While the engine runs the switch cannot be moved: the call fails with an error and voice
    // processing stays on.
    ASSERT_TRUE(engine->startAndReturnError(&error));
    error.reset();
    EXPECT_FALSE(engine->outputNode()->setVoiceProcessingEnabled(false, &error));
    EXPECT_NE(error, nullptr);
    EXPECT_TRUE(engine->outputNode()->isVoiceProcessingEnabled());
    engine->stop();
}

TEST_F(AVAudioEngineTest, AConfigurationChangeStopsTheEngineAndNamesItAsSender) {
    installDevice();
    auto engine = AVAudioEngine::make();
    engine->mainMixerNode();
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(engine->startAndReturnError(&error));
    // Holds the sender and whether the engine was still running at the moment the observer was
    // called. The flag has to be taken there, because a later look could not tell a stop before
    // the notification from one after it.
    std::vector<std::pair<id, bool>> seen;
    // The null object means no filter by sender, so the check of the sender below has something to
    // prove.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        AVAudioEngineConfigurationChangeNotification, nullptr,
        [&](const Notification& n) { seen.emplace_back(n.object, engine->isRunning()); });
    engine->postConfigurationChange();
    // Removed before the checks, since the handler refers to locals and a failed ASSERT would
    // leave the test with it still registered.
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first.get(), engine.get());
    EXPECT_FALSE(seen[0].second);
}

TEST_F(AVAudioEngineTest, ChangesOutsideTheRulesAreRefused) {
    installDevice();
    auto engine = AVAudioEngine::make();
    auto other = AVAudioEngine::make();
    auto source = rampSource(2);
    // Both ends of a connection must be attached first, and the source is not yet.
    EXPECT_THROW(engine->connect(source, engine->mainMixerNode(), nullptr), std::invalid_argument);
    engine->attachNode(source);
    // A node belongs to one engine at a time.
    EXPECT_THROW(other->attachNode(source), std::invalid_argument);
    EXPECT_THROW(engine->attachNode(nullptr), std::invalid_argument);
    engine->connect(source, engine->mainMixerNode(), nullptr);
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(engine->startAndReturnError(&error));
    EXPECT_TRUE(engine->startAndReturnError(&error)) << "a second start changes nothing";
    // The set of nodes is fixed while the engine runs; the detachNode() refused here succeeds
    // after stop().
    EXPECT_THROW(engine->attachNode(AVAudioMixerNode::make()), std::invalid_argument);
    EXPECT_THROW(engine->detachNode(source), std::invalid_argument);
    engine->stop();
    engine->detachNode(source);
    EXPECT_EQ(source->engine(), nullptr);
    EXPECT_EQ(engine->attachedNodes().size(), 2u) << "output node and main mixer stay";
}

TEST_F(AVAudioEngineTest, DeviceCyclesAllocateNothing) {
    auto device = installDevice();
    auto engine = AVAudioEngine::make();
    constexpr int kCycles = 200;
    // Armed inside the first cycle and disarmed in the last, on the device thread, so every cycle
    // between is counted whole.
    std::atomic<uint64_t> allocations{~0ull};
    std::unique_ptr<test::AllocationCounter> counter;
    // A plain int and a plain pointer suffice, because while the engine runs only the source's
    // callback touches them.
    int cycle = 0;
    auto source = AVAudioSourceNode::make([&](bool*, const AudioTimeStamp*, AVAudioFrameCount, AudioBufferList*) {
        if (++cycle == 1) {
            // The memory for the counter itself is taken before its constructor runs, so it is not
            // part of the count.
            counter = std::make_unique<test::AllocationCounter>();
        } else if (cycle == kCycles) {
            allocations.store(counter->getAllocationCount());
            counter.reset();
        }
        return noErr;
    });
    auto mixer = AVAudioMixerNode::make();
    engine->attachNode(source);
    engine->attachNode(mixer);
    engine->connect(source, mixer, nullptr);
    // The microphone feeds the mixer too, so the input path is covered by the count as well.
    engine->connect(engine->inputNode(), mixer, nullptr);
    engine->connect(mixer, engine->mainMixerNode(), nullptr);
    // play() throws unless all 200 cycles ran, so the branch that stores the count was reached.
    // Its samples are ignored: 200 * 256 = 51200 frames exceed the device's memory anyway.
    play(*engine, *device, kCycles);
    EXPECT_EQ(allocations.load(), 0u);
}

} // namespace
} // namespace zentrova::sim
