#include <zentrova/platform/apple/audio/AudioEngineV2.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/AudioStateObserver.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/dispatch/DispatchWorkItem.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/foundation/Timer.h>
#include <zentrova/platform/sim/uikit/UIApplication.h>

#include <chrono>
#include <condition_variable>

namespace zentrova {

using Text = AudioSessionText;

std::shared_ptr<AudioEngineV2> AudioEngineV2::create() {
    std::shared_ptr<AudioEngineV2> engine(new AudioEngineV2());
    engine->setUp();
    return engine;
}

AudioEngineV2::AudioEngineV2()
    : audioQueue_(sim::DispatchQueue::make(kQueueLabel)),
      stateObserver_(std::make_unique<AudioStateObserver>()),
      audioIO_(std::make_unique<ZVIOSAudioIO>()) {}

void AudioEngineV2::setUp() {
    audioIO_->setDelegate(std::weak_ptr<ZVIOSAudioIODelegate>(shared_from_this()));
    sim::UIApplication::shared()->beginReceivingRemoteControlEvents();

    // Every handler holds the engine weakly: a notification that races with the engine's end does
    // nothing, and shutdown() removes the registrations (waiting for a handler in progress).
    std::weak_ptr<AudioEngineV2> weak = weak_from_this();
    auto on = [&](const char* name, const sim::NSObject* sender, auto handler) {
        sim::NotificationCenter::defaultCenter().addObserver(this, name, sender,
                                                             [weak, handler](const sim::Notification& n) {
                                                                 if (auto self = weak.lock())
                                                                     if (!self->shutDown_.load())
                                                                         handler(*self, n);
                                                             });
    };
    on(sim::AVAudioSessionRouteChangeNotification, nullptr,
       [](AudioEngineV2& e, const sim::Notification& n) { e.handleRouteChange(n); });
    on(sim::AVAudioSessionMediaServicesWereResetNotification, nullptr,
       [](AudioEngineV2& e, const sim::Notification&) { e.handleMediaServicesReset(); });
    on(sim::AVAudioSessionInterruptionNotification, sim::AVAudioSession::sharedInstance().get(),
       [](AudioEngineV2& e, const sim::Notification& n) { e.handleInterruption(n); });
    on(sim::UIApplicationDidBecomeActiveNotification, nullptr,
       [](AudioEngineV2& e, const sim::Notification&) { e.handleAppDidBecomeActive(); });
    on(sim::UIApplicationWillEnterForegroundNotification, nullptr,
       [](AudioEngineV2& e, const sim::Notification&) { e.handleAppWillEnterForeground(); });
    on(sim::UIApplicationDidEnterBackgroundNotification, nullptr,
       [](AudioEngineV2& e, const sim::Notification&) { e.handleAppDidEnterBackground(); });

    routes_.recordSessionRoute();

    watchdog_ = sim::Timer::scheduledTimer(kWatchdogInterval, true, [weak](sim::Timer&) {
        auto self = weak.lock();
        if (self && self->engineShouldRun_.load() && !self->audioIO_->isRunning())
            ZVLogger::debug("[AudioEngineV2][timer] engine is not running, but it should");
    });
}

AudioEngineV2::~AudioEngineV2() { shutdown(); }

void AudioEngineV2::shutdown() {
    if (shutDown_.exchange(true))
        return;
    sim::NotificationCenter::defaultCenter().removeObserver(this);
    if (watchdog_)
        watchdog_->invalidate();
    stateObserver_->invalidate();
    {
        std::lock_guard lock(mutex_);
        if (interruptionFallbackWorkItem_)
            interruptionFallbackWorkItem_->cancel();
        interruptionFallbackWorkItem_.reset();
    }
    // Work already queued sees shutDown_ and does nothing; wait for a block in progress.
    audioQueue_->drainUntilIdle();
    audioIO_->releaseUnit();
    audioIO_->setAudioDelegate(nullptr);
}

// --- Flags ---

AudioSessionPolicy::Flags AudioEngineV2::flags() const {
    AudioSessionPolicy::Flags f;
    f.shouldRecord = shouldRecord_.load();
    f.mixWithOthers = mixWithOthers_.load();
    f.allowBluetoothA2DP = allowBluetoothA2DP_.load();
    f.useThirdPartyEchoCanceller = useThirdPartyEchoCanceller_.load();
    f.isVoiceProcessingEnabled = isVoiceProcessingEnabled_.load();
    return f;
}

bool AudioEngineV2::shouldUseVoiceProcessing() const {
    return policy_.shouldUseVoiceProcessing(flags(), currentRouteOutputType());
}

void AudioEngineV2::changeFlag(const char* name, std::atomic<bool>& flag, bool value) {
    const bool old = flag.exchange(value);
    const std::string p = std::string("[AudioEngineV2][") + name + "] ";
    ZVLogger::debug(p + "has been set to " + Text::boolText(value));
    if (old == value)
        return;
    ZVLogger::debug(p + "new value = " + Text::boolText(value) + " old value = " + Text::boolText(old));
    restartIfNeeded();
}

void AudioEngineV2::setShouldRecord(bool value) { changeFlag("shouldRecord", shouldRecord_, value); }
void AudioEngineV2::setMixWithOthers(bool value) { changeFlag("mixWithOthers", mixWithOthers_, value); }
void AudioEngineV2::setUseThirdPartyEchoCanceller(bool value) {
    changeFlag("useThirdPartyEchoCanceller", useThirdPartyEchoCanceller_, value);
}

void AudioEngineV2::setVoiceProcessingEnabled(bool value) {
    const bool old = isVoiceProcessingEnabled_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV2][isVoiceProcessingEnabled] has been set to ") + Text::boolText(value));
    if (useThirdPartyEchoCanceller_.load() || old == value)
        return;
    if (shouldUseVoiceProcessing() != audioIO_->isVoiceProcessingEnabled())
        restartIfNeeded();
}

