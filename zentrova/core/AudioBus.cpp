#include <zentrova/core/AudioBus.h>

namespace zentrova {

AudioBusFormat AudioBus::getFormat() const noexcept {
    if (format_.isSet()) {
        return format_;
    }
    if (buffer_ != nullptr) {
        return AudioBusFormat(buffer_->getSampleRate(), buffer_->getNumberOfChannels(),
                              buffer_->getNumberOfFrames());
    }
    return AudioBusFormat();
}

void AudioBus::copyFrom(const AudioBus& other) const noexcept {
    if (buffer_ == nullptr) {
        return;
    }
    if (other.buffer_ != nullptr) {
        buffer_->copyFrom(*other.buffer_);
    } else {
        buffer_->clear();
    }
}

void AudioBus::clear() const noexcept {
    if (buffer_ != nullptr) {
        buffer_->clear();
    }
}

} // namespace zentrova
