#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/Resampler.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/RingBuffer.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zentrova {

class TemporaryRecording;

// Moves a recorder's blocks into its temporary recording, converted to the recording rate: in
// real-time mode from the recorder's ring on a writer thread of its own, about once a second (and
// sooner whenever the ring is a third full), so the audio thread never touches the disk; in
// non-real-time mode block by block on the thread that consumes.
//
// Audio that does not make it into the recording keeps its place: a block the ring had no room for
// becomes silence of its length, written where the block would have gone, so later audio keeps its
// time. The audio thread only counts: the frames of the run of blocks it dropped since the last
// block it kept, and, when it keeps one again, where in its stream that run sits (one record in a
// small ring of gaps, published before the block). The writer fills each gap as it reaches it.
// A run of drops is logged once, with its count, when a drain finds no new one or at stop.
//
// Threads: the audio thread notes the input rate, fixes the recording rate and counts the frames
// the ring had no room for (atomic words, no lock, no allocation). The control thread prepares,
// starts and stops the writer thread. While the thread runs it alone drains the ring, converts and
// writes; after it has been joined the control thread drains what is left. The mutex and condition
// variable serve only the thread's timed wait.
class RecordingWriter {
public:
    // The drain moves the ring out in pieces of this many frames, so its scratch stays small
    // whatever the ring holds; the converter and its output scratch are sized for one piece.
    static constexpr uint32_t DRAIN_FRAMES = 8192;

    RecordingWriter(TemporaryRecording& recording, uint32_t channels, uint32_t recordingRate);
    // Stops a writer thread that still runs.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Audio thread. The rate of the block consumed now; a change discards the converter's state
    // before the next conversion (done by the thread that converts).
    void noteInputRate(uint32_t rate) noexcept;
    uint32_t getInputRate() const noexcept { return inputRate_.load(std::memory_order_relaxed); }
    // Any thread. Fixes the recording rate when it is still 0 (not yet known).
    void fixRecordingRate(uint32_t rate) noexcept;
    uint32_t getRecordingRate() const noexcept { return recordingRate_.load(); }
    // Audio thread, real-time mode: a block about to go into the ring. Publishes the gap the
    // blocks dropped before it left, so the writer fills it before this block; false when the gap
    // cannot be published now (many gaps wait for the writer): the block is then dropped too
    // (countDropped), which only lengthens the gap.
    bool admitBlock(uint32_t frames) noexcept;
    // Audio thread, real-time mode: a block the ring had no room for (or too long for any ring).
    void countDropped(uint32_t frames) noexcept;
    // Non-real-time mode, on the consuming thread: a block too long to record, written as
    // silence of its length and counted as dropped.
    void skipBlock(uint32_t frames);
    // Any thread. Frames dropped in this recording (at the rate they arrived with).
    uint64_t getDroppedFrames() const noexcept { return dropped_.load(); }

    // Control thread, at start: the converter's scratch made now when `converting` (a real-time
    // recording drains through it, and the thread must not allocate it under the audio thread's
    // eyes); the converter's state, the rate-change mark and the dropped count cleared. False when
    // the scratch cannot be made (when the buffered-audio limit refused it, its refusal is kept
    // for this thread: ResourceLimits::takeRefusal).
    bool prepare(bool converting) noexcept;

    // Control thread. Starts draining `ring` on the writer thread; throws what std::thread throws.
    void startThread(AudioRingBuffer<float>& ring, uint32_t ringFrames);
    // Control thread. Ends the thread (its wake-up drains once more) and joins it.
    void stopThread();

    // The ring's consumer: moves what it holds into the recording, each gap filled with silence
    // where it sits. endOfInput (only at stop, once no block can come) also fills the gap after
    // the last block kept and flushes the converter's tail. Then logs a run of drops that ended.
    void drain(AudioRingBuffer<float>* ring, bool endOfInput);
    // Non-real-time mode: the planar block straight into the recording, converted when the rates
    // differ. A block for which no converter can be made is written as silence and counted as
    // dropped.
    void writeBlock(const AudioBuffer<float>& buffer, uint32_t frames);

private:
    // What draining the ring and converting the rate need, one piece of the drain's length each.
    struct Staging {
        explicit Staging(uint32_t channels);
        buffer::AudioData<float> planar;
        buffer::AudioData<float> interleaved;
        Resampler resampler;
        buffer::AudioData<float> converted;
    };

    // Where the audio thread dropped blocks: after `position` frames it put into the ring, `frames`
    // frames of its stream are missing.
    struct Gap {
        uint64_t position;
        uint64_t frames;
    };
    // Gaps waiting for the writer; one more is held back by dropping its next block too.
    static constexpr uint32_t MAX_WAITING_GAPS = 64;

    bool makeStaging() noexcept;
    void threadProcess(AudioRingBuffer<float>& ring, uint32_t ringFrames);
    // Frames from the ring into the recording, in pieces of the drain's length.
    void moveFromRing(AudioRingBuffer<float>& ring, uint32_t frames, uint32_t inputRate, uint32_t recordingRate);
    // Silence of `frames` frames at the input rate, converted as audio would be.
    void writeSilence(uint64_t frames, uint32_t inputRate, uint32_t recordingRate);
    void writeConverted(const float* interleaved, uint32_t frames, uint32_t inputRate, uint32_t recordingRate);
    // Logs the run of drops that ended (no new one since the last look, or `ending`).
    void reportDropped(bool ending);

    TemporaryRecording& recording_;
    const uint32_t channels_;
    // writeBlock's read position in each channel, one per channel, made with the writer so that
    // the consuming thread never allocates.
    std::vector<const float*> blockReads_;

    // Written by the audio thread (or a format), read by the writer.
    std::atomic<uint32_t> inputRate_{44100};
    std::atomic<bool> inputRateChanged_{false};
    std::atomic<uint32_t> recordingRate_;
    std::atomic<uint64_t> dropped_{0};
    // Made at construction; the audio thread produces, the writer consumes.
    audio::RingBuffer<Gap> gaps_{MAX_WAITING_GAPS};

    // The audio thread's (the control thread's at start and stop): frames put into the ring, and
    // those dropped since the last block put there.
    uint64_t producedFrames_ = 0;
    uint64_t openGap_ = 0;

    // The writer's own (the thread's while it runs, the control thread's otherwise). Counted
    // before it is made: its size follows the channels requests choose.
    ResourceLimits::BufferedAudio heldStaging_;
    std::unique_ptr<Staging> staging_;
    // Frames taken out of the ring, in the audio thread's count.
    uint64_t consumedFrames_ = 0;
    // The dropped count last logged, and last looked at.
    uint64_t reportedDropped_ = 0;
    uint64_t seenDropped_ = 0;

    std::thread thread_;
    std::condition_variable wake_;
    std::mutex wakeMutex_;
    std::atomic<bool> stopRequested_{false};
};

} // namespace zentrova
