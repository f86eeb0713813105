#pragma once

#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>

#include <optional>
#include <string>

namespace zentrova {

// A value held up against the schema entry of a property or configuration key: its "type"
// ("float", "int", "boolean", "string", "object", "array"), "min", "max" and "options". The
// messages are those every setter uses: "Value for 'gain' must be a number.".
//
// A value is taken as what the setters' lenient conversions (ZVAny::convert) read of it, when they
// read it exactly: "120" for a whole number, "0.5" for a number, 1 and "false" for a flag. What
// they would misread ("48k" as 48, 0.5 as false, "1.9" as 1) or cannot read ("half", "yes") is
// refused. No state; any thread.
class SchemaValueCheck {
public:
    SchemaValueCheck() = delete;

    // "a number" for "float", "a whole number" for "int", "true or false", "a text", "an object",
    // "an array"; "a value of type <type>" for any other type name, "of the type the key takes" for
    // none.
    static std::string describeType(const std::string& type);

    // "Value for '<key>' must be <describeType(type)>.".
    static std::string typeRefusal(const std::string& key, const std::string& type);

    // The "type" field of an entry; empty when it has none.
    static std::string typeOf(const ZVAnyMap& entry);

    // The value as a key of the type takes it, or nothing when the conversions would misread it or
    // cannot read it: for "float" a number, or a text the number parse reads whole (white space
    // before it included); for "int" the same, whole, a text in digits within 32 bits; for
    // "boolean" true, false, "true", "false", and 0 and 1 as numbers or texts; for "string",
    // "object" and "array" only a value of that kind. Numbers come back as double, flags as bool,
    // anything else as given (any value for a type name not listed above).
    static std::optional<ZVAny> read(const ZVAny& value, const std::string& type);

    // Whether `read` takes the value.
    static bool isOfType(const ZVAny& value, const std::string& type);

    // The refusal of a value against a whole entry (type first, then "min" and "max", then
    // "options"), or nothing when it passes: "Value for 'gain' must be between 0 and 1, not 5.".
    static std::optional<std::string> check(const std::string& key, const ZVAny& value, const ZVAnyMap& entry);

    // The parts of `check`: the type (and a number's being finite), "min" and "max", "options".
    static std::optional<std::string> checkType(const std::string& key, const ZVAny& value, const ZVAnyMap& entry);
    static std::optional<std::string> checkRange(const std::string& key, const ZVAny& value, const ZVAnyMap& entry);
    static std::optional<std::string> checkOptions(const std::string& key, const ZVAny& value, const ZVAnyMap& entry);

    // The refusal of a value for a key whose entry is what its reader can take (its range
    // included): the whole of what it takes and the value given, as "Value for 'inputSampleRate'
    // must be a whole number between 0 and 768000, not \"48k\".", or nothing when it passes.
    static std::optional<std::string> checkTaken(const std::string& key, const ZVAny& value, const ZVAnyMap& entry);

    // "between 0 and 1", "at least 0", "at most 1"; nothing for an entry without "min" or "max".
    static std::optional<std::string> describeRange(const ZVAnyMap& entry);

    // For a reader that takes what the entry's range only describes: nothing for a value within it
    // (or no number), else "'gain' is 2, outside the range its type information describes (between
    // 0 and 1)".
    static std::optional<std::string> outsideRange(const std::string& key, const ZVAny& value, const ZVAnyMap& entry);

    // For a value the entry takes: nothing within its "usualMin" and "usualMax" (or without them),
    // else "'outputSampleRate' is 1000000, outside its usual range (between 0 and 768000)".
    static std::optional<std::string> outsideUsualRange(const std::string& key, const ZVAny& value,
                                                        const ZVAnyMap& entry);
};

} // namespace zentrova
