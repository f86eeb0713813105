#pragma once

// Fits the data of an event onto the parameters an action declares, for graph data connections:
// by parameter name first, then, for required parameters, by value type, converting values where a
// lenient conversion succeeds. Free functions without shared state; they run on the thread that
// emitted the event (often the audio thread).

#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>

#include <optional>
#include <string>

namespace zentrova {

class ZentrovaObject;

// The "parameters" map of the action as the object's own "getActions" lists it; empty when the
// listing fails or the entry has none. An action the listing does not hold throws the map
// lookup's std::out_of_range; a listing, entry or "parameters" that is not a map throws
// std::bad_any_cast.
ZVAnyMap getActionParametersForObject(ZentrovaObject& object, const std::string& actionName);

// "boolean", "int", "float", "string", or "unknown" for every other kind. Never throws.
std::string getTypeOfParameterValue(const ZVAny& value);

// The value converted leniently to "boolean", "int", "float" or "string"; nothing for any other
// type name or a value that does not convert. Never throws.
std::optional<ZVAny> convertParameterValueToType(const ZVAny& value, const std::string& typeName);

// The parameters to pass: each declared parameter (ascending name order) takes the given value of
// its name (converted to its type when that works), else, when required, the first given value of
// its type, else the first given value that converts to it. A declared entry without a readable
// "type" or "isOptional" throws the map lookup's exception.
ZVAnyMap mapActionParameters(const ZVAnyMap& declaredParameters, const ZVAnyMap& givenValues);

} // namespace zentrova
