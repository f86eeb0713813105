/*
 * Drives the I/O unit from the audio queue: public calls store their settings in atomics and
 * submit a block, and that block does the starting or stopping. Two states are kept apart,
 * engineShouldRun_ for what the host wants and audioIO_->isRunning() for what the unit does, and a
 * restart stops the unit without giving up the wish. A start goes through the session policy,
 * which calls back to configure and start the unit. The reason for a failed start stays in
 * startFailure_, where startAndWait picks it up for a caller on another thread.
 */
#include <zentrova/platform/apple/audio/AudioEngineV2.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/dispatch/DispatchWorkItem.h>

#include <chrono>
#include <condition_variable>

namespace zentrova {

using Text = AudioSessionText;

// Creation takes two steps because setUp() calls shared_from_this(), which works only once a
// shared_ptr owns the object, so not yet in the constructor.
std::shared_ptr<AudioEngineV2> AudioEngineV2::create() {
    std::shared_ptr<AudioEngineV2> engine(new AudioEngineV2());
    engine->setUp();
    return engine;
}

AudioEngineV2::AudioEngineV2()
    : AudioBackEnd("AudioEngineV2", LogStyle::Detailed, false), audioIO_(std::make_unique<ZVIOSAudioIO>()) {}

void AudioEngineV2::setUp() {
    // The unit gets a weak reference to its owner. A strong one would form a cycle with audioIO_
    // and neither would be destroyed.
    audioIO_->setDelegate(std::weak_ptr<ZVIOSAudioIODelegate>(std::static_pointer_cast<AudioEngineV2>(shared_from_this())));
    AudioBackEnd::setUp("[AudioEngineV2][timer] engine is not running, but it should");
}

AudioEngineV2::~AudioEngineV2() { shutdown(); }

void AudioEngineV2::shutdown() {
    // A false from beginShutdown() ends the call here, so an owner may call shutdown() and the
    // destructor may call it again.
    if (!beginShutdown())
        return;
    {
        // The lock is dropped before drainQueue(). Held across the drain, it would block a queued
        // block that needs mutex_, and the drain would wait for that block without end.
        std::lock_guard lock(mutex_);
        if (interruptionFallbackWorkItem_)
            interruptionFallbackWorkItem_->cancel();
        interruptionFallbackWorkItem_.reset();
    }
    // Queued starts and stops use audioIO_, so they have to be finished before the unit is
    // released. The delegate is cleared after the release.
    drainQueue();
    audioIO_->releaseUnit();
    audioIO_->setAudioDelegate(nullptr);
}

// --- Flags ---

AudioSessionPolicy::Flags AudioEngineV2::flags() const {
    // Each flag is loaded on its own, so a setter running meanwhile may show in the later loads
    // and not in the earlier ones. The policy then works on this one copy.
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

void AudioEngineV2::setUseThirdPartyEchoCanceller(bool value) {
    changeFlag("useThirdPartyEchoCanceller", useThirdPartyEchoCanceller_, value);
}

void AudioEngineV2::setVoiceProcessingEnabled(bool value) {
    const bool old = isVoiceProcessingEnabled_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV2][isVoiceProcessingEnabled] has been set to ") + Text::boolText(value));
    // With the third-party canceller in use the new value is only stored, for a later start to
    // read through flags().
    if (useThirdPartyEchoCanceller_.load() || old == value)
        return;
    // Compares what the policy now wants with what the unit has, not the old flag with the new.
    // While nothing is recorded, switching the flag on leaves both sides false and the audio runs
    // on undisturbed.
    if (shouldUseVoiceProcessing() != audioIO_->isVoiceProcessingEnabled())
        restartIfNeeded();
}

void AudioEngineV2::setAllowBluetoothA2DP(bool value) {
    const bool old = allowBluetoothA2DP_.exchange(value);
    ZVLogger::debug(std::string("[AudioEngineV2][allowBluetoothA2DP] has been set to ") + Text::boolText(value));
    // A restart interrupts the sound, so it is asked for only when the value changed while
    // recording with a Bluetooth output. In other cases the next start picks the value up.
    if (old != value && routes_.isOutputBluetooth() && shouldRecord_.load())
        restartIfNeeded();
}

// Stores a finding and logs a change; it does not restart, so reCheckEchoCancellation() can call
// it from within a start without setting off another.
void AudioEngineV2::setNeedsEchoCancellation(bool value) {
    const bool old = needsEchoCancellation_.exchange(value);
    if (old != value)
        ZVLogger::debug(std::string("[AudioEngineV2][needsEchoCancellation] has been set to ") + Text::boolText(value) +
                        ", old value = " + Text::boolText(old));
}

// --- The unit, for the shared handlers ---

bool AudioEngineV2::isIORunning() const { return audioIO_->isRunning(); }
bool AudioEngineV2::ioUsesVoiceProcessing() const { return audioIO_->isVoiceProcessingEnabled(); }

bool AudioEngineV2::checkNeedsEchoCancellation(bool inputRecordingEnabled,
                                               const std::optional<std::string>& outputPortType) const {
    return policy_.checkNeedsEchoCancellation(inputRecordingEnabled, outputPortType);
}

// --- Delegates ---

AudioProcessorDelegate* AudioEngineV2::audioDelegate() const { return audioIO_->audioDelegate(); }
void AudioEngineV2::setAudioDelegate(AudioProcessorDelegate* delegate) { audioIO_->setAudioDelegate(delegate); }

// --- Start, stop, restart ---

void AudioEngineV2::startWithPreferredIOBufferDuration(double milliseconds) {
    ZVLogger::debug("[AudioEngineV2][start] with preferred IO buffer duration: " + Text::doubleText(milliseconds));
    // Stored before the block is submitted, because startEngine() reads it from the atomic. If 10
    // and then 5 are requested before the first block runs, both blocks see 5.
    ioBufferDuration_.store(milliseconds);
    submit([](AudioBackEnd& self) { static_cast<AudioEngineV2&>(self).startEngine(); });
}

void AudioEngineV2::stop() {
    ZVLogger::debug("[AudioEngineV2][stop] shouldRun = false");
    // engineShouldRun_ keeps its value until this block runs. A restart requested in between
    // passes its first check, but its own block then finds false and drops out.
    submit([](AudioBackEnd& self) { static_cast<AudioEngineV2&>(self).stopEngine(false); });
}

void AudioEngineV2::startEngine() {
    ZVLogger::debug(std::string("[AudioEngineV2][startEngine] called \u2014 isInterrupted=") +
                    Text::boolText(isInterrupted_.load()) + " isInBackground=" + Text::boolText(isInBackground_.load()) +
                    " engineShouldRun=" + Text::boolText(engineShouldRun_.load()) +
                    " audioIO.isRunning=" + Text::boolText(audioIO_->isRunning()));
    // A call from elsewhere is logged and dropped before any state changes. startFailure_ has no
    // lock and relies on this.
    if (sim::DispatchQueue::currentLabel() != kQueueLabel) {
        ZVLogger::error("[AudioEngineV2][startEngine] Engine should be started only on the designated audio queue");
        return;
    }
    // The wish is recorded before anything can fail, so after a refused start restartIfNeeded()
    // still tries again.
    engineShouldRun_.store(true);
    // Cleared ahead of the running check, so that a start finding the unit already running counts
    // as a success and not as the previous failure.
    startFailure_.reset();
    if (audioIO_->isRunning()) {
        ZVLogger::debug("[AudioEngineV2][startEngine] Engine is already running, won't start");
        return;
    }
    // The policy picks voice processing from the flags and the route and hands its choice to the
    // callback. The buffer duration is in milliseconds.
    const bool active = policy_.startSequence(flags(), currentRouteOutputType(), static_cast<double>(sampleRate_.load()),
                                              ioBufferDuration_.load(), [this](bool useVoiceProcessing, bool shouldRecord) {
                                                  // The callback gets voice processing first, while
                                                  // configureRoutes() takes recording first. Both are
                                                  // bool, so the compiler would not notice a swap.
                                                  configureRoutes(shouldRecord, useVoiceProcessing);
                                                  // The check belongs to a start that succeeded: after a
                                                  // refused one its error-level lines would bury the reason.
                                                  if (!audioIO_->start()) {
                                                      startFailure_ = audioIO_->lastStartError();
                                                      return;
                                                  }
                                                  reCheckEchoCancellation();
                                              });
    // Comes after the callback's own assignment, so a failed activation replaces whatever reason
    // was stored there.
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
    // On the queue itself the outcome is not known yet, so the empty result there means only that
    // the start was submitted.
    if (audioQueue_->isCurrent()) {
        // A block of the queue cannot wait for a later one.
        submit([](AudioBackEnd& self) { static_cast<AudioEngineV2&>(self).startEngine(); });
        return std::nullopt;
    }
    // Shared with the block, because the caller may time out and return while the block is still
    // waiting to run. An Outcome on the stack would be gone by then.
    auto outcome = std::make_shared<Outcome>();
    std::weak_ptr<AudioBackEnd> weak = weak_from_this();
    audioQueue_->async([weak, outcome] {
        // Preset, so that a destroyed or shut down engine still finishes the outcome and the
        // caller does not sit out the whole timeout.
        std::optional<std::string> failure = "The audio engine has been shut down.";
        if (auto backEnd = weak.lock()) {
            auto& self = static_cast<AudioEngineV2&>(*backEnd);
            if (!self.shutDown_.load()) {
                self.startEngine();
                failure = self.startFailure_;
            }
        }
        // Setting the result under the mutex keeps the notification from falling between the
        // waiter's test of finished and its sleep.
        std::lock_guard lock(outcome->mutex);
        outcome->failure = std::move(failure);
        outcome->finished = true;
        outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    // The predicate covers a block that finished before the wait began, and spurious wake-ups. A
    // timeout does not withdraw the start: with a limit of 0.5 s and a device that needs 0.8 s,
    // the caller gets the message and the engine runs afterwards.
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
    // Recorded even if the unit is already stopped, so stop() also withdraws the wish left behind
    // by a failed start.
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
    submit([](AudioBackEnd& backEnd) {
        auto& self = static_cast<AudioEngineV2&>(backEnd);
        // A stop queued after the request wins: the restart must not start the engine again.
        if (!self.engineShouldRun_.load()) {
            ZVLogger::debug("[AudioEngineV2][restartIfNeeded] engine should no longer run, restart dropped");
            return;
        }
        // Both halves run in one block, so no other block of the queue comes between them. Passing
        // true keeps the wish, and if the unit was stopped already this amounts to a plain start.
        self.stopEngine(true);
        self.startEngine();
    });
}

void AudioEngineV2::reconfigureWithShouldRecord(bool shouldRecord) {
    if (!policy_.shouldReconfigure(shouldRecord))
        return;
    // The flag has to be set before the restart, whose startEngine() reads it through flags().
    // When the policy declines above, the flag keeps its old value.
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
    // The route is read from the session after the unit has started. Without an output the earlier
    // needsEchoCancellation_ stays in force.
    const auto output = AudioRouteTracker::sessionRoute().output;
    if (!output) {
        ZVLogger::error("[AudioEngineV2][reCheckEchoCancellation] Can not check echo cancellation, output type not found");
        return;
    }
    // What the check found is how a start went, not a fault: an error line here would tell every
    // successful start as a failure.
    ZVLogger::info("[AudioEngineV2][reCheckEchoCancellation] outputType = " + *output);
    setNeedsEchoCancellation(policy_.checkNeedsEchoCancellation(shouldRecord_.load(), output));
    ZVLogger::info(std::string("[AudioEngineV2][reCheckEchoCancellation] needsEchoCancellation set to ") +
                   Text::boolText(needsEchoCancellation_.load()));
}

void AudioEngineV2::outputSampleRateChanged(ZVIOSAudioIO&, int32_t rate) {
    const int32_t current = sampleRate_.load();
    ZVLogger::debug("[AudioEngineV2][outputSampleRateChanged] current sampleRate = " + std::to_string(current) +
                    " new sampleRate = " + std::to_string(rate) +
                    " engineShouldRun = " + Text::boolText(engineShouldRun_.load()));
    if (rate == current)
        return;
    // The next configureRoutes() uses this rate; the unit is not restarted here. From the initial
    // 44100, a report of 44100 has already returned, while 48000 is stored and passed to the
    // session.
    sampleRate_.store(rate);
    policy_.applySampleRate(static_cast<double>(rate));
    // Depends on the rate as well as the duration, so it is applied again although the duration is
    // unchanged.
    policy_.applyBufferSize(static_cast<double>(rate), ioBufferDuration_.load());
}

} // namespace zentrova
