/*
 * Builds the entries once, either unset by count or copied from a vector, which fixes the list's
 * length.
 */
#include <zentrova/core/AudioBusFormatVector.h>

#include <cassert>

namespace zentrova {

AudioBusFormatVector::AudioBusFormatVector(unsigned numberOfBuses) : formats_(numberOfBuses) {}

AudioBusFormatVector::AudioBusFormatVector(const std::vector<AudioBusFormat>& formats) : formats_(formats) {}


} // namespace zentrova
