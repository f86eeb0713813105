#pragma once

#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/nodes/VoiceActivityDetector.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zentrova {

class EventDataPool;

// The built-in node "Zentrova.VAD": a sink that runs a VoiceActivityDetector on every block it
// consumes, emits "start" when voice begins and "end" (with the frame positions of the segment)
// when it ends, and can call a host callback with the status after every block. Neither event
// allocates on the audio thread; an "end" whose listeners still hold the data of several earlier
// ones is dropped, and they are told so (see EventDataPool).
//
// Control thread: construction, the properties "hangoverDuration", "gainTriggerThreshold" and
// "triggerDuration" (relaxed atomic words of the detector), setIsEnabled, setVoiceActivityCallback
// (only while the graph is not processing). Audio thread: setBusFormat and consume; the events and
// the callback run there, synchronously. Any thread: getStatus, getIsEnabled.
//
// A fresh node starts with the detector's own values (hangover 1.2 s, threshold 0.2, trigger 0 s),
// not with the defaults its type information advertises.
class VoiceActivityDetectorNode : public SingleBusAudioSinkNode {
public:
    using Callback = std::function<void(VoiceActivityDetector::Status)>;

    VoiceActivityDetectorNode();
    // Applies "hangoverDuration", "triggerDuration" and "gainTriggerThreshold" in key order and
    // ignores every other key. A value that does not convert throws std::bad_any_cast; NaN or an
    // infinity throws std::invalid_argument "Value for '<key>' must be a finite number.".
    explicit VoiceActivityDetectorNode(const ZVAnyMap& configuration);
    ~VoiceActivityDetectorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread. No bounds here; the properties refuse NaN and infinity.
    void setHangoverDuration(float seconds) noexcept { detector_->setHangoverDuration(seconds); }
    void setTriggerDuration(float seconds) noexcept { detector_->setTriggerDuration(seconds); }
    void setGainTriggerThreshold(float threshold) noexcept { detector_->setGainTriggerThreshold(threshold); }
    float getHangoverDuration() const noexcept { return detector_->getHangoverDuration(); }
    float getTriggerDuration() const noexcept { return detector_->getTriggerDuration(); }
    float getGainTriggerThreshold() const noexcept { return detector_->getGainTriggerThreshold(); }

    // Control thread, while the graph is not processing. An empty function removes the callback.
    void setVoiceActivityCallback(Callback callback);

    // Any thread. The status of the most recent enabled block.
    VoiceActivityDetector::Status getStatus() const noexcept {
        return status_.load(std::memory_order_relaxed);
    }
    bool getIsEnabled() const noexcept { return isEnabled_.load(std::memory_order_relaxed); }
    // Any thread. A disabled node keeps its status and only counts frames.
    void setIsEnabled(bool enabled) noexcept { isEnabled_.store(enabled, std::memory_order_relaxed); }

    // Accepts every format unchanged.
    bool setBusFormat(AudioBusFormat& input) override;
    // True when the detector ran, false when disabled. An unconnected input is a quiet block of the
    // negotiated length.
    bool consume(AudioBus& input) noexcept override;

private:
    void emit(VoiceActivityDetector::Status previous, VoiceActivityDetector::Status result) noexcept;

    std::unique_ptr<VoiceActivityDetector> detector_;
    // The end event's data, refilled on the audio thread without allocating.
    std::unique_ptr<EventDataPool> endData_;
    std::atomic<VoiceActivityDetector::Status> status_{VoiceActivityDetector::Status::Inactive};
    std::atomic<bool> isEnabled_{true};
    Callback voiceActivityCallback_;

    // Written by the audio thread only. Both counters wrap modulo 2^32.
    uint32_t framesConsumed_ = 0;
    uint32_t activityStartFrame_ = 0;
    uint32_t negotiatedFrames_ = 0;
    uint32_t negotiatedSampleRate_ = 0;
};

} // namespace zentrova
