#include <zentrova/core/AudioBusVector.h>

#include <cassert>

namespace zentrova {

AudioBusVector::AudioBusVector(unsigned numberOfBuses) : buses_(numberOfBuses), formats_(numberOfBuses) {}

AudioBusVector::AudioBusVector(const AudioBus& bus) : buses_(1, bus), formats_(1) {}

AudioBusVector::AudioBusVector(AudioBuffer<float>& buffer) : buses_(1, AudioBus(&buffer)), formats_(1) {}

AudioBusFormatList& AudioBusVector::getFormat() noexcept {
    // Both counts were fixed together at construction.
    for (std::size_t i = 0; i < buses_.size(); ++i)
        formats_.getBusFormat(static_cast<unsigned>(i)) = buses_[i].getFormat();
    return formats_;
}


} // namespace zentrova
