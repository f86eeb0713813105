#pragma once

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/LogRateLimiter.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/nodes/VUMeter.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace zentrova {

// The built-in node "Zentrova.VUMeter": a mono sink that measures each block (VUMeter) and
// publishes the window's means as the read-only properties "level", "levelDBFS", "peak" and
// "peakDBFS", for a user interface to poll. The window spans "smoothingDurationMs" (100 by default)
// and is rebuilt, cleared and republished (0, -160, 0, -160) at every negotiation.
//
// The window's storage counts against the buffered-audio budget (ResourceLimits). Setting the
// duration once a format is known reserves the window it needs then, and a refusal answers the
// set, which changes nothing. A negotiation never fails for the budget: one that would need a
// longer window than the budget admits keeps the meter measuring over the longest window it has
// reserved, and "smoothingDurationMs" then reports the duration that window spans, so a meter on
// a side branch never silences the graph it is in.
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
    // The duration the window spans, or will span from the next negotiation.
    float getSmoothingDurationMs() const noexcept;
    // For application code while the graph is not processing: stores the duration and rebuilds the
    // window at once (the property defers that to the next negotiation). NaN and infinity are
    // refused and change nothing; when the buffered-audio budget refuses the longer window, the
    // refusal is logged and window and duration stay as they were.
    void setSmoothingDurationMs(float durationMs);

    // Mono only: stores the rate and block length and rebuilds the window; false for other widths
    // only. A window the budget refuses is shortened to what is reserved (see above); its refusal
    // is logged, the first and then every thousandth time.
    bool setBusFormat(AudioBusFormat& input) override;
    // Reserves the window the duration needs at that format: the budget's refusal fails the start.
    Result<void> reserveForBlocks(uint32_t sampleRate, uint32_t framesPerBlock) override;
    // Always true. Channel 0 is measured; an unconnected input counts as silence.
    bool consume(AudioBus& input) noexcept override;

private:
    // Reserves the window `durationMs` needs at the format in effect, if one is; the refusal's
    // text when the budget refuses it.
    std::optional<std::string> reserveFor(float durationMs);
    // The same at `format` (rate in the high word, block length in the low one).
    std::optional<std::string> reserveFor(float durationMs, uint64_t format);
    // Rebuilds the window for the requested duration, within what is reserved.
    void setupAveraging() noexcept;
    void publish(const VUMeter::Levels& levels) noexcept;

    std::atomic<float> level_{0.0f};
    std::atomic<float> levelDBFS_{-160.0f};
    std::atomic<float> peak_{0.0f};
    std::atomic<float> peakDBFS_{-160.0f};
    // What was asked for, and what the window spans (or will span): they differ only while the
    // budget holds the window shorter.
    std::atomic<float> requestedDurationMs_{100.0f};
    std::atomic<float> smoothingDurationMs_{100.0f};
    // The format in effect, rate in the high word and block length in the low one: 0 before the
    // first negotiation. Written by the negotiation, read by a property set.
    std::atomic<uint64_t> format_{0};
    // Grown by a property set (control thread) and by a negotiation (audio thread). The window
    // keeps its storage when it shrinks, so its count follows the longest window so far, taken
    // before the storage grows; the storage never passes it.
    ResourceLimits::BufferedAudioReserve heldWindow_;
    // Audio thread (negotiation and blocks), or the control thread while not processing.
    VUMeter meter_;
    uint32_t sampleRate_ = 0;
    uint32_t numberOfFrames_ = 0;
    LogRateLimiter refusalLog_;
};

} // namespace zentrova
