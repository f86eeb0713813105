// AudioEngineV3's start, stop and restart on its queue: the session step, the chain rebuild on a new
// platform engine, the voice-processing switch and the echo-cancellation re-check.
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

namespace zentrova {

using Text = AudioSessionText;

// The duration is stored before the start is queued, so configureSession reads the new value when
// that start runs. An engine that is already running keeps its old buffer: startEngine returns
// early, and the value waits for the next start or restart.
void AudioEngineV3::startWithPreferredIOBufferDuration(double milliseconds) {
    ZVLogger::debug("[AudioEngineV3] start with preferred IO buffer duration: " + Text::doubleText(milliseconds));
    ioBufferDuration_.store(milliseconds);
    submit([](AudioBackEnd& self) { static_cast<AudioEngineV3&>(self).startEngine(); });
}

// The flag is cleared at once on the calling thread, so a restart that is already queued but has
// not reached its own check gives up instead of starting the engine again.
void AudioEngineV3::stop() {
    ZVLogger::debug("[AudioEngineV3] stop");
    engineShouldRun_.store(false);
    // Cleared again on the queue: a start queued before this stop sets the flag when it runs, and
    // the host's stop must not end with the engine still wanted (a later restart would undo it).
    submit([](AudioBackEnd& backEnd) {
        auto& self = static_cast<AudioEngineV3&>(backEnd);
        self.engineShouldRun_.store(false);
        self.stopEngine();
    });
}

// Acts only while the session holds the opposite category. With shouldRecord true, a session in
// playback goes on to the restart, while one already in play-and-record, or in some third
// category, returns here without storing the flag.
void AudioEngineV3::reconfigureWithShouldRecord(bool shouldRecord) {
    ZVLogger::debug(std::string("[AudioEngineV3] reconfigure shouldRecord: ") + Text::boolText(shouldRecord));
    const std::string category = sim::AVAudioSession::sharedInstance()->category();
    const char* otherMode = shouldRecord ? sim::AVAudioSessionCategoryPlayback : sim::AVAudioSessionCategoryPlayAndRecord;
    if (category != otherMode)
        return;
    // Stored before the restart is requested, because the queued startEngine reads shouldRecord_
    // to pick the category, the options and the input side of the chain.
    setShouldRecord(shouldRecord);
    restartIfNeeded();
}

void AudioEngineV3::restartIfNeeded() {
    ZVLogger::debug("[AudioEngineV3] restarting audio engine if needed");
    if (!engineShouldRun_.load())
        return;
    ZVLogger::debug("[AudioEngineV3] restarting");
    submit([](AudioBackEnd& backEnd) {
        auto& self = static_cast<AudioEngineV3&>(backEnd);
        // A stop queued after the request wins: the restart must not start the engine again.
        if (!self.engineShouldRun_.load())
            return;
        // The stop has to come first: startEngine returns early on a running engine, so without it
        // neither the session nor the chain would be set up again.
        self.stopEngine();
        self.startEngine();
    });
}

// Runs the whole start in a fixed order: session configuration, activation, chain rebuild, engine
// start, echo-cancellation check. A refused activation or a failed chain ends it early, and the
// caller learns of that only from the log.
void AudioEngineV3::startEngine() {
    ZVLogger::debug("[AudioEngineV3] startEngine");
    if (sim::DispatchQueue::currentLabel() != kQueueLabel) {
        ZVLogger::error("[AudioEngineV3] Engine should be started only on the designated audio queue");
        return;
    }
    // Set before the checks below, so a start turned away by an interruption, or one that fails
    // later, still counts as wanted and a later restartIfNeeded can try again.
    engineShouldRun_.store(true);
    if (audioEngine()->isRunning()) {
        ZVLogger::debug("[AudioEngineV3] Engine is already running, won't start");
        return;
    }
    if (isInterrupted_.load()) {
        ZVLogger::debug("[AudioEngineV3] Could not start, interruption in progress");
        return;
    }
    // Read once and handed to the options, the session and the chain, so a change of shouldRecord_
    // from another thread cannot give the session one category and the chain the other input.
    const bool rec = shouldRecord_.load();
    const bool vp = shouldUseVoiceProcessing();
    const uint64_t options = AudioSessionPolicy::categoryOptions(rec, allowBluetoothA2DP_.load(), mixWithOthers_.load());
    // Returns no result: a refused setting is only logged, and activation goes on with whatever
    // the session holds.
    configureSession(rec, vp, options);

    std::shared_ptr<sim::NSError> error;
    if (!sim::AVAudioSession::sharedInstance()->setActive(true, sim::AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation,
                                                          &error)) {
        ZVLogger::error("[AudioEngineV3] Could not set session active: " +
                        (error ? error->localizedDescription() : std::string()));
        return;
    }
    if (!configureRoutes(rec, vp)) {
        ZVLogger::error("[AudioEngineV3] Could not configure routes");
        return;
    }
    ZVLogger::debug("[AudioEngineV3] Calling AVAudioEngine start");
    error.reset();
    // audioEngine() is asked again here because configureRoutes has just replaced the engine; a
    // pointer taken before that call would start the old one, which has lost its nodes.
    if (!audioEngine()->startAndReturnError(&error))
        ZVLogger::error("[AudioEngineV3] Could not start Engine: " + (error ? error->localizedDescription() : std::string()));
    // Configuring and activating the session can move the route, so the need is worked out again
    // afterwards. This also runs when the engine failed to start.
    reCheckEchoCancellation();
}

// Leaves engineShouldRun_ as it is. A stop for an interruption or a restart therefore keeps the
// engine wanted; only stop() clears the flag. The session stays active.
void AudioEngineV3::stopEngine() {
    ZVLogger::debug(std::string("[AudioEngineV3] stopEngine shouldRun: ") + Text::boolText(engineShouldRun_.load()));
    if (sim::DispatchQueue::currentLabel() != kQueueLabel) {
        ZVLogger::error("[AudioEngineV3] Engine should be stopped only on the designated audio queue");
        return;
    }
    const auto engine = audioEngine();
    if (engine->isRunning())
        engine->stop();
    else
        ZVLogger::debug("[AudioEngineV3] Engine is currently not running, won't stop");
}

void AudioEngineV3::configureSession(bool shouldRecord, bool shouldUseVoiceProcessing, uint64_t options) {
    ZVLogger::debug("[AudioEngineV3] configureSession");
    const char* mode = shouldUseVoiceProcessing ? sim::AVAudioSessionModeVoiceChat : sim::AVAudioSessionModeDefault;
    const char* category = shouldRecord ? sim::AVAudioSessionCategoryPlayAndRecord : sim::AVAudioSessionCategoryPlayback;
    // The rate comes from the engine in place before configureRoutes replaces it, and it also
    // decides the buffer duration below.
    const double rate = audioEngine()->outputNode()->outputFormatForBus(0)->sampleRate();
    ZVLogger::debug("[AudioEngineV3][configureSession] Current sample rate: " + Text::doubleText(rate));

    // One failure path: the first refused call ends the step, the later ones are not made.
    auto session = sim::AVAudioSession::sharedInstance();
    std::shared_ptr<sim::NSError> error;
    bool ok = session->setPreferredSampleRate(rate, &error);
    if (ok) {
        // Durations are kept in milliseconds and the session takes seconds. At 16000 Hz the stored
        // value is ignored and 16 ms is sent as 0.016; at 44100 Hz or above a stored 10 is sent as
        // 0.01.
        const double duration = rate < 44100.0 ? kLowSampleRateIoBufferDurationMs : ioBufferDuration_.load();
        ZVLogger::debug("[AudioEngineV3][configureSession] Preferred IO buffer duration: " + Text::doubleText(duration) +
                        " ms");
        ok = session->setPreferredIOBufferDuration(duration * 0.001, &error);
    }
    // Skipped when the rate or the duration was refused, so the session then keeps its earlier
    // category, mode and options.
    if (ok)
        ok = session->setCategory(category, mode, sim::AVAudioSessionRouteSharingPolicyDefault, options, &error);
    if (!ok)
        ZVLogger::debug("[AudioEngineV3] Error while using AVAudioSession: " +
                        (error ? error->localizedDescription() : std::string()));
}

// Moves the three lasting nodes to a new engine and wires them as input, inputMixer_,
// zentrovaAudioUnit_, main mixer, output. On false the new engine is already in place but
// unconnected; the next start builds another one.
bool AudioEngineV3::configureRoutes(bool shouldRecord, bool shouldUseVPIO) {
    ZVLogger::debug(std::string("[AudioEngineV3] configureRoutes shouldRecord: ") + Text::boolText(shouldRecord) +
                    " shouldUseVPIO: " + Text::boolText(shouldUseVPIO));
    const std::shared_ptr<sim::AVAudioNode> chain[] = {zentrovaAudioUnit_, inputMixer_, dummyInput_};
    auto previous = audioEngine();
    previous->stop(); // stopped by the stop before every restart; a stopped engine lets its nodes go
    for (const auto& node : chain)
        previous->detachNode(node);
    auto engine = sim::AVAudioEngine::make();
    for (const auto& node : chain)
        engine->attachNode(node);
    {
        // The new engine holds no input node yet: a snapshot taken from now on must not ask it for one.
        std::lock_guard lock(mutex_);
        // Engine and flag change under one lock, so a reader holding mutex_ cannot pair the new
        // engine with the old engine's flag.
        audioEngine_ = engine;
        inputNodeAvailable_.store(false);
    }

    const auto hardware = engine->outputNode()->outputFormatForBus(0);
    const double rate = hardware->sampleRate();
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones. The stereo format below needs a usable rate.
    if (!(rate > 0.0) || hardware->channelCount() == 0) {
        ZVLogger::error("[AudioEngineV3][configureRoutes] Output node is not available");
        return false;
    }
    ZVLogger::debug("[AudioEngineV3][configureRoutes] Current sample rate: " + Text::doubleText(rate));
    const auto stereo = sim::AVAudioFormat::standardFormat(rate, 2);

    if (shouldRecord) {
        // Done before anything is connected, since switching voice processing can change the
        // formats of the input and output nodes.
        setVoiceProcessingEnabled(shouldUseVPIO);
        const auto input = engine->inputNode();
        {
            // Only once the engine holds it: a snapshot on another thread then reads this node.
            std::lock_guard lock(mutex_);
            inputNodeAvailable_.store(true);
        }
        // A null format takes the input node's own output format, which need not be stereo; the
        // mixer converts it to the stereo format used from there on.
        engine->connect(input, inputMixer_, nullptr);
    } else {
        // Without recording the input node is never requested here, and dummyInput_ feeds the
        // mixer in its place.
        engine->connect(dummyInput_, inputMixer_, stereo);
    }
    engine->connect(inputMixer_, zentrovaAudioUnit_, stereo);
    engine->connect(zentrovaAudioUnit_, engine->mainMixerNode(), stereo);
    customUnit_->setSampleRate(static_cast<int32_t>(rate));
    engine->connect(engine->mainMixerNode(), engine->outputNode(), stereo);
    return true;
}

// Must run while the engine is stopped, as AVAudioEngine requires for this switch; configureRoutes
// calls it on an engine it has not started yet. A refusal is logged and the start carries on
// without the change.
void AudioEngineV3::setVoiceProcessingEnabled(bool isEnabled) {
    ZVLogger::debug(std::string("[AudioEngineV3] setVoiceProcessingEnabled: ") + Text::boolText(isEnabled));
    const auto output = audioEngine()->outputNode();
    if (output->isVoiceProcessingEnabled() == isEnabled)
        return;
    ZVLogger::debug(std::string("[AudioEngineV3] updating audio output VPIO: ") + Text::boolText(isEnabled));
    std::shared_ptr<sim::NSError> error;
    if (!output->setVoiceProcessingEnabled(isEnabled, &error))
        ZVLogger::error("[AudioEngineV3] Could not set voice processing enabled flag " +
                        (error ? error->localizedDescription() : std::string()));
}

// Reads the session's live route instead of the recorded one, which may lag behind the start. With
// no output port the previous echo-cancellation value stays.
void AudioEngineV3::reCheckEchoCancellation() {
    const auto output = AudioRouteTracker::sessionRoute().output;
    if (!output) {
        ZVLogger::error("[AudioEngineV3] Can not check echo cancellation, output type not found");
        return;
    }
    setNeedsEchoCancellation(checkNeedsEchoCancellation(shouldRecord_.load(), output));
}

} // namespace zentrova
