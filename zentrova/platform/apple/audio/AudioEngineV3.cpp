#include <zentrova/platform/apple/audio/AudioEngineV3.h>

#include <zentrova/platform/apple/audio/AudioSessionPolicy.h>
#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/AudioStateObserver.h>
#include <zentrova/platform/apple/audio/ZVCustomAudioUnit.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSourceNode.h>
#include <zentrova/platform/sim/avfaudio/AVAudioUnit.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/foundation/Timer.h>
#include <zentrova/platform/sim/uikit/UIApplication.h>

#include <cstring>

namespace zentrova {

using Text = AudioSessionText;

namespace {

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
    : audioEngine_(sim::AVAudioEngine::make()),
      audioQueue_(sim::DispatchQueue::make(kQueueLabel)),
      inputMixer_(sim::AVAudioMixerNode::make()),
      // The silent input: zeros in every buffer for every frame asked for.
      dummyInput_(sim::AVAudioSourceNode::make([](bool*, const sim::AudioTimeStamp*, sim::AVAudioFrameCount frames,
                                                  sim::AudioBufferList* output) -> sim::OSStatus {
          for (uint32_t c = 0; c < output->mNumberBuffers; ++c)
              if (output->mBuffers[c].mData != nullptr)
                  std::memset(output->mBuffers[c].mData, 0, frames * sizeof(float));
          return sim::noErr;
      })),
      stateObserver_(std::make_unique<AudioStateObserver>()) {}

bool AudioEngineV3::createZentrovaAudioUnit() {
    sim::AUAudioUnit::registerSubclass<ZVCustomAudioUnit>(ZVCustomAudioUnit::kComponentDescription,
                                                          ZVCustomAudioUnit::kComponentName,
                                                          ZVCustomAudioUnit::kComponentVersion);
    std::shared_ptr<sim::AVAudioUnit> made;
    sim::AVAudioUnit::instantiate(ZVCustomAudioUnit::kComponentDescription, 0,
                                  [&made](const std::shared_ptr<sim::AVAudioUnit>& node, const std::shared_ptr<sim::NSError>&) {
                                      made = node;
                                  });
    // In-process units complete before instantiate returns; no node by now is a failure too.
    if (made == nullptr)
        return false;
    customUnit_ = std::dynamic_pointer_cast<ZVCustomAudioUnit>(made->auAudioUnit());
    if (customUnit_ == nullptr)
        return false;
    zentrovaAudioUnit_ = std::move(made);
    return true;
}

void AudioEngineV3::setUp() {
    sim::UIApplication::shared()->beginReceivingRemoteControlEvents();
    addNotificationObservers();
    routes_.recordSessionRoute(); // the first values are recorded without telling the delegate
    std::weak_ptr<AudioEngineV3> weak = weak_from_this();
    watchdog_ = sim::Timer::scheduledTimer(kWatchdogInterval, true, [weak](sim::Timer&) {
        auto self = weak.lock();
        if (self && !self->shutDown_.load() && self->engineShouldRun_.load() && !self->audioEngine()->isRunning())
            ZVLogger::debug("[AudioEngineV3] engine is not running");
    });
}

void AudioEngineV3::addNotificationObservers() {
    // Every handler holds the engine weakly: a notification that races with the engine's end does
    // nothing, and shutdown() removes the registrations (waiting for a handler in progress).
    std::weak_ptr<AudioEngineV3> weak = weak_from_this();
    auto on = [&](const char* name, const sim::NSObject* sender, auto handler) {
        sim::NotificationCenter::defaultCenter().addObserver(this, name, sender, [weak, handler](const sim::Notification& n) {
            if (auto self = weak.lock())
                if (!self->shutDown_.load())
                    handler(*self, n);
        });
    };
    on(sim::AVAudioEngineConfigurationChangeNotification, nullptr,
       [](AudioEngineV3& e, const sim::Notification& n) { e.handleAudioEngineConfigurationChange(n); });
    on(sim::AVAudioSessionRouteChangeNotification, nullptr,
       [](AudioEngineV3& e, const sim::Notification& n) { e.handleRouteChange(n); });
    on(sim::AVAudioSessionMediaServicesWereResetNotification, nullptr,
       [](AudioEngineV3& e, const sim::Notification&) { e.handleMediaServicesReset(); });
    on(sim::AVAudioSessionInterruptionNotification, sim::AVAudioSession::sharedInstance().get(),
       [](AudioEngineV3& e, const sim::Notification& n) { e.handleInterruption(n); });
    on(sim::UIApplicationDidBecomeActiveNotification, nullptr,
       [](AudioEngineV3& e, const sim::Notification&) { e.handleAppDidBecomeActive(); });
    on(sim::UIApplicationWillEnterForegroundNotification, nullptr,
       [](AudioEngineV3& e, const sim::Notification&) { e.handleAppWillEnterForeground(); });
    on(sim::UIApplicationDidEnterBackgroundNotification, nullptr,
       [](AudioEngineV3& e, const sim::Notification&) { e.handleAppDidEnterBackground(); });
}

AudioEngineV3::~AudioEngineV3() { shutdown(); }

void AudioEngineV3::shutdown() {
    if (shutDown_.exchange(true))
        return;
    sim::NotificationCenter::defaultCenter().removeObserver(this);
    if (watchdog_)
        watchdog_->invalidate();
    stateObserver_->invalidate();
    // Work already queued sees shutDown_ and does nothing; wait for a block in progress.
    audioQueue_->drainUntilIdle();
    audioEngine()->stop();
    if (customUnit_)
        customUnit_->dsp().setDelegate(nullptr);
}

// --- Flags and their observers ---

void AudioEngineV3::changeFlag(const char* name, std::atomic<bool>& flag, bool value) {
    const bool old = flag.exchange(value);
    const std::string p = std::string("[AudioEngineV3][") + name + "] ";
    ZVLogger::debug(p + "has been set to " + Text::boolText(value));
    if (old == value)
        return;
    ZVLogger::debug(p + "new value = " + Text::boolText(value) + " old value = " + Text::boolText(old));
    restartIfNeeded();
}

void AudioEngineV3::setShouldRecord(bool value) { changeFlag("shouldRecord", shouldRecord_, value); }
void AudioEngineV3::setMixWithOthers(bool value) { changeFlag("mixWithOthers", mixWithOthers_, value); }

void AudioEngineV3::setUseThirdPartyEchoCanceller(bool value) {
    const bool old = useThirdPartyEchoCanceller_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV3] useThirdPartyEchoCanceller enabled ") + Text::boolText(value));
    if (old != value)
        restartIfNeeded();
}

void AudioEngineV3::setIsVoiceProcessingEnabled(bool value) {
    const bool old = isVoiceProcessingEnabled_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV3] is using voiceprocessing enabled ") + Text::boolText(value));
    if (useThirdPartyEchoCanceller_.load() || old == value)
        return;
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

// --- Routes, delegates, snapshots ---

std::optional<std::string> AudioEngineV3::currentRouteOutputType() const { return routes_.outputType(); }
std::optional<std::string> AudioEngineV3::currentRouteInputType() const { return routes_.inputType(); }
std::string AudioEngineV3::currentOutputRoute() const { return currentRouteOutputType().value_or("None"); }
std::string AudioEngineV3::currentInputRoute() const { return currentRouteInputType().value_or("None"); }
bool AudioEngineV3::isCurrentOutputA2DP() const { return routes_.isOutputA2DP(); }
bool AudioEngineV3::isUsingHeadphones() const { return routes_.isUsingHeadphones(); }

void AudioEngineV3::setCurrentRouteOutputType(std::optional<std::string> type) {
    routes_.setOutputType(std::move(type), *this);
}

void AudioEngineV3::setCurrentRouteInputType(std::optional<std::string> type) {
    routes_.setInputType(std::move(type), *this);
}

std::shared_ptr<RouteChangeDelegate> AudioEngineV3::routeChangeDelegate() const { return routes_.delegate(); }

void AudioEngineV3::setRouteChangeDelegate(std::weak_ptr<RouteChangeDelegate> delegate) {
    routes_.setDelegate(std::move(delegate));
}

AudioProcessorDelegate* AudioEngineV3::audioDelegate() const { return customUnit_->dsp().delegate(); }
void AudioEngineV3::setAudioDelegate(AudioProcessorDelegate* delegate) { customUnit_->dsp().setDelegate(delegate); }

std::shared_ptr<const AudioSessionState> AudioEngineV3::lastAudioSessionState() const {
    return stateObserver_->lastAudioSessionState();
}

std::shared_ptr<sim::AVAudioEngine> AudioEngineV3::audioEngine() const {
    std::lock_guard lock(mutex_);
    return audioEngine_;
}

ObservableAudioEngine::ObservedEngine AudioEngineV3::observedEngine() const {
    std::lock_guard lock(mutex_);
    return {audioEngine_, inputNodeAvailable_.load()};
}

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
    const auto output = currentRouteOutputType();
    const bool recording = shouldRecord_.load();
    const bool allowed = isVoiceProcessingEnabled_.load();
    if (output && recording && allowed) {
        ZVLogger::debug("[AudioEngineV3] currentRoute output routeType: " + *output);
        const bool decision = AudioSessionPolicy::isBuiltInReceiverOrSpeaker(output);
        ZVLogger::debug(std::string("[AudioEngineV3] shouldUseVPIO: ") + Text::boolText(decision));
        return decision;
    }
    ZVLogger::debug("[AudioEngineV3] conditions failed outputType: " + Text::optionalText(output) + ", " +
                    "recording: " + Text::boolText(recording) + ", VPIOEnabled " + Text::boolText(allowed) +
                    ", shouldUseVPIO: false");
    return false;
}

bool AudioEngineV3::checkNeedsEchoCancellation(bool inputRecordingEnabled,
                                               const std::optional<std::string>& outputPortType) const {
    return inputRecordingEnabled && AudioSessionPolicy::isBuiltInReceiverOrSpeaker(outputPortType);
}

} // namespace zentrova
