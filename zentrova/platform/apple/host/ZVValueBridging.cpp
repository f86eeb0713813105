/*
 * Converts values both ways between the platform's object types and the core's ZVAny, and writes
 * dictionaries as JSON text. The public functions are thin entries to two recursive converters,
 * one per direction, which walk arrays and dictionaries and pass a nesting depth down with each
 * step. Both check that depth on entry, so input nested too deeply ends in an exception rather
 * than an exhausted stack. No state is kept between calls.
 */
#include <zentrova/platform/apple/host/ZVValueBridging.h>

#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/platform/sim/foundation/NSArray.h>
#include <zentrova/platform/sim/foundation/NSJSONSerialization.h>
#include <zentrova/platform/sim/foundation/NSLog.h>
#include <zentrova/platform/sim/foundation/NSNull.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>

#include <any>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace zentrova {

namespace {

// The outermost value has depth 0, so depths 0 to 512 pass and a value at depth 513 throws. An
// array that contains itself is stopped by the same limit.
constexpr int kMaxDepth = 512;

void checkDepth(int depth) {
    if (depth > kMaxDepth)
        throw std::invalid_argument("Value nested too deeply to bridge");
}

// Picks the core type from the number's storage type first and looks at the value only where one
// storage can give two types.
ZVAny numberToAny(const sim::NSNumber& number) {
    using sim::CFNumberType;
    switch (number.numberType()) {
    case CFNumberType::SInt64:
    case CFNumberType::NSInteger: {
        const long long value = number.longLongValue();
        // The range test comes before the narrowing cast, so no digits are lost: 2147483647
        // becomes an int, while 2147483648 stays a long long.
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return ZVAny(static_cast<int>(value));
        return ZVAny(value);
    }
    case CFNumberType::Char:
        // Char storage serves booleans as well as small integers, so only comparing with YES and
        // NO tells them apart. A char of 65 matches neither and becomes the int 65.
        if (number.isEqual(*sim::NSNumber::yes()) || number.isEqual(*sim::NSNumber::no()))
            return ZVAny(number.boolValue());
        return ZVAny(static_cast<int>(number.charValue()));
    case CFNumberType::Int:
        return ZVAny(number.intValue());
    case CFNumberType::Float:
        return ZVAny(number.floatValue());
    default:
        return ZVAny(number.doubleValue());
    }
}

// Tries one platform class after another and recurses with depth + 1 for the contents of
// containers. An exception from a nested element abandons the whole conversion, so no partly
// filled container is returned.
ZVAny convertIdToAny(const sim::id& object, int depth) {
    checkDepth(depth);
    if (!object)
        return ZVAny();
    if (const auto text = sim::objectAs<sim::NSString>(object))
        return ZVAny(text->string());
    if (const auto number = sim::objectAs<sim::NSNumber>(object))
        return numberToAny(*number);
    if (const auto array = sim::objectAs<sim::NSArray>(object)) {
        ZVAnyVector vector;
        vector.reserve(array->count());
        for (const sim::id& element : *array)
            vector.push_back(convertIdToAny(element, depth + 1));
        return ZVAny(vector);
    }
    if (const auto dictionary = sim::objectAs<sim::NSDictionary>(object)) {
        ZVAnyMap map;
        for (const auto& [key, value] : *dictionary)
            map.set(key->description(), convertIdToAny(value, depth + 1));
        return ZVAny(map);
    }
    // This test must come before the address fallback below, or NSNull would reach the core as a
    // number instead of an empty value.
    if (sim::objectAs<sim::NSNull>(object))
        return ZVAny();
    return ZVAny(static_cast<long long>(reinterpret_cast<intptr_t>(object.get())));
}

// Declared ahead because elementOrNull and convertAnyToId call each other.
sim::id convertAnyToId(const ZVAny& value, int depth);

// Foundation containers cannot hold nil, so NSNull takes its place and the array keeps its length
// and the positions of its elements.
sim::id elementOrNull(const ZVAny& value, int depth) {
    sim::id object = convertAnyToId(value, depth);
    return object ? object : sim::NSNull::null();
}

sim::id convertAnyToId(const ZVAny& value, int depth) {
    checkDepth(depth);
    // The pointer form of any_cast matches the exact type only and gives null otherwise, without
    // converting or throwing. Each supported type therefore needs its own branch, and a type
    // without one falls through to nil at the end.
    const std::any held = value.toAny();
    if (const auto* text = std::any_cast<std::string>(&held))
        return sim::NSString::make(*text);
    if (const auto* text = std::any_cast<const char*>(&held))
        return sim::NSString::stringWithUTF8String(*text);
    if (const auto* number = std::any_cast<int>(&held))
        return sim::NSNumber::numberWithInt(*number);
    if (const auto* number = std::any_cast<double>(&held))
        return sim::NSNumber::numberWithDouble(*number);
    if (const auto* number = std::any_cast<float>(&held))
        return sim::NSNumber::numberWithFloat(*number);
    if (const auto* flag = std::any_cast<bool>(&held))
        return sim::NSNumber::numberWithBool(*flag);
    if (const auto* number = std::any_cast<long long>(&held))
        return sim::NSNumber::numberWithLongLong(*number);
    if (const auto* number = std::any_cast<unsigned int>(&held))
        return sim::NSNumber::numberWithUnsignedInt(*number);
    if (const auto* number = std::any_cast<unsigned long long>(&held))
        return sim::NSNumber::numberWithUnsignedLongLong(*number);
    if (const auto* vector = std::any_cast<ZVAnyVector>(&held)) {
        auto array = sim::NSMutableArray::make();
        array->reserve(vector->size());
        for (const ZVAny& element : *vector)
            array->addObject(elementOrNull(element, depth + 1));
        return array;
    }
    if (const auto* map = std::any_cast<ZVAnyMap>(&held)) {
        auto dictionary = sim::NSMutableDictionary::make();
        for (const auto& [key, element] : *map) {
            sim::id keyText = sim::NSString::make(key);
            if (keyText) // a key that is not UTF-8 has no platform form; its entry is left out
                dictionary->setObject(elementOrNull(element, depth + 1), std::move(keyText));
        }
        return dictionary;
    }
    return nullptr;
}

} // namespace

