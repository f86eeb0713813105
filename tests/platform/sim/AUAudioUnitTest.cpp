/*
 * Checks the value types and the registration path of the simulated audio unit layer, with no
 * device and no rendering: formats, PCM buffers, making units, busses and the parameter tree.
 * Tests that make units or busses begin with AUAudioUnitControls::reset(), because registrations
 * and armed failures are reached through static functions and could otherwise carry over from
 * another test. A probe class goes in through registerSubclass() and comes back through the
 * completion of instantiate(), which is expected to run before the call returns, so results
 * captured in locals are read straight afterwards.
 */
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnit.h>
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitControls.h>
#include <zentrova/platform/sim/avfaudio/AVAudioFormat.h>
#include <zentrova/platform/sim/avfaudio/AVAudioPCMBuffer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentrova::sim {
namespace {

constexpr AudioComponentDescription kProbe{kAudioUnitType_Effect, fourCharCode("prb1"), fourCharCode("zntv"), 0, 0};

// A unit that notes how it was made.
class ProbeUnit : public AUAudioUnit {
public:
    bool initWithComponentDescription(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                                      std::shared_ptr<NSError>* error) override {
        // Keeps the base class's answer, not just the fact of the call, so a test sees both that
        // this override ran and that the base accepted the description.
        initialised = AUAudioUnit::initWithComponentDescription(description, options, error);
        return initialised;
    }
    bool initialised = false;
};

TEST(AVAudioFormat, StandardFormatIsDeinterleavedFloatAndRefusesNonsense) {
    auto format = AVAudioFormat::standardFormat(48000.0, 2);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->sampleRate(), 48000.0);
    EXPECT_EQ(format->channelCount(), 2u);
    EXPECT_TRUE(format->isStandard());
    EXPECT_FALSE(format->isInterleaved());
    EXPECT_TRUE(format->isEqual(*AVAudioFormat::standardFormat(48000.0, 2)));
    EXPECT_FALSE(format->isEqual(*AVAudioFormat::standardFormat(44100.0, 2)));
    // An unusable rate or channel count gives null, so callers must test the pointer. NaN has a
    // case of its own because it compares false with everything: a check written as rate <= 0
    // would let it pass.
    EXPECT_EQ(AVAudioFormat::standardFormat(0.0, 2), nullptr);
    EXPECT_EQ(AVAudioFormat::standardFormat(-1.0, 2), nullptr);
    EXPECT_EQ(AVAudioFormat::standardFormat(std::numeric_limits<double>::quiet_NaN(), 2), nullptr);
    EXPECT_EQ(AVAudioFormat::standardFormat(48000.0, 0), nullptr);
    // The counterpart of null: a real object with rate 0 and no channels, a combination
    // standardFormat() refuses to make.
    auto none = AVAudioFormat::unavailable();
    EXPECT_EQ(none->sampleRate(), 0.0);
    EXPECT_EQ(none->channelCount(), 0u);
}

TEST(AVAudioPCMBuffer, OneZeroedBufferPerChannelWhoseByteSizeFollowsTheFrameLength) {
    auto buffer = AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(44100.0, 2), 1024);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->frameCapacity(), 1024u);
    EXPECT_EQ(buffer->frameLength(), 0u);
    // The list is fetched once and read again after setFrameLength(), so the buffer has to update
    // it in place.
    const AudioBufferList* list = buffer->audioBufferList();
    ASSERT_EQ(list->mNumberBuffers, 2u);
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(list->mBuffers[c].mNumberChannels, 1u);
        // A new buffer has capacity but no valid frames: the byte size is 0 although memory for
        // 1024 frames is already there.
        EXPECT_EQ(list->mBuffers[c].mDataByteSize, 0u);
        EXPECT_EQ(list->mBuffers[c].mData, buffer->floatChannelData()[c]);
        for (uint32_t i = 0; i < 1024; ++i)
            ASSERT_EQ(buffer->floatChannelData()[c][i], 0.0f);
    }
    buffer->setFrameLength(1024);
    // 1024 frames of 4-byte floats in a buffer of one channel are 1024 * 4 = 4096 bytes.
    EXPECT_EQ(list->mBuffers[1].mDataByteSize, 4096u);
    // A length above the capacity is cut down to it: 5000 becomes 1024.
    buffer->setFrameLength(5000);
    EXPECT_EQ(buffer->frameLength(), 1024u);
    EXPECT_EQ(AVAudioPCMBuffer::make(nullptr, 16), nullptr);
    EXPECT_EQ(AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(44100.0, 1), 0), nullptr);
}

