/*
 * Runs a voice detector over each incoming block and turns changes of its status into events.
 * While enabled, consume gets the new status from detector_, stores it, lets emit compare it with
 * the previous one, calls the host callback and only then advances framesConsumed_. That running
 * count is the clock for segment positions, so it advances for disabled and unconnected blocks
 * too. Settings go straight to the detector, whether they come from the configuration, the
 * properties or the setters.
 */
#include <zentrova/nodes/VoiceActivityDetectorNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/EventDataPool.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

using Status = VoiceActivityDetector::Status;

const std::string EVENT_START = "start";
const std::string EVENT_END = "end";
const std::string DATA_START = "start";
const std::string DATA_END = "end";

// A segment's end is rare beside the time listeners take for an event: a few records are plenty.
constexpr std::size_t kEndRecords = 4;

} // namespace

// The pool's template map already holds both keys with unsigned zeros, so emit later overwrites
// existing entries of the same type and inserts none.
VoiceActivityDetectorNode::VoiceActivityDetectorNode()
    : detector_(std::make_unique<VoiceActivityDetector>()),
      endData_(std::make_unique<EventDataPool>(ZVAnyMap{{DATA_START, ZVAny(0u)}, {DATA_END, ZVAny(0u)}},
                                               kEndRecords)) {
    registerFloatProperty(
        *this, "hangoverDuration", getNodeTypeInfo().getProperty("hangoverDuration"),
        [this] { return getHangoverDuration(); }, [this](float value) { setHangoverDuration(value); });
    registerFloatProperty(
        *this, "gainTriggerThreshold", getNodeTypeInfo().getProperty("gainTriggerThreshold"),
        [this] { return getGainTriggerThreshold(); },
        [this](float value) { setGainTriggerThreshold(value); });
    registerFloatProperty(
        *this, "triggerDuration", getNodeTypeInfo().getProperty("triggerDuration"),
        [this] { return getTriggerDuration(); }, [this](float value) { setTriggerDuration(value); });
}

// Delegating first means the detector exists and the properties are registered before a setting is
// applied. A key that is absent leaves the detector's own value in place.
VoiceActivityDetectorNode::VoiceActivityDetectorNode(const ZVAnyMap& configuration)
    : VoiceActivityDetectorNode() {
    // In the map's order; other keys are ignored without a word.
    using Setter = void (VoiceActivityDetectorNode::*)(float) noexcept;
    const std::pair<const char*, Setter> settings[] = {
        {"gainTriggerThreshold", &VoiceActivityDetectorNode::setGainTriggerThreshold},
        {"hangoverDuration", &VoiceActivityDetectorNode::setHangoverDuration},
        {"triggerDuration", &VoiceActivityDetectorNode::setTriggerDuration},
    };
    for (const auto& [key, apply] : settings) {
        const ZVAny* entry = configuration.find(key);
        if (entry == nullptr)
            continue;
        const Result<float> value = toFiniteFloat(key, *entry);
        if (value.isError())
            throw std::invalid_argument(value.error().message);
        (this->*apply)(value.value());
    }
}

// Defined here because the header only forward-declares EventDataPool, and destroying the
// unique_ptr to it needs the complete type.
VoiceActivityDetectorNode::~VoiceActivityDetectorNode() = default;

NodeTypeInfo VoiceActivityDetectorNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "VAD";
    info.displayName = "Voice Activity Detector";
    info.description = "Analyzes the incoming audio and checks whether there was any voice activity.";
    info.categories = {NODE_CATEGORY_VOICE};
    info.properties = ZVAnyMap{
        {"triggerDuration",
         floatPropertyEntry("The duration of the VAD trigger. The time after the first detected "
                            "voice activity when the VAD is still active.",
                            0.0f, 0.0f, 1.0f)},
        {"gainTriggerThreshold",
         floatPropertyEntry("The audio level trigger amount for the VAD.", 0.2f, 0.0f, 1.0f)},
        {"hangoverDuration",
         floatPropertyEntry("Hangover duration in seconds. The time after the last detected voice "
                            "activity when the VAD is still active.",
                            1.2f, 0.0f, 5.0f)},
    };
    return info;
}

void VoiceActivityDetectorNode::setVoiceActivityCallback(Callback callback) {
    voiceActivityCallback_ = std::move(callback);
}

bool VoiceActivityDetectorNode::setBusFormat(AudioBusFormat& input) {
    // Kept for blocks without a buffer, which cannot tell their own length or rate.
    negotiatedFrames_ = input.numberOfFrames;
    negotiatedSampleRate_ = input.sampleRate;
    return true;
}

bool VoiceActivityDetectorNode::consume(AudioBus& input) noexcept {
    const AudioBuffer<float>* buffer = input.getBuffer();
    const uint32_t frames = buffer != nullptr ? buffer->getNumberOfFrames() : negotiatedFrames_;
    if (!isEnabled_.load(std::memory_order_relaxed)) {
        framesConsumed_ += frames;
        return false;
    }

    const Status previous = status_.load(std::memory_order_relaxed);
    // A missing buffer is judged as peak 0 over the negotiated length, so a running hangover still
    // runs out on time.
    const Status result = buffer != nullptr ? detector_->process(*buffer)
                                            : detector_->processPeak(0.0f, frames, negotiatedSampleRate_);
    status_.store(result, std::memory_order_relaxed);
    // Comes after the store, so a listener that calls getStatus during the event sees the new
    // status.
    emit(previous, result);
    if (voiceActivityCallback_) {
        try {
            voiceActivityCallback_(status_.load(std::memory_order_relaxed));
        } catch (...) {
            // A host callback must not unwind through the audio thread.
        }
    }
    // Advanced last, so that positions taken in emit are those of the block's first frame.
    framesConsumed_ += frames;
    return true;
}

void VoiceActivityDetectorNode::emit(Status previous, Status result) noexcept {
    // Listeners may throw; the block goes on.
    try {
        // A return from Hangover to Active belongs to the same segment and emits nothing.
        if (previous == Status::Inactive && result == Status::Active) {
            activityStartFrame_ = framesConsumed_;
            emitEvent(EVENT_START, ZVAny());
        } else if (result == Status::Inactive && previous != Status::Inactive) {
            // Also reached straight from Active, for instance with a hangover of 0. The end is the
            // first frame of the block that turned Inactive, so the segment includes any hangover.
            // With 480-frame blocks, no hangover and voice in the third and fourth blocks, start
            // is 960 and end 1920.
            endData_->emit(*this, EVENT_END, [this](ZVAnyMap& data) {
                data[DATA_START] = ZVAny(activityStartFrame_);
                data[DATA_END] = ZVAny(framesConsumed_);
            });
        }
    } catch (...) {
    }
}

} // namespace zentrova
