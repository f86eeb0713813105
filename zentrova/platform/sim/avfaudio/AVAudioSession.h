#pragma once

#include <zentrova/platform/sim/avfaudio/AVAudioSessionRouteDescription.h>
#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::sim {

inline constexpr const char* AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategoryRecord = "AVAudioSessionCategoryRecord";
inline constexpr const char* AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr const char* AVAudioSessionCategoryMultiRoute = "AVAudioSessionCategoryMultiRoute";
inline constexpr const char* AVAudioSessionModeDefault = "AVAudioSessionModeDefault";
inline constexpr const char* AVAudioSessionModeVoiceChat = "AVAudioSessionModeVoiceChat";
inline constexpr const char* AVAudioSessionModeMeasurement = "AVAudioSessionModeMeasurement";

inline constexpr const char* AVAudioSessionPortBuiltInMic = "MicrophoneBuiltIn";
inline constexpr const char* AVAudioSessionPortHeadsetMic = "MicrophoneWired";
inline constexpr const char* AVAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* AVAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* AVAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr const char* AVAudioSessionPortBluetoothHFP = "BluetoothHFP";
inline constexpr const char* AVAudioSessionPortBluetoothLE = "BluetoothLE";

inline constexpr const char* AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr const char* AVAudioSessionMediaServicesWereResetNotification =
    "AVAudioSessionMediaServicesWereResetNotification";
inline constexpr const char* AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline constexpr const char* AVAudioSessionInterruptionOptionKey = "AVAudioSessionInterruptionOptionKey";
inline constexpr const char* AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";
inline constexpr const char* AVAudioSessionRouteChangePreviousRouteKey = "AVAudioSessionRouteChangePreviousRouteKey";

// Category options (bits), interruption types, route-change reasons, activation options.
using AVAudioSessionCategoryOptions = uint64_t;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionMixWithOthers = 1;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionDuckOthers = 2;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionAllowBluetooth = 4;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionDefaultToSpeaker = 8;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionInterruptSpokenAudioAndMixWithOthers = 17;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionAllowBluetoothA2DP = 32;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionAllowAirPlay = 64;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionOverrideMutedMicrophoneInterruption = 128;
inline constexpr uint64_t AVAudioSessionInterruptionTypeEnded = 0;
inline constexpr uint64_t AVAudioSessionInterruptionTypeBegan = 1;
inline constexpr uint64_t AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation = 1;
inline constexpr uint64_t AVAudioSessionRouteSharingPolicyDefault = 0;
enum class AVAudioSessionRouteChangeReason : uint64_t {
    Unknown = 0,
    NewDeviceAvailable = 1,
    OldDeviceUnavailable = 2,
    CategoryChange = 3,
    Override = 4,
    WakeFromSleep = 6,
    NoSuitableRouteForCategory = 7,
    RouteConfigurationChange = 8,
};

// The process's audio session (the shared instance).
//
// Assumed platform behaviour: one session per process; preferences (rate, I/O buffer duration)
// are requests the hardware may ignore, so here they are recorded and not applied; setters may
// fail with an error; notifications are posted on the default centre with the session as sender,
// on whatever thread the platform chooses (here: the thread calling the control).
//
// Any thread; state behind a mutex, never held while posting. Controls (below the platform
// members) let tests and hosts play the platform: routes and their changes, interruptions (no
// device cycles meanwhile), a media-services reset, the current rate and latencies, and failures.
class AVAudioSession : public NSObject {
public:
    static std::shared_ptr<AVAudioSession> sharedInstance();

    // Platform members.
    std::string category() const;
    std::string mode() const;
    AVAudioSessionCategoryOptions categoryOptions() const;
    uint64_t routeSharingPolicy() const;
    double sampleRate() const;
    double preferredSampleRate() const;
    double inputLatency() const;
    double outputLatency() const;
    double IOBufferDuration() const;
    double preferredIOBufferDuration() const;
    bool isOtherAudioPlaying() const;
    bool secondaryAudioShouldBeSilencedHint() const;
    bool isActive() const;
    std::shared_ptr<AVAudioSessionRouteDescription> currentRoute() const;

    bool setPreferredSampleRate(double rate, std::shared_ptr<NSError>* error);
    bool setPreferredIOBufferDuration(double seconds, std::shared_ptr<NSError>* error);
    bool setCategory(const std::string& category, const std::string& mode, uint64_t routeSharingPolicy,
                     AVAudioSessionCategoryOptions options, std::shared_ptr<NSError>* error);
    bool setActive(bool active, uint64_t options, std::shared_ptr<NSError>* error);

    // Controls.
    enum class Operation { SetPreferredSampleRate, SetPreferredIOBufferDuration, SetCategory, SetActive };
    // The next call of the operation fails (every call while `always`), with this description.
    void failNext(Operation operation, const std::string& description = "The operation couldn't be completed.");
    void failAlways(Operation operation, const std::string& description = "The operation couldn't be completed.");
    void clearFailures();
    // Sets the route; with a reason, then posts the route-change notification with it.
    void setRoute(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs);
    void changeRoute(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs, uint64_t reason);
    void postRouteChange(uint64_t reason);
    // Posts the interruption notification (sender: this session). While an interruption lasts the
    // simulated hardware makes no cycles.
    void beginInterruption();
    void endInterruption();
    void resetMediaServices();
    // Current values the hardware would report; a rate of 0 reports the simulated device's rate.
    void setSampleRate(double rate);
    void setLatencies(double input, double output, double ioBufferDuration);
    void setOtherAudioPlaying(bool playing, bool secondaryAudioShouldBeSilenced);
    // Every platform call made, in order, as text ("setPreferredSampleRate:48000", ...).
    std::vector<std::string> callLog() const;
    void clearCallLog();
    // Back to a fresh session: solo-ambient, inactive, built-in microphone and speaker, 0.005 s
    // latencies and buffer duration, no failures, empty call log.
    void reset();

    const char* className() const override { return "AVAudioSession"; }

    AVAudioSession();
    struct State;

private:
    std::shared_ptr<NSError> takeFailure(Operation operation);
    void log(std::string call);
    std::unique_ptr<State> state_;
};

} // namespace zentrova::sim
