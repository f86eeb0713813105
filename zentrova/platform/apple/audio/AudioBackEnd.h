#pragma once

#include <zentrova/platform/apple/audio/AudioEngineProtocol.h>
#include <zentrova/platform/apple/audio/AudioRouteTracker.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zentrova::sim {
class DispatchQueue;
class NSObject;
class Timer;
struct Notification;
}

namespace zentrova {

class AudioStateObserver;

// What the two audio back ends (AudioEngineV2 on the I/O unit, AudioEngineV3 on the platform audio
// engine) do alike, written once so that a change to the session policy lands in both: the
// switches and the desired running state as atomic words, the recorded route (AudioRouteTracker),
// the serial queue "com.zentrova.avaudio" and the work submitted to it, the state observer, the
// 1 s watchdog, the registrations for the session's and the application's notifications, and the
// reactions to interruptions, route changes, a media-services reset and the application's life
// cycle. A back end adds its audio I/O: how it starts and stops on the queue, whether it runs,
// whether it uses voice processing, and its decisions' own log lines.
//
// The back ends say the same things in two forms (LogStyle): AudioEngineV2 names the operation in
// brackets and spells out values and steps ("[AudioEngineV2][handleRouteChange] reason = ..."),
// AudioEngineV3 writes shorter lines ("[AudioEngineV3] handleRouteChange ...").
//
// Threads: the public members run on any control thread and never wait; the queue runs the
// start/stop work; notification handlers run on the posting thread; the watchdog and the state
// observer fire on the run loop of the constructing thread. Flags are atomic words; the route
// types sit behind the tracker's small mutex.
//
// Lifetime: made as a shared object by a back end's create(), which runs setUp(). Queued and
// delayed work and the notification handlers hold it weakly and do nothing once it is shut down.
class AudioBackEnd : public AudioEngineProtocol, public std::enable_shared_from_this<AudioBackEnd> {
public:
    static constexpr const char* kQueueLabel = "com.zentrova.avaudio";
    static constexpr double kWatchdogInterval = 1.0;
    static constexpr double kEndInterruptionDelay = 1.0;
    static constexpr double kDefaultIoBufferDurationMs = 10.0;

    ~AudioBackEnd() override;
    AudioBackEnd(const AudioBackEnd&) = delete;
    AudioBackEnd& operator=(const AudioBackEnd&) = delete;

    // AudioEngineProtocol: the switches. Setters with a rule log and may request a restart.
    bool useThirdPartyEchoCanceller() const override { return useThirdPartyEchoCanceller_.load(); }
    bool isVoiceProcessingEnabled() const override { return isVoiceProcessingEnabled_.load(); }
    bool engineShouldRun() const override { return engineShouldRun_.load(); }
    void setEngineShouldRun(bool value) { engineShouldRun_.store(value); }
    bool needsEchoCancellation() const override { return needsEchoCancellation_.load(); }
    bool shouldRecord() const override { return shouldRecord_.load(); }
    void setShouldRecord(bool value) override;
    bool mixWithOthers() const override { return mixWithOthers_.load(); }
    void setMixWithOthers(bool value) override;
    bool allowBluetoothA2DP() const override { return allowBluetoothA2DP_.load(); }

    // AudioEngineProtocol: the recorded route and the delegates.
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
    std::shared_ptr<const AudioSessionState> lastAudioSessionState() const override;
    void start() override;

    // Requests a restart (a stop, then a whole start) when the engine should run; the queued block
    // checks again when it runs, so a stop queued meanwhile wins.
    virtual void restartIfNeeded() = 0;

    // Notification handlers; public so hosts and tests can drive them.
    void handleInterruption(const sim::Notification& notification);
    void handleRouteChange(const sim::Notification& notification);
    void handleMediaServicesReset();
    void handleAppDidBecomeActive();
    void handleAppWillEnterForeground();
    void handleAppDidEnterBackground();

    // Views for hosts and tests.
    bool isInterrupted() const { return isInterrupted_.load(); }
    bool isInBackground() const { return isInBackground_.load(); }
    double ioBufferDuration() const { return ioBufferDuration_.load(); }
    sim::DispatchQueue& audioQueue() const { return *audioQueue_; }
    AudioStateObserver& stateObserver() const { return *stateObserver_; }

protected:
    enum class LogStyle {
        Detailed, // "[Name][operation]" and "[Name][operation] text"; values and steps spelt out
        Brief,    // "[Name] operation" and "[Name] text"
    };

