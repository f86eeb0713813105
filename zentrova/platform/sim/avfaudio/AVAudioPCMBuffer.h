#pragma once

#include <zentrova/platform/sim/audiotoolbox/AudioBufferListStorage.h>
#include <zentrova/platform/sim/avfaudio/AVAudioFormat.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova::sim {

// Sample memory in a standard format: one float array per channel of frameCapacity frames,
// allocated once and zeroed, described by an AudioBufferList (one buffer per channel).
//
// Assumed platform behaviour: the frame length starts at 0 and may be set up to the capacity;
// setting it sets every buffer's byte size to frameLength x 4; the mutable list is the buffer's
// own, so a callee may change its byte sizes and data pointers (the caller restores them).
class AVAudioPCMBuffer : public NSObject {
public:
    // initWithPCMFormat:frameCapacity:. Nil for a nil or non-standard format or a capacity of 0.
    static std::shared_ptr<AVAudioPCMBuffer> make(const std::shared_ptr<AVAudioFormat>& format, uint32_t frameCapacity);

    const std::shared_ptr<AVAudioFormat>& format() const { return format_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(uint32_t frames);

    // One pointer per channel.
    float* const* floatChannelData() const { return channels_.data(); }
    const AudioBufferList* audioBufferList() const { return list_.get(); }
    AudioBufferList* mutableAudioBufferList() { return list_.get(); }

    const char* className() const override { return "AVAudioPCMBuffer"; }

    AVAudioPCMBuffer(std::shared_ptr<AVAudioFormat> format, uint32_t frameCapacity);

private:
    const std::shared_ptr<AVAudioFormat> format_;
    const uint32_t frameCapacity_;
    uint32_t frameLength_ = 0;
    std::vector<float> samples_;
    std::vector<float*> channels_;
    AudioBufferListStorage list_;
};

} // namespace zentrova::sim
