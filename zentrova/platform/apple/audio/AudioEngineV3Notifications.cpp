// AudioEngineV3's reactions to the platform's notifications: the platform engine's configuration
// changes, route changes, interruptions, a media-services reset and the application's life cycle.
// Handlers run on the posting thread; the stops and starts they cause and the delayed ends of
// interruption run on the engine's queue, ordered with every other start and stop.
#include <zentrova/platform/apple/audio/AudioEngineV3.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>

namespace zentrova {

using Text = AudioSessionText;

namespace {

// The user-info entry as an unsigned integer; none when absent or of another kind.
std::optional<uint64_t> unsignedEntry(const sim::Notification& notification, const char* key) {
    if (!notification.userInfo)
        return std::nullopt;
    auto number = sim::objectAs<sim::NSNumber>(notification.userInfo->objectForKey(key));
    if (!number || number->isFloatingPoint() || number->longLongValue() < 0)
        return std::nullopt;
    return number->unsignedLongLongValue();
}

} // namespace

void AudioEngineV3::handleAudioEngineConfigurationChange(const sim::Notification& notification) {
    ZVLogger::debug("[AudioEngineV3] handleAudioEngineConfigurationChange");
    const auto engine = audioEngine();
    if (notification.object == nullptr || notification.object.get() != engine.get()) {
        ZVLogger::error("[AudioEngineV3] received AudioEngineConfigurationChange event for unknown AVAudioEngine");
        return;
    }
    checkAudioPortsHaveChanged();
    ZVLogger::debug("[AudioEngineV3] updating echo cancellation");
    setNeedsEchoCancellation(checkNeedsEchoCancellation(shouldRecord_.load(), currentRouteOutputType()));
    if (!engine->isRunning() || outputVoiceProcessingEnabled() != shouldUseVoiceProcessing()) {
        ZVLogger::debug("[AudioEngineV3] handleAudioEngineConfigurationChange triggering start");
        restartIfNeeded();
    }
}

void AudioEngineV3::handleRouteChange(const sim::Notification& notification) {
    const auto reason = unsignedEntry(notification, sim::AVAudioSessionRouteChangeReasonKey);
    if (!reason) {
        ZVLogger::error("[AudioEngineV3] handleRouteChange error: Reason key not present");
        return;
    }
    ZVLogger::debug("[AudioEngineV3] handleRouteChange " + Text::routeChangeReason(*reason));
    const bool changed = checkAudioPortsHaveChanged();
    ZVLogger::debug("[AudioEngineV3] updating echo cancellation");
    setNeedsEchoCancellation(checkNeedsEchoCancellation(shouldRecord_.load(), currentRouteOutputType()));
    if (changed && outputVoiceProcessingEnabled() != shouldUseVoiceProcessing()) {
        ZVLogger::debug("[AudioEngineV3] handleRouteChange triggering start");
        restartIfNeeded();
    }
}

bool AudioEngineV3::checkAudioPortsHaveChanged() {
    const auto [output, input] = AudioRouteTracker::sessionRoute();
    if (output == currentRouteOutputType() && input == currentRouteInputType()) {
        ZVLogger::debug("[AudioEngineV3] Input and output route types did not change");
        return false;
    }
    ZVLogger::debug("[AudioEngineV3] Input or output route types did change");
    setCurrentRouteOutputType(output);
    setCurrentRouteInputType(input);
    return true;
}

void AudioEngineV3::handleInterruption(const sim::Notification& notification) {
    const auto type = unsignedEntry(notification, sim::AVAudioSessionInterruptionTypeKey);
    if (!type)
        return;
    ZVLogger::debug("[AudioEngineV3] Interruption event received");
    if (*type == sim::AVAudioSessionInterruptionTypeBegan)
        beginInterruption();
    else if (*type == sim::AVAudioSessionInterruptionTypeEnded)
        endInterruption();
}

void AudioEngineV3::beginInterruption() {
    ZVLogger::debug("[AudioEngineV3] beginInterruption");
    isInterrupted_.store(true);
    submit(&AudioEngineV3::stopEngine);
}

void AudioEngineV3::endInterruption() {
    ZVLogger::debug("[AudioEngineV3] endInterruption");
    isInterrupted_.store(false);
    // Decided on the queue, after any stop queued by the beginning: an end that overtakes its
    // beginning's stop still starts the engine again.
    std::weak_ptr<AudioEngineV3> weak = weak_from_this();
    audioQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->shutDown_.load())
            return;
        if (self->engineShouldRun_.load() && !self->audioEngine()->isRunning())
            self->startEngine();
    });
}

void AudioEngineV3::handleAppDidBecomeActive() {
    ZVLogger::debug("[AudioEngineV3] handleAppDidBecomeActive");
    if (!isInterrupted_.load())
        return;
    ZVLogger::debug("[AudioEngineV3] engine is interrupted, ending interruption");
    submitAfter(kEndInterruptionDelay, &AudioEngineV3::endInterruption);
}

void AudioEngineV3::handleAppWillEnterForeground() {
    ZVLogger::debug("[AudioEngineV3] handleAppWillEnterForeground");
    if (!isInBackground_.load())
        return;
    ZVLogger::debug("[AudioEngineV3] engine is backgrounded, ending interruption");
    isInBackground_.store(false);
    submitAfter(kEndInterruptionDelay, &AudioEngineV3::endInterruption);
}

void AudioEngineV3::handleAppDidEnterBackground() {
    ZVLogger::debug("[AudioEngineV3] handleAppDidEnterBackground");
    isInBackground_.store(true);
}

void AudioEngineV3::handleMediaServicesReset() { ZVLogger::debug("[AudioEngineV3] handleMediaServicesReset"); }

} // namespace zentrova
