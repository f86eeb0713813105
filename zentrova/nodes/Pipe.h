#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/ResourceLimits.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace zentrova {

class AudioBus;
class AudioBusFormat;

// A named one-block mailbox that carries audio from a PipeSinkNode to the PipeSourceNodes naming it,
// without a bus connection between them (feedback, or between graphs). Pipes live in the
// process-wide PipeRegistry, which creates, names and frees them.
//
// The mailbox is a triple buffer: the writer fills its own slot and swaps it with the shared middle
// slot, the reader swaps its own slot with the middle one when a fresh block waits there. One atomic
// word holds the middle slot's index and the fresh flag, so a sink and a source in graphs processed
// on different threads hand over whole blocks without a lock. Each block is read at most once, an
// unread block is replaced by the next write, and a read without a new write answers false.
//
// Threads: consume is called by the one sink's audio thread; produce by any source's audio thread
// (readers take turns through a flag: a reader that finds another one reading answers false, the
// block going to that one); setBusFormat by either end's audio thread, the last call winning. Only
// blocks of 1 or 2 channels and at most MAX_NUMBER_OF_FRAMES frames are carried.
class Pipe {
public:
    static constexpr uint32_t MAX_NUMBER_OF_CHANNELS = 2;
    static constexpr uint32_t MAX_NUMBER_OF_FRAMES = 48000;

    // Control thread, by PipeRegistry: 48000 Hz, 2 channels, no block waiting. Throws
    // std::runtime_error with the refusal when its slots would take the audio held in memory past
    // maxBufferedAudioBytes (ResourceLimits).
    explicit Pipe(std::string name);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Control thread. The next generated pipe ID ("pipe1", "pipe2", ...), skipping IDs in use.
    static std::string getNextPipeID();
    // Control thread. The registered pipe with the ID, or null; valid while its sink lives.
    static Pipe* getPipeByID(const std::string& id);

    // Control thread. The pipe's ID, and a new one: false, changing nothing, when another pipe
    // holds it; its own current ID answers true and changes nothing.
    std::string getName() const;
    bool setName(const std::string& newName);

    // Any thread.
    uint32_t getSampleRate() const noexcept;
    uint32_t getNumberOfChannels() const noexcept;
    bool hasBlock() const noexcept;

    // Audio thread of either end. A set format whose rate or channel count differs from the
    // pipe's becomes the pipe's and drops a waiting block; the same format keeps it. Unset formats
    // change nothing; the frame count is not used. Always true.
    bool setBusFormat(const AudioBusFormat& format) noexcept;

    // The sink's audio thread: writes the input block (min(pipe channels, input channels) channels,
    // the pipe's other channel zeroed) and publishes it. False, writing nothing, without an input
    // buffer, for a pipe channel count other than 1 or 2, or a block above MAX_NUMBER_OF_FRAMES.
    bool consume(const AudioBus& input) noexcept;

    // A source's audio thread: takes the waiting block into the output (min(block channels, output
    // channels) channels and frames, the rest of the output zeroed, the block's rate) and answers
    // true. False, leaving the output untouched, when no fresh block waits, another reader is
    // reading, or there is no output buffer.
    bool produce(AudioBus& output) noexcept;

private:
    friend class PipeRegistry;

    struct SlotHeader {
        uint32_t frames = 0;
        uint32_t channels = 0;
        uint32_t sampleRate = 0;
    };

    // A planar view of one slot's first `channels` channels.
    AudioBuffer<float> slotView(uint32_t slot, uint32_t channels, uint32_t frames,
                                uint32_t sampleRate) const noexcept;

    // Guarded by the registry's mutex.
    std::string name_;
    bool registered_ = false;
    // Nodes holding the pipe (its sink while it lives, and each source that resolved it).
    std::atomic<uint32_t> users_{0};

    // Sample rate in the high half, channel count in the low half: one word, so either end's
    // negotiation replaces both at once.
    std::atomic<uint64_t> format_;
    // The middle slot's index and kFresh.
    std::atomic<uint32_t> mailbox_;
    // Writer only.
    uint32_t writeSlot_ = 0;
    // Readers only, one at a time (reading_).
    std::atomic<bool> reading_{false};
    uint32_t readSlot_ = 2;
    // Each slot's block, written by whoever owns the slot; published by the mailbox word.
    std::array<SlotHeader, 3> headers_{};
    // Slot s, channel c is channel s * 2 + c of the storage, counted against the buffered-audio
    // budget before it is allocated.
    ResourceLimits::BufferedAudio held_;
    buffer::AudioData<float> storage_;
};

} // namespace zentrova
