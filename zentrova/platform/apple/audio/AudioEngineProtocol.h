#pragma once

#include <zentrova/platform/apple/audio/AudioSessionState.h>

#include <memory>
#include <optional>
#include <string>

namespace zentrova {

class AudioProcessorDelegate;
class RouteChangeDelegate;

// What the bridge knows of an audio back end: the session switches, the desired running state,
// the recorded route, the delegates, and asynchronous start and stop. Start and stop complete
// later on the back end's serial queue and every failure is logged; startAndWait is the one member
// that also answers whether the audio I/O started, and why not.
//
// Control threads. The switches are single atomic words in every back end, so hosts, notification
// threads and the back end's queue may read and write them at the same time.
class AudioEngineProtocol {
public:
    virtual ~AudioEngineProtocol() = default;

    // The host runs its own echo canceller: voice processing is then never chosen.
    virtual bool useThirdPartyEchoCanceller() const = 0;
    virtual void setUseThirdPartyEchoCanceller(bool value) = 0;
    // Permission to use the platform's voice processing.
    virtual bool isVoiceProcessingEnabled() const = 0;
    // The desired running state (set when a start or stop reaches the back end's queue).
    virtual bool engineShouldRun() const = 0;
    // Result of the last echo-cancellation check.
    virtual bool needsEchoCancellation() const = 0;
    // The microphone is wanted.
    virtual bool shouldRecord() const = 0;
    virtual void setShouldRecord(bool value) = 0;
    virtual bool mixWithOthers() const = 0;
    virtual void setMixWithOthers(bool value) = 0;
    virtual bool allowBluetoothA2DP() const = 0;
    virtual void setAllowBluetoothA2DP(bool value) = 0;
    virtual bool isCurrentOutputA2DP() const = 0;
    // Port types of the first input and output of the route recorded last; "None" when absent.
    virtual std::string currentInputRoute() const = 0;
    virtual std::string currentOutputRoute() const = 0;
    // Held weakly.
    virtual std::shared_ptr<RouteChangeDelegate> routeChangeDelegate() const = 0;
    virtual void setRouteChangeDelegate(std::weak_ptr<RouteChangeDelegate> delegate) = 0;
    // Not owned; must outlive the running audio I/O (cleared only once the I/O has stopped).
    virtual AudioProcessorDelegate* audioDelegate() const = 0;
    virtual void setAudioDelegate(AudioProcessorDelegate* delegate) = 0;
    // The newest session snapshot of the back end's observer; none before its first tick.
    virtual std::shared_ptr<const AudioSessionState> lastAudioSessionState() const = 0;

    // start() is startWithPreferredIOBufferDuration(10.0).
    virtual void start() = 0;
    virtual void startWithPreferredIOBufferDuration(double milliseconds) = 0;
    virtual void stop() = 0;
    virtual void reconfigureWithShouldRecord(bool shouldRecord) = 0;

    // startWithPreferredIOBufferDuration, then waits at most timeoutSeconds for the back end's
    // queue to have run that start: the reason when the audio I/O did not start (or the time
    // passed first), nothing when it runs. A back end that cannot tell answers nothing at once.
    virtual std::optional<std::string> startAndWait(double milliseconds, double timeoutSeconds) {
        (void)timeoutSeconds;
        startWithPreferredIOBufferDuration(milliseconds);
        return std::nullopt;
    }
};

} // namespace zentrova
