#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace zentrova {

// A non-owning view of multichannel samples: counts, layout, sample rate and the channel block
// pointers. T is float for processing and short for codecs.
//
// Planar: sample (c, f) is element f of block c. Interleaved: element f * channels + c of block 0.
// A one-channel view is never interleaved. The creator keeps the blocks and the pointer array alive
// while the view is used; copying or destroying a view frees nothing and never allocates.
//
// No method checks its indexes: channel and frame indexes must be below the view's counts.
template <typename T> class AudioBuffer {
public:
    // View over a caller-owned array of block pointers (element 0 is the one block when interleaved).
    AudioBuffer(unsigned numberOfChannels, unsigned numberOfFrames, bool isInterleaved, unsigned sampleRate,
                T** data) noexcept;

    // View over one caller-owned block: interleaved when there is more than one channel.
    AudioBuffer(unsigned numberOfChannels, unsigned numberOfFrames, unsigned sampleRate, T* data) noexcept;

    // A copy of a single-block view aims at its own copy of the block pointer, so it stays valid
    // when the view it was copied from goes away.
    AudioBuffer(const AudioBuffer& other) noexcept;
    AudioBuffer& operator=(const AudioBuffer& other) noexcept;

    unsigned getNumberOfChannels() const noexcept { return numberOfChannels_; }
    unsigned getNumberOfFrames() const noexcept { return numberOfFrames_; }
    bool getIsInterleaved() const noexcept { return isInterleaved_; }
    unsigned getSampleRate() const noexcept { return sampleRate_; }
    bool isMono() const noexcept { return numberOfChannels_ == 1; }

    // Overwrite the field only; channel count and layout are fixed at construction.
    void setNumberOfFrames(unsigned numberOfFrames) noexcept { numberOfFrames_ = numberOfFrames; }
    void setSampleRate(unsigned sampleRate) noexcept { sampleRate_ = sampleRate; }

    T getSample(unsigned channel, unsigned frame) const noexcept { return *address(channel, frame); }
    void setSample(unsigned channel, unsigned frame, T value) noexcept { *address(channel, frame) = value; }

    // Block 0 when interleaved, whatever the channel; else the channel's block.
    T* getWritePointer(unsigned channel) const noexcept {
        return channelPointers_[isInterleaved_ ? 0 : channel];
    }
    const T* getReadPointer(unsigned channel) const noexcept { return getWritePointer(channel); }
    // The block pointer array itself.
    T** getWritePointer() const noexcept { return channelPointers_; }
    // Points a view made over a block pointer array at another array for the same counts and
    // layout; the rate stays. Not for a buffer over a single block of its own.
    void setBlockPointers(T** data) noexcept {
        assert(!usesOwnBlock() && "a buffer over its own single block keeps it");
        channelPointers_ = data;
    }
    T* const* getReadPointer() const noexcept { return channelPointers_; }

    // 1 when interleaved, else the channel count.
    unsigned getNumberOfBuffers() const noexcept { return isInterleaved_ ? 1 : numberOfChannels_; }
    // Bytes of one block (32-bit, as the counts are).
    unsigned getBufferSizeBytes() const noexcept {
        return numberOfFrames_ * (isInterleaved_ ? numberOfChannels_ : 1u) * static_cast<unsigned>(sizeof(T));
    }

    // Any thread that owns both views. Copies this view's shape (its block count and samples per
    // block) from other's blocks (other's block 0 when other is interleaved), then takes other's
    // sample rate. Other must hold at least this view's channels and frames.
    void copyFrom(const AudioBuffer& other) noexcept;

    // Zero-fills every sample of this view's shape.
    void clear() noexcept;

private:
    T* address(unsigned channel, unsigned frame) const noexcept {
        assert(channel < numberOfChannels_ && frame < numberOfFrames_);
        if (isInterleaved_) {
            return channelPointers_[0] + static_cast<std::size_t>(frame) * numberOfChannels_ + channel;
        }
        return channelPointers_[channel] + frame;
    }
    bool usesOwnBlock() const noexcept { return channelPointers_ == &singleBlock_; }
    std::size_t samplesPerBlock() const noexcept {
        return static_cast<std::size_t>(numberOfFrames_) * (isInterleaved_ ? numberOfChannels_ : 1u);
    }

    uint32_t numberOfChannels_;
    uint32_t numberOfFrames_;
    bool isInterleaved_;
    uint32_t sampleRate_;
    T** channelPointers_;
    T* singleBlock_ = nullptr;
};

extern template class AudioBuffer<float>;
extern template class AudioBuffer<short>;

} // namespace zentrova
