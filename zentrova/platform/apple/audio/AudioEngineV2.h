#pragma once

#include <zentrova/platform/apple/audio/AudioBackEnd.h>
#include <zentrova/platform/apple/audio/AudioSessionPolicy.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIODelegate.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova::sim {
class DispatchWorkItem;
}

namespace zentrova {

class ZVIOSAudioIO;

// The audio back end on the platform's I/O unit: applies the session policy and drives one
// ZVIOSAudioIO (remote I/O, or voice processing on the built-in receiver and speaker while
// recording). What it shares with the other back end (switches, route, queue, timers,
// notifications and their handlers) is AudioBackEnd; this class adds the unit: its configuration,
// start, stop and restart on the queue, the output rate it reports, and the 2 s fallback end of an
// interruption the platform never ends. The device's blocks go straight from the unit to the audio
// delegate; no code of this class runs on the audio thread.
//
// Threads: as AudioBackEnd; the pending fallback item sits behind a small mutex.
//
// Lifetime: made with create() (delayed work holds weak references). shutdown() (also run by the
// destructor) removes the notification observers, invalidates the timers, drains the queue, stops
// and disposes of the unit and clears the audio delegate; after it the engine does nothing.
class AudioEngineV2 : public AudioBackEnd, public ZVIOSAudioIODelegate {
public:
    static constexpr double kInterruptionFallbackDelay = 2.0;

    static std::shared_ptr<AudioEngineV2> create();
    ~AudioEngineV2() override;

    // AudioEngineProtocol, where this back end has rules of its own.
    void setUseThirdPartyEchoCanceller(bool value) override;
    void setVoiceProcessingEnabled(bool value);
    void setNeedsEchoCancellation(bool value) override;
    void setAllowBluetoothA2DP(bool value) override;
    AudioProcessorDelegate* audioDelegate() const override;
    void setAudioDelegate(AudioProcessorDelegate* delegate) override;
    void startWithPreferredIOBufferDuration(double milliseconds) override;
    void stop() override;
    void reconfigureWithShouldRecord(bool shouldRecord) override;
    std::optional<std::string> startAndWait(double milliseconds, double timeoutSeconds) override;
    void restartIfNeeded() override;

    // ZVIOSAudioIODelegate: the unit's output rate moved (on the thread the unit reports it on).
    void outputSampleRateChanged(ZVIOSAudioIO& audioIO, int32_t sampleRate) override;

    // Deterministic teardown (see the class comment). Control thread, not the queue itself.
    void shutdown();

    // Views for hosts and tests.
    int32_t sampleRate() const { return sampleRate_.load(); }
    ZVIOSAudioIO& audioIO() const { return *audioIO_; }

private:
    AudioEngineV2();
    void setUp();
    // On audioQueue.
    void startEngine() override;
    void stopEngine(bool shouldRun);
    void configureRoutes(bool shouldRecord, bool shouldUseVPIO);
    void reCheckEchoCancellation();
    // AudioBackEnd.
    bool isIORunning() const override;
    bool ioUsesVoiceProcessing() const override;
    bool shouldUseVoiceProcessing() const override;
    bool checkNeedsEchoCancellation(bool inputRecordingEnabled,
                                    const std::optional<std::string>& outputPortType) const override;
    void stopForInterruption() override;
    void interruptionEnding() override;
    // Helpers.
    AudioSessionPolicy::Flags flags() const;

    const AudioSessionPolicy policy_{"AudioEngineV2"};
    std::atomic<int32_t> sampleRate_{44100};
    // Why the last startEngine left the audio I/O stopped; written and read on the queue only.
    std::optional<std::string> startFailure_;
    // The pending fallback, behind a small lock (never the audio thread).
    mutable std::mutex mutex_;
    std::shared_ptr<sim::DispatchWorkItem> interruptionFallbackWorkItem_;
    // Made once at construction.
    std::unique_ptr<ZVIOSAudioIO> audioIO_;
};

} // namespace zentrova
