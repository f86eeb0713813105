#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/Resampler.h>
#include <zentrova/core/ResourceLimits.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace zentrova {

class TemporaryRecording;

// Moves a recorder's blocks into its temporary recording, converted to the recording rate: in
// real-time mode from the recorder's ring on a writer thread of its own, about once a second (and
// sooner whenever the ring is a third full), so the audio thread never touches the disk; in
// non-real-time mode block by block on the thread that consumes.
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
    // Audio thread. Frames the ring had no room for, or a block too long to record.
    void countDropped(uint32_t frames) noexcept { dropped_.fetch_add(frames, std::memory_order_relaxed); }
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

    // The ring's consumer: moves what it holds into the recording. endOfInput flushes the
    // converter's tail (only at stop). Then logs frames dropped since the last report.
    void drain(AudioRingBuffer<float>* ring, bool endOfInput);
    // Non-real-time mode: the planar block straight into the recording, converted when the rates
    // differ. A block for which no converter can be made is lost and counted as dropped.
    void writeBlock(const AudioBuffer<float>& buffer, uint32_t frames);
    // The writer's side: logs the frames dropped since the last report.
    void reportDropped();

private:
    // What draining the ring and converting the rate need, one piece of the drain's length each.
    struct Staging {
        explicit Staging(uint32_t channels);
        buffer::AudioData<float> planar;
        buffer::AudioData<float> interleaved;
        Resampler resampler;
        buffer::AudioData<float> converted;
    };

    bool makeStaging() noexcept;
    void threadProcess(AudioRingBuffer<float>& ring, uint32_t ringFrames);
    void writeConverted(const float* interleaved, uint32_t frames, uint32_t inputRate, uint32_t recordingRate);

    TemporaryRecording& recording_;
    const uint32_t channels_;

    // Written by the audio thread (or a format), read by the writer.
    std::atomic<uint32_t> inputRate_{44100};
    std::atomic<bool> inputRateChanged_{false};
    std::atomic<uint32_t> recordingRate_;
    std::atomic<uint64_t> dropped_{0};

    // The writer's own (the thread's while it runs, the control thread's otherwise). Counted
    // before it is made: its size follows the channels requests choose.
    ResourceLimits::BufferedAudio heldStaging_;
    std::unique_ptr<Staging> staging_;
    uint64_t reportedDropped_ = 0;

    std::thread thread_;
    std::condition_variable wake_;
    std::mutex wakeMutex_;
    std::atomic<bool> stopRequested_{false};
};

} // namespace zentrova