    AudioBackEnd(std::string name, LogStyle style, bool useThirdPartyEchoCanceller);

    // "[AudioEngineV2][operation]" or "[AudioEngineV3] operation".
    std::string line(const char* operation) const;
    // "[AudioEngineV2][operation] text" or "[AudioEngineV3] text".
    std::string line(const char* operation, const std::string& text) const;
    bool detailed() const { return style_ == LogStyle::Detailed; }

    // From create(), once the object is shared: remote-control events, the shared notification
    // registrations (after any the back end made itself with observe()), the route recorded
    // without telling the delegate, and the watchdog, which logs `watchdogLine` every second while
    // the engine should run and its I/O does not.
    void setUp(std::string watchdogLine);
    // Registers a handler that holds the back end weakly and does nothing once it is shut down.
    void observe(const char* name, const sim::NSObject* sender,
                 std::function<void(AudioBackEnd&, const sim::Notification&)> handler);
    // The first half of a teardown: false when it already ran. Removes the registrations (waiting
    // for a handler in progress) and invalidates the timers; queued work does nothing from here.
    bool beginShutdown();
    // Waits for a block in progress on the queue. Control thread, never the queue itself.
    void drainQueue();
    bool isShutDown() const { return shutDown_.load(); }

    // Runs work on the queue (after `seconds`) unless the back end is gone or shut down by then.
    void submit(std::function<void(AudioBackEnd&)> work);
    void submitAfter(double seconds, std::function<void(AudioBackEnd&)> work);

    // Stores a switch; logs "[Name][flag] has been set to ..." and, when it changed, the new and
    // old values and requests a restart.
    void changeFlag(const char* name, std::atomic<bool>& flag, bool value);

    // The user-info entry as an unsigned integer; none when absent or of another kind.
    static std::optional<uint64_t> unsignedEntry(const sim::Notification& notification, const char* key);

    // Records the session's current route; true (and the delegate told) when a port type changed.
    bool checkAudioPortsHaveChanged();
    void beginInterruption();
    void endInterruption();

    // What a back end supplies.
    // Whether its audio I/O runs (the unit, or the platform engine).
    virtual bool isIORunning() const = 0;
    // Whether the I/O it runs now uses voice processing.
    virtual bool ioUsesVoiceProcessing() const = 0;
    // The voice-processing decision and the echo-cancellation check, with the back end's lines.
    virtual bool shouldUseVoiceProcessing() const = 0;
    virtual bool checkNeedsEchoCancellation(bool inputRecordingEnabled,
                                            const std::optional<std::string>& outputPortType) const = 0;
    virtual void setNeedsEchoCancellation(bool value) = 0;
    // On the queue: the whole start.
    virtual void startEngine() = 0;
    // A beginning interruption: log, and queue the stop that keeps the desired state.
    virtual void stopForInterruption() = 0;
    // An interruption ends (before the flag is cleared): a back end drops what it scheduled.
    virtual void interruptionEnding() {}

    const std::string name_;
    const LogStyle style_;
    // Any thread (one word each).
    std::atomic<bool> isInterrupted_{false};
    std::atomic<bool> isInBackground_{false};
    std::atomic<double> ioBufferDuration_{kDefaultIoBufferDurationMs};
    std::atomic<bool> useThirdPartyEchoCanceller_;
    std::atomic<bool> isVoiceProcessingEnabled_{true};
    std::atomic<bool> engineShouldRun_{false};
    std::atomic<bool> needsEchoCancellation_{false};
    std::atomic<bool> shouldRecord_{false};
    std::atomic<bool> mixWithOthers_{false};
    std::atomic<bool> allowBluetoothA2DP_{false};
    // The recorded route and the route-change delegate (their own small lock).
    AudioRouteTracker routes_;
    // Made once at construction.
    std::shared_ptr<sim::DispatchQueue> audioQueue_;
    std::unique_ptr<AudioStateObserver> stateObserver_;
    // Set once by the teardown (or by a create() that gave up before setUp).
    std::atomic<bool> shutDown_{false};

private:
    std::shared_ptr<sim::Timer> watchdog_;
};

} // namespace zentrova
