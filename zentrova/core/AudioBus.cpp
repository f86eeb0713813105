/*
 * Forwards copying and clearing to the buffers the buses point at; both can be const because only
 * the pointed-to samples change.
 */
#include <zentrova/core/AudioBus.h>

namespace zentrova {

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
