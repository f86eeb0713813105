#pragma once

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/nodes/VUMeter.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

// The built-in node "Zentrova.VUMeter": a mono sink that measures each block (VUMeter) and
// publishes the window's means as the read-only properties "level", "levelDBFS", "peak" and
// "peakDBFS", for a user interface to poll. The window spans "smoothingDurationMs" (100 by default)
// and is rebuilt, cleared and republished (0, -160, 0, -160) at every negotiation.
//
// Audio thread: setBusFormat and consume, which own the window and publish the four values as
// single atomic words (each whole, the four not one consistent set). Control thread: the rest.
class VUMeterNode : public SingleBusAudioSinkNode {
public:
    // Reads "smoothingDurationMs" (a finite float); other keys are logged as
    // "[VUMeterNode] Unknown parameter: <key>". A value that does not convert, or is not finite,
    // throws std::invalid_argument.
    explicit VUMeterNode(const ZVAnyMap& config);
    ~VUMeterNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    float getLevel() const noexcept;
    float getLevelDBFS() const noexcept;
    float getPeak() const noexcept;
    float getPeakDBFS() const noexcept;
    float getSmoothingDurationMs() const noexcept;
    // For application code while the graph is not processing: stores the duration and rebuilds the
    // window at once (the property defers that to the next negotiation). NaN and infinity are
    // refused and change nothing; when the buffered-audio budget refuses the longer window (see
    // setBusFormat), the refusal is logged and window and duration stay as they were.
    void setSmoothingDurationMs(float durationMs);

    // Mono only: stores the rate and block length and rebuilds the window; false for other widths,
    // and when a longer window than any before would take the audio held in memory past
    // maxBufferedAudioBytes (ResourceLimits; the refusal is logged).
    bool setBusFormat(AudioBusFormat& input) override;
    // Always true. Channel 0 is measured; an unconnected input counts as silence.
    bool consume(AudioBus& input) noexcept override;

private:
    bool setupAveraging();
    void publish(const VUMeter::Levels& levels) noexcept;

    std::atomic<float> level_{0.0f};
    std::atomic<float> levelDBFS_{-160.0f};
    std::atomic<float> peak_{0.0f};
    std::atomic<float> peakDBFS_{-160.0f};
    std::atomic<float> smoothingDurationMs_{100.0f};
    // Audio thread (negotiation and blocks), or the control thread while not processing. The
    // window keeps its storage when it shrinks, so its count follows the longest window so far,
    // taken before the storage grows.
    ResourceLimits::BufferedAudio heldWindow_;
    VUMeter meter_;
    uint32_t sampleRate_ = 0;
    uint32_t numberOfFrames_ = 0;
};

} // namespace zentrova
