// AudioEngineV2's reactions to the platform's notifications: interruptions, route changes, a
// media-services reset and the application's life cycle. Handlers run on the posting thread; the
// stops and starts they cause, the fallback end of an interruption and the delayed ends run on the
// engine's queue, ordered with every other start and stop.
#include <zentrova/platform/apple/audio/AudioEngineV2.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/dispatch/DispatchWorkItem.h>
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

void AudioEngineV2::handleInterruption(const sim::Notification& notification) {
    const auto type = unsignedEntry(notification, sim::AVAudioSessionInterruptionTypeKey);
    if (!type)
        return;
    ZVLogger::debug("[AudioEngineV2][handleInterruption] Interruption event received: " + std::to_string(*type));
    if (*type == sim::AVAudioSessionInterruptionTypeBegan)
        beginInterruption();
    else if (*type == sim::AVAudioSessionInterruptionTypeEnded)
        endInterruption();
}

void AudioEngineV2::beginInterruption() {
    isInterrupted_.store(true);
    ZVLogger::debug("[AudioEngineV2][beginInterruption] stopping engine");
    // The desired state is read when the stop runs, not now: a host start or stop queued before it
    // survives the interruption.
    std::weak_ptr<AudioEngineV2> weak = weak_from_this();
    audioQueue_->async([weak] {
        if (auto self = weak.lock(); self && !self->shutDown_.load())
            self->stopEngine(self->engineShouldRun_.load());
    });
    auto fallback = sim::DispatchWorkItem::make([weak] {
        auto self = weak.lock();
        if (!self || self->shutDown_.load())
            return;
        ZVLogger::debug(std::string("[AudioEngineV2][beginInterruption] fallback endInterruption firing \u2014 "
                                    "isInterrupted=") +
                        Text::boolText(self->isInterrupted_.load()) +
                        " engineShouldRun=" + Text::boolText(self->engineShouldRun_.load()) +
                        " audioIO.isRunning=" + Text::boolText(self->audioIO_->isRunning()));
        self->endInterruption();
    });
    {
        // An earlier pending fallback is replaced, not cancelled: it still ends its interruption.
        std::lock_guard lock(mutex_);
        interruptionFallbackWorkItem_ = fallback;
    }
    audioQueue_->asyncAfterSeconds(kInterruptionFallbackDelay, fallback);
}

void AudioEngineV2::endInterruption() {
    ZVLogger::debug("[AudioEngineV2][endInterruption]");
    {
        std::lock_guard lock(mutex_);
        if (interruptionFallbackWorkItem_)
            interruptionFallbackWorkItem_->cancel();
        interruptionFallbackWorkItem_.reset();
    }
    isInterrupted_.store(false);
    // Decided on the queue, after any stop queued by the beginning: an end that overtakes its
    // beginning's stop still starts the engine again.
    std::weak_ptr<AudioEngineV2> weak = weak_from_this();
    audioQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->shutDown_.load())
            return;
        if (!self->engineShouldRun_.load() || self->audioIO_->isRunning())
            return;
        ZVLogger::debug("[AudioEngineV2][endInterruption] starting engine");
        self->startEngine();
    });
}

void AudioEngineV2::handleAppDidBecomeActive() {
    ZVLogger::debug("[AudioEngineV2][handleAppDidBecomeActive]");
    if (!isInterrupted_.load())
        return;
    ZVLogger::debug("[AudioEngineV2][handleAppDidBecomeActive] engine is interrupted, ending interruption");
    submitAfter(kEndInterruptionDelay, &AudioEngineV2::endInterruption);
}

void AudioEngineV2::handleAppWillEnterForeground() {
    ZVLogger::debug("[AudioEngineV2][handleAppWillEnterForeground]");
    if (!isInBackground_.load())
        return;
    ZVLogger::debug("[AudioEngineV2][handleAppWillEnterForeground] engine is backgrounded, ending interruption");
    isInBackground_.store(false);
    submitAfter(kEndInterruptionDelay, &AudioEngineV2::endInterruption);
}

void AudioEngineV2::handleAppDidEnterBackground() {
    ZVLogger::debug("[AudioEngineV2][handleAppDidEnterBackground]");
    isInBackground_.store(true);
}

void AudioEngineV2::handleMediaServicesReset() { ZVLogger::debug("[AudioEngineV2][handleMediaServicesReset]"); }

void AudioEngineV2::handleRouteChange(const sim::Notification& notification) {
    ZVLogger::debug("[AudioEngineV2][handleRouteChange]");
    const auto reason = unsignedEntry(notification, sim::AVAudioSessionRouteChangeReasonKey);
    if (!reason) {
        ZVLogger::error("[AudioEngineV2][handleRouteChange] error: Reason key not present");
        return;
    }
    ZVLogger::debug("[AudioEngineV2][handleRouteChange] reason = " + Text::routeChangeReason(*reason));
    const bool portsChanged = checkAudioPortsHaveChanged();
    ZVLogger::debug(std::string("[AudioEngineV2][handleRouteChange] audioPortsChanged = ") + Text::boolText(portsChanged));
    setNeedsEchoCancellation(policy_.checkNeedsEchoCancellation(shouldRecord_.load(), currentRouteOutputType()));
    ZVLogger::debug(std::string("[AudioEngineV2][handleRouteChange] needsEchoCancellation = ") +
                    Text::boolText(needsEchoCancellation_.load()));
    const bool unitUsesVoiceProcessing = audioIO_->isVoiceProcessingEnabled();
    const bool vpioChangeHappened = unitUsesVoiceProcessing != shouldUseVoiceProcessing();
    ZVLogger::debug(std::string("[AudioEngineV2][handleRouteChange] audioIO.isVoiceProcessingEnabled = ") +
                    Text::boolText(unitUsesVoiceProcessing) + " vpioChangeHappened " + Text::boolText(vpioChangeHappened));
    if (portsChanged && vpioChangeHappened) {
        ZVLogger::debug("[AudioEngineV2][handleRouteChange] triggering restart");
        restartIfNeeded();
    }
}

bool AudioEngineV2::checkAudioPortsHaveChanged() {
    ZVLogger::debug("[AudioEngineV2][checkAudioPortsHaveChanged]");
    const auto [newOutput, newInput] = AudioRouteTracker::sessionRoute();
    const auto output = currentRouteOutputType();
    const auto input = currentRouteInputType();
    if (newOutput == output && newInput == input) {
        ZVLogger::debug("[AudioEngineV2][checkAudioPortsHaveChanged] Input and output route types did not change, "
                        "currentRouteOutputType = " + Text::optionalText(output) +
                        " currentRouteInputType = " + Text::optionalText(input));
        return false;
    }
    ZVLogger::debug("[AudioEngineV2][checkAudioPortsHaveChanged] Input or output route types did change, "
                    "currentRouteOutputType = " + Text::optionalText(output) +
                    " newRouteOutputType = " + Text::optionalText(newOutput) +
                    " currentRouteInputType = " + Text::optionalText(input) +
                    " newRouteInputType = " + Text::optionalText(newInput));
    setCurrentRouteOutputType(newOutput);
    setCurrentRouteInputType(newInput);
    return true;
}

} // namespace zentrova
