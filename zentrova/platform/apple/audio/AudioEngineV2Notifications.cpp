// AudioEngineV2's own part of an interruption: the stop that keeps the desired running state, and
// the fallback that ends every interruption 2 s after it began, whether or not the platform
// reports its end. The handlers themselves are AudioBackEnd's.
#include <zentrova/platform/apple/audio/AudioEngineV2.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/dispatch/DispatchWorkItem.h>

namespace zentrova {

using Text = AudioSessionText;

void AudioEngineV2::stopForInterruption() {
    ZVLogger::debug("[AudioEngineV2][beginInterruption] stopping engine");
    // The desired state is read when the stop runs, not now: a host start or stop queued before it
    // survives the interruption.
    submit([](AudioBackEnd& backEnd) {
        auto& self = static_cast<AudioEngineV2&>(backEnd);
        self.stopEngine(self.engineShouldRun_.load());
    });
    std::weak_ptr<AudioBackEnd> weak = weak_from_this();
    auto fallback = sim::DispatchWorkItem::make([weak] {
        auto backEnd = weak.lock();
        if (!backEnd)
            return;
        auto& self = static_cast<AudioEngineV2&>(*backEnd);
        if (self.isShutDown())
            return;
        ZVLogger::debug(std::string("[AudioEngineV2][beginInterruption] fallback endInterruption firing \u2014 "
                                    "isInterrupted=") +
                        Text::boolText(self.isInterrupted_.load()) +
                        " engineShouldRun=" + Text::boolText(self.engineShouldRun_.load()) +
                        " audioIO.isRunning=" + Text::boolText(self.audioIO_->isRunning()));
        self.endInterruption();
    });
    {
        // An earlier pending fallback is replaced, not cancelled: it still ends its interruption.
        std::lock_guard lock(mutex_);
        interruptionFallbackWorkItem_ = fallback;
    }
    audioQueue_->asyncAfterSeconds(kInterruptionFallbackDelay, fallback);
}

void AudioEngineV2::interruptionEnding() {
    std::lock_guard lock(mutex_);
    if (interruptionFallbackWorkItem_)
        interruptionFallbackWorkItem_->cancel();
    interruptionFallbackWorkItem_.reset();
}

} // namespace zentrova
