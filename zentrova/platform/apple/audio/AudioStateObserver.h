#pragma once

#include <zentrova/platform/apple/audio/AudioEngineState.h>
#include <zentrova/platform/apple/audio/AudioSessionState.h>
#include <zentrova/platform/apple/audio/ObservableAudioEngine.h>

#include <memory>
#include <mutex>
#include <optional>

namespace zentrova::sim {
class Timer;
}

namespace zentrova {

// Takes a snapshot of the audio session every 0.1 s on the run loop of the thread that made it,
// logs which fields changed ("[AudioStateObserver] ..."), and keeps the newest snapshot for the
// back end that owns it. With an observable engine attached, compares its node states the same way.
//
// The timer and both checks run on the making thread's run loop; lastAudioSessionState() may be
// read from any thread (an immutable snapshot behind a small lock). The destructor invalidates the
// timer: once it returns no tick runs (destroy it on the making thread or while no tick runs there).
class AudioStateObserver {
public:
    static constexpr double checkInterval = 0.1;

    AudioStateObserver();
    ~AudioStateObserver();
    AudioStateObserver(const AudioStateObserver&) = delete;
    AudioStateObserver& operator=(const AudioStateObserver&) = delete;

    // Run-loop thread (or a test driving the checks by hand).
    void checkAudioSession();
    void checkAudioEngine();

    // Any thread. None before the first tick.
    std::shared_ptr<const AudioSessionState> lastAudioSessionState() const;
    std::optional<AudioEngineState> lastAudioEngineState() const;

    // Any thread. Stops the timer now (the destructor does it too); the checks may still be called.
    void invalidate();

    // Any thread. Held weakly; the back ends of this system attach none.
    void setAudioEngine(std::weak_ptr<ObservableAudioEngine> engine);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const AudioSessionState> lastSession_;
    std::optional<AudioEngineState> lastEngine_;
    std::weak_ptr<ObservableAudioEngine> engine_;
    std::shared_ptr<sim::Timer> timer_;
};

} // namespace zentrova
