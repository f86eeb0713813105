/*
 * Decides whether a value fits a schema entry and words the refusal when it does not. The checks
 * rest on read, which turns a value into what the entry's type takes of it; type, range and
 * options are each judged on its result, while the messages quote the value as it was given. A
 * check returns nothing for a pass and a message for a fault. Range and options pass a value that
 * read refuses, so the type check has to run as well for a full verdict.
 */
#include <zentrova/objects/SchemaValueCheck.h>

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zentrova {

namespace {

bool isNumber(const ZVAny& value) {
    // Texts and flags are ruled out before asNumber is asked, so "5" and true are not numbers
    // here, whatever it would make of them.
    const ZVAnyType type = value.type();
    return type != ZVAnyType::String && type != ZVAnyType::Bool && value.asNumber().has_value();
}

// Text as the lenient conversions parse a number of it (white space first, then the number), when
// the parse takes the whole text: "120" and " 0.5", never "48k", "1.9" as a whole number, or "".
std::optional<double> parsedText(const std::string& text, bool whole) {
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])) != 0)
        ++start;
    const char* begin = text.c_str() + start;
    // With nothing to parse, the C functions return 0 and leave end at begin, where the terminator
    // would look like a text read to its end: "" would count as 0.
    if (*begin == '\0')
        return std::nullopt;
    char* end = nullptr;
    // The C parsers set errno on failure but do not clear it on success, so a leftover ERANGE
    // would refuse a good number.
    errno = 0;
    if (whole) {
        // Within what the integer parses read as themselves: a signed 32-bit parse, or the
        // unsigned one, which wraps a minus sign and keeps only the low 32 bits of more.
        const long long number = std::strtoll(begin, &end, 10);
        // "4294967295" passes and "4294967296" does not; at the low end "-2147483648" is the last
        // to pass. "1.9" stops at the dot, so end is not at the terminator.
        if (errno == ERANGE || *end != '\0' || number < std::numeric_limits<int>::min() ||
            number > std::numeric_limits<unsigned int>::max())
            return std::nullopt;
        return static_cast<double>(number);
    }
    // strtod also reads "inf" and "nan" without ERANGE. They pass here and are refused by
    // checkType as not finite.
    const double number = std::strtod(begin, &end);
    // The conversions' parse refuses what overflows or underflows a double as out of range.
    if (errno == ERANGE || *end != '\0')
        return std::nullopt;
    return number;
}

std::optional<double> numberField(const ZVAnyMap& entry, const char* field) {
    const ZVAny* found = entry.find(field);
    // A missing field and one that asNumber cannot read come out alike: as no bound.
    return found != nullptr ? found->asNumber() : std::nullopt;
}

