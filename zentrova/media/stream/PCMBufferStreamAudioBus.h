#pragma once

#include <zentrova/media/stream/PCMBufferStreamAudioBusDelegate.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

// The queue of converted 16-bit interleaved samples the stream player node reads. When it holds too
// few it asks its delegate for the next converted buffer, so conversion happens on the reading
// (audio) thread, as the node asks.
//
// Threads: readRenderData is the audio thread's. Control threads set the playing flag and ask for
// resets; both live in one atomic word (the playing bit and a reset count), so the audio thread
// sees a reset and the playing state that came with it together, and applies the reset itself at
// its next read: the samples are only ever touched by the audio thread.
class PCMBufferStreamAudioBus {
public:
    static constexpr size_t kInitialCapacityBytes = 1048576;

    PCMBufferStreamAudioBus();
    PCMBufferStreamAudioBus(const PCMBufferStreamAudioBus&) = delete;
    PCMBufferStreamAudioBus& operator=(const PCMBufferStreamAudioBus&) = delete;

    void setDelegate(std::weak_ptr<PCMBufferStreamAudioBusDelegate> delegate);

    // Audio thread. Writes numberOfSamples samples (zeros while not playing, and the stream moves
    // on all the same) and answers numberOfSamples; or answers 0 and writes nothing when not that
    // many can be had.
    uint32_t readRenderData(int16_t* destination, uint32_t numberOfSamples) noexcept;
    // Audio thread: empties the queue now.
    void resetNow() noexcept;

    // Any thread.
    void setPlaying(bool playing) noexcept;
    bool isPlaying() const noexcept;
    // Empties the queue at the audio thread's next read, and sets the playing flag to `playing`.
    void requestReset(bool playing) noexcept;

private:
    void addBuffer(const PcmBuffer& buffer) noexcept;

    std::weak_ptr<PCMBufferStreamAudioBusDelegate> delegate_;
    // Bit 0: playing. Bits 1 and up: how many resets were asked for.
    std::atomic<uint64_t> state_{0};

    // Audio thread only.
    uint64_t appliedResets_ = 0;
    std::vector<int16_t> audioData_;  // capacity fixed up front; grows only for a block above it
    size_t audioDataSize_ = 0;        // samples held
    size_t audioDataPos_ = 0;         // read position, in samples
};

} // namespace zentrova
