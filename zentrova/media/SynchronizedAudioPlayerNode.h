#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/media/AudioMemorySource.h>
#include <zentrova/media/Codec.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zentrova {

// The built-in node "Zentrova.SynchronizedAudioPlayer": plays a file held whole in memory in step
// with a timeline. Its input carries the timeline position signal (TimelinePosition); every output
// frame is the file's frame at that position less the offset, so starting, pausing, seeking,
// looping and reversing the timeline does the same to the file, sample-exactly, and players fed
// by one timeline stay in step. A mono file plays on every output channel. Frames with no file, a
// negative position (a stopped or paused timeline) or an unconnected input are silent.
//
// Loading runs on the calling control thread: the path passes the SDK's file-path check, the file
// is decoded and converted there to the rate last negotiated (48000 before any), and the new
// source is published by one atomic exchange, which the audio thread reads once per block. A
// source replaced while the audio thread may still read it is deleted on the control side once the
// audio thread has left process and setBusFormat (a counter bumped at their entry and exit tells);
// when that takes longer than a short wait, it joins a retire list freed by a later control call or
// the destructor. A renegotiation at a new rate converts the loaded file on the audio thread, which
// the graph allows during negotiation; a load racing with it is converted again before it returns.
//
// Control calls (load, the settings on the loaded source, "duration") are serialised among
// themselves by a mutex that the audio thread never takes. The offset is a single atomic word, in
// seconds.
//
// Registers no properties or actions: it answers "load", "offset", "startOffset", "endOffset",
// "repeat" and "duration" itself and passes every other name on.
class SynchronizedAudioPlayerNode : public SingleBusAudioProcessorNode {
public:
    // Reads no configuration key.
    explicit SynchronizedAudioPlayerNode(const ZVAnyMap& config);
    ~SynchronizedAudioPlayerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread. Replaces the loaded file; on failure (the path check's error, "Path not
    // readable", "Could not load audio") the previous file stays loaded.
    Result<void> load(const std::string& path, Codec codec);
    bool isLoaded() const noexcept { return source_.load() != nullptr; }

    // Control thread. Seconds subtracted from every timeline position, kept in seconds and made
    // frames (trunc(rate x seconds)) at the rate of each block, so an offset set before the first
    // negotiation, or before a new rate, lands right. Refuses NaN and infinity with
    // "Value for 'offset' must be a finite number.".
    Result<void> setOffset(double seconds);
    double getOffsetSeconds() const noexcept { return offsetSeconds_.load(); }
    // Any thread. The offset in frames at the rate negotiated last (48000 before any).
    int64_t getOffsetFrames() const noexcept;
    // Control thread. Passed to the loaded source; before a load they fail with
    // "Cannot set `<name>` before audio is loaded.", and non-finite seconds are refused.
    Result<void> setStartOffset(double seconds);
    Result<void> setEndOffset(double seconds);
    Result<void> setRepeat(bool repeat);
    // Control thread. The playable length in milliseconds at the negotiated rate; 0.0 with no file.
    double durationMs();

    unsigned getSampleRate() const noexcept { return sampleRate_.load(); }

    // "offset", "startOffset", "endOffset" (seconds) and "repeat"; the rest to the object model.
    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // "duration" (milliseconds, a double); the rest to Node.
    Result<ZVAny> getValue(const std::string& key) override;
    // "load" {"audioFilePath", "codec"}: answers true or the load's error; the rest to Node.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    // Same format on both buses; a new rate converts the loaded file (allocates).
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    // Bumps the audio-call counter at entry and exit: odd while the audio thread is inside.
    class AudioCall;

    // Control thread, under controlMutex_.
    void publish(std::unique_ptr<AudioMemorySource> source);
    void retire(AudioMemorySource* source);
    void freeRetired();
    Result<void> onSource(const char* name, double seconds, void (AudioMemorySource::*set)(double) noexcept);

    std::atomic<AudioMemorySource*> source_{nullptr};
    std::atomic<uint64_t> audioCalls_{0};
    std::atomic<unsigned> sampleRate_{48000};
    std::atomic<unsigned> numberOfChannels_{2};
    std::atomic<double> offsetSeconds_{0.0};

    std::mutex controlMutex_;
    // Sources replaced while the audio thread was inside a call, with the counter value then.
    std::vector<std::pair<AudioMemorySource*, uint64_t>> retired_;

    static_assert(std::atomic<AudioMemorySource*>::is_always_lock_free);
};

} // namespace zentrova