std::optional<std::string> JSONStringFromDictionary(const std::shared_ptr<sim::NSDictionary>& dictionary,
                                                    std::shared_ptr<sim::NSError>* error) {
    // A local error receives the writer's reason, so the log line can be written even when the
    // caller passed no error pointer.
    std::shared_ptr<sim::NSError> writerError;
    std::optional<std::string> json = sim::NSJSONSerialization::dataWithJSONObject(dictionary, &writerError);
    if (json)
        return json;
    sim::NSLog("Error converting dictionary to JSON: %s", writerError->localizedDescription().c_str());
    if (error != nullptr)
        *error = writerError;
    return std::nullopt;
}

ZVAny ConvertIdToAny(const sim::id& object) {
    return convertIdToAny(object, 0);
}

sim::id ConvertAnyToId(const ZVAny& value) {
    return convertAnyToId(value, 0);
}

ZVAnyMap ConvertNSDictionaryToAnyMap(const std::shared_ptr<sim::NSDictionary>& dictionary) {
    ZVAnyMap map;
    if (!dictionary)
        return map;
    for (const auto& [key, value] : *dictionary) {
        const auto text = sim::objectAs<sim::NSString>(key);
        if (!text)
            throw std::invalid_argument("Parameter keys must be texts: " + key->description());
        // Values start at depth 1 because the dictionary itself counts as level 0. The nesting
        // limit is thus the same as when the dictionary goes through ConvertIdToAny.
        map.set(text->string(), convertIdToAny(value, 1));
    }
    return map;
}

} // namespace zentrova
