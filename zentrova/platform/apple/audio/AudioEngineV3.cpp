/*
 * Sets up an engine around one custom audio unit that lasts as long as the object, while the
 * platform engine beside it can be replaced. create() makes the unit first and subscribes to
 * notifications only once that has worked. The setters swap a flag in and ask for a restart when
 * the change calls for one. Voice processing is decided afresh at each call from the flags and the
 * current route, and compared with what the output node really does. The platform engine is
 * reached through accessors that take mutex_.
 */
#include <zentrova/platform/apple/audio/AudioEngineV3.h>

#include <zentrova/platform/apple/audio/AudioSessionPolicy.h>
#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/ZVCustomAudioUnit.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSourceNode.h>
#include <zentrova/platform/sim/avfaudio/AVAudioUnit.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>

#include <cstring>

namespace zentrova {

using Text = AudioSessionText;

namespace {

// Used for both the log line and the caller's error text, so the two stay the same.
constexpr const char* kUnitFailure = "Could not instantiate ZentrovaAudioUnit";

} // namespace

std::shared_ptr<AudioEngineV3> AudioEngineV3::create(std::string* error) {
    std::shared_ptr<AudioEngineV3> engine(new AudioEngineV3());
    if (!engine->createZentrovaAudioUnit()) {
        ZVLogger::error(kUnitFailure);
        if (error != nullptr)
            *error = kUnitFailure;
        engine->shutDown_.store(true); // nothing was subscribed or scheduled yet
        return nullptr;
    }
    engine->setUp();
    return engine;
}

AudioEngineV3::AudioEngineV3()
    : AudioBackEnd("AudioEngineV3", LogStyle::Brief, true),
      audioEngine_(sim::AVAudioEngine::make()),
      inputMixer_(sim::AVAudioMixerNode::make()),
      // The silent input: zeros in every buffer for every frame asked for.
      dummyInput_(sim::AVAudioSourceNode::make([](bool*, const sim::AudioTimeStamp*, sim::AVAudioFrameCount frames,
                                                  sim::AudioBufferList* output) -> sim::OSStatus {
          // The length allows one float a frame in each buffer, which means one channel per
          // buffer: 512 frames clear 2048 bytes in each. Buffers without data are skipped.
          for (uint32_t c = 0; c < output->mNumberBuffers; ++c)
              if (output->mBuffers[c].mData != nullptr)
                  std::memset(output->mBuffers[c].mData, 0, frames * sizeof(float));
          return sim::noErr;
      })) {}

bool AudioEngineV3::createZentrovaAudioUnit() {
    // Registration comes first because instantiate() finds the class by the same component
    // description.
    sim::AUAudioUnit::registerSubclass<ZVCustomAudioUnit>(ZVCustomAudioUnit::kComponentDescription,
                                                          ZVCustomAudioUnit::kComponentName,
                                                          ZVCustomAudioUnit::kComponentVersion);
    std::shared_ptr<sim::AVAudioUnit> made;
    // The completion writes to a local through a reference, which holds only because it runs
    // before instantiate() returns.
    sim::AVAudioUnit::instantiate(ZVCustomAudioUnit::kComponentDescription, 0,
                                  [&made](const std::shared_ptr<sim::AVAudioUnit>& node, const std::shared_ptr<sim::NSError>&) {
                                      made = node;
                                  });
    // In-process units complete before instantiate returns; no node by now is a failure too.
    if (made == nullptr)
        return false;
    // The node wraps the unit. The cast fails if the description led to some other class, and that
    // counts as a failed creation too.
    customUnit_ = std::dynamic_pointer_cast<ZVCustomAudioUnit>(made->auAudioUnit());
    if (customUnit_ == nullptr)
        return false;
    // Kept only after both checks. The two members are views of one unit: this one is the node for
    // the chain, customUnit_ gives access to the processor and its delegate.
    zentrovaAudioUnit_ = std::move(made);
    return true;
}

void AudioEngineV3::setUp() {
    // Its own notification first; the session's and the application's follow in AudioBackEnd.
    observe(sim::AVAudioEngineConfigurationChangeNotification, nullptr, [](AudioBackEnd& e, const sim::Notification& n) {
        static_cast<AudioEngineV3&>(e).handleAudioEngineConfigurationChange(n);
    });
    AudioBackEnd::setUp("[AudioEngineV3] engine is not running");
}

AudioEngineV3::~AudioEngineV3() { shutdown(); }

void AudioEngineV3::shutdown() {
    if (!beginShutdown())
        return;
    // A start still in the queue could replace or start the platform engine. Draining first means
    // the stop below reaches the last one.
    drainQueue();
    audioEngine()->stop();
    // The unit is missing when creation failed, and the destructor still runs for such an object.
    if (customUnit_)
        customUnit_->dsp().setDelegate(nullptr);
}

// --- Flags and their observers ---

void AudioEngineV3::setUseThirdPartyEchoCanceller(bool value) {
    const bool old = useThirdPartyEchoCanceller_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV3] useThirdPartyEchoCanceller enabled ") + Text::boolText(value));
    // The canceller overrides the voice processing decision, so each real change asks for a
    // restart; setting the same value again does not.
    if (old != value)
        restartIfNeeded();
}

