/*
 * Sets up a ring's fixed sizes, rejecting the one capacity whose extra empty slot would wrap the
 * 32-bit slot count to 0.
 */
#include <zentrova/core/RingPositions.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace zentrova::audio {

namespace {

uint32_t slotsFor(uint32_t capacity) {
    if (capacity == std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Ring capacity of " + std::to_string(capacity) + " items is too large");
    }
    return capacity + 1;
}

} // namespace

RingPositions::RingPositions(uint32_t capacity) : capacity_(capacity), size_(slotsFor(capacity)) {}

} // namespace zentrova::audio
