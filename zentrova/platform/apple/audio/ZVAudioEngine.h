#pragma once

#include <zentrova/platform/apple/audio/AudioProcessorDelegate.h>
#include <zentrova/platform/apple/audio/AudioSessionState.h>
#include <zentrova/platform/apple/audio/RouteChangeDelegate.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zentrova {

class AudioEngineProtocol;
class AudioGraph;
class ZVAudioEngineDelegate;

// Connects one AudioGraph to the device: owns an audio back end (AudioEngineV2 on the I/O unit, or
// AudioEngineV3 on the platform audio engine), receives every device block on the audio thread and
// runs the graph on it (its output written over the block), and carries the stop handshake that
// keeps AudioGraph::stop from racing processBuffer.
//
// Threads: start, stop and the switches on one control thread; audioProcessingCallback on the
// audio thread (no lock, no allocation, no logging: it reads the graph pointer and exchanges two
// atomic flags, and notifies the condition variable without its mutex); route changes on the
// thread the back end reports them on.
//
// Stop handshake: stop() raises stopAudioThread; the next block is silenced and acknowledges by
// raising stoppedAudioThread; stop() waits for that in short slices (a missed notify costs one
// slice, never the whole second), 1 s in all, then stops the back end and the graph. Blocks while
// stopped (and before the first start) are silenced.
//
// Ownership: the graph is the caller's and must live until stop() has returned. Made with
// create() or make(); from then on the back end holds the bridge as its audio delegate (not owned)
// and route delegate (weakly). The destructor shuts the back end down before letting it go.
class ZVAudioEngine : public AudioProcessorDelegate,
                      public RouteChangeDelegate,
                      public std::enable_shared_from_this<ZVAudioEngine> {
public:
    static constexpr double kStopTimeoutSeconds = 1.0;
    // How long a start waits for the back end to say whether the audio I/O runs.
    static constexpr double kStartTimeoutSeconds = 10.0;

    // useAudioUnitV2: the I/O-unit back end (AudioEngineV2), which the real-time engine uses;
    // otherwise the platform-audio-engine back end (AudioEngineV3). Null, with *error set to
    // "Could not instantiate ZentrovaAudioUnit", when AudioEngineV3 cannot be made.
    static std::shared_ptr<ZVAudioEngine> create(bool useAudioUnitV2 = true, std::string* error = nullptr);
    // The plain initialiser: create(false).
    static std::shared_ptr<ZVAudioEngine> init(std::string* error = nullptr);
    ~ZVAudioEngine() override;
    ZVAudioEngine(const ZVAudioEngine&) = delete;
    ZVAudioEngine& operator=(const ZVAudioEngine&) = delete;

    // Control thread. Starts the graph, then the back end's audio I/O, and waits for the back end
    // to say whether it runs. When it does not, the graph is stopped again, nothing runs, and the
    // answer is false with the back end's reason in *error. A second start while running only
    // warns (true).
    bool startAudioGraph(AudioGraph* graph, std::string* error = nullptr);
    bool startAudioGraph(AudioGraph* graph, double bufferDurationMs, std::string* error = nullptr);
    // Control thread. False (with an error line) when called on the audio thread, where waiting for
    // the audio thread's acknowledgement could never end; true otherwise (also when not running).
    bool stop();

    bool isRunning() const { return isRunning_.load(); }
    bool microphoneEnabled() const;
    bool isMicrophoneEnabled() const { return microphoneEnabled(); }
    void setMicrophoneEnabled(bool value);
    bool voiceProcessingEnabled() const;
    void setVoiceProcessingEnabled(bool value);
    bool allowBluetoothA2DP() const;
    void setAllowBluetoothA2DP(bool value);
    bool mixWithOthersEnabled() const;
    void setMixWithOthersEnabled(bool value);
    std::string currentInputRoute() const;
    std::string currentOutputRoute() const;
    std::shared_ptr<const AudioSessionState> lastAudioSessionState() const;
    // Input + output latency + twice the I/O buffer duration of the newest snapshot; 0 without
    // one or when any of the three is 0 or less.
    double roundTripLatencySeconds() const;
    AudioGraph* audioGraph() const { return audioGraph_.load(); }
    AudioEngineProtocol& engine() const { return *engine_; }
    std::shared_ptr<ZVAudioEngineDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZVAudioEngineDelegate> delegate);

    // Handshake state, for tests and diagnostics.
    bool stopAudioThreadFlag() const { return stopAudioThread_.load(); }
    bool stoppedAudioThreadFlag() const { return stoppedAudioThread_.load(); }

    // AudioProcessorDelegate. Audio thread.
    bool audioProcessingCallback(float* const* buffers, uint32_t inputChannels, uint32_t outputChannels,
                                 uint32_t numberOfSamples, uint32_t samplerate, uint64_t hostTime) noexcept override;
    // RouteChangeDelegate: forwarded to the delegate.
    void inputRouteChanged(AudioEngineProtocol& engine, const std::string& portType) override;
    void outputRouteChanged(AudioEngineProtocol& engine, const std::string& portType) override;

    // Back ends other than AudioEngineV2 (and tests) may hand in their own; `shutdown` runs before
    // the back end is released. The bridge is the back end's audio and route-change delegate from
    // here on, so route changes reach the bridge's delegate before any start.
    static std::shared_ptr<ZVAudioEngine> make(std::shared_ptr<AudioEngineProtocol> backEnd,
                                               std::function<void()> shutdown);

private:
    // Only make() constructs: the route-change delegate is held weakly, which needs the owner.
    struct Made {
        explicit Made() = default;
    };

public:
    ZVAudioEngine(Made, std::shared_ptr<AudioEngineProtocol> backEnd, std::function<void()> shutdown);

private:
    // Control thread, while no block is inside the graph.
    void prepareBlocks(AudioGraph* graph);

    // Audio thread and control thread (one word each).
    std::atomic<bool> stopAudioThread_{false};
    std::atomic<bool> stoppedAudioThread_{true};   // nothing runs before the first start
    std::atomic<AudioGraph*> audioGraph_{nullptr};
    // Raised by the audio thread for the time it spends inside the graph, so that a stop that timed
    // out still never stops the graph under a block in progress.
    std::atomic<bool> inGraph_{false};
    // Set by a start, while no block is inside the graph; read by the audio thread inside the graph
    // only. Whether the graph's input and output nodes have connections, and where a block's
    // input is copied when the graph reads and writes the device's buffers (see
    // audioProcessingCallback; inputCopyFrames_ 0: blocks run in place).
    bool inputConnected_ = false;
    bool outputConnected_ = false;
    static constexpr uint32_t kInputCopyChannels = 2;
    static constexpr uint32_t kMaxInputCopyFrames = 4096;
    std::unique_ptr<float[]> inputCopy_;
    float* inputCopyChannels_[kInputCopyChannels] = {};
    uint32_t inputCopyFrames_ = 0;
    uint32_t inputCopyCapacity_ = 0;
    // Control thread.
    std::mutex stopSignalMutex_;
    std::condition_variable stopSignalConditionVariable_;
    std::atomic<bool> isRunning_{false};
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZVAudioEngineDelegate> delegate_;
    std::shared_ptr<AudioEngineProtocol> engine_;
    std::function<void()> shutdownBackEnd_;
};

} // namespace zentrova
