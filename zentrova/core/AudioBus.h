#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/ScaledView.h>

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

    // Set only where every reader of the bus takes scaled views (a running graph decides at
    // start). The writing node may then, block by block, leave its buffer alone and describe its
    // samples in the view instead; its readers take the view's source and factor whenever the view
    // names a source, the buffer otherwise. Null on every other bus.
    ScaledView* getScaledView() const noexcept { return scaledView_; }
    void setScaledView(ScaledView* view) noexcept { scaledView_ = view; }

    // Copies other's samples into this bus's buffer in this buffer's shape (and other's rate), or
    // zero-fills it when other is not connected. The fixed format is not copied. Does nothing when
    // this bus is not connected.
    void copyFrom(const AudioBus& other) const noexcept;

    // Zero-fills this bus's buffer; does nothing when not connected.
    void clear() const noexcept;

private:
    AudioBuffer<float>* buffer_ = nullptr;
    ScaledView* scaledView_ = nullptr;
    AudioBusFormat format_;
};

} // namespace zentrova
