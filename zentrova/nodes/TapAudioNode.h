#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/LogRateLimiter.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>

#include <functional>
#include <memory>
#include <optional>

namespace zentrova {

// A sink for application code (not a registered type) that keeps a copy of each block it consumes
// and then calls back, on the audio thread, so the application can look at the samples.
//
// Control thread: construction and setCallback, while the graph is not processing. Audio thread:
// setBusFormat (which sizes the copy storage) and consume. The callback reads getTappedBuffer()
// from inside the call; the view is valid until the next negotiation.
class TapAudioNode : public SingleBusAudioSinkNode {
public:
    TapAudioNode();
    ~TapAudioNode() override;

    void setCallback(std::function<void()> callback);
    // The copy of the last block (planar), or null before the first negotiation.
    const AudioBuffer<float>* getTappedBuffer() const noexcept;

    // Sizes the copy storage for the format's channels and frames; keeps the storage it has when it
    // holds them, so renegotiating to the same or a smaller shape allocates nothing. Always true:
    // when a new storage would take the audio held in memory past maxBufferedAudioBytes
    // (ResourceLimits), the tap holds none and calls back nothing until a negotiation it fits, and
    // the refusal is logged, the first and then every thousandth time; the graph it is in goes on.
    bool setBusFormat(AudioBusFormat& input) override;
    // Copies the input (silence when not connected), then calls the callback; an exception the
    // callback throws is swallowed, since it may not cross the audio thread. Without storage (see
    // setBusFormat) it does neither.
    bool consume(AudioBus& input) noexcept override;

private:
    std::function<void()> callback_;
    // Audio thread (negotiation) only after construction. The copy storage is counted against the
    // buffered-audio budget before it is allocated.
    ResourceLimits::BufferedAudio heldCopy_;
    std::unique_ptr<buffer::AudioData<float>> tappedData_;
    std::optional<AudioBuffer<float>> tappedBuffer_;
    LogRateLimiter refusalLog_;
};

} // namespace zentrova