// A number as a person writes it: 1, 0.5, -96, 48000.
std::string shown(double number) {
    // Large enough for both forms: a whole number below 1e15 takes at most 15 digits and a sign,
    // and %.9g turns 1e15 itself into 1e+15.
    char text[32];
    // A whole number as it was written, however long: 4294983296, not 4.2949833e+09.
    if (std::trunc(number) == number && std::fabs(number) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", number);
    else
        std::snprintf(text, sizeof text, "%.9g", number);
    return text;
}

// A value as the refusals quote it: numbers as numbers, texts in quotes.
std::string quotedValue(const ZVAny& value) {
    // A single-precision number (JSON's are read as such) in the shortest form that reads back as
    // it: 16000.7, not 16000.7002.
    if (value.type() == ZVAnyType::Float) {
        char text[32];
        const std::to_chars_result written = std::to_chars(text, text + sizeof text, ZVAny::convert<float>(value));
        // to_chars writes no terminator, so the string is bounded by the end pointer it returns.
        return std::string(text, written.ptr);
    }
    if (isNumber(value))
        return shown(*value.asNumber());
    if (value.type() == ZVAnyType::String)
        return "\"" + ZVAny::convert<std::string>(value) + "\"";
    if (value.type() == ZVAnyType::Bool)
        return ZVAny::convert<bool>(value) ? "true" : "false";
    if (value.type() == ZVAnyType::Map)
        return "an object";
    if (value.type() == ZVAnyType::Vector)
        return "an array";
    if (value.type() == ZVAnyType::Empty)
        return "null";
    return "another value";
}

// A number as given: a text in its quotes, a number as a person writes it.
std::string givenNumber(const ZVAny& value, double number) {
    // The quotes show that the number came as text: 120 against a maximum of 100 is reported as
    // 120, the text as "120".
    return value.type() == ZVAnyType::String ? quotedValue(value) : shown(number);
}

// "between 0 and 1", "at least 0", "at most 1" of the entry's two bound fields.
std::optional<std::string> rangeOf(const ZVAnyMap& entry, const char* minField, const char* maxField) {
    const std::optional<double> min = numberField(entry, minField);
    const std::optional<double> max = numberField(entry, maxField);
    // Each bound is optional by itself, so the pair has to be tested before either one alone.
    if (min && max)
        return "between " + shown(*min) + " and " + shown(*max);
    if (min)
        return "at least " + shown(*min);
    if (max)
        return "at most " + shown(*max);
    return std::nullopt;
}

// The number the entry's type reads of the value when it lies beyond the entry's two bound fields;
// nothing when it lies within them or is no number.
std::optional<double> beyond(const ZVAny& value, const ZVAnyMap& entry, const char* minField, const char* maxField) {
    // What read makes of the value is judged, not the value itself, so texts have a range too:
    // "120" against 0 to 100 comes back as 120. A value that read refuses gives nothing here and
    // is left to checkType.
    const std::optional<ZVAny> taken = SchemaValueCheck::read(value, SchemaValueCheck::typeOf(entry));
    if (!taken || !isNumber(*taken))
        return std::nullopt;
    const double number = *taken->asNumber();
    const std::optional<double> min = numberField(entry, minField);
    const std::optional<double> max = numberField(entry, maxField);
    // Both bounds are inclusive: with a maximum of 1, 1 passes and 1.5 comes back. NaN compares
    // false on both sides, so it is not caught here but by checkType.
    if ((min && number < *min) || (max && number > *max))
        return number;
    return std::nullopt;
}

bool sameValue(const ZVAny& a, const ZVAny& b) {
    // Numbers compare by value across their stored types, so an integer option 1 matches the
    // double that read returns. Maps, arrays and empty values fall through to false, even when
    // compared with themselves.
    if (isNumber(a) && isNumber(b))
        return *a.asNumber() == *b.asNumber();
    if (a.type() != b.type())
        return false;
    if (a.type() == ZVAnyType::String)
        return ZVAny::convert<std::string>(a) == ZVAny::convert<std::string>(b);
    if (a.type() == ZVAnyType::Bool)
        return ZVAny::convert<bool>(a) == ZVAny::convert<bool>(b);
    return false;
}

} // namespace

std::string SchemaValueCheck::describeType(const std::string& type) {
    // Each phrase has to read on after "must be", where typeRefusal and checkTaken put it.
    if (type == PROPERTY_TYPE_FLOAT)
        return "a number";
    if (type == PROPERTY_TYPE_INT)
        return "a whole number";
    if (type == PROPERTY_TYPE_BOOLEAN)
        return "true or false";
    if (type == PROPERTY_TYPE_STRING)
        return "a text";
    if (type == PROPERTY_TYPE_OBJECT)
        return "an object";
    if (type == CONFIGURATION_TYPE_ARRAY)
        return "an array";
    // Told apart before the fallback, which would otherwise end in an empty name.
    if (type.empty())
        return "of the type the key takes";
    return "a value of type " + type;
}

std::string SchemaValueCheck::typeRefusal(const std::string& key, const std::string& type) {
    return "Value for '" + key + "' must be " + describeType(type) + ".";
}

