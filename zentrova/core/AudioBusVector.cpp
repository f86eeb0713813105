/*
 * Sizes the buses and their formats together in each constructor, because getFormat writes one
 * format per bus and takes its loop count from the formats alone.
 */
#include <zentrova/core/AudioBusVector.h>

#include <cassert>

namespace zentrova {

AudioBusVector::AudioBusVector(unsigned numberOfBuses) : buses_(numberOfBuses), formats_(numberOfBuses) {}

AudioBusVector::AudioBusVector(const AudioBus& bus) : buses_(1, bus), formats_(1) {}

AudioBusVector::AudioBusVector(AudioBuffer<float>& buffer) : buses_(1, AudioBus(&buffer)), formats_(1) {}

AudioBusFormatList& AudioBusVector::getFormat() noexcept {
    return refreshFormats(buses_.data(), formats_);
}

} // namespace zentrova
