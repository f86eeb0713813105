#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

// The built-in node "Zentrova.TimelineQuantizedTrigger": turns a play request into a start exactly
// on the next musical boundary. Its input carries a timeline's position signal; once a play is
// queued, the first frame whose position lies in a new quantum (a fraction or multiple of a bar at
// the node's tempo, 4 beats to the bar) starts a count of frames, written as a position signal
// (TimelinePosition: channel 0 the count as a float, channel 1 its exact remainder; further channels
// zero). Fed into a synchronized player, that count plays its file from the beginning, starting on
// the boundary. Before the first trigger channel 0 carries -1.0, which a player plays as silence.
//
// With a cooldown of C bars, a trigger makes the node count its own frames: plays queued within C
// bars of a trigger start C bars (or a multiple) after it, and once C bars pass with nothing queued
// the node follows the timeline's quanta again. Any change of quantum counts as a boundary, also a
// jump of the timeline (stop, seek, loop wrap).
//
// The tempo starts at 0: until "bpm" is set, the quantum is not a finite number of frames, no
// boundary is ever crossed and a play stays queued. Quantum indexes are compared as 64-bit integers.
//
// Control threads: "bpm", "quantization", "play" and the accessors, single atomic words. Audio
// thread: setBusFormat and process, which alone advance the count and the position seen. Graph
// start and stop reset nothing.
class TimelineQuantizedTriggerNode : public SingleBusAudioProcessorNode {
public:
    TimelineQuantizedTriggerNode();
    // Reads no configuration key.
    explicit TimelineQuantizedTriggerNode(const ZVAnyMap& config);
    ~TimelineQuantizedTriggerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Any thread.
    void setBpm(int bpm) noexcept { bpm_.store(bpm); }
    int getBpm() const noexcept { return bpm_.load(); }
    void setQuantization(double bars) noexcept { quantization_.store(bars); }
    double getQuantization() const noexcept { return quantization_.load(); }
    // 0 switches the cooldown off. A cooldown that is negative or not a finite number would end
    // the first trigger's cooldown never and keep later plays queued for ever: refused with
    // "Value for 'cooldown' must be a finite number, at least 0.", the old value kept.
    Result<void> setCooldown(double bars);
    double getCooldown() const noexcept { return cooldown_.load(); }
    // Queues a play for the next boundary; true when none was queued before.
    bool playQuantized() noexcept { return !playQueued_.exchange(true); }
    bool isPlayQueued() const noexcept { return playQueued_.load(); }
    bool isTriggered() const noexcept { return triggered_.load(); }
    // Frames counted since the last trigger, as of the end of the last block.
    int64_t getCount() const noexcept { return count_.load(); }
    // Milliseconds from the last position seen to the next boundary of the quantization (the
    // cooldown not considered); 0.0 while the quantum is not a positive finite number of frames.
    double getRemainingMsUntilTrigger() const noexcept;

    // "bpm" (whole beats per minute) and "quantization" (bars), neither readable back; the rest to
    // the object model.
    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // "play": queues a play and answers whether none was queued before; the rest to Node.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    // Same format on both buses; the rate counts frames per bar.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // An unconnected input reads as a timeline that does not run; an unconnected output is left
    // alone while the node still follows its input.
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    double framesPerBar() const noexcept;

    std::atomic<unsigned> sampleRate_{48000};
    std::atomic<unsigned> numberOfChannels_{2};
    std::atomic<int32_t> bpm_{0};
    std::atomic<double> quantization_{0.25};
    std::atomic<double> cooldown_{0.0};
    std::atomic<bool> playQueued_{false};

    // Written by the audio thread once per block, read by control calls.
    std::atomic<int64_t> count_{0};
    std::atomic<int64_t> lastPosition_{0};
    std::atomic<bool> triggered_{false};
    std::atomic<bool> inCooldown_{false};
};

} // namespace zentrova
