#pragma once

#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zentrova {

// Control thread. The bus index a property value names, or nothing when it names no bus of
// `numberOfBuses`: negative, not finite, or not below the count. Every number kind is read as
// a double first, so a negative or fractional value never meets an unsigned conversion (where a
// negative float is undefined and -1 would wrap to a valid-looking index); 64-bit integers count
// as out of range rather than unconvertible. Text is parsed as a number. Values that are no
// number at all throw the conversion's exception.
std::optional<unsigned> busIndexFromValue(const ZVAny& value, unsigned numberOfBuses);

// Control thread. A node's bus count from its configuration: `key`, or `defaultCount` when absent.
// Counts come from graph descriptions, which a remote peer can send, and each bus costs storage
// and work in every block: a count that is negative, fractional, not finite or beyond an unsigned
// 32-bit word throws std::invalid_argument "[<className>] <key> must be a whole number from 0 to
// 4294967295.", read as busIndexFromValue reads; one above the bus limit, when a host sets one
// (ResourceLimits::Settings::maxBusesPerNode) throws std::runtime_error "[<className>] <key> of
// <count> exceeds the limit of 64 buses per node (setting maxBusesPerNode)."; a value that is no
// number throws std::invalid_argument "Type mismatch for key '<key>': ...", as ZVAnyMap::get does.
uint32_t busCountFromConfig(const ZVAnyMap& config, const std::string& key, uint32_t defaultCount,
                            const std::string& className);

} // namespace zentrova
