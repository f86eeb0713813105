#pragma once

#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/ScratchLock.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

// A recorder's temporary file: raw 32-bit float samples in the host's byte order, interleaved by
// frame, no header, at the recording rate. Written in large blocks while recording, read back in
// pieces at stop, deleted with the object.
//
// Every frame handed to write either reaches the file or is counted as lost, with the system's
// reason for the first loss: a full disk, a file-size limit or any other write error marks the
// recording failed, and later writes are still tried (a real-time recording goes on). A block cut
// short by the file system loses its frames from the first one not wholly written. Lost frames
// keep their place: the file goes on after them (the hole they leave, or the end the file never
// reached, reads back as silence), so what comes later keeps its time. A run of failed writes is
// logged once, with its count, when a write succeeds again or the file is closed.
//
// One thread at a time: the control thread opens and closes it; while recording, the one writer
// (the recorder's writer thread, or the thread that consumes in non-real-time mode) writes.
class TemporaryRecording {
public:
    // Its block counts against the buffered-audio limit (ResourceLimits): one that would pass it
    // throws std::runtime_error with the refusal.
    TemporaryRecording(std::string path, uint32_t channels);
    // The file `name` in the folder `folder` answers when the path is first needed (the first
    // open, or a caller asking for it), not when the object is made: a host makes its scratch
    // folder on first use, and a recorder that never records needs none.
    TemporaryRecording(std::function<std::string()> folder, std::string name, uint32_t channels);
    // Closes and deletes the file.
    ~TemporaryRecording();
    TemporaryRecording(const TemporaryRecording&) = delete;
    TemporaryRecording& operator=(const TemporaryRecording&) = delete;

    const std::string& getPath() const;
    uint32_t getNumberOfChannels() const { return channels_; }

    // Creates or empties the file, locked (ScratchLock) until remove(), and forgets the losses of
    // a previous recording. Throws std::runtime_error "Could not open output stream for path: " +
    // path + " (<why>)" when it does not open, another running process holds a file of that name,
    // or its folder has no room for one block (the system's reason: "No space left on device").
    void open();
    bool isOpen() const { return descriptor_ >= 0; }

    // Appends interleaved frames (buffered; written out whenever a block is full).
    void write(const float* interleaved, uint32_t frames);
    // Appends planar frames, interleaved on the way into the block.
    void writePlanar(const float* const* channels, uint32_t frames);
    // Appends frames of silence.
    void writeSilence(uint64_t frames);
    // Writes out what the block holds.
    void flush();
    // Writes out what the block holds and closes the file; the file stays until remove().
    void close();
    // Closes and deletes the file (the one open() made, never another's) and lets its lock go.
    void remove();
    // Closes the file and lets it go without deleting it: what it holds stays where it is, for
    // whoever finds it. For a recording that could not be kept under a name of its own either.
    void leave();
    // Closes the file and gives it a name of its own in its folder, one no clean-up takes for
    // scratch (filesystem::KeptRecording::keep), and lets it go: the object forgets it, and its
    // note goes. Its path, or empty with `error` naming why each way failed (the file then stays
    // the object's, as it was).
    std::string keepAs(const std::string& stem, uint32_t sampleRate, std::string& error);
    // Writes the note beside the file (filesystem::KeptRecording::Note) with its format and the
    // stem of its kept name, unless it says so already: a run that ends before the recording is
    // saved or kept (killed, crashed) leaves what the next start's clean-up needs to keep it. Goes
    // with the file (remove, keepAs); stays with it (leave). 0, or the system's error.
    int noteFormat(uint32_t sampleRate, const std::string& stem);
    // The writer's, once the rate is known (a first block fixed it after the start): the note
    // written at open says it from now on. Nothing when it says so already, or without a note.
    void noteRate(uint32_t sampleRate);

    // Any thread. Frames of this recording that did not reach the file.
    uint64_t getLostFrames() const { return lostFrames_.load(std::memory_order_relaxed); }
    bool hasFailed() const { return getLostFrames() != 0; }
    // The system's words for the first loss ("No space left on device"); empty without one.
    std::string getFailureReason() const;

    // Any thread. The frames handed to the file so far (all of them once it is closed): those
    // written and those lost in their places.
    uint64_t getRecordedFrames() const;

    // Reads the closed file back in pieces of at most maxFrames frames, in order, each handed to
    // `piece` (interleaved samples, frames), which answers whether to go on; frames lost past the
    // file's end come back as silence. The pieces are read into one piece's memory (the block's,
    // when they fit), so the recording's length never shows in the process's memory. True when
    // every frame was handed over; false when the file could not be read or `piece` stopped.
    bool readPieces(uint32_t maxFrames, const std::function<bool(const float*, uint32_t)>& piece) const;

private:
    void writeBlock();
    // Logs the run of failed writes that ended now, if any.
    void endFailureStreak();

    // Asked once, by the first getPath(); empty when the path was given.
    std::function<std::string()> folder_;
    std::string name_;
    mutable std::once_flag pathOnce_;
    mutable std::string path_;
    const uint32_t channels_;
    int descriptor_ = -1;
    // The file's lock, from open() until remove(): the file is this run's scratch until then.
    filesystem::ScratchLock lock_;
    // What the note beside the file says, once written.
    std::optional<filesystem::KeptRecording::Note> noted_;
    // Counted before the block is made: how many recordings there are is for requests to choose.
    ResourceLimits::BufferedAudio held_;
    // Samples on their way to the file, written out whole when full; once the file is closed, the
    // pieces read back. Left unwritten until used: a short recording touches only the pages it fills.
    std::unique_ptr<float[]> block_;
    size_t blockCapacity_ = 0;
    size_t blockSamples_ = 0;
    // writePlanar's read position in each channel, one per channel, made with the recording so
    // that the thread that writes never allocates.
    std::vector<const float*> planarReads_;
    // Bytes of the frames handed over, written or lost: where the next block goes. Written by the
    // writer; read by any thread (the size a stop reserves room for while the recording still runs).
    std::atomic<uint64_t> fileBytes_{0};
    // The run of failed writes not yet logged: writes, bytes lost, the first one's error.
    uint64_t streakWrites_ = 0;
    uint64_t streakBytes_ = 0;
    int streakError_ = 0;
    // Written by the writer, read by any thread.
    std::atomic<uint64_t> lostFrames_{0};
    std::atomic<int> failure_{0};
};

} // namespace zentrova
