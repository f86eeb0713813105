#pragma once

#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace zentrova {

// The built-in node "Zentrova.Timer": a sink that counts the frames it consumes and emits "tick"
// once per interval, carrying the "eventData" given in its configuration. Time is the graph's
// audio clock: an offline render ticks as fast as it renders. The first tick comes after interval
// + startDelay worth of frames, later ones one interval apart, the remainder carried so ticks do
// not drift; at most one tick per block, and never more often than the interval asks: after a tick
// less than one interval stays counted, so an interval shorter than a block builds no backlog.
// With fireOnStart, every negotiation preloads one interval.
//
// Control thread: construction and the properties ("interval", "startDelay", "fireOnStart"), each
// a relaxed atomic word read once per block. Audio thread: setBusFormat and consume, which own the
// frame counter; the tick's listeners run there, before consume returns.
class TimerNode : public SingleBusAudioSinkNode {
public:
    // Reads every entry in key order: "interval" and "startDelay" (unsigned milliseconds),
    // "fireOnStart" (bool), "eventData" (any value); other keys are logged as
    // "[TimerNode] Unknown parameter: <key>". A value that does not convert throws.
    explicit TimerNode(const ZVAnyMap& config);
    ~TimerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    uint32_t getInterval() const noexcept;
    uint32_t getStartDelay() const noexcept;
    bool getFireOnStart() const noexcept;

    // Always true; the format is left as it is. Keeps the rate and block length, by which a block
    // without a buffer still counts, and preloads the counter when fireOnStart is set.
    bool setBusFormat(AudioBusFormat& input) override;
    // Always true. A listener's exception is swallowed: it may not cross the audio thread.
    bool consume(AudioBus& input) noexcept override;

private:
    uint64_t framesFor(uint32_t milliseconds, uint32_t sampleRate) const noexcept;

    std::atomic<uint32_t> interval_{1000};
    std::atomic<uint32_t> startDelay_{0};
    std::atomic<bool> fireOnStart_{false};
    // Constant after construction.
    ZVAny eventData_;
    const std::string tickEventName_{"tick"};
    // Audio thread only. 64-bit, so long intervals at high rates neither wrap nor overflow.
    uint64_t frameCounter_ = 0;
    uint32_t negotiatedRate_ = 0;
    uint32_t negotiatedFrames_ = 0;
};

} // namespace zentrova
