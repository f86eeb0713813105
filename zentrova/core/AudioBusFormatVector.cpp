#include <zentrova/core/AudioBusFormatVector.h>

#include <cassert>

namespace zentrova {

AudioBusFormatVector::AudioBusFormatVector(unsigned numberOfBuses) : formats_(numberOfBuses) {}

AudioBusFormatVector::AudioBusFormatVector(const std::vector<AudioBusFormat>& formats) : formats_(formats) {}

AudioBusFormat& AudioBusFormatVector::getBusFormat(unsigned index) const noexcept {
    assert(index < formats_.size() && "format index beyond the list");
    return formats_[index];
}

} // namespace zentrova
