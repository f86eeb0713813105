#pragma once

#include <zentrova/platform/apple/audio/AudioEngineProtocol.h>
#include <zentrova/platform/apple/audio/AudioRouteTracker.h>
#include <zentrova/platform/apple/audio/AudioSessionPolicy.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIODelegate.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova::sim {
class DispatchQueue;
class DispatchWorkItem;
class Timer;
struct Notification;
}

namespace zentrova {

class AudioStateObserver;
class ZVIOSAudioIO;

// The audio back end on the platform's I/O unit: applies the session policy and drives one
// ZVIOSAudioIO (remote I/O, or voice processing on the built-in receiver and speaker while
// recording). Starts, stops and restarts run on its own serial queue "com.zentrova.avaudio";
// interruptions, route changes, a media-services reset and the application's life cycle arrive as
// notifications (AudioEngineV2Notifications.cpp). The device's blocks go straight from the unit to
// the audio delegate; no code of this class runs on the audio thread.
//
// Threads: the public members run on any control thread and never wait; the queue runs the
// start/stop work; notification handlers run on the posting thread; the 1 s watchdog and the state
// observer fire on the run loop of the constructing thread. Flags are atomic words; the route
// types and the pending fallback item sit behind small mutexes.
//
// Lifetime: made with create() (delayed work holds weak references). shutdown() (also run by the
// destructor) removes the notification observers, invalidates the timers, drains the queue, stops
// and disposes of the unit and clears the audio delegate; after it the engine does nothing.
class AudioEngineV2 : public AudioEngineProtocol,
                      public ZVIOSAudioIODelegate,
                      public std::enable_shared_from_this<AudioEngineV2> {
public:
    static constexpr const char* kQueueLabel = "com.zentrova.avaudio";
    static constexpr double kWatchdogInterval = 1.0;
    static constexpr double kInterruptionFallbackDelay = 2.0;
    static constexpr double kEndInterruptionDelay = 1.0;

    static std::shared_ptr<AudioEngineV2> create();
    ~AudioEngineV2() override;
    AudioEngineV2(const AudioEngineV2&) = delete;
    AudioEngineV2& operator=(const AudioEngineV2&) = delete;

    // AudioEngineProtocol.
    bool useThirdPartyEchoCanceller() const override { return useThirdPartyEchoCanceller_.load(); }
    void setUseThirdPartyEchoCanceller(bool value) override;
    bool isVoiceProcessingEnabled() const override { return isVoiceProcessingEnabled_.load(); }
    void setVoiceProcessingEnabled(bool value);
    bool engineShouldRun() const override { return engineShouldRun_.load(); }
    void setEngineShouldRun(bool value) { engineShouldRun_.store(value); }
    bool needsEchoCancellation() const override { return needsEchoCancellation_.load(); }
    void setNeedsEchoCancellation(bool value);
    bool shouldRecord() const override { return shouldRecord_.load(); }
    void setShouldRecord(bool value) override;
    bool mixWithOthers() const override { return mixWithOthers_.load(); }
    void setMixWithOthers(bool value) override;
    bool allowBluetoothA2DP() const override { return allowBluetoothA2DP_.load(); }
    void setAllowBluetoothA2DP(bool value) override;
    bool isCurrentOutputA2DP() const override;
    bool isUsingHeadphones() const;
    std::string currentInputRoute() const override;
    std::string currentOutputRoute() const override;
    std::optional<std::string> currentRouteOutputType() const;
    std::optional<std::string> currentRouteInputType() const;
    // Records a port type and tells the route-change delegate when it differs from the last one.
    void setCurrentRouteOutputType(std::optional<std::string> type);
    void setCurrentRouteInputType(std::optional<std::string> type);
    std::shared_ptr<RouteChangeDelegate> routeChangeDelegate() const override;
    void setRouteChangeDelegate(std::weak_ptr<RouteChangeDelegate> delegate) override;
    AudioProcessorDelegate* audioDelegate() const override;
    void setAudioDelegate(AudioProcessorDelegate* delegate) override;
    std::shared_ptr<const AudioSessionState> lastAudioSessionState() const override;
    void start() override;
    void startWithPreferredIOBufferDuration(double milliseconds) override;
    void stop() override;
    void reconfigureWithShouldRecord(bool shouldRecord) override;
    std::optional<std::string> startAndWait(double milliseconds, double timeoutSeconds) override;

    // ZVIOSAudioIODelegate: the unit's output rate moved (on the thread the unit reports it on).
    void outputSampleRateChanged(ZVIOSAudioIO& audioIO, int32_t sampleRate) override;

    // Requests a restart (stop, then a whole start) when the engine should run; the queued block
    // checks again when it runs, so a stop queued meanwhile wins.
    void restartIfNeeded();

    // Notification handlers (AudioEngineV2Notifications.cpp); public so hosts and tests can drive them.
    void handleInterruption(const sim::Notification& notification);
    void handleRouteChange(const sim::Notification& notification);
    void handleMediaServicesReset();
    void handleAppDidBecomeActive();
    void handleAppWillEnterForeground();
    void handleAppDidEnterBackground();

    // Deterministic teardown (see the class comment). Control thread, not the queue itself.
    void shutdown();

    // Views for hosts and tests.
    bool isInterrupted() const { return isInterrupted_.load(); }
    bool isInBackground() const { return isInBackground_.load(); }
    double ioBufferDuration() const { return ioBufferDuration_.load(); }
    int32_t sampleRate() const { return sampleRate_.load(); }
    ZVIOSAudioIO& audioIO() const { return *audioIO_; }
    sim::DispatchQueue& audioQueue() const { return *audioQueue_; }
    AudioStateObserver& stateObserver() const { return *stateObserver_; }

private:
    AudioEngineV2();
    void setUp();
    // On audioQueue.
    void startEngine();
    void stopEngine(bool shouldRun);
    void configureRoutes(bool shouldRecord, bool shouldUseVPIO);
    void reCheckEchoCancellation();
    // Notifications.
    void beginInterruption();
    void endInterruption();
    bool checkAudioPortsHaveChanged();
    // Helpers.
    AudioSessionPolicy::Flags flags() const;
    bool shouldUseVoiceProcessing() const;
    void submit(void (AudioEngineV2::*work)());
    void submitAfter(double seconds, void (AudioEngineV2::*work)());
    void changeFlag(const char* name, std::atomic<bool>& flag, bool value);

    const AudioSessionPolicy policy_{"AudioEngineV2"};
    // Any thread (one word each).
    std::atomic<bool> isInterrupted_{false};
    std::atomic<bool> isInBackground_{false};
    std::atomic<double> ioBufferDuration_{AudioSessionPolicy::kDefaultIoBufferDurationMs};
    std::atomic<int32_t> sampleRate_{44100};
    std::atomic<bool> useThirdPartyEchoCanceller_{false};
    std::atomic<bool> isVoiceProcessingEnabled_{true};
    std::atomic<bool> engineShouldRun_{false};
    std::atomic<bool> needsEchoCancellation_{false};
    std::atomic<bool> shouldRecord_{false};
    std::atomic<bool> mixWithOthers_{false};
    std::atomic<bool> allowBluetoothA2DP_{false};
    std::atomic<bool> shutDown_{false};
    // Why the last startEngine left the audio I/O stopped; written and read on the queue only.
    std::optional<std::string> startFailure_;
    // The recorded route and the route-change delegate (their own small lock).
    AudioRouteTracker routes_;
    // The pending fallback, behind a small lock (never the audio thread).
    mutable std::mutex mutex_;
    std::shared_ptr<sim::DispatchWorkItem> interruptionFallbackWorkItem_;
    // Made once at construction.
    std::shared_ptr<sim::DispatchQueue> audioQueue_;
    std::unique_ptr<AudioStateObserver> stateObserver_;
    std::unique_ptr<ZVIOSAudioIO> audioIO_;
    std::shared_ptr<sim::Timer> watchdog_;
};

} // namespace zentrova
