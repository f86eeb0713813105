/*
 * Walks two lists by index and leaves the connection checks to each bus. Copying one bus into a
 * list of three copies bus 0 and clears buses 1 and 2.
 */
#include <zentrova/core/AudioBusList.h>

namespace zentrova {

void AudioBusList::copyFrom(const AudioBusList& other) const noexcept {
    const unsigned available = other.getNumberOfBuses();
    for (unsigned i = 0; i < getNumberOfBuses(); ++i) {
        if (i < available) {
            getBus(i).copyFrom(other.getBus(i));
        } else {
            getBus(i).clear();
        }
    }
}

void AudioBusList::clear() const noexcept {
    for (unsigned i = 0; i < getNumberOfBuses(); ++i) {
        getBus(i).clear();
    }
}

} // namespace zentrova
