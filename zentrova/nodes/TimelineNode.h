#pragma once

#include <zentrova/graph/AudioSourceNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>

namespace zentrova {

// The transport commands posted for the next block.
enum class TimelineCommand : uint32_t {
    None = 0,
    Start = 1,
    Pause = 2,
    Stop = 3,
};

// The built-in node "Zentrova.Timeline": a transport that counts frames while it plays and writes
// the running position, as the timeline position signal (TimelinePosition), into its two-channel
// output buses, so that synchronized players and quantized triggers act at exact frames. It starts,
// pauses, stops, seeks, loops (freely or quantized to bars) and runs backwards.
//
// Control threads post commands, a seek, loop points and the direction as single atomic words; the
// audio thread takes them at the start of the next block, so everything posted between two blocks
// acts together at the block boundary. A seek is posted apart from the transport command, so
// "setPosition" followed by "start" starts from the new position; a stop posted after a seek
// cancels it. The position is a 64-bit frame count that only the audio thread writes (once per
// block); control calls read it. Nothing locks.
//
// Seeks and loop points keep the unit they were given in (seconds, or bars at the tempo of the
// call) and become frames in the block that takes them, at the rate negotiated by then: setting
// them up before the first negotiation, the usual order, loses nothing, and a loop follows a new
// rate.
//
// Registers no properties or actions: it answers "bpm", "position" and its actions itself and
// passes every other name to the object model.
class TimelineNode : public AudioSourceNode {
public:
    // Reads "numberOfOutputs" (default 4), a bus count as busCountFromConfig reads it; 0 throws
    // std::invalid_argument "[TimelineNode] numberOfOutputs must be at least 1.". Stopped at 0,
    // bpm 0, loop off, forward.
    explicit TimelineNode(const ZVAnyMap& config);
    ~TimelineNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. Each posts for the next block.
    void start() noexcept;
    void pause() noexcept;
    void stop() noexcept;
    // Seconds, frames at the rate of the block that takes the seek, truncated toward zero.
    // Refuses NaN and infinity with "Value for 'position' must be a finite number.".
    Result<void> setPosition(double seconds);
    void setLoopEnabled(bool enabled) noexcept;
    // Loop points in seconds, as setPosition; the loop switch is not touched. Non-finite values are
    // refused as for "start" and "end", an end at or before the start with
    // "Loop end must be after loop start."; a refusal changes nothing.
    Result<void> setLoop(double startSeconds, double endSeconds);
    // A loop of `length` bars ending on the first multiple of `quantization` bars after the
    // position (or one quantum in while the position is under one length), switched on. Fails,
    // changing nothing, with "bpm must be set before a quantized loop." while bpm <= 0 and
    // "quantization and length must be greater than 0." unless both are positive finite numbers.
    // Kept in bars at the tempo of the call, so a rate negotiated later places it right.
    Result<void> setQuantizedLoop(double quantization, double length);
    void setReverse(bool enabled) noexcept;
    // Truncated to whole beats per minute; NaN and infinity are ignored.
    void setBpm(float bpm) noexcept;
    int getBpm() const noexcept { return bpm_.load(); }

    // Any thread. The position at the end of the last block, in seconds (0.0 while the rate is
    // unknown) and in frames.
    float getPosition() const noexcept;
    int64_t getPositionFrames() const noexcept { return position_.load(); }
    unsigned getSampleRate() const noexcept { return sampleRate_.load(); }

    static float frameToSeconds(int64_t frames, unsigned rate) noexcept;
    static int64_t secondsToFrame(double seconds, unsigned rate) noexcept;

    // "bpm" (whole beats per minute, not readable back); the rest to the object model.
    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // "position" in seconds as a float; the rest to Node.
    Result<ZVAny> getValue(const std::string& key) override;
    // "start", "pause", "stop", "setPosition" {"position"}, "loop" {"enabled", and "quantization"
    // with "length" or "start" with "end"}, "reverse" {"enabled"}: each answers true, or an error
    // with nothing changed (a missing parameter gives the map's missing-key error). The rest to Node.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    // Every output carries 2 channels: unset formats are filled from the first set one, which also
    // gives the rate; any other channel count, or no set format, refuses.
    bool setBusFormats(AudioBusFormatList& outputFormats) override;
    // Writes the signal into the first connected output and copies it into the other connected
    // ones; positions advance by the block's frames only when an output is connected.
    bool produce(AudioBusList& outputs) noexcept override;

private:
    static uint32_t outputsFrom(const ZVAnyMap& config);
    Result<ZVAny> loopAction(const ZVAnyMap& parameters);

    // Control side, posted. Seeks and loop points in the unit they were given in.
    std::atomic<int32_t> bpm_{0};
    std::atomic<TimelineCommand> pendingCommand_{TimelineCommand::None};
    std::atomic<double> requestedSeconds_{0.0};
    std::atomic<bool> seekPending_{false};
    std::atomic<bool> pendingLoopEnabled_{false};
    std::atomic<double> pendingLoopStart_{0.0};
    std::atomic<double> pendingLoopEnd_{0.0};
    // 0: the loop points are seconds; otherwise bars at this tempo.
    std::atomic<int32_t> pendingLoopBpm_{0};
    std::atomic<bool> pendingReverse_{false};

    // Written by the audio thread, read by control calls.
    std::atomic<unsigned> sampleRate_{0};
    std::atomic<int64_t> position_{0};

    // Audio thread only.
    bool playing_ = false;

    static_assert(std::atomic<int64_t>::is_always_lock_free);
    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<TimelineCommand>::is_always_lock_free);
};

} // namespace zentrova
