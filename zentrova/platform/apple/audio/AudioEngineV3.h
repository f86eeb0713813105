#pragma once

#include <zentrova/platform/apple/audio/AudioEngineProtocol.h>
#include <zentrova/platform/apple/audio/AudioRouteTracker.h>
#include <zentrova/platform/apple/audio/ObservableAudioEngine.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova::sim {
class AVAudioEngine;
class AVAudioMixerNode;
class AVAudioSourceNode;
class AVAudioUnit;
class DispatchQueue;
class Timer;
struct Notification;
}

namespace zentrova {

class AudioStateObserver;
class ZVCustomAudioUnit;

// The audio back end on the platform audio engine: microphone input (or a silent source while the
// microphone is off) through an input mixer into the custom unit ZVCustomAudioUnit, whose render
// block hands each block to the audio delegate, then through the platform engine's main mixer to
// the speaker, all in two channels at the hardware rate. Every start rebuilds that chain on a new
// platform engine after applying the session policy; starts, stops and restarts run on the serial
// queue "com.zentrova.avaudio". Platform notifications and property changes that call for it end
// in a restart (AudioEngineV3Notifications.cpp).
//
// Threads: public members on any control thread, never waiting; the queue runs the start and stop
// work; notification handlers on the posting thread; the 1 s watchdog and the state observer on
// the run loop of the constructing thread; the render threads of the platform engine run only the
// silent source and the custom unit. Flags are atomic words; the route types, the delegate and the
// current platform engine sit behind small mutexes (never taken on a render thread).
//
// Lifetime: made with create(), which fails with "Could not instantiate ZentrovaAudioUnit" when the
// custom unit cannot be made. shutdown() (also run by the destructor) removes the notification
// observers, invalidates the timers, drains the queue, stops the platform engine and clears the
// audio delegate; after it the engine does nothing. Delayed work holds weak references.
class AudioEngineV3 : public AudioEngineProtocol,
                      public ObservableAudioEngine,
                      public std::enable_shared_from_this<AudioEngineV3> {
public:
    static constexpr const char* kQueueLabel = "com.zentrova.avaudio";
    static constexpr double kWatchdogInterval = 1.0;
    static constexpr double kEndInterruptionDelay = 1.0;
    static constexpr double kDefaultIoBufferDurationMs = 10.0;
    static constexpr double kLowSampleRateIoBufferDurationMs = 16.0;

    // Null, with *error set, when the custom unit cannot be instantiated.
    static std::shared_ptr<AudioEngineV3> create(std::string* error = nullptr);
    ~AudioEngineV3() override;
    AudioEngineV3(const AudioEngineV3&) = delete;
    AudioEngineV3& operator=(const AudioEngineV3&) = delete;

    // AudioEngineProtocol and the property observers.
    bool useThirdPartyEchoCanceller() const override { return useThirdPartyEchoCanceller_.load(); }
    void setUseThirdPartyEchoCanceller(bool value) override;
    bool isVoiceProcessingEnabled() const override { return isVoiceProcessingEnabled_.load(); }
    void setIsVoiceProcessingEnabled(bool value);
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
    // Stores the type; a change is told to the route-change delegate when it still exists.
    void setCurrentRouteOutputType(std::optional<std::string> type);
    void setCurrentRouteInputType(std::optional<std::string> type);
    std::shared_ptr<RouteChangeDelegate> routeChangeDelegate() const override;
    void setRouteChangeDelegate(std::weak_ptr<RouteChangeDelegate> delegate) override;
    // The delegate of the custom unit's processor.
    AudioProcessorDelegate* audioDelegate() const override;
    void setAudioDelegate(AudioProcessorDelegate* delegate) override;
    std::shared_ptr<const AudioSessionState> lastAudioSessionState() const override;
    void start() override;
    void startWithPreferredIOBufferDuration(double milliseconds) override;
    // Clears engineShouldRun at once, then queues the stop, which clears it again when it runs (a
    // start queued before it has set it meanwhile).
    void stop() override;
    void reconfigureWithShouldRecord(bool shouldRecord) override;

    // ObservableAudioEngine.
    std::shared_ptr<sim::AVAudioEngine> audioEngine() const override;
    bool inputNodeAvailable() const override { return inputNodeAvailable_.load(); }

    // Queues a stop and a whole start when the engine should run; the block checks again when it
    // runs, so a stop queued meanwhile wins.
    void restartIfNeeded();

    // Notification handlers (AudioEngineV3Notifications.cpp); public so hosts and tests can drive them.
    void handleAudioEngineConfigurationChange(const sim::Notification& notification);
    void handleRouteChange(const sim::Notification& notification);
    void handleInterruption(const sim::Notification& notification);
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
    sim::DispatchQueue& audioQueue() const { return *audioQueue_; }
    ZVCustomAudioUnit& customUnit() const { return *customUnit_; }
    AudioStateObserver& stateObserver() const { return *stateObserver_; }

protected:
    ObservedEngine observedEngine() const override;

private:
    AudioEngineV3();
    bool createZentrovaAudioUnit();
    void addNotificationObservers();
    void setUp();
    // On audioQueue.
    void startEngine();
    void stopEngine();
    bool configureRoutes(bool shouldRecord, bool shouldUseVPIO);
    void configureSession(bool shouldRecord, bool shouldUseVoiceProcessing, uint64_t options);
    void setVoiceProcessingEnabled(bool isEnabled);
    void reCheckEchoCancellation();
    // Helpers.
    bool shouldUseVoiceProcessing() const;
    bool checkNeedsEchoCancellation(bool inputRecordingEnabled, const std::optional<std::string>& outputPortType) const;
    bool outputVoiceProcessingEnabled() const;
    void beginInterruption();
    void endInterruption();
    bool checkAudioPortsHaveChanged();
    void submit(void (AudioEngineV3::*work)());
    void submitAfter(double seconds, void (AudioEngineV3::*work)());
    void changeFlag(const char* name, std::atomic<bool>& flag, bool value);

    // Any thread (one word each).
    std::atomic<bool> isInterrupted_{false};
    std::atomic<bool> isInBackground_{false};
    std::atomic<double> ioBufferDuration_{kDefaultIoBufferDurationMs};
    std::atomic<bool> inputNodeAvailable_{false}; // written under mutex_, with the engine it belongs to
    std::atomic<bool> useThirdPartyEchoCanceller_{true};
    std::atomic<bool> isVoiceProcessingEnabled_{true};
    std::atomic<bool> engineShouldRun_{false};
    std::atomic<bool> needsEchoCancellation_{false};
    std::atomic<bool> shouldRecord_{false};
    std::atomic<bool> mixWithOthers_{false};
    std::atomic<bool> allowBluetoothA2DP_{false};
    std::atomic<bool> shutDown_{false};
    // The recorded route and the route-change delegate (their own small lock).
    AudioRouteTracker routes_;
    // Behind a small lock (never a render thread).
    mutable std::mutex mutex_;
    std::shared_ptr<sim::AVAudioEngine> audioEngine_;  // replaced at every chain rebuild, on the queue
    // Made once at construction.
    std::shared_ptr<sim::DispatchQueue> audioQueue_;
    std::shared_ptr<sim::AVAudioMixerNode> inputMixer_;
    std::shared_ptr<sim::AVAudioSourceNode> dummyInput_;
    std::unique_ptr<AudioStateObserver> stateObserver_;
    std::shared_ptr<sim::AVAudioUnit> zentrovaAudioUnit_;
    std::shared_ptr<ZVCustomAudioUnit> customUnit_;
    std::shared_ptr<sim::Timer> watchdog_;
};

} // namespace zentrova
