/*
 * Polls the audio session, and an engine if one is attached, from a repeating timer and logs the
 * fields that differ from the last kept snapshot. Each check takes a new snapshot, compares it
 * with the kept one, logs, and then stores it for the next tick. The mutex guards the kept
 * snapshots and the engine reference, and is held only to copy or replace them, never while
 * reading the platform or logging.
 */
#include <zentrova/platform/apple/audio/AudioStateObserver.h>

#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/foundation/Timer.h>

namespace zentrova {

namespace {

void logChanges(const StateChanges& changes, const char* start, const char* end, const char* linePrefix) {
    ZVLogger::debug(start);
    for (const StateChange& change : changes)
        ZVLogger::debug(std::string(linePrefix) + change.name + " changed from " + StateChange::text(change.oldValue) +
                        " to " + StateChange::text(change.newValue));
    ZVLogger::debug(end);
}

} // namespace

AudioStateObserver::AudioStateObserver() {
    // The observer owns the timer and invalidates it before it goes, so the block may hold `this`.
    timer_ = sim::Timer::scheduledTimer(checkInterval, true, [this](sim::Timer&) {
        checkAudioSession();
        checkAudioEngine();
    });
}

AudioStateObserver::~AudioStateObserver() { timer_->invalidate(); }

void AudioStateObserver::invalidate() { timer_->invalidate(); }

void AudioStateObserver::checkAudioSession() {
    std::shared_ptr<const AudioSessionState> now = AudioSessionState::current();
    std::shared_ptr<const AudioSessionState> before = lastAudioSessionState();
    // On the first check there is no earlier snapshot, so every field is listed as changed from
    // "nil".
    const StateChanges changes = AudioSessionState::compare(before.get(), *now);
    if (changes.empty())
        return;
    logChanges(changes, "[AudioStateObserver] --- SESSION Change list start ---",
               "[AudioStateObserver] --- SESSION Change list end ---", "[AudioStateObserver] Audio session ");
    std::lock_guard lock(mutex_);
    lastSession_ = std::move(now);
}

void AudioStateObserver::checkAudioEngine() {
    std::shared_ptr<ObservableAudioEngine> engine;
    std::optional<AudioEngineState> before;
    {
        std::lock_guard lock(mutex_);
        // The strong reference keeps the engine alive through getState() even if its owner lets go
        // meanwhile. getState() runs after the lock is released, so it may take the engine's own
        // lock without nesting it inside mutex_.
        engine = engine_.lock();
        before = lastEngine_;
    }
    if (!engine)
        return;
    const AudioEngineState now = engine->getState();
    const StateChanges changes = AudioEngineState::compare(before ? &*before : nullptr, now);
    if (changes.empty())
        return;
    logChanges(changes, "[AudioStateObserver] --- ENGINE Change list start ---",
               "[AudioStateObserver] --- ENGINE Change list end ---", "[AudioStateObserver] Audio engine ");
    std::lock_guard lock(mutex_);
    lastEngine_ = now;
}

std::shared_ptr<const AudioSessionState> AudioStateObserver::lastAudioSessionState() const {
    std::lock_guard lock(mutex_);
    return lastSession_;
}

std::optional<AudioEngineState> AudioStateObserver::lastAudioEngineState() const {
    std::lock_guard lock(mutex_);
    return lastEngine_;
}

void AudioStateObserver::setAudioEngine(std::weak_ptr<ObservableAudioEngine> engine) {
    // The kept engine state is not cleared, so the next check compares the new engine with the
    // state of the previous one.
    std::lock_guard lock(mutex_);
    engine_ = std::move(engine);
}

} // namespace zentrova
