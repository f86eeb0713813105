#pragma once

#include <zentrova/platform/sim/avfaudio/AVAudioFormat.h>
#include <zentrova/platform/sim/avfaudio/AVAudioIONode.h>
#include <zentrova/platform/sim/avfaudio/AVAudioMixerNode.h>
#include <zentrova/platform/sim/avfaudio/AVAudioNode.h>
#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSObject.h>
#include <zentrova/platform/sim/hardware/AudioHardwareClient.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zentrova::sim {

class AudioHardware;

inline constexpr const char* AVAudioEngineConfigurationChangeNotification = "AVAudioEngineConfigurationChangeNotification";

// The platform audio engine: attached nodes connected bus to bus, rendered on the simulated
// device (AudioHardware::current()) once per device cycle by pulling the chain that ends in the
// output node.
//
// Assumed platform behaviour: the input, output and main mixer nodes are made and attached on
// first use, the main mixer connected to the output node in the device's format; a connection
// without a format takes the source's output format; connecting a bus replaces what was connected
// to either end; start may fail with an error (no output device, a rate the engine would have to
// convert, the device taken by another unit, AVAudioEngineControls) and a running engine starts
// again without effect; voice processing belongs to the I/O unit under the input and output nodes.
// The engine posts AVAudioEngineConfigurationChangeNotification with itself as sender, after
// stopping itself, when the device's configuration changes (here: postConfigurationChange).
//
// Threads: attach, connect, start and stop on one control thread at a time (a mutex keeps the
// tables whole for readers on other threads); the chain is fixed while the engine runs (changes are
// refused). Device cycles run on the device thread and neither lock nor allocate.
class AVAudioEngine : public NSObject, private AudioHardwareClient {
public:
    static std::shared_ptr<AVAudioEngine> make() { return std::make_shared<AVAudioEngine>(); }
    AVAudioEngine();
    // Stops the device first when running.
    ~AVAudioEngine() override;

    // Throw std::invalid_argument for a nil node, a node attached elsewhere or not attached here,
    // a bus out of range, or while running (the platform raises an exception).
    void attachNode(const std::shared_ptr<AVAudioNode>& node);
    void detachNode(const std::shared_ptr<AVAudioNode>& node);
    // connect:to:format: (output bus 0 to the destination's next free input bus).
    void connect(const std::shared_ptr<AVAudioNode>& from, const std::shared_ptr<AVAudioNode>& to,
                 const std::shared_ptr<AVAudioFormat>& format);
    void connect(const std::shared_ptr<AVAudioNode>& from, const std::shared_ptr<AVAudioNode>& to,
                 AVAudioNodeBus fromBus, AVAudioNodeBus toBus, const std::shared_ptr<AVAudioFormat>& format);
    std::vector<std::shared_ptr<AVAudioNode>> attachedNodes() const;

    std::shared_ptr<AVAudioInputNode> inputNode();
    std::shared_ptr<AVAudioOutputNode> outputNode();
    std::shared_ptr<AVAudioMixerNode> mainMixerNode();

    // startAndReturnError:.
    bool startAndReturnError(std::shared_ptr<NSError>* error);
    // Returns once a device cycle in progress has returned.
    void stop();
    bool isRunning() const { return running_.load(std::memory_order_acquire); }

    const char* className() const override { return "AVAudioEngine"; }

    // Controls: the device changed under the engine; stops it when running, then posts the
    // notification on this thread.
    void postConfigurationChange();
    // Device cycles this engine has rendered since it was made.
    uint64_t cyclesRendered() const { return cycles_.load(std::memory_order_acquire); }

    // --- Used by the nodes -------------------------------------------------------------------
    // The format of the connection on a node's bus (input or output side), nil when none.
    std::shared_ptr<AVAudioFormat> connectionFormat(const AVAudioNode* node, AVAudioNodeBus bus, bool inputSide) const;
    AVAudioNodeBus nextFreeInputBus(const AVAudioNode* node) const;
    bool voiceProcessingEnabled() const { return voiceProcessing_.load(); }
    void setVoiceProcessing(bool enabled) { voiceProcessing_.store(enabled); }
    // The device's output format (its rate, 2 channels) and the length of one of its cycles.
    static std::shared_ptr<AVAudioFormat> deviceFormat();
    static double deviceCycleSeconds();

private:
    struct Connection {
        std::shared_ptr<AVAudioNode> from;
        AVAudioNodeBus fromBus = 0;
        std::shared_ptr<AVAudioNode> to;
        AVAudioNodeBus toBus = 0;
        std::shared_ptr<AVAudioFormat> format;
    };

    void attachLocked(const std::shared_ptr<AVAudioNode>& node);
    void requireAttachedLocked(const std::shared_ptr<AVAudioNode>& node) const;
    bool prepareLocked(uint32_t maxFrames, std::shared_ptr<NSError>* error);
    void deviceCycle(const AudioCycle& cycle) noexcept override;

    // Control threads (under mutex_).
    mutable std::recursive_mutex mutex_;  // nodes ask for their formats while a change holds it
    std::vector<std::shared_ptr<AVAudioNode>> nodes_;
    std::vector<Connection> connections_;
    std::shared_ptr<AVAudioInputNode> inputNode_;
    std::shared_ptr<AVAudioOutputNode> outputNode_;
    std::shared_ptr<AVAudioMixerNode> mainMixer_;
    std::shared_ptr<AudioHardware> hardware_;  // the device this engine runs on
    // Written before the device starts, read by the device thread.
    AVAudioOutputNode* renderTarget_ = nullptr;
    std::unique_ptr<AudioBufferListStorage> deviceOutput_;
    uint32_t maxFrames_ = 0;
    // Any thread.
    std::atomic<bool> running_{false};
    std::atomic<bool> voiceProcessing_{false};
    std::atomic<uint64_t> cycles_{0};
};

} // namespace zentrova::sim
