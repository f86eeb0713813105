#pragma once

#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <memory>
#include <optional>
#include <string>

namespace zentrova {

// The bridges between platform values and core values. Two roads lead into the core: configuration
// dictionaries travel as JSON text through the core JSON reader (integers within 32 bits become
// int, larger ones 64-bit, other numbers float, null an empty value); single values and action
// parameters travel through ConvertIdToAny, which keeps 64-bit integers and doubles.
//
// Pure functions, any thread.

// The dictionary as compact JSON text, or nothing when the JSON writer refuses it: then the line
// "Error converting dictionary to JSON: <description>" goes to the platform console (NSLog) and
// *error (when not null) receives the writer's error.
std::optional<std::string> JSONStringFromDictionary(const std::shared_ptr<sim::NSDictionary>& dictionary,
                                                    std::shared_ptr<sim::NSError>* error = nullptr);

// Platform object to core value:
// - a text gives a string;
// - a number by its storage: 64-bit or NSInteger storage an int when it fits 32 bits, else a long
//   long; char storage a bool when it equals YES or NO, else an int; int storage an int; float
//   storage a float; every other storage a double;
// - an array a ZVAnyVector, a dictionary a ZVAnyMap keyed by each key's description (of two keys
//   describing alike, the later one enumerated wins), both element by element by this rule;
// - NSNull and nil an empty value;
// - any other object a long long holding its address: an opaque identity, not kept alive.
// Throws std::invalid_argument for containers nested deeper than 512 levels.
ZVAny ConvertIdToAny(const sim::id& object);

// Core value to platform object; nil when the value has no platform form (empty, a float pointer,
// a function). Texts that are not UTF-8 have none either. Inside an array or a dictionary, a value
// without a platform form becomes NSNull. int, long long, bool, float and double become numbers of
// int, 64-bit, boolean, float and double storage; unsigned int and unsigned long long numbers of
// 64-bit storage, or double storage above the 64-bit signed range.
sim::id ConvertAnyToId(const ZVAny& value);

// A top-level parameter dictionary to a map: as ConvertIdToAny, but the keys must be texts and are
// taken as they are. Throws std::invalid_argument "Parameter keys must be texts: <key>" otherwise.
ZVAnyMap ConvertNSDictionaryToAnyMap(const std::shared_ptr<sim::NSDictionary>& dictionary);

} // namespace zentrova
