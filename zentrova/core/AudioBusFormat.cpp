/*
 * Reconciles two formats by letting a set one overwrite the other, and renders a format as text.
 */
#include <zentrova/core/AudioBusFormat.h>

namespace zentrova {

bool AudioBusFormat::matchBusFormats(AudioBusFormat& a, AudioBusFormat& b) noexcept {
    const bool aSet = a.isSet();
    const bool bSet = b.isSet();
    if (aSet && bSet) {
        return a == b;
    }
    if (aSet) {
        b = a;
    } else if (bSet) {
        a = b;
    }
    // Also reached when neither is set: nothing is copied, and that counts as agreement.
    return true;
}

std::string AudioBusFormat::toString() const {
    return "(sampleRate: " + std::to_string(sampleRate) +
           ", numberOfChannels: " + std::to_string(numberOfChannels) +
           ", numberOfFrames: " + std::to_string(numberOfFrames) + ")";
}

} // namespace zentrova