TEST(AUAudioUnit, RegisteredClassesInstantiateBeforeTheCallReturns) {
    AUAudioUnitControls::reset();
    AUAudioUnit::registerSubclass<ProbeUnit>(kProbe, "Probe", 1);
    EXPECT_EQ(AUAudioUnit::registeredName(kProbe), "Probe");

    bool called = false;
    std::shared_ptr<AUAudioUnit> made;
    AUAudioUnit::instantiate(kProbe, 0, [&](const std::shared_ptr<AUAudioUnit>& unit, const std::shared_ptr<NSError>& error) {
        called = true;
        made = unit;
        EXPECT_EQ(error, nullptr);
    });
    ASSERT_TRUE(called);
    // The cast succeeds only if the registered subclass was built and not a plain AUAudioUnit.
    auto probe = std::dynamic_pointer_cast<ProbeUnit>(made);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(probe->initialised);
    EXPECT_EQ(probe->componentDescription().componentSubType, kProbe.componentSubType);
    // What a unit answers when it overrides only its initialiser. The render block is empty, so a
    // unit that is to render must supply its own.
    EXPECT_EQ(probe->maximumFramesToRender(), 512u);
    EXPECT_EQ(probe->inputBusses(), nullptr);
    EXPECT_FALSE(probe->internalRenderBlock());
}

TEST(AUAudioUnit, FailuresReachTheCompletionWithoutAUnit) {
    AUAudioUnitControls::reset();
    AUAudioUnit::registerSubclass<ProbeUnit>(kProbe, "Probe", 1);
    struct Case {
        const char* name;
        AudioComponentDescription description;
        bool failConstruction;
        int64_t code;
    };
    const Case cases[] = {
        {"unregistered", {kAudioUnitType_Effect, fourCharCode("none"), 0, 0, 0}, false, kAudioComponentErr_UnsupportedType},
        {"base construction fails", kProbe, true, kAudioUnitErr_FailedInitialization},
    };
    for (const Case& c : cases) {
        // Armed directly before the call it is meant for, so the first row meets the refusal of an
        // unknown description and the second the failed construction.
        if (c.failConstruction)
            AUAudioUnitControls::failNext(AUAudioUnitControls::Step::UnitConstruction);
        int calls = 0;
        AUAudioUnit::instantiate(c.description, 0, [&](const std::shared_ptr<AUAudioUnit>& unit, const std::shared_ptr<NSError>& error) {
            ++calls;
            EXPECT_EQ(unit, nullptr) << c.name;
            // An ASSERT inside the lambda leaves only the lambda. That keeps the next line from
            // reading a null error, and the count below is still checked.
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_EQ(error->code(), c.code) << c.name;
        });
        EXPECT_EQ(calls, 1) << c.name;
    }
}

TEST(AUAudioUnitBus, RefusesAMissingFormatAndAnArmedFailure) {
    AUAudioUnitControls::reset();
    std::shared_ptr<NSError> error;
    auto bus = AUAudioUnitBus::make(AVAudioFormat::standardFormat(44100.0, 2), &error);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->maximumChannelCount(), 2u);
    // The limit starts at the format's channel count and can be lowered without making a new bus.
    bus->setMaximumChannelCount(1);
    EXPECT_EQ(bus->maximumChannelCount(), 1u);

    EXPECT_EQ(AUAudioUnitBus::make(nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kAudioUnitErr_FormatNotSupported);

    // The armed error reaches the caller with its own text and is used up by one make(): the last
    // call of this test succeeds with the same format.
    AUAudioUnitControls::failNext(AUAudioUnitControls::Step::BusCreation,
                                  NSError::withDescription(NSOSStatusErrorDomain, -1, "no bus"));
    error.reset();
    EXPECT_EQ(AUAudioUnitBus::make(AVAudioFormat::standardFormat(44100.0, 2), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->localizedDescription(), "no bus");
    EXPECT_NE(AUAudioUnitBus::make(AVAudioFormat::standardFormat(44100.0, 2), &error), nullptr);
}

TEST(AUParameterTree, AsksTheImplementorCallbacks) {
    auto tree = AUParameterTree::createTreeWithChildren({});
    EXPECT_TRUE(tree->allParameters().empty());
    const AUValue half = 0.5f;
    // Without a callback the tree formats the value itself; once one is set, its text replaces
    // that. The null parameter is harmless here because the callbacks below ignore it.
    EXPECT_EQ(tree->stringFromValue(nullptr, &half), "0.5");
    tree->setImplementorStringFromValueCallback([](const AUParameter*, const AUValue*) { return std::string("-"); });
    tree->setImplementorValueProvider([](const AUParameter*) { return 0.25f; });
    AUValue observed = 0.0f;
    tree->setImplementorValueObserver([&](const AUParameter*, AUValue value) { observed = value; });
    EXPECT_EQ(tree->stringFromValue(nullptr, &half), "-");
    EXPECT_EQ(tree->valueOf(nullptr), 0.25f);
    tree->setValue(nullptr, 0.75f);
    EXPECT_EQ(observed, 0.75f);
}

} // namespace
} // namespace zentrova::sim