void AudioEngineV2::setAllowBluetoothA2DP(bool value) {
    const bool old = allowBluetoothA2DP_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV2][allowBluetoothA2DP] has been set to ") + Text::boolText(value));
    if (old != value && routes_.isOutputBluetooth() && shouldRecord_.load())
        restartIfNeeded();
}

void AudioEngineV2::setNeedsEchoCancellation(bool value) {
    const bool old = needsEchoCancellation_.exchange(value);
    if (old != value)
        ZVLogger::debug(std::string("[AudioEngineV2][needsEchoCancellation] has been set to ") + Text::boolText(value) +
                        ", old value = " + Text::boolText(old));
}

// --- Routes and delegates ---

std::optional<std::string> AudioEngineV2::currentRouteOutputType() const { return routes_.outputType(); }
std::optional<std::string> AudioEngineV2::currentRouteInputType() const { return routes_.inputType(); }
std::string AudioEngineV2::currentOutputRoute() const { return currentRouteOutputType().value_or("None"); }
std::string AudioEngineV2::currentInputRoute() const { return currentRouteInputType().value_or("None"); }
bool AudioEngineV2::isCurrentOutputA2DP() const { return routes_.isOutputA2DP(); }
bool AudioEngineV2::isUsingHeadphones() const { return routes_.isUsingHeadphones(); }

void AudioEngineV2::setCurrentRouteOutputType(std::optional<std::string> type) {
    routes_.setOutputType(std::move(type), *this);
}

void AudioEngineV2::setCurrentRouteInputType(std::optional<std::string> type) {
    routes_.setInputType(std::move(type), *this);
}

std::shared_ptr<RouteChangeDelegate> AudioEngineV2::routeChangeDelegate() const { return routes_.delegate(); }

void AudioEngineV2::setRouteChangeDelegate(std::weak_ptr<RouteChangeDelegate> delegate) {
    routes_.setDelegate(std::move(delegate));
}

AudioProcessorDelegate* AudioEngineV2::audioDelegate() const { return audioIO_->audioDelegate(); }
void AudioEngineV2::setAudioDelegate(AudioProcessorDelegate* delegate) { audioIO_->setAudioDelegate(delegate); }

