// AudioEngineV3's own notification, the platform engine's configuration change, and its part of an
// interruption (the stop). The session's and the application's handlers are AudioBackEnd's.
// Handlers run on the posting thread; the stops and starts they cause run on the engine's queue,
// ordered with every other start and stop.
#include <zentrova/platform/apple/audio/AudioEngineV3.h>

#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>

namespace zentrova {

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

void AudioEngineV3::stopForInterruption() {
    ZVLogger::debug("[AudioEngineV3] beginInterruption");
    submit([](AudioBackEnd& self) { static_cast<AudioEngineV3&>(self).stopEngine(); });
}

} // namespace zentrova