std::string SchemaValueCheck::typeOf(const ZVAnyMap& entry) {
    const ZVAny* type = entry.find(PROPERTY_FIELD_TYPE);
    // A type field that is not a text counts as none, and for the empty name read takes any value
    // as it is.
    return type != nullptr && type->type() == ZVAnyType::String ? ZVAny::convert<std::string>(*type) : std::string();
}

std::optional<ZVAny> SchemaValueCheck::read(const ZVAny& value, const std::string& type) {
    const bool whole = type == PROPERTY_TYPE_INT;
    if (whole || type == PROPERTY_TYPE_FLOAT) {
        // Texts go through the strict parse, which holds whole numbers to 32 bits; numeric values
        // are taken as they are. A flag fits neither branch, so true is refused for a number key.
        std::optional<double> number;
        if (value.type() == ZVAnyType::String)
            number = parsedText(ZVAny::convert<std::string>(value), whole);
        else if (isNumber(value))
            number = value.asNumber();
        // A fraction would be cut off; a non-finite number is refused by name (checkType).
        if (!number || (whole && std::isfinite(*number) && std::trunc(*number) != *number))
            return std::nullopt;
        // For a whole-number key 2.0 gets this far and 2.5 does not. Whatever numeric type came
        // in, a double goes out, so callers can rely on asNumber for the result.
        return ZVAny(*number);
    }
    if (type == PROPERTY_TYPE_BOOLEAN) {
        if (value.type() == ZVAnyType::Bool)
            return value;
        if (value.type() == ZVAnyType::String) {
            // The words are matched exactly: "True" goes on to the number read below and is
            // refused there.
            const std::string text = ZVAny::convert<std::string>(value);
            if (text == "true" || text == "false")
                return ZVAny(text == "true");
        }
        // 0 and 1 only: 0.5 would be read as false, 2 as true.
        const std::optional<ZVAny> number = read(value, PROPERTY_TYPE_INT);
        // The nested call asked for the whole-number type, so it goes no deeper. "1" and 1.0 come
        // out as true, "0" as false.
        if (number && (*number->asNumber() == 0.0 || *number->asNumber() == 1.0))
            return ZVAny(*number->asNumber() == 1.0);
        return std::nullopt;
    }
    // From here on nothing is converted: the value must already be of the kind the type names, so
    // 5 is not taken as a text.
    if (type == PROPERTY_TYPE_STRING && value.type() != ZVAnyType::String)
        return std::nullopt;
    if (type == PROPERTY_TYPE_OBJECT && value.type() != ZVAnyType::Map)
        return std::nullopt;
    if (type == CONFIGURATION_TYPE_ARRAY && value.type() != ZVAnyType::Vector)
        return std::nullopt;
    return value;
}

bool SchemaValueCheck::isOfType(const ZVAny& value, const std::string& type) {
    return read(value, type).has_value();
}

std::optional<std::string> SchemaValueCheck::check(const std::string& key, const ZVAny& value,
                                                   const ZVAnyMap& entry) {
    // The type comes first because the two later checks stay silent on a value that read refuses;
    // alone they would let "48k" pass for a number key.
    if (std::optional<std::string> fault = checkType(key, value, entry))
        return fault;
    if (std::optional<std::string> fault = checkRange(key, value, entry))
        return fault;
    return checkOptions(key, value, entry);
}

std::optional<std::string> SchemaValueCheck::checkType(const std::string& key, const ZVAny& value,
                                                       const ZVAnyMap& entry) {
    const std::string type = typeOf(entry);
    const std::optional<ZVAny> taken = read(value, type);
    if (!taken)
        return typeRefusal(key, type) + " It is " + quotedValue(value) + ".";
    // read lets infinities and NaN through, for whole numbers too, so they are caught here. For an
    // entry without a type the value itself is tested.
    if (isNumber(*taken) && !std::isfinite(*taken->asNumber()))
        return "Value for '" + key + "' must be a finite number, not " + quotedValue(value) + ".";
    return std::nullopt;
}