std::shared_ptr<const AudioSessionState> AudioEngineV2::lastAudioSessionState() const {
    return stateObserver_->lastAudioSessionState();
}

// --- Start, stop, restart ---

void AudioEngineV2::submit(void (AudioEngineV2::*work)()) {
    std::weak_ptr<AudioEngineV2> weak = weak_from_this();
    audioQueue_->async([weak, work] {
        if (auto self = weak.lock(); self && !self->shutDown_.load())
            ((*self).*work)();
    });
}

void AudioEngineV2::submitAfter(double seconds, void (AudioEngineV2::*work)()) {
    std::weak_ptr<AudioEngineV2> weak = weak_from_this();
    audioQueue_->asyncAfterSeconds(seconds, [weak, work] {
        if (auto self = weak.lock(); self && !self->shutDown_.load())
            ((*self).*work)();
    });
}

void AudioEngineV2::start() { startWithPreferredIOBufferDuration(AudioSessionPolicy::kDefaultIoBufferDurationMs); }

void AudioEngineV2::startWithPreferredIOBufferDuration(double milliseconds) {
    ZVLogger::debug("[AudioEngineV2][start] with preferred IO buffer duration: " + Text::doubleText(milliseconds));
    ioBufferDuration_.store(milliseconds);
    submit(&AudioEngineV2::startEngine);
}

void AudioEngineV2::stop() {
    ZVLogger::debug("[AudioEngineV2][stop] shouldRun = false");
    std::weak_ptr<AudioEngineV2> weak = weak_from_this();
    audioQueue_->async([weak] {
        if (auto self = weak.lock(); self && !self->shutDown_.load())
            self->stopEngine(false);
    });
}

void AudioEngineV2::startEngine() {
    ZVLogger::debug(std::string("[AudioEngineV2][startEngine] called \u2014 isInterrupted=") +
                    Text::boolText(isInterrupted_.load()) + " isInBackground=" + Text::boolText(isInBackground_.load()) +
                    " engineShouldRun=" + Text::boolText(engineShouldRun_.load()) +
                    " audioIO.isRunning=" + Text::boolText(audioIO_->isRunning()));
    if (sim::DispatchQueue::currentLabel() != kQueueLabel) {
        ZVLogger::error("[AudioEngineV2][startEngine] Engine should be started only on the designated audio queue");
        return;
    }
    engineShouldRun_.store(true);
    startFailure_.reset();
    if (audioIO_->isRunning()) {
        ZVLogger::debug("[AudioEngineV2][startEngine] Engine is already running, won't start");
        return;
    }
    const bool active = policy_.startSequence(flags(), currentRouteOutputType(), static_cast<double>(sampleRate_.load()),
                                              ioBufferDuration_.load(), [this](bool useVoiceProcessing, bool shouldRecord) {
                                                  configureRoutes(shouldRecord, useVoiceProcessing);
                                                  if (!audioIO_->start())
                                                      startFailure_ = audioIO_->lastStartError();
                                                  reCheckEchoCancellation();
                                              });
    if (!active)
        startFailure_ = "Could not activate the audio session.";
}

std::optional<std::string> AudioEngineV2::startAndWait(double milliseconds, double timeoutSeconds) {
    ZVLogger::debug("[AudioEngineV2][start] with preferred IO buffer duration: " + Text::doubleText(milliseconds));
    ioBufferDuration_.store(milliseconds);
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::string> failure;
    };
    if (audioQueue_->isCurrent()) {
        // A block of the queue cannot wait for a later one.
        submit(&AudioEngineV2::startEngine);
        return std::nullopt;
    }
    auto outcome = std::make_shared<Outcome>();
    std::weak_ptr<AudioEngineV2> weak = weak_from_this();
    audioQueue_->async([weak, outcome] {
        std::optional<std::string> failure = "The audio engine has been shut down.";
        if (auto self = weak.lock(); self && !self->shutDown_.load()) {
            self->startEngine();
            failure = self->startFailure_;
        }
        std::lock_guard lock(outcome->mutex);
        outcome->failure = std::move(failure);
        outcome->finished = true;
        outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return outcome->finished; }))
        return "The audio device did not start within " + Text::doubleText(timeoutSeconds) + " s.";
    return outcome->failure;
}

