#pragma once

#include <zentrova/platform/sim/audiotoolbox/AUAudioUnitBusArray.h>
#include <zentrova/platform/sim/audiotoolbox/AUParameterTree.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>
#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zentrova::sim {

using NSInteger = int64_t;
using AUAudioFrameCount = uint32_t;
using AUAudioUnitStatus = OSStatus;
using AudioComponentInstantiationOptions = uint32_t;

inline constexpr OSType kAudioUnitType_Effect = fourCharCode("aufx");
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioComponentErr_UnsupportedType = -3000;

// The head of the real-time event list (parameter ramps, MIDI); no host here sends any.
struct AURenderEvent;

// Asks the unit's upstream for frameCount frames of its input bus into inputData.
using AURenderPullInputBlock =
    std::function<AUAudioUnitStatus(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                    AUAudioFrameCount frameCount, NSInteger inputBusNumber, AudioBufferList* inputData)>;
// Renders frameCount frames of an output bus. The pull block is nil (a null pointer) when the host
// has no input to give.
using AUInternalRenderBlock = std::function<AUAudioUnitStatus(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
    NSInteger outputBusNumber, AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
    const AURenderPullInputBlock* pullInputBlock)>;

// The base class of audio units that render in the host's process.
//
// Assumed platform behaviour: a unit class is registered under a component description, a name
// and a version (process-wide); instantiating a registered in-process unit makes and initialises
// it and calls the completion before returning; the base construction may fail with an error;
// a unit without buses or a parameter tree answers nil for them; maximumFramesToRender starts at
// 512; the host fetches internalRenderBlock once, before it renders, and calls it on its render
// thread.
//
// Objects are made uninitialised (make the subclass with std::make_shared) and then initialised
// with initWithComponentDescription, which subclasses override and chain to this one.
class AUAudioUnit : public NSObject {
public:
    AUAudioUnit() = default;
    ~AUAudioUnit() override = default;

    // initWithComponentDescription:options:error:. False with *error set when the base
    // construction fails (AUAudioUnitControls can make it).
    virtual bool initWithComponentDescription(const AudioComponentDescription& description,
                                              AudioComponentInstantiationOptions options,
                                              std::shared_ptr<NSError>* error);

    const AudioComponentDescription& componentDescription() const { return description_; }
    AUAudioFrameCount maximumFramesToRender() const { return maximumFramesToRender_; }
    void setMaximumFramesToRender(AUAudioFrameCount frames) { maximumFramesToRender_ = frames; }

    virtual std::shared_ptr<AUAudioUnitBusArray> inputBusses() { return nullptr; }
    virtual std::shared_ptr<AUAudioUnitBusArray> outputBusses() { return nullptr; }
    virtual std::shared_ptr<AUParameterTree> parameterTree() { return nullptr; }
    virtual void setParameterTree(std::shared_ptr<AUParameterTree>) {}
    virtual bool shouldBypassEffect() { return false; }
    virtual void setShouldBypassEffect(bool) {}
    // Nil for a unit that does not render.
    virtual AUInternalRenderBlock internalRenderBlock() { return nullptr; }

    const char* className() const override { return "AUAudioUnit"; }

    // Makes an uninitialised unit of a registered class.
    using Maker = std::function<std::shared_ptr<AUAudioUnit>()>;

    // registerSubclass:asComponentDescription:name:version:. A later registration of the same
    // description (type, subtype, manufacturer) replaces the earlier one. Any thread.
    static void registerSubclass(Maker maker, const AudioComponentDescription& description, const std::string& name,
                                 uint32_t version);
    template <typename Unit>
    static void registerSubclass(const AudioComponentDescription& description, const std::string& name,
                                 uint32_t version) {
        registerSubclass([] { return std::make_shared<Unit>(); }, description, name, version);
    }
    // The registered name of a description, "" when none is registered.
    static std::string registeredName(const AudioComponentDescription& description);

    // instantiateWithComponentDescription:options:completionHandler:. In-process units complete
    // before this returns: the completion gets the initialised unit, or nil and the error (an
    // unregistered description, or the error of the failed initialisation).
    using Completion = std::function<void(const std::shared_ptr<AUAudioUnit>& unit, const std::shared_ptr<NSError>& error)>;
    static void instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                            const Completion& completion);

private:
    AudioComponentDescription description_;
    AUAudioFrameCount maximumFramesToRender_ = 512;
};

} // namespace zentrova::sim
