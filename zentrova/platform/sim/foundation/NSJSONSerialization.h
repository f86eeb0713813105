#pragma once

#include <zentrova/platform/sim/foundation/NSError.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <memory>
#include <optional>
#include <string>

namespace zentrova::sim {

// The JSON writer (dataWithJSONObject:options:error: without options).
//
// Assumed platform behaviour: compact text in UTF-8; the top level is an array or a dictionary;
// texts, numbers, the boolean objects (true/false), NSNull (null), arrays and dictionaries with
// text keys are written, dictionary entries in enumeration order; "/" is escaped as "\/"; numbers
// in the shortest form that reads back the same ("1" for 1.0). Anything else fails: a foreign
// object, a key that is not text, NaN or an infinity. The platform raises an exception for some of
// these; here each one is an error, of the domain NSCocoaErrorDomain with code 3852 and a
// description naming the offence.
class NSJSONSerialization {
public:
    NSJSONSerialization() = delete;

    // The JSON bytes, or nothing with *error set (when error is not null).
    static std::optional<std::string> dataWithJSONObject(const id& object, std::shared_ptr<NSError>* error = nullptr);
    static bool isValidJSONObject(const id& object);
};

} // namespace zentrova::sim
