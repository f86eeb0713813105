#pragma once

#include <zentrova/core/ZVAny.h>

#include <optional>

namespace zentrova {

// Control thread. The bus index a property value names, or nothing when it names no bus of
// `numberOfBuses`: negative, not finite, or not below the count. Every number kind is read as
// a double first, so a negative or fractional value never meets an unsigned conversion (where a
// negative float is undefined and -1 would wrap to a valid-looking index); 64-bit integers count
// as out of range rather than unconvertible. Text is parsed as a number. Values that are no
// number at all throw the conversion's exception.
std::optional<unsigned> busIndexFromValue(const ZVAny& value, unsigned numberOfBuses);

} // namespace zentrova