std::optional<std::string> SchemaValueCheck::checkTaken(const std::string& key, const ZVAny& value,
                                                        const ZVAnyMap& entry) {
    // The three messages serve only as yes or no. The refusal is worded afresh, so that a wrong
    // type also tells the range the key takes.
    if (!checkType(key, value, entry) && !checkRange(key, value, entry) && !checkOptions(key, value, entry))
        return std::nullopt;
    std::string takes = describeType(typeOf(entry));
    if (std::optional<std::string> range = describeRange(entry))
        takes += " " + *range;
    return "Value for '" + key + "' must be " + takes + ", not " + quotedValue(value) + ".";
}

std::optional<std::string> SchemaValueCheck::describeRange(const ZVAnyMap& entry) {
    return rangeOf(entry, PROPERTY_FIELD_MIN_VALUE, PROPERTY_FIELD_MAX_VALUE);
}

std::optional<std::string> SchemaValueCheck::checkRange(const std::string& key, const ZVAny& value,
                                                        const ZVAnyMap& entry) {
    const std::optional<double> number = beyond(value, entry, PROPERTY_FIELD_MIN_VALUE, PROPERTY_FIELD_MAX_VALUE);
    if (!number)
        return std::nullopt;
    // A number beyond a bound proves that the entry has at least one, so describeRange holds a
    // value to dereference.
    return "Value for '" + key + "' must be " + *describeRange(entry) + ", not " + givenNumber(value, *number) + ".";
}

std::optional<std::string> SchemaValueCheck::outsideRange(const std::string& key, const ZVAny& value,
                                                          const ZVAnyMap& entry) {
    if (!checkRange(key, value, entry))
        return std::nullopt;
    // checkRange found a fault, so read took the value as a number and the entry has a bound;
    // every dereference here rests on that.
    return "'" + key + "' is " + givenNumber(value, *read(value, typeOf(entry))->asNumber()) + ", outside the range its type information describes (" +
           *describeRange(entry) + ")";
}

std::optional<std::string> SchemaValueCheck::outsideUsualRange(const std::string& key, const ZVAny& value,
                                                               const ZVAnyMap& entry) {
    // The same test as checkRange on the other pair of fields, so a value can pass min and max and
    // still be reported here.
    const std::optional<double> number =
        beyond(value, entry, PROPERTY_FIELD_USUAL_MIN_VALUE, PROPERTY_FIELD_USUAL_MAX_VALUE);
    if (!number)
        return std::nullopt;
    return "'" + key + "' is " + givenNumber(value, *number) + ", outside its usual range (" +
           *rangeOf(entry, PROPERTY_FIELD_USUAL_MIN_VALUE, PROPERTY_FIELD_USUAL_MAX_VALUE) + ")";
}

std::optional<std::string> SchemaValueCheck::checkOptions(const std::string& key, const ZVAny& value,
                                                          const ZVAnyMap& entry) {
    const ZVAny* options = entry.find(PROPERTY_FIELD_OPTIONS);
    // Options are compared with the value as read, so the text "2" matches the option 2 of a
    // whole-number key.
    const std::optional<ZVAny> taken = read(value, typeOf(entry));
    if (options != nullptr && options->type() == ZVAnyType::Vector && taken) {
        const ZVAnyVector* list = options->asVector();
        // An empty list forbids nothing, so it starts out as a match.
        bool listed = list->size() == 0;
        std::string names;
        for (const ZVAny& option : *list) {
            // No early exit: the names of all options are needed if none of them matches.
            listed = listed || sameValue(option, *taken);
            names += (names.empty() ? "" : ", ") + quotedValue(option);
        }
        if (!listed)
            return "Value for '" + key + "' must be one of " + names + ", not " + quotedValue(value) + ".";
    }
    return std::nullopt;
}

} // namespace zentrova