void AudioEngineV2::stopEngine(bool shouldRun) {
    ZVLogger::debug(std::string("[AudioEngineV2][stopEngine] shouldRun = ") + Text::boolText(shouldRun));
    if (sim::DispatchQueue::currentLabel() != kQueueLabel) {
        ZVLogger::error("[AudioEngineV2][stopEngine] Engine should be stopped only on the designated audio queue");
        return;
    }
    engineShouldRun_.store(shouldRun);
    if (audioIO_->isRunning())
        audioIO_->stop();
    else
        ZVLogger::debug("[AudioEngineV2][stopEngine] Engine is currently not running, won't stop");
}

void AudioEngineV2::restartIfNeeded() {
    ZVLogger::debug(std::string("[AudioEngineV2][restartIfNeeded] restarting audio engine if needed, engineShouldRun = ") +
                    Text::boolText(engineShouldRun_.load()));
    if (!engineShouldRun_.load())
        return;
    ZVLogger::debug("[AudioEngineV2][restartIfNeeded] restarting");
    std::weak_ptr<AudioEngineV2> weak = weak_from_this();
    audioQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->shutDown_.load())
            return;
        // A stop queued after the request wins: the restart must not start the engine again.
        if (!self->engineShouldRun_.load()) {
            ZVLogger::debug("[AudioEngineV2][restartIfNeeded] engine should no longer run, restart dropped");
            return;
        }
        self->stopEngine(true);
        self->startEngine();
    });
}

void AudioEngineV2::reconfigureWithShouldRecord(bool shouldRecord) {
    if (!policy_.shouldReconfigure(shouldRecord))
        return;
    setShouldRecord(shouldRecord);
    restartIfNeeded();
}

void AudioEngineV2::configureRoutes(bool shouldRecord, bool shouldUseVPIO) {
    ZVLogger::debug(std::string("[AudioEngineV2][configureRoutes] shouldRecord = ") + Text::boolText(shouldRecord) +
                    " shouldUseVPIO = " + Text::boolText(shouldUseVPIO));
    // The wrapper logs its own failures; the start goes on and the wrapper's start then refuses.
    audioIO_->configure(shouldUseVPIO, shouldRecord, static_cast<float>(sampleRate_.load()), 2);
}

void AudioEngineV2::reCheckEchoCancellation() {
    ZVLogger::debug("[AudioEngineV2][reCheckEchoCancellation]");
    const auto output = AudioRouteTracker::sessionRoute().output;
    if (!output) {
        ZVLogger::error("[AudioEngineV2][reCheckEchoCancellation] Can not check echo cancellation, output type not found");
        return;
    }
    ZVLogger::error("[AudioEngineV2][reCheckEchoCancellation] outputType = " + *output);
    setNeedsEchoCancellation(policy_.checkNeedsEchoCancellation(shouldRecord_.load(), output));
    ZVLogger::error(std::string("[AudioEngineV2][reCheckEchoCancellation] needsEchoCancellation set to ") +
                    Text::boolText(needsEchoCancellation_.load()));
}

void AudioEngineV2::outputSampleRateChanged(ZVIOSAudioIO&, int32_t rate) {
    const int32_t current = sampleRate_.load();
    ZVLogger::debug("[AudioEngineV2][outputSampleRateChanged] current sampleRate = " + std::to_string(current) +
                    " new sampleRate = " + std::to_string(rate) +
                    " engineShouldRun = " + Text::boolText(engineShouldRun_.load()));
    if (rate == current)
        return;
    sampleRate_.store(rate);
    policy_.applySampleRate(static_cast<double>(rate));
    policy_.applyBufferSize(static_cast<double>(rate), ioBufferDuration_.load());
}

} // namespace zentrova
