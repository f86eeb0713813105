#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioBusFormat.h>

namespace zentrova {

// One bus of a node: the buffer carrying the current block (null when not connected; never owned)
// and an optional fixed format. A plain value: a copy shares the buffer.
class AudioBus {
public:
    // Not connected.
    AudioBus() noexcept = default;
    explicit AudioBus(AudioBuffer<float>* buffer) noexcept : buffer_(buffer) {}

    AudioBuffer<float>* getBuffer() const noexcept { return buffer_; }
    // Null disconnects.
    void setBuffer(AudioBuffer<float>* buffer) noexcept { buffer_ = buffer; }
    bool isConnected() const noexcept { return buffer_ != nullptr; }

    // The fixed format when it is set, else the connected buffer's rate and counts, else unset.
    AudioBusFormat getFormat() const noexcept {
        if (format_.isSet())
            return format_;
        if (buffer_ != nullptr)
            return AudioBusFormat(buffer_->getSampleRate(), buffer_->getNumberOfChannels(),
                                  buffer_->getNumberOfFrames());
        return AudioBusFormat();
    }
    void setFormat(const AudioBusFormat& format) noexcept { format_ = format; }

    // Copies other's samples into this bus's buffer in this buffer's shape (and other's rate), or
    // zero-fills it when other is not connected. The fixed format is not copied. Does nothing when
    // this bus is not connected.
    void copyFrom(const AudioBus& other) const noexcept;

    // Zero-fills this bus's buffer; does nothing when not connected.
    void clear() const noexcept;

private:
    AudioBuffer<float>* buffer_ = nullptr;
    AudioBusFormat format_;
};

} // namespace zentrova
