/*
 * Serves reads of any length from converted buffers of whatever length the delegate supplies. A
 * read applies a pending reset, pulls buffers until enough samples are held, then hands them out
 * or writes silence. Control calls change state_ through compare-and-swap loops, so a play and a
 * reset arriving together cannot overwrite each other.
 */
#include <zentrova/media/stream/PCMBufferStreamAudioBus.h>

#include <algorithm>
#include <cstring>

namespace zentrova {

PCMBufferStreamAudioBus::PCMBufferStreamAudioBus() : audioData_(kInitialCapacityBytes / sizeof(int16_t)) {}

void PCMBufferStreamAudioBus::setDelegate(std::weak_ptr<PCMBufferStreamAudioBusDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void PCMBufferStreamAudioBus::setPlaying(bool playing) noexcept {
    uint64_t state = state_.load(std::memory_order_relaxed);
    while (!state_.compare_exchange_weak(state, (state & ~uint64_t{1}) | (playing ? 1 : 0), std::memory_order_acq_rel))
        ;
}

bool PCMBufferStreamAudioBus::isPlaying() const noexcept {
    return (state_.load(std::memory_order_acquire) & 1) != 0;
}

void PCMBufferStreamAudioBus::requestReset(bool playing) noexcept {
    uint64_t state = state_.load(std::memory_order_relaxed);
    // Adds one to the reset count and replaces the playing bit: state 5 (two resets, playing)
    // becomes 6 when playing is false and 7 when it is true.
    while (!state_.compare_exchange_weak(state, ((state >> 1) + 1) << 1 | (playing ? 1 : 0),
                                         std::memory_order_acq_rel))
        ;
}

void PCMBufferStreamAudioBus::resetNow() noexcept {
    audioDataSize_ = 0;
    audioDataPos_ = 0;
}

void PCMBufferStreamAudioBus::addBuffer(const PcmBuffer& buffer) noexcept {
    const size_t count = static_cast<size_t>(buffer.stride) * buffer.frameLength;
    // Compact: the unread samples move to the front, the new ones follow.
    const size_t unread = audioDataSize_ - audioDataPos_;
    // The two ranges can overlap, hence memmove. With 2304 samples held and 1920 read, 384 move to
    // the front, and a new buffer of 2304 brings the total to 2688.
    std::memmove(audioData_.data(), audioData_.data() + audioDataPos_, unread * sizeof(int16_t));
    audioDataPos_ = 0;
    audioDataSize_ = unread;
    if (audioDataSize_ + count > audioData_.size()) {
        try {
            audioData_.resize(audioDataSize_ + count);
        } catch (...) {
            return;  // no room: this buffer is lost, the stream goes on
        }
    }
    std::memcpy(audioData_.data() + audioDataSize_, buffer.data(), count * sizeof(int16_t));
    audioDataSize_ += count;
}

uint32_t PCMBufferStreamAudioBus::readRenderData(int16_t* destination, uint32_t numberOfSamples) noexcept {
    const uint64_t state = state_.load(std::memory_order_acquire);
    // Only a difference in the count matters, so several resets asked for between two reads empty
    // the queue once.
    if ((state >> 1) != appliedResets_) {
        appliedResets_ = state >> 1;
        resetNow();
    }
    // When the delegate runs dry the read answers 0, but the samples gathered so far stay queued
    // for the next read.
    while (audioDataSize_ - audioDataPos_ < numberOfSamples) {
        auto delegate = delegate_.lock();
        const PcmBuffer* buffer = delegate ? delegate->readAudioBufferForPCMBufferStreamAudioBus() : nullptr;
        if (buffer == nullptr || buffer->frameLength == 0)
            return 0;
        addBuffer(*buffer);
    }
    // Uses the state loaded at the start, so a play or pause that arrives during the pulling
    // counts from the next read.
    if ((state & 1) != 0)
        std::memcpy(destination, audioData_.data() + audioDataPos_, numberOfSamples * sizeof(int16_t));
    else
        std::fill(destination, destination + numberOfSamples, int16_t{0});
    audioDataPos_ += numberOfSamples;
    return numberOfSamples;
}

} // namespace zentrova
