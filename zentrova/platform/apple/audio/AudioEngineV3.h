#pragma once

#include <zentrova/platform/apple/audio/AudioBackEnd.h>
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
struct Notification;
}

namespace zentrova {

class ZVCustomAudioUnit;

// The audio back end on the platform audio engine: microphone input (or a silent source while the
// microphone is off) through an input mixer into the custom unit ZVCustomAudioUnit, whose render
// block hands each block to the audio delegate, then through the platform engine's main mixer to
// the speaker, all in two channels at the hardware rate. Every start rebuilds that chain on a new
// platform engine after applying the session policy. What it shares with the other back end
// (switches, route, queue, timers, notifications and their handlers) is AudioBackEnd; this class
// adds the chain, its session step, and the platform engine's configuration changes
// (AudioEngineV3Notifications.cpp).
//
// Threads: as AudioBackEnd; the render threads of the platform engine run only the silent source
// and the custom unit. The current platform engine sits behind a small mutex (never taken on a
// render thread).
//
// Lifetime: made with create(), which fails with "Could not instantiate ZentrovaAudioUnit" when the
// custom unit cannot be made. shutdown() (also run by the destructor) removes the notification
// observers, invalidates the timers, drains the queue, stops the platform engine and clears the
// audio delegate; after it the engine does nothing. Delayed work holds weak references.
class AudioEngineV3 : public AudioBackEnd, public ObservableAudioEngine {
public:
    static constexpr double kLowSampleRateIoBufferDurationMs = 16.0;

    // Null, with *error set, when the custom unit cannot be instantiated.
    static std::shared_ptr<AudioEngineV3> create(std::string* error = nullptr);
    ~AudioEngineV3() override;

    // AudioEngineProtocol and the property observers, where this back end has rules of its own.
    void setUseThirdPartyEchoCanceller(bool value) override;
    void setIsVoiceProcessingEnabled(bool value);
    void setNeedsEchoCancellation(bool value) override;
    void setAllowBluetoothA2DP(bool value) override;
    // The delegate of the custom unit's processor.
    AudioProcessorDelegate* audioDelegate() const override;
    void setAudioDelegate(AudioProcessorDelegate* delegate) override;
    void startWithPreferredIOBufferDuration(double milliseconds) override;
    // Clears engineShouldRun at once, then queues the stop, which clears it again when it runs (a
    // start queued before it has set it meanwhile).
    void stop() override;
    void reconfigureWithShouldRecord(bool shouldRecord) override;
    void restartIfNeeded() override;

    // ObservableAudioEngine.
    std::shared_ptr<sim::AVAudioEngine> audioEngine() const override;
    bool inputNodeAvailable() const override { return inputNodeAvailable_.load(); }

    // The platform engine's configuration changed (AudioEngineV3Notifications.cpp); public so hosts
    // and tests can drive it.
    void handleAudioEngineConfigurationChange(const sim::Notification& notification);

    // Deterministic teardown (see the class comment). Control thread, not the queue itself.
    void shutdown();

    // Views for hosts and tests.
    ZVCustomAudioUnit& customUnit() const { return *customUnit_; }

protected:
    ObservedEngine observedEngine() const override;

private:
    AudioEngineV3();
    bool createZentrovaAudioUnit();
    void setUp();
    // On audioQueue.
    void startEngine() override;
    void stopEngine();
    bool configureRoutes(bool shouldRecord, bool shouldUseVPIO);
    void configureSession(bool shouldRecord, bool shouldUseVoiceProcessing, uint64_t options);
    void setVoiceProcessingEnabled(bool isEnabled);
    void reCheckEchoCancellation();
    // AudioBackEnd.
    bool isIORunning() const override;
    bool ioUsesVoiceProcessing() const override { return outputVoiceProcessingEnabled(); }
    bool shouldUseVoiceProcessing() const override;
    bool checkNeedsEchoCancellation(bool inputRecordingEnabled,
                                    const std::optional<std::string>& outputPortType) const override;
    void stopForInterruption() override;
    // Helpers.
    bool outputVoiceProcessingEnabled() const;

    std::atomic<bool> inputNodeAvailable_{false}; // written under mutex_, with the engine it belongs to
    // Behind a small lock (never a render thread).
    mutable std::mutex mutex_;
    std::shared_ptr<sim::AVAudioEngine> audioEngine_;  // replaced at every chain rebuild, on the queue
    // Made once at construction.
    std::shared_ptr<sim::AVAudioMixerNode> inputMixer_;
    std::shared_ptr<sim::AVAudioSourceNode> dummyInput_;
    std::shared_ptr<sim::AVAudioUnit> zentrovaAudioUnit_;
    std::shared_ptr<ZVCustomAudioUnit> customUnit_;
};

} // namespace zentrova