void AudioEngineV3::setIsVoiceProcessingEnabled(bool value) {
    const bool old = isVoiceProcessingEnabled_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV3] is using voiceprocessing enabled ") + Text::boolText(value));
    // With the third-party canceller on, the decision is false whatever this flag says, so a
    // restart would gain nothing.
    if (useThirdPartyEchoCanceller_.load() || old == value)
        return;
    // When recording with an output other than the built-in receiver or speaker, switching the
    // flag on still gives false; if the node has it off too, nothing restarts. On the speaker the
    // decision becomes true, differs from the node, and a restart is requested.
    if (shouldUseVoiceProcessing() != outputVoiceProcessingEnabled())
        restartIfNeeded();
}

void AudioEngineV3::setAllowBluetoothA2DP(bool value) {
    const bool old = allowBluetoothA2DP_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV3] didSet allowA2DP: ") + Text::boolText(value));
    if (old != value && routes_.isOutputBluetooth() && shouldRecord_.load())
        restartIfNeeded();
}

void AudioEngineV3::setNeedsEchoCancellation(bool value) {
    const bool old = needsEchoCancellation_.exchange(value);
    if (old != value)
        ZVLogger::debug(std::string("[AudioEngineV3] needsEchoCancellation has been set to ") + Text::boolText(value));
}

// --- Delegates and the platform engine ---

AudioProcessorDelegate* AudioEngineV3::audioDelegate() const { return customUnit_->dsp().delegate(); }
// customUnit_ is used without a null test here and in the getter, since create() hands out no
// engine that lacks one.
void AudioEngineV3::setAudioDelegate(AudioProcessorDelegate* delegate) { customUnit_->dsp().setDelegate(delegate); }

// The returned shared_ptr keeps that engine alive even if a rebuild replaces it a moment later.
// Fetch it anew for each use, as a kept copy may no longer be the current engine.
std::shared_ptr<sim::AVAudioEngine> AudioEngineV3::audioEngine() const {
    std::lock_guard lock(mutex_);
    return audioEngine_;
}

ObservableAudioEngine::ObservedEngine AudioEngineV3::observedEngine() const {
    // Both values are read under one lock so that the flag belongs to the engine returned with it.
    // Separate calls to the two accessors could fall on either side of a rebuild.
    std::lock_guard lock(mutex_);
    return {audioEngine_, inputNodeAvailable_.load()};
}

bool AudioEngineV3::isIORunning() const { return audioEngine()->isRunning(); }

bool AudioEngineV3::outputVoiceProcessingEnabled() const {
    return audioEngine()->outputNode()->isVoiceProcessingEnabled();
}

// --- Decisions ---

bool AudioEngineV3::shouldUseVoiceProcessing() const {
    ZVLogger::debug("[AudioEngineV3] shouldUseVPIO");
    if (useThirdPartyEchoCanceller_.load()) {
        ZVLogger::debug("[AudioEngineV3] using third party echo canceller, shouldUseVPIO: false");
        return false;
    }
    // The inputs are copied to locals so that the test and the log line below speak of the same
    // values even if a setter runs meanwhile.
    const auto output = currentRouteOutputType();
    const bool recording = shouldRecord_.load();
    const bool allowed = isVoiceProcessingEnabled_.load();
    if (output && recording && allowed) {
        ZVLogger::debug("[AudioEngineV3] currentRoute output routeType: " + *output);
        // Recording with the flag on gives true for the built-in speaker and false for a headset.
        const bool decision = AudioSessionPolicy::isBuiltInReceiverOrSpeaker(output);
        ZVLogger::debug(std::string("[AudioEngineV3] shouldUseVPIO: ") + Text::boolText(decision));
        return decision;
    }
    // Reached when at least one condition fails, a route without an output included.
    ZVLogger::debug("[AudioEngineV3] conditions failed outputType: " + Text::optionalText(output) + ", " +
                    "recording: " + Text::boolText(recording) + ", VPIOEnabled " + Text::boolText(allowed) +
                    ", shouldUseVPIO: false");
    return false;
}

bool AudioEngineV3::checkNeedsEchoCancellation(bool inputRecordingEnabled,
                                               const std::optional<std::string>& outputPortType) const {
    // Looks at recording and route alone, not at the voice processing or canceller flags: it tells
    // whether echo is to be expected, not who removes it.
    return inputRecordingEnabled && AudioSessionPolicy::isBuiltInReceiverOrSpeaker(outputPortType);
}

} // namespace zentrova
